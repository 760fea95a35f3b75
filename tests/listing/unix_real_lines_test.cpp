// Real "ls -l" lines that servers send, reported from other FTP clients' public listing
// tests and from servers' own output, each with the record it must give. The clock of every
// case is 2019-06-10 12:00.
#include <gtest/gtest.h>

#include "listing/LineParsers.h"
#include "listing/ListingTypes.h"
#include "listing_test_util.h"

namespace {

using listing_test::Describe;
using listing_test::FixedClock;

struct LineCase {
    const char* line;
    const char* expected;  // name|type|size|mtime|owner|group|permissions|extra
};

void Check(std::initializer_list<LineCase> cases) {
    for (const LineCase& c : cases) {
        for (bool detecting : {false, true}) {
            LineParseState state;
            state.clock = FixedClock();
            state.detecting = detecting;
            EXPECT_EQ(Describe(ParseUnixLine(state, c.line)), c.expected)
                << c.line << (detecting ? " (detecting)" : "");
        }
    }
}

TEST(UnixRealLines, OwnerOrGroupWithBlanks) {
    Check({
        // Cygwin and Windows servers print Windows group names.
        {"drwx------ 4 maxm Domain Users 512 Oct 2 10:59 .metadata",
         ".metadata|d|512|2018-10-02 10:59:00|maxm|Domain Users|drwx------|4"},
        {"-rw-r--r--   1 Administrators None      1024 Mar 14  2019 setup.log",
         "setup.log|f|1024|2019-03-14 00:00:00|Administrators|None|-rw-r--r--|1"},
        {"-rw-r--r--   1 John Smith  Domain Admins  77 Jun  9 09:15 my notes.txt",
         "my notes.txt|f|77|2019-06-09 09:15:00|John|Smith  Domain Admins|-rw-r--r--|1"},
        {"lrwxrwxrwx 1 maxm Domain Users 7 Jan 5 12:34 current -> v2",
         "current|l|7|2019-01-05 12:34:00|maxm|Domain Users|lrwxrwxrwx|1"},
        // A name that holds a date of its own keeps it.
        {"-rw-r--r-- 1 a b c 10 Jan 5 12:34 Feb 3 10:00 notes",
         "Feb 3 10:00 notes|f|10|2019-01-05 12:34:00|a|b c|-rw-r--r--|1"},
    });
}

TEST(UnixRealLines, OtherDateLayouts) {
    Check({
        // ls --time-style=long-iso and servers configured like it
        {"-rw-r--r-- 1 root other 531 2005-06-07 21:22 file name",
         "file name|f|531|2005-06-07 21:22:00|root|other|-rw-r--r--|1"},
        {"drwxr-xr-x 2 root root 4096 2019-06-09 08:00 dir",
         "dir|d|4096|2019-06-09 08:00:00|root|root|drwxr-xr-x|2"},
        {"-rw-r--r-- 1 root other 531 1999/10/12 17:12 slashes",
         "slashes|f|531|1999-10-12 17:12:00|root|other|-rw-r--r--|1"},
        {"-rw-r--r-- 1 root other 531 24-04-2003 17:12 european",
         "european|f|531|2003-04-24 17:12:00|root|other|-rw-r--r--|1"},
        {"-rw-r--r-- 1 root other 531 01-jun-99 named month",
         "named month|f|531|1999-06-01 00:00:00|root|other|-rw-r--r--|1"},
        {"-rw-r--r-- 1 root other 531 01-Jun-1999 08:15 named month",
         "named month|f|531|1999-06-01 08:15:00|root|other|-rw-r--r--|1"},
        // Month and day as numbers: 29 March, not the 3rd of this month.
        {"-rw-r--r--   1 root     other        531 3 29 03:26 README9",
         "README9|f|531|2019-03-29 03:26:00|root|other|-rw-r--r--|1"},
        // Seconds printed with the time (ls --full-time)
        {"-rw-r--r-- 1 u g 5 2019-01-05 12:34:56 full",
         "full|f|5|2019-01-05 12:34:56|u|g|-rw-r--r--|1"},
        // Day before the month with a dot, as German servers print it
        {"-rw-r--r-- 1 u g 5 2. Okt 10:59 punkt", "punkt|f|5|2018-10-02 10:59:00|u|g|-rw-r--r--|1"},
    });
}

TEST(UnixRealLines, LocalisedMonthNames) {
    Check({
        // Chinese and Japanese: number and month sign, number and day sign
        {"-rwxr-xr-x 2 user group 4096 3\xe6\x9c\x88 2\xe6\x97\xa5 15:13 zxbox",
         "zxbox|f|4096|2019-03-02 15:13:00|user|group|-rwxr-xr-x|2"},
        {"drwxr-xr-x 2 user group 4096 11\xe6\x9c\x88 26\xe6\x97\xa5 2012 old",
         "old|d|4096|2012-11-26 00:00:00|user|group|drwxr-xr-x|2"},
        {"-rw-r--r-- 1 user group 12 5\xe6\x9c\x88 9 10:00 no day sign",
         "no day sign|f|12|2019-05-09 10:00:00|user|group|-rw-r--r--|1"},
        // Korean
        {"-rw-r--r-- 1 user group 12 3\xec\x9b\x94 2\xec\x9d\xbc 15:13 hangul",
         "hangul|f|12|2019-03-02 15:13:00|user|group|-rw-r--r--|1"},
        // German, in UTF-8 and in Latin-1
        {"-rw-r--r-- 1 user group 12 M\xc3\xa4r 2 15:13 utf8",
         "utf8|f|12|2019-03-02 15:13:00|user|group|-rw-r--r--|1"},
        {"-rw-r--r-- 1 user group 12 M\xe4r 2 15:13 latin1",
         "latin1|f|12|2019-03-02 15:13:00|user|group|-rw-r--r--|1"},
        {"-rw-r--r-- 1 user group 12 Okt 2 2017 okt",
         "okt|f|12|2017-10-02 00:00:00|user|group|-rw-r--r--|1"},
        {"-rw-r--r-- 1 user group 12 Mai 2 15:13 mai",
         "mai|f|12|2019-05-02 15:13:00|user|group|-rw-r--r--|1"},
        {"-rw-r--r-- 1 user group 12 Dez 24 2018 dez",
         "dez|f|12|2018-12-24 00:00:00|user|group|-rw-r--r--|1"},
        // Hungarian abbreviations, with and without their dot
        {"-rw-r--r-- 1 user group 12 m\xc3\xa1rc. 2 15:13 marc",
         "marc|f|12|2019-03-02 15:13:00|user|group|-rw-r--r--|1"},
        {"-rw-r--r-- 1 user group 12 szept 2 2018 szept",
         "szept|f|12|2018-09-02 00:00:00|user|group|-rw-r--r--|1"},
        {"-rw-r--r-- 1 user group 12 febr. 2 15:13 febr",
         "febr|f|12|2019-02-02 15:13:00|user|group|-rw-r--r--|1"},
        // German with a comma after the month, short or full names, with or without a dot
        {"-rw-r--r-- 1 user group 12 5. Mai, 10:20 komma",
         "komma|f|12|2019-05-05 10:20:00|user|group|-rw-r--r--|1"},
        {"-rw-r--r-- 1 user group 12 26. Juli, 20:10 juli",
         "juli|f|12|2018-07-26 20:10:00|user|group|-rw-r--r--|1"},
        {"-rw-r--r-- 1 user group 12 30. Jan., 12:40 jan",
         "jan|f|12|2019-01-30 12:40:00|user|group|-rw-r--r--|1"},
        {"-rw-r--r-- 1 user group 12 3. Dez., 2017 alt",
         "alt|f|12|2017-12-03 00:00:00|user|group|-rw-r--r--|1"},
    });
}

TEST(UnixRealLines, CjkDatesWithTheYear) {
    Check({
        // Korean and Japanese, the year first or last, in UTF-8
        {"-rw-r--r-- 1 user group 12 2005\xeb\x85\x84 1\xec\x9b\x94 6\xec\x9d\xbc hangul",
         "hangul|f|12|2005-01-06 00:00:00|user|group|-rw-r--r--|1"},
        {"-rw-r--r-- 1 user group 12 2005\xeb\x85\x84 1\xec\x9b\x94 6\xec\x9d\xbc 10:20 t",
         "t|f|12|2005-01-06 10:20:00|user|group|-rw-r--r--|1"},
        {"-rw-r--r-- 1 user group 12 2003\xe5\xb9\xb4 3\xe6\x9c\x88 2\xe6\x97\xa5 kanji",
         "kanji|f|12|2003-03-02 00:00:00|user|group|-rw-r--r--|1"},
        {"-rw-r--r-- 1 user group 12 3\xe6\x9c\x88 2\xe6\x97\xa5 2003\xe5\xb9\xb4 last",
         "last|f|12|2003-03-02 00:00:00|user|group|-rw-r--r--|1"},
        // The Japanese signs in Shift_JIS, from a listing that is not UTF-8
        {"-rw-r--r-- 1 user group 12 3\x8c\x8e 2\x93\xfa 15:13 sjis",
         "sjis|f|12|2019-03-02 15:13:00|user|group|-rw-r--r--|1"},
        {"-rw-r--r-- 1 user group 12 3\x8c\x8e 2\x93\xfa 2003\x94\x4e sjis year",
         "sjis year|f|12|2003-03-02 00:00:00|user|group|-rw-r--r--|1"},
        {"-rw-r--r-- 1 user group 12 2003\x94\x4e 3\x8c\x8e 2\x93\xfa sjis first",
         "sjis first|f|12|2003-03-02 00:00:00|user|group|-rw-r--r--|1"},
    });
}

TEST(UnixRealLines, NumberedDatesMonthFirst) {
    Check({
        // With a year, or a time of this year unless that is more than a day ahead
        {"-rw-r--r-- 1 u g 5 12-31 2019 name here",
         "name here|f|5|2019-12-31 00:00:00|u|g|-rw-r--r--|1"},
        {"-rw-r--r-- 1 u g 5 12-31 13:45 name here",
         "name here|f|5|2018-12-31 13:45:00|u|g|-rw-r--r--|1"},
        {"-rw-r--r-- 1 u g 5 5-01 13:45 may", "may|f|5|2019-05-01 13:45:00|u|g|-rw-r--r--|1"},
        // Dotted, year first, with no time
        {"-rw-r--r-- 1 u g 5 2019.12.31 dotted", "dotted|f|5|2019-12-31 00:00:00|u|g|-rw-r--r--|1"},
        {"-rw-r--r-- 1 u g 5 2019.06.01 08:30 dotted",
         "dotted|f|5|2019-06-01 08:30:00|u|g|-rw-r--r--|1"},
        // No month 13 nor day 32: a date we cannot read, not an undated name
        {"-rw-r--r-- 1 u g 5 13-31 2019 x", "refused"},
        {"-rw-r--r-- 1 u g 5 12-32 13:45 x", "refused"},
    });
}

TEST(UnixRealLines, SizesWithAUnit) {
    // "ls -h": binary multiples, rounded to whole bytes
    Check({
        {"-rw-r--r-- 1 u g 33.5k Jan 5 12:34 k", "k|f|34304|2019-01-05 12:34:00|u|g|-rw-r--r--|1"},
        {"-rw-r--r-- 1 u g 2M Jan 5 12:34 m", "m|f|2097152|2019-01-05 12:34:00|u|g|-rw-r--r--|1"},
        {"-rw-r--r-- 1 u g 1.1G Jan 5 12:34 g",
         "g|f|1181116006|2019-01-05 12:34:00|u|g|-rw-r--r--|1"},
        {"-rw-r--r-- 1 u g 1.5T Jan 5 12:34 t",
         "t|f|1649267441664|2019-01-05 12:34:00|u|g|-rw-r--r--|1"},
        {"-rw-r--r-- 1 u g 0.0001K Jan 5 12:34 r", "r|f|0|2019-01-05 12:34:00|u|g|-rw-r--r--|1"},
        {"-rw-r--r-- 1 u g 9000000000T Jan 5 12:34 sat",
         "sat|f|9223372036854775807|2019-01-05 12:34:00|u|g|-rw-r--r--|1"},
    });
}

TEST(UnixRealLines, FewerColumns) {
    Check({
        // An owner and no count or group
        {"-r--r--r-- 0125039 12 Nov 11 2005 name",
         "name|f|12|2005-11-11 00:00:00|0125039||-r--r--r--|"},
        // A size glued to a long group name, when no other column can be the size
        {"-rw-r--r-- 1 owner longgroupname12345 Jan 5 12:34 glued",
         "glued|f|12345|2019-01-05 12:34:00|owner|longgroupname|-rw-r--r--|1"},
        {"-rw-r--r-- 1 owner Domain Users12345 Jan 5 12:34 glued",
         "glued|f|12345|2019-01-05 12:34:00|owner|Domain Users|-rw-r--r--|1"},
        // A time is no group name; a column of digits before the group is the size.
        {"-rw-r--r-- 1 owner 5:34 Dec 26 5:30 t",
         "t|f|0|2018-12-26 05:30:00|owner|5:34|-rw-r--r--|1"},
        {"-rw-r--r-- 1 owner 7 group1 Jan 5 12:34 x",
         "x|f|7|2019-01-05 12:34:00|owner||-rw-r--r--|1"},
        // No date at all: no time, as other undated items
        {"-rw-r--r-- 1 owner group 1234 undated", "undated|f|1234|-|owner|group|-rw-r--r--|1"},
        {"drwxr-xr-x 2 owner group 4096 a folder", "a folder|d|4096|-|owner|group|drwxr-xr-x|2"},
        {"lrwxrwxrwx 1 owner group 7 link -> target", "link|l|7|-|owner|group|lrwxrwxrwx|1"},
        {"-rw-r--r-- 1 owner group 1234", "refused"},
        {"-rw-r--r-- 1 owner group x name", "refused"},
        // Devices: no size, their date
        {"crw-r----- 1 root kmem 0, 27 Jan 30 11:42 kmem",
         "kmem|f|0|2019-01-30 11:42:00|root|kmem|crw-r-----|1"},
        {"brw-rw---- 1 root disk 8,   0 2019-06-01 08:00 sda",
         "sda|f|0|2019-06-01 08:00:00|root|disk|brw-rw----|1"},
    });
}

TEST(UnixRealLines, NumericListings) {
    Check({
        // mode with its file type, user and group ids, size, seconds since 1970 (UTC)
        {"0100644 500 101 12345 1609459200 name",
         "name|f|12345|2021-01-01 00:00:00|500|101|0100644|"},
        {"040755 0 0 4096 1560168000 a folder", "a folder|d|4096|2019-06-10 12:00:00|0|0|040755|"},
        {"0120777 0 0 7 1560168000 link", "link|l|7|2019-06-10 12:00:00|0|0|0120777|"},
        {"100600 1 1 0 99999999999999 far", "far|f|0|-|1|1|100600|"},
        // Other file types, other lengths, missing columns and names
        {"020644 0 0 0 1560168000 tty", "refused"},
        {"0100648 0 0 0 1560168000 x", "refused"},
        {"00100644 0 0 0 1560168000 x", "refused"},
        {"0100644 0 0 0 1560168000", "refused"},
        {"0100644 0 0 x 1560168000 y", "refused"},
    });
}

TEST(UnixRealLines, VShellLongNamesInTheNewerForm) {
    // "Oct 08, 2002 09:47": the time is a column, not the start of the name.
    Check({
        {"-rwxr-xr-x 1 user group 9 Oct 08, 2002 09:47 name",
         "name|f|9|2002-10-08 09:47:00|user|group|-rwxr-xr-x|1"},
        {"drwxr-xr-x 1 user group 0 Oct 08, 2002 09:47 a folder",
         "a folder|d|0|2002-10-08 09:47:00|user|group|drwxr-xr-x|1"},
        {"-rwxr-xr-x 1 user group 9 Oct 08, 2002 name only",
         "name only|f|9|2002-10-08 00:00:00|user|group|-rwxr-xr-x|1"},
    });
    // With the format chosen the VShell parser reads them the same.
    LineParseState state;
    state.clock = FixedClock();
    EXPECT_EQ(Describe(ParserForFormat(fmtVShell, 0)(
                  state, "-rwxr-xr-x 1 user group 9 Oct 08, 2002 09:47 name")),
              "name|f|9|2002-10-08 09:47:00|user|group|-rwxr-xr-x|1");
}

}  // namespace
