// The board with its defaults, as a user starts it: every interface, the real board's
// port 5000. Only inside a private network namespace (scripts/netns sets AMPRYX_NETNS=1).
#include "tests/sim/end_to_end/test_sockets.h"
#include "tests/support/sim_process.h"

#include "board_test_frames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace simtest {
namespace {

using namespace boardtest;

TEST(BoardSimFixedPort, ListensOnTheBoardsPort5000ByDefault) {
    const char* ns = std::getenv("AMPRYX_NETNS");
    if (ns == nullptr || std::string(ns) != "1") {
        GTEST_SKIP() << "port 5000 only inside scripts/netns (AMPRYX_NETNS=1)";
    }
    SimProcess process(BOARD_SIM_PATH, {});
    EXPECT_EQ(process.waitForLine(), "zelkor-board-sim: TCP 0.0.0.0:5000, slave 1");
    TcpPeer tool(5000);
    tool.send(sealed({0x01, 0x03, 0x00, 0x76, 0x00, 0x02}));
    EXPECT_EQ(tool.receiveExactly(9), sealed({0x01, 0x03, 0x04, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(process.stop(), 0);
}

} // namespace
} // namespace simtest
