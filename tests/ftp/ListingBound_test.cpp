// The bound of an FTP listing counts what the listing will take once its items are made: a
// listing ends with 8 exactly where its text and items pass the bound, a listing at the bound
// reads all its items within what it was charged, and a line too long for an entry is
// dropped, its bytes counted, and never held whole.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/ftp/ListingMemory.h"
#include "tests/ftp/TransferSupport.h"

namespace {

using namespace zev::transfer_test;
using zev::test::ListedItems;
using zev::test::ListingBytesHeld;
using zev::test::ReadDirItems;

constexpr LONG kOutOfMemory = 8;

struct Listed {
    LONG code = -1;
    std::uint64_t charged = 0;
    size_t held = 0;  // text and name records
    std::string text;
    std::u16string events;  // every ListItems text
    DWORD carryRoom = 0;
    DWORD textRoom = 0;
    ListedItems items;
};

// One ListDir (or ListNames) of a scripted server that sends data, in pieces of chunk bytes
// when chunk is not 0, under the given bound.
Listed ListOnce(const std::string& data, DWORD limit, bool names, size_t chunk = 0) {
    FtpScript s = ScriptedLogon();
    s.Expect("TYPE A").Reply("200 A.").Expect("CWD /").Reply("250 Ok.").Expect("PASV").Passive();
    s.Expect(names ? "NLST" : "LIST -al").Reply("150 Here.").SendData(data, "226 Done.");
    if (chunk != 0) s.SplitData(chunk);
    ScriptedFtpServer server(s);
    ObjectSession o;
    Listed r;
    if (ConnectScripted(o, server) != 0) return r;
    o.obj->ListingTextLimit = limit;
    r.code = o.RunToDone([&] { return names ? o.itf->ListNames(Arg()) : o.itf->ListDir(Arg()); });
    r.charged = o.obj->ListingCharged.Charged();
    r.held = ListingBytesHeld(o);
    r.text.assign(o.obj->ListingBuffer.GetText(), o.obj->ListingBuffer.GetLength());
    for (const RecordedCall& c : o.All(Ev::ListItems)) r.events += c.texts.at(0);
    r.carryRoom = o.obj->ListingLineCarry.GetCapacity();
    r.textRoom = o.obj->ListingBuffer.GetCapacity();
    r.items = ReadDirItems(o);
    return r;
}

std::string Lines(size_t count, const std::function<std::string(size_t)>& line) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += line(i);
    return out;
}

TEST(ListingBound, AListingEndsWithOutOfMemoryWhereItsTextAndItemsPassTheBound) {
    auto unix = [](size_t i) {
        return "-rw-r--r--   1 peertest peertest " + std::to_string(4096 + i) +
               " Jan  3 03:05 file-" + std::to_string(i) + ".txt\r\n";
    };
    // Lines joined by bare line feeds up to the next CR LF are one name; once a part of it
    // is not ASCII the whole name is kept twice.
    auto joined = [](size_t i) {
        return std::string(20000, char('a' + i % 26)) + "\n" + std::string(20000, 'b') + "\n" +
               "caf\xe9\r\n";
    };
    struct Case {
        const char* name;
        std::string data;
        bool names;
    };
    const Case cases[] = {
        {"UNIX lines", Lines(3000, unix), false},
        {"UNIX lines ended by LF alone",
         Lines(3000, [&](size_t i) { return unix(i).erase(unix(i).size() - 2, 1); }), false},
        {"names", Lines(3000, [](size_t i) { return "n" + std::to_string(i) + "\r\n"; }), true},
        {"names in the code page",
         Lines(300, [](size_t i) { return std::string(200, '\xe9') + std::to_string(i) + "\r\n"; }),
         true},
        {"long names joined by bare line feeds", Lines(40, joined), true},
        {"a last line without its line end", Lines(30, unix) + "last-name", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Listed wide = ListOnce(c.data, 256u << 20, c.names);
        ASSERT_EQ(wide.code, 0);
        ASSERT_FALSE(wide.items.names.empty());
        // Text, name records and items all fit in what the listing was charged.
        EXPECT_LE(wide.held + wide.items.heapGrowth.value_or(0), wide.charged);

        // At its charge the listing still reads all its items; a byte less ends it with 8.
        const DWORD charge = static_cast<DWORD>(wide.charged);
        const Listed at = ListOnce(c.data, charge, c.names, 7000);
        EXPECT_EQ(at.code, 0);
        EXPECT_EQ(at.charged, wide.charged);
        EXPECT_EQ(at.items.names, wide.items.names);
        const Listed past = ListOnce(c.data, charge - 1, c.names, 7000);
        EXPECT_EQ(past.code, kOutOfMemory);
        EXPECT_EQ(past.held, 0u);
        EXPECT_TRUE(past.items.names.empty());
    }
}

// Names as "first", "k x 65536", "last": long names stay readable in a failure.
std::vector<std::string> Shown(const std::vector<std::u16string>& names) {
    std::vector<std::string> out;
    for (const std::u16string& n : names)
        out.push_back(n.size() < 100
                          ? Utf16ToUtf8(n)
                          : std::string(1, char(n[0])) + " x " + std::to_string(n.size()));
    return out;
}

TEST(ListingBound, ALineTooLongForAnEntryIsDroppedAndCounted) {
    const size_t most = kMaxListingLine;
    const std::string longest = "k x " + std::to_string(most);
    struct Case {
        const char* name;
        std::string line;  // without its line end
        const char* end;   // of every line
        bool kept;
    };
    const Case cases[] = {
        {"the longest line", std::string(most, 'k'), "\r\n", true},
        {"the longest line, lines ended by LF", std::string(most, 'k'), "\n", true},
        {"a byte more", std::string(most + 1, 'k'), "\r\n", false},
        {"a byte more, lines ended by LF", std::string(most + 1, 'k'), "\n", false},
        {"a byte more that is a CR", std::string(most, 'k') + "\r", "\r\n", false},
        {"three megabytes", std::string(3u << 20, 'k'), "\r\n", false},
    };
    for (const Case& c : cases) {
        const std::string first = std::string("first") + c.end, last = std::string("last") + c.end;
        const Listed without = ListOnce(first + last, 16u << 20, true);
        ASSERT_EQ(without.code, 0);
        for (const size_t chunk : {size_t(0), size_t(4000)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(chunk));
            const Listed r = ListOnce(first + c.line + c.end + last, 16u << 20, true, chunk);
            ASSERT_EQ(r.code, 0);
            std::vector<std::string> names = {"first", "last"};
            if (c.kept) names.insert(names.begin() + 1, longest);
            EXPECT_EQ(Shown(r.items.names), names);
            if (c.kept) continue;
            // Neither the listing text nor the events hold it; its bytes were counted.
            EXPECT_TRUE(r.text == first + last);
            EXPECT_TRUE(r.events == zev::test::Wide("first\r\nlast\r\n"));
            EXPECT_EQ(r.charged, without.charged + c.line.size() + std::strlen(c.end));
            EXPECT_LT(r.carryRoom + r.textRoom, 1u << 20);
        }
    }
}

TEST(ListingBound, AnEndlessLineEndsWithOutOfMemoryAtTheBound) {
    const std::string endless(8u << 20, 'e');
    for (const DWORD limit : {DWORD(1) << 20, DWORD(6) << 20}) {
        SCOPED_TRACE(limit);
        const Listed r = ListOnce("first\r\n" + endless, limit, true, 65536);
        EXPECT_EQ(r.code, kOutOfMemory);
        EXPECT_EQ(r.held, 0u);
        EXPECT_TRUE(r.items.names.empty());
        EXPECT_TRUE(r.events == u"first\r\n");
    }
}

}  // namespace
