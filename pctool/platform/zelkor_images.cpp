/*
 * Loads the compiled-in pictures under :/zelkor/ by id: fileFor maps an id to a file name, pathFor
 * checks that the resource exists, and the three public functions build icons, indicator pixmaps
 * and the indicator cursor from it. On any failure they fall back to a null or arrow result and
 * write a log line.
 */
#include "pctool/platform/zelkor_images.h"

#include "common/log.h"
#include "pctool/platform/resource_ids.h"

#include <QFile>
#include <QString>

namespace {

constexpr const char* kTag = "platform.zelkor_images";
// The indicator images and the pointer are drawn at twice the size they are shown at.
constexpr qreal kDrawnScale = 2;
// The index finger's tip in the pointer, in shown pixels.
constexpr int kCursorHotX = 10;
constexpr int kCursorHotY = 2;

const char* fileFor(int id) {
    switch (id) {
    case ids::kTreeIconDevice:
        return "tree_device.png";
    case ids::kTreeIconRootFilled:
        return "tree_root_filled.png";
    case ids::kMainFrame:
        return "program.png";
    case ids::kToolAddDevice:
        return "tool_add.png";
    case ids::kToolEditDevice:
        return "tool_edit.png";
    case ids::kToolConnect:
        return "tool_connect.png";
    case ids::kToolDisconnect:
        return "tool_disconnect.png";
    case ids::kAppAbout:
        return "tool_about.png";
    case ids::kRelayOpenImage:
        return "relay_open.png";
    case ids::kRelayClosedImage:
        return "relay_closed.png";
    case ids::kRelayCursor:
        return "relay_cursor.png";
    default:
        return nullptr;
    }
}

// The resource path of picture `id`, or empty (with a log line) when there is none.
QString pathFor(int id) {
    const char* file = fileFor(id);
    const QString path = QStringLiteral(":/zelkor/") + QString::fromLatin1(file ? file : "");
    // A mapped name whose file was not compiled in is refused the same way as an unknown id.
    if (file == nullptr || !QFile::exists(path)) {
        common::logLine(kTag, "no picture for id %d", id);
        return {};
    }
    return path;
}

QPixmap scaledPixmap(int id) {
    const QString path = pathFor(id);
    if (path.isEmpty()) {
        return {};
    }
    QPixmap pixmap(path);
    // A ratio of 2 makes Qt lay the pixmap out at half its pixel size, so an indicator of 90 x 86
    // pixels shows as 45 x 43.
    pixmap.setDevicePixelRatio(kDrawnScale);
    return pixmap;
}

} // namespace

QIcon ZelkorIcon(int id) {
    const QString path = pathFor(id);
    return path.isEmpty() ? QIcon() : QIcon(path);
}

QPixmap ZelkorBitmap(int id) {
    // Other ids such as the tree icons also have files, but only the two indicator images are
    // served as bitmaps.
    if (id != ids::kRelayOpenImage && id != ids::kRelayClosedImage) {
        common::logLine(kTag, "no bitmap for id %d", id);
        return {};
    }
    return scaledPixmap(id);
}

QCursor ZelkorCursor(int id) {
    const QPixmap pixmap = id == ids::kRelayCursor ? scaledPixmap(id) : QPixmap();
    if (pixmap.isNull()) {
        common::logLine(kTag, "no cursor for id %d", id);
        // Any other id, or a missing picture, still gives a usable pointer.
        return QCursor(Qt::ArrowCursor);
    }
    return QCursor(pixmap, kCursorHotX, kCursorHotY);
}
