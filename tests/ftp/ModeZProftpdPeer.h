// proftpd with mod_deflate, and Python's ftplib as a client that moves the compressed bytes
// of a MODE Z transfer untouched, for the tests of our streams against a real server.
#pragma once

#include <string>

#include "tests/harness/harness.h"

namespace zev::modez_test {

using namespace zev::harness;

// "get REMOTE OUT" writes the raw data-connection bytes of RETR, "put REMOTE IN" sends the file
// as it is with STOR; both after MODE Z and the level option. The replies go to stdout.
inline const char* const kClient = R"(
import ftplib, sys
port, user, password, level, op, remote, local = sys.argv[1:8]
ftp = ftplib.FTP()
ftp.connect("127.0.0.1", int(port), timeout=30)
ftp.login(user, password)
print(ftp.sendcmd("TYPE I"))
print(ftp.sendcmd("MODE Z"))
print(ftp.sendcmd("OPTS MODE Z LEVEL " + level))
if op == "get":
    with open(local, "wb") as f:
        print(ftp.retrbinary("RETR " + remote, f.write))
else:
    with open(local, "rb") as f:
        print(ftp.storbinary("STOR " + remote, f))
ftp.quit()
)";

inline Proftpd ProftpdWithModeZ() {
    FtpServerOptions options;
    options.extra_config = {"ModulePath " + PeerBinary("usr/lib/proftpd").string(),
                            "LoadModule mod_deflate.c", "<IfModule mod_deflate.c>",
                            "  DeflateEngine on", "</IfModule>"};
    return Proftpd(options);
}

inline CommandResult Client(const FtpServer& server, const TempDir& dir, int level,
                            const std::string& op, const std::string& remote,
                            const std::string& local) {
    auto script = dir.Write("client.py", kClient);
    return RunCommand({kPython, script.string(), std::to_string(server.port()), server.user(),
                       server.password(), std::to_string(level), op, remote, local});
}

}  // namespace zev::modez_test
