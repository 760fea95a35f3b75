// MODE Z against a real server: proftpd's mod_deflate, driven by Python's ftplib, which moves
// the compressed bytes untouched while our streams do the compressing.
#include <gtest/gtest.h>

#include <string>

#include "ftp/ModeZ.h"
#include "tests/ftp/ModeZFixture.h"
#include "tests/harness/harness.h"

namespace {

using namespace zev::harness;
using namespace zev::modez_test;

// "get REMOTE OUT" writes the raw data-connection bytes of RETR, "put REMOTE IN" sends the file
// as it is with STOR; both after MODE Z and the level option. The replies go to stdout.
const char* const kClient = R"(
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

Proftpd ProftpdWithModeZ() {
    FtpServerOptions options;
    options.extra_config = {"ModulePath " + PeerBinary("usr/lib/proftpd").string(),
                            "LoadModule mod_deflate.c", "<IfModule mod_deflate.c>",
                            "  DeflateEngine on", "</IfModule>"};
    return Proftpd(options);
}

CommandResult Client(const FtpServer& server, const TempDir& dir, int level, const std::string& op,
                     const std::string& remote, const std::string& local) {
    auto script = dir.Write("client.py", kClient);
    return RunCommand({kPython, script.string(), std::to_string(server.port()), server.user(),
                       server.password(), std::to_string(level), op, remote, local});
}

TEST(ModeZProftpd, DownloadsInflateAndUploadsArriveWhole) {
    Proftpd server = ProftpdWithModeZ();
    TempDir dir;
    const std::string data = Sample(400000);
    server.AddFile("sample.bin", data);
    for (int level : {1, 6, 9}) {
        auto raw = dir.path() / "raw.z";
        auto r = Client(server, dir, level, "get", "sample.bin", raw.string());
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err << server.Logs();
        EXPECT_NE(r.out.find("200 OPTS MODE Z OK"), std::string::npos) << r.out;
        const std::string stream = ReadFile(raw);
        EXPECT_LT(stream.size(), data.size());
        for (size_t piece : {size_t(32768), size_t(1000)}) {
            Inflated got = InflateInPieces(stream, piece);
            EXPECT_EQ(got.error, 0);
            EXPECT_TRUE(got.ended);
            EXPECT_EQ(got.data, data) << "level " << level << " piece " << piece;
        }
    }
    // Uploads at every level we send, 0 included: the server stores the plain bytes. (The
    // server takes seconds to read a large compressed upload, from any deflater, so these
    // are smaller.)
    const std::string up = data.substr(0, 70000);
    for (int level : {0, 1, 6, 9}) {
        auto file = dir.Write("up.z", DeflateInPieces(up, level, 16384));
        const std::string remote = "up" + std::to_string(level) + ".bin";
        auto r = Client(server, dir, level == 0 ? 1 : level, "put", remote, file.string());
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err << server.Logs();
        EXPECT_EQ(ReadFile(server.root() / remote), up) << "level " << level;
    }
}

}  // namespace
