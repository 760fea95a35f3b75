// A server stopped in the middle of a session leaves no process, no listener and, once the
// fixture is gone, no file behind.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

#include "tests/harness/harness.h"
#include "tests/harness/ports.h"
#include "tests/harness/stock_clients.h"

namespace zev::harness {
namespace {

struct StopCase {
    const char* name;
    std::function<std::unique_ptr<Peer>()> make;
    bool forks_sessions;  // a logged-in session runs in a process of its own
};

// GoogleTest finds this overload by argument lookup and prints the case's name where it would
// otherwise dump the struct's bytes.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

// Returns a factory, so building the static table below starts no server; each one starts when its
// test calls make.
template <typename Server>
std::function<std::unique_ptr<Peer>()> Make() {
    return [] { return std::make_unique<Server>(); };
}

// The script ends after the 331 because the test never sends a password.
FtpScript Greeting() {
    FtpScript s;
    s.Send("220 Ready.").Expect("USER peertest").Reply("331 Password.");
    return s;
}

const StopCase kStops[] = {
    {"Vsftpd", Make<Vsftpd>(), true},
    {"Proftpd", Make<Proftpd>(), true},
    {"PureFtpd", Make<PureFtpd>(), true},
    {"PyFtpd", Make<PyFtpd>(), false},
    {"ScriptedFtp", [] { return std::make_unique<ScriptedFtpServer>(Greeting()); }, false},
};

class StopTest : public testing::TestWithParam<StopCase> {};

TEST_P(StopTest, StopMidSessionLeavesNothing) {
    auto server = GetParam().make();
    // These are kept as values because they are still needed after the server object is gone.
    const pid_t pid = server->pid();
    const uint16_t port = server->port();
    const auto dir = server->dir();

    RawConnection session(port);
    auto greeting = session.ReadReply();
    ASSERT_EQ(greeting.substr(0, 3), "220") << greeting;
    session.Send("USER peertest\r\n");
    auto reply = session.ReadReply();
    ASSERT_EQ(reply.substr(0, 3), "331") << reply;
    // The tree must be taken while the session is open: once the parent has exited, its children
    // can no longer be found from its pid.
    auto tree = ProcessTree(pid);
    if (GetParam().forks_sessions) {
        EXPECT_GE(tree.size(), 2u);
    }

    server->Stop();
    EXPECT_FALSE(server->Running());
    for (pid_t p : tree) EXPECT_FALSE(ProcessAlive(p)) << "pid " << p;
    EXPECT_FALSE(CanConnect(port));
    // No password was sent, so a login reply would be wrong; a goodbye text or nothing at all is
    // accepted.
    EXPECT_EQ(session.ReadReply().find("230"), std::string::npos);

    server.reset();
    EXPECT_FALSE(std::filesystem::exists(dir));
}

INSTANTIATE_TEST_SUITE_P(Servers, StopTest, testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StopTest, TlsPeerStopsMidHandshake) {
    auto peer = std::make_unique<TlsPeer>();
    const pid_t pid = peer->pid();
    const auto dir = peer->dir();
    RawConnection half_open(peer->port());  // connected, never says hello
    // Stop() is not called here, so destruction alone has to end the process and remove the
    // directory.
    peer.reset();
    EXPECT_FALSE(ProcessAlive(pid));
    EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace zev::harness
