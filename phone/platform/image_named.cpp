#include "phone/platform/image_named.h"

#include "common/log.h"

#include <QFile>
#include <QString>

namespace {
constexpr const char* kTag = "imageNamed";
} // namespace

QPixmap imageNamed(const std::string& name) {
    const QString path = QStringLiteral(":/images/") + QString::fromStdString(name);
    // A name with a path in it would reach outside the images; the screens never do that.
    if (name.empty() || name.find('/') != std::string::npos || !QFile::exists(path)) {
        common::logLine(kTag, "no image named \"%s\"", name.c_str());
        return {};
    }
    // Loading through QPixmap's constructor shares one decoded copy (the pixmap cache), so
    // a redraw of sixteen buttons decodes nothing.
    QPixmap image(path);
    if (image.isNull()) {
        common::logLine(kTag, "cannot decode the image \"%s\"", name.c_str());
    }
    return image;
}
