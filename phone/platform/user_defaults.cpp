/*
 * Keeps string, bool and double settings in one INI-format QSettings file behind a pimpl, whose
 * mutex lets only one read or write run at a time. Each setter changes the value under the lock,
 * releases it, then calls synchronize, which locks again to flush and check the file's status. The
 * shared instance fixes its path on first use from configDirectory.
 */
#include "phone/platform/user_defaults.h"

#include "common/log.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QString>

#include <cstdlib>
#include <mutex>

namespace {

constexpr const char* kTag = "UserDefaults";
constexpr const char* kConfigDirVariable = "AMPRYX_CONFIG_DIR";
constexpr const char* kAppFolder = "ampryx";
constexpr const char* kFileName = "defaults.conf";

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

struct UserDefaults::Impl {
    explicit Impl(const std::string& path)
        : filePath(path), settings(qs(path), QSettings::IniFormat) {}
    std::string filePath;
    // Mutable so the const getters can lock it too, since one QSettings object serves every thread
    // that calls in.
    mutable std::mutex mutex;
    QSettings settings;
};

std::string UserDefaults::configDirectory() {
    // An empty variable counts as unset, so AMPRYX_CONFIG_DIR= falls back to the standard config
    // folder.
    if (const char* dir = std::getenv(kConfigDirVariable); dir != nullptr && *dir != '\0') {
        return dir;
    }
    return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/" +
            kAppFolder)
        .toStdString();
}

UserDefaults& UserDefaults::standardUserDefaults() {
    // Built once on the first call, which is the only time the environment is read. With
    // AMPRYX_CONFIG_DIR=/tmp/x the file is /tmp/x/defaults.conf.
    static UserDefaults shared(configDirectory() + "/" + kFileName);
    return shared;
}

UserDefaults::UserDefaults(const std::string& filePath) : impl_(std::make_unique<Impl>(filePath)) {
    const QString dir = QFileInfo(qs(filePath)).absolutePath();
    // A failure is only logged: the object is still built, and later writes show up as synchronize
    // returning false.
    if (!QDir().mkpath(dir)) {
        common::logLine(kTag, "cannot create the settings folder %s", dir.toUtf8().constData());
    }
}

UserDefaults::~UserDefaults() = default;

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    const QVariant v = impl_->settings.value(qs(key));
    // An invalid variant means the key was never stored or has been removed.
    if (!v.isValid()) {
        return std::nullopt;
    }
    return v.toString().toStdString();
}

void UserDefaults::setString(const std::string& value, const std::string& key) {
    {
        // The inner scope drops the lock before synchronize, which takes the same non-recursive
        // mutex; calling it with the lock held would deadlock.
        const std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->settings.setValue(qs(key), qs(value));
    }
    synchronize();
}

bool UserDefaults::boolForKey(const std::string& key) const {
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->settings.value(qs(key), false).toBool();
}

void UserDefaults::setBool(bool value, const std::string& key) {
    {
        const std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->settings.setValue(qs(key), value);
    }
    synchronize();
}

std::optional<double> UserDefaults::doubleForKey(const std::string& key) const {
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    const QVariant v = impl_->settings.value(qs(key));
    bool ok = false;
    const double d = v.toDouble(&ok);
    // Text that does not parse, such as "abc", gives nothing, just as an absent key does; "2.5"
    // gives 2.5.
    if (!v.isValid() || !ok) {
        return std::nullopt;
    }
    return d;
}

void UserDefaults::setDouble(double value, const std::string& key) {
    {
        const std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->settings.setValue(qs(key), value);
    }
    synchronize();
}

void UserDefaults::removeObjectForKey(const std::string& key) {
    {
        const std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->settings.remove(qs(key));
    }
    synchronize();
}

bool UserDefaults::synchronize() {
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->settings.sync();
    if (impl_->settings.status() != QSettings::NoError) {
        common::logLine(kTag, "cannot write %s", impl_->filePath.c_str());
        return false;
    }
    return true;
}

const std::string& UserDefaults::filePath() const {
    return impl_->filePath;
}
