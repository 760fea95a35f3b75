// The sample host as its users run it: a separate process that finds the component through the
// registry, against real vsftpd servers and sshd. The demo script runs exactly as the README
// runs it, after the build.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/examples/sample_sftp_server.h"
#include "tests/harness/harness.h"

namespace {

using namespace zev::harness;

// A registry file of the test's own with the component and the certificate component in it.
class SampleHost : public ::testing::Test {
  protected:
    // Points the registry at a file in this test's folder and registers both libraries there. The
    // variable has to be set first, because the registration tool and the sample are child
    // processes that take it from this environment.
    void SetUp() override {
        setenv("ZEV_REGISTRY_FILE", (dir_.path() / "registry").c_str(), 1);
        for (const char* lib : {ZEV_COMPONENT_LIBRARY, ZEV_CERTIFICATE_LIBRARY})
            ASSERT_EQ(RunCommand({ZEV_REGSVR, "/s", lib}).exit_code, 0) << lib;
    }
    // Without this the variable would outlive the fixture and reach the programs started by later
    // tests, among them the demo test, which does not use this fixture.
    void TearDown() override { unsetenv("ZEV_REGISTRY_FILE"); }

    // Runs the sample with the given arguments and feeds input to its standard input. The limit of
    // 60 seconds keeps a hanging run from blocking the tests.
    static CommandResult Sample(std::vector<std::string> args, std::string_view input = {}) {
        args.insert(args.begin(), ZEV_SAMPLE);
        return RunCommand(args, input, std::chrono::seconds(60));
    }

    // Each test has its own folder, since GoogleTest builds a new fixture object for every test.
    TempDir dir_{"zev-sample"};
};

// Searches standard output alone; usage errors are looked up in r.err by the test that needs them.
bool Has(const CommandResult& r, const std::string& text) {
    return r.out.find(text) != std::string::npos;
}

// The search moves on by one character after a hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The logons sshd's log records, by any method.
size_t Logons(const std::string& log) {
    // Adds up lines such as "Accepted password for ". Refused attempts do not contain that wording
    // and are not counted.
    size_t n = 0;
    for (const char* method : {"password", "publickey", "keyboard-interactive"})
        n += Occurrences(log, std::string("Accepted ") + method + " for ");
    return n;
}

// The server's SHA-256 fingerprint in both forms, found by the stock tools: OpenSSH's from
// ssh-keygen, the component's from sha256sum of the key blob.
struct Fingerprints {
    // Writes the host key to the folder in two forms and lets an outside tool hash each. The
    // expected fingerprints thus do not come from the component under test.
    Fingerprints(const SampleSftpServer& sftp, const std::filesystem::path& folder) {
        const auto line = folder / "hostkey.pub";
        WriteFile(line, sftp.HostKeyLine() + "\n");
        const CommandResult keygen =
            RunCommand({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", line.string()});
        EXPECT_EQ(keygen.exit_code, 0) << keygen.err;
        // ssh-keygen prints the key size, the fingerprint and then a comment, parted by blanks.
        // Cutting after the first blank and erasing from the next one turns "256 SHA256:abc name
        // (ECDSA)" into "SHA256:abc".
        openssh = keygen.out.substr(keygen.out.find(' ') + 1);
        openssh.erase(openssh.find(' '));
        const auto blob = folder / "hostkey.blob";
        WriteFile(blob, sftp.server().HostKeyBlob("ecdsa256"));
        const CommandResult sum = RunCommand({"/usr/bin/sha256sum", blob.string()});
        EXPECT_EQ(sum.exit_code, 0) << sum.err;
        component = "SHA256 ";
        // sha256sum starts its line with 64 hex digits. They are taken in pairs with a colon
        // before every pair but the first, so "3f9a..." becomes "SHA256 3f:9a:...".
        for (size_t i = 0; i < 64; i += 2) component += (i ? ":" : "") + sum.out.substr(i, 2);
    }
    std::string openssh, component;
};

// Separates the two ways a TLS logon can fail: the certificate is refused, or the password is. The
// wrong-password case trusts the CA, so that its failure can come from the logon alone.
TEST_F(SampleHost, CertificateChecksAndLogonFailures) {
    FtpServerOptions options;
    options.tls = FtpTls::Explicit;
    options.anonymous = false;
    Vsftpd server(options);
    const std::string port = std::to_string(server.port());
    const std::string ca = TestCa::Get().ca_cert().string();
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        std::string password;
        int exit_code;
        std::vector<std::string> shown;
    } cases[] = {
        {"trusted CA",
         {"--trust", ca},
         server.password(),
         0,
         {"certificate: 127.0.0.1, verified", "> PROT P", "logged on", "disconnected"}},
        {"unknown CA refused",
         {},
         server.password(),
         1,
         {"not verified (50020", "refused", "failed: connect: error 10053"}},
        {"unknown CA accepted as told",
         {"--accept-certificate"},
         server.password(),
         0,
         {"accepted as told", "logged on"}},
        {"wrong password",
         {"--trust", ca},
         "not-the-password",
         1,
         {"> PASS ****", "failed: connect: error 30016"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Options come before the protocol on the command line. The "-" in the password's place
        // makes the sample read it from standard input, where the Sample call below supplies it.
        std::vector<std::string> args = c.flags;
        for (const std::string& a :
             {std::string("ftps"), server.host(), port, server.user(), std::string("-")})
            args.push_back(a);
        const CommandResult r = Sample(args, c.password + "\n");
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        for (const std::string& text : c.shown) EXPECT_TRUE(Has(r, text)) << text << "\n" << r.out;
        // The password never shows, whatever happened.
        EXPECT_FALSE(Has(r, c.password)) << r.out;
    }
}

// Transfers through the sample in both data modes, with a name that needs converting on the
// way (blanks, letters outside ASCII), and a refused download reported with the server's code.
TEST_F(SampleHost, TransfersInBothDataModesAndRefusals) {
    FtpServerOptions options;
    options.anonymous = false;
    Vsftpd server(options);
    const std::string port = std::to_string(server.port());
    // The literal is split because a hex escape takes every hex digit that follows: in "\x9Fe" the
    // letter e would become part of the number.
    const std::string name =
        "Gr\xC3\xBC\xC3\x9F"
        "e dir.txt";
    const std::filesystem::path local = dir_.path() / name;
    // 8 + 2 + 8 + 1 = 19 bytes, the size expected in the listing and the progress line. The mixed
    // line ends would expose a transfer that converts them.
    WriteFile(local, "line one\r\nline two\n");
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        // Each mode downloads under its own name, so the active case cannot pass on the copy the
        // passive one left behind.
        std::string back;  // the downloaded copy
        int exit_code;
        std::vector<std::string> shown;
    } cases[] = {
        {"passive",
         {},
         "passive copy",
         0,
         {"> PASV", "> STOR " + name, "file           19  " + name, "> RETR " + name,
          "progress: 19 of 19 bytes (100%)"}},
        {"active", {"--active"}, "active copy", 0, {"> PORT 127,0,0,1,", "> RETR " + name}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.flags;
        const std::filesystem::path back = dir_.path() / c.back;
        // One run uploads, lists and downloads again, in that order; the listing and the download
        // depend on the upload before them.
        for (const std::string& a : {std::string("ftp"), server.host(), port, server.user(),
                                     std::string("-"), std::string("put"), local.string(), name,
                                     std::string("ls"), std::string("get"), name, back.string()})
            args.push_back(a);
        const CommandResult r = Sample(args, server.password() + "\n");
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        for (const std::string& text : c.shown) EXPECT_TRUE(Has(r, text)) << text << "\n" << r.out;
        EXPECT_EQ(ReadFile(back), ReadFile(local));
    }

    // A download the server refuses stops the run with its reply's code; what follows is not
    // tried, and the session still ends with a logoff.
    const CommandResult r = Sample({"ftp", server.host(), port, server.user(), "-", "get",
                                    "missing.bin", (dir_.path() / "missing.bin").string(), "ls"},
                                   server.password() + "\n");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(Has(r, "< 550 Failed to open file.")) << r.out;
    // The sample's number is 40000 plus the server's reply code, here 550.
    EXPECT_TRUE(Has(r, "failed: get: error 40550")) << r.out;
    // The "ls" after the failed "get" must not have been started.
    EXPECT_FALSE(Has(r, "list:")) << r.out;
    EXPECT_TRUE(Has(r, "disconnected")) << r.out;
}

// --utf8 for a server that takes UTF-8 names without announcing it (vsftpd here), --list-params
// for servers that read "-al" as a path, --ipv6 for EPSV and EPRT.
TEST_F(SampleHost, Utf8ListParamsAndIpv6Options) {
    FtpServerOptions options;
    options.anonymous = false;
    Vsftpd server(options);
    const std::string port = std::to_string(server.port());
    const std::filesystem::path local = dir_.path() / "source.txt";
    // These twelve characters are the 12 that the listing has to show for the uploaded file.
    WriteFile(local, "twelve bytes");
    // Split before the e for the same reason as any literal where a hex digit follows an escape.
    const std::string umlauts =
        "gr\xC3\xBC\xC3\x9F"
        "e.txt";
    const std::string outside1252 = "\xD0\xBB\xD0\xBE-\xE5\x90\x8D.txt";  // Cyrillic and CJK
    struct Case {
        const char* name;
        // Options and actions stand in one list, options first; the loop below parts them, because
        // the connection arguments have to go in between.
        std::vector<std::string> flagsAndActions;
        // Where a text ends in a line break, the command must end there too: "> LIST\n" would not
        // match "> LIST -al".
        std::vector<std::string> shown;
        std::string stored;  // the name the server's file system got, when a file was stored
    } cases[] = {
        {"names in the ANSI page by default",
         {"put", local.string(), umlauts},
         {},
         "gr\xFC\xDF"
         "e.txt"},
        {"--utf8 sends UTF-8 names", {"--utf8", "put", local.string(), umlauts}, {}, umlauts},
        {"--utf8 reaches names outside the ANSI page",
         {"--utf8", "put", local.string(), outside1252, "ls"},
         {"> STOR " + outside1252, "file           12  " + outside1252},
         outside1252},
        {"LIST -al by default", {"ls"}, {"> LIST -al\n"}, ""},
        {"--list-params replaces -al", {"--list-params", "-l", "ls"}, {"> LIST -l\n"}, ""},
        {"--list-params \"\" sends LIST alone", {"--list-params", "", "ls"}, {"> LIST\n"}, ""},
        {"--ipv6 passive uses EPSV", {"--ipv6", "ls"}, {"> EPSV\n", "listing: "}, ""},
        {"--ipv6 active uses EPRT",
         {"--ipv6", "--active", "ls"},
         {"> EPRT |1|127.0.0.1|", "listing: "},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        auto action = c.flagsAndActions.begin();
        // Takes arguments as options while they start with "--" and stops at the first action.
        for (; action != c.flagsAndActions.end() && action->rfind("--", 0) == 0; ++action) {
            args.push_back(*action);
            // This option has a value, which must be moved along with it. In {"--list-params",
            // "-l", "ls"} the "-l" would otherwise end the loop and land among the actions; this
            // way the loop ends at "ls".
            if (*action == "--list-params") args.push_back(*++action);
        }
        for (const std::string& a :
             {std::string("ftp"), server.host(), port, server.user(), std::string("-")})
            args.push_back(a);
        args.insert(args.end(), action, c.flagsAndActions.end());
        const CommandResult r = Sample(args, server.password() + "\n");
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        for (const std::string& text : c.shown) EXPECT_TRUE(Has(r, text)) << text << "\n" << r.out;
        if (!c.stored.empty()) {
            // Looks the file up by the raw bytes of its name on the server's disk, which shows the
            // encoding the sample really sent.
            EXPECT_EQ(ReadFile(server.root() / c.stored), "twelve bytes");
            // Removed so that a later case finds nothing but what it stored itself.
            std::filesystem::remove(server.root() / c.stored);
        }
    }
}

// A hostile server: its words reach the terminal with their control characters escaped, and a
// server that never speaks is given up after --timeout.
TEST_F(SampleHost, ServerTextIsEscapedAndSilenceTimesOut) {
    // The script is the whole conversation in order: each Expect names the client's next command
    // and the reply follows it. A change in the commands the sample sends at logon has to be made
    // here too.
    FtpScript script;
    script.Send("220 Hi\x1b[2J there").Expect("USER peertest").Reply("331 Password.");
    script.Expect("PASS Peer-Pass-1").Reply("230 In.").Expect("FEAT").Reply("500 No.");
    script.Expect("PWD").Reply("257 \"/\"").Expect("TYPE A").Reply("200 A.");
    script.Expect("PASV").Passive().Expect("LIST -al").Reply("150 Here.");
    script.SendData("-rw-r--r--   1 u  g   5 Jan  3 03:05 evil\x1b]0;pwned\x07name\r\n",
                    "226 Done.");
    ScriptedFtpServer server(script);
    const CommandResult r =
        Sample({"ftp", server.host(), std::to_string(server.port()), "peertest", "-", "ls"},
               "Peer-Pass-1\n");
    // On failure the commands the server received are printed as well, to show where the
    // conversation left the script.
    EXPECT_EQ(r.exit_code, 0) << r.out << testing::PrintToString(server.Received());
    // The raw control bytes must be gone, and the checks after these two require their visible
    // form, so dropping the characters silently would not pass.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    EXPECT_TRUE(Has(r, "< 220 Hi\\x1B[2J there")) << r.out;
    EXPECT_TRUE(Has(r, "evil\\x1B]0;pwned\\x07name")) << r.out;

    // No greeting ever comes.
    FtpScript silent;
    // The server waits for a command and sends no greeting, while the client waits for the
    // greeting. The 2-second timeout is what ends the run.
    silent.Expect("never");
    ScriptedFtpServer quiet(silent);
    const CommandResult t = Sample({"--timeout", "2", "ftp", quiet.host(),
                                    std::to_string(quiet.port()), "peertest", "Peer-Pass-1"});
    EXPECT_EQ(t.exit_code, 1) << t.out;
    EXPECT_TRUE(Has(t, "failed: connect: error 1460")) << t.out;
    // A timeout that is not a number is a usage error, exit code 2, unlike the code 1 of a failed
    // connection.
    EXPECT_EQ(Sample({"--timeout", "many", "ftp", "h", "21", "u", "p"}).exit_code, 2);
}

TEST_F(SampleHost, MalformedArgumentsShowUsage) {
    // Each list breaks one rule: no arguments, an unknown protocol, a port above 65535, a put
    // without its second name, an unknown option, an option without its value, and a compression
    // level above 9.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"gopher", "127.0.0.1", "21", "u", "p"},
        {"ftp", "127.0.0.1", "70000", "u", "p"},
        {"ftp", "127.0.0.1", "21", "u", "p", "put", "only-one"},
        {"--no-such-option", "ftp", "127.0.0.1", "21", "u", "p"},
        {"--list-params"},
        {"--compression", "10", "ftp", "127.0.0.1", "21", "u", "p"},
    };
    for (const auto& args : cases) {
        const CommandResult r = Sample(args);
        EXPECT_EQ(r.exit_code, 2) << r.out;
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
}

TEST_F(SampleHost, UnregisteredComponentIsReported) {
    // Undoes the registration from SetUp in this test's registry file.
    for (const char* lib : {ZEV_COMPONENT_LIBRARY, ZEV_CERTIFICATE_LIBRARY})
        ASSERT_EQ(RunCommand({ZEV_REGSVR, "/u", "/s", lib}).exit_code, 0);
    const CommandResult r = Sample({"ftp", "127.0.0.1", "21", "u", "p"});
    // The arguments are well formed, so this is a failed run with code 1 and not a usage error
    // with code 2.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Has(r, "Quendrix.zevFtpKyrCom is not registered")) << r.out;
}

// Over SFTP the sample logs on only to the server whose fingerprint it was given (in either
// form, exactly), or to any with --accept-hostkey; with a password or with a key alone. sshd's
// log shows who logged on: nobody, when the key was refused.
TEST_F(SampleHost, SftpHostKeyCheckAndLogons) {
    SampleSftpServer sftp;
    const Sshd& server = sftp.server();
    const Fingerprints fingerprint(sftp, dir_.path());
    // Stops here if the text was cut out wrongly, because the cases below would then fail for a
    // misleading reason.
    ASSERT_EQ(fingerprint.openssh.rfind("SHA256:", 0), 0u) << fingerprint.openssh;
    std::string other = fingerprint.component;
    // Changes just the last hex digit, so the result is still a well-formed fingerprint. The
    // refusal then comes from the comparison and not from the argument check.
    other.back() = other.back() == '0' ? '1' : '0';
    const std::filesystem::path opensshKey = dir_.path() / "id_openssh";
    ASSERT_EQ(
        RunCommand({"/usr/bin/ssh-keygen", "-q", "-t", "rsa", "-N", "", "-f", opensshKey.string()})
            .exit_code,
        0);
    // Written as PEM so that the file format is acceptable and the refusal concerns the key type.
    // The RSA key above is the reverse: a usable type in OpenSSH's own format.
    const std::filesystem::path ecdsaKey = dir_.path() / "id_ecdsa";
    ASSERT_EQ(RunCommand({"/usr/bin/ssh-keygen", "-q", "-m", "PEM", "-t", "ecdsa", "-N", "", "-f",
                          ecdsaKey.string()})
                  .exit_code,
              0);
    const std::string key = sftp.client_key().string();
    // One sshd serves all cases, and each row says what both sides must show: the sample's exit
    // code and output, and the logon in the server's log.
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        std::string input;
        int exit_code;
        const char* accepted;  // what sshd logs for the logon, or null when there is none
        std::vector<std::string> shown;
    } cases[] = {
        {"OpenSSH's form",
         {"--hostkey", fingerprint.openssh},
         kTestPassword,
         0,
         "Accepted password for peertest",
         {"host key: " + fingerprint.component + " (" + fingerprint.openssh +
              "), matches --hostkey",
          "ssh: SSH-2.0-OpenSSH_", "host key ecdsa-sha2-nistp256", "logged on",
          "list: (current folder)", "listing: 2 items", "disconnected"}},
        {"the component's form",
         {"--hostkey", fingerprint.component},
         kTestPassword,
         0,
         "Accepted password for peertest",
         {"matches --hostkey", "logged on"}},
        {"another fingerprint",
         {"--hostkey", other},
         kTestPassword,
         1,
         nullptr,
         {"refused: not the fingerprint given with --hostkey", "failed: connect: error 30013"}},
        {"--hostkey wins over --accept-hostkey",
         {"--accept-hostkey", "--hostkey", other},
         kTestPassword,
         1,
         nullptr,
         {"refused: not the fingerprint given with --hostkey"}},
        {"no fingerprint given",
         {},
         kTestPassword,
         1,
         nullptr,
         {"refused: unknown host key", "failed: connect: error 30013"}},
        {"--accept-hostkey",
         {"--accept-hostkey"},
         kTestPassword,
         0,
         "Accepted password for peertest",
         {"accepted unchecked", "logged on"}},
        {"wrong password",
         {"--hostkey", fingerprint.openssh},
         "not-the-password",
         1,
         nullptr,
         {"failed: connect: error 30016"}},
        {"key alone",
         {"--hostkey", fingerprint.openssh, "--key", key},
         "",
         0,
         "Accepted publickey for peertest",
         {"key: " + key + ", the logon uses it alone", "logged on", "listing: 2 items"}},
        {"ECDSA key",
         {"--hostkey", fingerprint.openssh, "--key", ecdsaKey.string()},
         "",
         1,
         nullptr,
         {"failed: connect: error 30045", "signs with RSA and DSA keys only"}},
        {"key in OpenSSH's own format",
         {"--hostkey", fingerprint.openssh, "--key", opensshKey.string()},
         "",
         1,
         nullptr,
         {"failed: key: " + opensshKey.string() + ": The file holds no private key",
          "convert a copy with ssh-keygen -p -m PEM"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log keeps growing from case to case, so each case is judged by the difference
        // between before and after.
        const std::string before = server.Logs();
        std::vector<std::string> args = c.flags;
        for (const std::string& a :
             {std::string("sftp"), server.host(), std::to_string(server.port()),
              std::string(kTestUser), std::string("-"), std::string("ls")})
            args.push_back(a);
        // The key cases have an empty input, so the sample reads an empty line as the password.
        const CommandResult r = Sample(args, c.input + "\n");
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        for (const std::string& text : c.shown) EXPECT_TRUE(Has(r, text)) << text << "\n" << r.out;
        EXPECT_EQ(Has(r, "logged on"), c.exit_code == 0) << r.out;
        EXPECT_FALSE(Has(r, kTestPassword)) << r.out;
        const std::string after = server.Logs();
        // Exactly one more logon for a successful case and no more for a refused one. The total
        // covers every method, so a logon by an unexpected method would show as well.
        EXPECT_EQ(Logons(after), Logons(before) + (c.accepted ? 1 : 0)) << after;
        if (c.accepted) {
            // Beyond the total, the logon must have used the method this case names, password or
            // public key.
            EXPECT_GT(Occurrences(after, c.accepted), Occurrences(before, c.accepted)) << after;
        }
    }

    // Only a whole fingerprint is taken, and the SFTP options only with sftp.
    const std::string port = std::to_string(server.port());
    // The first two fingerprints are cut short, by one character and by a colon with one pair of
    // digits. The other three pair an SFTP option with ftp or ftps. The protocol is the last entry
    // of each list.
    for (const auto& flags : std::vector<std::vector<std::string>>{
             {"--hostkey", fingerprint.openssh.substr(0, fingerprint.openssh.size() - 1), "sftp"},
             {"--hostkey", fingerprint.component.substr(0, fingerprint.component.size() - 3),
              "sftp"},
             {"--hostkey", fingerprint.openssh, "ftp"},
             {"--accept-hostkey", "ftps"},
             {"--key", key, "ftp"},
         }) {
        std::vector<std::string> args = flags;
        for (const std::string& a :
             {server.host(), port, std::string(kTestUser), std::string(kTestPassword)})
            args.push_back(a);
        const CommandResult r = Sample(args);
        EXPECT_EQ(r.exit_code, 2) << testing::PrintToString(flags) << r.out;
        // Exit code 2 alone would not show it: the sample must have refused before it tried to
        // connect.
        EXPECT_FALSE(Has(r, "connect:")) << r.out;
    }
}

// The same actions over SFTP: a file up and down under a name with a blank, and a download the
// server refuses, which stops the run with the server's status; the session still ends cleanly.
TEST_F(SampleHost, SftpTransfersAndARefusedDownload) {
    SampleSftpServer sftp;
    const Sshd& server = sftp.server();
    const std::string port = std::to_string(server.port());
    const std::filesystem::path local = dir_.path() / "source.txt";
    WriteFile(local, "line one\r\nline two\n");
    const std::filesystem::path back = dir_.path() / "copy.txt";
    // "-" again reads the password from standard input. Upload, listing and download share one
    // session.
    const CommandResult r =
        Sample({"--accept-hostkey", "sftp", server.host(), port, kTestUser, "-", "put",
                local.string(), "with blank.txt", "ls", "get", "with blank.txt", back.string()},
               std::string(kTestPassword) + "\n");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const char* text : {"upload: ", "file           19  with blank.txt",
                             "download: ", "progress: 19 of 19 bytes (100%)", "disconnected"})
        EXPECT_TRUE(Has(r, text)) << text << "\n" << r.out;
    // The file in the server's folder is compared first, and the downloaded copy after it, so an
    // error made on the way up is not blamed on the download.
    EXPECT_EQ(ReadFile(sftp.root() / "with blank.txt"), ReadFile(local));
    EXPECT_EQ(ReadFile(back), ReadFile(local));

    // The server logs what each session agreed on: zlib by default, nothing with level 0.
    const auto agreed = [&](const std::string& method) {
        return Occurrences(server.Logs(), "compression: " + method);
    };
    EXPECT_GT(agreed("zlib"), 0u) << server.Logs();
    // Taken before the second run, since only an increase proves that the run with level 0 went
    // uncompressed.
    const size_t uncompressed = agreed("none");
    const std::filesystem::path plainCopy = dir_.path() / "plain copy.txt";
    const CommandResult plain =
        Sample({"--accept-hostkey", "--compression", "0", "sftp", server.host(), port, kTestUser,
                "-", "get", "with blank.txt", plainCopy.string()},
               std::string(kTestPassword) + "\n");
    EXPECT_EQ(plain.exit_code, 0) << plain.out << plain.err;
    EXPECT_EQ(ReadFile(plainCopy), ReadFile(local));
    EXPECT_GT(agreed("none"), uncompressed) << server.Logs();

    const CommandResult refused =
        Sample({"--accept-hostkey", "sftp", server.host(), port, kTestUser, "-", "get",
                "missing.bin", (dir_.path() / "missing.bin").string(), "ls"},
               std::string(kTestPassword) + "\n");
    EXPECT_EQ(refused.exit_code, 1) << refused.out;
    EXPECT_TRUE(Has(refused, "failed: get: error 30031, Server returned an error: No such file"))
        << refused.out;
    // The "ls" behind the refused download was not run, as with FTP.
    EXPECT_FALSE(Has(refused, "list:")) << refused.out;
    EXPECT_TRUE(Has(refused, "disconnected")) << refused.out;
}

// Whether anything listens on that TCP port of this machine (IPv4 or IPv6).
bool Listening(unsigned port) {
    // Reads the kernel's socket tables, which write addresses as hex IP, colon and a port of four
    // hex digits. Port 22 is searched as ":0016 ", as in "00000000:0016". The blank is added to
    // the address before the search and ties the match to its end.
    char local[16];
    std::snprintf(local, sizeof local, ":%04X ", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        // The IPv6 table may be absent on a machine without IPv6.
        if (!std::filesystem::exists(table)) continue;
        std::istringstream lines(ReadFile(table));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string slot, address, remote, state;
            // The first four columns are slot, local address, remote address and state. The
            // heading line passes through as well, but its fourth word is not a state number.
            fields >> slot >> address >> remote >> state;
            // 0A is the kernel's code for a listening socket. Connections that merely use the port
            // have other states and are passed over.
            if (state == "0A" && (address + " ").find(local) != std::string::npos) return true;
        }
    }
    return false;
}

// The demo run exactly as scripts/demo runs it once the build is done: every server, every step
// and the comparison of the copies; its sshd is its own, stopped at the end, and no system sshd
// comes up.
TEST(SampleDemo, RunsAsTheReadmeRunsIt) {
    // Recorded before the demo starts, so that an sshd the machine already runs is not held
    // against it.
    const bool port22Before = Listening(22);
    const CommandResult r =
        RunCommand({"/bin/bash", ZEV_RUN_DEMO, ZEV_BUILD_DIR}, {}, std::chrono::seconds(180));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const char* text :
         {"== plain FTP", "== explicit FTPS", "certificate: 127.0.0.1, verified", "> STOR demo.bin",
          "progress: 1048601 of 1048601 bytes (100%)", "> RETR demo.bin",
          "file      1048601  demo.bin", "compared:", "== SFTP",
          "host key fingerprint: SHA256:", "ssh: SSH-2.0-OpenSSH_", "the logon uses it alone",
          "compared: the copy downloaded after the key logon equals the uploaded file",
          "stopped: the test sshd is gone", "demo done"})
        EXPECT_TRUE(Has(r, text)) << text << "\n" << r.out;
    // Password and key logons, each after the fingerprint check.
    EXPECT_EQ(Occurrences(r.out, "), matches --hostkey"), 2u) << r.out;
    // The line breaks on both sides count whole lines, so longer lines that contain "logged on"
    // are left out.
    EXPECT_EQ(Occurrences(r.out, "\nlogged on\n"), 4u) << r.out;
    // FTP, FTPS and SFTP each compared both copies, and each listing showed the uploaded file.
    EXPECT_EQ(Occurrences(r.out, "compared: the server's copy and the downloaded copy"), 3u)
        << r.out;
    EXPECT_EQ(Occurrences(r.out, "file      1048601  demo.bin"), 3u) << r.out;
    // The demo checks the host key by its fingerprint and must not fall back on accepting any key.
    EXPECT_FALSE(Has(r, "--accept-hostkey")) << r.out;
    if (!port22Before) {
        EXPECT_FALSE(Listening(22));
    }
    // The demo's and the servers' folders are gone.
    const std::regex folder("(/tmp/zev-(demo|vsftpd|sample-sftp)-[A-Za-z0-9]+)/");
    // Counts the mentions of such folders in the output, repeated ones included. Without the
    // minimum checked at the end, the loop would pass even if the output named no folder at all.
    size_t seen = 0;
    // Group 1 is the folder itself, without the slash behind it, so files deeper inside lead back
    // to the same folder.
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), folder);
         it != std::sregex_iterator(); ++it, ++seen)
        EXPECT_FALSE(std::filesystem::exists((*it)[1].str())) << (*it)[1].str();
    EXPECT_GE(seen, 4u);
}

// The test server program stops its server and removes its folder whether its input closes
// (as the demo ends it) or it is sent a signal.
TEST(TestServerProgram, StopsCleanlyOnASignal) {
    // Each signal gets a server program of its own, with its own pipes, from start to exit.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // The child must not keep the far ends of the pipes. With its own copy of in[1] it would
        // never see its input close.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // argv needs writable char pointers, so the path is copied into an array.
        char program[] = ZEV_TEST_SERVER;
        char* argv[] = {program, nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up the ends the child uses. While it held out[1], reading would not end
        // if the child died before it wrote "ready".
        close(in[0]);
        close(out[1]);
        // The stream takes over out[0], so the fclose below closes the descriptor too.
        FILE* lines = fdopen(out[0], "r");
        std::string root;
        pid_t server = -1;
        char line[4096];
        // Collects the "root=" and "pid=" lines up to "ready". If the program ends early the loop
        // ends as well, and the checks below find what is missing.
        while (std::fgets(line, sizeof line, lines)) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            if (text == "ready") break;
            if (text.rfind("root=", 0) == 0) root = text.substr(5);
            if (text.rfind("pid=", 0) == 0) server = pid_t(std::stol(text.substr(4)));
        }
        ASSERT_FALSE(root.empty());
        EXPECT_TRUE(std::filesystem::exists(root));
        ASSERT_GT(server, 0);
        // Establishes that the server and its folder exist before the signal, so that their
        // absence afterwards means something.
        EXPECT_TRUE(ProcessAlive(server));
        ASSERT_EQ(kill(pid, sig), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The program has to exit normally with code 0. A process killed by the signal would fail
        // WIFEXITED.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // Looks at the folder above root, so the whole working folder must be gone and not just
        // the served part.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root).parent_path()));
        EXPECT_FALSE(ProcessAlive(server));
        fclose(lines);
        // The input is kept open until here, because closing it is the other way to end the
        // program; the exit checked above is therefore due to the signal.
        close(in[1]);
    }
}

}  // namespace
