// GetFiles, PutFiles, DeleteFiles and LoopFiles against real servers, plain and over explicit
// FTPS: whole trees down and up, compared file by file, what each walk reports, depth limits,
// the host's say in LoopItem and LoopError, link cycles, local failures and Abort.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "tests/ftp/RemoteOpsPeers.h"
#include "tests/ftp/WalkSupport.h"

namespace {

using namespace zev::walk_test;

// Connects in its constructor, so a test has a session ready to walk. Settings that affect the TLS
// handshake must be made before ConnectAndWait.
struct Session {
    explicit Session(const RemoteOpsServer& c, const FtpServer& server) {
        // proftpd's TLS 1.3 session tickets on data connections are the data channel's own
        // tests' subject; here the walk is.
        if (c.tls != zev::harness::FtpTls::None && std::string(c.name).rfind("proftpd", 0) == 0)
            s.itf->put_SecureMethod(TLSv12);
        // A constructor cannot use ASSERT, so a failed connect is recorded here and the test runs
        // on into its walks.
        EXPECT_EQ(s.ConnectAndWait(server, c.protocol), 0) << server.Logs();
        s.itf->put_UTF8Encoding(VARIANT_TRUE);
    }
    // Built before the constructor's body runs, which is why that body can already set properties
    // on it.
    ObjectSession s;
};

// Four walks share one session on each server, and their order matters: LoopFiles and GetFiles
// need /tree whole, PutFiles works in /up, and DeleteFiles empties /tree at the end.
TEST(MultiFileWalk, WholeTreesOnEveryServerAndMode) {
    for (const RemoteOpsServer& c : RemoteOpsServers()) {
        SCOPED_TRACE(c.name);
        auto server = StartServer(c);
        MakeWalkTree(server->root());
        const fs::path root = server->root();
        fs::create_directory(root / "up");
        // The folder was made by the test process; the account that logs on needs to be able to
        // create files in it.
        GiveTreeToTestUser(root / "up");
        TempDir local;
        Session session(c, *server);
        ObjectSession& s = session.s;

        {
            WalkHost host(s);
            EXPECT_EQ(Walk(s, [&] { return s.itf->LoopFiles(Arg(u"/tree"), Arg(LONG(0))); }), 0);
            ExpectTreeWalk(host, TreeWalk("/tree"), "/tree");
            EXPECT_TRUE(host.errors.empty());
            // The listings a walk makes for itself do not surface as ListItems events.
            EXPECT_EQ(s.Count(Ev::ListItems), 0u);
        }
        {
            // Into an empty local folder; the linked folder's files come as its probe gives.
            WalkHost host(s);
            const fs::path into = local.path() / "got";
            fs::create_directory(into);
            EXPECT_EQ(Walk(s,
                           [&] {
                               return s.itf->GetFiles(Arg(U16(into.string())), Arg(u"/tree"),
                                                      Arg(LONG(0)));
                           }),
                      0);
            // Every file arrives under its own name, the one outside Windows-1252 too.
            EXPECT_EQ(Snapshot(into, false), Snapshot(root / "tree", true));
            // A file the listing showed is never probed as a folder.
            for (const std::u16string& command : s.RepliedCommands())
                if (command.rfind(u"CWD ", 0) == 0) {
                    // Catches a walk that tries CWD on a file name to learn its type, which would
                    // cost a round trip for each file.
                    EXPECT_EQ(command.find(u".txt"), std::u16string::npos) << Utf16ToUtf8(command);
                }
            // ItemFor may find nothing, so the optional is asserted before it is read.
            const std::optional<WalkItem> utf8 = ItemFor(host, U16("/tree/" + kUtf8Name));
            ASSERT_TRUE(utf8);
            EXPECT_EQ(utf8->local, U16((into / kUtf8Name).string()));
            EXPECT_EQ(std::u16string(s.obj->RemotePath.View()).substr(0, 6), u"/tree/");
            // The items of the walk's last listing are not left behind in the session's own
            // directory items.
            EXPECT_EQ(DirItemsCount(s), 0);
        }
        {
            // Up, blocking: the call returns with the walk done.
            const fs::path src = MakeUploadTree(local);
            // Walk is not used here: with Blocking set, PutFiles returns after the walk has ended,
            // so the Done event can be read straight after the call.
            s.itf->put_Blocking(VARIANT_TRUE);
            WalkHost host(s);
            EXPECT_EQ(s.itf->PutFiles(Arg(U16(src.string())), Arg(u"/up"), Arg(LONG(0))), S_OK);
            // Set back because the DeleteFiles walk below runs through Walk, as the first two did.
            s.itf->put_Blocking(VARIANT_FALSE);
            EXPECT_EQ(s.Last(Ev::Done).numbers.at(0), 0);
            EXPECT_EQ(Snapshot(root / "up", false), Snapshot(src, false));
        }
        {
            // Exactly the tree and the link go; the link's target stays, and so does the base.
            WalkHost host(s);
            EXPECT_EQ(Walk(s, [&] { return s.itf->DeleteFiles(Arg(u"/tree"), Arg(LONG(0))); }), 0);
            EXPECT_TRUE(fs::is_directory(root / "tree"));
            EXPECT_TRUE(fs::is_empty(root / "tree"));
            EXPECT_EQ(Contents(root / "target" / "t.txt"), "target");
            EXPECT_TRUE(host.errors.empty());
            // Folders go deepest first.
            std::vector<std::u16string> removed;
            for (const std::u16string& command : s.RepliedCommands())
                if (command.rfind(u"RMD ", 0) == 0) removed.push_back(command);
            // FTP removes a folder when it is empty, so deep has to go before sub. Neither /tree
            // nor /tree/link may appear: the base is kept, and a link is not removed as a folder.
            EXPECT_EQ(removed, (std::vector<std::u16string>{u"RMD /tree/sub/deep", u"RMD /tree/sub",
                                                            u"RMD /tree/empty"}));
        }
    }
}

TEST(MultiFileWalk, MaxLevelLimitsHowDeepTheWalkGoes) {
    Vsftpd server;
    MakeWalkTree(server.root());
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server), 0);
    s.itf->put_UTF8Encoding(VARIANT_TRUE);
    for (const MaxLevelCase& c : MaxLevelCases("/tree")) {
        SCOPED_TRACE(c.name);
        // A fresh host for each case, so the items checked against c.expected are those of this
        // walk, while the connection is reused.
        WalkHost host(s);
        EXPECT_EQ(Walk(s,
                       [&] {
                           // A case without a maxLevel passes Arg(), the omitted argument, so the
                           // default depth can be checked beside the explicit ones.
                           return s.itf->LoopFiles(Arg(u"/tree"),
                                                   c.maxLevel ? Arg(*c.maxLevel) : Arg());
                       }),
                  0);
        ExpectTreeWalk(host, c.expected, "/tree");
    }
}

TEST(MultiFileWalk, TheHostRenamesAndSkipsItems) {
    Vsftpd server;
    MakeWalkTree(server.root());
    TempDir local, logs;
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server), 0);
    const fs::path log = logs.path() / "debug.log";
    // Set after the logon, so the log that is searched below covers the walk and not the connect.
    s.itf->put_DebugFile(CComBSTR(U16(log.string())));
    {
        WalkHost host(s);
        // The host answers through both references: a changed item.local redirects the download,
        // and skip drops the item. The assignment to skip runs for each item, so no earlier answer
        // carries over.
        host.onItem = [&](WalkItem& item, bool& skip) {
            if (item.remote == u"/tree/a.txt")
                item.local = U16((local.path() / "renamed.txt").string());
            skip = item.remote == u"/tree/sub" || item.remote == u"/tree/link" ||
                   item.remote == u"/tree/big.bin";
        };
        EXPECT_EQ(Walk(s,
                       [&] {
                           return s.itf->GetFiles(Arg(U16(local.path().string())), Arg(u"/tree"),
                                                  Arg(LONG(0)));
                       }),
                  0);
        EXPECT_EQ(Contents(local.path() / "renamed.txt"), "alpha");
        // The log names the item by its remote name, although the file was written as renamed.txt.
        EXPECT_NE(Contents(log).find("GetFiles: getting file a.txt\r\n"), std::string::npos);
        // The entry "sub/." is the folder's own marker, which is reported before the item for the
        // folder itself.
        EXPECT_NE(Contents(log).find("GetFiles: getting file sub/."), std::string::npos);
        EXPECT_FALSE(fs::exists(local.path() / "a.txt"));
        EXPECT_FALSE(fs::exists(local.path() / "big.bin"));
        // The marker came before the folder was skipped: the local folder is there, empty.
        EXPECT_TRUE(fs::is_directory(local.path() / "sub"));
        EXPECT_TRUE(fs::is_empty(local.path() / "sub"));
        // An item below /tree/sub/ fails unless it is the marker: /tree/sub/b.txt would fail,
        // /tree/sub/. passes, and /tree/sub passes because it lacks the trailing slash.
        for (const WalkItem& i : host.items)
            EXPECT_NE(i.remote.rfind(u"/tree/sub/", 0) == 0 && i.remote != u"/tree/sub/.", true);
        // A skipped link is neither listed nor fetched as a file.
        EXPECT_EQ(std::count_if(host.items.begin(), host.items.end(),
                                [](const WalkItem& i) { return i.remote == u"/tree/link"; }),
                  1);
    }
    {
        // A skipped folder is neither emptied nor removed.
        WalkHost host(s);
        // This block comes second because it deletes the tree the download above reads. sub is
        // skipped as one item, so b.txt inside it must survive without being named here.
        host.onItem = [](WalkItem& item, bool& skip) { skip = item.remote == u"/tree/sub"; };
        EXPECT_EQ(Walk(s, [&] { return s.itf->DeleteFiles(Arg(u"/tree"), Arg(LONG(0))); }), 0);
        EXPECT_EQ(Contents(server.root() / "tree" / "sub" / "b.txt"), "bravo");
        EXPECT_FALSE(fs::exists(server.root() / "tree" / "a.txt"));
        EXPECT_FALSE(fs::exists(server.root() / "tree" / "empty"));
        EXPECT_FALSE(fs::exists(server.root() / "tree" / "link"));
    }
}

TEST(MultiFileWalk, TheHostDecidesWhetherAFailedItemEndsTheWalk) {
    Vsftpd server;
    MakeWalkTree(server.root());
    // Mode 0 takes the read permission away while the name still shows in the folder's listing, so
    // the walk finds big.bin and fails when it fetches it.
    ASSERT_EQ(chmod((server.root() / "tree" / "big.bin").c_str(), 0), 0);
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server), 0);
    {
        TempDir local;
        WalkHost host(s);
        // The answer 0 clears the failure for the walk: it goes on, Done carries 0, and LastError
        // ends as 0 as well.
        host.onError = [](const WalkItem&) { return 0; };
        EXPECT_EQ(Walk(s,
                       [&] {
                           return s.itf->GetFiles(Arg(U16(local.path().string())), Arg(u"/tree"),
                                                  Arg(LONG(0)));
                       }),
                  0);
        ASSERT_EQ(host.errors.size(), 1u);
        EXPECT_EQ(host.errors[0].remote, u"/tree/big.bin");
        EXPECT_EQ(host.errors[0].type, typeFile);
        EXPECT_EQ(host.errors[0].code, 40550);
        // A file two folders down, to show that the walk went on into the rest of the tree.
        EXPECT_EQ(Contents(local.path() / "sub" / "deep" / "c.bin"), Noise(7000, 3));
        EXPECT_EQ(s.obj->LastError, 0);
    }
    {
        TempDir local;
        // No onError is set, so the failure stands: Done and LastError both carry the item's
        // 40550.
        WalkHost host(s);
        EXPECT_EQ(Walk(s,
                       [&] {
                           return s.itf->GetFiles(Arg(U16(local.path().string())), Arg(u"/tree"),
                                                  Arg(LONG(0)));
                       }),
                  40550);
        EXPECT_EQ(host.errors.size(), 1u);
        EXPECT_EQ(s.obj->LastError, 40550);
        // These two files lie on either side of big.bin in the walk's order: a.txt was fetched
        // before the failure, and "with space.txt" was never reached.
        EXPECT_EQ(Contents(local.path() / "a.txt"), "alpha");
        EXPECT_FALSE(fs::exists(local.path() / "with space.txt"));
    }
    {
        // Blocking: the call's result is the error.
        TempDir local;
        WalkHost host(s);
        s.itf->put_Blocking(VARIANT_TRUE);
        // Same failure with Blocking set: there is no Done to wait for, so the HRESULT of the call
        // has to tell the caller.
        EXPECT_TRUE(
            FAILED(s.itf->GetFiles(Arg(U16(local.path().string())), Arg(u"/tree"), Arg(LONG(0)))));
        s.itf->put_Blocking(VARIANT_FALSE);
        EXPECT_EQ(s.obj->LastError, 40550);
    }
}

TEST(MultiFileWalk, LocalNamesThatWouldBreakARemotePathAndLinkedFoldersAreNeverSent) {
    Vsftpd server;
    fs::create_directories(server.root() / "up");
    GiveTreeToTestUser(server.root());
    TempDir local, outside;
    const fs::path src = local.path() / "src";
    local.Write("src/ok.txt", "ok");
    // Linux allows a backslash and a line break in file names, but in a command the break would
    // end the line early and the backslash can read as a separator.
    local.Write("src/back\\slash.txt", "no");
    local.Write("src/line\nbreak.txt", "no");
    local.Write("src/dir/inner.txt", "in");
    outside.Write("secret.txt", "outside");
    // Were this link followed, secret.txt would turn up below up/linked; the exact snapshot at the
    // end would show it.
    fs::create_directory_symlink(outside.path(), src / "linked");
    fs::create_symlink(src / "ok.txt", src / "file-link.txt");
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server), 0);
    WalkHost host(s);
    host.onError = [](const WalkItem&) { return 0; };
    EXPECT_EQ(
        Walk(s, [&] { return s.itf->PutFiles(Arg(U16(src.string())), Arg(u"/up"), Arg(LONG(0))); }),
        0);
    std::vector<std::u16string> refused;
    for (const WalkItem& e : host.errors) {
        EXPECT_EQ(e.code, 30009);
        refused.push_back(e.remote);
    }
    // Local folders are read in no fixed order, so the refused names are sorted before they are
    // compared.
    std::sort(refused.begin(), refused.end());
    EXPECT_EQ(refused, (std::vector<std::u16string>{u"/up/back\\slash.txt", u"/up/line\nbreak.txt",
                                                    u"/up/linked"}));
    // A link to a file is sent as the file it names.
    EXPECT_EQ(Snapshot(server.root() / "up", false), (TreeSnapshot{{"dir", "<dir>"},
                                                                   {"dir/inner.txt", Digest("in")},
                                                                   {"file-link.txt", Digest("ok")},
                                                                   {"ok.txt", Digest("ok")}}));
}

TEST(MultiFileWalk, NothingToWalkEndsWithOneDone) {
    Vsftpd server;
    TempDir local;
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server), 0);
    // Counted after the logon, so any command a PutFiles walk sends shows up as a difference.
    const size_t commands = s.RepliedCommands().size();
    // One host serves the three walks: its errors are those of all of them, so the single error
    // found later also shows that the two uploads reported none.
    WalkHost host(s);
    // An empty local folder, and one that does not exist: no command at all.
    EXPECT_EQ(
        Walk(s, [&] { return s.itf->PutFiles(Arg(U16(local.path().string())), Arg(u"/"), Arg()); }),
        0);
    EXPECT_EQ(Walk(s,
                   [&] {
                       return s.itf->PutFiles(Arg(U16((local.path() / "none").string())), Arg(u"/"),
                                              Arg());
                   }),
              0);
    EXPECT_EQ(s.RepliedCommands().size(), commands);
    EXPECT_TRUE(host.items.empty());
    // A remote base that cannot be listed is the walk's failed item.
    EXPECT_EQ(Walk(s, [&] { return s.itf->LoopFiles(Arg(u"/no such folder"), Arg()); }), 40550);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].code, 40550);
    EXPECT_EQ(s.obj->LastError, 40550);
    // Not connected: refused at once, nothing starts.
    ObjectSession idle;
    EXPECT_TRUE(FAILED(idle.itf->GetFiles(Arg(U16(local.path().string())), Arg(u"/"), Arg())));
    // The refusal comes back with the call itself: the error is in the HRESULT and in LastError,
    // no Job is left behind, and no Done event follows.
    EXPECT_EQ(idle.obj->LastError, 30002);
    EXPECT_EQ(idle.obj->Job, nullptr);
    EXPECT_EQ(idle.Count(Ev::Done), 0u);
}

TEST(MultiFileWalk, ALinkCycleOnARealServerEnds) {
    // The server's own system stops resolving the loop at some depth; the walk then ends.
    Vsftpd server;
    server.AddFile("cycle/x.txt", "x");
    // The target "." is resolved from the folder that holds the link, so cycle/loop is cycle
    // again, as is cycle/loop/loop.
    fs::create_directory_symlink(".", server.root() / "cycle" / "loop");
    GiveTreeToTestUser(server.root());
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server), 0);
    WalkHost host(s);
    // Whatever fails where the server stops resolving is waved through, so the walk has to come to
    // its end by itself.
    host.onError = [](const WalkItem&) { return 0; };
    EXPECT_EQ(Walk(s, [&] { return s.itf->LoopFiles(Arg(u"/cycle"), Arg(LONG(0))); }), 0);
    // The depth reached depends on the server's system, so this is an upper bound: /cycle, 64
    // times /loop and /x.txt make 1 + 64 + 1 = 66 slashes, the most the depth cap allows.
    for (const WalkItem& i : host.items)
        EXPECT_LE(std::count(i.remote.begin(), i.remote.end(), u'/'), 1 + 65);
}

TEST(MultiFileWalk, ALocalFolderThatCannotBeMadeIsAFailedItem) {
    Vsftpd server;
    MakeWalkTree(server.root());
    TempDir local;
    // A plain file stands where a parent folder is needed, so blocker/in cannot be created
    // whatever the permissions are.
    const fs::path blocker = local.Write("plain-file", "not a folder");
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server), 0);
    WalkHost host(s);
    EXPECT_EQ(Walk(s,
                   [&] {
                       return s.itf->GetFiles(Arg(U16((blocker / "in").string())), Arg(u"/tree"),
                                              Arg(LONG(0)));
                   }),
              30009);
    ASSERT_EQ(host.errors.size(), 1u);
    // The missing folder shows at the first file that has to be written into it. The host gives no
    // answer, so the walk ends there with a single error.
    EXPECT_EQ(host.errors[0].remote, u"/tree/a.txt");
    EXPECT_EQ(Contents(blocker), "not a folder");
}

TEST(MultiFileWalk, AbortEndsTheWalkWithTheRunningItemsDone) {
    Vsftpd server;
    MakeWalkTree(server.root());
    TempDir local;
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server), 0);
    // Slows the download so that progress events arrive while big.bin is still under way.
    s.itf->put_MaxTransferRate(20000);
    WalkHost host(s);
    bool aborted = false;
    host.onEvent = [&](DISPID id) {
        // Progress may come again before the abort takes effect, so the flag keeps Abort to one
        // call. The item's name is checked because other files report progress too.
        if ((id == Ev::Progress || id == Ev::Progress64) && !aborted &&
            s.obj->LoopItemRemote.View() == u"/tree/big.bin") {
            aborted = true;
            s.itf->Abort();
        }
    };
    EXPECT_EQ(Walk(s,
                   [&] {
                       return s.itf->GetFiles(Arg(U16(local.path().string())), Arg(u"/tree"),
                                              Arg(LONG(0)));
                   }),
              40551);
    EXPECT_TRUE(aborted);
    // An abort is not an item's failure: LoopError is not raised, so the host cannot wave it
    // through.
    EXPECT_TRUE(host.errors.empty());
    EXPECT_FALSE(fs::exists(local.path() / "with space.txt"));

    // Aborted while the removal phase changes back to the start directory: that reply ends it.
    s.itf->put_MaxTransferRate(0);
    // The flag is shared with the first handler, which left it true; without the reset the new
    // handler would never abort.
    aborted = false;
    host.onEvent = [&](DISPID id) {
        // Reads the object's own pending flag, as the abort must fall between sending the CWD and
        // its reply.
        if (id == Ev::StateChange && s.obj->WalkerCwdPending && !aborted) {
            aborted = true;
            s.itf->Abort();
        }
    };
    EXPECT_EQ(Walk(s, [&] { return s.itf->DeleteFiles(Arg(u"/tree"), Arg(LONG(0))); }), 40551);
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(host.errors.empty());
    // sub still stands, so the walk stopped before the folder removals were done.
    EXPECT_TRUE(fs::exists(server.root() / "tree" / "sub"));
}

}  // namespace
