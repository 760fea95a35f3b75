// Servers that misbehave on purpose: a download cut short before its 226, replies and listings
// that never end, a server that echoes the password. Each ends in a clear error, bounded in
// memory and time, and no secret reaches the debug log.
#include <gtest/gtest.h>

#include "tests/ftp/TransferSupport.h"

namespace {

using namespace zev::transfer_test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The code these tests expect both for a transfer that delivers less than announced and for a
// reply that outgrows its bounds. The first leaves the session connected, the second ends it.
constexpr LONG kProtocolError = 30011;
// The code expected when received text passes ListingTextLimit, in a listing or in GetData.
constexpr LONG kOutOfMemory = 8;

// pyftpdlib peers over explicit FTPS, protected data included.
FtpServerOptions ExplicitTls() {
    FtpServerOptions options;
    options.tls = FtpTls::Explicit;
    return options;
}

// The logon of a scripted server, then a get of a.bin whose SIZE is `size` and whose data
// connection carries `data` before the 226.
FtpScript ShortGet(const std::string& type, const std::string& size, const std::string& data,
                   const std::string& rest = "") {
    // The steps follow the order in which the client sends its commands, so a change in that order
    // breaks these scripts. `size` is the whole reply line, which lets a case answer "550 No
    // size." as well as a number.
    FtpScript s = ScriptedLogon();
    s.Expect("TYPE " + type).Reply("200 Type.").Expect("SIZE a.bin").Reply(size);
    s.Expect("PASV").Passive();
    // An empty `rest` means that the transfer starts at 0 and no REST is expected.
    if (!rest.empty()) s.Expect("REST " + rest).Reply("350 Restarting.");
    // The 226 follows whatever `data` holds, so the server reports success even for a short
    // transfer and the client has to notice by counting.
    s.Expect("RETR a.bin").Reply("150 Here.").SendData(data, "226 Done.");
    return s;
}

// Compares what arrives with what was announced. Binary transfers and ranges must fail when they
// fall short, whereas an unknown size or ASCII mode gives nothing reliable to compare with and
// must succeed.
TEST(HostileServers, ADownloadCutShortIsNoSuccess) {
    // 512 KiB, exactly half of the 1048576 bytes that some of the SIZE replies announce.
    const std::string half = Noise(524288);
    struct Case {
        const char* name;
        FtpScript script;
        std::function<HRESULT(ObjectSession&, const fs::path&)> start;
        LONG code;
        // Length of the local file afterwards, including what it held before: the resume case
        // starts with 100 bytes, receives 1000 and ends with 1100.
        size_t localBytes;
    };
    auto get = [](ObjectSession& o, const fs::path& file) {
        return o.itf->GetFile(Arg(Wide(file.string())), Arg(u"a.bin"));
    };
    const Case cases[] = {
        {"binary, half of what SIZE announced", ShortGet("I", "213 1048576", half), get,
         kProtocolError, half.size()},
        {"binary, all of it", ShortGet("I", "213 524288", half), get, 0, half.size()},
        {"binary, size unknown", ShortGet("I", "550 No size.", half), get, 0, half.size()},
        {"ASCII, whose count differs from SIZE by design", ShortGet("A", "213 1048576", "a\r\n"),
         [](ObjectSession& o, const fs::path& file) {
             // The three bytes of "a\r\n" are all stored, against 1048576 announced, and the
             // result is still 0.
             o.itf->put_TransferMode(AscII);
             return o.itf->GetFile(Arg(Wide(file.string())), Arg(u"a.bin"));
         },
         0, 3},
        {"a range that ends short", ShortGet("I", "213 1048576", half.substr(0, 1000), "10"),
         [](ObjectSession& o, const fs::path& file) {
             // The start at 10 is what makes the client send the script's REST 10. The 1000 bytes
             // that arrive are written from the start of the local file, with no gap for the 10
             // skipped on the server.
             return o.itf->GetFileAt(Arg(Wide(file.string())), Arg(u"a.bin"), 10, 5000);
         },
         kProtocolError, 1000},
        {"a resume that ends short of the rest",
         ShortGet("I", "213 1048576", half.substr(0, 1000), "100"),
         [](ObjectSession& o, const fs::path& file) {
             // The existing 100 bytes determine the restart point, so the script expects REST 100.
             zev::harness::WriteFile(file, std::string(100, 'r'));
             o.itf->put_Resume(VARIANT_TRUE);
             o.itf->put_SmartGet(VARIANT_FALSE);
             return o.itf->GetFile(Arg(Wide(file.string())), Arg(u"a.bin"));
         },
         kProtocolError, 1100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, since a script describes a single session from greeting to
        // transfer.
        ScriptedFtpServer server(c.script);
        TempDir local;
        const fs::path file = local.path() / "a.bin";
        ObjectSession s;
        ASSERT_EQ(ConnectScripted(s, server), 0);
        EXPECT_EQ(s.RunToDone([&] { return c.start(s, file); }), c.code)
            << testing::PrintToString(server.Received());
        // A short download fails the operation and not the session: the control connection got its
        // 226 and is still in step.
        EXPECT_EQ(s.obj->State, Connected);
        // The partial file stays for a Resume.
        EXPECT_EQ(Contents(file).size(), c.localBytes);
    }
}

// Here 1000 of 2000 announced bytes arrive. GetData returns its result as text instead of a file,
// so the half that came must not show up in ListItem, and the name of the temporary file must be
// cleared.
TEST(HostileServers, GetDataCutShortHandsNoText) {
    ScriptedFtpServer server(ShortGet("I", "213 2000", std::string(1000, 'x')));
    ObjectSession s;
    ASSERT_EQ(ConnectScripted(s, server), 0);
    EXPECT_EQ(s.RunToDone([&] { return s.itf->GetData(Arg(u"a.bin")); }), kProtocolError);
    CComBSTR item;
    s.itf->get_ListItem(&item);
    EXPECT_EQ(item.Length(), 0u);
    EXPECT_EQ(s.obj->TempFileName[0], 0);
}

// pyftpdlib over explicit FTPS with protected data, answering SIZE with twice the file's size:
// the data connection ends cleanly after half of what was announced.
const char* const kSizeTwiceOverrides = R"(
import os
def ftp_SIZE(self, path):
    self.respond("213 %d" % (2 * os.path.getsize(path)))
H.ftp_SIZE = ftp_SIZE
)";

// The server sends the whole file of 524288 bytes but announces 1048576, so the TLS data
// connection ends in good order and the count is all that gives the shortfall away.
TEST(HostileServers, ADownloadCutShortOverFtpsIsNoSuccess) {
    PyFtpd server(ExplicitTls(), kSizeTwiceOverrides);
    const std::string half = Noise(524288, 7);
    server.AddFile("a.bin", half);
    TempDir local;
    const fs::path file = local.path() / "a.bin";
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server, FTPSwithdata), 0);
    EXPECT_EQ(s.RunToDone([&] { return s.itf->GetFile(Arg(Wide(file.string())), Arg(u"a.bin")); }),
              kProtocolError);
    // The bytes that did arrive are kept intact. Comparing digests keeps a failure message short.
    EXPECT_EQ(Sha256(Contents(file)), Sha256(half));
}

// Lines of `width` bytes that all continue a multi-line reply, `total` bytes in all.
std::string EndlessReply(const std::string& code, size_t width, size_t total) {
    // With a three-digit code a line is width + 6 bytes long. Since the hyphen marks a
    // continuation, the result never holds the "220 " line that would end the reply. Whole lines
    // are added until `total` is reached: width 70 and 3 MiB give 41392 lines of 76 bytes.
    const std::string line = code + "-" + std::string(width, 'x') + "\r\n";
    std::string out;
    while (out.size() < total) out += line;
    return out;
}

TEST(HostileServers, RepliesPastTheirBoundsEndTheSession) {
    struct Case {
        const char* name;
        std::function<void(FtpScript&)> greeting;
        // What the connect is expected to return; anything but 0 also means that the session must
        // be gone afterwards.
        LONG connected;
    };
    const Case cases[] = {
        {"a multi-line greeting that never ends",
         [](FtpScript& s) { s.Send("").Raw(EndlessReply("220", 70, 3 << 20)); }, kProtocolError},
        {"lines that are no reply, without end",
         [](FtpScript& s) {
             std::string junk;
             while (junk.size() < (3u << 20)) junk += "not a reply\r\n";
             s.Send("").Raw(junk);
         },
         kProtocolError},
        {"a greeting line that never ends",
         [](FtpScript& s) { s.Send("").Raw("220 " + std::string(200000, 'y')); }, kProtocolError},
        {"a long line and a long reply within the bounds",
         [](FtpScript& s) {
             // The largest reply that must still pass: 15 lines of 60006 bytes and a final one of
             // 65006 make 965096 bytes. Together with the failing cases this places the bound for
             // a line between 65 and 200 thousand bytes, and the one for a reply between 965096
             // bytes and 3 MiB.
             s.Send("").Raw(EndlessReply("220", 60000, 900000) + "220 " + std::string(65000, 'z') +
                            "\r\n");
             // The greeting was accepted, so this case has to script the rest of the logon; the
             // failing ones never get that far.
             s.Expect("USER peertest").Reply("331 Password.");
             s.Expect("PASS Peer-Pass-1").Reply("230 In.");
             s.Expect("FEAT").Reply("500 No.").Expect("PWD").Reply("257 \"/\"");
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script;
        c.greeting(script);
        ScriptedFtpServer server(script);
        ObjectSession s;
        EXPECT_EQ(ConnectScripted(s, server), c.connected);
        if (c.connected != 0) {
            EXPECT_TRUE(s.WaitFor(Ev::Disconnected, 1));
            EXPECT_EQ(s.obj->State, Disconnected);
            // The cause must survive the disconnect, so that a host that looks afterwards still
            // finds it.
            EXPECT_EQ(s.obj->LastError, c.connected);
        }
    }
}

// The same flood after a successful logon. MakeDir has to report the error through its own Done,
// and the session ends as well, unlike after a short download: a reply without an end leaves no
// point from which the next one could be read.
TEST(HostileServers, AReplyFloodDuringAnOperationEndsItAndTheSession) {
    FtpScript script = ScriptedLogon();
    // Each line is 1006 bytes, so 2085 of them are sent to pass 2 MiB.
    script.Expect("MKD new").Raw(EndlessReply("257", 1000, 2 << 20));
    ScriptedFtpServer server(script);
    ObjectSession s;
    ASSERT_EQ(ConnectScripted(s, server), 0);
    EXPECT_EQ(s.RunToDone([&] { return s.itf->MakeDir(Arg(u"new")); }), kProtocolError);
    EXPECT_TRUE(s.WaitFor(Ev::Disconnected, 1));
    EXPECT_EQ(s.obj->State, Disconnected);
}

// pyftpdlib over explicit FTPS whose PWD answer never ends.
const char* const kEndlessPwdOverrides = R"(
def ftp_PWD(self, line):
    for i in range(40000):
        self.push("257-" + "p" * 60 + "\r\n")
H.ftp_PWD = ftp_PWD
)";

// PWD is part of the logon, so its 40000 lines of 66 bytes, some 2.6 MB, strike before the connect
// completes. The flood comes through TLS here, where the scripted servers send in the clear.
TEST(HostileServers, AReplyFloodOverFtpsEndsTheLogon) {
    PyFtpd server(ExplicitTls(), kEndlessPwdOverrides);
    ObjectSession s;
    EXPECT_EQ(s.ConnectAndWait(server, FTPSwithdata), kProtocolError);
    EXPECT_TRUE(s.WaitFor(Ev::Disconnected, 1));
    EXPECT_EQ(s.obj->State, Disconnected);
}

// The commands of a directory listing in the order they are sent. No SIZE is asked for, so nothing
// announces how much is to come and the limit alone can stop it.
FtpScript Listing(const std::string& data) {
    FtpScript s = ScriptedLogon();
    s.Expect("TYPE A").Reply("200 A.").Expect("CWD /").Reply("250 Ok.");
    s.Expect("PASV").Passive().Expect("LIST -al").Reply("150 Here.").SendData(data, "226 Done.");
    return s;
}

TEST(HostileServers, AListingPastItsBoundEndsWithOutOfMemory) {
    // One line is 56 bytes; 56174 of them are needed to pass 3 MiB.
    const std::string line = "-rw-r--r--   1 peer  peer   4096 Jan  3 03:05 file.txt\r\n";
    std::string listing;
    while (listing.size() < (3u << 20)) listing += line;
    struct Case {
        const char* name;
        std::string data;
        // Not a plain limit on received bytes: 3 MiB of ordinary lines must already fail at 16 MiB
        // and pass at 64 MiB. The single line without an end checks that the limit holds while no
        // line is complete yet.
        DWORD limit;
        LONG code;
    };
    const Case cases[] = {
        {"ordinary lines past the bound", listing, 16u << 20, kOutOfMemory},
        {"one line past the bound", std::string(3u << 20, 'g'), 1u << 20, kOutOfMemory},
        {"the same lines within the bound", listing, 64u << 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(Listing(c.data));
        ObjectSession s;
        ASSERT_EQ(ConnectScripted(s, server), 0);
        // Set after the logon and before the listing, so it governs this one operation.
        s.obj->ListingTextLimit = c.limit;
        EXPECT_EQ(s.RunToDone([&] { return s.itf->ListDir(Arg()); }), c.code);
        EXPECT_EQ(s.obj->State, Connected);
        // A listing cut at its bound is never handed over as if it were whole.
        CComBSTR text;
        ASSERT_EQ(s.itf->get_ListItem(&text), S_OK);
        // The listing is plain ASCII, one UTF-16 unit per byte, so on success the length equals
        // the number of bytes sent.
        EXPECT_EQ(text.Length(), c.code == 0 ? c.data.size() : 0u);
    }
}

// GetData obeys the same limit as a listing. SIZE and data agree on 300000 bytes, so the 200000
// limit is the one thing that can end this transfer.
TEST(HostileServers, GetDataPastItsBoundEndsWithOutOfMemory) {
    ScriptedFtpServer server(ShortGet("I", "213 300000", std::string(300000, 'd')));
    ObjectSession s;
    ASSERT_EQ(ConnectScripted(s, server), 0);
    s.obj->ListingTextLimit = 200000;
    EXPECT_EQ(s.RunToDone([&] { return s.itf->GetData(Arg(u"a.bin")); }), kOutOfMemory);
    CComBSTR item;
    s.itf->get_ListItem(&item);
    EXPECT_EQ(item.Length(), 0u);
}

// How often the secret stands in the log, and how often a mask does.
std::pair<size_t, size_t> SecretAndMasks(const fs::path& log, const std::string& secret) {
    const std::string text = Contents(log);
    auto count = [&](const std::string& what) {
        size_t n = 0;
        // The search resumes one character after a match, so overlapping matches count: a run of
        // five asterisks holds "***" three times.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    return {count(secret), count("***")};
}

// The replies repeat the secrets six times: the password once after PASS, password and account
// once each after ACCT, and the password three times in the PWD answer. The last two stand side by
// side, so masking has to go on directly after a match. That gives the lower limit of six masks.
TEST(HostileServers, AnEchoedPasswordStaysOutOfTheDebugLog) {
    FtpScript script;
    script.Send("220 Scripted.").Expect("USER peertest").Reply("331 Password.");
    script.Expect("PASS Peer-Pass-1").Reply("332 Account for Peer-Pass-1?");
    script.Expect("ACCT Acct-Secret").Reply("230 In as Peer-Pass-1 / Acct-Secret.");
    script.Expect("FEAT").Reply("500 No.");
    script.Expect("PWD").Reply("257 \"/home/Peer-Pass-1\" Peer-Pass-1Peer-Pass-1");
    ScriptedFtpServer server(script);
    TempDir dir;
    const fs::path log = dir.path() / "debug.log";
    ObjectSession s;
    // Set before connecting, because the secrets already appear during the logon.
    s.itf->put_DebugFile(CComBSTR(Wide(log.string())));
    // Answers the 332 reply, which makes the client send ACCT.
    s.itf->put_Account(CComBSTR(u"Acct-Secret"));
    ASSERT_EQ(ConnectScripted(s, server), 0);
    const auto [password, masks] = SecretAndMasks(log, "Peer-Pass-1");
    EXPECT_EQ(password, 0u) << Contents(log);
    EXPECT_EQ(SecretAndMasks(log, "Acct-Secret").first, 0u);
    EXPECT_GE(masks, 6u);
    // The host still sees the server's words unchanged.
    EXPECT_TRUE(s.Last(Ev::FTPReply).texts.at(1).find(u"Peer-Pass-1") != std::u16string::npos);
}

const char* const kEchoingPwdOverrides = R"(
def ftp_PWD(self, line):
    self.respond('257 "/" for Peer-Pass-1')
H.ftp_PWD = ftp_PWD
)";

TEST(HostileServers, AnEchoedPasswordOverFtpsStaysOutOfTheDebugLog) {
    PyFtpd server(ExplicitTls(), kEchoingPwdOverrides);
    TempDir dir;
    const fs::path log = dir.path() / "debug.log";
    ObjectSession s;
    s.itf->put_DebugFile(CComBSTR(Wide(log.string())));
    ASSERT_EQ(s.ConnectAndWait(server, FTPSwithdata), 0);
    // The override has the password written into its Python text. If the server's password
    // differed from it, finding none in the log would prove nothing.
    ASSERT_EQ(server.password(), "Peer-Pass-1");
    const auto [password, masks] = SecretAndMasks(log, server.password());
    EXPECT_EQ(password, 0u) << Contents(log);
    EXPECT_GE(masks, 1u);
}

}  // namespace
