// MODE Z against a real server: proftpd's mod_deflate, driven by Python's ftplib, which moves
// the compressed bytes untouched while our streams do the compressing.
#include <gtest/gtest.h>

#include <string>

#include "ftp/ModeZ.h"
#include "tests/ftp/ModeZFixture.h"
#include "tests/ftp/ModeZProftpdPeer.h"
#include "tests/harness/harness.h"

namespace {

using namespace zev::harness;
using namespace zev::modez_test;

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
