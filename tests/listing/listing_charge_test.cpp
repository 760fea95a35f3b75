// How much of the listing bound an entry takes: enough that a million ordinary entries fit
// the default bound over FTP and SFTP.
#include <gtest/gtest.h>

#include <string>

#include "component/CzevFtpKyrCom.h"
#include "listing/ListingCharge.h"

namespace {

constexpr std::uint64_t kDefaultBound = CzevFtpKyrCom::kListingTextLimit;
constexpr int kMillion = 1000000;

TEST(ListingCharge, AMillionOrdinaryEntriesFitTheDefaultBound) {
    // About 70 bytes a line, as "ls -l" prints them.
    const std::string line =
        "-rw-r--r--   1 peertest peertest   12345678 Jan  3 03:05 file-0000001.txt";
    ListingCharge ftp, sftp;
    for (int i = 0; i < kMillion; ++i) {
        ASSERT_TRUE(ftp.AddLine(line, 2, false, kDefaultBound)) << i;
        ASSERT_TRUE(sftp.AddName("file-0000001.txt", line, kDefaultBound)) << i;
    }
    EXPECT_EQ(ftp.Entries(), size_t(kMillion));
    EXPECT_EQ(sftp.Entries(), size_t(kMillion));
    // Ended by bare line feeds the same lines still fit.
    ListingCharge bare;
    for (int i = 0; i < kMillion; ++i) ASSERT_TRUE(bare.AddLine(line, 1, true, kDefaultBound)) << i;
}

}  // namespace
