/*
 * Builds the soft-AP datagrams as byte vectors from fixed texts, and keeps the QueryGate state:
 * probeSent() opens a round and shouldQuery() lets each MAC through once per round.
 */
#include "phone/provisioning/soft_ap_datagrams.h"

namespace provisioning {

namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

} // namespace

std::vector<std::uint8_t> setUpProbeDatagram() {
    return std::vector<std::uint8_t>(kSetUpProbe.begin(), kSetUpProbe.end());
}

std::vector<std::uint8_t> queryDatagram() {
    return bytesOf(kQuery);
}

std::vector<std::uint8_t> readProbeDatagram() {
    return bytesOf(kReadProbe);
}

std::vector<std::uint8_t> configurationCommand(std::string_view name, std::string_view password) {
    std::string command;
    command.reserve(kCommandHead.size() + name.size() + kCommandMiddle.size() + password.size() +
                    kCommandTail.size());
    command.append(kCommandHead)
        .append(name)
        .append(kCommandMiddle)
        .append(password)
        .append(kCommandTail);
    return bytesOf(command);
}

void QueryGate::probeSent() {
    probed_ = true;
    queried_.clear();
}

bool QueryGate::shouldQuery(const std::string& mac) {
    // Before any probe the MAC is not recorded, so it can still be queried after the next probe.
    return probed_ && queried_.insert(mac).second;
}

} // namespace provisioning
