// What the remote-operation tests share: the real servers with their TLS modes, and a date
// argument.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "tests/ftp/ObjectSession.h"

namespace zev::test {

struct RemoteOpsServer {
    const char* name;
    std::function<std::unique_ptr<harness::FtpServer>(harness::FtpServerOptions)> start;
    harness::FtpTls tls;
    LONG protocol;
    bool clearsControlChannel;  // answers CCC with 200 and a TLS close
};

inline std::vector<RemoteOpsServer> RemoteOpsServers() {
    using namespace zev::harness;
    const ServerStart vs = Starts<Vsftpd>(), pro = Starts<Proftpd>(), pure = Starts<PureFtpd>();
    return {
        {"vsftpd plain", vs, FtpTls::None, FTP, false},
        {"vsftpd explicit", vs, FtpTls::Explicit, FTPSwithdata, false},
        {"proftpd plain", pro, FtpTls::None, FTP, false},
        {"proftpd explicit", pro, FtpTls::Explicit, FTPSwithdata, true},
        {"pure-ftpd plain", pure, FtpTls::None, FTP, false},
        {"pure-ftpd explicit", pure, FtpTls::Explicit, FTPSwithdata, true},
    };
}

// A started server of the case, plain or explicit as it says.
inline std::unique_ptr<harness::FtpServer> StartServer(const RemoteOpsServer& c) {
    harness::FtpServerOptions options;
    options.tls = c.tls;
    return c.start(options);
}

inline VARIANT DateArg(DATE d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DATE;
    v.date = d;
    return v;
}

}  // namespace zev::test
