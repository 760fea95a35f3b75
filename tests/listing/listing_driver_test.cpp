// The listing driver: line splitting, headers, format detection, MLSD, names-only listings,
// SFTP name records, the UTF-8 switch and time zones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listing/DirItems.h"
#include "listing_test_util.h"

namespace {

using namespace listing_test;
using Strings = std::vector<std::string>;

// Runs listing text through a fresh CDirItems and compares flat strings, name|type|size|time, so a
// case is one literal. Type is d, f or l. The session the parser leaves behind is kept beside the
// items, because the UTF-8 switch is part of the result.
class ListingDriver : public ::testing::Test {
  protected:
    // With the zone at UTC, a listed local time and the stored time read the same. The Berlin test
    // sets its own zone on top to tell them apart.
    ScopedTz tz_{"UTC"};

    // The session comes in by value, so a caller's copy never changes; what the parser made of it
    // is found in session_. Records stay empty except for SFTP listings.
    Strings Parse(std::string_view text, LONG format, ListingSession session = {},
                  std::span<const BYTE> records = {}) {
        // A new collection per call keeps the entries of one table case out of the next. Item
        // pointers taken from the previous collection must not be used after this.
        items_.reset(CDirItems::Create());
        // Must come before ParseListing: a date such as "Jan 5 12:34" has no year and gets it from
        // the clock, here 2019.
        items_->SetClock(FixedClock());
        // Changes the local session in place, which is why it is copied to session_ only
        // afterwards.
        items_->ParseListing(text, records, format, session);
        session_ = session;
        return Described(*items_);
    }
    // Reads the names from items_ rather than from the strings Parse returns, so type, size and
    // time play no part in the line splitting cases.
    Strings NamesOnly(std::string_view text) {
        ListingSession s;
        s.ListNamesMode = true;
        Parse(text, fmtAuto, s);
        return Names(*items_);
    }

    Held<CDirItems> items_;
    ListingSession session_;
};

// One CR LF anywhere makes CR LF the line end for the whole text: "a\nb\r\n" is a single name
// holding a line feed, while "a\nb\n" has no CR LF and gives two. Blank lines give no entry, and a
// NUL cuts its line short, so "a\0b" becomes "a".
TEST_F(ListingDriver, SplitsLines) {
    using namespace std::string_literals;
    // The text is a std::string, not a char pointer, so that the case with a NUL in the middle
    // reaches the parser at full length.
    struct {
        std::string text;
        Strings lines;
    } cases[] = {
        {"a\r\nb", {"a", "b"}},  // a last line without its line end is still an entry
        {"x\r\n\r\n\r\ny\r\n", {"x", "y"}},
        {"a\nb\r\n", {"a\nb"}},
        {"a\nb\n", {"a", "b"}},
        {"\r\n\r\na\r\n", {"a"}},
        {"a\0b\r\nc\r\n"s, {"a", "c"}},
        {"", {}},
        {"\r\n\n\r", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(NamesOnly(c.text), c.lines) << c.text;
}

// In names mode nothing is a header: "total 3" and "Type  Name", which other modes skip or act on,
// are file names here. The braces set ListNamesMode, Utf8Encoding and Utf8Settled, in that order.
// A bare name becomes a file of size 0 dated 1970.
TEST_F(ListingDriver, NamesOnlyListings) {
    EXPECT_EQ(Parse("total 3\r\nType  Name\r\nmy file.txt\r\n", fmtAuto, {true, false, false}),
              (Strings{"total 3|f|0|1970-01-01 00:00:00", "Type  Name|f|0|1970-01-01 00:00:00",
                       "my file.txt|f|0|1970-01-01 00:00:00"}));
}

// A header line is no entry itself but picks the parser for the lines after it, even over a chosen
// format: "Type  Name" takes effect under fmtUNIX. Lines ahead of the header do not profit from
// it, so "dir  OUTBOX" before "Type  Name" gives nothing.
TEST_F(ListingDriver, HeadersChooseTheFormat) {
    // Sizes follow each format's own unit. VMS counts blocks of 512 bytes, so 12/15 is 12 * 512 =
    // 6144. The load module size is hexadecimal: 00B308 is 45832. The MVS member listing gives its
    // Size column, 15, as it stands, and the Created date rather than the Changed one.
    struct {
        const char* text;
        LONG format;
        Strings items;
    } cases[] = {
        {"total 8\r\n-rw-r--r-- 1 u g 1 Jan 5 12:34 f\r\ntotal 3\r\n",
         fmtAuto,
         {"f|f|1|2019-01-05 12:34:00"}},
        {"Type  Name\r\ndir  OUTBOX\r\nfile  DATA.TXT\r\n",
         fmtUNIX,
         {"OUTBOX|d|0|1970-01-01 00:00:00", "DATA.TXT|f|0|1970-01-01 00:00:00"}},
        {"dir  OUTBOX\r\nType  Name\r\n", fmtGXS, {}},
        {"Sender                     ILOG         IC Control#     Sent (UTC)     Mfile\r\n"
         "SENDER1 ILOG1 IC0001 14Mar19|10:05 DATA.TXT\r\n",
         fmtAuto,
         {"DATA.TXT|f|0|2019-03-14 10:05:00"}},
        {"File         Code             EOF  Last Modification    Owner  RWEP\r\n"
         "ALTDATA 101 1024 18-Sep-02 11:32:07 255, 0 \"oooo\"\r\n",
         fmtAuto,
         {"ALTDATA|f|1024|2002-09-18 11:32:00"}},
        {"\r\nDirectory DISK$USER:[JOHN]\r\n\r\n"
         "A_VERY_LONG_FILE_NAME.TXT;1\r\n     12/15 14-MAR-2019 10:05:33.00 [G,U] (RWED,,,)\r\n"
         "SUB.DIR;1 1/3 14-MAR-2019 10:05:33.00 [G,U] (RWE,RWE,RE,E)\r\n"
         "\r\nTotal of 2 files, 13/18 blocks.\r\n",
         fmtAuto,
         {"A_VERY_LONG_FILE_NAME.TXT;1|f|6144|2019-03-14 10:05:00",
          "SUB.DIR;1|d|512|2019-03-14 10:05:00"}},
        {"Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname\r\n"
         "WYNK01 3390   2019/03/14  1   15  FB      80  3120  PS  USER.DATA\r\n"
         "Migrated                                                USER.OLD\r\n",
         fmtMVS,
         {"USER.DATA|f|3120|1970-01-01 00:00:00", "USER.OLD|l|0|1970-01-01 00:00:00"}},
        {" Name     VV.MM   Created       Changed      Size  Init   Mod   Id\r\n"
         "MEMBER1   01.05 2019/03/14 2019/03/15 10:20    15    15     0 USERID\r\n",
         fmtMVS,
         {"MEMBER1|f|15|2019-03-14 00:00:00"}},
        {" Name     Size     TTR   Alias-of AC Attributes Amode Rmode\r\n"
         "MEMBER01 00B308 000411 00 FO 31 ANY\r\n"
         "ALIAS01  00B308 000411 MEMBER01 00 FO 31 ANY\r\n",
         fmtAuto,
         {"MEMBER01|f|45832|1970-01-01 00:00:00", "ALIAS01|f|45832|1970-01-01 00:00:00"}},
        // Without its header an MVS listing has no variant to read.
        {"MEMBER1   01.05 2019/03/14 2019/03/15 10:20    15    15     0 USERID\r\n", fmtMVS, {}},
        {"                     Directory of . 12:34:56\r\n"
         "Owner    Last modified   Attributes Sector Bytecount Name\r\n"
         "-------  --------------  ---------- ------ --------- ----\r\n"
         "0.0 28/01/99 1130 d-ewrewr 1C 512 src\r\n",
         fmtAuto,
         {"src|d|512|2099-01-28 11:30:00"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Parse(c.text, c.format), c.items) << c.text;
}

// No header helps here; the shape of the lines alone must choose the parser. Several formats
// overlap, so a change to one parser's strictness can move another format's listing to the wrong
// reader.
TEST_F(ListingDriver, DetectsEachFormatFromItsFirstLines) {
    // Some values need working out. The year in 10-05-100 counts from 1900, giving 2000. The comma
    // in 9,730 is dropped. A trailing slash, as in "sub/", marks a directory and leaves the name.
    // Quotes around a name stay in an OS/2 listing but are removed in an IBM one.
    struct {
        const char* text;
        Strings items;
    } cases[] = {
        {"-rw-r--r-- 1 u g 1234 Jan 5 12:34 report.txt\r\n"
         "drwxr-xr-x 2 u g 4096 Mar 1 2019 docs\r\n",
         {"report.txt|f|1234|2019-01-05 12:34:00", "docs|d|4096|2019-03-01 00:00:00"}},
        {"04-15-19  03:22PM  <DIR>  sub\r\n12-31-99  11:59PM  1048576 big.iso\r\n",
         {"sub|d|0|2019-04-15 15:22:00", "big.iso|f|1048576|1999-12-31 23:59:00"}},
        {"1024 Mar 14 2019 10:05:33 file.txt\r\n0 Mar 14 2019 10:05:33 sub/\r\n",
         {"file.txt|f|1024|2019-03-14 10:05:00", "sub|d|0|2019-03-14 10:05:00"}},
        {"QSYS 77824 23/02/00 15:09:55 *DIR QSYS/\r\n", {"QSYS|d|77824|2000-02-23 15:09:55"}},
        {"d [R----F--] supervisor            512       Jan 16 18:53    login\r\n",
         {"login|d|512|2019-01-16 18:53:00"}},
        // Right-aligned OS/2 lines read through the IBM parser, as their tokens match.
        {"     0           DIR   12-18-99   10:38  bin\r\n", {"bin|d|0|1999-12-18 10:38:00"}},
        {"2048 DIR 03-14-2019 10:05 \"my dir\"\r\n", {"my dir|d|2048|2019-03-14 10:05:00"}},
        // OS/2 lines with a second attribute column, as OS/2 servers print them: detection
        // reads them as the chosen format does.
        {" 1123 DIR  A    10-05-100  23:38  name\r\n587823 RSA DIR 01-08-97 13:58 OS2KRNL\r\n"
         "  2048 A    01-08-97  13:58  file.txt\r\n",
         {"name|d|1123|2000-10-05 23:38:00", "OS2KRNL|d|587823|1997-01-08 13:58:00",
          "file.txt|f|2048|1997-01-08 13:58:00"}},
        // An OS/2 listing whose first lines the IBM reader reads alike: the first line with
        // a second attribute column shows whose it is.
        {"     0           DIR   12-30-97   12:32  jbrekke\r\n"
         "587823    RSA    DIR   01-08-97   13:58  OS2KRNL\r\n"
         "    33280      A          02-09-97   13:49  OS2LDR\r\n"
         "  1123 A HS 10-05-100 23:38 \"quoted\"\r\n",
         {"jbrekke|d|0|1997-12-30 12:32:00", "OS2KRNL|d|587823|1997-01-08 13:58:00",
          "OS2LDR|f|33280|1997-02-09 13:49:00", "\"quoted\"|f|1123|2000-10-05 23:38:00"}},
        // IBM listings stay IBM's, quoted names and all.
        {"2048 DIR 03-14-2019 10:05 \"my dir\"\r\n1234 A 03-14-2019 10:05 \"a b\"\r\n",
         {"my dir|d|2048|2019-03-14 10:05:00", "a b|f|1234|2019-03-14 10:05:00"}},
        // Numeric listings are UNIX lines.
        {"0100644 500 101 12345 1609459200 name\r\n040755 0 0 4096 1560168000 dir\r\n",
         {"name|f|12345|2021-01-01 00:00:00", "dir|d|4096|2019-06-10 12:00:00"}},
        // ISO dates of IIS
        {"2002-09-02  19:06   9,730 file\r\n", {"file|f|9730|2002-09-02 19:06:00"}},
        {"NAME.TXT;1 12/15 14-MAR-2019 10:05:33.00 [G,U] (RWED,,,)\r\n",
         {"NAME.TXT;1|f|6144|2019-03-14 10:05:00"}},
        {"A_VERY_LONG_FILE_NAME.TXT;1\r\n     12/15 14-MAR-2019 10:05:33.00 [G,U] (RWED,,,)\r\n"
         "SUB.DIR;1 1/3 14-MAR-2019 10:05:33.00 [G,U] (RWE,RWE,RE,E)\r\n",
         {"A_VERY_LONG_FILE_NAME.TXT;1|f|6144|2019-03-14 10:05:00",
          "SUB.DIR;1|d|512|2019-03-14 10:05:00"}},
        {"ALTDATA 101 1024 18-Sep-02 11:32:07 255, 0 \"oooo\"\r\n",
         {"ALTDATA|f|1024|2002-09-18 11:32:00"}},
        {"0.0 28/01/99 1130 d-ewrewr 1C 512 src\r\n", {"src|d|512|2099-01-28 11:30:00"}},
        // Nothing of a format: no items, and nothing taken as VMS.
        {"hello world\r\n230 not a listing\r\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Parse(c.text, fmtAuto), c.items) << c.text;
}

// The Windows line is well formed, yet it is dropped once the first line has settled on UNIX. With
// fmtWindows chosen the same text gives the opposite result.
TEST_F(ListingDriver, FirstDetectedFormatHoldsForTheListing) {
    EXPECT_EQ(
        Parse("-rw-r--r-- 1 u g 1 Jan 5 12:34 f\r\n04-15-19  03:22PM  <DIR>  sub\r\n", fmtAuto),
        Strings{"f|f|1|2019-01-05 12:34:00"});
    // An explicit format runs its parser only.
    EXPECT_EQ(
        Parse("-rw-r--r-- 1 u g 1 Jan 5 12:34 f\r\n04-15-19  03:22PM  <DIR>  sub\r\n", fmtWindows),
        Strings{"sub|d|0|2019-04-15 15:22:00"});
    // A format number without a parser gives an empty listing instead of falling back to
    // detection.
    EXPECT_EQ(Parse("-rw-r--r-- 1 u g 1 Jan 5 12:34 f\r\n", 99), Strings{});
}

// Both cdir and pdir become "..", whatever path the line names. The size 5000000000 is above
// 4294967295, so it is lost if any step narrows it to 32 bits. Seconds of the modify fact are
// kept.
TEST_F(ListingDriver, MlsdListings) {
    struct {
        const char* text;
        Strings items;
    } cases[] = {
        {"type=cdir;modify=20190314100533; /pub\r\n"
         "type=pdir;modify=20190314100533; /\r\n"
         "type=OS.unix=slink:/etc/x; link\r\n"
         "type=file;size=5000000000;modify=20190314100533; big file\r\n",
         {"..|d|0|2019-03-14 10:05:33", "..|d|0|2019-03-14 10:05:33",
          "link|l|0|1970-01-01 00:00:00", "big file|f|5000000000|2019-03-14 10:05:33"}},
        // Fact lines with a type of their own never end MLSD reading; a line without facts
        // is read as whatever it is, and the fact lines after it stay MLSD.
        {"type=OS.unix=chr-13/29; tty\r\n-rw-r--r-- 1 u g 1 Jan 5 12:34 f\r\n"
         "type=file;size=1; g\r\n",
         {"tty|f|0|1970-01-01 00:00:00", "f|f|1|2019-01-05 12:34:00", "g|f|1|1970-01-01 00:00:00"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Parse(c.text, fmtMlsd), c.items) << c.text;
}

TEST_F(ListingDriver, MlstRecordsOutliveTheirCollection) {
    // The attribute reply of MLST parses on a collection it releases at once.
    CDirItems* scratch = CDirItems::Create();
    // The record is held by value and has to own its texts, since the collection that parsed it is
    // gone before they are read.
    const ParsedLine r = scratch->ParseMlsdLine("win32.ea=0x10;type=cdir; x");
    // Releasing before Describe is the point of the test: a record that still referred to the
    // collection's memory would be read after its release.
    scratch->Release();
    EXPECT_EQ(Describe(r), "..|d|0|-|||drwxrwxrwx|");
}

TEST_F(ListingDriver, ListedTimesAreLocalButMlsdIsUtc) {
    // Berlin is one hour ahead of UTC in January and two in June, so 12:34 must become 11:34 and
    // 10:34. Using one fixed offset for the whole listing would fail one of the two lines.
    ScopedTz berlin("Europe/Berlin");
    EXPECT_EQ(
        Parse("-rw-r--r-- 1 u g 1 Jan 5 12:34 f\r\n-rw-r--r-- 1 u g 1 Jun 5 12:34 s\r\n", fmtUNIX),
        (Strings{"f|f|1|2019-01-05 11:34:00", "s|f|1|2019-06-05 10:34:00"}));
    EXPECT_EQ(Parse("type=file;modify=20190605123400; m\r\n", fmtMlsd),
              Strings{"m|f|0|2019-06-05 12:34:00"});
    // Numeric listings give seconds since 1970, which are UTC too.
    EXPECT_EQ(Parse("0100644 500 101 1 1559737800 n\r\n", fmtUNIX),
              Strings{"n|f|1|2019-06-05 12:30:00"});
    // An entry without a time is 1970-01-01 00:00 local time.
    EXPECT_EQ(Parse("Type  Name\r\ndir  OUTBOX\r\n", fmtAuto),
              Strings{"OUTBOX|d|0|1969-12-31 23:00:00"});
}

TEST_F(ListingDriver, KeepsTheFullLineAndTexts) {
    Parse("-rw-r--r-- 1 user group 1234 Jan 5 12:34 report.txt\r\n", fmtAuto);
    // An assertion that stops the test, because the next line dereferences the first item.
    ASSERT_EQ(items_->Count(), 1u);
    const CDirItem& item = *items_->At(0);
    EXPECT_EQ(Utf8(*item.FullLineText()), "-rw-r--r-- 1 user group 1234 Jan 5 12:34 report.txt");
    EXPECT_EQ(Utf8(item.Owner.Text()), "user");
    EXPECT_EQ(Utf8(item.Group.Text()), "group");
    EXPECT_EQ(Utf8(item.Permissions.Text()), "-rw-r--r--");
    // For a UNIX line this is the link count column. The text is reached through a pointer, unlike
    // Owner, Group and Permissions.
    EXPECT_EQ(Utf8(*item.Extra1), "1");
    EXPECT_EQ(Utf8(item.UnicodeName()), "report.txt");
}

// While unsettled, the switch follows the evidence in the names, and plain ASCII is no evidence:
// "plain.txt" leaves it open until the next line decides. Once settled off, the bytes C3 A9 are
// read as two ANSI characters, which come out in UTF-8 as C3 83 C2 A9.
TEST_F(ListingDriver, Utf8SwitchDecidesByTheNameBytes) {
    struct {
        const char* text;
        ListingSession before;
        ListingSession after;
        Strings names;
    } cases[] = {
        // Valid multi-byte UTF-8 turns it on and settles it.
        {"plain.txt\r\ncaf\xC3\xA9.txt\r\n",
         {true, false, false},
         {true, true, true},
         {"plain.txt", "caf\xC3\xA9.txt"}},
        // Bytes that are not UTF-8 turn it off and settle it; the ANSI page reads them.
        {"caf\xE9.txt\r\n", {true, true, false}, {true, false, true}, {"caf\xC3\xA9.txt"}},
        // A literal "?" says nothing about the encoding.
        {"why?.txt\r\n", {true, true, false}, {true, true, false}, {"why?.txt"}},
        {"why?.txt\r\n", {true, false, false}, {true, false, false}, {"why?.txt"}},
        // Settled stays settled.
        {"caf\xC3\xA9.txt\r\n",
         {true, false, true},
         {true, false, true},
         {"caf\xC3\x83\xC2\xA9.txt"}},
    };
    for (const auto& c : cases) {
        // Every case is in names mode, so each line is a name as a whole and no other column can
        // sway the decision.
        Parse(c.text, fmtAuto, c.before);
        EXPECT_EQ(Names(*items_), c.names) << c.text;
        EXPECT_EQ(session_.Utf8Encoding, c.after.Utf8Encoding) << c.text;
        EXPECT_EQ(session_.Utf8Settled, c.after.Utf8Settled) << c.text;
        EXPECT_EQ(Utf8(items_->At(0)->UnicodeName()).size() > 0, true);
    }
}

TEST_F(ListingDriver, HostileTextIsHarmlessInEveryFormat) {
    std::string bytes;
    // Includes NUL, CR and LF, so this string also breaks into lines at odd places.
    for (int i = 0; i < 256; ++i) bytes += char(i);
    // The texts go for lengths and numbers beyond any integer type, lines of nothing but
    // separators, brackets that never pair up, and a link with neither name nor target.
    const std::string texts[] = {
        std::string(1 << 20, 'a'),
        std::string(1 << 20, '9') + " Jan 5 12:34 x\r\n",
        "-rw-r--r-- 1 u g " + std::string(5000, '9') + " Jan 5 12:34 big\r\n",
        "type=file;size=" + std::string(400, '9') + ";modify=" + std::string(300, '9') + "; n\r\n",
        bytes + "\r\n" + bytes + "\n" + bytes,
        std::string(100000, ' ') + "\r\n" + std::string(100000, ';') + "; \r\n",
        "Directory X\r\n" + std::string(50000, 'A') + ";1\r\n" + std::string(50000, '/'),
        "d [" + std::string(20, ']') + "\r\n[[[\r\n--\r\n-\r\nl -> \r\n",
    };
    for (const std::string& text : texts) {
        // Runs one past fmtOS9000 so that a number just outside the known formats is covered too.
        for (LONG format = fmtMlsd; format <= fmtOS9000 + 1; ++format) {
            Parse(text, format);
            // Names mode takes the text down a different path, so each format is run a second time
            // with it.
            ListingSession names{true, false, false};
            Parse(text, format, names);
        }
    }
    SUCCEED();  // the sanitizers and the time bound are the judges
}

// SFTP name records: file name as an SSH string, then the 40-byte attribute record.
class SftpRecords {
  public:
    // Appends one record of 4 + name length + 40 bytes; "sub" takes 47. The two halves differ in
    // byte order: the name length is big-endian, the ten attribute fields little-endian. Returns
    // itself so that calls can be chained.
    SftpRecords& Add(std::string name, DWORD flags, ULONGLONG size, DWORD perms, DWORD atime,
                     DWORD mtime) {
        const DWORD n = DWORD(name.size());
        for (int s = 24; s >= 0; s -= 8) bytes_.push_back(BYTE(n >> s));
        bytes_.insert(bytes_.end(), name.begin(), name.end());
        // The 64-bit size goes in as two fields, low half first.
        Le(flags), Le(0), Le(DWORD(size)), Le(DWORD(size >> 32)), Le(1000), Le(1000);
        Le(perms), Le(atime), Le(mtime), Le(0);
        return *this;
    }
    // A view into bytes_, so it holds only until the next Add and while this object lives.
    std::span<const BYTE> Span() const { return bytes_; }
    std::vector<BYTE>& Bytes() { return bytes_; }

  private:
    void Le(DWORD v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(BYTE(v >> (8 * i)));
    }
    std::vector<BYTE> bytes_;
};

// Records and lines are paired by position, so a blank line counts here: the two blank ones belong
// to the nameless record and to "odd name". Record values win where given, and the line fills the
// gaps: "sub" has size 0 in its record and takes 4096 from its line, while "sock", whose flags
// lack 0x8, takes its line's date.
TEST_F(ListingDriver, SftpEntriesFollowTheirNameRecords) {
    SftpRecords r;
    r.Add("report.txt", 0xF, 1234, 0100644, 1552557933, 1552557933)  // 2019-03-14 10:05:33
        .Add("", 0, 0, 0, 0, 0)                                      // skipped: no name at all
        .Add("odd name", 0x5, 77, 0100644, 0, 0)                     // its long name is empty
        .Add("sub", 0xD, 0, 040755, 0, 1552557933)
        .Add("sock", 0x5, 0, 0140755, 0, 0);
    const std::string text =
        "-rw-r--r-- 1 u g 1234 Jan 5 12:34 report.txt\r\n"
        "\r\n"
        "\r\n"
        "drwxr-xr-x 2 u g 4096 Mar 1 2019 sub\r\n"
        "srwxr-xr-x 1 u g 0 Mar 1 2019 sock\r\n";
    EXPECT_EQ(Parse(text, fmtAuto, {false, true, false}, r.Span()),
              (Strings{"report.txt|f|1234|2019-03-14 10:05:33", "odd name|f|77|1970-01-01 00:00:00",
                       "sub|d|4096|2019-03-14 10:05:33", "sock|f|0|2019-03-01 00:00:00"}));
    EXPECT_EQ(Utf8(items_->At(2)->Name), "sub");
    EXPECT_EQ(TimeText(items_->At(2)->AccessTime), "1970-01-01 00:00:00");
}

TEST_F(ListingDriver, SftpRecordNameWinsAndVShellDirectoriesComeFromPermissions) {
    SftpRecords r;
    // These lines do not show what is a directory, so the permissions decide. The file type must
    // be compared as a whole: the socket's 0140000 contains the directory's 040000 bit, and
    // testing that bit alone would turn "socket" into a directory.
    r.Add("real name.txt", 0x4, 0, 0100644, 0, 0)
        .Add("folder", 0x4, 0, 040755, 0, 0)
        .Add("socket", 0x4, 0, 0140755, 0, 0);
    const std::string text =
        "1024 Mar 14 2019 10:05:33 shown name.txt\r\n"
        "0 Mar 14 2019 10:05:33 folder\r\n"
        "0 Mar 14 2019 10:05:33 socket\r\n";
    EXPECT_EQ(Parse(text, fmtAuto, {false, true, false}, r.Span()),
              (Strings{"real name.txt|f|1024|2019-03-14 10:05:00", "folder|d|0|2019-03-14 10:05:00",
                       "socket|f|0|2019-03-14 10:05:00"}));
}

TEST_F(ListingDriver, SftpNamesOnlyAndBrokenRecords) {
    SftpRecords r;
    // Only "a" has flag 0x8, so only its time is used; "b" falls back to 1970. The name of "b"
    // comes from its record, without the slash its line shows.
    r.Add("a", 0x8, 0, 0, 100, 1552557933).Add("b", 0, 0, 0, 0, 0);
    EXPECT_EQ(Parse("a\r\nb/\r\n", fmtAuto, {true, true, false}, r.Span()),
              (Strings{"a|f|0|2019-03-14 10:05:33", "b|f|0|1970-01-01 00:00:00"}));
    // A record whose length runs past the buffer ends the listing there.
    std::vector<BYTE> bytes = r.Bytes();
    // The record of "b" is 4 + 1 + 40 = 45 bytes, so this cuts off exactly that one and leaves "a"
    // whole.
    bytes.resize(bytes.size() - 45);
    // The length reads as 4294967280 with a single byte behind it. Added to the offset 49 in 32
    // bits it would wrap to 33 and seem to lie inside the buffer, so it has to be held against the
    // bytes that remain.
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xF0, 'x'});
    EXPECT_EQ(Parse("a\r\nb\r\n", fmtAuto, {true, true, false}, bytes),
              Strings{"a|f|0|2019-03-14 10:05:33"});
}

}  // namespace
