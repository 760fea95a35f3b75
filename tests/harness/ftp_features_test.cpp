// What the servers are in the harness for beyond moving files: anonymous logins, machine
// listings and times (MLSD, MLST, MFMT), clearing the control channel (CCC) and a multi-line
// greeting, each seen through curl.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <ostream>

#include "tests/harness/harness.h"
#include "tests/harness/stock_clients.h"

namespace zev::harness {
namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct AnonymousCase {
    const char* name;
    std::function<std::unique_ptr<FtpServer>()> make;
    std::vector<std::string> curl_args;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const AnonymousCase& c, std::ostream* os) {
    *os << c.name;
}

FtpServerOptions Explicit() {
    FtpServerOptions o;
    o.tls = FtpTls::Explicit;
    return o;
}

// The lambdas put off starting a server until its test calls make(), so building this table at
// program start launches nothing.
const AnonymousCase kAnonymous[] = {
    {"Vsftpd", [] { return std::make_unique<Vsftpd>(); }, {}},
    {"VsftpdExplicit", [] { return std::make_unique<Vsftpd>(Explicit()); }, {"--ssl-reqd"}},
    {"Proftpd", [] { return std::make_unique<Proftpd>(); }, {}},
    {"PyFtpd", [] { return std::make_unique<PyFtpd>(); }, {}},
};

class AnonymousTest : public testing::TestWithParam<AnonymousCase> {};

// The file is written to anon_root(), not root(), so finding it proves that the login landed in
// the anonymous directory. No user is named in the arguments, and curl then logs in as anonymous
// by itself.
TEST_P(AnonymousTest, AnonymousReadsTheAnonymousRoot) {
    auto server = GetParam().make();
    WriteFile(server->anon_root() / "readme.txt", "public\n");
    // The CA file matters for the explicit TLS case, where curl checks the server's certificate.
    // The limit of 30 seconds keeps a hung transfer from blocking the test run.
    std::vector<std::string> argv = {"/usr/bin/curl",
                                     "--silent",
                                     "--show-error",
                                     "--max-time",
                                     "30",
                                     "--cacert",
                                     TestCa::Get().ca_cert().string()};
    argv.insert(argv.end(), GetParam().curl_args.begin(), GetParam().curl_args.end());
    argv.push_back(server->Url("/readme.txt"));
    auto got = RunCommand(argv);
    ASSERT_EQ(got.exit_code, 0) << got.err << server->Logs();
    EXPECT_EQ(got.out, "public\n");
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, AnonymousTest, testing::ValuesIn(kAnonymous),
                         [](const auto& info) { return std::string(info.param.name); });

// The flag reuse_required says which outcome the test expects: true means that the transfer must
// fail without session reuse, false that it must succeed.
struct ReuseCase {
    const char* name;
    std::function<std::unique_ptr<FtpServer>()> make;
    bool reuse_required;
};

void PrintTo(const ReuseCase& c, std::ostream* os) {
    *os << c.name;
}

const ReuseCase kReuse[] = {
    {"Vsftpd", [] { return std::make_unique<Vsftpd>(Explicit()); }, true},
    {"Proftpd", [] { return std::make_unique<Proftpd>(Explicit()); }, true},
    {"PureFtpd", [] { return std::make_unique<PureFtpd>(Explicit()); }, false},
};

class SessionReuseTest : public testing::TestWithParam<ReuseCase> {};

// The data connection must resume the control connection's TLS session where the server says
// so; a client that starts a fresh session there gets no file.
TEST_P(SessionReuseTest, DataWithoutSessionReuse) {
    auto server = GetParam().make();
    WriteFile(server->root() / "a.txt", "reused\n");
    // The option --no-sessionid turns off curl's TLS session cache, so the data connection makes a
    // full handshake instead of resuming the control connection's session.
    auto got = Curl(*server, {"--ssl-reqd", "--no-sessionid", server->Url("/a.txt")});
    if (GetParam().reuse_required) {
        // Both checks count: curl has to report an error, and no byte of the file may have come
        // through before it.
        EXPECT_NE(got.exit_code, 0) << got.out;
        EXPECT_EQ(got.out, "");
    } else {
        EXPECT_EQ(got.exit_code, 0) << got.err << server->Logs();
        EXPECT_EQ(got.out, "reused\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SessionReuseTest, testing::ValuesIn(kReuse),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProftpdFeaturesTest, MachineListingsAndTimes) {
    Proftpd server(Explicit());
    server.AddFile("data.bin", "12345");
    // For a directory URL, --request replaces the listing command curl would send, so the output
    // is the server's raw MLSD lines.
    auto listed = Curl(server, {"--ssl-reqd", "--request", "MLSD", server.Url("/")});
    ASSERT_EQ(listed.exit_code, 0) << listed.err << server.Logs();
    EXPECT_TRUE(Has(listed.out, "size=5;")) << listed.out;
    EXPECT_TRUE(Has(listed.out, "type=file;")) << listed.out;
    // In an MLSD line the facts end with a semicolon and one space comes before the name, so this
    // matches the whole name and not the tail of a longer one.
    EXPECT_TRUE(Has(listed.out, "; data.bin\n")) << listed.out;

    // Quoted commands run after login and before the listing, in the order given, so MLST already
    // sees the time that MFMT set. Its answer comes over the control connection, which curl shows
    // in the verbose trace on stderr; hence the check of err and not out.
    auto touched =
        Curl(server, {"--ssl-reqd", "--verbose", "--quote", "MFMT 20200102030405 data.bin",
                      "--quote", "MLST data.bin", server.Url("/")});
    ASSERT_EQ(touched.exit_code, 0) << touched.err << server.Logs();
    EXPECT_TRUE(Has(touched.err, "modify=20200102030405;")) << touched.err;
    // The time is also read from disk, which shows that the server changed the file and did not
    // merely echo the value. MFMT times are in UTC, so the expected number does not depend on the
    // local time zone.
    struct stat st {};
    ASSERT_EQ(stat((server.root() / "data.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1577934245);  // 2020-01-02 03:04:05 UTC
}

TEST(ProftpdFeaturesTest, ClearsTheControlChannel) {
    Proftpd server(Explicit());
    WriteFile(server.root() / "a.txt", "after CCC\n");
    // CCC returns the control connection to plain text after the login. The download shows that
    // the session still works afterwards, and the trace shows that the command was sent and
    // accepted.
    auto got = Curl(server, {"--ssl-reqd", "--ftp-ssl-ccc", "--verbose", server.Url("/a.txt")});
    ASSERT_EQ(got.exit_code, 0) << got.err << server.Logs();
    EXPECT_EQ(got.out, "after CCC\n");
    EXPECT_TRUE(Has(got.err, "> CCC")) << got.err;
    EXPECT_TRUE(Has(got.err, "< 200 Clearing control channel protection")) << got.err;
}

TEST(PureFtpdFeaturesTest, MultiLineGreetingAndMachineListing) {
    PureFtpd server(Explicit());
    WriteFile(server.root() / "data.bin", "12345");
    // With explicit TLS the greeting comes before AUTH TLS, so a plain connection can read it.
    RawConnection raw(server.port());
    auto greeting = raw.ReadReply();
    // In a multi-line reply the first line has a hyphen after the code and the last line has a
    // space there. Finding both shows that ReadReply went on to the closing line.
    EXPECT_TRUE(greeting.starts_with("220-")) << greeting;
    EXPECT_TRUE(Has(greeting, "\r\n220 ")) << greeting;

    auto listed = Curl(server, {"--ssl-reqd", "--request", "MLSD", server.Url("/")});
    ASSERT_EQ(listed.exit_code, 0) << listed.err << server.Logs();
    EXPECT_TRUE(Has(listed.out, "size=5;")) << listed.out;
    EXPECT_TRUE(Has(listed.out, "; data.bin\n")) << listed.out;
}

TEST(PyFtpdFeaturesTest, OverridesPlayAnOddServer) {
    // The Python text replaces the handler of one command, so the reply below can only come from
    // the override.
    PyFtpd server({},
                  "def ftp_SYST(self, line):\n    self.respond('215 Odd system here.')\n"
                  "H.ftp_SYST = ftp_SYST\n");
    RawConnection raw(server.port());
    // The greeting has to be read first, or the next ReadReply would return it in place of the
    // SYST answer.
    EXPECT_EQ(raw.ReadReply(), "220 pyftpdlib test server ready.\r\n");
    raw.Send("SYST\r\n");
    EXPECT_EQ(raw.ReadReply(), "215 Odd system here.\r\n") << server.Logs();
}

}  // namespace
}  // namespace zev::harness
