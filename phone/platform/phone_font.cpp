/*
 * Looks for the phone family among the installed fonts and, when it is there, makes it the
 * application font. When it is missing, the default font stays and the fact is logged only once
 * per process.
 */
#include "phone/platform/phone_font.h"

#include "common/log.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

namespace {
constexpr const char* kTag = "phoneFont";
} // namespace

QString phoneFontFamily() {
    return QStringLiteral("WenQuanYi Micro Hei");
}

bool usePhoneFont() {
    if (!QFontDatabase::families().contains(phoneFontFamily())) {
        // Static, so repeated calls while the font is missing leave a single log line.
        static bool logged = false;
        if (!logged) {
            logged = true;
            common::logLine(kTag, "%s is not installed; Chinese text may not render",
                            phoneFontFamily().toUtf8().constData());
        }
        return false;
    }
    QFont font = QApplication::font();
    // When the family is already set, setFont is not called again.
    if (font.family() != phoneFontFamily()) {
        font.setFamilies({phoneFontFamily()});
        QApplication::setFont(font);
    }
    return true;
}
