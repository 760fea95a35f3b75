// When a protected data connection's TLS handshake starts, against scripted servers of the two
// kinds that are strict about it: one that answers a transfer command only once the data
// connection's handshake is done, and one that resets a data connection whose ClientHello
// arrives before the transfer command.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/ftp/ObjectSession.h"
#include "tests/ftp/TransferSupport.h"
#include "tests/harness/temp_dir.h"

namespace {

using namespace zev::harness;
using namespace zev::test;
using zev::transfer_test::Noise;

enum class Op { List, Put, Get, ResumedGet };

struct Transfer {
    std::string listing = "-rw-r--r-- 1 peertest peertest 65536 Jan 01 00:00 down.bin\r\n";
    std::string download = Noise(300000, 3);
    std::string upload = Noise(200000, 5);
    size_t resumeAt = 70000;  // what a resumed download already has
};

// The commands of one transfer, the one that moves data shaped by `strict` (HoldForData).
// An active-mode server that connects at once does so right after its PORT reply.
void ScriptTransfer(FtpScript& s, const Transfer& t, Op op, bool active,
                    const std::function<void(FtpScript&)>& strict, bool connectAtOnce = false) {
    auto data = [&] {
        if (active) {
            s.Expect("PORT", FtpScript::Match::Prefix).Active().Reply("200 PORT ok.");
            if (connectAtOnce) s.ConnectAtOnce();
        } else
            s.Expect("PASV").Passive();
    };
    switch (op) {
        case Op::List:
            s.Expect("TYPE A").Reply("200 A.").Expect("CWD /").Reply("250 Ok.");
            data();
            s.Expect("LIST -al").Reply("150 Here.").SendData(t.listing, "226 Done.");
            break;
        case Op::Put:
            s.Expect("TYPE I").Reply("200 I.");
            data();
            s.Expect("STOR up.bin").Reply("150 Send.").ReceiveData("up", "226 Got it.");
            break;
        case Op::Get:
            s.Expect("TYPE I").Reply("200 I.");
            s.Expect("SIZE down.bin").Reply("213 " + std::to_string(t.download.size()));
            data();
            s.Expect("RETR down.bin").Reply("150 Here.").SendData(t.download, "226 Done.");
            break;
        case Op::ResumedGet:
            s.Expect("TYPE I").Reply("200 I.");
            s.Expect("SIZE down.bin").Reply("213 " + std::to_string(t.download.size()));
            data();
            // The data connection is up well before the transfer command: REST's answer is slow.
            s.Expect("REST " + std::to_string(t.resumeAt)).Reply("350 Restarting.").Delay(300ms);
            s.Expect("RETR down.bin").Reply("150 Here.");
            s.SendData(t.download.substr(t.resumeAt), "226 Done.");
            break;
    }
    strict(s);
}

struct Run {
    LONG done = -1;
    std::string result;  // the listing, the upload as stored or the downloaded file
    std::vector<std::string> commands;
};

Run RunTransfer(const FtpScript& script, const Transfer& t, Op op, bool active, bool implicit) {
    ScriptedFtpServer server(script);
    ObjectSession s;
    Run run;
    s.SetLogin("peertest", "Peer-Pass-1");
    EXPECT_EQ(s.itf->put_LocalCertBag(CComBSTR(Wide(TestCa::Get().ca_cert().string()))), S_OK);
    const LONG logon =
        s.ConnectAndWait(server.host(), server.port(), implicit ? FTPSimplicit : FTPSwithdata);
    EXPECT_EQ(logon, 0) << testing::PrintToString(server.Received());
    if (logon != 0) return run;
    s.itf->put_Passive(active ? VARIANT_FALSE : VARIANT_TRUE);
    s.itf->put_SmartPut(VARIANT_FALSE);
    TempDir dir;
    const auto local = dir.path() / "local.bin";
    switch (op) {
        case Op::List: {
            run.done = s.RunToDone([&] { return s.itf->ListDir(Arg()); });
            CComBSTR text;
            s.itf->get_ListItem(&text);
            const std::u16string listing(text.View());
            run.result.assign(listing.begin(), listing.end());
            break;
        }
        case Op::Put:
            WriteFile(local, t.upload);
            run.done = s.RunToDone(
                [&] { return s.itf->PutFile(Arg(Wide(local.string())), Arg(u"up.bin")); });
            run.result = server.Upload("up");
            break;
        case Op::Get:
        case Op::ResumedGet:
            if (op == Op::ResumedGet) {
                WriteFile(local, t.download.substr(0, t.resumeAt));
                s.itf->put_Resume(VARIANT_TRUE);
            }
            run.done = s.RunToDone(
                [&] { return s.itf->GetFile(Arg(Wide(local.string())), Arg(u"down.bin")); });
            run.result = ReadFile(local);
            break;
    }
    run.commands = server.Received();
    return run;
}

const std::string& Expected(const Transfer& t, Op op) {
    switch (op) {
        case Op::List:
            return t.listing;
        case Op::Put:
            return t.upload;
        default:
            return t.download;
    }
}

// What the server itself recorded (lines that start with \x00): nothing, in a good run.
std::vector<std::string> ServerEvents(const Run& run) {
    std::vector<std::string> events;
    for (const std::string& line : run.commands)
        if (line.rfind("\\x00", 0) == 0) events.push_back(line);
    return events;
}

struct Case {
    const char* name;
    Op op;
    bool active;
    bool implicit = false;
};

void RunCases(const std::vector<Case>& cases, bool resetEarlyData,
              const std::function<void(FtpScript&)>& strict) {
    const Transfer t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script = ScriptedProtectedLogon(c.implicit);
        if (resetEarlyData) script.ResetEarlyData();
        ScriptTransfer(script, t, c.op, c.active, strict, resetEarlyData);
        const Run run = RunTransfer(script, t, c.op, c.active, c.implicit);
        EXPECT_EQ(run.done, 0) << testing::PrintToString(run.commands);
        EXPECT_EQ(run.result.size(), Expected(t, c.op).size());
        EXPECT_TRUE(run.result == Expected(t, c.op));
        EXPECT_EQ(ServerEvents(run), std::vector<std::string>{});
    }
}

// The server opens the transfer (150) only once the data connection's handshake is done: the
// handshake must not wait for that reply.
TEST(DataChannelTlsScripted, HandshakeDoesNotWaitForTheServerToOpenTheTransfer) {
    RunCases(
        {
            {"passive listing", Op::List, false},
            {"passive upload", Op::Put, false},
            {"passive download", Op::Get, false},
            {"active listing", Op::List, true},
            {"active upload", Op::Put, true},
            {"active download", Op::Get, true},
            {"passive resumed download", Op::ResumedGet, false},
            {"implicit TLS, passive download", Op::Get, false, true},
            {"implicit TLS, passive listing", Op::List, false, true},
        },
        false, [](FtpScript& s) { s.HoldForData(); });
}

// The server resets a data connection whose ClientHello comes before the transfer command; in
// active mode it connects right after the PORT reply. The handshake waits for the command also
// where the connection is up first.
TEST(DataChannelTlsScripted, ClientHelloNeverPrecedesTheTransferCommand) {
    RunCases(
        {
            {"listing: the connection is made before LIST", Op::List, false},
            {"upload", Op::Put, false},
            {"download", Op::Get, false},
            {"resumed download: connected, then REST, then RETR", Op::ResumedGet, false},
            {"implicit TLS download: connected before RETR", Op::Get, false, true},
            {"implicit TLS resumed download", Op::ResumedGet, false, true},
            {"implicit TLS listing", Op::List, false, true},
            {"active listing", Op::List, true},
            {"active upload", Op::Put, true},
            {"active download", Op::Get, true},
            {"active resumed download: connected, then REST, then RETR", Op::ResumedGet, true},
        },
        true, [](FtpScript&) {});
}

// The handshake now runs while the server may still refuse the transfer: the refusal's code
// ends the download, whether the server never took the connection or took it and its
// handshake first, and the next transfer of the session is not touched by it.
TEST(DataChannelTlsScripted, ARefusalWhileTheHandshakeRunsGivesTheServersCode) {
    const Transfer t;
    for (const bool handshakeDone : {false, true}) {
        SCOPED_TRACE(handshakeDone ? "the server took the connection and its handshake"
                                   : "the server never took the connection");
        FtpScript script = ScriptedProtectedLogon(false);
        script.Expect("TYPE I").Reply("200 I.").Expect("SIZE gone").Reply("213 100");
        script.Expect("PASV").Passive().Expect("RETR gone").Reply("550 No such file.");
        if (handshakeDone) script.HoldForData();
        ScriptTransfer(script, t, Op::Get, false, [](FtpScript&) {});
        ScriptedFtpServer server(script);
        ObjectSession s;
        s.SetLogin("peertest", "Peer-Pass-1");
        ASSERT_EQ(s.itf->put_LocalCertBag(CComBSTR(Wide(TestCa::Get().ca_cert().string()))), S_OK);
        ASSERT_EQ(s.ConnectAndWait(server.host(), server.port(), FTPSwithdata), 0);
        TempDir dir;
        const auto local = dir.path() / "local.bin";
        EXPECT_EQ(
            s.RunToDone([&] { return s.itf->GetFile(Arg(Wide(local.string())), Arg(u"gone")); }),
            40550)
            << testing::PrintToString(server.Received());
        EXPECT_EQ(s.RunToDone(
                      [&] { return s.itf->GetFile(Arg(Wide(local.string())), Arg(u"down.bin")); }),
                  0)
            << testing::PrintToString(server.Received());
        EXPECT_TRUE(ReadFile(local) == t.download);
    }
}

}  // namespace
