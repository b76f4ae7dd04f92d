#include "pctool/platform/zelkor_images.h"

#include "common/log.h"
#include "pctool/platform/resource_ids.h"

#include <QFile>
#include <QString>

namespace {

constexpr const char* kTag = "platform.zelkor_images";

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
    default:
        return nullptr;
    }
}

} // namespace

QIcon ZelkorIcon(int id) {
    const char* file = fileFor(id);
    const QString path = QStringLiteral(":/zelkor/") + QString::fromLatin1(file ? file : "");
    if (file == nullptr || !QFile::exists(path)) {
        common::logLine(kTag, "no picture for id %d", id);
        return {};
    }
    return QIcon(path);
}
