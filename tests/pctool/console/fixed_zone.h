// A fixed local zone for the life of one object, so that a dialog showing UTC instead of
// local time cannot pass on a machine that runs on UTC. The POSIX form ("CST-8": eight
// hours east of UTC) needs no zone files; the zone in place before is put back at the
// end.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace consoletest {

class FixedZone {
public:
    explicit FixedZone(const char* posixZone)
        : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
        qputenv("TZ", posixZone);
        tzset();
    }
    ~FixedZone() {
        if (had_) {
            qputenv("TZ", old_);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }
    FixedZone(const FixedZone&) = delete;
    FixedZone& operator=(const FixedZone&) = delete;

private:
    bool had_;
    QByteArray old_;
};

class EightHoursEast : public FixedZone {
public:
    EightHoursEast() : FixedZone("CST-8") {}
};

} // namespace consoletest
