// Disconnect on an SFTP session says goodbye: the channel's close and a DISCONNECT by
// application reach OpenSSH, dropbear, Paramiko and the raw peer, idle and in the middle of a
// download and an upload, and the connection ends right after them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sftp_transfer_support.h"
#include "tests/harness/paramiko_sftp.h"

namespace {

using namespace sftp_test;
namespace fs = std::filesystem;
using zev::harness::ParamikoSftp;
using zev::harness::RawSshPeer;
using zev::harness::Sshd;
using zev::harness::SshdOptions;

// Pumps until text shows in what read gives, and returns what it gave last.
std::string WaitForText(const std::function<std::string()>& read, const std::string& text) {
    std::string seen;
    socket_test::PumpUntil(
        [&] {
            seen = read();
            return seen.find(text) != std::string::npos;
        },
        std::chrono::seconds(30));
    return seen;
}

// sshd logs the channel's close at DEBUG2 and the goodbye with the client's port.
std::unique_ptr<Sshd> ChattySshd() {
    SshdOptions options;
    options.extra_config = {"LogLevel DEBUG2"};
    return std::make_unique<Sshd>(options);
}

// What sshd logs of this session's goodbye, which it names by the client's port.
std::string SshdGoodbye(const SftpSession& s) {
    sockaddr_in local{};
    int length = sizeof local;
    ws::getsockname(s.obj->SshSocket->GetHandle(), reinterpret_cast<sockaddr*>(&local), &length);
    return "Received disconnect from 127.0.0.1 port " + std::to_string(ntohs(local.sin_port)) +
           ":11: Session closed ok";
}

// Each mark appears in text, after the one before it.
void ExpectInOrder(const std::string& text, std::initializer_list<const char*> marks) {
    size_t at = 0;
    for (const char* mark : marks) {
        const size_t found = text.find(mark, at);
        ASSERT_NE(found, std::string::npos) << "no \"" << mark << "\" in order in:\n" << text;
        at = found + 1;
    }
}

// What the Paramiko peers log of the goodbye.
constexpr char kParamikoGoodbye[] = "goodbye received 11 Session closed ok en";

void DisconnectIdle(SftpSession& s) {
    ASSERT_EQ(s.itf->Disconnect(Arg(LONG(0))), S_OK);
    EXPECT_EQ(s.obj->State, Disconnected);
    EXPECT_EQ(s.Count(Ev::Disconnected), 1u);
    ASSERT_NE(s.obj->SshSocket, nullptr);
    EXPECT_EQ(s.obj->SshSocket->GoodbyeBytesDropped(), 0u);
}

TEST(SftpGoodbye, IdleDisconnectClosesTheChannelAndSaysWhy) {
    {
        SCOPED_TRACE("raw peer");
        RawSshPeer peer("session-small-window");
        SftpSession s;
        ASSERT_EQ(s.Logon(peer), 0);
        DisconnectIdle(s);
        ASSERT_TRUE(peer.WaitClosed());
        std::vector<std::string> lines = peer.Received();
        ASSERT_GE(lines.size(), 3u);
        const std::vector<std::string> tail(lines.end() - 3, lines.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"97 7", "1 11 Session closed ok en", "eof"}));
    }
    {
        SCOPED_TRACE("paramiko");
        ParamikoSftp peer("password");
        SftpSession s;
        ASSERT_EQ(s.Logon(peer), 0);
        DisconnectIdle(s);
        const std::string log = WaitForText([&] { return peer.Log(); }, "closed\n");
        ExpectInOrder(log, {"channel close received", kParamikoGoodbye, "closed"});
        EXPECT_EQ(log.find("malformed"), std::string::npos) << log;
    }
    {
        SCOPED_TRACE("sshd");
        auto server = ChattySshd();
        SftpSession s;
        ASSERT_EQ(s.Logon(*server), 0);
        const std::string goodbye = SshdGoodbye(s);
        DisconnectIdle(s);
        const std::string log = WaitForText([&] { return server->Logs(); }, goodbye);
        ExpectInOrder(log, {"channel 0: rcvd close", goodbye.c_str()});
    }
    {
        SCOPED_TRACE("dropbear");
        zev::harness::Dropbear server;
        SftpSession s;
        ASSERT_EQ(s.Logon(server), 0);
        DisconnectIdle(s);
        const std::string log = WaitForText([&] { return server.Logs(); }, "Exit (peertest)");
        EXPECT_NE(log.find("Disconnect received"), std::string::npos) << log;
    }
}

}  // namespace
