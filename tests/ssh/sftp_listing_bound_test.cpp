// The bound of an SFTP listing counts its text, its name records and the items they become,
// played by a scripted Paramiko peer: the listing ends with 8 exactly where they pass the
// bound, a listing at the bound reads all its items within its charge, and names or long
// names too long for an entry are dropped and counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sftp_session.h"
#include "tests/ftp/ListingMemory.h"

namespace {

using namespace sftp_test;
using zev::harness::ParamikoSftp;
using zev::test::ListedItems;
using zev::test::ListingBytesHeld;
using zev::test::ReadDirItems;

constexpr char kScript[] = "paramiko_sftp_replies.py";
constexpr LONG kOutOfMemory = 8;

struct Listed {
    LONG code = -1;
    std::uint64_t charged = 0;
    size_t held = 0;
    std::string text;
    ListedItems items;
};

Listed ListOnce(SftpSession& s, DWORD limit, bool names) {
    s.obj->ListingTextLimit = limit;
    Listed r;
    r.code = s.RunToDone(
        [&] { return names ? s.itf->ListNames(Arg(u"/x")) : s.itf->ListDir(Arg(u"/x")); });
    r.charged = s.obj->ListingCharged.Charged();
    r.held = ListingBytesHeld(s);
    r.text.assign(s.obj->ListingBuffer.GetText(), s.obj->ListingBuffer.GetLength());
    r.items = ReadDirItems(s);
    return r;
}

TEST(SftpListingBound, AListingEndsWithOutOfMemoryWhereItsNamesAndItemsPassTheBound) {
    ParamikoSftp peer("listing:2500", kScript);
    SftpSession s;
    ASSERT_EQ(s.Logon(peer, true), 0) << peer.Log();
    for (const bool names : {false, true}) {
        SCOPED_TRACE(names ? "ListNames" : "ListDir");
        const Listed wide = ListOnce(s, 64u << 20, names);
        ASSERT_EQ(wide.code, 0);
        ASSERT_EQ(wide.items.names.size(), 2500u);
        EXPECT_LE(wide.held + wide.items.heapGrowth.value_or(0), wide.charged);

        const Listed at = ListOnce(s, static_cast<DWORD>(wide.charged), names);
        EXPECT_EQ(at.code, 0);
        EXPECT_EQ(at.items.names, wide.items.names);
        const Listed past = ListOnce(s, static_cast<DWORD>(wide.charged - 1), names);
        EXPECT_EQ(past.code, kOutOfMemory);
        EXPECT_EQ(past.held, 0u);
        EXPECT_TRUE(past.items.names.empty());
        // The handle is closed however the listing ended, and the session goes on.
        EXPECT_EQ(s.obj->State, Connected);
    }
    EXPECT_EQ(ListOnce(s, 64u << 20, false).code, 0);
}

TEST(SftpListingBound, NamesOfEveryShapeFitTheirChargeAndTooLongOnesAreDropped) {
    ParamikoSftp peer("shapes", kScript);
    SftpSession s;
    ASSERT_EQ(s.Logon(peer, true), 0) << peer.Log();
    s.itf->put_UTF8Encoding(0);
    const Listed r = ListOnce(s, 64u << 20, false);
    ASSERT_EQ(r.code, 0);
    // Neither the name of 70,000 bytes nor the long name of 70,000 bytes gives an entry.
    ASSERT_EQ(r.items.names.size(), 7u);
    EXPECT_EQ(r.items.names.front(), u"plain.txt");
    EXPECT_EQ(r.items.names.back(), u"last");
    EXPECT_EQ(r.text.find("long-name"), std::string::npos);
    EXPECT_EQ(r.text.find("llll"), std::string::npos);
    EXPECT_LT(r.text.size(), 30000u);
    // Text, records, items and the bytes of the two dropped entries all count.
    const size_t dropped = 70000 + 39 + 9 + 70030;
    EXPECT_LE(r.held + dropped + r.items.heapGrowth.value_or(0), r.charged);
}

}  // namespace
