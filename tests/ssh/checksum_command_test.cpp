// The checksum command line as the server's shell reads it: quoting by table, then the real
// POSIX shell and coreutils' programs on files whose names hold what a shell would act on.
#include "ssh/checksum_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/harness/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace zev::harness;

TEST(ChecksumCommand, QuotesForThePosixShell) {
    const struct {
        std::string path, line;
    } cases[] = {
        {"/pub/a.bin", "sha256sum '/pub/a.bin'"},
        {"a b", "sha256sum 'a b'"},
        {"it's", "sha256sum 'it'\\''s'"},
        {"''", "sha256sum ''\\'''\\'''"},
        {"$(id) `id` \\ \"", "sha256sum '$(id) `id` \\ \"'"},
        {"-n", "sha256sum './-n'"},
        {"/-n", "sha256sum '/-n'"},
        {"", "sha256sum ''"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChecksumCommandLine("sha256sum", c.path), c.line) << c.path;

    const char* programs[] = {"crc32", "md5sum", "sha1sum", "sha256sum", "sha512sum"};
    for (LONG type = 0; type < 5; ++type) EXPECT_STREQ(ChecksumProgram(type), programs[type]);
    EXPECT_EQ(ChecksumProgram(5), nullptr);
    EXPECT_EQ(ChecksumProgram(-1), nullptr);
}

// Each name reaches md5sum as one argument, and nothing else runs: the command substitutions
// in the names would create the marker file in the folder.
TEST(ChecksumCommand, ShellRunsTheOneProgramOnTheOneFile) {
    TempDir dir;
    const fs::path marker = dir.path() / "marker";
    const std::string names[] = {
        "a space",         "double\"quote",  "single'quote", "back\\slash",
        "$(touch marker)", "`touch marker`", "-dash",        "-",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string content = "bytes of " + name;
        dir.Write(name, content);
        const CommandResult direct = RunCommand({"/usr/bin/md5sum"}, content);
        ASSERT_EQ(direct.exit_code, 0);
        const std::string line = ChecksumCommandLine("md5sum", name);
        const CommandResult viaShell =
            RunCommand({"/bin/sh", "-c", "cd '" + dir.path().string() + "' && " + line});
        ASSERT_EQ(viaShell.exit_code, 0) << viaShell.err;
        // md5sum starts its line with "\\" when the name holds a backslash.
        const size_t skip = viaShell.out.rfind('\\', 0) == 0 ? 1 : 0;
        EXPECT_EQ(viaShell.out.substr(skip, 32), direct.out.substr(0, 32));
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST(ChecksumCommand, OutputGivesItsFirstWordUpperCased) {
    const struct {
        const char* output;
        const char* digest;
    } cases[] = {
        {"cbf43926\n", "CBF43926"},                            // crc32
        {"25f9e794323b4538  /tmp/a b\n", "25F9E794323B4538"},  // coreutils
        {"\\25f9e794  /tmp/back\\\\slash\n", "25F9E794"},      // escaped name
        {"\\\\ab  x\n", "\\AB"},                               // only one backslash goes
        {"abc\r\ndef\n", "ABC"},
        {"", ""},
        {"\n", ""},
        {" leading\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(ChecksumFromOutput(c.output), c.digest);
    }
}

}  // namespace
