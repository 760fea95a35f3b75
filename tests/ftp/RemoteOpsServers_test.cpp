// The remote operations through the main object against real servers, plain and explicit
// FTPS: folders, rename, delete, the existence probe, size, date and attributes, permissions
// and times, SITE, raw commands, CCC, and what a refused command reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "net/proxy_socket_ssl.h"
#include "tests/ftp/RemoteOpsPeers.h"

namespace {

namespace fs = std::filesystem;
using namespace zev::harness;
using namespace zev::test;

// 2024-03-05 07:08:09 UTC and 2021-11-12 13:14:15 UTC, as seconds and as Automation dates.
constexpr time_t kFirstTime = 1709622489;
constexpr time_t kSecondTime = 1636722855;
DATE AsDate(time_t t) {
    return 25569.0 + static_cast<double>(t) / 86400.0;
}

void SetFileTime(const fs::path& path, time_t t) {
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct stat StatOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// The failure convention: 40000 + the reply code, with the text of the reply the server sent.
void ExpectRefusedWithServerText(ObjectSession& s, HRESULT hr) {
    EXPECT_TRUE(FAILED(hr));
    const RecordedCall reply = s.Last(Ev::FTPReply);
    const LONG code = reply.numbers.at(0);
    EXPECT_GE(code, 400);
    EXPECT_EQ(s.obj->LastError, 40000 + code);
    const RecordedCall done = s.Last(Ev::Done);
    EXPECT_EQ(done.numbers.at(0), 40000 + code);
    const std::u16string& full = reply.texts.at(1);
    EXPECT_EQ(done.texts.at(0), full.substr(4, full.find_first_of(u"\r\n") - 4));
}

TEST(RemoteOpsServers, EveryOperationOnEveryServer) {
    for (const RemoteOpsServer& c : RemoteOpsServers()) {
        SCOPED_TRACE(c.name);
        auto server = StartServer(c);
        const fs::path file = server->AddFile("a.txt", "hello");
        SetFileTime(file, kFirstTime);

        ObjectSession s;
        ASSERT_EQ(s.ConnectAndWait(*server, c.protocol), 0);
        ASSERT_EQ(s.itf->put_Blocking(VARIANT_TRUE), S_OK);
        ASSERT_EQ(s.itf->put_Timezone(ZoneUTC), S_OK);

        // Folders, and a refused MKD with the server's own text.
        ASSERT_EQ(s.itf->MakeDir(Arg(u"/made dir")), S_OK) << server->Logs();
        EXPECT_TRUE(fs::is_directory(server->root() / "made dir"));
        ExpectRefusedWithServerText(s, s.itf->MakeDir(Arg(u"/made dir")));

        // The existence probe: found, and missing (550 from every server).
        LONG found = -1;
        EXPECT_EQ(s.itf->CheckDir(Arg(u"/made dir"), &found), S_OK);
        EXPECT_EQ(found, 0);
        LONG missing = 0;
        EXPECT_TRUE(FAILED(s.itf->CheckDir(Arg(u"/no such dir"), &missing)));
        EXPECT_EQ(missing, 40550);
        EXPECT_EQ(s.obj->CheckDirResult, 40550);

        // Rename: RemotePath ends up holding the new name.
        ASSERT_EQ(s.itf->Rename(CComBSTR(u"/b.txt"), Arg(u"/a.txt")), S_OK);
        EXPECT_EQ(std::u16string(s.obj->RemotePath.View()), u"/b.txt");
        EXPECT_TRUE(fs::exists(server->root() / "b.txt"));
        EXPECT_FALSE(fs::exists(server->root() / "a.txt"));
        ExpectRefusedWithServerText(s, s.itf->Rename(CComBSTR(u"/c.txt"), Arg(u"/a.txt")));

        // Size, date, attributes (MLST where announced, else SIZE and MDTM).
        LONG size = 0;
        EXPECT_EQ(s.itf->GetSize(Arg(u"/b.txt"), &size), S_OK);
        EXPECT_EQ(size, 5);
        DATE date = 0;
        EXPECT_EQ(s.itf->GetDate(Arg(u"/b.txt"), &date), S_OK);
        EXPECT_NEAR(date, AsDate(kFirstTime), 0.5 / 86400);
        const size_t attributes = s.Count(Ev::Attributes);
        EXPECT_EQ(s.itf->GetAttributes(Arg(u"/b.txt"), VARIANT_FALSE), S_OK);
        ASSERT_EQ(s.Count(Ev::Attributes), attributes + 1);
        EXPECT_EQ(s.Last(Ev::Attributes).numbers.at(0), 5);
        EXPECT_NEAR(s.obj->AttrDate, AsDate(kFirstTime), 0.5 / 86400);
        // A query whose only attribute could not be had reports 40550 with the table's text.
        LONG unknown = 0;
        EXPECT_TRUE(FAILED(s.itf->GetSize(Arg(u"/nothing.txt"), &unknown)));
        EXPECT_EQ(s.obj->LastError, 40550);
        EXPECT_EQ(
            s.Last(Ev::Done).texts.at(0),
            u"Requested action not taken. File unavailable (e.g., file not found, no access).");

        // Permissions by SITE CHMOD, the time by MFMT or MDTM.
        EXPECT_EQ(s.itf->SetAttributes(Arg(u"/b.txt"), Arg(), Arg(), Arg(), Arg(LONG(0600)), Arg(),
                                       Arg()),
                  S_OK);
        EXPECT_EQ(StatOf(server->root() / "b.txt").st_mode & 0777, 0600u);
        EXPECT_EQ(s.itf->SetAttributes64(Arg(u"/b.txt"), Arg(), Arg(), Arg(), Arg(), Arg(), Arg(),
                                         DateArg(AsDate(kSecondTime))),
                  S_OK)
            << server->Logs();
        EXPECT_EQ(StatOf(server->root() / "b.txt").st_mtime, kSecondTime);

        // SITE returns its reply text; raw bytes go out as they are.
        const size_t siteReplies = s.Count(Ev::SiteReply);
        CComBSTR help;
        EXPECT_EQ(s.itf->Site(CComBSTR(u"HELP"), &help), S_OK);
        EXPECT_EQ(s.Count(Ev::SiteReply), siteReplies + 1);
        EXPECT_GT(help.Length(), 0u);
        EXPECT_EQ(s.obj->State, Connected);
        EXPECT_EQ(s.itf->RawSend(CComBSTR(u"NOOP\r\n")), S_OK);
        EXPECT_EQ(s.Last(Ev::FTPReply).numbers.at(0), 200);
        EXPECT_EQ(s.obj->State, Connected);

        // Deleting what is there, and what is not.
        EXPECT_EQ(s.itf->DeleteFile(Arg(u"/b.txt")), S_OK);
        EXPECT_FALSE(fs::exists(server->root() / "b.txt"));
        ExpectRefusedWithServerText(s, s.itf->DeleteFile(Arg(u"/b.txt")));
        EXPECT_EQ(s.itf->RemoveDir(Arg(u"/made dir")), S_OK);
        EXPECT_FALSE(fs::exists(server->root() / "made dir"));

        // CCC: only over TLS; where the server clears the channel the session goes on in the
        // clear, elsewhere the refusal leaves it as it was.
        const HRESULT ccc = s.itf->ClearCommandChannel();
        if (c.protocol == FTP) {
            EXPECT_EQ(s.obj->LastError, 30044);
        } else if (c.clearsControlChannel) {
            EXPECT_EQ(ccc, S_OK) << server->Logs();
            EXPECT_EQ(s.obj->ControlSocket->TlsState, CSSLSocket::kPlain);
        } else {
            EXPECT_TRUE(FAILED(ccc));
            EXPECT_GE(s.obj->LastError, 40400);
        }
        EXPECT_EQ(s.itf->MakeDir(Arg(u"/after ccc")), S_OK) << server->Logs();
        EXPECT_TRUE(fs::is_directory(server->root() / "after ccc"));
    }
}

}  // namespace

namespace {

// A server whose greeting names one of the products that leave TLS on CCC without a close:
// the control connection goes on in the clear at once, no close_notify either way.
constexpr const char* kPlainAfterCcc = R"(
H.banner = "Secure FTP Server ready."
H.proto_cmds = dict(H.proto_cmds)
H.proto_cmds['CCC'] = dict(perm=None, auth=True, arg=False, help='Syntax: CCC')
def ftp_CCC(self, line):
    self.respond("200 Control channel in the clear.")
    self.socket = self.socket._socket
    self._ssl_established = False
    self._ssl_requested = False
H.ftp_CCC = ftp_CCC
)";

TEST(RemoteOpsServers, ClearCommandChannelAtOnceForAKnownProduct) {
    FtpServerOptions options;
    options.tls = FtpTls::Explicit;
    PyFtpd server(options, kPlainAfterCcc);
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server, FTPSwithdata), 0);
    ASSERT_EQ(s.itf->put_Blocking(VARIANT_TRUE), S_OK);
    EXPECT_NE(s.obj->GreetingText.View().find(u"Secure FTP Server"), std::u16string_view::npos);
    ASSERT_EQ(s.itf->ClearCommandChannel(), S_OK) << server.Logs();
    EXPECT_EQ(s.obj->ControlSocket->TlsState, CSSLSocket::kPlain);
    EXPECT_EQ(s.itf->MakeDir(Arg(u"/in the clear")), S_OK) << server.Logs();
    EXPECT_TRUE(fs::is_directory(server.root() / "in the clear"));
}

}  // namespace
