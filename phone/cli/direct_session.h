// One command of ampryx-cli in direct mode: connect the app's TCP link to the module,
// send the frame once the connection is open, and print the channel states from the
// module's status reply as the control state received them.
#pragma once

#include "phone/cli/cli_session.h"
#include "phone/transport/my_socket.h"

class DirectSession final : public CliSession, private mySocket::Observer {
public:
    using CliSession::CliSession;
    ~DirectSession() override;

    bool start() override;

private:
    void onTimeout() override;
    void linkOpened() override;
    void linkFailed(const std::string& reason) override;
    void linkRead(const std::uint8_t* data, long length) override;
    void linkStatusReply(const std::uint8_t* reply) override;
    void linkWrote(const std::uint8_t* data, long length, long written) override;
    void linkDropped(const std::uint8_t* data, long length) override;
    void end(int exitCode);
    std::string endpoint() const;

    std::string host_;
    mySocket* link_ = nullptr;
};
