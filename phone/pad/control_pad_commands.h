// What a tap on the control pad sends, and what a UDP status reply does to the pad's
// relay-mode states: the pad's command logic without its widgets. The control pad
// screen owns one, hands it the tapped button's tag and writes or sends the bytes it
// gets back; it never builds a frame itself.
//
// Fields keep the pad's names: `isLocal` is true in relay mode ("远程") and false in
// direct mode ("本地") — named opposite to what it selects, as the settings menu's
// notification "buttonIsLocal" carries it. `onoff` is the relay-mode state of each
// channel, kept apart from the control state's `beRun`.
#pragma once

#include "phone/protocol/control_data_object.h"
#include "phone/protocol/relay_frames.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One thing to send: over the TCP link (a bare 7-byte frame) or by UDP to the relay
// server (a 266-byte envelope). Route::None: nothing goes out.
struct PadSend {
    enum class Route { None, Tcp, Relay };
    Route route = Route::None;
    std::vector<std::uint8_t> bytes;
};

class ControlPadCommands {
public:
    static constexpr int kAllOnTag = 1001;
    static constexpr int kAllOffTag = 1003;
    static constexpr std::size_t kOnOffSize = 17; // one more than the channels; never used

    explicit ControlPadCommands(ControlDataObject& control) : control_(control) {}

    // The action of every pad button: 0..7 a channel, 1001 all on, anything above 1001
    // all off. `storedMac` is the "MacAdress" user default, read at the tap.
    PadSend switchButtonWasClicked(int tag, const std::optional<std::string>& storedMac);

    // Relay-mode frames from btnTag/btnOnOff and btnTag/delay, in an envelope for the
    // MAC parsed from `storedMac`.
    PadSend buttonOnOff(const std::optional<std::string>& storedMac);
    PadSend pluseButtonOn(const std::optional<std::string>& storedMac);

    // One MAC byte from a two-character piece; an empty piece leaves the byte as it was.
    void sendto1(std::string_view piece) { parseMacByte(piece, macAdress1); }
    void sendto2(std::string_view piece) { parseMacByte(piece, macAdress2); }
    void sendto3(std::string_view piece) { parseMacByte(piece, macAdress3); }
    void sendto4(std::string_view piece) { parseMacByte(piece, macAdress4); }
    void sendto5(std::string_view piece) { parseMacByte(piece, macAdress5); }
    void sendto6(std::string_view piece) { parseMacByte(piece, macAdress6); }

    // The read-state request the pull-down sends over the TCP link, whatever the mode.
    PadSend readStatesRequest() const;

    // Where relay envelopes go: the built-in default server, or AMPRYX_RELAY_SERVER
    // (HOST or HOST:PORT) when set. The default is this machine: the system ships no
    // server of its own, and a self-hosted or simulated one is named by the variable.
    struct RelayServer {
        std::string host;
        std::uint16_t port;
    };
    static RelayServer relayServer();

    // The discovery probe for the phone's own address; nothing when it has none.
    static std::optional<relay::DiscoveryProbe> search(const std::string& ownAddress);

    // A UDP status reply: for every channel that is not a pulse channel, `onoff` takes
    // the reply's bit. Returns, per channel 0..15, whether it now shows on (pulse
    // channels report nothing: their button keeps "trigger.png"). `beRun` is not
    // touched. Nothing for a datagram that is no status reply.
    std::optional<std::array<std::optional<bool>, relay::kChannelCount>>
    applyUdpStatusReply(const std::vector<std::uint8_t>& data);

    bool isLocal = false;
    int btnTag = 0;
    int btnOnOff = 0;
    int delay = 0;
    std::array<bool, kOnOffSize> onoff{};
    int macAdress1 = 0;
    int macAdress2 = 0;
    int macAdress3 = 0;
    int macAdress4 = 0;
    int macAdress5 = 0;
    int macAdress6 = 0;

private:
    static void parseMacByte(std::string_view piece, int& field);
    // False (with a log line) when the stored MAC text cannot be cut into six pieces.
    bool takeMac(const std::optional<std::string>& storedMac);
    PadSend wrapForRelay(const relay::CommandFrame& frame) const;

    ControlDataObject& control_;
};
