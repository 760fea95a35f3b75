// A server that dies in the middle of a transfer: the transfer ends with an error, and a
// resumed transfer to a new server completes the file byte for byte.
#include <gtest/gtest.h>

#include "tests/ftp/TransferSupport.h"

namespace {

using namespace zev::transfer_test;
namespace fs = std::filesystem;

constexpr size_t kSize = 8 << 20;
constexpr LONG kRate = 2 << 20;  // slow enough to stop the server part way

// Pumps until the transfer has moved at least `bytes` (by its Progress events).
bool WaitForProgress(ObjectSession& s, LONG bytes) {
    return socket_test::PumpUntil(
        [&] { return s.Count(Ev::Progress) > 0 && s.Last(Ev::Progress).numbers.at(0) >= bytes; },
        std::chrono::seconds(60));
}

TEST(TransferRecovery, ResumeCompletesWhatADyingServerCutShort) {
    const std::string source = Noise(kSize, 21);
    TempDir local;
    const fs::path target = local.path() / "down.bin";
    const fs::path src = local.Write("src.bin", source);

    // Download: the server goes away at about a quarter.
    {
        Vsftpd server;
        server.AddFile("big.bin", source);
        ObjectSession s;
        ASSERT_EQ(s.ConnectAndWait(server), 0);
        s.itf->put_MaxTransferRate(kRate);
        ASSERT_EQ(s.itf->GetFile(Arg(Wide(target.string())), Arg(u"big.bin")), S_OK);
        ASSERT_TRUE(WaitForProgress(s, LONG(kSize / 4)));
        server.Stop();
        ASSERT_TRUE(s.WaitFor(Ev::Done, 1));
        EXPECT_NE(s.Last(Ev::Done).numbers.at(0), 0);
        EXPECT_LT(fs::file_size(target), kSize);
    }
    {
        Vsftpd server;
        server.AddFile("big.bin", source);
        ObjectSession s;
        ASSERT_EQ(s.ConnectAndWait(server), 0);
        s.itf->put_Resume(VARIANT_TRUE);
        const LONGLONG had = LONGLONG(fs::file_size(target));
        EXPECT_EQ(s.RunToDone(
                      [&] { return s.itf->GetFile(Arg(Wide(target.string())), Arg(u"big.bin")); }),
                  0);
        EXPECT_EQ(Sha256(Contents(target)), Sha256(source));
        EXPECT_LE(s.obj->ReceivedBytes - had, LONGLONG(kSize) - had);
    }

    // Upload: what the dying server kept is given to the next one, which gets the rest.
    std::string kept;
    {
        Vsftpd server;
        ObjectSession s;
        ASSERT_EQ(s.ConnectAndWait(server), 0);
        s.itf->put_MaxTransferRate(kRate);
        ASSERT_EQ(s.itf->PutFile(Arg(Wide(src.string())), Arg(u"up.bin")), S_OK);
        ASSERT_TRUE(WaitForProgress(s, LONG(kSize / 4)));
        server.Stop();
        ASSERT_TRUE(s.WaitFor(Ev::Done, 1));
        EXPECT_NE(s.Last(Ev::Done).numbers.at(0), 0);
        kept = Contents(server.root() / "up.bin");
        ASSERT_LT(kept.size(), kSize);
        ASSERT_EQ(kept, source.substr(0, kept.size()));
    }
    {
        Vsftpd server;
        server.AddFile("up.bin", kept);
        ObjectSession s;
        ASSERT_EQ(s.ConnectAndWait(server), 0);
        s.itf->put_Resume(VARIANT_TRUE);
        EXPECT_EQ(
            s.RunToDone([&] { return s.itf->PutFile(Arg(Wide(src.string())), Arg(u"up.bin")); }),
            0);
        EXPECT_EQ(Sha256(Contents(server.root() / "up.bin")), Sha256(source));
    }
}

}  // namespace
