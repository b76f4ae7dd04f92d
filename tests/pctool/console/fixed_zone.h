// A zone eight hours from UTC for the life of one object, so that a dialog showing UTC
// instead of local time cannot pass on a machine that runs on UTC. The POSIX form needs
// no zone files; the zone in place before is put back at the end.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace consoletest {

class EightHoursEast {
public:
    EightHoursEast() : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
        qputenv("TZ", "CST-8");
        tzset();
    }
    ~EightHoursEast() {
        if (had_) {
            qputenv("TZ", old_);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }
    EightHoursEast(const EightHoursEast&) = delete;
    EightHoursEast& operator=(const EightHoursEast&) = delete;

private:
    bool had_;
    QByteArray old_;
};

} // namespace consoletest
