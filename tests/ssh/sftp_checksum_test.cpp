// RemoteCRC over SFTP: the server's checksum programs (coreutils and crc32) run on a channel of
// their own, against sshd and dropbear, on names the shell would otherwise read as code; the
// exact command sshd ran, recorded by a ForceCommand wrapper; many checksums on one connection
// under a session limit; and the errors of this path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sftp_session.h"
#include "tests/ftp/ChecksumCalls.h"
#include "tests/harness/paramiko_sftp.h"

namespace {

namespace fs = std::filesystem;
using namespace sftp_test;
using namespace zev::test;
using zev::harness::Sshd;
using zev::harness::SshdOptions;

const char* const kPrograms[] = {"crc32", "md5sum", "sha1sum", "sha256sum", "sha512sum"};

// Names that break a command line quoted any other way than with single quotes.
const char* const kOddNames[] = {
    "a b.txt",         "quote\".txt",          "it's.txt",
    "back\\slash.txt", "$(touch owned-1).txt", "`touch owned-2`.txt",
    "-dash.txt",
};

// Files readable by the test user; their checksums are known from LocalCRC (its own tests
// hold it to coreutils and zlib).
struct RemoteFiles {
    RemoteFiles() : folder("zev-sftp-crc") {
        fs::permissions(folder.path(), fs::perms(0777));
        for (const char* name : kOddNames) {
            const fs::path file = folder.path() / name;
            zev::harness::WriteFile(file, std::string("123456789 of ") + name);
            fs::permissions(file, fs::perms(0644));
        }
    }
    fs::path Path(const char* name) const { return folder.path() / name; }
    zev::harness::TempDir folder;
};

Crc RemoteCrcOf(SftpSession& s, LONG type, const std::string& path) {
    return RemoteCrc(s, type, Wide(path), Arg(), Arg());
}

std::u16string LocalCrcOf(SftpSession& s, LONG type, const fs::path& file) {
    return LocalCrc(s, type, file, Arg(), Arg());
}

// Non-blocking: the Done code, and the text from ListItem after Done(0).
Crc RemoteCrcNotBlocking(SftpSession& s, LONG type, const std::string& path) {
    const LONG code = s.RunToDone([&] {
        VARIANT none;
        VariantInit(&none);
        return s.itf->RemoteCRC(static_cast<IntegrityCheckEnum>(type), CComBSTR(Wide(path).c_str()),
                                none, none, nullptr);
    });
    return {code, code == 0 ? ListItem(s) : u""};
}

// The single-quoted form a POSIX shell reads back as the path itself.
std::string Quoted(const std::string& path) {
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// An sshd that runs every command through a wrapper logging the command it was asked for.
struct RecordingSshd {
    explicit RecordingSshd(std::vector<std::string> config = {}) : folder("zev-sftp-forced") {
        fs::permissions(folder.path(), fs::perms(0777));
        log = folder.path() / "commands.log";
        const fs::path wrapper = folder.path() / "record-command";
        zev::harness::WriteFile(
            wrapper,
            "#!/bin/sh\n"
            // The SFTP subsystem comes through here too, as the Subsystem line's command.
            "case \"$SSH_ORIGINAL_COMMAND\" in internal-sftp | *sftp-server)\n"
            "  exec /usr/lib/openssh/sftp-server ;;\n"
            "esac\n"
            "printf '%s\\n' \"$SSH_ORIGINAL_COMMAND\" >> '" +
                log.string() +
                "'\n"
                "exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"\n");
        fs::permissions(wrapper, fs::perms(0755));
        SshdOptions options;
        options.extra_config = std::move(config);
        options.extra_config.push_back("ForceCommand " + wrapper.string());
        server = std::make_unique<Sshd>(options);
    }
    std::string ServerLog() const {
        return zev::harness::ReadFile(server->dir() / "sshd-output.log");
    }
    std::vector<std::string> Commands() const {
        std::vector<std::string> lines;
        std::string text = fs::exists(log) ? zev::harness::ReadFile(log) : "";
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }
    zev::harness::TempDir folder;
    fs::path log;
    std::unique_ptr<Sshd> server;
};

TEST(SftpChecksum, EachProgramOnOddNamesRunsAsOneQuotedCommand) {
    RemoteFiles files;
    RecordingSshd recording;
    SftpSession s;
    ASSERT_EQ(s.Logon(*recording.server), 0) << recording.ServerLog();
    std::vector<std::string> expected;
    bool blocking = false;
    for (const char* name : kOddNames) {
        for (LONG type = 0; type < 5; ++type) {
            SCOPED_TRACE(std::string(kPrograms[type]) + " " + name);
            blocking = !blocking;
            s.itf->put_Blocking(blocking ? VARIANT_TRUE : VARIANT_FALSE);
            const std::string path = files.Path(name).string();
            const Crc r =
                blocking ? RemoteCrcOf(s, type, path) : RemoteCrcNotBlocking(s, type, path);
            EXPECT_EQ(r.hr, S_OK);
            EXPECT_EQ(r.text, LocalCrcOf(s, type, files.Path(name)));
            EXPECT_EQ(s.obj->State, Connected);
            expected.push_back(std::string(kPrograms[type]) + " " + Quoted(path));
        }
    }
    EXPECT_EQ(recording.Commands(), expected);
    EXPECT_FALSE(fs::exists(files.folder.path() / "owned-1"));
    EXPECT_FALSE(fs::exists(files.folder.path() / "owned-2"));
}

TEST(SftpChecksum, DropbearRunsEachProgram) {
    RemoteFiles files;
    zev::harness::Dropbear server;
    SftpSession s;
    ASSERT_EQ(s.Logon(server, true), 0);
    for (const char* name : {"a b.txt", "back\\slash.txt", "it's.txt"}) {
        for (LONG type = 0; type < 5; ++type) {
            SCOPED_TRACE(std::string(kPrograms[type]) + " " + name);
            const Crc r = RemoteCrcOf(s, type, files.Path(name).string());
            EXPECT_EQ(r.hr, S_OK);
            EXPECT_EQ(r.text, LocalCrcOf(s, type, files.Path(name)));
        }
    }
}

TEST(SftpChecksum, TwentyInARowOnOneConnectionUnderASessionLimit) {
    RemoteFiles files;
    SshdOptions options;
    // The SFTP channel and one checksum channel: each checksum channel must be closed on both
    // sides before the next can open.
    options.extra_config = {"MaxSessions 2"};
    Sshd server(options);
    SftpSession s;
    ASSERT_EQ(s.Logon(server, true), 0);
    const fs::path file = files.Path("a b.txt");
    const std::u16string known = LocalCrcOf(s, iMD5, file);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const Crc r = RemoteCrcOf(s, iMD5, file.string());
        ASSERT_EQ(r.hr, S_OK) << s.obj->LastError;
        EXPECT_EQ(r.text, known);
    }
    EXPECT_TRUE(s.StaysUp(std::chrono::seconds(1)));
}

TEST(SftpChecksum, KnownDigestsOfKnownBytes) {
    zev::harness::TempDir folder("zev-sftp-crc-known");
    fs::permissions(folder.path(), fs::perms(0755));
    const fs::path file = folder.path() / "digits";
    zev::harness::WriteFile(file, "123456789");
    fs::permissions(file, fs::perms(0644));
    Sshd server;
    SftpSession s;
    ASSERT_EQ(s.Logon(server, true), 0);
    EXPECT_EQ(RemoteCrcOf(s, iCRC, file.string()).text, u"CBF43926");
    EXPECT_EQ(RemoteCrcOf(s, iMD5, file.string()).text, u"25F9E794323B453885F5181F1B624D0B");
    EXPECT_EQ(RemoteCrcOf(s, iSHA1, file.string()).text,
              u"F7C3BC1D808E04732ADF679965CCC34CA7AE3441");
}

TEST(SftpChecksum, ErrorsOfThisPath) {
    RecordingSshd recording;
    SftpSession s;
    ASSERT_EQ(s.Logon(*recording.server, true), 0) << recording.ServerLog();
    struct Case {
        const char* name;
        LONG type;
        std::string path;
        LONG code;
        bool sent;  // whether a command reaches the server
    };
    const Case cases[] = {
        {"a type without a program", 9, "/etc/hostname", 30037, false},
        {"a line feed in the path", iMD5, "/tmp/x\nrm -rf ~", 380, false},
        {"a carriage return in the path", iMD5, "/tmp/x\rid", 380, false},
        {"a missing file: no output", iMD5, "/nonexistent/zev-file", 30037, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = recording.Commands().size();
        const Crc r = RemoteCrcOf(s, c.type, c.path);
        EXPECT_TRUE(FAILED(r.hr));
        EXPECT_EQ(s.obj->LastError, c.code);
        EXPECT_EQ(s.obj->State, Connected);
        EXPECT_EQ(recording.Commands().size(), before + (c.sent ? 1 : 0));
    }
    // The session still works after each of them.
    EXPECT_EQ(RemoteCrcOf(s, iMD5, "/etc/hostname").hr, S_OK);
}

TEST(SftpChecksum, RefusedChannelEndsWithItsCode) {
    // The SFTP channel uses the only session the server allows.
    SshdOptions options;
    options.extra_config = {"MaxSessions 1"};
    Sshd server(options);
    SftpSession s;
    ASSERT_EQ(s.Logon(server), 0);
    const Crc r = RemoteCrcNotBlocking(s, iMD5, "/etc/hostname");
    EXPECT_EQ(r.hr, 30037);
    EXPECT_EQ(s.obj->State, Connected);
    EXPECT_TRUE(s.StaysUp(std::chrono::seconds(1)));
}

TEST(SftpChecksum, RefusedExecIsClosedAndEndsWithItsCode) {
    // Paramiko's peer refuses every exec request in this case, after logging it.
    zev::harness::ParamikoSftp peer("password");
    SftpSession s;
    ASSERT_EQ(s.Logon(peer, true), 0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Crc r = RemoteCrcOf(s, iSHA256, "/srv/it's here");
        EXPECT_TRUE(FAILED(r.hr));
        EXPECT_EQ(s.obj->LastError, 30037);
        EXPECT_EQ(s.obj->State, Connected);
    }
    EXPECT_TRUE(s.StaysUp(std::chrono::seconds(1)));
    const std::string log = peer.Log();
    const auto occurrences = [&log](const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    // The one command each time, quoted, and nothing else.
    EXPECT_EQ(occurrences("exec sha256sum '/srv/it'\\''s here'\n"), 3u) << log;
    EXPECT_EQ(occurrences("exec "), 3u) << log;
}

TEST(SftpChecksum, ChannelNumbersComeFromOneCounterOfTheProcess) {
    Sshd server;
    SftpSession first, second;
    ASSERT_EQ(first.Logon(server, true), 0);
    ASSERT_EQ(second.Logon(server, true), 0);
    for (SftpSession* s : {&first, &second, &first})
        EXPECT_EQ(RemoteCrcOf(*s, iMD5, "/etc/hostname").hr, S_OK);
    // sshd logs each channel open with our number for it and the window we granted.
    const std::string log = zev::harness::ReadFile(server.dir() / "sshd-output.log");
    std::vector<unsigned long> checksumChannels;
    const std::string mark = "ctype session rchan ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const size_t number = at + mark.size();
        const size_t end = log.find('\n', number);
        const std::string rest = log.substr(number, end - number);
        const unsigned long channel = std::stoul(rest);
        if (channel == 0) continue;  // an SFTP channel
        EXPECT_NE(rest.find(" win 32768 max 32768"), std::string::npos) << rest;
        checksumChannels.push_back(channel);
    }
    ASSERT_EQ(checksumChannels.size(), 3u) << log;
    EXPECT_LT(checksumChannels[0], checksumChannels[1]);
    EXPECT_LT(checksumChannels[1], checksumChannels[2]);
}

}  // namespace
