// The debug lines of the socket callbacks, read back from a DebugFile after real transfers:
// the data connection's accept and close, the write notifications of every connection.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/ftp/TransferSupport.h"
#include "tests/ssh/sftp_transfer_support.h"

namespace {

using namespace zev::transfer_test;
namespace fs = std::filesystem;

// Whether a logged line is `expected`, where '#' stands for a number (decimal or hex).
bool LineMatches(std::string_view line, std::string_view expected) {
    size_t at = 0;
    for (const char c : expected) {
        if (c != '#') {
            if (at >= line.size() || line[at] != c) return false;
            ++at;
            continue;
        }
        const size_t from = at;
        while (at < line.size() && std::isxdigit(static_cast<unsigned char>(line[at]))) ++at;
        if (at == from) return false;
    }
    return at == line.size();
}

// Each expected line must be in the log, ended by CR LF. A line may follow a cut one without
// a break between them (a logged piece of data that filled the line's 1023 characters).
void ExpectLines(const std::string& log, const std::vector<std::string>& lines) {
    for (const std::string& expected : lines) {
        bool found = false;
        for (size_t at = 0; !found && at < log.size();) {
            const size_t end = log.find("\r\n", at);
            if (end == std::string::npos) break;
            const std::string_view line = std::string_view(log).substr(at, end - at);
            for (size_t from = 0; !found && from < line.size(); ++from)
                found = line[from] == expected[0] && LineMatches(line.substr(from), expected);
            at = end + 2;
        }
        EXPECT_TRUE(found) << expected;
    }
}

TEST(CallbackDebugLines, DataConnectionsLogTheirAcceptCloseAndWrites) {
    TempDir local;
    const std::string content = Noise(300000, 37);
    const fs::path source = local.Write("up.bin", content);
    {
        Vsftpd server;
        server.AddFile("down.bin", content);
        ObjectSession s;
        const fs::path log = local.path() / "ftp.log";
        s.itf->put_DebugFile(CComBSTR(Wide(log.string())));
        // Active data connections, so that the accept handler runs.
        s.itf->put_Passive(VARIANT_FALSE);
        ASSERT_EQ(s.ConnectAndWait(server), 0);
        ASSERT_EQ(s.RunToDone([&] { return s.itf->ListDir(Arg()); }), 0);
        ASSERT_EQ(s.RunToDone([&] {
            return s.itf->GetFile(Arg(Wide((local.path() / "down.bin").string())),
                                  Arg(u"down.bin"));
        }),
                  0);
        ASSERT_EQ(
            s.RunToDone([&] { return s.itf->PutFile(Arg(Wide(source.string())), Arg(u"up.bin")); }),
            0);
        ExpectLines(ReadFile(log), {
                                       "FdAccept for SSL start",
                                       "FdAccept for SSL end",
                                       "Closed data connection OK, id=#",
                                       "FdClose for SSL start",
                                       "FdClose for SSL end",
                                       "OnClose start - Data Connection",
                                       "OnClose start - Data Connection - before FdReceiveData",
                                       "OnClose start - Data Connection - after FdReceiveData, "
                                       "canclosedata=#",
                                       "OnClose - cannot close data yet",
                                       "OnClose end, canclosedata=1",
                                       "OnClose can close data",
                                       "FdSend for SSL start",
                                       "FdSend for SSL - for Control Connection",
                                       "FdSend for SSL - for Data Connection",
                                       "FdSend for SSL - sending more data",
                                       "FdSend for SSL end",
                                   });
        EXPECT_EQ(Contents(server.root() / "up.bin"), content);
    }
    {
        TempDir remote{"zev-debug-sftp"};
        fs::permissions(remote.path(), fs::perms::all);
        sftp_test::GiveToTestUser(remote.path());
        Sshd server;
        sftp_test::SftpSession s;
        const fs::path log = local.path() / "sftp.log";
        s.itf->put_DebugFile(CComBSTR(Wide(log.string())));
        ASSERT_EQ(s.Logon(server), 0);
        ASSERT_EQ(s.RunToDone([&] {
            return s.itf->PutFile(Arg(Wide(source.string())),
                                  Arg(Wide(remote.path().string() + "/up.bin")));
        }),
                  0);
        ExpectLines(ReadFile(log), {"FdSend for SSH start"});
    }
}

// A host that lets the object go inside the event that ends a transfer or the session: the
// callback that fired it writes nothing more (its debug lines included).
TEST(CallbackDebugLines, NothingIsLoggedAfterTheHostReleasedTheObjectInsideAnEvent) {
    TempDir local;
    const fs::path source = local.Write("up.bin", Noise(200000, 38));
    const USHORT closed = socket_test::ClosedPort();
    struct Case {
        const char* name;
        std::function<void(FtpScript&)> script;
        DISPID releaseAt;
        std::function<HRESULT(IzevFtpKyrCom*)> start;
    } cases[] = {
        {"the server closes the session", [](FtpScript& f) { f.Close(); }, Ev::Disconnected,
         nullptr},
        {"the data connection is refused",
         [&](FtpScript& f) {
             f.Expect("TYPE I").Reply("200 I.").Expect("SIZE a.bin").Reply("550 No.");
             f.Expect("PASV").Reply("227 Passive (127,0,0,1," + std::to_string(closed / 256) + "," +
                                    std::to_string(closed % 256) + ")");
         },
         Ev::Done, [](IzevFtpKyrCom* o) { return o->GetFile(Arg(u"/dev/null"), Arg(u"a.bin")); }},
        {"an upload's progress",
         [](FtpScript& f) {
             f.Expect("TYPE I").Reply("200 I.");
             f.Expect("PASV").Passive().Expect("STOR up.bin").Reply("150 Go.");
             f.ReceiveData("up.bin", "226 Done.");
         },
         Ev::Progress,
         [&](IzevFtpKyrCom* o) { return o->PutFile(Arg(Wide(source.string())), Arg(u"up.bin")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script = ScriptedLogon();
        c.script(script);
        ScriptedFtpServer server(script);
        const fs::path log = local.path() / "released.log";
        fs::remove(log);
        void* p = nullptr;
        ASSERT_EQ(CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom, &p), S_OK);
        IzevFtpKyrCom* host = static_cast<IzevFtpKyrCom*>(p);
        TestEventSink sink;
        IConnectionPointContainer* cpc = nullptr;
        host->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
        IConnectionPoint* point = nullptr;
        cpc->FindConnectionPoint(DIID__IzevFtpKyrComEvents, &point);
        cpc->Release();
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
        point->Release();
        bool released = false;
        sink.action = [&](DISPID id, DISPPARAMS*) {
            if (id != c.releaseAt || released) return;
            released = true;
            host->Release();
        };
        host->put_DebugFile(CComBSTR(Wide(log.string())));
        host->put_Login(CComBSTR(u"peertest"));
        host->put_Password(CComBSTR(u"Peer-Pass-1"));
        ASSERT_EQ(host->Connect(Arg(Wide(server.host())), Arg(LONG(server.port())), Arg(LONG(FTP))),
                  S_OK);
        ASSERT_TRUE(socket_test::PumpUntil([&] {
            for (const RecordedCall& call : sink.calls)
                if (call.dispid == Ev::Connected) return true;
            return false;
        }));
        if (c.start) {
            ASSERT_EQ(c.start(host), S_OK);
        }
        ASSERT_TRUE(socket_test::PumpUntil([&] { return released; }));
        const size_t size = fs::file_size(log);
        socket_test::PumpUntil([] { return false; }, std::chrono::milliseconds(300));
        // Every line was written before the event; the sink is let go with the object.
        EXPECT_EQ(fs::file_size(log), size);
        EXPECT_EQ(sink.m_refs, 0u);
    }
}

}  // namespace
