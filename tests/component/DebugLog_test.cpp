/*
 * Checks the debug log in two layers. FormatDebugLine turns a printf-like format and typed
 * arguments into one string, and those tests compare the result without touching the disk.
 * WriteDebugLine and DebugLogTo append lines to a file, and their tests share a fixture that makes
 * a fresh directory, then read the whole file back and compare it byte for byte, CR LF included.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "component/DebugLog.h"

namespace {

namespace fs = std::filesystem;

// A directory per test keeps lines from one test out of another's log, which matters because the
// writers append. The log itself is not created here; the first write has to do that.
class DebugLogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zev-debuglog-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and the
        // real name is in tmpl only after this call.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        path_ = (dir_ / "debug.log").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Read() const {
        // Binary mode leaves CR LF untouched. A file that does not exist reads as an empty string.
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
    std::string path_;
};

// Conversions follow the argument's real type where letter and type disagree: "7" under %d prints
// as text, and a pointer under %X keeps its 44 bits instead of being cut to 32. Widths count the
// sign, so -42 under %05d gives -0042. Wide text comes out as UTF-8. A missing argument prints 0
// for %d and nothing for %s, and an unknown letter such as %q loses just its percent sign.
TEST(DebugLogFormat, LinesTakeTheWindowsForms) {
    struct Case {
        std::string got;
        std::string want;
    } cases[] = {
        {FormatDebugLine("FireDone\r\n"), "FireDone\r\n"},
        {FormatDebugLine("FireStateChange to %d\r\n", 4), "FireStateChange to 4\r\n"},
        {FormatDebugLine("Connecting to %s(%d) using protocol %d\r\n", "ftp.example.org", 21, 0),
         "Connecting to ftp.example.org(21) using protocol 0\r\n"},
        {FormatDebugLine("err = %d\r\n", -10054), "err = -10054\r\n"},
        {FormatDebugLine("%u|%x|%X|%#x|%08X", -1, 255, 255, 255, 0xBEEF),
         "4294967295|ff|FF|0xff|0000BEEF"},
        {FormatDebugLine("%d", 0x1FFFFFFFFLL),
         "-1"},  // %d shows 32 bits, as a 32-bit argument would
        {FormatDebugLine("%I64d %I64u", -5000000000LL, 5000000000ULL), "-5000000000 5000000000"},
        {FormatDebugLine("%lld %ld %hd", 1LL << 40, 7L, 3), "1099511627776 7 3"},
        {FormatDebugLine("[%5d][%-5d][%05d][%.3d]", 42, 42, -42, 7), "[   42][42   ][-0042][007]"},
        {FormatDebugLine("[%08s][%-6s][%.3s][%6s]", "ab", "ab", "abcdef", "ab"),
         "[000000ab][ab    ][abc][    ab]"},
        {FormatDebugLine("%s and %S", u"wide \u00e9", "narrow"), "wide \xc3\xa9 and narrow"},
        {FormatDebugLine("%c%c%c", 'o', 'k', u'!'), "ok!"},
        {FormatDebugLine("100%% %q"), "100% q"},
        {FormatDebugLine("null %s", static_cast<const char*>(nullptr)), "null (null)"},
        {FormatDebugLine("missing [%d][%s]"), "missing [0][]"},
        {FormatDebugLine("%d is text", "7"), "7 is text"},
        {FormatDebugLine("%s is a number", 12), "12 is a number"},
        {FormatDebugLine("id=%X", reinterpret_cast<void*>(0xABCDEF12345ULL)), "id=ABCDEF12345"},
        {FormatDebugLine("%s", std::string_view("abcdef", 3)), "abc"},
        {FormatDebugLine("trailing %"), "trailing "},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(DebugLogFormat, LongLinesAreCutTo1023Characters) {
    const std::string big(5000, 'x');
    // The cut comes after formatting, so the closing CR LF is lost along with the surplus x
    // characters.
    EXPECT_EQ(FormatDebugLine("%s\r\n", big), std::string(1023, 'x'));
    EXPECT_EQ(FormatDebugLine("%s", std::string(1023, 'y')), std::string(1023, 'y'));
    EXPECT_EQ(FormatDebugLine("%s", std::string(1022, 'y')) + "", std::string(1022, 'y'));
    EXPECT_EQ(FormatDebugLine("%2000d", 1).size(), 1023u);
    // This width does not fit in 64 bits, so reading its digits must not wrap round to a small
    // number.
    EXPECT_EQ(FormatDebugLine("%99999999999999999999d", 1).size(), 1023u);
}

// Redaction works on one argument at a time: when it starts with the word PASS or ACCT in either
// letter case, only that word stays, and the argument's own CR LF goes too. The "230 ok" argument
// after ACCT survives. PASSWORD is a longer word and is left alone.
TEST(DebugLogFormat, PasswordsAndAccountsNeverAppear) {
    const char* secret = "s3cr3t-Pa55";
    struct Case {
        std::string got;
        std::string want;
    } cases[] = {
        {FormatDebugLine("*** Sending %d bytes: %s\r\n", 18,
                         std::string("PASS ") + secret + "\r\n"),
         "*** Sending 18 bytes: PASS\r\n"},
        {FormatDebugLine("Command: %s %s\r\n", std::string("ACCT ") + secret, "230 ok"),
         "Command: ACCT 230 ok\r\n"},
        {FormatDebugLine("Command: %s\r\n", std::string("pass ") + secret), "Command: pass\r\n"},
        {FormatDebugLine("Command: %S\r\n", std::u16string(u"PASS ") + u"s3cr3t-Pa55"),
         "Command: PASS\r\n"},
        {FormatDebugLine("Command: %s\r\n", "PASSWORD x"), "Command: PASSWORD x\r\n"},
        {FormatDebugLine("Command: %s\r\n", "USER bob"), "Command: USER bob\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want);
        EXPECT_EQ(c.got.find(secret), std::string::npos);
    }
}

TEST_F(DebugLogFile, AppendsEachLineAsFormattedAndClosesTheFile) {
    WriteDebugLine(path_.c_str(), kNewSessionLine);
    DebugLogTo(path_.c_str(), "FireStateChange to %d\r\n", 1);
    DebugLogTo(path_.c_str(), "");  // an empty format writes nothing
    DebugLogTo(path_.c_str(), "*** Sending %d bytes: %s\r\n", 15, "PASS hunter2\r\n");
    DebugLogTo(path_.c_str(), "FireDone\r\n");
    EXPECT_EQ(Read(),
              "----------- NEW SESSION STARTED ------------\r\n"
              "FireStateChange to 1\r\n"
              "*** Sending 15 bytes: PASS\r\n"
              "FireDone\r\n");
    EXPECT_EQ(Read().find("hunter2"), std::string::npos);
    // The struct keyword is needed because stat also names the function called below.
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file is closed after every line: removing it and writing again starts a new one.
    fs::remove(path_);
    // With a handle still open on the removed file, this line would land there and Read() would
    // find nothing.
    DebugLogTo(path_.c_str(), "again\r\n");
    EXPECT_EQ(Read(), "again\r\n");
}

TEST_F(DebugLogFile, UnwritableTargetsLoseTheLineSilently) {
    const std::string inMissingDir = (dir_ / "no" / "such" / "dir.log").string();
    DebugLogTo(inMissingDir.c_str(), "line\r\n");
    // Missing parent directories are not created for the log.
    EXPECT_FALSE(fs::exists(inMissingDir));
    DebugLogTo(dir_.c_str(), "line\r\n");  // a directory
    DebugLogTo("", "line\r\n");
    DebugLogTo(nullptr, "line\r\n");
    EXPECT_TRUE(fs::is_directory(dir_));
}

TEST_F(DebugLogFile, TwoWritersInterleaveWholeLines) {
    const std::string a = "A" + std::string(500, 'a') + "\r\n";
    const std::string b = "B" + std::string(500, 'b') + "\r\n";
    std::vector<std::thread> writers;
    // Each thread copies the pointer, since the loop variable changes under it; the strings
    // themselves outlive the threads because of the joins below.
    for (const std::string* line : {&a, &b})
        writers.emplace_back([&, line] {
            for (int i = 0; i < 200; ++i) DebugLogTo(path_.c_str(), "%s", *line);
        });
    for (auto& t : writers) t.join();
    const std::string all = Read();
    ASSERT_EQ(all.size(), 400 * a.size());
    // Both lines are 503 bytes long, so fixed steps land on line starts: 2 writers times 200 lines
    // make 201200 bytes. A line torn by the other writer gives a slice equal to neither.
    for (size_t at = 0; at < all.size(); at += a.size()) {
        const std::string line = all.substr(at, a.size());
        EXPECT_TRUE(line == a || line == b) << "at " << at;
    }
}

}  // namespace
