// The path rules of the multi-file walk: names that may be joined, entries that stay under
// their base, the depth counter and the bases.
#include "component/WalkPaths.h"

#include <gtest/gtest.h>

namespace {

// Both classifiers get the same table and must agree on it. A dot name is skipped, while an empty
// name, or one with a slash, backslash, CR, LF or NUL, is refused. Three dots are an ordinary
// name.
TEST(WalkPaths, ServerNamesThatCouldLeaveTheirFolderAreRefused) {
    const struct {
        std::u16string name;
        WalkName expected;
    } cases[] = {
        {u".", WalkName::Skip},
        {u"..", WalkName::Skip},
        {u"a.txt", WalkName::Join},
        {u"...", WalkName::Join},
        {u"with space", WalkName::Join},
        {u"\u03A9mega", WalkName::Join},
        {u"", WalkName::Refuse},
        {u"../x", WalkName::Refuse},
        {u"a/b", WalkName::Refuse},
        {u"..\\x", WalkName::Refuse},
        {u"a\\b", WalkName::Refuse},
        {u"/abs", WalkName::Refuse},
        {u"c\rd", WalkName::Refuse},
        {u"c\nd", WalkName::Refuse},
        {std::u16string(u"n\0l", 3), WalkName::Refuse},
    };
    for (const auto& c : cases) {
        // The narrowing cuts each UTF-16 unit to one byte, which garbles the omega name but only
        // in the failure message.
        EXPECT_EQ(ClassifyServerName(c.name), c.expected)
            << std::string(c.name.begin(), c.name.end());
        EXPECT_EQ(ClassifyLocalName(c.name), c.expected);
    }
}

TEST(WalkPaths, OnlyPlainRelativeEntriesStayUnderTheBase) {
    // A single dot passes only as the last part below a folder, so "sub/." is good while "./a" and
    // "a/./b" are not.
    for (const char* good : {"a", "a/b", "a b/c", "sub/.", "a/b/."})
        EXPECT_TRUE(EntryStaysUnderBase(good)) << good;
    for (const char* bad :
         {"", ".", "..", "../x", "a/../b", "/abs", "a//b", "a/", "./a", "a\\b", "a/./b", "c\rd"})
        EXPECT_FALSE(EntryStaysUnderBase(bad)) << bad;
}

// Each level below the first takes one from the limit: with 5, "a/b/c/d" is at level 4 and leaves
// 5 - 3 = 2. A negative limit counts down the same way, but 0 is a case of its own: seven levels
// give 2, not -6.
TEST(WalkPaths, DepthCounterFollowsMaxLevel) {
    const struct {
        LONG maxLevel;
        const char* entry;
        LONG counter;
    } cases[] = {
        {5, "a", 5},         {5, "a/b", 4},         {5, "a/b/c/d", 2},
        {5, "a/b/c/d/e", 1}, {5, "a/b/c/d/e/f", 0}, {1, "a", 1},
        {1, "a/b", 0},       {2, "a/b", 1},         {0, "a/b/c/d/e/f/g", 2},
        {-1, "a", -1},       {-1, "a/b", -2},
    };
    for (const auto& c : cases) EXPECT_EQ(DepthCounter(c.maxLevel, c.entry), c.counter) << c.entry;
    EXPECT_EQ(EntryLevel("a"), 1);
    EXPECT_EQ(EntryLevel("a/b/c"), 3);
}

TEST(WalkPaths, BasesEndWithOneSeparatorAndRelativeRemoteBasesStartWhereTheSessionDid) {
    EXPECT_EQ(LocalWalkBase(u""), "");
    EXPECT_EQ(LocalWalkBase(u"/tmp/x"), "/tmp/x/");
    EXPECT_EQ(LocalWalkBase(u"/tmp/x/"), "/tmp/x/");
    EXPECT_EQ(LocalWalkBase(u"/tmp/\u03A9"), "/tmp/\xCE\xA9/");
    // Backslashes in a remote base become slashes before the closing separator is added.
    EXPECT_EQ(RemoteWalkBase(u"/a\\b", u"/"), "/a/b/");
    EXPECT_EQ(RemoteWalkBase(u"/a/", u"/home"), "/a/");
    EXPECT_EQ(RemoteWalkBase(u"a", u"/home"), "/home/a/");
    EXPECT_EQ(RemoteWalkBase(u"", u"/home/"), "/home/");
    // A start folder that is not a slash path gives an empty base, and nothing is joined to it.
    EXPECT_EQ(RemoteWalkBase(u"", u"SYS$DISK:[X]"), "");
    EXPECT_EQ(RemoteWalkBase(u"a", u""), "a/");
    EXPECT_EQ(EntryFolder("a/b/c"), "a/b");
    EXPECT_EQ(EntryFolder("c"), "");
}

// The second argument is the fallback. It is 5 throughout and no accepted value is 5, so a result
// of 5 shows that the variant was turned down.
TEST(WalkPaths, MaxLevelArgumentTakesOnlyWholeNumbers) {
    VARIANT v;
    V_VT(&v) = VT_I2;
    V_I2(&v) = 3;
    EXPECT_EQ(MaxLevelArgument(v, 5), 3);
    V_VT(&v) = VT_I4;
    V_I4(&v) = -1;
    EXPECT_EQ(MaxLevelArgument(v, 5), -1);
    LONG byRef = 7;
    V_VT(&v) = VT_I4 | VT_BYREF;
    V_I4REF(&v) = &byRef;
    EXPECT_EQ(MaxLevelArgument(v, 5), 7);
    // The type decides, not the value: 2.0 is whole, yet as a VT_R8 it yields the fallback.
    V_VT(&v) = VT_R8;
    V_R8(&v) = 2.0;
    EXPECT_EQ(MaxLevelArgument(v, 5), 5);
    V_VT(&v) = VT_ERROR;
    EXPECT_EQ(MaxLevelArgument(v, 5), 5);
}

}  // namespace
