// An FD_READ whose recv then finds nothing, as Winsock may deliver one: every read handler of
// the main object takes it in stride. On every event the host sees, one is posted to the
// control socket and, once its connection is up, to the data socket, so they reach the logon,
// a listing, a download and an upload, in the clear and protected, passive and active, and
// through SOCKS5 and HTTP proxies; each operation must end as it would without them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "net/proxy_socket_ssl.h"
#include "net/socket_messages.h"
#include "tests/ftp/ProxySession.h"
#include "tests/ftp/RemoteOpsPeers.h"
#include "tests/ftp/TransferSupport.h"
#include "tests/harness/temp_dir.h"

namespace {

using namespace zev::harness;
using namespace zev::test;

bool Connected(const CzevWinSocket* socket) {
    if (!socket || socket->GetHandle() == INVALID_SOCKET) return false;
    sockaddr_storage peer{};
    int length = sizeof(peer);
    return ws::getpeername(socket->GetHandle(), reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

struct Injected {
    int control = 0;
    int data = 0;
};

// On every event the host sees: an FD_READ to the control socket and to the data socket, each
// while its connection is up.
void InjectEmptyReads(ObjectSession& s, Injected& injected) {
    s.sink.action = [&s, &injected](DISPID, DISPPARAMS*) {
        if (CzevWinSocket* control = s.obj->ActiveControlSocket; Connected(control)) {
            PostMessage(control->GetWindow(), WM_SOCKET_NOTIFY, 0, FD_READ);
            ++injected.control;
        }
        if (CzevWinSocket* data = s.obj->DataSocket; Connected(data)) {
            PostMessage(data->GetWindow(), WM_SOCKET_NOTIFY, 0, FD_READ);
            ++injected.data;
        }
    };
}

TEST(EmptyReads, EveryReadHandlerTakesThemInStride) {
    const std::string content = zev::transfer_test::Noise(200000, 26);
    const auto servers = RemoteOpsServers();
    for (const RemoteOpsServer& c : {servers[0], servers[1]}) {
        for (const bool passive : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (passive ? " passive" : " active"));
            auto server = StartServer(c);
            server->AddFile("list/data.bin", content);
            ObjectSession s;
            s.itf->put_Passive(passive ? VARIANT_TRUE : VARIANT_FALSE);
            Injected injected;
            InjectEmptyReads(s, injected);
            ASSERT_EQ(s.ConnectAndWait(*server, c.protocol), 0) << server->Logs();

            ASSERT_EQ(s.RunToDone([&] { return s.itf->ListNames(Arg(u"/list")); }), 0)
                << server->Logs();
            EXPECT_GT(s.Count(Ev::ListItems), 0u);

            TempDir dir;
            const std::string local = (dir.path() / "data.bin").string();
            ASSERT_EQ(s.RunToDone(
                          [&] { return s.itf->GetFile(Arg(Wide(local)), Arg(u"/list/data.bin")); }),
                      0)
                << server->Logs();
            EXPECT_TRUE(ReadFile(local) == content);

            ASSERT_EQ(
                s.RunToDone([&] { return s.itf->PutFile(Arg(Wide(local)), Arg(u"/back.bin")); }), 0)
                << server->Logs();
            EXPECT_TRUE(ReadFile(server->root() / "back.bin") == content);

            s.sink.action = nullptr;
            EXPECT_GT(injected.control, 0);
            EXPECT_GT(injected.data, 0);
        }
    }
}

// The proxies' handshakes read their replies through the same notifications.
TEST(EmptyReads, ProxyHandshakesTakeThemInStride) {
    const std::string content = zev::transfer_test::Noise(100000, 27);
    struct ProxyCase {
        const char* name;
        std::function<std::unique_ptr<Peer>()> start;
        ProxyTypes type;
    } proxies[] = {
        {"dante SOCKS5", [] { return std::make_unique<Danted>(); }, ProxySocks5},
        {"tinyproxy CONNECT", [] { return std::make_unique<Tinyproxy>(); }, ProxyWEBStandard},
    };
    for (const ProxyCase& p : proxies) {
        auto proxy = p.start();
        for (const RemoteOpsServer& c : {RemoteOpsServers()[0], RemoteOpsServers()[1]}) {
            SCOPED_TRACE(std::string(p.name) + ", " + c.name);
            auto server = StartServer(c);
            server->AddFile("data.bin", content);
            ObjectSession s;
            UseProxy(s, p.type, *proxy);
            Injected injected;
            InjectEmptyReads(s, injected);
            ASSERT_EQ(s.ConnectAndWait(*server, c.protocol), 0)
                << Narrow(s.obj->LastErrorText) << proxy->Logs();
            ListGetPut(s, *server, "data.bin", content);
            s.sink.action = nullptr;
            EXPECT_GT(injected.control, 0);
            EXPECT_GT(injected.data, 0);
        }
    }
}

}  // namespace
