// Real VMS listing lines (MultiNet, UCX, TCPware and CMU servers) as other FTP clients'
// public listing parser tests and comments record them, each with the record it must give.
// The clock of every case is 2019-06-10 12:00.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listing/DirItems.h"
#include "listing/LineParsers.h"
#include "listing_test_util.h"

namespace {

using namespace listing_test;
using Strings = std::vector<std::string>;

struct LineCase {
    const char* line;
    const char* expected;  // name|type|size|mtime|owner|group|permissions|extra
};

void Check(std::initializer_list<LineCase> cases, bool detecting) {
    for (const LineCase& c : cases) {
        LineParseState state;
        state.clock = FixedClock();
        state.detecting = detecting;
        EXPECT_EQ(Describe(ParseVmsLine(state, c.line)), c.expected)
            << c.line << (detecting ? " (detecting)" : "");
        EXPECT_TRUE(state.pendingVmsName.empty()) << c.line;
    }
}

TEST(VmsRealLines, EntriesInTheirVariousForms) {
    for (bool detecting : {false, true}) {
        Check(
            {
                // FileZilla's parser tests
                {"36-vms-dir.DIR;1  1 19-NOV-2001 21:41 [root,root] (RWE,RWE,RE,RE)",
                 "36-vms-dir.DIR;1|d|512|2001-11-19 21:41:00|[root,root]||(RWE,RWE,RE,RE)|"},
                {"37-vms-file;1       155   2-JUL-2003 10:30:13.64",
                 "37-vms-file;1|f|79360|2003-07-02 10:30:00||||"},
                // A date without a time: the owner follows the date at once.
                {"38-vms-notime-file;1    2/8    7-JAN-2000    [IV2_XXX]   (RWED,RWED,RE,)",
                 "38-vms-notime-file;1|f|1024|2000-01-07 00:00:00|[IV2_XXX]||(RWED,RWED,RE,)|"},
                // A month name of another language: no date rather than a wrong one.
                {"39-vms-notime-file;1    6/8    15-JUI-2002    PRONAS   (RWED,RWED,RE,)",
                 "39-vms-notime-file;1|f|3072|-|PRONAS||(RWED,RWED,RE,)|"},
                // A size in bytes with its unit.
                {"56-VMS-complex-size;1 2KB 23-SEP-2005 14:57:07.27",
                 "56-VMS-complex-size;1|f|2048|2005-09-23 14:57:00||||"},
                // Chromium's parser tests
                {"README.TXT;4  2  18-APR-2000 10:40:39.90",
                 "README.TXT;4|f|1024|2000-04-18 10:40:00||||"},
                {"ANNOUNCE.TXT;2 1/16 12-MAR-2005 08:44:57 [SYSTEM] (RWED,RWED,RE,RE)",
                 "ANNOUNCE.TXT;2|f|512|2005-03-12 08:44:00|[SYSTEM]||(RWED,RWED,RE,RE)|"},
                {"VMS721.ISO;2 ******  6-MAY-2008 09:29 [ANONY,ANONYMOUS] (RE,RWED,RE,RE)",
                 "VMS721.ISO;2|f|0|2008-05-06 09:29:00|[ANONY,ANONYMOUS]||(RE,RWED,RE,RE)|"},
                // Mozilla's listing parser: MultiNet, UCX and TCPware servers
                {"LOGIN.COM;2                 1   4-NOV-1994 04:09 [ANONYMOUS] (RWE,RWE,,)",
                 "LOGIN.COM;2|f|512|1994-11-04 04:09:00|[ANONYMOUS]||(RWE,RWE,,)|"},
                {"CII-MANUAL.TEX;1  213/216  29-JAN-1996 03:33:12  [ANONYMOU,ANONYMOUS] "
                 "(RWED,RWED,,)",
                 "CII-MANUAL.TEX;1|f|109056|1996-01-29 "
                 "03:33:00|[ANONYMOU,ANONYMOUS]||(RWED,RWED,,)|"},
                {"FOO.BAR;1 4 5-MAR-1993 18:09:01.12", "FOO.BAR;1|f|2048|1993-03-05 18:09:00||||"},
                // An entry the server may not show: its name, and nothing of the message.
                {"README.FTP;1        %RMS-E-PRV, insufficient privilege or file protection "
                 "violation",
                 "README.FTP;1|f|0|-||||"},
                {"DIGLIB.DIR;1        %RMS-E-PRV, insufficient privilege or file protection "
                 "violation",
                 "DIGLIB.DIR;1|d|0|-||||"},
                {"LOGIN.COM;2          no privilege for attempted operation",
                 "LOGIN.COM;2|f|0|-||||"},
            },
            detecting);
    }
}

TEST(VmsRealLines, FieldsInOtherOrdersAndNamesWithTheirDirectory) {
    for (bool detecting : {false, true}) {
        Check(
            {
                // FileZilla's parser tests: the owner first, or the date before the size
                {"42-vms-alternate-field-order-file;1   [SUMMARY]    1/3     2-AUG-2006 13:05  "
                 "(RWE,RWE,RE,)",
                 "42-vms-alternate-field-order-file;1|f|512|2006-08-02 "
                 "13:05:00|[SUMMARY]||(RWE,RWE,"
                 "RE,)|"},
                {"43-vms-alternate-field-order-file;1       17-JUN-1994 17:25:37     6308/13     "
                 "(RWED,RWED,R,)",
                 "43-vms-alternate-field-order-file;1|f|3229696|1994-06-17 17:25:00|||(RWED,RWED,R,"
                 ")|"},
                // The ED editor's FTP directory reader: servers without an owner column, and
                // names with their device and directory
                {"00-INDEX.ALL;4        5-NOV-1992 14:43:39    18092/36     (RWED,RWED,R,R)",
                 "00-INDEX.ALL;4|f|9263104|1992-11-05 14:43:00|||(RWED,RWED,R,R)|"},
                {"CAESAR.DIR;1              1  13-JUN-1992 13:18:42.55  (RWED,RWED,RE,RE)",
                 "CAESAR.DIR;1|d|512|1992-06-13 13:18:00|||(RWED,RWED,RE,RE)|"},
                {"USER$DISK:[ANONYMOUS]ETHER.TXT;2                  12/12         4-AUG-1988 11:40",
                 "ETHER.TXT;2|f|6144|1988-08-04 11:40:00||||"},
                // Mozilla's listing parser: a CMU server
                {"[VMSSERV.FILES]ALARM.DIR;1 1/3 5-MAR-1993 18:09",
                 "ALARM.DIR;1|d|512|1993-03-05 18:09:00||||"},
                // A 12-hour clock: Apache Commons Net's parser tests list this line among
                // those its parser refuses
                {"120196.TXT;1           118/126        14-APR-1997 12:45:27 PM  [GROUP,OWNER]    "
                 "(RWED,,RWED,RE)",
                 "120196.TXT;1|f|60416|1997-04-14 12:45:00|[GROUP,OWNER]||(RWED,,RWED,RE)|"},
            },
            detecting);
    }
}

TEST(VmsRealLines, HeadersAndMessagesAreNoEntries) {
    for (bool detecting : {false, true}) {
        Check(
            {
                // The directory over the entries, without the word "Directory"
                {"ANONYMOUS:[PUB]", "refused"},
                {"ACA:[ANONYMOUS]", "refused"},
                {"DISK$FTP:[ANONYMOUS]", "refused"},
                {"SYS$ANONFTP:", "refused"},
                // A further directory's header in the same listing
                {"Directory DISK$USER:[JOHN.SUB]", "refused"},
                {"Total of 1 file, 2 blocks.", "refused"},
                {"Grand total of 2 directories, 5 files, 40/60 blocks.", "refused"},
                {"%RMS-E-PRV, insufficient privilege or file protection violation", "refused"},
                {"<%SYSTEM-F-NOPRIV, no privilege for attempted operation>", "refused"},
            },
            detecting);
    }
}

TEST(VmsRealLines, HeldNamesMeetTheirNextLine) {
    struct {
        const char* first;
        const char* second;
        const char* expected;
    } cases[] = {
        // The long name's data could not be read: the entry stays, without data.
        {"THIS-IS-A-LONG-VMS-FILENAME.AND-THIS-IS-A-LONG-VMS-FILETYPE;1",
         "   <%SYSTEM-F-NOPRIV, no privilege for attempted operation>",
         "THIS-IS-A-LONG-VMS-FILENAME.AND-THIS-IS-A-LONG-VMS-FILETYPE;1|f|0|-||||"},
        // FileZilla's parser tests: the data on the next line
        {"40-vms-multiline-file;1",
         "170774/170775     24-APR-2003 08:16:15  [FTP_CLIENT,SCOT]      (RWED,RWED,RE,)",
         "40-vms-multiline-file;1|f|87436288|2003-04-24 08:16:00|[FTP_CLIENT,SCOT]||(RWED,RWED,"
         "RE,)|"},
        {"41-vms-multiline-file;1",
         "10     2-JUL-2003 10:30:08.59  [FTP_CLIENT,SCOT] (RWED,RWED,RE,)",
         "41-vms-multiline-file;1|f|5120|2003-07-02 10:30:00|[FTP_CLIENT,SCOT]||(RWED,RWED,RE,)|"},
        // The ED editor's FTP directory reader: the date first on the data line
        {"00._THIS_SITE_NO_LONGER_EXISTS;1",
         "                     30-JUN-1992 09:04:23        0/0      (RWED,RWED,,)",
         "00._THIS_SITE_NO_LONGER_EXISTS;1|f|0|1992-06-30 09:04:00|||(RWED,RWED,,)|"},
        // What was held was no name waiting for data: the next line is read on its own.
        {"WELCOME", "README.TXT;4  2  18-APR-2000 10:40:39.90",
         "README.TXT;4|f|1024|2000-04-18 10:40:00||||"},
    };
    for (const auto& c : cases) {
        LineParseState state;
        state.clock = FixedClock();
        EXPECT_EQ(Describe(ParseVmsLine(state, c.first)), "refused") << c.first;
        EXPECT_EQ(state.pendingVmsName, c.first);
        EXPECT_EQ(Describe(ParseVmsLine(state, c.second)), c.expected) << c.second;
        EXPECT_TRUE(state.pendingVmsName.empty()) << c.second;
    }
}

class VmsListings : public ::testing::Test {
  protected:
    ScopedTz tz_{"UTC"};

    Strings Parse(std::string_view text, LONG format) {
        Held<CDirItems> items(CDirItems::Create());
        items->SetClock(FixedClock());
        ListingSession session;
        items->ParseListing(text, {}, format, session);
        return Described(*items);
    }
};

TEST_F(VmsListings, ChosenOrDetectedTheListingGivesItsEntries) {
    struct {
        const char* text;
        Strings items;
    } cases[] = {
        {"ANONYMOUS:[PUB]\r\n\r\n"
         "NAME.TXT;1 12/15 14-MAR-2019 10:05:33.00 [G,U] (RWED,RWED,RE,)\r\n"
         "SUB.DIR;1 1/3 14-MAR-2019 10:05:33.00 [G,U] (RWE,RWE,RE,E)\r\n"
         "\r\nTotal of 2 files, 13/18 blocks.\r\n",
         {"NAME.TXT;1|f|6144|2019-03-14 10:05:00", "SUB.DIR;1|d|512|2019-03-14 10:05:00"}},
        {"Directory DISK$USER:[JOHN]\r\n\r\n"
         "THIS-IS-A-LONG-VMS-FILENAME.AND-THIS-IS-A-LONG-VMS-FILETYPE;1\r\n"
         "    <%SYSTEM-F-NOPRIV, no privilege for attempted operation>\r\n"
         "README.TXT;4  2  18-APR-2000 10:40:39.90\r\n"
         "38-vms-notime-file;1    2/8    7-JAN-2000    [IV2_XXX]   (RWED,RWED,RE,)\r\n"
         "56-VMS-complex-size;1 2KB 23-SEP-2005 14:57:07.27\r\n"
         "\r\nTotal of 4 files, 7/18 blocks.\r\n",
         {"THIS-IS-A-LONG-VMS-FILENAME.AND-THIS-IS-A-LONG-VMS-FILETYPE;1|f|0|1970-01-01 00:00:00",
          "README.TXT;4|f|1024|2000-04-18 10:40:00",
          "38-vms-notime-file;1|f|1024|2000-01-07 00:00:00",
          "56-VMS-complex-size;1|f|2048|2005-09-23 14:57:00"}},
        // Several directories in one listing, each with its header and summary
        {"Directory DISK$USER:[JOHN]\r\n\r\n"
         "LOGIN.COM;2                 1   4-NOV-1994 04:09 [ANONYMOUS] (RWE,RWE,,)\r\n"
         "\r\nTotal of 1 file, 1 block.\r\n\r\n"
         "Directory DISK$USER:[JOHN.SUB]\r\n\r\n"
         "PUB.DIR;1                   1  27-JAN-1994 14:46 [ANONYMOUS] (RWE,RWE,RE,RWE)\r\n"
         "\r\nTotal of 1 file, 1 block.\r\n\r\n"
         "Grand total of 2 directories, 2 files, 2 blocks.\r\n",
         {"LOGIN.COM;2|f|512|1994-11-04 04:09:00", "PUB.DIR;1|d|512|1994-01-27 14:46:00"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Parse(c.text, fmtVMS), c.items) << c.text;
        EXPECT_EQ(Parse(c.text, fmtAuto), c.items) << c.text << " (detected)";
    }
}

}  // namespace
