// The remote operations against a scripted server, for the replies real servers will not give
// on demand: refusals at each step, odd SIZE, MDTM and MLST answers, the MFMT and SITE CHMOD
// forms, combinations FTP cannot set, SITE's joined text, raw commands and injected replies.
// After each operation a NOOP fences what the server received.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/ftp/RemoteOpsPeers.h"

namespace {

using namespace zev::harness;
using namespace zev::test;

// A DATE counts days, and 25569 is 1970-01-01. The Unix time 1709622489 is 19787 whole days plus
// 25689 seconds (7 h 8 min 9 s), so the value is about 45356.2973.
constexpr DATE kFirstDate = 25569.0 + 1709622489.0 / 86400.0;  // 2024-03-05 07:08:09 UTC
// One second as a fraction of a day. Date checks allow half of it, because a time of day has no
// exact value in a double.
constexpr double kSecond = 1.0 / 86400.0;

// One row of the table: what the server announces and plays, the call to make, and what must be
// seen on the wire and in the events. Rows are filled by position, so a new field in the middle
// shifts the values of every row after it.
struct ScriptCase {
    const char* name;
    bool mlst, mfmt;                             // what FEAT announces
    // May be null when the operation must send nothing; the server then expects only the closing
    // NOOP after the logon.
    std::function<void(FtpScript&)> script;      // the steps after the logon
    std::function<HRESULT(ObjectSession&)> run;  // the operation, in blocking mode
    std::vector<std::string> commands;           // what the server gets for it
    // For 0 and above this is the number the last Done carries, and exactly one Done may come. For
    // -2 the test counts two Dones and leaves the finer checks to the row's run.
    LONG done;                // the one Done it ends with (-1: none, -2: two, each Done(0))
    std::u16string doneText;  // checked when not empty
    // May be null. It gets the HRESULT that run returned, and it runs before the NOOP goes out, so
    // Last() still finds the operation's own events.
    std::function<void(ObjectSession&, HRESULT)> check;
};

std::vector<ScriptCase> Cases() {
    // The text that goes with 40550 when a query for attributes or a date gives nothing usable. It
    // stands in place of the server's words: the rows below answer "550 No." or even a 213 and
    // still expect this sentence.
    const std::u16string fileMissing =
        u"Requested action not taken. File unavailable (e.g., file not found, no access).";
    return {
        {"MKD answered 257",
         false,
         false,
         [](FtpScript& s) { s.Expect("MKD /x").Reply("257 \"/x\" created."); },
         [](ObjectSession& s) { return s.itf->MakeDir(Arg(u"/x")); },
         {"MKD /x"},
         0,
         u"",
         nullptr},
        {"MKD refused with the server's text",
         false,
         false,
         [](FtpScript& s) { s.Expect("MKD /x").Reply("550 Permission denied here."); },
         [](ObjectSession& s) { return s.itf->MakeDir(Arg(u"/x")); },
         {"MKD /x"},
         40550,
         u"Permission denied here.",
         [](ObjectSession& s, HRESULT hr) {
             // In blocking mode a refusal is also the call's result. Reply 550 becomes 40550
             // (0x9E66), and the HRESULT is 0x800A9E66.
             EXPECT_EQ(hr, HRESULT(0x800A0000 | 40550));
             EXPECT_EQ(s.obj->LastError, 40550);
         }},
        {"RNFR 350 then RNTO 250",
         false,
         false,
         [](FtpScript& s) {
             // RNTO may follow only a 350 to RNFR. The pair is one operation and ends with a
             // single Done.
             s.Expect("RNFR /old").Reply("350 Go on.").Expect("RNTO /new").Reply("250 Renamed.");
         },
         [](ObjectSession& s) { return s.itf->Rename(CComBSTR(u"/new"), Arg(u"/old")); },
         {"RNFR /old", "RNTO /new"},
         0,
         u"",
         [](ObjectSession& s, HRESULT) {
             // A successful Rename moves RemotePath on to the new name, although the old name came
             // as an argument.
             EXPECT_EQ(std::u16string(s.obj->RemotePath.View()), u"/new");
         }},
        {"RNFR refused: no RNTO",
         false,
         false,
         [](FtpScript& s) { s.Expect("RNFR /old").Reply("550 No such file."); },
         [](ObjectSession& s) { return s.itf->Rename(CComBSTR(u"/new"), Arg(u"/old")); },
         {"RNFR /old"},
         40550,
         u"No such file.",
         nullptr},
        {"RNTO refused",
         false,
         false,
         [](FtpScript& s) {
             // The first half succeeds here, so the error must come from the second reply: 553
             // gives 40553 with that reply's text.
             s.Expect("RNFR /old").Reply("350 Go on.").Expect("RNTO /new").Reply("553 Not here.");
         },
         [](ObjectSession& s) { return s.itf->Rename(CComBSTR(u"/new"), Arg(u"/old")); },
         {"RNFR /old", "RNTO /new"},
         40553,
         u"Not here.",
         nullptr},
        {"Rename without an old name renames RemotePath",
         false,
         false,
         [](FtpScript& s) {
             s.Expect("RNFR /held").Reply("350 Go on.").Expect("RNTO /new").Reply("250 Ok.");
         },
         [](ObjectSession& s) {
             // RemotePath has to be set before the call, since the missing argument makes Rename
             // take its old name from there.
             s.itf->put_RemotePath(CComBSTR(u"/held"));
             return s.itf->Rename(CComBSTR(u"/new"), Arg());
         },
         {"RNFR /held", "RNTO /new"},
         0,
         u"",
         nullptr},
        {"DELE",
         false,
         false,
         [](FtpScript& s) { s.Expect("DELE /f").Reply("250 Deleted."); },
         [](ObjectSession& s) { return s.itf->DeleteFile(Arg(u"/f")); },
         {"DELE /f"},
         0,
         u"",
         nullptr},
        {"RMD refused",
         false,
         false,
         [](FtpScript& s) { s.Expect("RMD /d").Reply("550 Not empty."); },
         [](ObjectSession& s) { return s.itf->RemoveDir(Arg(u"/d")); },
         {"RMD /d"},
         40550,
         u"Not empty.",
         nullptr},
        {"SIZE refused, MDTM answered: size -1 and the time",
         false,
         false,
         [](FtpScript& s) {
             // Without MLST the attributes come from two commands, and a refused SIZE does not end
             // the query. One usable answer is enough for Done(0).
             s.Expect("SIZE /a")
                 .Reply("550 No size.")
                 .Expect("MDTM /a")
                 .Reply("213 20240305070809");
         },
         [](ObjectSession& s) { return s.itf->GetAttributes(Arg(u"/a"), VARIANT_FALSE); },
         {"SIZE /a", "MDTM /a"},
         0,
         u"",
         [](ObjectSession& s, HRESULT) {
             // The first number is the size, and -1 marks a value the server did not give.
             EXPECT_EQ(s.Last(Ev::Attributes).numbers, (std::vector<LONG>{-1, -1, -1, -1}));
             EXPECT_NEAR(s.obj->AttrDate, kFirstDate, kSecond / 2);
         }},
        {"SIZE and MDTM both refused",
         false,
         false,
         [](FtpScript& s) {
             // With neither answer usable the operation fails, still with one Done and only after
             // both commands were tried.
             s.Expect("SIZE /a").Reply("550 No.").Expect("MDTM /a").Reply("550 No.");
         },
         [](ObjectSession& s) { return s.itf->GetAttributes(Arg(u"/a"), VARIANT_FALSE); },
         {"SIZE /a", "MDTM /a"},
         40550,
         fileMissing,
         nullptr},
        {"MDTM with milliseconds",
         false,
         false,
         [](FtpScript& s) { s.Expect("MDTM /a").Reply("213 20240305070809.123"); },
         [](ObjectSession& s) {
             DATE d = 0;
             // The 0.123 s of the reply lies within the half second allowed below, so the row
             // holds whether the fraction is kept or dropped. It must not make the time
             // unreadable.
             const HRESULT hr = s.itf->GetDate(Arg(u"/a"), &d);
             EXPECT_NEAR(d, kFirstDate, kSecond / 2);
             return hr;
         },
         {"MDTM /a"},
         0,
         u"",
         nullptr},
        {"MDTM shorter than fourteen digits",
         false,
         false,
         [](FtpScript& s) { s.Expect("MDTM /a").Reply("213 2024030507"); },
         [](ObjectSession& s) {
             DATE d = 0;
             // The reply is a 213, yet ten digits are no full time stamp, so a positive reply code
             // still ends in 40550.
             return s.itf->GetDate(Arg(u"/a"), &d);
         },
         {"MDTM /a"},
         40550,
         fileMissing,
         nullptr},
        {"SIZE of ten digits",
         false,
         false,
         [](FtpScript& s) { s.Expect("SIZE /a").Reply("213 4294967301"); },
         [](ObjectSession& s) {
             LONG size = 0;
             const HRESULT hr = s.itf->GetSize(Arg(u"/a"), &size);
             // 4294967301 is 2^32 + 5. GetSize hands out a LONG, which receives the low 32 bits,
             // 5.
             EXPECT_EQ(size, 5);
             return hr;
         },
         {"SIZE /a"},
         0,
         u"",
         [](ObjectSession& s, HRESULT) {
             // The record keeps the full 64-bit size, while the event splits it into a low part of
             // 5 and a high part of 1.
             EXPECT_EQ(s.obj->AttrRecord.size, 4294967301LL);
             EXPECT_EQ(s.Last(Ev::Attributes64).numbers.at(0), 5);
             EXPECT_EQ(s.Last(Ev::Attributes64).numbers.at(1), 1);
             EXPECT_EQ(s.obj->AttrDate, 25569.0);  // a size-only query reports 1970-01-01
         }},
        {"MLST facts line after a blank",
         true,
         false,
         [](FtpScript& s) {
             // The facts stand on the middle line of the reply, behind one blank, and end at the
             // space before the path. This one answer gives both size and time, so neither SIZE
             // nor MDTM follows.
             s.Expect("MLST /a.txt")
                 .Reply(
                     "250-Listing /a.txt\n size=42;modify=20240305070809;perm=r; /a.txt\n250 End.");
         },
         [](ObjectSession& s) { return s.itf->GetAttributes(Arg(u"/a.txt"), VARIANT_FALSE); },
         {"MLST /a.txt"},
         0,
         u"",
         [](ObjectSession& s, HRESULT) {
             EXPECT_EQ(s.Last(Ev::Attributes).numbers, (std::vector<LONG>{42, -1, -1, -1}));
             EXPECT_NEAR(s.obj->AttrDate, kFirstDate, kSecond / 2);
             CComBSTR item;
             s.itf->get_ListItem(&item);
             // rfind with position 0 can match only at the start, so this tests a prefix and
             // leaves the rest of the text open. Uid and Gid stay empty because the facts line has
             // neither.
             EXPECT_EQ(std::u16string(item.View())
                           .rfind(u"Size 42\r\nUid \r\nGid \r\nPermissions r\r\n", 0),
                       0u);
         }},
        {"MLST refused, MDTM answered",
         true,
         false,
         [](FtpScript& s) {
             // A refused MLST falls back to MDTM alone, without SIZE, so the size stays -1. In the
             // next row MLST is answered but cannot be parsed, and there no second command is
             // sent.
             s.Expect("MLST /a")
                 .Reply("550 Not here.")
                 .Expect("MDTM /a")
                 .Reply("213 20240305070809");
         },
         [](ObjectSession& s) { return s.itf->GetAttributes(Arg(u"/a"), VARIANT_FALSE); },
         {"MLST /a", "MDTM /a"},
         0,
         u"",
         [](ObjectSession& s, HRESULT) {
             EXPECT_EQ(s.Last(Ev::Attributes).numbers.at(0), -1);
             EXPECT_NEAR(s.obj->AttrDate, kFirstDate, kSecond / 2);
         }},
        {"MLST facts line that does not parse",
         true,
         false,
         [](FtpScript& s) { s.Expect("MLST /a").Reply("250-x\n nonsense\n250 End."); },
         [](ObjectSession& s) { return s.itf->GetAttributes(Arg(u"/a"), VARIANT_FALSE); },
         {"MLST /a"},
         40550,
         fileMissing,
         nullptr},
        {"Permissions by SITE CHMOD in octal",
         false,
         false,
         [](FtpScript& s) { s.Expect("SITE CHMOD 644 /a.txt").Reply("200 Done."); },
         [](ObjectSession& s) {
             // The argument is the plain number 420, which is 6*64 + 4*8 + 4, and the command must
             // carry it in octal as 644. The empty Arg() values are attributes left as they are.
             return s.itf->SetAttributes(Arg(u"/a.txt"), Arg(), Arg(), Arg(), Arg(LONG(420)), Arg(),
                                         Arg());
         },
         {"SITE CHMOD 644 /a.txt"},
         0,
         u"",
         nullptr},
        {"Modification time by MFMT",
         false,
         true,
         [](FtpScript& s) {
             s.Expect("MFMT 20240305070809 /a.txt").Reply("213 Modify=20240305070809; /a.txt");
         },
         [](ObjectSession& s) {
             // The last argument is the modification time. It goes out as fourteen UTC digits
             // ahead of the path.
             return s.itf->SetAttributes64(Arg(u"/a.txt"), Arg(), Arg(), Arg(), Arg(), Arg(), Arg(),
                                           DateArg(kFirstDate));
         },
         {"MFMT 20240305070809 /a.txt"},
         0,
         u"",
         nullptr},
        {"Access time alone by MDTM without MFMT",
         false,
         false,
         [](FtpScript& s) { s.Expect("MDTM 20240305070809 /a.txt").Reply("213 Ok."); },
         [](ObjectSession& s) {
             // Here the date sits one place earlier, as the access time. With no MFMT in FEAT, the
             // time is set by MDTM with a time stamp before the path.
             return s.itf->SetAttributes64(Arg(u"/a.txt"), Arg(), Arg(), Arg(), Arg(), Arg(),
                                           DateArg(kFirstDate), Arg());
         },
         {"MDTM 20240305070809 /a.txt"},
         0,
         u"",
         nullptr},
        {"Time refused",
         false,
         true,
         [](FtpScript& s) { s.Expect("MFMT 20240305070809 /a.txt").Reply("550 Read-only."); },
         [](ObjectSession& s) {
             return s.itf->SetAttributes64(Arg(u"/a.txt"), Arg(), Arg(), Arg(), Arg(), Arg(), Arg(),
                                           DateArg(kFirstDate));
         },
         {"MFMT 20240305070809 /a.txt"},
         40550,
         u"Read-only.",
         nullptr},
        {"Owner ids have no FTP command",
         false,
         false,
         nullptr,
         [](ObjectSession& s) {
             // Nothing is sent, and Done reports 30046 while the call itself returns S_OK even in
             // blocking mode. A server's refusal differs: it makes the call fail.
             return s.itf->SetAttributes(Arg(u"/a.txt"), Arg(), Arg(LONG(7)), Arg(), Arg(), Arg(),
                                         Arg());
         },
         {},
         30046,
         u"Can not set attributes using provided set of arguments.",
         [](ObjectSession&, HRESULT hr) { EXPECT_EQ(hr, S_OK); }},
        {"Permissions with a time have no FTP command",
         false,
         true,
         nullptr,
         [](ObjectSession& s) {
             // Each of the two could be set alone, as MFMT is announced and SITE CHMOD needs no
             // announcement. Together they are turned down as a whole, so neither command may
             // reach the server.
             return s.itf->SetAttributes(Arg(u"/a.txt"), Arg(), Arg(), Arg(), Arg(LONG(420)), Arg(),
                                         DateArg(kFirstDate));
         },
         {},
         30046,
         u"",
         nullptr},
        {"Nothing to set ends at once",
         false,
         false,
         nullptr,
         [](ObjectSession& s) {
             // With every attribute left out there is still one Done(0), so a host waiting for the
             // end gets it without any traffic.
             return s.itf->SetAttributes(Arg(u"/a.txt"), Arg(), Arg(), Arg(), Arg(), Arg(), Arg());
         },
         {},
         0,
         u"",
         nullptr},
        {"CWD probe of a missing folder",
         false,
         false,
         [](FtpScript& s) { s.Expect("CWD /gone").Reply("550 No such folder."); },
         [](ObjectSession& s) {
             LONG code = 0;
             const HRESULT hr = s.itf->CheckDir(Arg(u"/gone"), &code);
             // A blocking probe returns the outcome through the out parameter too, with the same
             // code as Done.
             EXPECT_EQ(code, 40550);
             return hr;
         },
         {"CWD /gone"},
         40550,
         u"No such folder.",
         nullptr},
        {"CheckDir without blocking leaves ErrorCode alone",
         false,
         false,
         [](FtpScript& s) { s.Expect("CWD /here").Reply("250 Okay."); },
         [](ObjectSession& s) {
             s.itf->put_Blocking(VARIANT_FALSE);
             // An arbitrary mark: it must still be there after Done, because without blocking the
             // caller's variable is not written. The result is then found in CheckDirResult.
             LONG code = 12345;
             EXPECT_EQ(s.itf->CheckDir(Arg(u"/here"), &code), S_OK);
             // The count is read after CheckDir has returned, so this waits for one more Done. A
             // Done raised inside the call would already be counted, and the wait would not see
             // it.
             EXPECT_TRUE(s.WaitFor(Ev::Done, s.Count(Ev::Done) + 1));
             EXPECT_EQ(code, 12345);
             EXPECT_EQ(s.obj->CheckDirResult, 0);
             s.itf->put_Blocking(VARIANT_TRUE);
             return S_OK;
         },
         {"CWD /here"},
         0,
         u"",
         nullptr},
        {"GetSize without blocking gives the previous query's size",
         false,
         false,
         [](FtpScript& s) { s.Expect("SIZE /a").Reply("213 5").Expect("SIZE /b").Reply("213 7"); },
         [](ObjectSession& s) {
             LONG size = 0;
             EXPECT_EQ(s.itf->GetSize(Arg(u"/a"), &size), S_OK);
             EXPECT_EQ(size, 5);
             s.itf->put_Blocking(VARIANT_FALSE);
             // Taken before the second call, so the wait below is for the Done of /b and not that
             // of /a.
             const size_t done = s.Count(Ev::Done);
             EXPECT_EQ(s.itf->GetSize(Arg(u"/b"), &size), S_OK);
             EXPECT_EQ(size, 5);
             EXPECT_TRUE(s.WaitFor(Ev::Done, done + 1));
             // The new size, 7, is there only once Done has come; the call itself still gave 5.
             EXPECT_EQ(s.obj->AttrSizeLow, 7);
             s.itf->put_Blocking(VARIANT_TRUE);
             return S_OK;
         },
         {"SIZE /a", "SIZE /b"},
         -2,
         u"",
         nullptr},
        {"SITE reply of three lines",
         false,
         false,
         [](FtpScript& s) { s.Expect("SITE HELP").Reply("200-First\n second\n200 Last"); },
         [](ObjectSession& s) {
             CComBSTR text;
             const HRESULT hr = s.itf->Site(CComBSTR(u"HELP"), &text);
             // The codes and the blank that starts the middle line are gone, and the lines are
             // joined by CR LF with none at the end. The SiteReply event carries the same text,
             // and no Done follows.
             EXPECT_EQ(std::u16string(text.View()), u"First\r\nsecond\r\nLast");
             return hr;
         },
         {"SITE HELP"},
         -1,
         u"",
         [](ObjectSession& s, HRESULT) {
             EXPECT_EQ(s.Last(Ev::SiteReply).numbers.at(0), 200);
             EXPECT_EQ(s.Last(Ev::SiteReply).texts.at(0), u"First\r\nsecond\r\nLast");
         }},
        {"Raw bytes go out as they are",
         false,
         false,
         [](FtpScript& s) { s.Expect("STAT x").Reply("211 Status."); },
         [](ObjectSession& s) { return s.itf->RawSend(CComBSTR(u"STAT x\r\n")); },
         {"STAT x"},
         -1,
         u"",
         [](ObjectSession& s, HRESULT) {
             // The caller supplies the line end itself. The reply is reported under the first word
             // of the raw line, with its code, and no Done is raised.
             EXPECT_EQ(s.Last(Ev::FTPReply).texts.at(0), u"STAT");
             EXPECT_EQ(s.Last(Ev::FTPReply).numbers.at(0), 211);
         }},
        {"Abort while idle sends nothing",
         false,
         false,
         nullptr,
         [](ObjectSession& s) {
             EXPECT_EQ(s.itf->Abort(), S_OK);
             // A second Abort must behave like the first. An ABOR from either would show up ahead
             // of the NOOP in the list of received commands.
             return s.itf->Abort();
         },
         {},
         -1,
         u"",
         nullptr},
        {"A path with a line break is refused before anything is sent",
         false,
         false,
         nullptr,
         [](ObjectSession& s) { return s.itf->MakeDir(Arg(u"/x\r\nDELE y")); },
         {},
         -1,
         u"",
         [](ObjectSession& s, HRESULT hr) {
             // 380 is 0x17C, so the call fails with 0x800A017C. The path is rejected at the call
             // itself, so there is no Done and the DELE never becomes a command of its own.
             EXPECT_EQ(hr, HRESULT(0x800A0000 | 380));
             EXPECT_EQ(s.obj->State, Connected);
         }},
        {"A reply fed in by RawReceived answers the command",
         false,
         false,
         [](FtpScript& s) {
             // The server's own answer is a refusal, so the Done(0) this row expects can only come
             // from the 257 fed in by the host.
             s.Expect("MKD /x").Reply("550 Too late.").Delay(std::chrono::milliseconds(300));
         },
         [](ObjectSession& s) {
             // Blocking must be off here: a blocking MakeDir would return only at its end, leaving
             // no moment to feed in the reply while the command is open.
             s.itf->put_Blocking(VARIANT_FALSE);
             EXPECT_EQ(s.itf->MakeDir(Arg(u"/x")), S_OK);
             EXPECT_EQ(s.itf->RawReceived(CComBSTR(u"257 \"/x\" made.\r\n")), S_OK);
             EXPECT_TRUE(s.WaitFor(Ev::Done, s.Count(Ev::Done) + 1));
             s.itf->put_Blocking(VARIANT_TRUE);
             return S_OK;
         },
         {"MKD /x"},
         0,
         u"",
         nullptr},
    };
}

// Each row gets its own server and session, so no state passes from one to the next. The script is
// the logon, the row's steps and a NOOP; the row then runs in blocking mode, its Dones are
// counted, and last the full list of received commands is compared.
TEST(RemoteOpsScripted, RepliesAndCommandForms) {
    for (const ScriptCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::string features;
        if (c.mlst) features = "MLST size*;modify*;perm*;";
        // Features are separate lines of the FEAT reply, each led by a space, so MFMT needs a line
        // break and a space when MLST stands before it. Alone it is just "MFMT".
        if (c.mfmt) features += std::string(features.empty() ? "" : "\r\n ") + "MFMT";
        FtpScript script = ScriptedLogon(features);
        if (c.script) c.script(script);
        script.Expect("NOOP").Reply("200 Fence.");
        ScriptedFtpServer server(script);

        ObjectSession s;
        ASSERT_EQ(ConnectScripted(s, server), 0);
        ASSERT_EQ(s.itf->put_Blocking(VARIANT_TRUE), S_OK);
        // Keeps dates free of any zone shift, so that kFirstDate matches 20240305070809 on the
        // wire wherever the test runs.
        ASSERT_EQ(s.itf->put_Timezone(ZoneUTC), S_OK);
        // Read after the logon, so that only events of the operation count.
        const size_t done = s.Count(Ev::Done);
        const HRESULT hr = c.run(s);
        if (c.done == -2) {
            EXPECT_EQ(s.Count(Ev::Done), done + 2);
        } else if (c.done >= 0) {
            EXPECT_EQ(s.Count(Ev::Done), done + 1);
            EXPECT_EQ(s.Last(Ev::Done).numbers.at(0), c.done);
            if (!c.doneText.empty()) {
                EXPECT_EQ(s.Last(Ev::Done).texts.at(0), c.doneText);
            }
            // Only success fixes the call's result here. An error may come with a failed HRESULT
            // (40550) or with S_OK (30046), so those rows test it in check where it matters.
            if (c.done == 0) {
                EXPECT_EQ(hr, S_OK);
            }
        } else {
            EXPECT_EQ(s.Count(Ev::Done), done);
        }
        if (c.check) c.check(s, hr);
        // Holds for every row, refusals and rejected arguments included: an operation that fails
        // does not cost the connection.
        EXPECT_EQ(s.obj->State, Connected);

        EXPECT_EQ(s.itf->RawSend(CComBSTR(u"NOOP\r\n")), S_OK);
        std::vector<std::string> expected = {"USER peertest", "PASS Peer-Pass-1", "FEAT", "PWD"};
        expected.insert(expected.end(), c.commands.begin(), c.commands.end());
        expected.push_back("NOOP");
        // The whole list is compared, so a command too many shows up before the NOOP and one too
        // few brings it forward. For the DELE row the list has six entries: four of the logon,
        // DELE and NOOP.
        EXPECT_EQ(server.WaitReceived(expected.size()), expected);
    }
}

}  // namespace
