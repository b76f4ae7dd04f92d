/*
 * Picks the app's data folder: a non-empty AMPRYX_DATA_DIR wins, otherwise the generic data
 * location plus "/ampryx". It creates the folder with mkpath, and returns the path in the local
 * 8-bit encoding even when creation failed.
 */
#include "phone/platform/documents_directory.h"

#include "common/log.h"

#include <QDir>
#include <QStandardPaths>
#include <QString>

#include <cstdlib>

namespace {

constexpr const char* kTag = "DocumentsDirectory";
constexpr const char* kDataDirVariable = "AMPRYX_DATA_DIR";
constexpr const char* kAppFolder = "ampryx";

} // namespace

std::string documentsDirectory() {
    QString dir;
    // An empty value counts as unset.
    if (const char* named = std::getenv(kDataDirVariable); named != nullptr && *named != '\0') {
        dir = QString::fromLocal8Bit(named);
    } else {
        // The generic location needs no application name, so this works before (and
        // without) an application object.
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/" +
              kAppFolder;
    }
    // mkpath also succeeds when the folder already exists, so only a real failure is logged.
    if (!QDir().mkpath(dir)) {
        common::logLine(kTag, "cannot create the data folder %s", dir.toLocal8Bit().constData());
    }
    return dir.toLocal8Bit().toStdString();
}
