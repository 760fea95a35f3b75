// Listings as proftpd, pure-ftpd and vsftpd really send them, fetched with curl, parsed and
// checked: a folder with a file, a symlink, a name with spaces and a UTF-8 name.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "listing/DirItems.h"
#include "listing_test_util.h"
#include "tests/harness/harness.h"
#include "tests/harness/stock_clients.h"

namespace {

using namespace listing_test;
using zev::harness::FtpServer;

struct ServerCase {
    const char* name;
    std::function<std::unique_ptr<FtpServer>()> make;
    bool mlsd;
};

void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << c.name;
}

template <typename Server>
std::function<std::unique_ptr<FtpServer>()> Make() {
    return [] { return std::make_unique<Server>(); };
}

const ServerCase kServers[] = {
    {"Vsftpd", Make<zev::harness::Vsftpd>(), false},
    {"Proftpd", Make<zev::harness::Proftpd>(), true},
    {"PureFtpd", Make<zev::harness::PureFtpd>(), true},
};

class RealServerListing : public ::testing::TestWithParam<ServerCase> {
  protected:
    void SetUp() override {
        server_ = GetParam().make();
        server_->AddFile("report.txt", "12345");
        server_->AddFile("docs/inside.txt", "x");
        server_->AddFile("my file name.txt", "abc");
        server_->AddFile("caf\xC3\xA9.txt", "utf8");
        std::filesystem::create_symlink("report.txt", server_->root() / "link");
    }

    // The listing text a stock client receives for command (LIST or MLSD) on "/".
    std::string Fetch(const char* command) {
        auto r = zev::harness::Curl(*server_, {"--request", command, server_->Url("/")});
        EXPECT_EQ(r.exit_code, 0) << r.err << server_->Logs();
        return r.out;
    }

    // name -> type|size of what the listing yields, "." and ".." left out.
    std::map<std::string, std::string> Parse(const std::string& text, LONG format,
                                             ListingSession* session) {
        Held<CDirItems> items(CDirItems::Create());
        items->ParseListing(text, {}, format, *session);
        std::map<std::string, std::string> out;
        for (const CDirItem* item : items->Items) {
            const std::string name = Utf8(item->Name);
            if (name == "." || name == "..") continue;
            const char* type = item->Type == typeDirectory ? "d"
                               : item->Type == typeSymlink ? "l"
                                                           : "f";
            out[name] = std::string(type) + "|" + std::to_string(item->Size);
            EXPECT_NE(item->ModificationTime.wYear, 1970) << name;
        }
        return out;
    }

    ScopedTz tz_{"UTC"};
    std::unique_ptr<FtpServer> server_;
};

// Both listing forms give the same entries: sizes, a directory and the link (proftpd's MLSD
// says OS.unix=symlink, pure-ftpd's OS.unix=slink; both are links of 10 bytes, the length
// of their target's name).
TEST_P(RealServerListing, ListAndMlsdText) {
    for (const LONG format : {LONG(fmtAuto), fmtMlsd}) {
        if (format == fmtMlsd && !GetParam().mlsd) continue;  // vsftpd has no MLSD
        const std::string text = Fetch(format == fmtMlsd ? "MLSD" : "LIST");
        ListingSession session;
        auto items = Parse(text, format, &session);
        EXPECT_EQ(items["report.txt"], "f|5") << text;
        EXPECT_EQ(items["my file name.txt"], "f|3") << text;
        EXPECT_EQ(items["caf\xC3\xA9.txt"], "f|4") << text;
        EXPECT_EQ(items["docs"].substr(0, 1), "d") << text;
        EXPECT_EQ(items["link"], "l|10") << text;
        EXPECT_EQ(items.size(), 5u) << text;
        EXPECT_TRUE(session.Utf8Encoding && session.Utf8Settled);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServerListing, ::testing::ValuesIn(kServers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
