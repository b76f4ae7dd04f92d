// The one-key transmitter: a thread of its own ("sendDiscoverPacket thread") that
// broadcasts the provisioning block as datagram lengths from the phone's address, port
// 5001, to port 6001, pass after pass, until a module acknowledges, the attempt is
// stopped or the passes are used up.
//
// The caller reads the texts (SSID, password, phone address) where they live, on the
// GUI thread, and hands COPIES over; the thread never reaches back into a screen. Each
// attempt has its own stop flag, and start() ends and joins the previous attempt
// before the next begins, so an old attempt can never resume with an old password nor
// hold port 5001 against the new one. The destructor stops and joins too.
//
// Each 8 ms pause runs from the moment its datagram has left to a fixed deadline, on a
// condition variable that stop() cuts short. So no two datagrams leave closer than 8 ms
// apart, and a pass lasts its floor of (5 + n) x 8 ms plus only the sends' own time and
// the wake-ups' lateness (bench/: about 1.5 %), never a sum of sleeps that overran.
//
// The handlers run on the transmitter thread. They must not wait for the GUI thread
// (which may be inside stop(), waiting for them); post the result to it instead.
#pragma once

#include "phone/provisioning/named_thread.h"
#include "phone/provisioning/provisioning_block.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace provisioning {

struct OneKeySettings {
    std::string ssid;
    std::string password; // as typed; the block trims it
    std::string phoneAddress;
    // Where the datagrams go and from which port. The module's values; tests change
    // them to reach a socket of their own.
    std::string destinationAddress = "255.255.255.255";
    std::uint16_t destinationPort = kModuleListenPort;
    std::uint16_t localPort = kPhoneSendPort;
    int maxPasses = kMaxPasses;
    std::chrono::milliseconds spacing = kDatagramSpacing;
};

class OneKeyTransmitter {
public:
    static constexpr const char* kThreadName = "sendDiscoverPacket thread";

    enum class Outcome {
        Acknowledged, // a module answered; the MAC went to the acknowledgement handler
        Stopped,      // stop(), a new start() or the destructor ended it
        PassesUsedUp, // maxPasses passes without an answer
        SocketFailed, // the socket could not be made, bound or set to broadcast
    };

    // The MAC text (12 lower-case hex digits) of the module that acknowledged.
    using AcknowledgementHandler = std::function<void(const std::string& mac)>;
    // Called once when an attempt's thread is about to end, after any acknowledgement.
    using FinishedHandler = std::function<void(Outcome outcome)>;

    OneKeyTransmitter();
    ~OneKeyTransmitter();
    OneKeyTransmitter(const OneKeyTransmitter&) = delete;
    OneKeyTransmitter& operator=(const OneKeyTransmitter&) = delete;

    // Ends and joins any previous attempt, then starts a new one. False, with `refusal`
    // filled when given, when the texts cannot be sent (provisioningRefusal); nothing
    // starts then. A phone without an address is no refusal: the attempt starts, cannot
    // bind and ends with SocketFailed, and the caller's countdown runs out as usual.
    bool start(OneKeySettings settings, AcknowledgementHandler onAcknowledged,
               FinishedHandler onFinished = {}, std::string* refusal = nullptr);

    // Asks the current attempt to end and waits until its thread is gone. It ends
    // within one pause: no datagram leaves after stop() returns. Called from one of the
    // handlers it only asks (the thread cannot join itself).
    void stop();

    // Asks the current attempt to end without waiting (the time-out of a screen, which
    // must not wait on a socket); the next start() or stop() joins it.
    void requestStop();

    // True while an attempt's thread runs.
    bool isRunning() const;

    // The full thread name, as the system would show it untruncated.
    static std::string threadName() { return kThreadName; }

private:
    struct Attempt;

    std::shared_ptr<Attempt> attempt_;
    NamedThread thread_;
};

} // namespace provisioning
