// Positions past 4 GiB: sparse files on both sides, so only the tails travel. A range read,
// a resumed download and a resumed upload, each against vsftpd and proftpd.
#include <gtest/gtest.h>

#include "tests/ftp/TransferSupport.h"

namespace {

using namespace zev::transfer_test;
namespace fs = std::filesystem;

constexpr unsigned long long kBase = 5ull << 30;  // 5 GiB of holes before the tail

// A sparse file: holes up to `at`, then `tail`.
void WriteSparse(const fs::path& file, unsigned long long at, const std::string& tail) {
    { std::ofstream out(file, std::ios::binary | std::ios::trunc); }
    fs::resize_file(file, at);
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(at));
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
}

std::string ReadAt(const fs::path& file, unsigned long long at, size_t n) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(at));
    std::string out(n, '\0');
    in.read(out.data(), static_cast<std::streamsize>(n));
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

LONG Lo(unsigned long long v) {
    return static_cast<LONG>(static_cast<DWORD>(v));
}
LONG Hi(unsigned long long v) {
    return static_cast<LONG>(static_cast<DWORD>(v >> 32));
}

TEST(TransferPositions, RangesAndResumesPastFourGigabytes) {
    const std::string tail = Noise(1000, 11);
    for (const ServerMode& mode : ServerModes()) {
        if (mode.protocol != FTP) continue;  // the positions do not depend on TLS
        SCOPED_TRACE(mode.name);
        auto server = mode.start();
        server->AddFile("big.bin", "");
        WriteSparse(server->root() / "big.bin", kBase, tail);
        server->AddFile("up.bin", "");
        WriteSparse(server->root() / "up.bin", kBase, tail.substr(0, 500));
        TempDir local;
        ObjectSession s;
        ASSERT_EQ(s.ConnectAndWait(*server, mode.protocol), 0);

        // 200 bytes across the start of the tail: 100 of the holes, 100 of the tail.
        const std::u16string range = Wide((local.path() / "range.bin").string());
        EXPECT_EQ(s.RunToDone([&] {
            return s.itf->GetFileAt64(Arg(range), Arg(u"big.bin"), Lo(kBase - 100), Hi(kBase - 100),
                                      200, 0);
        }),
                  0);
        EXPECT_EQ(Contents(local.path() / "range.bin"),
                  std::string(100, '\0') + tail.substr(0, 100));
        ASSERT_GT(s.Count(Ev::Progress64), 0u);
        const RecordedCall last = s.Last(Ev::Progress64);
        EXPECT_EQ(JoinedPosition(last), kBase + 100);

        // A local copy that holds all but the last 300 bytes: only those travel.
        const fs::path partial = local.path() / "big.bin";
        WriteSparse(partial, kBase, tail.substr(0, 700));
        s.itf->put_Resume(VARIANT_TRUE);
        EXPECT_EQ(s.RunToDone(
                      [&] { return s.itf->GetFile(Arg(Wide(partial.string())), Arg(u"big.bin")); }),
                  0);
        EXPECT_EQ(fs::file_size(partial), kBase + tail.size());
        EXPECT_EQ(ReadAt(partial, kBase, tail.size()), tail);
        EXPECT_EQ(s.obj->RemoteSize, LONGLONG(kBase + tail.size()));

        // The server's copy lacks the last 500 bytes: the upload sends only those.
        EXPECT_EQ(s.RunToDone(
                      [&] { return s.itf->PutFile(Arg(Wide(partial.string())), Arg(u"up.bin")); }),
                  0);
        EXPECT_EQ(fs::file_size(server->root() / "up.bin"), kBase + tail.size());
        EXPECT_EQ(ReadAt(server->root() / "up.bin", kBase, tail.size()), tail);
        EXPECT_LE(s.obj->ReceivedBytes, LONGLONG(tail.size()));

        // Nothing left to fetch: Done(0) without a data connection.
        const size_t commands = s.RepliedCommands().size();
        EXPECT_EQ(s.RunToDone(
                      [&] { return s.itf->GetFile(Arg(Wide(partial.string())), Arg(u"big.bin")); }),
                  0);
        for (size_t i = commands; i < s.RepliedCommands().size(); ++i)
            EXPECT_NE(s.RepliedCommands()[i].substr(0, 4), u"PASV");
        s.itf->put_Resume(VARIANT_FALSE);
    }
}

}  // namespace
