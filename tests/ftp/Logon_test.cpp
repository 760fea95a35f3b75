/*
 * Feeds canned server replies to the FTP logon and compares the commands it sends, the events it
 * raises and the state it leaves behind. Most of the conversations are rows of one table, played
 * by a single loop with a fresh harness for each row; separate tests cover replies cut into
 * pieces, a host that changes the state inside an event, and the parsing of the PWD reply. No
 * network is involved, so a row fixes the whole exchange. In each row there is one more reply than
 * there are commands, because the greeting arrives before anything is sent.
 */
#include "ftp/Logon.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ftp/Otp.h"
#include "tests/ftp/LogonFixture.h"

namespace {

using zev::test::LogonHarness;
using zev::test::Narrow;

// Builds the PASS line expected for a challenge. The words come from ComputeOtpResponse, so the
// rows check how the challenge is cut out of the reply and leave the words themselves unpinned.
std::string OtpPass(const char* challenge, const char* password) {
    char words[kOtpResponseSize];
    EXPECT_EQ(ComputeOtpResponse(challenge, password, words), 0u);
    return std::string("PASS ") + words;
}

// One logon from greeting to outcome. setup runs before the replies are played and check after the
// common comparisons; both may be null.
struct Scenario {
    const char* name;
    std::function<void(LogonHarness&)> setup;
    // Pieces as they arrive from the server, with their own line ends. A string may hold a whole
    // multi-line reply.
    std::vector<std::string> replies;
    std::vector<std::string> commands;
    // 0 means a successful logon. Any other value also makes the loop check the state that a
    // failed logon leaves.
    LONG connectedCode;
    std::string connectedText;
    // Expected number of disconnect events. A failure does not always raise one: the rows ending
    // in 30054 expect 0, the other failing rows 1.
    int disconnected;
    std::function<void(LogonHarness&)> check;
};

// A feature list without UTF8, CLNT or MODE Z, so in the rows that use it PWD comes straight after
// FEAT.
const std::string kFeat = "211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n";

// A function and not a global table, so that the EXPECT inside OtpPass runs as part of the test
// that asks for the rows.
std::vector<Scenario> Scenarios() {
    std::vector<Scenario> s;
    // UTF8 in the feature list is what brings in OPTS UTF8 ON, sent before PWD.
    s.push_back({"plain FTP with UTF-8 announced",
                 nullptr,
                 {"220 Welcome\r\n", "331 Password please\r\n", "230 Logged in\r\n",
                  "211-Features:\r\n UTF8\r\n MDTM\r\n211 End\r\n", "200 Always in UTF8 mode.\r\n",
                  "257 \"/home/peertest\" is the current directory\r\n"},
                 {"USER peertest", "PASS Peer-Pass-1", "FEAT", "OPTS UTF8 ON", "PWD"},
                 0,
                 "",
                 0,
                 [](LogonHarness& h) {
                     EXPECT_EQ(Narrow(h.startDirectory), "/home/peertest");
                     EXPECT_EQ(Narrow(h.remotePath), "/home/peertest");
                     EXPECT_EQ(Narrow(h.greetingText), "Welcome\n");
                     EXPECT_EQ(h.control.utf8Encoding, TRUE);
                     EXPECT_EQ(h.compression, 0);  // no MODE Z
                     EXPECT_TRUE(h.completed);
                     EXPECT_EQ(h.control.state, Connected);
                     EXPECT_EQ(h.Commands().size(), 5u);
                 }});
    // A 230 to USER means the logon is already complete, so PASS must be left out. The 500 to FEAT
    // is no failure either: it counts as having no features, and PWD follows.
    s.push_back({"multi-line greeting, USER answered 230",
                 nullptr,
                 {"220-Line one\r\n220-Line two\r\n220 Last\r\n", "230 No password needed\r\n",
                  "500 FEAT not understood\r\n", "257 \"/\"\r\n"},
                 {"USER peertest", "FEAT", "PWD"},
                 0,
                 "",
                 0,
                 [](LogonHarness& h) {
                     EXPECT_EQ(Narrow(h.startDirectory), "/");
                     EXPECT_EQ(h.compression, 0);
                 }});
    // A refused AUTH TLS leads to a second try with AUTH SSL. PROT P is accepted before USER but
    // refused after PWD; the logon still succeeds, and the protocol drops from FTPSwithdata to
    // FTPSnodata to match what the server allows.
    s.push_back({"explicit TLS: AUTH TLS refused, AUTH SSL accepted, PROT refused with 534",
                 [](LogonHarness& h) { h.protocol = FTPSwithdata; },
                 {"220 Ready\r\n", "502 AUTH TLS not here\r\n", "234 AUTH SSL ok\r\n",
                  "200 PBSZ=0\r\n", "200 PROT P ok\r\n", "331 Password\r\n", "230 In\r\n", kFeat,
                  "257 \"/\"\r\n", "200 PBSZ=0\r\n", "534 PROT P refused\r\n"},
                 {"AUTH TLS", "AUTH SSL", "PBSZ 0", "PROT P", "USER peertest", "PASS Peer-Pass-1",
                  "FEAT", "PWD", "PBSZ 0", "PROT P"},
                 0,
                 "",
                 0,
                 [](LogonHarness& h) {
                     EXPECT_EQ(h.tlsStarts, 1);
                     EXPECT_EQ(h.protocol, FTPSnodata);
                     EXPECT_EQ(h.clearDataChannel, FALSE);
                 }});
    // The row starts as FTPSnodata, which would normally send PROT C. The 334 answer changes the
    // protocol to FTPSwithdata, so both PROT commands ask for P.
    s.push_back(
        {"AUTH TLS answered 334: the data channel is protected",
         [](LogonHarness& h) { h.protocol = FTPSnodata; },
         {"220 Ready\r\n", "334 ADAT\r\n", "200 PBSZ=0\r\n", "200 PROT ok\r\n", "230 In\r\n", kFeat,
          "257 \"/\"\r\n", "200 PBSZ\r\n", "200 PROT\r\n"},
         {"AUTH TLS", "PBSZ 0", "PROT P", "USER peertest", "FEAT", "PWD", "PBSZ 0", "PROT P"},
         0,
         "",
         0,
         [](LogonHarness& h) { EXPECT_EQ(h.protocol, FTPSwithdata); }});
    // With no TLS to be had, the logon must stop before USER and not send the name in clear text.
    // The reported text is that of the second refusal.
    s.push_back({"both AUTH commands refused",
                 [](LogonHarness& h) { h.protocol = FTPSnodata; },
                 {"220 Ready\r\n", "500 No\r\n", "504 Still no\r\n"},
                 {"AUTH TLS", "AUTH SSL"},
                 30054,
                 "Still no",
                 0,
                 [](LogonHarness& h) {
                     EXPECT_EQ(h.lastError, 30054);
                     EXPECT_TRUE(h.discarded);
                     EXPECT_EQ(h.control.state, Disconnected);
                 }});
    // The server refuses before any command is sent, so the command list is empty and the text
    // comes from the greeting.
    s.push_back({"greeting 421",
                 nullptr,
                 {"421 Too many connections\r\n"},
                 {},
                 30054,
                 "Too many connections",
                 0,
                 nullptr});
    // Unlike the explicit case, a refused PROT P leaves the protocol at FTPSimplicit, and the fall
    // back to clear data is recorded in clearDataChannel instead.
    s.push_back({"implicit TLS, PROT P refused with 502",
                 [](LogonHarness& h) { h.protocol = FTPSimplicit; },
                 {"220 Secure\r\n", "331 Pass\r\n", "230 In\r\n", kFeat, "257 \"/\"\r\n",
                  "200 PBSZ\r\n", "502 No PROT\r\n"},
                 {"USER peertest", "PASS Peer-Pass-1", "FEAT", "PWD", "PBSZ 0", "PROT P"},
                 0,
                 "",
                 0,
                 [](LogonHarness& h) {
                     EXPECT_EQ(h.protocol, FTPSimplicit);
                     EXPECT_EQ(h.clearDataChannel, TRUE);
                     EXPECT_EQ(h.tlsStarts, 0);
                 }});
    // HOST goes out ahead of USER. Its refusal reports a fixed text, not the server's "Unknown
    // host".
    s.push_back({"virtual host refused",
                 [](LogonHarness& h) { h.virtualHost = CComBSTR(u"ftp.example.test"); },
                 {"220 Ready\r\n", "504 Unknown host\r\n"},
                 {"HOST ftp.example.test"},
                 30056,
                 "Invalid virtual host name.",
                 1,
                 nullptr});
    // The second 220 has the same code as the greeting and must be taken as the answer to HOST,
    // which then lets USER go out.
    s.push_back({"virtual host accepted",
                 [](LogonHarness& h) { h.virtualHost = CComBSTR(u"ftp.example.test"); },
                 {"220 Ready\r\n", "220 Host ok\r\n", "230 In\r\n", kFeat, "257 \"/\"\r\n"},
                 {"HOST ftp.example.test", "USER peertest", "FEAT", "PWD"},
                 0,
                 "",
                 0,
                 nullptr});
    // A 530 to USER gives 40000 plus the reply code, 40530, with the server's text. Compare the
    // next row, where a 500 gives 30016 and a fixed text.
    s.push_back({"USER refused with 530",
                 nullptr,
                 {"220 Ready\r\n", "530 Not allowed\r\n"},
                 {"USER peertest"},
                 40530,
                 "Not allowed",
                 1,
                 nullptr});
    s.push_back({"USER answered with 500",
                 nullptr,
                 {"220 Ready\r\n", "500 What\r\n"},
                 {"USER peertest"},
                 30016,
                 "Invalid username or password reported by server.",
                 1,
                 nullptr});
    // The same 530 as an answer to PASS gives 30016 and not 40530, though the text is still the
    // server's.
    s.push_back({"wrong password",
                 nullptr,
                 {"220 Ready\r\n", "331 Pass\r\n", "530 Login incorrect.\r\n"},
                 {"USER peertest", "PASS Peer-Pass-1"},
                 30016,
                 "Login incorrect.",
                 1,
                 nullptr});
    // The seed ends at the space after "ke1234"; "required." is not part of it.
    s.push_back({"OTP challenge with text after the seed",
                 nullptr,
                 {"220 Ready\r\n", "331 Response to otp-md5 499 ke1234 required.\r\n", "230 In\r\n",
                  kFeat, "257 \"/\"\r\n"},
                 {"USER peertest", OtpPass("otp-md5 499 ke1234", "Peer-Pass-1"), "FEAT", "PWD"},
                 0,
                 "",
                 0,
                 nullptr});
    // Here the line end closes the seed, with no space to stop at. The seed's mixed case is handed
    // on as it came.
    s.push_back(
        {"OTP challenge ending the line",
         nullptr,
         {"220 Ready\r\n", "331 otp-sha1 99 TeSt\r\n", "230 In\r\n", kFeat, "257 \"/\"\r\n"},
         {"USER peertest", OtpPass("otp-sha1 99 TeSt", "Peer-Pass-1"), "FEAT", "PWD"},
         0,
         "",
         0,
         nullptr});
    // The seed is missing, so no response can be computed. The logon fails without sending PASS,
    // which keeps the plain password off the connection.
    s.push_back({"OTP challenge cut short",
                 nullptr,
                 {"220 Ready\r\n", "331 otp-md5 499\r\n"},
                 {"USER peertest"},
                 30016,
                 "Invalid username or password reported by server.",
                 1,
                 nullptr});
    // An empty account is reported as a missing property, with its own code 30047, and no empty
    // ACCT is sent.
    s.push_back({"account demanded and empty",
                 nullptr,
                 {"220 Ready\r\n", "331 Pass\r\n", "332 Need account\r\n"},
                 {"USER peertest", "PASS Peer-Pass-1"},
                 30047,
                 "Server requires Account property to be set.",
                 1,
                 nullptr});
    // ACCT is sent once. A second 332 counts as a refusal, since repeating the same account could
    // go on for ever.
    s.push_back({"account demanded twice",
                 [](LogonHarness& h) { h.account = CComBSTR(u"acct-1"); },
                 {"220 Ready\r\n", "331 Pass\r\n", "332 Need account\r\n", "332 Again\r\n"},
                 {"USER peertest", "PASS Peer-Pass-1", "ACCT acct-1"},
                 30016,
                 "Again",
                 1,
                 nullptr});
    s.push_back({"account accepted",
                 [](LogonHarness& h) { h.account = CComBSTR(u"acct-1"); },
                 {"220 Ready\r\n", "331 Pass\r\n", "332 Need account\r\n", "230 In\r\n", kFeat,
                  "257 \"/\"\r\n"},
                 {"USER peertest", "PASS Peer-Pass-1", "ACCT acct-1", "FEAT", "PWD"},
                 0,
                 "",
                 0,
                 nullptr});
    // utf8Settled is set beforehand, so OPTS UTF8 ON is not sent although UTF8 is announced. CLNT
    // is sent because the server lists it. With MODE Z in the list compression ends at 6, where
    // the first row, without it, ends at 0.
    s.push_back({"features: CLNT, MLST, MFMT and MODE Z",
                 [](LogonHarness& h) { h.utf8Settled = TRUE; },
                 {"220 Ready\r\n", "230 In\r\n",
                  "211-Features:\r\n CLNT\r\n MLST type*;size*;\r\n MFMT\r\n MODE Z\r\n UTF8\r\n"
                  "211 End\r\n",
                  "200 Noted\r\n", "257 'C:/x' here\r\n"},
                 {"USER peertest", "FEAT", "CLNT tester", "PWD"},
                 0,
                 "",
                 0,
                 [](LogonHarness& h) {
                     EXPECT_EQ(h.serverHasClnt, TRUE);
                     EXPECT_EQ(h.serverHasMlst, TRUE);
                     EXPECT_EQ(h.serverHasMfmt, TRUE);
                     EXPECT_EQ(h.compression, 6);
                     EXPECT_EQ(Narrow(h.listParams), "");
                     EXPECT_EQ(Narrow(h.startDirectory), "C:/x");
                 }});
    // SITE AUTH takes the place of USER and PASS, and 232 completes the logon as 230 would. The
    // unquoted PWD reply is cut at its first space, giving "/pub".
    s.push_back({"certificate logon with SITE AUTH; unquoted PWD reply",
                 [](LogonHarness& h) {
                     h.protocol = FTPSnodata;
                     h.authentication = authSiteCertificate;
                 },
                 {"220 Ready\r\n", "234 Go on, try to authenticate!\r\n", "200 PBSZ\r\n",
                  "200 PROT\r\n", "232 Certificate accepted\r\n", kFeat, "257 /pub is cwd\r\n",
                  "200 PBSZ\r\n", "200 PROT\r\n"},
                 {"AUTH TLS", "PBSZ 0", "PROT C", "SITE AUTH", "FEAT", "PWD", "PBSZ 0", "PROT C"},
                 0,
                 "",
                 0,
                 [](LogonHarness& h) {
                     EXPECT_EQ(h.cccPlainServer, TRUE);
                     EXPECT_EQ(Narrow(h.startDirectory), "/pub");
                 }});
    return s;
}

TEST(Logon, CommandSequencesAndOutcomes) {
    for (const Scenario& sc : Scenarios()) {
        SCOPED_TRACE(sc.name);
        LogonHarness h;
        if (sc.setup) sc.setup(h);
        h.Play(sc.replies);
        EXPECT_EQ(h.Commands(), sc.commands);
        // Success and failure alike must raise the connected event exactly once. A failure here
        // ends the whole test, so later rows are not run.
        ASSERT_EQ(h.connected.size(), 1u);
        EXPECT_EQ(h.connected[0].code, sc.connectedCode);
        EXPECT_EQ(h.connected[0].text, sc.connectedText);
        EXPECT_EQ(h.disconnected, sc.disconnected);
        // A failed logon must leave the same code in lastError as in the event, drop the
        // connection and not be marked as completed.
        if (sc.connectedCode) {
            EXPECT_EQ(h.lastError, sc.connectedCode);
            EXPECT_TRUE(h.discarded);
            EXPECT_EQ(h.control.state, Disconnected);
            EXPECT_FALSE(h.completed);
        }
        if (sc.check) sc.check(h);
    }
}

// The first three pieces form one greeting, and USER may go out only when "220 Ready" has its line
// end. "33" alone is not a reply; joined with "1 Pass" it becomes the 331 that brings PASS.
// Nothing answers PASS, so no result is expected yet.
TEST(Logon, RepliesSplitAcrossNotificationsWaitForTheirEnd) {
    LogonHarness h;
    h.Play({"220-Wel", "come\r\n220 Rea", "dy\r\n", "33", "1 Pass\r\n"});
    EXPECT_EQ(h.Commands(), (std::vector<std::string>{"USER peertest", "PASS Peer-Pass-1"}));
    EXPECT_TRUE(h.connected.empty());
}

TEST(Logon, HostThatMovedOnInsideAnEventGetsDone) {
    LogonHarness h;
    // Makes the state differ from what the logon left when it raised the event. The failure is
    // then reported through done, not connected, and with 40000 plus the reply code: 40421 instead
    // of the 30054 of the "greeting 421" row.
    h.control.stateAfterFtpReply = Connected;  // the host acted inside FTPReply
    h.Play({"421 Bye\r\n"});
    EXPECT_TRUE(h.connected.empty());
    ASSERT_EQ(h.done.size(), 1u);
    EXPECT_EQ(h.done[0].code, 40421);
    EXPECT_EQ(h.done[0].text, "Bye");
    EXPECT_EQ(h.disconnected, 1);
    EXPECT_EQ(h.lastError, 40421);
}

// The lines are PWD replies without their code. Either kind of quote opens the directory and
// either closes it, so "/x' works too. Spaces inside quotes are kept, but an unquoted path ends at
// the first one. Without a closing quote the rest of the line is taken, and an empty line gives an
// empty directory.
TEST(Logon, PwdDirectoryForms) {
    struct Case {
        const char* line;
        const char* directory;
    } cases[] = {
        {"\"/home/a b\" is current", "/home/a b"},
        {"'/x' here", "/x"},
        {"\"/x' mixed quotes", "/x"},
        {"/plain is cwd", "/plain"},
        {"\"unterminated", "unterminated"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FtpPwdDirectory(c.line), c.directory) << c.line;
}

}  // namespace
