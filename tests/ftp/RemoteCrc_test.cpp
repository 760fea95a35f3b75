// RemoteCRC over FTP and FTPS: proftpd's mod_digest for every checksum command, whole files and
// ranges, blocking and not; pyftpdlib taught the X commands for the reply forms proftpd does not
// give (a short checksum, odd spacing, another 2xx code, a refusal, an overlong line).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "tests/ftp/ChecksumCalls.h"
#include "tests/ftp/RemoteOpsPeers.h"
#include "tests/harness/random_bytes.h"

namespace {

namespace fs = std::filesystem;
using namespace zev::harness;
using namespace zev::test;

const char16_t* const kCommands[] = {u"XCRC", u"XMD5", u"XSHA1", u"XSHA256", u"XSHA512"};

std::u16string Lower(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

std::unique_ptr<FtpServer> ProftpdWithDigest(FtpTls tls) {
    FtpServerOptions options;
    options.tls = tls;
    // With TLS the module path is already set for mod_tls.
    if (tls == FtpTls::None)
        options.extra_config.push_back("ModulePath " + PeerBinary("usr/lib/proftpd").string());
    for (const char* line :
         {"LoadModule mod_digest.c", "<IfModule mod_digest.c>", "  DigestEngine on", "</IfModule>"})
        options.extra_config.emplace_back(line);
    return std::make_unique<Proftpd>(options);
}

TEST(RemoteCrcProftpd, EveryCommandWholeAndRangedPlainAndExplicit) {
    for (const auto& [tls, protocol] :
         {std::pair{FtpTls::None, FTP}, std::pair{FtpTls::Explicit, FTPSwithdata}}) {
        SCOPED_TRACE(tls == FtpTls::None ? "plain" : "explicit");
        auto server = ProftpdWithDigest(tls);
        const fs::path file = server->AddFile("a b.bin", RandomBytes(100000, 1));
        ObjectSession s;
        ASSERT_EQ(s.ConnectAndWait(*server, protocol), 0) << server->Logs();
        ASSERT_EQ(s.itf->put_Blocking(VARIANT_TRUE), S_OK);
        ASSERT_EQ(s.itf->put_RemotePath(CComBSTR(u"/kept")), S_OK);

        for (LONG type = iCRC; type <= iSHA512; ++type) {
            SCOPED_TRACE(type);
            const std::u16string name = kCommands[type];
            const Crc whole = RemoteCrc(s, type, u"/a b.bin", Arg(), Arg());
            ASSERT_EQ(whole.hr, S_OK) << server->Logs();
            EXPECT_EQ(Lower(whole.text), Lower(LocalCrc(s, type, file, Arg(), Arg())));
            EXPECT_EQ(s.RepliedCommands().back(), name + u" \"/a b.bin\"");

            // The range goes as its start and end positions.
            const Crc ranged = RemoteCrc(s, type, u"/a b.bin", Arg(100), Arg(5000));
            ASSERT_EQ(ranged.hr, S_OK) << server->Logs();
            EXPECT_EQ(Lower(ranged.text), Lower(LocalCrc(s, type, file, Arg(100), Arg(5000))));
            EXPECT_EQ(s.RepliedCommands().back(), name + u" \"/a b.bin\" 100 5100");

            // Without blocking the text comes as ListItem after Done(0).
            ASSERT_EQ(s.itf->put_Blocking(VARIANT_FALSE), S_OK);
            EXPECT_EQ(s.RunToDone([&] { return RemoteCrc(s, type, u"/a b.bin", Arg(), Arg()).hr; }),
                      0);
            EXPECT_EQ(ListItem(s), whole.text);
            ASSERT_EQ(s.itf->put_Blocking(VARIANT_TRUE), S_OK);
        }
        // RemoteCRC takes its path as an argument only.
        EXPECT_EQ(std::u16string(s.obj->RemotePath.View()), u"/kept");

        // A missing file: the server's refusal, with its text.
        const Crc missing = RemoteCrc(s, iMD5, u"/no such file", Arg(), Arg());
        EXPECT_TRUE(FAILED(missing.hr));
        const LONG code = s.Last(Ev::Done).numbers.at(0);
        EXPECT_GE(code, 40400);
        EXPECT_EQ(s.obj->LastError, code);
        EXPECT_EQ(s.obj->State, Connected);
    }
}

// The X commands as pyftpdlib is taught them: the checksum of the named file (and range) from
// Python's own libraries, or one of the odd replies the file's name asks for.
const char* const kChecksumCommands = R"(
import hashlib, os, zlib

ODD = {
    "/short": "250 ABCD",
    "/spaced": "250  1234ABCD",
    "/other-code": "213 DEADBEEF",
    "/refused": "502 Checksums are not for you.",
    "/long": "250 " + "A" * 1100,
    "/multi": "250-Checksum follows\r\n250 0F0F0F0F",
}

def make(name, algo):
    def handler(self, arg):
        path, _, rest = arg[1:].partition('"')
        if path in ODD:
            self.push(ODD[path] + "\r\n")
            return
        numbers = rest.split()
        local = os.path.join(cfg["root"], path.lstrip("/"))
        if not os.path.isfile(local):
            self.respond("550 No such file.")
            return
        with open(local, "rb") as f:
            data = f.read()
        if numbers:
            data = data[int(numbers[0]):int(numbers[1])]
        if algo is None:
            text = "%08X" % zlib.crc32(data)
        else:
            text = hashlib.new(algo, data).hexdigest().upper()
        self.respond("250 " + text)
    return handler

H.proto_cmds = dict(H.proto_cmds)
for name, algo in (("XCRC", None), ("XMD5", "md5"), ("XSHA1", "sha1"),
                   ("XSHA256", "sha256"), ("XSHA512", "sha512")):
    H.proto_cmds[name] = dict(perm=None, auth=True, arg=True, help="Syntax: %s path" % name)
    setattr(H, "ftp_" + name, make(name, algo))
)";

TEST(RemoteCrcPyftpd, ReplyFormsAndCommandForms) {
    PyFtpd server(FtpServerOptions{}, kChecksumCommands);
    const fs::path file = server.AddFile("pub/a.bin", RandomBytes(4000, 2));
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server), 0) << server.Logs();
    ASSERT_EQ(s.itf->put_Blocking(VARIANT_TRUE), S_OK);

    struct Case {
        const char* name;
        LONG type;
        std::u16string path;
        Arg start, length;
        std::u16string command;
        LONG error;
        std::u16string text;
    } cases[] = {
        {"a short checksum gets leading zeros", iCRC, u"/short", Arg(), Arg(), u"XCRC \"/short\"",
         0, u"0000ABCD"},
        {"the text after the code stands as sent", iCRC, u"/spaced", Arg(), Arg(),
         u"XCRC \"/spaced\"", 0, u" 1234ABCD"},
        {"any 2xx code", iMD5, u"/other-code", Arg(), Arg(), u"XMD5 \"/other-code\"", 0,
         u"DEADBEEF"},
        {"a multi-line reply: its last line", iSHA1, u"/multi", Arg(), Arg(), u"XSHA1 \"/multi\"",
         0, u"0F0F0F0F"},
        {"at most 1023 characters", iSHA256, u"/long", Arg(), Arg(), u"XSHA256 \"/long\"", 0,
         std::u16string(1023, u'A')},
        {"a refusal", iSHA512, u"/refused", Arg(), Arg(), u"XSHA512 \"/refused\"", 40502,
         u"Checksums are not for you."},
        {"only a start: no range", iMD5, u"/pub/a.bin", Arg(100), Arg(), u"XMD5 \"/pub/a.bin\"", 0,
         LocalCrc(s, iMD5, file, Arg(), Arg())},
        {"start and length: start and end", iMD5, u"/pub/a.bin", Arg(100), Arg(50),
         u"XMD5 \"/pub/a.bin\" 100 150", 0, LocalCrc(s, iMD5, file, Arg(100), Arg(50))},
        {"a Type outside the table is XCRC", 9, u"/pub/a.bin", Arg(), Arg(), u"XCRC \"/pub/a.bin\"",
         0, LocalCrc(s, iCRC, file, Arg(), Arg())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Crc r = RemoteCrc(s, c.type, c.path, c.start, c.length);
        EXPECT_EQ(s.RepliedCommands().back(), c.command);
        EXPECT_EQ(s.Last(Ev::Done).numbers.at(0), c.error);
        if (c.error == 0) {
            EXPECT_EQ(r.hr, S_OK);
            EXPECT_EQ(r.text, c.text);
        } else {
            EXPECT_EQ(r.hr, HRESULT(0x800A0000 | c.error));
            EXPECT_EQ(s.Last(Ev::Done).texts.at(0), c.text);
        }
        EXPECT_EQ(s.obj->State, Connected);
    }

    // LocalCRC while the server works on a checksum: it runs in any State and leaves the
    // operation alone, which ends as usual.
    ASSERT_EQ(s.itf->put_Blocking(VARIANT_FALSE), S_OK);
    const size_t done = s.Count(Ev::Done);
    ASSERT_EQ(RemoteCrc(s, iSHA1, u"/pub/a.bin", Arg(), Arg()).hr, S_OK);
    EXPECT_EQ(s.obj->State, CalculatingRemoteCRC);
    const std::u16string local = LocalCrc(s, iSHA1, file, Arg(), Arg());
    EXPECT_EQ(s.obj->State, CalculatingRemoteCRC);
    ASSERT_TRUE(s.WaitFor(Ev::Done, done + 1));
    EXPECT_EQ(s.Last(Ev::Done).numbers.at(0), 0);
    EXPECT_EQ(ListItem(s), local);
    ASSERT_EQ(s.itf->put_Blocking(VARIANT_TRUE), S_OK);

    // A path that would end the command line is refused before anything is sent.
    const size_t sent = s.RepliedCommands().size();
    for (const std::u16string& path : {std::u16string(u"/a\r\nDELE /pub/a.bin"),
                                       std::u16string(u"/a\n"), std::u16string(u"/a\0b", 4)}) {
        const Crc r = RemoteCrc(s, iCRC, path, Arg(), Arg());
        EXPECT_EQ(r.hr, HRESULT(0x800A0000 | 380));
    }
    EXPECT_EQ(s.RepliedCommands().size(), sent);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(s.obj->State, Connected);

    // Not connected: the entry rule.
    ObjectSession idle;
    EXPECT_EQ(RemoteCrc(idle, iCRC, u"/pub/a.bin", Arg(), Arg()).hr, HRESULT(0x800A0000 | 30002));
}

}  // namespace
