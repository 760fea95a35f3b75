// The multi-file walks over SFTP against OpenSSH's sshd: the same tree and cases as over FTP,
// what each walk reports, the removal phase with full paths and no directory changes, depth
// limits, the host's say in LoopItem and LoopError, a link cycle and Abort.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "sftp_walk_server.h"

namespace {

using namespace zev::walk_test;
using sftp_test::Logged;
using sftp_test::SftpSession;
using sftp_test::WalkServer;

TEST(SftpMultiFileWalk, LoopFilesAndDeleteFilesWalkTheWholeTree) {
    WalkServer server;
    Logged logged(server);
    SftpSession& s = logged.s;
    const std::string base = server.Remote("tree");
    {
        WalkHost host(s);
        EXPECT_EQ(Walk(s, [&] { return s.itf->LoopFiles(Arg(U16(base)), Arg(LONG(0))); }), 0);
        ExpectTreeWalk(host, TreeWalk(base), base);
        EXPECT_TRUE(host.errors.empty());
        EXPECT_EQ(s.Count(Ev::ListItems), 0u);
        // A file the listing showed is never probed as a folder.
        for (const std::string& opened : server.Requests("opendir"))
            EXPECT_EQ(opened.find(".txt"), std::string::npos) << opened;
    }
    {
        // Exactly the tree and the link go, the link's target stays, and so does the base.
        const size_t listedBefore = server.Requests("opendir").size();
        WalkHost host(s);
        EXPECT_EQ(Walk(s, [&] { return s.itf->DeleteFiles(Arg(U16(base)), Arg(LONG(0))); }), 0);
        EXPECT_TRUE(host.errors.empty());
        EXPECT_TRUE(fs::is_directory(base));
        EXPECT_TRUE(fs::is_empty(base));
        EXPECT_EQ(Contents(server.dir.path() / "target" / "t.txt"), "target");
        // The link itself was removed, never probed as a folder.
        const std::vector<std::string> removed = server.Requests("remove");
        EXPECT_NE(std::find(removed.begin(), removed.end(), base + "/link"), removed.end());
        for (const std::string& opened : server.Requests("opendir", listedBefore))
            EXPECT_EQ(opened.find("/link"), std::string::npos) << opened;
        // Folders go in the reverse order of their discovery, so every sub-folder before its
        // parent, each by its full path.
        std::vector<std::string> discovered;
        for (const WalkItem& i : host.items)
            if (i.type == typeDirectory) discovered.push_back(Utf16ToUtf8(i.remote));
        std::reverse(discovered.begin(), discovered.end());
        const std::vector<std::string> removedFolders = server.Requests("rmdir");
        EXPECT_EQ(removedFolders, discovered);
        std::vector<std::string> sorted = removedFolders;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted,
                  (std::vector<std::string>{base + "/empty", base + "/sub", base + "/sub/deep"}));
        EXPECT_LT(std::find(removedFolders.begin(), removedFolders.end(), base + "/sub/deep"),
                  std::find(removedFolders.begin(), removedFolders.end(), base + "/sub"));
        EXPECT_EQ(s.obj->WalkerCwdPending, 0);
    }
}

TEST(SftpMultiFileWalk, MaxLevelLimitsHowDeepTheWalkGoes) {
    WalkServer server;
    Logged logged(server);
    SftpSession& s = logged.s;
    const std::string base = server.Remote("tree");
    for (const MaxLevelCase& c : MaxLevelCases(base)) {
        SCOPED_TRACE(c.name);
        WalkHost host(s);
        EXPECT_EQ(Walk(s,
                       [&] {
                           return s.itf->LoopFiles(Arg(U16(base)),
                                                   c.maxLevel ? Arg(*c.maxLevel) : Arg());
                       }),
                  0);
        ExpectTreeWalk(host, c.expected, base);
    }
}

TEST(SftpMultiFileWalk, TheHostRenamesAndSkipsItems) {
    WalkServer server;
    WriteFile(server.dir.path() / "up" / "renamed.txt", "instead");
    GiveTreeToTestUser(server.dir.path());
    Logged logged(server);
    SftpSession& s = logged.s;
    const std::string base = server.Remote("tree");
    WalkHost host(s);
    // The handler's names are the ones acted on; a skipped folder is neither emptied nor
    // removed, and a skipped link is not removed.
    host.onItem = [&](WalkItem& item, bool& skip) {
        if (item.remote == U16(base + "/a.txt")) item.remote = U16(server.Remote("up/renamed.txt"));
        skip = item.remote == U16(base + "/sub") || item.remote == U16(base + "/link");
    };
    host.onError = [](const WalkItem&) { return 0; };
    EXPECT_EQ(Walk(s, [&] { return s.itf->DeleteFiles(Arg(U16(base)), Arg(LONG(0))); }), 0);
    EXPECT_EQ(Contents(server.dir.path() / "tree" / "a.txt"), "alpha");
    EXPECT_FALSE(fs::exists(server.dir.path() / "up" / "renamed.txt"));
    EXPECT_EQ(Contents(server.dir.path() / "tree" / "sub" / "b.txt"), "bravo");
    EXPECT_TRUE(fs::is_symlink(server.dir.path() / "tree" / "link"));
    EXPECT_FALSE(fs::exists(server.dir.path() / "tree" / "big.bin"));
    EXPECT_FALSE(fs::exists(server.dir.path() / "tree" / "empty"));
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(server.Requests("rmdir"), std::vector<std::string>{base + "/empty"});
}

TEST(SftpMultiFileWalk, TheHostDecidesWhetherAFailedItemEndsTheWalk) {
    WalkServer server;
    const fs::path deep = server.dir.path() / "tree" / "sub" / "deep";
    // The test user may not change that folder: its files and the folder itself stay.
    ASSERT_EQ(chmod(deep.c_str(), 0555), 0);
    Logged logged(server);
    SftpSession& s = logged.s;
    const std::string base = server.Remote("tree");
    {
        // Leaving the code: the first failure ends the walk with its Done.
        WalkHost host(s);
        const LONG code = Walk(s, [&] { return s.itf->DeleteFiles(Arg(U16(base)), Arg(LONG(0))); });
        EXPECT_NE(code, 0);
        ASSERT_EQ(host.errors.size(), 1u);
        EXPECT_EQ(host.errors[0].code, code);
        EXPECT_EQ(host.errors[0].type, typeFile);
        EXPECT_EQ(ParentOf(Utf16ToUtf8(host.errors[0].remote)), base + "/sub/deep");
        EXPECT_EQ(s.obj->LastError, code);
        EXPECT_FALSE(fs::exists(server.dir.path() / "tree" / "a.txt"));
        EXPECT_TRUE(server.Requests("rmdir").empty());
    }
    {
        // Clearing it: every other item is handled; the folders that keep contents fail too.
        WalkHost host(s);
        host.onError = [](const WalkItem&) { return 0; };
        EXPECT_EQ(Walk(s, [&] { return s.itf->DeleteFiles(Arg(U16(base)), Arg(LONG(0))); }), 0);
        // The two files of the folder (in the server's order), then the folders that kept
        // them, the deeper first.
        std::vector<std::u16string> failed;
        for (const WalkItem& e : host.errors) failed.push_back(e.remote);
        ASSERT_EQ(failed.size(), 4u);
        std::sort(failed.begin(), failed.begin() + 2);
        EXPECT_EQ(failed, (std::vector<std::u16string>{
                              U16(base + "/sub/deep/c.bin"), U16(base + "/sub/deep/zero.bin"),
                              U16(base + "/sub/deep"), U16(base + "/sub")}));
        EXPECT_EQ(s.obj->LastError, 0);
        EXPECT_EQ(Snapshot(base, false), (TreeSnapshot{{"sub", "<dir>"},
                                                       {"sub/deep", "<dir>"},
                                                       {"sub/deep/c.bin", Digest(Noise(7000, 3))},
                                                       {"sub/deep/zero.bin", Digest("")}}));
    }
    {
        // Blocking: the call's result is the error.
        ASSERT_EQ(chmod(deep.c_str(), 0755), 0);
        ASSERT_EQ(chmod((server.dir.path() / "tree").c_str(), 0555), 0);
        WalkHost host(s);
        s.itf->put_Blocking(VARIANT_TRUE);
        EXPECT_TRUE(FAILED(s.itf->DeleteFiles(Arg(U16(base)), Arg(LONG(0)))));
        s.itf->put_Blocking(VARIANT_FALSE);
        EXPECT_NE(s.obj->LastError, 0);
        EXPECT_EQ(s.obj->Job, nullptr);
        ASSERT_EQ(chmod((server.dir.path() / "tree").c_str(), 0755), 0);
    }
}

TEST(SftpMultiFileWalk, NothingToWalkEndsWithOneDone) {
    WalkServer server;
    Logged logged(server);
    SftpSession& s = logged.s;
    WalkHost host(s);
    // A remote base that cannot be listed is the walk's failed item.
    EXPECT_EQ(Walk(s, [&] { return s.itf->LoopFiles(Arg(U16(server.Remote("none"))), Arg()); }),
              30031);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].code, 30031);
    EXPECT_EQ(s.obj->LastError, 30031);
    // An empty folder: one Done, nothing reported.
    host.errors.clear();
    EXPECT_EQ(Walk(s, [&] { return s.itf->DeleteFiles(Arg(U16(server.Remote("up"))), Arg()); }), 0);
    EXPECT_TRUE(host.items.empty());
    EXPECT_TRUE(host.errors.empty());
    EXPECT_TRUE(fs::is_directory(server.dir.path() / "up"));
    // An empty local folder, and one that does not exist: nothing sent, nothing reported.
    TempDir local;
    for (const fs::path& source : {local.path(), local.path() / "none"}) {
        EXPECT_EQ(Walk(s,
                       [&] {
                           return s.itf->PutFiles(Arg(U16(source.string())),
                                                  Arg(U16(server.Remote("up"))), Arg());
                       }),
                  0);
    }
    EXPECT_TRUE(host.items.empty());
    EXPECT_TRUE(server.Requests("mkdir").empty());
    EXPECT_TRUE(server.Requests("open").empty());
}

TEST(SftpMultiFileWalk, ALinkCycleOnARealServerEnds) {
    // The server's own system stops resolving the loop at some depth; the walk then ends.
    WalkServer server;
    const fs::path cycle = server.dir.path() / "cycle";
    fs::create_directory(cycle);
    WriteFile(cycle / "x.txt", "x");
    fs::create_directory_symlink(".", cycle / "loop");
    GiveTreeToTestUser(server.dir.path());
    Logged logged(server);
    SftpSession& s = logged.s;
    WalkHost host(s);
    host.onError = [](const WalkItem&) { return 0; };
    EXPECT_EQ(Walk(s, [&] { return s.itf->LoopFiles(Arg(U16(cycle.string())), Arg(LONG(0))); }), 0);
    const std::string base = cycle.string();
    const size_t baseSlashes = std::count(base.begin(), base.end(), '/');
    for (const WalkItem& i : host.items)
        EXPECT_LE(size_t(std::count(i.remote.begin(), i.remote.end(), u'/')), baseSlashes + 65);
    EXPECT_GT(host.items.size(), 4u);
}

TEST(SftpMultiFileWalk, AbortEndsTheWalkWithTheRunningItemsDone) {
    WalkServer server;
    Logged logged(server);
    SftpSession& s = logged.s;
    const std::string base = server.Remote("tree");
    WalkHost host(s);
    bool aborted = false;
    host.onEvent = [&](DISPID id) {
        if (id == Ev::StateChange && !aborted && s.obj->State == ListingDirectory &&
            s.obj->LoopItemRemote.View() == U16(base + "/sub")) {
            aborted = true;
            s.itf->Abort();
        }
    };
    EXPECT_EQ(Walk(s, [&] { return s.itf->DeleteFiles(Arg(U16(base)), Arg(LONG(0))); }), 40551);
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(Contents(server.dir.path() / "tree" / "sub" / "b.txt"), "bravo");
    EXPECT_TRUE(server.Requests("rmdir").empty());
    EXPECT_EQ(s.obj->State, Connected);
    // Aborted from LoopItem, between items: the walk's own Done(40551) is the only one.
    host.onEvent = nullptr;
    host.items.clear();
    host.onItem = [&](WalkItem& item, bool&) {
        if (item.remote == U16(base + "/sub")) s.itf->Abort();
    };
    EXPECT_EQ(Walk(s, [&] { return s.itf->LoopFiles(Arg(U16(base)), Arg(LONG(0))); }), 40551);
    EXPECT_EQ(host.items.back().remote, U16(base + "/sub"));
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(s.obj->LastError, 40551);
    // The session goes on: the next walk runs whole.
    host.onItem = nullptr;
    EXPECT_EQ(Walk(s, [&] { return s.itf->LoopFiles(Arg(U16(base + "/sub")), Arg(LONG(0))); }), 0);
}

}  // namespace
