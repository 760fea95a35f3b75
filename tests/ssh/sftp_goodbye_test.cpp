// Disconnect on an SFTP session says goodbye: the channel's close and a DISCONNECT by
// application reach OpenSSH, dropbear, Paramiko and the raw peer, idle and in the middle of a
// download and an upload, and the connection ends right after them.
#include <gtest/gtest.h>

#include <algorithm>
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

// Pumps until one of the texts shows in what read gives, and returns what it gave last.
std::string WaitForText(const std::function<std::string()>& read,
                        std::initializer_list<std::string> texts) {
    std::string seen;
    socket_test::PumpUntil(
        [&] {
            seen = read();
            for (const std::string& text : texts)
                if (seen.find(text) != std::string::npos) return true;
            return false;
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
        const std::string log = WaitForText([&] { return peer.Log(); }, {"closed\n"});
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
        const std::string log = WaitForText([&] { return server->Logs(); }, {goodbye});
        ExpectInOrder(log, {"channel 0: rcvd close", goodbye.c_str()});
    }
    {
        SCOPED_TRACE("dropbear");
        zev::harness::Dropbear server;
        SftpSession s;
        ASSERT_EQ(s.Logon(server), 0);
        DisconnectIdle(s);
        const std::string log = WaitForText([&] { return server.Logs(); }, {"Exit (peertest)"});
        EXPECT_NE(log.find("Disconnect received"), std::string::npos) << log;
    }
}

// A re-key under way: the channel's close would be out of place in it, the DISCONNECT is not,
// and it goes under the keys in use.
TEST(SftpGoodbye, DuringAKeyExchangeOnlyTheDisconnectGoesOut) {
    RawSshPeer peer("session-rekey");
    SftpSession s;
    ASSERT_EQ(s.Logon(peer), 0);
    // The client's side of the second exchange: its KEXINIT and its value.
    const auto secondValueSent = [&] {
        const std::vector<std::string> lines = peer.Received();
        return std::count(lines.begin(), lines.end(), "30") == 2;
    };
    ASSERT_TRUE(socket_test::PumpUntil(secondValueSent, std::chrono::seconds(30)));
    ASSERT_TRUE(s.obj->SshSocket->Transport().KeyExchangeUnderWay());
    DisconnectIdle(s);
    ASSERT_TRUE(peer.WaitClosed());
    const std::vector<std::string> lines = peer.Received();
    const auto second =
        std::find(std::find(lines.begin(), lines.end(), "30") + 1, lines.end(), "30");
    ASSERT_NE(second, lines.end());
    EXPECT_EQ(std::vector<std::string>(second + 1, lines.end()),
              (std::vector<std::string>{"1 11 Session closed ok en", "eof"}));
}

enum class Direction { Download, Upload };
enum class Server { Sshd, Paramiko, Raw };

// A Disconnect from inside a Progress event of a transfer that runs: the session ends at once,
// its Done before Disconnected, and the server hears the goodbye. Whatever the network did not
// take at once was dropped (the component counts it): then the stream ends inside a packet,
// and the server sees its end but never a broken packet. With its input unread our close
// resets the connection: a server that reads on after its sending was refused (Paramiko, the
// raw peer) still reads the goodbye; sshd stops at its first refused write.
struct Transfer {
    const char* name;
    Direction direction;
    Server server;
    // Throttled, bytes may wait in the socket's own queue: they go before the goodbye.
    LONG maxTransferRate = 0;
};

class SftpGoodbyeInTransfer : public testing::TestWithParam<Transfer> {};

TEST_P(SftpGoodbyeInTransfer, SaysGoodbyeAndEndsAtOnce) {
    const Transfer& t = GetParam();
    zev::harness::TempDir folder("zev-sftp-goodbye");
    std::unique_ptr<ParamikoSftp> paramiko;
    std::unique_ptr<Sshd> sshd;
    std::unique_ptr<RawSshPeer> raw;
    fs::path remote = folder.path() / "remote";
    switch (t.server) {
        case Server::Sshd:
            sshd = ChattySshd();
            break;
        case Server::Paramiko:
            paramiko = std::make_unique<ParamikoSftp>("plain", "paramiko_sftp_transfers.py");
            remote = paramiko->Root();
            break;
        case Server::Raw:
            raw = std::make_unique<RawSshPeer>("session-transfer");  // serves any name
            break;
    }
    fs::create_directories(remote);
    GiveToTestUser(folder.path());
    GiveToTestUser(remote);
    const zev::harness::Peer& server = sshd       ? static_cast<zev::harness::Peer&>(*sshd)
                                       : paramiko ? static_cast<zev::harness::Peer&>(*paramiko)
                                                  : static_cast<zev::harness::Peer&>(*raw);
    // Large enough to be still running at its third Progress, however fast the server is.
    const std::string bytes = zev::transfer_test::Noise(size_t(sshd ? 64 : 16) << 20);
    const fs::path source =
        t.direction == Direction::Download ? remote / "source.bin" : folder.path() / "source.bin";
    zev::harness::WriteFile(source, bytes);
    GiveToTestUser(source);

    SftpSession s;
    ASSERT_EQ(s.itf->put_MaxTransferRate(t.maxTransferRate), S_OK);
    ASSERT_EQ(s.Logon(server), 0);
    const std::string goodbye = sshd ? SshdGoodbye(s) : kParamikoGoodbye;
    size_t progress = 0;
    s.also = [&](DISPID id, DISPPARAMS*) {
        if (id == Ev::Progress && ++progress == 3) s.itf->Disconnect(Arg(LONG(0)));
    };
    const LONG done = s.RunToDone([&] {
        return t.direction == Direction::Download
                   ? s.itf->GetFile(Arg(Wide((folder.path() / "copy.bin").string())),
                                    Arg(Wide(source.string())))
                   : s.itf->PutFile(Arg(Wide(source.string())),
                                    Arg(Wide((remote / "copy.bin").string())));
    });
    EXPECT_EQ(done, 40551);
    EXPECT_EQ(progress, 3u);
    EXPECT_EQ(s.obj->State, Disconnected);
    EXPECT_EQ(s.Count(Ev::Disconnected), 1u);
    ASSERT_NE(s.obj->SshSocket, nullptr);
    const ULONGLONG dropped = s.obj->SshSocket->GoodbyeBytesDropped();
    RecordProperty("dropped", std::to_string(dropped));

    if (paramiko) {
        const std::string log = WaitForText([&] { return paramiko->Log(); }, {"closed\n"});
        if (dropped == 0)
            ExpectInOrder(log, {"channel close received", goodbye.c_str(), "closed"});
        else
            EXPECT_EQ(log.find(goodbye), std::string::npos) << log;
        EXPECT_EQ(log.find("malformed"), std::string::npos) << log;
    } else if (raw) {
        ASSERT_TRUE(raw->WaitClosed());
        std::string record;
        for (const std::string& line : raw->Received()) record += line + "\n";
        // The stream's end: its FIN, or the reset of a close with input unread.
        const std::string end = record.substr(record.rfind('\n', record.size() - 2) + 1);
        EXPECT_TRUE(end == "eof\n" || end == "reset\n") << record;
        if (dropped == 0)
            ExpectInOrder(record, {"\n97 7\n1 11 Session closed ok en\n"});
        else
            EXPECT_EQ(record.find("\n1 "), std::string::npos) << record;
        EXPECT_EQ(record.find("bad-mac"), std::string::npos) << record;
    } else {
        // A stream cut inside a packet ends as closed.
        const std::string log =
            WaitForText([&] { return sshd->Logs(); },
                        {goodbye, "Broken pipe", "Connection reset", "Connection closed by"});
        const bool ownWriteRefused = log.find("Broken pipe") != std::string::npos ||
                                     log.find("Connection reset") != std::string::npos;
        if (dropped == 0 && !ownWriteRefused)
            ExpectInOrder(log, {"channel 0: rcvd close", goodbye.c_str()});
        EXPECT_EQ(SshdMalformedInput(log), "") << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SftpGoodbyeInTransfer,
    testing::Values(Transfer{"SshdDownload", Direction::Download, Server::Sshd},
                    Transfer{"SshdUpload", Direction::Upload, Server::Sshd},
                    Transfer{"ParamikoDownload", Direction::Download, Server::Paramiko},
                    Transfer{"ParamikoUpload", Direction::Upload, Server::Paramiko},
                    Transfer{"RawPeerDownload", Direction::Download, Server::Raw},
                    Transfer{"RawPeerUpload", Direction::Upload, Server::Raw},
                    Transfer{"RawPeerThrottledUpload", Direction::Upload, Server::Raw, 100000}),
    [](const testing::TestParamInfo<Transfer>& info) { return std::string(info.param.name); });

}  // namespace
