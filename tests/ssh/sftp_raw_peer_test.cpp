// SFTP sessions against the raw scripted peer: a stall and a close in each phase, a disconnect
// during authentication, a channel with a window of 5 bytes and packets of 4 whose version
// reply comes in three pieces; floods of messages that want answers, a window used past
// 2 GiB, and a server that takes packets larger than ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sftp_session.h"
#include "tests/ftp/TransferSupport.h"
#include "tests/harness/temp_dir.h"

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

// What the peer's record says after a prefix ("adjust", "largest"), one entry per line.
std::vector<std::string> Notes(const RawSshPeer& peer, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : peer.Received())
        if (line.rfind(prefix + " ", 0) == 0) out.push_back(line.substr(prefix.size() + 1));
    return out;
}

bool PumpUntilNoted(SftpSession& s, const RawSshPeer& peer, const std::string& prefix) {
    socket_test::PumpUntil(
        [&] { return !Notes(peer, prefix).empty() || s.obj->State != Connected; },
        std::chrono::seconds(120));
    return !Notes(peer, prefix).empty();
}

// A server that floods messages each drawing an answer (unassigned message numbers, global and
// channel requests with want-reply) and never reads: the answers wait for the socket up to
// 4 MiB, then the connection ends, before the logon as after it.
TEST(SftpRawPeer, AFloodOfUnreadAnswersEndsTheConnection) {
    // What the server got to send before the client gave up: the bound and what the kernel
    // buffers hold, far from all the memory there is.
    constexpr unsigned long long kFarMoreThanTheBound = 256ull << 20;
    {
        RawSshPeer peer("flood-early");
        SftpSession s;
        EXPECT_EQ(s.Logon(peer), 30011);
        EXPECT_EQ(s.Count(Ev::HostFingerprint), 0u);
        ASSERT_TRUE(peer.WaitClosed());
        EXPECT_LT(std::stoull(Notes(peer, "flooded").at(0)), kFarMoreThanTheBound);
    }
    RawSshPeer peer("flood-requests");
    SftpSession s;
    ASSERT_EQ(s.Logon(peer), 0);
    ASSERT_TRUE(s.WaitFor(Ev::Disconnected, 1, std::chrono::seconds(120)));
    EXPECT_EQ(s.obj->LastError, 30011);
    ASSERT_TRUE(peer.WaitClosed());
    EXPECT_LT(std::stoull(Notes(peer, "flooded").at(0)), kFarMoreThanTheBound);
}

// Under the bound nothing is lost: every request gets its answer once the server reads again,
// and the session goes on.
TEST(SftpRawPeer, AnswersWaitingUnderTheBoundAllArrive) {
    RawSshPeer peer("requests-then-read");
    SftpSession s;
    ASSERT_EQ(s.Logon(peer), 0);
    ASSERT_TRUE(PumpUntilNoted(s, peer, "answers")) << peer.Logs();
    EXPECT_EQ(Notes(peer, "answers"), std::vector<std::string>{"20000 20000 20000"});
    ASSERT_NE(s.obj->SshSocket, nullptr);
    const CSSHPacketLayer& layer = *s.obj->SshSocket->Transport().PacketLayer();
    // The answers did wait in the component's queue, within the bound.
    EXPECT_GT(layer.MostAnswersUnsent(), 0u);
    EXPECT_LE(layer.MostAnswersUnsent(), CSSHTransport::kMaxAnswersUnsent);
    EXPECT_EQ(layer.AnswersUnsent(), 0u);
    EXPECT_TRUE(s.StaysUp(std::chrono::seconds(1)));
}

// Past 2 GiB on one channel the server is given the whole window again, before it falls below
// what 512 READs in flight need, instead of sixteen buffers at a time.
TEST(SftpRawPeer, TheReceiveWindowLastsPastTwoGigabytes) {
    RawSshPeer peer("session-window");
    SftpSession s;
    ASSERT_EQ(s.Logon(peer), 0);
    ASSERT_TRUE(PumpUntilNoted(s, peer, "sent")) << peer.Logs();
    const std::vector<std::string> adjustments = Notes(peer, "adjust");
    ASSERT_EQ(adjustments.size(), 1u) << peer.Logs();
    ASSERT_NE(s.obj->SshSocket, nullptr);
    const CSSHSocket& socket = *s.obj->SshSocket;
    const SshReceiveWindow& window = socket.ReceiveWindow();
    EXPECT_GT(window.Received(), 2ull << 30);
    EXPECT_EQ(window.Adjustments(), 1u);
    EXPECT_GE(window.Lowest(), socket.ReceiveWindowFloor() - socket.LocalMaxPacket());
    EXPECT_GE(std::stoull(adjustments[0]),
              SshReceiveWindow::kInitial - socket.ReceiveWindowFloor());
    EXPECT_GT(std::stoull(Notes(peer, "lowest").at(0)), 0u);
    EXPECT_TRUE(s.StaysUp(std::chrono::seconds(1)));
}

// A server that takes packets of up to 1 MiB gets channel data in pieces the packet layer can
// seal, also the megabytes of WRITEs held back while a re-key ran, and the upload arrives whole.
TEST(SftpRawPeer, ChannelDataStaysWithinThePacketLimit) {
    RawSshPeer peer("session-large-packets");
    SftpSession s;
    ASSERT_EQ(s.Logon(peer), 0);
    zev::harness::TempDir local("zev-sftp-raw");
    const std::string content = zev::transfer_test::Noise(4000000, 31);
    zev::harness::WriteFile(local.path() / "source", content);
    const LONG code = s.RunToDone([&] {
        return s.itf->PutFile(Arg(Wide((local.path() / "source").string())), Arg(u"/raw/up"));
    });
    ASSERT_EQ(code, 0) << peer.Logs();
    ASSERT_TRUE(PumpUntilNoted(s, peer, "uploaded"));
    EXPECT_EQ(Notes(peer, "uploaded").at(0), zev::transfer_test::Sha256(content));
    const std::vector<std::string> lines = peer.Received();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "rekeyed"), lines.end());
    // Pieces as large as the server takes, short of what one packet can carry.
    const unsigned long largest = std::stoul(Notes(peer, "largest").at(0));
    EXPECT_GT(largest, 200000u);
    EXPECT_LE(largest + 9, CSSHPacketLayer::kMaxPacketLength);
}

}  // namespace
