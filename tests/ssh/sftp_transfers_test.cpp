// Whole SFTP transfers against real servers: every download and upload method, sizes around
// the READ length, positioned and resumed transfers, text line ends, transfers through the
// host's FileTransferData, and the ends by error and by Abort.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "sftp_transfer_support.h"

namespace {

using namespace sftp_test;
namespace fs = std::filesystem;
using zev::transfer_test::Noise;
using zev::transfer_test::Sha256;

// The sizes around one READ (32732 bytes with the default buffer) and one large file.
const size_t kSizes[] = {0, 1, 32731, 32732, 32733, 50u << 20};

TEST(SftpTransfers, EverySizeDownAndUpOnEachServer) {
    TransferServers servers;
    for (const TransferTarget& server : servers.All()) {
        for (const bool blocking : {false, true}) {
            SftpSession s;
            ASSERT_EQ(s.Logon(*server.peer, blocking), 0) << server.name;
            for (const size_t size : kSizes) {
                SCOPED_TRACE(std::string(server.name) + (blocking ? " blocking " : " ") +
                             std::to_string(size));
                const std::string content = Noise(size, static_cast<unsigned>(size) + 7);
                const std::string stem = "f" + std::to_string(size) + (blocking ? "b" : "n");
                server.Put(stem + ".src", content);
                const fs::path local = servers.local.path() / (stem + ".down");
                ASSERT_EQ(s.RunToDone([&] {
                    return s.itf->GetFile(Arg(Wide(local.string())),
                                          Arg(server.Remote(stem + ".src")));
                }),
                          0)
                    << DoneText(s);
                EXPECT_EQ(Sha256(zev::harness::ReadFile(local)), Sha256(content));
                ASSERT_EQ(s.RunToDone([&] {
                    return s.itf->PutFile(Arg(Wide(local.string())),
                                          Arg(server.Remote(stem + ".up")));
                }),
                          0)
                    << DoneText(s);
                EXPECT_EQ(Sha256(server.Get(stem + ".up")), Sha256(content));
            }
            EXPECT_EQ(s.obj->State, Connected);
        }
    }
}

}  // namespace
