// Listed dates at the ends of what a host's date type holds (years 100 to 9999): old dates
// come back as the line wrote them, before 1970 too; a date beyond that range comes back as
// an entry without a date, never as today or as another year.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listing/DirItems.h"
#include "listing/LineParsers.h"
#include "listing_test_util.h"
#include "platform/windows.h"

namespace {

using namespace listing_test;

struct DateCase {
    LineParser parse;
    const char* line;
    const char* expected;  // name|type|size|mtime|owner|group|permissions|extra
};

TEST(ListedDateRange, OldDatesStandAsWrittenAndImpossibleOnesAreNoDate) {
    const DateCase cases[] = {
        // A zero time stamp as servers west of UTC list it (vsftpd, ProFTPD in a US zone).
        {ParseUnixLine, "-rw-r--r--    1 ftp      ftp             0 Dec 31  1969 zero-stamp",
         "zero-stamp|f|0|1969-12-31 00:00:00|ftp|ftp|-rw-r--r--|1"},
        {ParseUnixLine, "-rw-r--r--   1 user     group        1024 May  4  1800 old.txt",
         "old.txt|f|1024|1800-05-04 00:00:00|user|group|-rw-r--r--|1"},
        {ParseUnixLine, "-rw-r--r--   1 user     group        1024 Jan  1  1900 y1900",
         "y1900|f|1024|1900-01-01 00:00:00|user|group|-rw-r--r--|1"},
        // Windows servers show a file time of zero as the first day of 1601.
        {ParseUnixLine, "-rw-r--r-- 1 owner group 77 Jan  1  1601 no-time.dat",
         "no-time.dat|f|77|1601-01-01 00:00:00|owner|group|-rw-r--r--|1"},
        {ParseWindowsLine, "01-01-1601  12:00AM                 77 no-time.dat",
         "no-time.dat|f|77|1601-01-01 00:00:00||||"},
        {ParseWindowsLine, "12-31-69  07:00PM                    0 zero-stamp",
         "zero-stamp|f|0|1969-12-31 19:00:00||||"},
        {ParseWindowsLine, "12-31-9999  11:59PM  1 last-day",
         "last-day|f|1|9999-12-31 23:59:00||||"},
        {ParseWindowsLine, "01-01-10000  12:00AM  1 too-late", "too-late|f|1|-||||"},
        {ParseWindowsLine, "12-32-9999  11:59PM  1 past-the-end", "past-the-end|f|1|-||||"},
        // From another client's listing parser tests: a pre-epoch MLSD time.
        {ParseMlsdLine, "Type=file;mOdIfY=19681105165215;size=1234; MLSD pre-epoch",
         "MLSD pre-epoch|f|1234|1968-11-05 16:52:15||||"},
        {ParseMlsdLine, "type=file;modify=01000101000000; first-year",
         "first-year|f|0|100-01-01 00:00:00||||"},
        {ParseMlsdLine, "type=file;modify=00000101000000; year-zero", "year-zero|f|0|-||||"},
        {ParseVmsLine, "OLD.TXT;1 1 4-MAY-1800 10:05:33.00 [G,U] (RWED,,,)",
         "OLD.TXT;1|f|512|1800-05-04 10:05:00|[G,U]||(RWED,,,)|"},
    };
    for (const DateCase& c : cases) {
        LineParseState state;
        state.clock = FixedClock();
        EXPECT_EQ(Describe(c.parse(state, c.line)), c.expected) << c.line;
    }
}

class ListedDateItems : public ::testing::Test {
  protected:
    struct Owner : IDirItemsOwner {
        LONG DirItemsTimezone() const override { return ZoneLocal; }
    } owner_;

    std::vector<DATE> Dates(std::string_view listing, LONG format = fmtUNIX) {
        auto link = std::make_shared<DirOwnerLink>();
        link->Object = &owner_;
        Held<CDirItems> items(CDirItems::Create(link));
        items->SetClock(FixedClock());
        ListingSession session;
        items->ParseListing(listing, {}, format, session);
        std::vector<DATE> dates;
        for (CDirItem* item : items->Items) {
            DATE d = -1;
            EXPECT_EQ(item->get_ModificationTime(&d), S_OK);
            dates.push_back(d);
        }
        return dates;
    }

    static DATE Date(int year, int month, int day, int hour = 0, int minute = 0) {
        SYSTEMTIME st{};
        st.wYear = WORD(year), st.wMonth = WORD(month), st.wDay = WORD(day);
        st.wHour = WORD(hour), st.wMinute = WORD(minute);
        DATE d = 0;
        EXPECT_TRUE(SystemTimeToVariantTime(&st, &d));
        return d;
    }
};

TEST_F(ListedDateItems, TheHostSeesTheListedDateInItsOwnZone) {
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
        ScopedTz tz(zone);
        const std::vector<DATE> dates = Dates(
            "-rw-r--r-- 1 u g 1 May  4  1800 a\r\n"
            "-rw-r--r-- 1 u g 1 Jul  1  1960 b\r\n"
            "-rw-r--r-- 1 u g 1 Dec 31  1969 c\r\n"
            "-rw-r--r-- 1 u g 1 Jan  1  1601 d\r\n"
            "-rw-r--r-- 1 u g 1 Jan  5 12:34 e\r\n");
        const std::vector<DATE> expected = {Date(1800, 5, 4), Date(1960, 7, 1), Date(1969, 12, 31),
                                            Date(1601, 1, 1), Date(2019, 1, 5, 12, 34)};
        ASSERT_EQ(dates.size(), expected.size()) << zone;
        for (std::size_t i = 0; i < dates.size(); ++i)
            EXPECT_NEAR(dates[i], expected[i], 1e-6) << zone << " entry " << i;
    }
}

TEST_F(ListedDateItems, ADateBeyondTheYear9999LooksLikeNoDate) {
    ScopedTz tz("Europe/Berlin");
    const std::vector<DATE> dates = Dates(
        "06-09-19  10:00AM  1 dated\r\n"
        "01-01-10000  12:00AM  1 far\r\n"
        "12-32-9999  11:59PM  1 past-the-end\r\n",
        fmtWindows);
    ASSERT_EQ(dates.size(), 3u);
    EXPECT_NEAR(dates[0], Date(2019, 6, 9, 10, 0), 1e-6);
    // What a host sees for an entry without a date, never today.
    EXPECT_NEAR(dates[1], Date(1970, 1, 1), 1e-6);
    EXPECT_NEAR(dates[2], Date(1970, 1, 1), 1e-6);
}

}  // namespace
