// The table of outstanding SFTP requests: replies in any order find their own request, an id
// wraps without trouble, and drained requests stay known (so their late replies are dropped)
// without counting as waited for.
#include "component/SftpRequestTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SftpRequestTable, RepliesInAnyOrderFindTheirOwnRequest) {
    SftpRequestTable table;
    table.Reset(0xFFFFFFFEu);
    const DWORD a = table.Add(SftpRequestKind::Read, 0, 100);
    const DWORD b = table.Add(SftpRequestKind::Read, 100, 100);
    const DWORD c = table.Add(SftpRequestKind::Read, 200, 50);
    EXPECT_EQ(a, 0xFFFFFFFEu);
    EXPECT_EQ(c, 0u);  // the ids wrap
    const auto third = table.Take(c);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->offset, 200u);
    EXPECT_EQ(third->length, 50u);
    EXPECT_FALSE(table.Take(c));  // answered once only
    ASSERT_TRUE(table.Take(a));
    EXPECT_EQ(table.Live(), 1u);
    ASSERT_TRUE(table.Take(b));
    EXPECT_FALSE(table.Take(12345));
    EXPECT_EQ(table.Outstanding(), 0u);
}

TEST(SftpRequestTable, DrainedRequestsStayKnownButAreNoLongerWaitedFor) {
    SftpRequestTable table;
    table.Reset(7);
    const DWORD ended = table.Add(SftpRequestKind::Stat);
    table.DrainAll();
    EXPECT_EQ(table.Live(), 0u);
    const DWORD next = table.Add(SftpRequestKind::Close);
    EXPECT_NE(next, ended);
    EXPECT_EQ(table.Live(), 1u);
    const auto late = table.Take(ended);
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->drained);
    EXPECT_FALSE(table.Take(next)->drained);
    // A new session forgets what the old one left.
    table.Add(SftpRequestKind::Stat);
    table.Reset(7);
    EXPECT_EQ(table.Outstanding(), 0u);
    EXPECT_EQ(table.Add(SftpRequestKind::Stat), 7u);
}

TEST(SftpRequestTable, AnUnansweredRequestLeavesTheOthersFoundInAnyOrder) {
    SftpRequestTable table;
    table.Reset(0xFFFFFF00u);
    const DWORD first = table.Add(SftpRequestKind::Read, 0, 1);
    std::vector<DWORD> ids;
    for (ULONGLONG i = 1; i <= 1000; ++i) ids.push_back(table.Add(SftpRequestKind::Read, i, 1));
    // Every other one, then the rest backwards: each finds its own offset.
    for (size_t i = 0; i < ids.size(); i += 2) EXPECT_EQ(table.Take(ids[i])->offset, i + 1);
    for (size_t i = ids.size() - 1; i < ids.size(); i -= 2)
        EXPECT_EQ(table.Take(ids[i])->offset, i + 1);
    for (DWORD id : ids) EXPECT_FALSE(table.Take(id));
    EXPECT_EQ(table.Outstanding(), 1u);
    EXPECT_EQ(table.Take(first)->offset, 0u);
    EXPECT_EQ(table.Outstanding(), 0u);
    EXPECT_EQ(table.Live(), 0u);
}

}  // namespace
