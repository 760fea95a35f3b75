// The data connection against a real server: the control commands are sent by hand, the data
// goes through the data socket and the pumps, in passive and active mode, both directions.
#include <gtest/gtest.h>

#include "ftp/TransferCommands.h"
#include "tests/ftp/PumpOwners.h"
#include "tests/harness/harness.h"
#include "tests/harness/stock_clients.h"

namespace {

using namespace data_test;
using socket_test::PumpUntil;
using zev::harness::RawConnection;

enum class Mode { Pasv, Epsv, Port, Eprt };

class Session {
  public:
    explicit Session(const zev::harness::FtpServer& server) : control_(server.port()) {
        Expect("", 220);
        Expect("USER " + server.user(), 331);
        Expect("PASS " + server.password(), 230);
        Expect("TYPE I", 200);
    }
    // Sends the command and reads its reply, which must carry the code.
    std::string Expect(const std::string& command, int code) {
        if (!command.empty()) control_.Send(command + "\r\n");
        const std::string reply = control_.ReadReply();
        EXPECT_EQ(reply.substr(0, 3), std::to_string(code)) << command << " -> " << reply;
        return reply;
    }
    // Opens the data connection of the mode on the socket: a passive connect to the control
    // server, or a listener the server connects to.
    void OpenData(Mode mode, CFtpDataSocket& socket) {
        const sockaddr_storage server = Address("127.0.0.1", 0);
        if (mode == Mode::Pasv || mode == Mode::Epsv) {
            const bool epsv = mode == Mode::Epsv;
            const std::string reply = Expect(epsv ? "EPSV" : "PASV", epsv ? 229 : 227);
            PassiveOffer offer;
            ASSERT_TRUE(ParsePassiveReply(reply, epsv, &offer)) << reply;
            sockaddr_storage target{};
            ASSERT_TRUE(PassiveTarget(offer, true, server, &target));
            ASSERT_EQ(socket.ConnectPassive(target, nullptr, false), 0);
            return;
        }
        LONG cursor = 0;
        ASSERT_EQ(socket.Listen(Address("127.0.0.1", 0), &cursor, 0, 0, server), 0);
        Expect(ActiveCommand(socket.ListenAddress(), mode == Mode::Eprt), 200);
    }

  private:
    RawConnection control_;
};

const char* Name(Mode mode) {
    return mode == Mode::Pasv   ? "PASV"
           : mode == Mode::Epsv ? "EPSV"
           : mode == Mode::Port ? "PORT"
                                : "EPRT";
}

void DownloadsAndUploadsArriveWhole(zev::harness::FtpServer& server) {
    struct Case {
        Mode mode;
        size_t size;
    } cases[] = {
        {Mode::Pasv, 0},     {Mode::Pasv, 1},     {Mode::Pasv, 32767}, {Mode::Pasv, 32768},
        {Mode::Epsv, 32769}, {Mode::Port, 32769}, {Mode::Eprt, 1},     {Mode::Pasv, 50 << 20},
    };
    // All transfers on one control connection, as a session of the component makes them.
    Session session(server);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.mode)) + " " + std::to_string(c.size));
        const std::string content = Pattern(c.size);
        const std::string name = "f" + std::to_string(c.size) + Name(c.mode);
        server.AddFile(name, content);
        zev::harness::TempDir local;

        // Download, with the size the server reports.
        LONGLONG size = -1;
        ASSERT_TRUE(ParseSizeReply(session.Expect("SIZE " + name, 213), &size));
        ASSERT_EQ(size, static_cast<LONGLONG>(c.size));
        const auto target = local.path() / "down.bin";
        {
            SCOPED_TRACE("download");
            DownloadOwner owner(OpenTarget(target, GENERIC_WRITE));
            owner.position.remoteSize = size;
            session.OpenData(c.mode, *owner.socket);
            session.Expect("RETR " + name, 150);
            ASSERT_TRUE(PumpUntil([&] { return owner.done; }, std::chrono::seconds(120)));
            EXPECT_EQ(owner.last, PumpResult::End);
            EXPECT_EQ(owner.position.canCloseData, c.size > 0);
            session.Expect("", 226);
        }
        const std::string downloaded = zev::harness::ReadFile(target);
        EXPECT_EQ(downloaded.size(), c.size);
        EXPECT_TRUE(downloaded == content);

        // The same bytes back under another name.
        const std::string back = name + ".up";
        {
            SCOPED_TRACE("upload");
            UploadOwner owner(0, static_cast<LONGLONG>(c.size), 32768);
            ASSERT_TRUE(owner.pump.OpenSource(target.u16string().c_str()));
            session.OpenData(c.mode, *owner.socket);
            session.Expect("STOR " + back, 150);
            ASSERT_TRUE(PumpUntil([&] { return owner.done; }, std::chrono::seconds(120)));
            EXPECT_EQ(owner.last, UploadResult::Finished);
            session.Expect("", 226);
        }
        const std::string uploaded = zev::harness::ReadFile(server.root() / back);
        EXPECT_EQ(uploaded.size(), c.size);
        EXPECT_TRUE(uploaded == content);
    }
}

TEST(DataChannelServers, VsftpdDownloadsAndUploadsArriveWhole) {
    zev::harness::Vsftpd server;
    DownloadsAndUploadsArriveWhole(server);
    if (HasFailure()) std::cerr << server.Logs();
}

TEST(DataChannelServers, ProftpdDownloadsAndUploadsArriveWhole) {
    zev::harness::Proftpd server;
    DownloadsAndUploadsArriveWhole(server);
}

TEST(DataChannelServers, PureFtpdDownloadsAndUploadsArriveWhole) {
    zev::harness::PureFtpd server;
    DownloadsAndUploadsArriveWhole(server);
}

}  // namespace
