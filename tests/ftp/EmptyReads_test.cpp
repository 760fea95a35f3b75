// An FD_READ whose recv then finds nothing, as Winsock may deliver one: every read handler of
// the main object takes it in stride. On every event the host sees, one is posted to the
// control socket and, once its connection is up, to the data socket, so they reach the logon,
// a listing, a download and an upload, in the clear and protected, passive and active; each
// operation must end as it would without them.
#include <gtest/gtest.h>

#include <string>

#include "net/proxy_socket_ssl.h"
#include "net/socket_messages.h"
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
            int toControl = 0, toData = 0;
            s.sink.action = [&](DISPID, DISPPARAMS*) {
                if (CzevWinSocket* control = s.obj->ActiveControlSocket; Connected(control)) {
                    PostMessage(control->GetWindow(), WM_SOCKET_NOTIFY, 0, FD_READ);
                    ++toControl;
                }
                if (CzevWinSocket* data = s.obj->DataSocket; Connected(data)) {
                    PostMessage(data->GetWindow(), WM_SOCKET_NOTIFY, 0, FD_READ);
                    ++toData;
                }
            };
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
            EXPECT_GT(toControl, 0);
            EXPECT_GT(toData, 0);
        }
    }
}

}  // namespace
