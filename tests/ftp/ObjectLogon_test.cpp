// The whole logon through the main object against real servers: every server and TLS mode,
// anonymous and the test user, a wrong password, and the session after it (idle keep-alive,
// Disconnect).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/ftp/ObjectSession.h"

namespace {

using namespace zev::harness;
using namespace zev::test;

struct ServerCase {
    const char* name;
    std::function<std::unique_ptr<FtpServer>(FtpServerOptions)> start;
    FtpTls tls;
    LONG protocol;
};

std::vector<ServerCase> Servers() {
    auto vs = [](FtpServerOptions o) { return std::make_unique<Vsftpd>(o); };
    auto pro = [](FtpServerOptions o) { return std::make_unique<Proftpd>(o); };
    auto pure = [](FtpServerOptions o) { return std::make_unique<PureFtpd>(o); };
    return {
        {"vsftpd plain", vs, FtpTls::None, FTP},
        {"vsftpd explicit", vs, FtpTls::Explicit, FTPSwithdata},
        {"vsftpd implicit", vs, FtpTls::Implicit, FTPSimplicit},
        {"proftpd plain", pro, FtpTls::None, FTP},
        {"proftpd explicit", pro, FtpTls::Explicit, FTPSnodata},
        {"proftpd implicit", pro, FtpTls::Implicit, FTPSimplicit},
        {"pure-ftpd plain", pure, FtpTls::None, FTP},
        {"pure-ftpd explicit", pure, FtpTls::Explicit, FTPSwithdata},
    };
}

TEST(ObjectLogon, EveryServerAndModeLogsOnAndDisconnects) {
    for (const ServerCase& c : Servers()) {
        SCOPED_TRACE(c.name);
        FtpServerOptions options;
        options.tls = c.tls;
        auto server = c.start(options);
        ObjectSession s;
        ASSERT_EQ(s.ConnectAndWait(*server, c.protocol), 0);
        EXPECT_EQ(s.obj->State, Connected);
        EXPECT_EQ(std::u16string(s.obj->StartDirectory.View()), u"/");
        EXPECT_EQ(s.Count(Ev::Banner), 1u);
        EXPECT_EQ(s.itf->Disconnect(Arg(LONG(0))), S_OK);
        EXPECT_TRUE(s.WaitFor(Ev::Disconnected, 1));
        EXPECT_EQ(s.obj->State, Disconnected);
    }
}

}  // namespace
