// What the command line of ampryx-cli asks for, checked before any I/O so that a typo
// never reaches a module.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "phone/protocol/relay_frames.h"

struct CliOptions {
    enum class Command { On, Off, Pulse, AllOn, AllOff, Status, Discover, Provision, ProvisionAp };

    std::optional<std::string> host; // absent: the "MACIP" user default
    int port = relay::kModulePort;
    long device = 1;
    bool verbose = false;
    Command command = Command::Status;
    int channel = 0;     // 1..16 for on, off and pulse
    int keepSeconds = 0; // pulse length

    // Relay mode: the frame goes in an envelope to this server instead of over TCP.
    std::optional<std::string> relayServer;
    int relayPort = relay::kRelayServerPort;
    std::optional<relay::MacAddress> mac; // absent: the "MacAdress" user default

    double discoverSeconds = 2.0; // how long discover listens for replies

    // Setting up a new module. provision: the SSID defaults to the joined network's.
    std::optional<std::string> ssid;
    std::optional<std::string> password;
    // How long provision and provision-ap wait for the module; the app's one-key screen
    // gives up after about a minute.
    static constexpr double kProvisionSeconds = 62;
    static constexpr double kProvisionApSeconds = 10;
    double seconds = kProvisionSeconds;
};

struct CliParseResult {
    std::optional<CliOptions> options; // absent: show usage and exit 2
    std::string error;                 // why, when the options are absent
    bool helpRequested = false;        // --help: usage on stdout, exit 0
};

CliParseResult parseCliArguments(const std::vector<std::string>& args);

const char* cliUsage();

// The 7-byte frame the command sends.
relay::CommandFrame buildCommandFrame(const CliOptions& options);

// Sixteen lines "channel N: on" / "channel N: off".
std::string formatChannelStates(const std::array<bool, relay::kChannelCount>& on);
