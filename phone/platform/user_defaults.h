// The app's small settings ("MACIP", "MacAdress", ...), kept in a settings file in the
// XDG config folder ($XDG_CONFIG_HOME/ampryx/defaults.conf). When AMPRYX_CONFIG_DIR is
// set it names the folder instead, so tests and simulations never touch a user's real
// settings. Every setter writes through at once (the synchronise the screens rely on).
// Safe to call from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

class UserDefaults {
public:
    static UserDefaults& standardUserDefaults();

    // A store over the given file; the shared instance uses the configured folder.
    explicit UserDefaults(const std::string& filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    std::optional<std::string> stringForKey(const std::string& key) const;
    void setString(const std::string& value, const std::string& key);
    bool boolForKey(const std::string& key) const; // false when absent
    void setBool(bool value, const std::string& key);
    std::optional<double> doubleForKey(const std::string& key) const;
    void setDouble(double value, const std::string& key);
    void removeObjectForKey(const std::string& key);

    // Writes pending changes to disk; false (and a log line) when the file cannot be
    // written.
    bool synchronize();

    const std::string& filePath() const;

    // The folder the shared instance keeps its file in.
    static std::string configDirectory();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
