// The SFTP channel's receive window over a long session: a server that always sends as much as
// it may is never left with less than the READs in flight need, past 2 GiB and past 4 GiB.
#include <gtest/gtest.h>

#include <vector>

#include "ssh/ssh_receive_window.h"

namespace {

TEST(SshReceiveWindow, TopUpsKeepTheReadsInFlightCoveredPastFourGigabytes) {
    // 512 READs of the default size, each answer one packet of 32768 bytes at most.
    constexpr DWORD kPacket = 32768;
    constexpr DWORD kFloor = 512 * kPacket;
    SshReceiveWindow window;
    std::vector<ULONGLONG> adjustedAt;
    ULONGLONG granted = SshReceiveWindow::kInitial;
    ULONGLONG checked = 0;
    while (window.Received() < (4ull << 30) + (64ull << 20)) {
        ASSERT_TRUE(window.Take(kPacket));
        if (const DWORD amount = window.TopUp(kFloor); amount != 0) {
            adjustedAt.push_back(window.Received());
            granted += amount;
            EXPECT_EQ(window.Available(), SshReceiveWindow::kInitial);
        }
        // What the server may still send covers every READ that may be in flight.
        ASSERT_GE(window.Available(), kFloor);
        ASSERT_EQ(granted - window.Received(), window.Available());
        if (window.Received() >= (2ull << 30) && checked == 0) checked = adjustedAt.size();
    }
    // The whole window goes back once per 2 GiB or so, not sixteen buffers at a time.
    EXPECT_EQ(checked, 1u);
    ASSERT_EQ(adjustedAt.size(), 2u);
    EXPECT_EQ(window.Adjustments(), 2u);
    EXPECT_GT(adjustedAt[0], SshReceiveWindow::kInitial - kFloor);
    EXPECT_LT(adjustedAt[1], 4ull << 30);
    EXPECT_GE(window.Lowest(), kFloor - kPacket);
}

TEST(SshReceiveWindow, MoreThanTheWindowIsRefused) {
    SshReceiveWindow window;
    ASSERT_TRUE(window.Take(SshReceiveWindow::kInitial - 10));
    EXPECT_FALSE(window.Take(11));
    EXPECT_TRUE(window.Take(10));
    EXPECT_EQ(window.Available(), 0u);
}

}  // namespace
