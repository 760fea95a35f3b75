// The data channel over IPv6 on ::1: a pyftpdlib server listening there, GetFile and PutFile
// through EPSV and EPRT.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/ftp/ObjectSession.h"
#include "tests/harness/process.h"
#include "tests/harness/temp_dir.h"

namespace {

using namespace zev::harness;
using namespace zev::test;

// Runs a real pyftpdlib process on ::1 and moves one 100000-byte file down and back up, passive
// first, then active. The Python script binds port 0, so the system picks the port, and publishes
// the number by writing a temporary file and renaming it, which keeps the C++ side from reading a
// half-written number. Ipv6Server polls for that file and then for a successful connect, so the
// session logs on only when the server is reachable. The replied commands are checked at the end
// to show that active mode really used the IPv6 address.
constexpr const char* kServer = R"(import os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, port_file = sys.argv[1], sys.argv[2]
users = DummyAuthorizer()
users.add_user("peertest", "Peer-Pass-1", root, perm="elradfmwMT")
FTPHandler.authorizer = users
server = FTPServer(("::1", 0), FTPHandler)
with open(port_file + ".new", "w") as f:
    f.write(str(server.socket.getsockname()[1]))
os.rename(port_file + ".new", port_file)
server.serve_forever()
)";

// A completed connect is the whole test: the socket is closed at once without a logon, so the
// server sees one short extra connection for each successful probe.
bool Accepts(uint16_t port) {
    const int s = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    to.sin6_addr = in6addr_loopback;
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    ::close(s);
    return ok;
}

// pyftpdlib on ::1, on a port it chose.
class Ipv6Server {
  public:
    Ipv6Server() {
        WriteFile(dir_.path() / "server.py", kServer);
        // The directory has to exist before the launch, because add_user rejects a home directory
        // that is missing.
        std::filesystem::create_directory(root());
        Launch launch;
        launch.argv = {"/usr/bin/python3", (dir_.path() / "server.py").string(), root().string(),
                       (dir_.path() / "port").string()};
        launch.output_path = dir_.path() / "server.log";
        process_ = ChildProcess(launch);
        socket_test::PumpUntil(
            [&] {
                if (std::filesystem::exists(dir_.path() / "port"))
                    port_ = static_cast<uint16_t>(std::stoi(ReadFile(dir_.path() / "port")));
                // A server that exits early ends the wait at once instead of using up the 20
                // seconds; port_ stays 0 if it died before publishing a port.
                return (port_ != 0 && Accepts(port_)) || !process_.Running();
            },
            std::chrono::seconds(20));
    }
    std::filesystem::path root() const { return dir_.path() / "root"; }
    uint16_t port() const { return port_; }
    std::string Log() const { return ReadFile(dir_.path() / "server.log"); }

  private:
    // Members are destroyed in reverse order, so process_ goes before the directory that holds its
    // script and log.
    TempDir dir_;
    ChildProcess process_;
    uint16_t port_ = 0;
};

TEST(DataChannelObjectIPv6, PassiveAndActiveOnLoopback) {
    Ipv6Server server;
    ASSERT_NE(server.port(), 0) << server.Log();
    const std::string content(100000, 'x');
    WriteFile(server.root() / "six", content);
    ObjectSession s;
    s.SetLogin("peertest", "Peer-Pass-1");
    s.obj->UseIPv6 = 1;
    ASSERT_EQ(s.ConnectAndWait("::1", server.port()), 0) << server.Log();
    TempDir local;
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "EPSV" : "EPRT");
        s.itf->put_Passive(passive ? VARIANT_TRUE : VARIANT_FALSE);
        const std::string down = (local.path() / (passive ? "p" : "a")).string();
        ASSERT_EQ(s.RunToDone([&] { return s.itf->GetFile(Arg(Wide(down)), Arg(u"six")); }), 0)
            << server.Log();
        EXPECT_TRUE(ReadFile(down) == content);
        const std::string back = passive ? "back.p" : "back.a";
        // The upload sends the file just downloaded, so the comparison below covers both
        // directions.
        ASSERT_EQ(s.RunToDone([&] { return s.itf->PutFile(Arg(Wide(down)), Arg(Wide(back))); }), 0);
        EXPECT_TRUE(ReadFile(server.root() / back) == content);
    }
    // The commands carried IPv6 forms.
    bool eprt = false;
    // In EPRT, 2 is the protocol number for IPv6. The data port after the address varies, so only
    // the prefix is compared.
    for (const std::u16string& command : s.RepliedCommands())
        eprt = eprt || command.rfind(u"EPRT |2|::1|", 0) == 0;
    EXPECT_TRUE(eprt);
}

}  // namespace
