// One command of ampryx-cli in direct mode: connect the app's TCP link to the module,
// send the frame once the connection is open, and print the channel states from the
// module's status reply as the control state received them. Ends the event loop with
// the exit code: 0 after a status reply, 1 when the connection fails or no reply
// arrives in time.
#pragma once

#include "phone/cli/cli_options.h"
#include "phone/transport/my_socket.h"

#include <QObject>
#include <QTimer>

#include <cstdio>
#include <string>

class DirectSession final : public QObject, private mySocket::Observer {
public:
    static constexpr int kReplyTimeoutMs = 3000;

    DirectSession(const CliOptions& options, std::FILE* out, std::FILE* err);
    ~DirectSession() override;

    // Starts the exchange; the caller runs the event loop, whose result is the exit code.
    // Returns false (after printing why) when there is nothing to connect to.
    bool start();

private:
    void linkOpened() override;
    void linkFailed(const std::string& reason) override;
    void linkRead(const std::uint8_t* data, long length) override;
    void linkWrote(const std::uint8_t* data, long length, long written) override;
    void linkDropped(const std::uint8_t* data, long length) override;
    void finish(int exitCode);
    std::string endpoint() const;

    CliOptions options_;
    std::FILE* out_;
    std::FILE* err_;
    std::string host_;
    mySocket* link_ = nullptr;
    QTimer timeout_;
    bool finished_ = false;
};
