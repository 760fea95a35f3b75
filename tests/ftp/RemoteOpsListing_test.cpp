// Listings through the main object against real servers, plain and explicit FTPS: a folder
// holding a file, a folder, a symlink, a name with spaces and a UTF-8 name, read item by item
// through DirItems (ListDir) and as names (ListNames); and Abort during a large download or
// upload, after which the session goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/ftp/DirItemsSummary.h"
#include "tests/ftp/RemoteOpsPeers.h"
#include "tests/harness/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace zev::harness;
using namespace zev::test;

const std::u16string kUtf8Name = u"caf\u00e9.txt";

TEST(RemoteOpsListing, FolderItemByItemOnEveryServer) {
    for (const RemoteOpsServer& c : RemoteOpsServers()) {
        SCOPED_TRACE(c.name);
        auto server = StartServer(c);
        server->AddFile("list/report.txt", "12345");
        server->AddFile("list/docs/inside.txt", "x");
        server->AddFile("list/my file name.txt", "abc");
        server->AddFile("list/caf\xC3\xA9.txt", "utf8");
        fs::create_symlink("report.txt", server->root() / "list" / "link");

        ObjectSession s;
        ASSERT_EQ(s.ConnectAndWait(*server, c.protocol), 0);
        ASSERT_EQ(s.itf->put_Blocking(VARIANT_TRUE), S_OK);

        const size_t listItems = s.Count(Ev::ListItems);
        ASSERT_EQ(s.itf->ListDir(Arg(u"/list")), S_OK) << server->Logs();
        EXPECT_GT(s.Count(Ev::ListItems), listItems);
        CComBSTR text;
        EXPECT_EQ(s.itf->get_ListItem(&text), S_OK);
        EXPECT_GT(text.Length(), 0u);
        auto items = DirItemsSummary(s);
        EXPECT_EQ(items[u"report.txt"], "f|5");
        EXPECT_EQ(items[u"my file name.txt"], "f|3");
        EXPECT_EQ(items[kUtf8Name], "f|4");
        EXPECT_EQ(items[u"docs"].substr(0, 1), "d");
        EXPECT_EQ(items[u"link"].substr(0, 1), "l");
        EXPECT_EQ(items.size(), 5u);

        // Names only: the same five, and the previous collection is gone.
        ASSERT_EQ(s.itf->ListNames(Arg(u"/list")), S_OK) << server->Logs();
        auto names = DirItemsSummary(s);
        for (const std::u16string& n :
             {std::u16string(u"report.txt"), std::u16string(u"my file name.txt"), kUtf8Name,
              std::u16string(u"docs"), std::u16string(u"link")})
            EXPECT_EQ(names.count(n), 1u) << std::string(n.begin(), n.end());
        EXPECT_EQ(names.size(), 5u);
        EXPECT_EQ(s.obj->State, Connected);
    }
}

TEST(RemoteOpsListing, AbortDuringALargeDownloadLeavesTheSessionUsable) {
    for (const RemoteOpsServer& c : RemoteOpsServers()) {
        SCOPED_TRACE(c.name);
        auto server = StartServer(c);
        server->AddFile("big.bin", std::string(16 << 20, 'z'));
        server->AddFile("small.txt", "small");
        TempDir local;

        ObjectSession s;
        ASSERT_EQ(s.ConnectAndWait(*server, c.protocol), 0);
        // Slow enough that the abort meets the transfer half way.
        ASSERT_EQ(s.itf->put_MaxTransferRate(2 << 20), S_OK);
        const size_t progress = s.Count(Ev::Progress);
        const size_t done = s.Count(Ev::Done);
        ASSERT_EQ(s.itf->GetFile(Arg(Wide((local.path() / "big.bin").string())), Arg(u"/big.bin")),
                  S_OK);
        ASSERT_TRUE(s.WaitFor(Ev::Progress, progress + 1));
        EXPECT_EQ(s.itf->Abort(), S_OK);
        EXPECT_EQ(s.itf->Abort(), S_OK);  // a second one sends nothing more
        ASSERT_TRUE(s.WaitFor(Ev::Done, done + 1)) << server->Logs();
        EXPECT_EQ(s.Last(Ev::Done).numbers.at(0), 40551);
        EXPECT_EQ(s.Last(Ev::Done).texts.at(0), u"Action aborted: broken pipe.");
        EXPECT_EQ(s.obj->State, Connected);
        EXPECT_EQ(s.Count(Ev::Done), done + 1);
        EXPECT_LT(fs::file_size(local.path() / "big.bin"), size_t(16) << 20);

        // The session goes on: a command, then a whole download.
        ASSERT_EQ(s.itf->put_MaxTransferRate(0), S_OK);
        ASSERT_EQ(s.itf->put_Blocking(VARIANT_TRUE), S_OK);
        LONG size = 0;
        EXPECT_EQ(s.itf->GetSize(Arg(u"/small.txt"), &size), S_OK) << server->Logs();
        EXPECT_EQ(size, 5);
        EXPECT_EQ(
            s.itf->GetFile(Arg(Wide((local.path() / "small.txt").string())), Arg(u"/small.txt")),
            S_OK)
            << server->Logs();
        EXPECT_EQ(fs::file_size(local.path() / "small.txt"), 5u);
    }
}

// An Abort from the host's StateChange handler at each entry into ListingDirectory, while the
// TYPE, CWD and PASV (or PORT) steps are still to come or under way: no LIST has gone out, so
// there is no transfer for ABOR to end; the listing still ends with 40551 alone and the
// following commands get their own replies. Passive mode enters the State once more, just
// before LIST.
TEST(RemoteOpsListing, AbortBeforeTheListCommandKeepsRepliesInStep) {
    for (const RemoteOpsServer& c : RemoteOpsServers())
        for (const bool passive : {true, false})
            for (int entry = 1; entry <= (passive ? 3 : 2); ++entry) {
                SCOPED_TRACE(std::string(c.name) + (passive ? " passive" : " active") +
                             " at entry " + std::to_string(entry));
                auto server = StartServer(c);
                server->AddFile("list/report.txt", "12345");
                server->AddFile("small.txt", "small");

                ObjectSession s;
                ASSERT_EQ(s.ConnectAndWait(*server, c.protocol), 0);
                ASSERT_EQ(s.itf->put_Passive(passive ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
                const size_t done = s.Count(Ev::Done);
                int entries = 0;
                s.sink.action = [&](DISPID id, DISPPARAMS*) {
                    if (id == Ev::StateChange && s.obj->State == ListingDirectory &&
                        ++entries == entry) {
                        EXPECT_EQ(s.itf->Abort(), S_OK);
                    }
                };
                ASSERT_EQ(s.itf->ListDir(Arg(u"/list")), S_OK);
                ASSERT_TRUE(s.WaitFor(Ev::Done, done + 1)) << server->Logs();
                s.sink.action = nullptr;
                ASSERT_GE(entries, entry);
                EXPECT_EQ(s.Last(Ev::Done).numbers.at(0), 40551) << server->Logs();
                EXPECT_EQ(s.obj->State, Connected);

                ASSERT_EQ(s.itf->put_Blocking(VARIANT_TRUE), S_OK);
                LONG size = 0;
                EXPECT_EQ(s.itf->GetSize(Arg(u"/small.txt"), &size), S_OK) << server->Logs();
                EXPECT_EQ(size, 5);
                EXPECT_EQ(s.itf->MakeDir(Arg(u"/after abort")), S_OK) << server->Logs();
                EXPECT_TRUE(fs::is_directory(server->root() / "after abort"));
                ASSERT_EQ(s.itf->ListDir(Arg(u"/list")), S_OK) << server->Logs();
                EXPECT_EQ(DirItemsSummary(s)[u"report.txt"], "f|5");
                EXPECT_EQ(s.Count(Ev::Done), done + 4);
            }
}

// Throttled too: a server that stops reading after ABOR leaves the throttled socket's queue
// full, so the data connection must go without waiting for it to drain.
TEST(RemoteOpsListing, AbortDuringALargeUploadLeavesTheSessionUsable) {
    for (const RemoteOpsServer& c : RemoteOpsServers())
        for (const LONG rate : {0, 4000000}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate));
            auto server = StartServer(c);
            TempDir local;
            const fs::path big = local.Write("big.bin", std::string(16 << 20, 'u'));

            ObjectSession s;
            ASSERT_EQ(s.ConnectAndWait(*server, c.protocol), 0);
            ASSERT_EQ(s.itf->put_MaxTransferRate(rate), S_OK);
            const size_t progress = s.Count(Ev::Progress);
            const size_t done = s.Count(Ev::Done);
            ASSERT_EQ(s.itf->PutFile(Arg(Wide(big.string())), Arg(u"/big.bin")), S_OK);
            ASSERT_TRUE(s.WaitFor(Ev::Progress, progress + 1));
            EXPECT_EQ(s.itf->Abort(), S_OK);
            ASSERT_TRUE(s.WaitFor(Ev::Done, done + 1)) << server->Logs();
            EXPECT_EQ(s.Last(Ev::Done).numbers.at(0), 40551);
            EXPECT_EQ(s.obj->State, Connected);

            ASSERT_EQ(s.itf->put_Blocking(VARIANT_TRUE), S_OK);
            EXPECT_EQ(s.itf->MakeDir(Arg(u"/after abort")), S_OK) << server->Logs();
            EXPECT_TRUE(fs::is_directory(server->root() / "after abort"));
            EXPECT_EQ(s.Count(Ev::Done), done + 2);
        }
}

}  // namespace
