// Local names outside Windows-1252 reach the file system as the host wrote them: downloads into
// and uploads from such files on each server, in the clear and protected, the trusted
// certificates read from such a file, and the temporary file of GetData and PutData in such a
// folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/ftp/ObjectSession.h"
#include "tests/ftp/TransferSupport.h"
#include "tests/harness/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace zev::harness;
using namespace zev::test;

std::u16string Host(const fs::path& path) {
    return path.u16string();
}

// Names in the directory, so a file written under a mangled name shows.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The names below are Cyrillic and CJK: none of it has a place in Windows-1252, so an ANSI copy
// of them turns into '?'.

// The test CA under a name outside Windows-1252, as the host's trusted certificates.
fs::path CertBagOutside1252(const TempDir& dir) {
    const fs::path bag = dir.path() / fs::path(u8"доверие-証明.pem");
    fs::copy_file(TestCa::Get().ca_cert(), bag);
    return bag;
}

struct ServerCase {
    const char* name;
    ServerStart start;
    FtpTls tls;
    LONG protocol;
    SecureMethodsEnum method = SSLv23;  // proftpd resumes TLS 1.3 sessions only once
};

TEST(LocalNames, OutsideWindows1252UpAndDownOnEveryServer) {
    const ServerStart vs = Starts<Vsftpd>(), pro = Starts<Proftpd>(), pure = Starts<PureFtpd>();
    const ServerCase cases[] = {
        {"vsftpd plain", vs, FtpTls::None, FTP},
        {"vsftpd explicit, protected data", vs, FtpTls::Explicit, FTPSwithdata},
        {"proftpd plain", pro, FtpTls::None, FTP},
        {"proftpd explicit, protected data", pro, FtpTls::Explicit, FTPSwithdata, TLSv12},
        {"pure-ftpd plain", pure, FtpTls::None, FTP},
        {"pure-ftpd explicit, protected data", pure, FtpTls::Explicit, FTPSwithdata},
    };
    const std::string content = zev::transfer_test::Noise(100000, 30);
    for (const ServerCase& c : cases) {
        SCOPED_TRACE(c.name);
        FtpServerOptions options;
        options.tls = c.tls;
        auto server = c.start(options);
        server->AddFile("remote.bin", content);
        TempDir dir;
        ObjectSession s;
        s.UseServer(*server);
        // Protected sessions trust the CA through a bag whose name is outside the page too.
        const fs::path bag = CertBagOutside1252(dir);
        s.itf->put_LocalCertBag(CComBSTR(Host(bag)));
        s.itf->put_SecureMethod(c.method);
        ASSERT_EQ(s.ConnectAndWait(server->host(), server->port(), c.protocol), 0);

        const fs::path download = dir.path() / fs::path(u8"ло-кал-名.txt");
        ASSERT_EQ(
            s.RunToDone([&] { return s.itf->GetFile(Arg(Host(download)), Arg(u"remote.bin")); }),
            0);
        EXPECT_TRUE(ReadFile(download) == content);
        EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{bag.filename().string(),
                                                                 download.filename().string()}));

        const fs::path upload = dir.Write(fs::path(u8"выгрузка-上.bin"), content + "!");
        ASSERT_EQ(s.RunToDone([&] { return s.itf->PutFile(Arg(Host(upload)), Arg(u"back.bin")); }),
                  0);
        EXPECT_TRUE(ReadFile(server->root() / "back.bin") == content + "!");
    }
}

TEST(LocalNames, CertBagOutsideWindows1252IsTrusted) {
    FtpServerOptions options;
    options.tls = FtpTls::Explicit;
    Vsftpd server(options);
    TempDir dir;
    ObjectSession s;
    s.UseServer(server);
    s.itf->put_LocalCertBag(CComBSTR(Host(CertBagOutside1252(dir))));
    ASSERT_EQ(s.ConnectAndWait(server.host(), server.port(), FTPSnodata), 0);
    // The server's certificate was checked against the bag and found trusted.
    const RecordedCall certificate = s.Last(Ev::HostCertificate);
    ASSERT_FALSE(certificate.numbers.empty());
    EXPECT_EQ(certificate.numbers[0], 0);
}

// Sets TMPDIR for one scope.
class ScopedTempFolder {
  public:
    explicit ScopedTempFolder(const fs::path& folder) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~ScopedTempFolder() {
        if (old_)
            setenv("TMPDIR", old_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    ScopedTempFolder(const ScopedTempFolder&) = delete;

  private:
    std::optional<std::string> old_;
};

TEST(LocalNames, TemporaryFileInAFolderOutsideWindows1252) {
    Vsftpd server;
    server.AddFile("text.txt", "line one\r\nline two\r\n");
    TempDir dir;
    const fs::path folder = dir.path() / fs::path(u8"временные-一時");
    fs::create_directory(folder);
    ScopedTempFolder temporary(folder);
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server), 0);

    ASSERT_EQ(s.RunToDone([&] { return s.itf->GetData(Arg(u"text.txt")); }), 0);
    CComBSTR item;
    s.itf->get_ListItem(&item);
    EXPECT_EQ(std::u16string(item.View()), u"line one\r\nline two\r\n");

    ASSERT_EQ(s.RunToDone([&] { return s.itf->PutData(CComBSTR(u"hello"), Arg(u"d.txt")); }), 0);
    EXPECT_EQ(ReadFile(server.root() / "d.txt"), "hello");
    // Both temporary files were made there and are gone again.
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
