// What the command line of zelkor-cli asks for, checked before the port is opened.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct ZelkorCliOptions {
    enum class Command {
        Status,
        On,
        Off,
        AllOn,
        AllOff,
        Pulse,
        Info,
        SetClock,
        ClearLogic,
        LogicList,
        Devices // the boards of devconfig.ini; no board is reached
    };

    // Exactly one of the three ways to name the board (none for devices).
    std::optional<std::string> tcpHost;
    int tcpPort = 5000;                    // the boards' Wi-Fi port
    std::optional<std::string> serialPort; // a number n (/dev/ttyS(n-1)) or a device path
    // A board of devconfig.ini by name: its mode, address and slave address come from the
    // file (so --slave is refused beside it).
    std::optional<std::string> deviceName;
    // The folder of devconfig.ini; absent: the working directory, as for the tool.
    std::optional<std::string> configDir;
    int slave = 1;
    bool verbose = false;
    // Reply-driven timing (--fast): each transaction ends once its reply is whole, the
    // fixed wait its upper bound. --device also turns it on for a board whose
    // devconfig.ini section says FastTiming=1.
    bool fast = false;

    Command command = Command::Status;
    int output = 0; // 1..16 for on, off and pulse
    int level = 0;  // pulse level: 0 low, 1 high
    int period = 1; // pulse period in seconds, 1..255

    // set-clock: the time to set, absent = now (local time).
    struct Clock {
        int year, month, day, hour, minute, second;
    };
    std::optional<Clock> clock;
};

struct ZelkorCliParse {
    std::optional<ZelkorCliOptions> options; // absent: usage on stderr, exit 2
    std::string error;
    bool helpRequested = false;
};

ZelkorCliParse parseZelkorCli(const std::vector<std::string>& args);
const char* zelkorCliUsage();
