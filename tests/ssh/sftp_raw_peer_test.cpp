// SFTP logons against the raw scripted peer: a stall and a close in each phase, a disconnect
// during authentication, and a channel with a window of 5 bytes and packets of 4 whose
// version reply comes in three pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sftp_session.h"

namespace {

using namespace sftp_test;
using zev::harness::RawSshPeer;

TEST(SftpRawPeer, StallsClosesAndDisconnectsEndTheAttempt) {
    struct Case {
        const char* scenario;
        LONG code;
    };
    const Case cases[] = {
        {"stall-kex", 1460},   {"stall-auth", 1460},       {"close-kex", 10054},
        {"close-auth", 10054}, {"disconnect-auth", 33014},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        RawSshPeer peer(c.scenario);
        SftpSession s;
        s.itf->put_Timeout(2);
        EXPECT_EQ(s.Logon(peer), c.code);
        EXPECT_TRUE(s.WaitFor(Ev::Disconnected, 1));
        EXPECT_EQ(s.obj->State, Disconnected);
        EXPECT_EQ(s.Count(Ev::Connected), 1u);
    }
}

TEST(SftpRawPeer, SmallWindowAndPacketsAndASplitVersion) {
    RawSshPeer peer("session-small-window");
    SftpSession s;
    ASSERT_EQ(s.Logon(peer), 0);
    EXPECT_EQ(s.RemotePath(), u"/raw");
    // INIT (9 bytes): 4 and 1 fill the window of 5, nothing more until the adjustment, then
    // the last 4; the REALPATH request (14 bytes) in packets of at most 4.
    std::vector<std::string> data;
    bool held = false;
    for (const std::string& line : peer.Received()) {
        if (line.rfind("data ", 0) == 0) data.push_back(line);
        if (line == "held") held = true;
        if (line == "overran") ADD_FAILURE() << "data beyond the window";
    }
    EXPECT_TRUE(held);
    const std::vector<std::string> expected = {"data 4", "data 1", "data 4", "data 4",
                                               "data 4", "data 4", "data 2"};
    EXPECT_EQ(data, expected);
    EXPECT_TRUE(s.StaysUp(std::chrono::seconds(1)));
}

TEST(SftpRawPeer, ChannelDataBeyondTheMaximumPacketEndsTheSession) {
    RawSshPeer peer("session-oversized-data");
    SftpSession s;
    ASSERT_EQ(s.Logon(peer), 0);
    ASSERT_TRUE(s.WaitFor(Ev::Disconnected, 1));
    EXPECT_EQ(s.obj->LastError, 30011);
    EXPECT_EQ(s.Count(Ev::Connected), 1u);
}

}  // namespace
