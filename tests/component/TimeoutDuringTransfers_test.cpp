// Timeout against transfers that take long: a transfer whose bytes keep moving, slowly, lasts
// as long as it needs, whichever way they go and whatever slows them; one whose peer stops
// reading ends after Timeout, keep-alive or not.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "tests/ftp/TransferSupport.h"
#include "tests/ssh/sftp_transfer_support.h"

namespace {

using namespace zev::transfer_test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr SHORT kTimeout = 3;
// Every transfer takes several times the Timeout. What the socket buffers hold once an upload
// has handed over its last bytes (over half a megabyte on loopback) drains unseen, so the
// slow server is fast enough to read that within the Timeout.
constexpr int kServerRate = 512 * 1024;
constexpr size_t kServerSize = 6u << 20;
constexpr int kRate = 128 * 1024;
constexpr size_t kSize = 1280 * 1024;

enum class Slowness {
    ServerThrottle,   // pyftpdlib reads and writes the data connection slowly
    Relay,            // a slow link between the component and sshd
    MaxTransferRate,  // the component's own throttle, towards a fast server
};

struct SlowTransfer {
    const char* name;
    Slowness slowness;
    LONG protocol;
    bool passive;
    bool upload;
};

void PrintTo(const SlowTransfer& row, std::ostream* out) {
    *out << row.name;
}

std::string RowName(const testing::TestParamInfo<SlowTransfer>& info) {
    std::string out;
    for (const char* c = info.param.name; *c; ++c)
        out += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return out;
}

class TimeoutDuringTransfers : public testing::TestWithParam<SlowTransfer> {};

// The transfer's Done code; its duration in `took`.
template <class Session, class F>
LONG TimedTransfer(Session& s, F&& transfer, Clock::duration& took) {
    const auto start = Clock::now();
    const LONG code = s.RunToDone(transfer, std::chrono::seconds(120));
    took = Clock::now() - start;
    return code;
}

TEST_P(TimeoutDuringTransfers, SlowTransferOutlastsTheTimeout) {
    const SlowTransfer& row = GetParam();
    const std::string content =
        Noise(row.slowness == Slowness::ServerThrottle ? kServerSize : kSize, 35);
    TempDir local;
    const fs::path source = local.Write("source.bin", content);
    const fs::path target = local.path() / "target.bin";
    Clock::duration took{};
    LONG code = -1;
    std::string arrived;

    if (row.slowness == Slowness::Relay) {
        TempDir remote{"zev-slow-sftp"};
        fs::permissions(remote.path(), fs::perms::all);
        sftp_test::GiveToTestUser(remote.path());
        const std::string wire = remote.path().string() + "/";
        Sshd sshd;
        RateRelayOptions slowLink;
        slowLink.rate = kRate;
        RateRelay relay(sshd.host(), sshd.port(), slowLink);
        sftp_test::SftpSession s;
        s.itf->put_Timeout(kTimeout);
        ASSERT_EQ(s.Logon(relay), 0);
        if (row.upload) {
            code = TimedTransfer(
                s,
                [&] {
                    return s.itf->PutFile(Arg(Wide(source.string())), Arg(Wide(wire + "up.bin")));
                },
                took);
            arrived = Contents(remote.path() / "up.bin");
        } else {
            WriteFile(remote.path() / "down.bin", content);
            sftp_test::GiveToTestUser(remote.path() / "down.bin");
            code = TimedTransfer(
                s,
                [&] {
                    return s.itf->GetFile(Arg(Wide(target.string())), Arg(Wide(wire + "down.bin")));
                },
                took);
            arrived = Contents(target);
        }
        EXPECT_EQ(s.obj->State, Connected);
    } else {
        FtpServerOptions options;
        if (row.protocol != FTP) options.tls = FtpTls::Explicit;
        std::unique_ptr<FtpServer> server;
        if (row.slowness == Slowness::ServerThrottle)
            server = std::make_unique<PyFtpd>(options, PyFtpdThrottledData(kServerRate));
        else
            server = std::make_unique<Vsftpd>(options);
        ObjectSession s;
        s.itf->put_Timeout(kTimeout);
        s.itf->put_Passive(row.passive ? VARIANT_TRUE : VARIANT_FALSE);
        ASSERT_EQ(s.ConnectAndWait(*server, row.protocol), 0);
        if (row.slowness == Slowness::MaxTransferRate) s.itf->put_MaxTransferRate(kRate);
        if (row.upload) {
            code = TimedTransfer(
                s, [&] { return s.itf->PutFile(Arg(Wide(source.string())), Arg(u"up.bin")); },
                took);
            arrived = Contents(server->root() / "up.bin");
        } else {
            server->AddFile("down.bin", content);
            code = TimedTransfer(
                s, [&] { return s.itf->GetFile(Arg(Wide(target.string())), Arg(u"down.bin")); },
                took);
            arrived = Contents(target);
        }
        EXPECT_EQ(s.obj->State, Connected);
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Sha256(arrived), Sha256(content));
    // The row means something only when the transfer did outlast the Timeout several times.
    EXPECT_GE(took, std::chrono::seconds(3 * kTimeout));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TimeoutDuringTransfers,
    testing::Values(
        SlowTransfer{"FTP passive upload", Slowness::ServerThrottle, FTP, true, true},
        SlowTransfer{"FTP passive download", Slowness::ServerThrottle, FTP, true, false},
        SlowTransfer{"FTP active upload", Slowness::ServerThrottle, FTP, false, true},
        SlowTransfer{"FTP active download", Slowness::ServerThrottle, FTP, false, false},
        SlowTransfer{"FTPS protected passive upload", Slowness::ServerThrottle, FTPSwithdata, true,
                     true},
        SlowTransfer{"FTPS protected passive download", Slowness::ServerThrottle, FTPSwithdata,
                     true, false},
        SlowTransfer{"FTPS protected active upload", Slowness::ServerThrottle, FTPSwithdata, false,
                     true},
        SlowTransfer{"FTPS protected active download", Slowness::ServerThrottle, FTPSwithdata,
                     false, false},
        SlowTransfer{"SFTP upload through a slow link", Slowness::Relay, SFTP, true, true},
        SlowTransfer{"SFTP download through a slow link", Slowness::Relay, SFTP, true, false},
        SlowTransfer{"FTP upload under MaxTransferRate", Slowness::MaxTransferRate, FTP, true,
                     true},
        SlowTransfer{"FTPS protected upload under MaxTransferRate", Slowness::MaxTransferRate,
                     FTPSwithdata, true, true}),
    RowName);

// A server that stops reading an upload's data connection while its control connection
// goes on answering, keep-alive NOOPs too: more than every socket buffer holds is offered, so
// the component must see that nothing moves.
TEST(TimeoutDuringTransfers, StalledUploadEndsAfterTheTimeoutWithOrWithoutKeepAlive) {
    constexpr size_t kStalledSize = 16u << 20;
    TempDir local;
    const fs::path source = local.Write("big.bin", Noise(kStalledSize, 36));
    for (const LONG keepAlive : {0, 1}) {
        SCOPED_TRACE("KeepAlive " + std::to_string(keepAlive));
        PyFtpd server({}, PyFtpdStalledUploads(1 << 20));
        ObjectSession s;
        s.itf->put_Timeout(kTimeout);
        ASSERT_EQ(s.ConnectAndWait(server), 0);
        s.itf->put_KeepAlive(keepAlive);
        const LONG code =
            s.RunToDone([&] { return s.itf->PutFile(Arg(Wide(source.string())), Arg(u"big.bin")); },
                        std::chrono::seconds(40));
        EXPECT_EQ(code, 10060);
        EXPECT_EQ(s.Last(Ev::Done).texts.at(0), u"The current connection has timeout.");
        EXPECT_TRUE(s.WaitFor(Ev::Disconnected, 1));
        EXPECT_LT(fs::file_size(server.root() / "big.bin"), kStalledSize);
        // The keep-alive went out and was answered while the upload stood still.
        if (keepAlive != 0) {
            EXPECT_NE(ReadFile(server.dir() / "pyftpd.log").find("NOOP"), std::string::npos);
        }
    }
}

}  // namespace
