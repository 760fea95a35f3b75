// Real-world and edge-case lines of every format, each with the record it must give.
#include <gtest/gtest.h>

#include "listing/LineParsers.h"
#include "listing_test_util.h"

namespace {

using listing_test::Describe;
using listing_test::FixedClock;

// Blanks in the input count: one case ends in a blank after the time and is refused because no
// name follows, and an MLSD name keeps its double and trailing blanks. The text has no line end,
// since a parser gets one line at a time.
struct LineCase {
    const char* line;
    // The word "refused" stands for a line that gives no entry. A missing date prints as "-", but
    // a missing size prints as 0, so a case cannot tell "no size" from a listed size of 0. The
    // access time part appears only when the parser set one, as the MVS parsers do.
    const char* expected;  // name|type|size|mtime|owner|group|permissions|extra[|a atime]
};

// Runs each line through one parser and compares the whole record as text, so a change in any
// field shows up. The cases are independent of each other and of their order. Formats that carry
// something from one line to the next need a test that keeps its own state, as the end of the VMS
// test does.
void Check(LineParser parse, std::initializer_list<LineCase> cases, bool detecting = false) {
    for (const LineCase& c : cases) {
        // The state must be new for each line: the VMS parser stores a name in it that waits for
        // the following line, and a shared state could join one case to the next.
        LineParseState state;
        // Without a fixed now, listings that leave out the year would give other results as time
        // passes. With this clock "Jan 5 12:34" is in 2019 and "Dec 24 12:34" in 2018.
        state.clock = FixedClock();
        // While detecting, some parsers turn down lines they could read, so that a better suited
        // parser gets them. The same text can therefore be expected as a record in one call of
        // Check and as refused in another.
        state.detecting = detecting;
        // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the streamed
        // line tells which case of the table it was.
        EXPECT_EQ(Describe(parse(state, c.line)), c.expected) << c.line;
    }
}

// The name is whatever follows the date and time, inner blanks included, and for a link it ends
// before " -> ". Columns before the date may be missing: with only "user 1234" ahead of it, user
// is the owner, 1234 the size and the group stays empty. With "1000 1000 3" the second 1000 must
// stay the group and 3 the size.
TEST(UnixLine, ReadsLongListings) {
    // Some results are less obvious. The unknown month "Foo" reads as January and still gives an
    // entry. 18446744073709551615 does not fit a signed 64-bit size and is capped at
    // 9223372036854775807 instead of wrapping to a negative number. The ".." line has no date at
    // all and is accepted with "-".
    Check(ParseUnixLine,
          {
              {"-rw-r--r-- 1 user group 1234 Jan 5 12:34 report.txt",
               "report.txt|f|1234|2019-01-05 12:34:00|user|group|-rw-r--r--|1"},
              {"drwxr-xr-x 2 user group 4096 Mar 1 2019 docs",
               "docs|d|4096|2019-03-01 00:00:00|user|group|drwxr-xr-x|2"},
              {"lrwxrwxrwx 1 user group 7 Jan 5 12:34 link -> target",
               "link|l|7|2019-01-05 12:34:00|user|group|lrwxrwxrwx|1"},
              {"lrwxrwxrwx 1 user group 7 Jan 5 12:34 my link -> my target",
               "my link|l|7|2019-01-05 12:34:00|user|group|lrwxrwxrwx|1"},
              {"-rw-r--r--   1 ftp      ftp          5 Jun  9 09:15 my file name.txt",
               "my file name.txt|f|5|2019-06-09 09:15:00|ftp|ftp|-rw-r--r--|1"},
              // No group column, a "folder" count, day before month, unknown month names.
              {"-rw-r--r-- 1 user 1234 Jan 5 12:34 f",
               "f|f|1234|2019-01-05 12:34:00|user||-rw-r--r--|1"},
              {"drwxrwxrwx folder 2 May 10 1996 network",
               "network|d|2|1996-05-10 00:00:00|||drwxrwxrwx|folder"},
              {"-rw-r--r-- 1 user group 1234 5 Jan 12:34 f",
               "f|f|1234|2019-01-05 12:34:00|user|group|-rw-r--r--|1"},
              {"-rw-r--r-- 1 user group 1234 Foo 5 12:34 f",
               "f|f|1234|2019-01-05 12:34:00|user|group|-rw-r--r--|1"},
              // Numeric owner and group as vsftpd prints them keep the group.
              {"-rw-r--r--    1 1000     1000         3 Jun 09 10:00 a.txt",
               "a.txt|f|3|2019-06-09 10:00:00|1000|1000|-rw-r--r--|1"},
              // Sizes beyond 32 bits, and beyond 64 bits saturating.
              {"-rw-r--r-- 1 u g 5000000000 Jan 5 12:34 big",
               "big|f|5000000000|2019-01-05 12:34:00|u|g|-rw-r--r--|1"},
              {"-rw-r--r-- 1 u g 18446744073709551615 Jan 5 12:34 huge",
               "huge|f|9223372036854775807|2019-01-05 12:34:00|u|g|-rw-r--r--|1"},
              {"-rw-r--r-- 1 u g 1 Jan  5  2040 future",
               "future|f|1|2040-01-05 00:00:00|u|g|-rw-r--r--|1"},
              {"-rw-r--r-- 1 u g 1 Jan 5 1:05 short",
               "short|f|1|2019-01-05 01:05:00|u|g|-rw-r--r--|1"},
              {"drwxr-xr-x 2 user group 4096 ..", "..|d|4096|-|user|group|drwxr-xr-x|2"},
              // Devices print "major, minor" for a size: a file without one.
              {"crw-rw-rw- 1 root root 1, 3 Jan 5 12:34 null",
               "null|f|0|2019-01-05 12:34:00|root|root|crw-rw-rw-|1"},
              // Refused: blank or digit first, no name, time last.
              {" -rw-r--r-- 1 u g 1 Jan 5 12:34 f", "refused"},
              {"1rw-r--r-- 1 u g 1 Jan 5 12:34 f", "refused"},
              {"-rw-r--r-- 1 u g 1 Jan 5 12:34 ", "refused"},
              {"-rw-r--r-- 1 u g 1 Jan 5 12:34", "refused"},
              {"total 12", "refused"},
              {"-", "refused"},
          });
}

// The limit is a full day and includes its last minute: with now at Jun 10 12:00, "Jun 11 12:00"
// stays in 2019 while "Jun 11 12:01" falls back to 2018. The slack leaves room for servers whose
// clock or zone runs ahead of the client.
TEST(UnixLine, DatesWithoutYearAroundNow) {
    // now: 2019-06-10 12:00. A date more than a day ahead is last year's.
    Check(ParseUnixLine,
          {
              {"-rw-r--r-- 1 u g 1 Jun 11 12:00 f", "f|f|1|2019-06-11 12:00:00|u|g|-rw-r--r--|1"},
              {"-rw-r--r-- 1 u g 1 Jun 11 12:01 f", "f|f|1|2018-06-11 12:01:00|u|g|-rw-r--r--|1"},
              {"-rw-r--r-- 1 u g 1 Dec 24 12:34 f", "f|f|1|2018-12-24 12:34:00|u|g|-rw-r--r--|1"},
          });
    // Around New Year and month ends the day ahead carries into the next month.
    struct {
        // Now for this case, as year, month, day and hour. At 2020-01-01 00:00, "Dec 31 23:00"
        // would lie almost a year ahead in 2020, so it becomes 2019. At 2019-12-31 12:00, "Jan  1
        // 08:00" stays in 2019, although the same day in 2020 is only 20 hours off: the year is
        // stepped back here, not forward. At 2019-06-30 12:00, "Jul  1 00:00" is 12 hours ahead
        // and keeps its year.
        int y, m, d, h;
        const char* line;
        const char* expected;
    } cases[] = {
        {2020, 1, 1, 0, "-rw-r--r-- 1 u g 1 Dec 31 23:00 f",
         "f|f|1|2019-12-31 23:00:00|u|g|-rw-r--r--|1"},
        {2019, 12, 31, 12, "-rw-r--r-- 1 u g 1 Jan  1 08:00 f",
         "f|f|1|2019-01-01 08:00:00|u|g|-rw-r--r--|1"},
        {2019, 6, 30, 12, "-rw-r--r-- 1 u g 1 Jul  1 00:00 f",
         "f|f|1|2019-07-01 00:00:00|u|g|-rw-r--r--|1"},
    };
    for (const auto& c : cases) {
        LineParseState state;
        // Check has a single fixed now, so this loop builds the state itself in order to move the
        // clock for each case.
        state.clock = FixedClock(c.y, c.m, c.d, c.h);
        EXPECT_EQ(Describe(ParseUnixLine(state, c.line)), c.expected) << c.line;
    }
}

// Dates are month first unless they start with a four-digit year. Short years are widened: 99
// becomes 1999, 03 becomes 2003, and the three-digit 119 counts from 1900 and becomes 2019.
// 12:15AM is 00:15 and 12:15PM stays 12:15; without AM or PM the hour is taken as it stands.
TEST(WindowsLine, ReadsDosListings) {
    // Both "," and "." are dropped from sizes as separators, so "1.234.567" is 1234567 and not a
    // fraction. An impossible time costs the entry only its date: name and size still come back. A
    // month written as a word, or a line that ends before the name, refuses the whole line.
    Check(ParseWindowsLine,
          {
              {"12-31-99  11:59PM  1048576 big.iso", "big.iso|f|1048576|1999-12-31 23:59:00||||"},
              {"  12-31-99  11:59PM  1048576 big.iso", "big.iso|f|1048576|1999-12-31 23:59:00||||"},
              {"01-02-03  12:15AM  <DIR>  x", "x|d|0|2003-01-02 00:15:00||||"},
              {"01-02-2003  12:15PM  512 noon.txt", "noon.txt|f|512|2003-01-02 12:15:00||||"},
              // A 24-hour clock keeps its hours.
              {"01-02-2003  12:15  512 x.txt", "x.txt|f|512|2003-01-02 12:15:00||||"},
              {"05-22-97  17:08  100 a", "a|f|100|1997-05-22 17:08:00||||"},
              {"04-15-19  03:22PM  <DIR>  name with spaces",
               "name with spaces|d|0|2019-04-15 15:22:00||||"},
              {"04-15-119  03:22PM  5000000000 big", "big|f|5000000000|2019-04-15 15:22:00||||"},
              // Absurd numbers stay numbers: no overflow, and a date long after the year
              // 9999 is no date.
              {"01-02-03  99999999999:15PM  1 x", "x|f|1|-||||"},
              // ISO dates and thousands separators (IIS with other regional settings)
              {"2002-09-02  19:06   9,730 file", "file|f|9730|2002-09-02 19:06:00||||"},
              {"2002-09-02  07:06PM  <DIR>  folder", "folder|d|0|2002-09-02 19:06:00||||"},
              {"09-02-02  07:06PM  1.234.567 dots", "dots|f|1234567|2002-09-02 19:06:00||||"},
              {"12-31-99  11:59PM  1048576 ", "refused"},
              {"12-31-99  11:59PM  1048576", "refused"},
              {"12-31-99", "refused"},
              {"Dec-31-99  11:59PM  1 x", "refused"},
          });
}

// A trailing slash is what makes an entry a directory, and it is taken off the name; a lone "/"
// leaves nothing and is refused. The seconds are optional and are dropped when present, so
// 10:05:33 comes back as 10:05:00.
TEST(VShellLine, ReadsLongNames) {
    // The "ls -l" lines are accepted here only because Check leaves detecting off. One of them,
    // "Oct 08, 2002 09:47", carries a comma, a year and a time together.
    Check(ParseVShellLine,
          {
              {"0 Mar 14 2019 10:05:33 sub/", "sub|d|0|2019-03-14 10:05:00||||"},
              {"99 Mar 14 19 10:05 f", "f|f|99|2019-03-14 10:05:00||||"},
              {"1024 Mar 14 2019 10:05:33 name with spaces.txt",
               "name with spaces.txt|f|1024|2019-03-14 10:05:00||||"},
              {"1024 Mar 14 2019 10:05:33", "refused"},
              {"1024 Mar 14 2019 10:05:33 /", "refused"},
              // Newer servers of this kind print "ls -l" lines.
              {"-rw-r--r-- 1 u g 1 Jan 5 12:34 f", "f|f|1|2019-01-05 12:34:00|u|g|-rw-r--r--|1"},
              {"-rwxr-xr-x 1 user group 9 Oct 08, 2002 09:47 name",
               "name|f|9|2002-10-08 09:47:00|user|group|-rwxr-xr-x|1"},
          });
    // While detecting they are the UNIX parser's.
    Check(ParseVShellLine, {{"-rw-r--r-- 1 u g 1 Jan 5 12:34 f", "refused"}}, true);
}

// Fact names and values are matched without regard to case, and the name begins right after the
// first blank or TAB that ends the facts. That is why "a b  c " keeps its blanks, a line starting
// with a blank has an empty fact list, and "size=1;name", which has no blank, is refused.
TEST(MlsdLine, ReadsFacts) {
    // UNIX.mode takes precedence over perm: "perm=r;UNIX.mode=0600" gives 0600, while perm alone
    // is shown as it is. Seconds are kept in this format, but a fraction such as ".123" is cut. A
    // short time stamp is filled up from the start of the period, so "2019" means January 1 at
    // midnight. Without a type fact, win32.ea decides: 0x10 gives a directory and 0x20 a file.
    Check(
        ParseMlsdLine,
        {
            {"Type=Dir;Modify=20190314100533;Perm=el; docs", "docs|d|0|2019-03-14 10:05:33|||el|"},
            {"type=file;size=1024;modify=20190314100533.123; file.txt",
             "file.txt|f|1024|2019-03-14 10:05:33||||"},
            {"type=file;size=3; a b  c ", "a b  c |f|3|-||||"},
            {"type=file;size=5000000000;UNIX.mode=0644; big", "big|f|5000000000|-|||0644|"},
            {"type=file;perm=r;UNIX.mode=0600; m", "m|f|0|-|||0600|"},
            // Current and parent directory entries never keep a name to descend into.
            {"type=cdir;modify=20190314100533; /pub", "..|d|0|2019-03-14 10:05:33||||"},
            {"type=pdir;modify=20190314100533; /", "..|d|0|2019-03-14 10:05:33||||"},
            // Types the RFC does not list are still entries.
            {"type=OS.unix=slink:/x; l", "l|l|0|-||||"},
            {"type=OS.unix=symlink;size=9; l2", "l2|l|9|-||||"},
            {"type=OS.unix=chr-13/29; tty", "tty|f|0|-||||"},
            {"win32.ea=0x10;modify=20190314100533; d", "d|d|0|2019-03-14 10:05:33|||drwxrwxrwx|"},
            {"win32.ea=0x20; f", "f|f|0|-|||-rwxrwxrwx|"},
            {"modify=2019; short", "short|f|0|2019-01-01 00:00:00||||"},
            // A TAB before the name, no facts at all, the older form without "; "
            {"type=file;size=7;\tname", "name|f|7|-||||"},
            {" /no/facts", "/no/facts|f|0|-||||"},
            {"type=dir;modify=20190314100533 old style", "old style|d|0|2019-03-14 10:05:33||||"},
            {"type=file;size=1; ", "refused"},
            {"no facts here", "refused"},
            {"type=file;size=1;name", "refused"},
        });
}

// Lines are read in two ways: by fixed columns, and word by word where the columns do not fit. In
// the second way the attributes may stand before or after DIR, as the last two detecting cases
// show, and the three-digit year 100 means 2000.
TEST(Os2Line, FixedColumnsAndRealLines) {
    // The columns exactly as laid out: size 0-17, attributes 18-24, marker 25-31, date
    // 32-42, time 43-49, the name from 51.
    const char* columns = "000000000000001234-A-----   DIR 12-18-99xxx10:38xx bin";
    // The x characters fill the rest of the date and time columns. Split at blanks,
    // "12-18-99xxx10:38xx" would be one useless word, so this case passes only if the line is cut
    // by position. Detecting is on, to show that an exact layout is still taken then.
    Check(ParseOs2Line, {{columns, "bin|d|1234|1999-12-18 10:38:00|||-A-----|"}}, true);
    // These lines miss the fixed positions, with the name starting before column 51, and must be
    // read by words. Detecting has to be off, because the first of them is expected as refused
    // once it is on.
    Check(ParseOs2Line,
          {
              {"     0           DIR   12-18-99   10:38  bin", "bin|d|0|1999-12-18 10:38:00||||"},
              {"   73098      A          04-06-97   15:57  ftpd.c",
               "ftpd.c|f|73098|1997-04-06 15:57:00|||A|"},
              {"5000000000 A 04-06-2007 15:57 big", "big|f|5000000000|2007-04-06 15:57:00|||A|"},
              {"   73098      A          04-06-97   15:57", "refused"},
          });
    // While detecting formats, right-aligned lines are left to the IBM parser, unless they
    // carry a second attribute column, which it cannot read.
    Check(
        ParseOs2Line,
        {{"     0           DIR   12-18-99   10:38  bin", "refused"},
         {" 1123 DIR  A    10-05-100  23:38  name", "name|d|1123|2000-10-05 23:38:00|||A|"},
         {"587823 RSA DIR 01-08-97 13:58 OS2KRNL", "OS2KRNL|d|587823|1997-01-08 13:58:00|||RSA|"}},
        true);
}

// Dates are day first, with "/" or "." between the parts: 23/02/00 is February 23, 2000. The
// object type decides the entry type: *DIR gives a directory, *STMF a file and *MEM the type "l".
// The slash after a directory name is removed, so "QSYS/" becomes QSYS.
TEST(As400Line, ReadsObjects) {
    // Size, date and time go together. A *MEM line may lack all three, but a line with a size and
    // a date and no time is refused. When the line starts with blanks, the owner is empty too.
    Check(
        ParseAs400Line,
        {
            {"QSYS 77824 23/02/00 15:09:55 *DIR QSYS/", "QSYS|d|77824|2000-02-23 15:09:55|QSYS|||"},
            {"QSYS 77824 23/02/00 15:09:55 *MEM QSYS/", "QSYS|l|77824|2000-02-23 15:09:55|QSYS|||"},
            {"QSYS 77824 23/02/2000 15:09:55 *DIR QSYS/",
             "QSYS|d|77824|2000-02-23 15:09:55|QSYS|||"},
            {"QPGMR 5000000000 23.02.00 15:09:55 *STMF my file.txt",
             "my file.txt|f|5000000000|2000-02-23 15:09:55|QPGMR|||"},
            {"QSYS 77824 23/02/00 *DIR QSYS/", "refused"},
            // Members without size, date and time are items too.
            {"                                *MEM       QSYS/LIB.FILE/MBR",
             "QSYS/LIB.FILE/MBR|l|0|-||||"},
            {"CFT                 *MEM ANTHONY1.FILE/ANTHONY1.MBR",
             "ANTHONY1.FILE/ANTHONY1.MBR|l|0|-|CFT|||"},
            {"CFT                 *MEM", "refused"},
            {"QSYS 77824 23/02/00 15:09:55 *DIR", "refused"},
        });
}

// The rights are stored without their brackets, and a line whose opening bracket is missing is
// refused. Blanks after the name are trimmed, unlike in MLSD lines. "Jun 11 10:00" is 22 hours
// ahead of the fixed now and stays in 2019; a year in place of the time gives midnight of that
// day.
TEST(NovellLine, ReadsNetWareLines) {
    Check(ParseNovellLine,
          {
              {"d [R----F--] supervisor            512       Jan 16 18:53    login",
               "login|d|512|2019-01-16 18:53:00|supervisor||R----F--|"},
              // A time more than a day ahead of today means last year.
              {"- [RWCEAFMS] admin 100 Dec 24 10:00 future.txt  ",
               "future.txt|f|100|2018-12-24 10:00:00|admin||RWCEAFMS|"},
              {"- [RWCEAFMS] admin 100 Jun 11 10:00 tomorrow.txt",
               "tomorrow.txt|f|100|2019-06-11 10:00:00|admin||RWCEAFMS|"},
              {"- [RWCEAFMS] admin 100 Dec 24  2017 old file.txt",
               "old file.txt|f|100|2017-12-24 00:00:00|admin||RWCEAFMS|"},
              {"d [R----F--]", "refused"},
              {"d R----F--] supervisor 512 Jan 16 18:53 login", "refused"},
          });
}

// Quotes around a name are removed and let it contain blanks; a pair with nothing inside is no
// name, so the line is refused. Dates are month first and need dashes, since slashes are not
// accepted. The DIR marker sets the type and leaves the permissions empty, while an attribute such
// as A is stored as permissions.
TEST(IbmLine, ReadsQuotedNames) {
    Check(ParseIbmLine,
          {
              {"2048 DIR 03-14-2019 10:05 \"my dir\"", "my dir|d|2048|2019-03-14 10:05:00||||"},
              {"  1234 A 03-14-2019 10:05 file.txt", "file.txt|f|1234|2019-03-14 10:05:00|||A|"},
              {"100 A 03-14-19 10:05 f", "f|f|100|2019-03-14 10:05:00|||A|"},
              {"1234 A 03-14-2019 10:05", "refused"},
              {"1234 A 03-14-2019 10:05 \"\"", "refused"},
              {"1234 A 03/14/2019 10:05 x", "refused"},
          });
}

// The number after the name goes to extra, not to the size: "101 1024" gives extra 101 and size
// 1024. Owner and group may be parted by a comma, a comma and a blank, or a blank alone, but both
// must be there. A quoted text of one letter gives empty permissions, two letters are kept. The
// seconds must be present, yet they are dropped from the result.
TEST(TandemLine, ReadsGuardianLines) {
    // Two-digit years split between the centuries: 98 is 1998, while 02 is 2002 and 50 is 2050.
    Check(ParseTandemLine, {
                               {"ALTDATA 101 1024 18-Sep-02 11:32:07 255, 0 \"oooo\"",
                                "ALTDATA|f|1024|2002-09-18 11:32:00|255|0|oooo|101"},
                               {"ALTDATA 101 1024 18-Sep-02 11:32:07 255,255 \"oooo\"",
                                "ALTDATA|f|1024|2002-09-18 11:32:00|255|255|oooo|101"},
                               {"X 101 1024 18-Sep-98 11:32:07 255 0 \"o\"",
                                "X|f|1024|1998-09-18 11:32:00|255|0||101"},
                               {"X 101 1024 18-Sep-50 11:32:07 255 0 \"nu\"",
                                "X|f|1024|2050-09-18 11:32:00|255|0|nu|101"},
                               {"X 101 1024 18-Sep-02 11:32 255 0 \"oooo\"", "refused"},
                               {"X 101 1024 18-Sep-02 11:32:07 255", "refused"},
                           });
}

// Dates are day first, and the two-digit year counts from 2000 here: 28/01/99 is 2099, where the
// Windows and OS/2 parsers read 99 as 1999. Sharing their year rule would break this case. The
// time has no colon, so 0905 is 09:05. The column before the size does not appear in the record.
TEST(Os9Line, ReadsOs9Lines) {
    // Heading and ruler lines arrive in the same stream as the entries, so they must be refused
    // and not turned into files.
    Check(ParseOs9Line,
          {
              {"0.0 28/01/99 1130 d-ewrewr 1C 512 src",
               "src|d|512|2099-01-28 11:30:00|0.0||d-ewrewr|"},
              {"1.2 03/07/19 0905 ----r-wr 2A 5000000000 big file",
               "big file|f|5000000000|2019-07-03 09:05:00|1.2||----r-wr|"},
              {"Owner    Last modified   Attributes Sector Bytecount Name", "refused"},
              {"-------  ---------------- ------- ------ ---------", "refused"},
              {"0.0 28/01/99 1130 d-ewrewr 1C 512", "refused"},
          });
}

// A size without a unit counts blocks of 512 bytes, and of "12/15" only the first number is used:
// 12 * 512 = 6144. A name ending in .DIR plus a version is a directory, and the version stays part
// of the name. Owner and protection may both be missing.
TEST(VmsLine, ReadsEntriesAndHeldNames) {
    // Units are powers of 1024 in either case of letters and may have a fraction: 1.5MB is
    // 1572864. 8388608.5TB passes 2^63, because 8388608 is 2^23 and a TB here is 2^40, so it is
    // capped at the largest signed 64-bit value.
    Check(ParseVmsLine,
          {
              {"NAME.TXT;1 12/15 14-MAR-2019 10:05:33.00 [GROUP,USER] (RWED,RWED,RE,)",
               "NAME.TXT;1|f|6144|2019-03-14 10:05:00|[GROUP,USER]||(RWED,RWED,RE,)|"},
              {"SUB.DIR;1 1/3 14-MAR-2019 10:05:33.00 [G,U] (RWE,RWE,RE,E)",
               "SUB.DIR;1|d|512|2019-03-14 10:05:00|[G,U]||(RWE,RWE,RE,E)|"},
              {"OLD.DIR;12 1/3 14-MAR-2019 10:05:33.00 [G,U] (RWE,RWE,RE,E)",
               "OLD.DIR;12|d|512|2019-03-14 10:05:00|[G,U]||(RWE,RWE,RE,E)|"},
              {"EXAMPLE.TXT;1  1  4-NOV-2009 06:02 [JOHNDOE] (RWED,RWED,,)",
               "EXAMPLE.TXT;1|f|512|2009-11-04 06:02:00|[JOHNDOE]||(RWED,RWED,,)|"},
              {"BIG.DAT;1 10000000/10000000 14-MAR-2019 10:05:33.00 [G,U] (RWED,,,)",
               "BIG.DAT;1|f|5120000000|2019-03-14 10:05:00|[G,U]||(RWED,,,)|"},
              // Sizes with a unit, roughly printed and saturating
              {"A.TXT;1 1.5MB 1-JAN-2019 00:00", "A.TXT;1|f|1572864|2019-01-01 00:00:00||||"},
              {"B.TXT;1 3kb 1-JAN-2019 00:00", "B.TXT;1|f|3072|2019-01-01 00:00:00||||"},
              {"C.TXT;1 8388608.5TB 1-JAN-2019 00:00",
               "C.TXT;1|f|9223372036854775807|2019-01-01 00:00:00||||"},
              {"Total of 3 files, 36/54 blocks.", "refused"},
              {"   ", "refused"},
          });
    // While detecting, a line must look like VMS.
    Check(ParseVmsLine,
          {{"Total of 3 files, 36/54 blocks.", "refused"},
           {"hello world", "refused"},
           {"NAME.TXT;1 12/15 14-MAR-2019 10:05:33.00 [G,U] (RWED,,,)",
            "NAME.TXT;1|f|6144|2019-03-14 10:05:00|[G,U]||(RWED,,,)|"}},
          true);

    // Long names stand on a line of their own with the details on the next one. Both calls must
    // share this state, which is why Check cannot be used.
    LineParseState state;
    state.clock = FixedClock();
    // Refused here means only that there is no entry yet; the line has still been taken into the
    // state.
    EXPECT_EQ(Describe(ParseVmsLine(state, "A_VERY_LONG_FILE_NAME.TXT;1")), "refused");
    EXPECT_EQ(state.pendingVmsName, "A_VERY_LONG_FILE_NAME.TXT;1");
    // This line starts with blanks and has no name, so the held one is used, version included. The
    // size follows the usual block rule.
    EXPECT_EQ(Describe(ParseVmsLine(state, "   12/15 14-MAR-2019 10:05:33.00 [G,U] (RWED,,,)")),
              "A_VERY_LONG_FILE_NAME.TXT;1|f|6144|2019-03-14 10:05:00|[G,U]||(RWED,,,)|");
    // The held name must be used up by one entry; left in place, it could be attached to a later
    // line that has nothing to do with it.
    EXPECT_TRUE(state.pendingVmsName.empty());
}

// The organisation decides the type: PO and PO-E are directories, since they hold members, PS and
// VSAM are files, and Migrated data sets come back as "l". The second column goes to extra. The
// single date of a data set line is stored as access time, so the modification time stays empty.
TEST(MvsLines, DatasetsAndMembers) {
    // The number of columns alone does not tell where the name is. Two layouts have nine: if the
    // last word is an organisation such as PO or VSAM, the name is the first column; otherwise the
    // name is last and the organisation stands before it. In "21 U 0 27998 PO MY.DATA.SET" the
    // size is the number just before PO.
    Check(ParseMvsDatasetLine,
          {
              {"WYNK01 3390   2019/03/14  1   15  FB      80  3120  PS  USER.DATA",
               "USER.DATA|f|3120|-||||3390|a 2019-03-14 00:00:00"},
              {"WYNK01 3390   2019/03/14  1   15  U   6144  6144  PO  USER.LOAD",
               "USER.LOAD|d|6144|-||||3390|a 2019-03-14 00:00:00"},
              {"Migrated                                                USER.OLD",
               "USER.OLD|l|0|-||||Migrated"},
              {"NAME X 19/01/02 2019/01/05 10:20 a b 100 PO",
               "NAME|d|100|2019-01-05 10:20:00||||X|a 2019-01-02 00:00:00"},
              {"NAME", "refused"},
              // Fewer columns: the name is the last one, the organisation before it.
              {"TSO004 3390   VSAM 64-mvs-file", "64-mvs-file|f|0|-||||3390"},
              {"TSO005 3390   2019/03/14  PO  USER.PDS",
               "USER.PDS|d|0|-||||3390|a 2019-03-14 00:00:00"},
              {"TSO006 3390   PO-E  USER.PDSE", "USER.PDSE|d|0|-||||3390"},
              // Nine columns ending in no organisation: one column before the name missing.
              {"VOL001 3390 2019/06/06 21 U 0 27998 PO MY.DATA.SET",
               "MY.DATA.SET|d|27998|-||||3390|a 2019-06-06 00:00:00"},
              {"VOL001 3390 2019/06/06 21 U 0 27998 PS MY.SEQ.SET",
               "MY.SEQ.SET|f|27998|-||||3390|a 2019-06-06 00:00:00"},
              // Nine columns ending in one are the full set without the name.
              {"NAME X 19/01/02 2019/01/05 10:20 a b 100 VSAM",
               "NAME|f|100|2019-01-05 10:20:00||||X|a 2019-01-02 00:00:00"},
              // Tapes and TAB-separated migrated data sets
              {"VOL123 Tape MY.TAPE.SET", "MY.TAPE.SET|f|0|-||||Tape"},
              {"Migrated\t\tMY.OLD.SET", "MY.OLD.SET|l|0|-||||Migrated"},
              {"Migrated\tMY.OLD.SET", "MY.OLD.SET|l|0|-||||Migrated"},
              {"VOL123 3390 MY.SET", "VOL123|f|0|-||||3390"},
          });
    // For members the first date is the modification time and the second, with its time, the
    // access time, the reverse of the nine-column data set line that starts with its name. The
    // size is the first number after the time. Columns may be missing from the right, down to a
    // bare name, whereas the load module parser below refuses one. There 00B308 is hexadecimal for
    // 45832, and 15 digits are read while 16 are refused.
    Check(ParseMvsMemberLine,
          {
              {"MEMBER1 01.05 2019/03/14 2019/03/15 10:20 15",
               "MEMBER1|f|15|2019-03-14 00:00:00|||||a 2019-03-15 10:20:00"},
              {"  MEMBER1   01.05   2019/03/14   2019/03/15   10:20    15    15     0 USERID",
               "MEMBER1|f|15|2019-03-14 00:00:00|||||a 2019-03-15 10:20:00"},
              {"MEMBER1 01.05 2019/03/14", "MEMBER1|f|0|2019-03-14 00:00:00||||"},
              {"MEMBER1", "MEMBER1|f|0|-||||"},
              {"  ", "refused"},
          });
    // Load-module members: the size in hexadecimal
    Check(ParseMvsLoadModuleLine,
          {
              {"MEMBER01 00B308 000411 00 FO 31 ANY", "MEMBER01|f|45832|-||||"},
              {"ALIAS01  00B308 000411 MEMBER01 00 FO 31 ANY", "ALIAS01|f|45832|-||||"},
              {"BIG 7FFFFFFFFFFFFFF 000411 00 FO 31 ANY", "BIG|f|576460752303423487|-||||"},
              {"MEMBER01 00G308 000411 00 FO 31 ANY", "refused"},
              {"MEMBER01 1000000000000000 000411", "refused"},
              {"MEMBER01", "refused"},
          });
}

// The leading word gives the type: dir is a directory and file comes back as "l". These lines
// carry no size or date, and the word alone, with or without blanks after it, is no entry.
TEST(GxsLines, TypeAndSenderLists) {
    Check(ParseGxsTypeLine, {
                                {"dir  OUTBOX", "OUTBOX|d|0|-||||"},
                                {"file  DATA.TXT", "DATA.TXT|l|0|-||||"},
                                {"dir", "refused"},
                                {"dir  ", "refused"},
                            });
    // The name is everything after the fourth column, blanks included. That column is a day-first
    // date with an optional "|" and time: 14Mar19 alone means midnight, and the case of the month
    // does not matter. The first three columns do not reach the record.
    Check(ParseGxsSenderLine,
          {
              {"SENDER1 ILOG1 IC0001 14Mar19|10:05 DATA FILE.TXT",
               "DATA FILE.TXT|l|0|2019-03-14 10:05:00||||"},
              {"SENDER1 ILOG1 IC0001 14MAR19 DATA.TXT", "DATA.TXT|l|0|2019-03-14 00:00:00||||"},
              {"SENDER1 ILOG1 IC0001 14Mar19|10:05", "refused"},
          });
}

}  // namespace
