// GetFiles and PutFiles over SFTP against OpenSSH's sshd: whole trees down and up, compared
// file by file, local names that may not be sent, the host's say in LoopItem and LoopError, a
// local folder that cannot be made, and Abort in the middle of a download.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "sftp_walk_server.h"

namespace {

using namespace zev::walk_test;
using sftp_test::Logged;
using sftp_test::SftpSession;
using sftp_test::WalkServer;

// Both halves run on one session and share one local folder: the first brings the server's tree
// down and compares snapshots, the second sends a separate tree up twice. Each walk has its own
// WalkHost, so the items and errors checked belong to that walk.
TEST(SftpMultiFileTransferWalk, WholeTreesDownAndUp) {
    WalkServer server;
    Logged logged(server);
    SftpSession& s = logged.s;
    const std::string base = server.Remote("tree");
    TempDir local;
    {
        // Into an empty local folder; the linked folder's files come as its probe gives.
        WalkHost host(s);
        const fs::path into = local.path() / "got";
        fs::create_directory(into);
        EXPECT_EQ(Walk(s,
                       [&] {
                           return s.itf->GetFiles(Arg(U16(into.string())), Arg(U16(base)),
                                                  Arg(LONG(0)));
                       }),
                  0);
        // No onError handler is set here, so a failed item would also have ended the walk with its
        // code.
        EXPECT_TRUE(host.errors.empty());
        // Every file arrives under its own name, the one outside Windows-1252 too.
        EXPECT_EQ(Snapshot(into, false), Snapshot(base, true));
        const std::optional<WalkItem> utf8 = ItemFor(host, U16(base + "/" + kUtf8Name));
        ASSERT_TRUE(utf8);
        EXPECT_EQ(utf8->local, U16((into / kUtf8Name).string()));
        // A file the listing showed is never probed as a folder.
        for (const std::string& opened : server.Requests("opendir"))
            EXPECT_EQ(opened.find(".txt"), std::string::npos) << opened;
        // The listings the walk made for itself must leave nothing behind in the session's
        // collection of directory items.
        EXPECT_EQ(DirItemsCount(s), 0);
    }
    {
        // Up, blocking: the call returns with the walk done. Names that would be separators
        // or break a path on the server, and a link to a folder, are reported and never sent.
        const fs::path src = MakeUploadTree(local);
        // On this file system a backslash and a line feed are ordinary characters in a name, so
        // both files really exist and the walk meets them.
        local.Write("src/back\\slash.txt", "no");
        local.Write("src/line\nbreak.txt", "no");
        // The link's target lies outside the tree. Were the link followed, secret.txt would turn
        // up on the server and the snapshots below would differ.
        TempDir outside;
        outside.Write("secret.txt", "outside");
        fs::create_directory_symlink(outside.path(), src / "linked");
        const std::string up = server.Remote("up");
        s.itf->put_Blocking(VARIANT_TRUE);
        WalkHost host(s);
        // Returning 0 clears the failed item's code and lets the walk go on. Otherwise the first
        // refused name would end it and the other two would not be reported.
        host.onError = [](const WalkItem&) { return 0; };
        EXPECT_EQ(s.itf->PutFiles(Arg(U16(src.string())), Arg(U16(up)), Arg(LONG(0))), S_OK);
        // Later calls on this session go through Walk again, as the download did without blocking,
        // so the mode is put back first.
        s.itf->put_Blocking(VARIANT_FALSE);
        // The cleared failures do not count towards the end result: three items are refused and
        // Done still carries 0.
        EXPECT_EQ(s.Last(Ev::Done).numbers.at(0), 0);
        std::vector<std::u16string> refused;
        for (const WalkItem& e : host.errors) {
            EXPECT_EQ(e.code, 30009);
            refused.push_back(e.remote);
        }
        // The order in which a folder's entries are read is not fixed, so the names are sorted.
        // "line\nbreak.txt" comes before "linked" because they first differ at the fourth
        // character, 'e' against 'k'.
        std::sort(refused.begin(), refused.end());
        EXPECT_EQ(refused,
                  (std::vector<std::u16string>{U16(up + "/back\\slash.txt"),
                                               U16(up + "/line\nbreak.txt"), U16(up + "/linked")}));
        // The refused entries leave the source after the walk, so the two snapshots match exactly
        // if nothing of them was created on the server.
        fs::remove(src / "back\\slash.txt");
        fs::remove(src / "line\nbreak.txt");
        fs::remove(src / "linked");
        EXPECT_EQ(Snapshot(up, false), Snapshot(src, false));
        // Folders are made by their full paths, parents first.
        std::vector<std::string> made = server.Requests("mkdir");
        // The order is checked before the sort below destroys it. A missing "/d1/d2" would give
        // end() and still compare as later; the exact list that follows is what proves both
        // requests were sent.
        const auto d1 = std::find(made.begin(), made.end(), up + "/d1");
        EXPECT_LT(d1, std::find(made.begin(), made.end(), up + "/d1/d2"));
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, (std::vector<std::string>{up + "/d1", up + "/d1/d2", up + "/empty"}));

        // Again into the same tree: each folder that exists is a failed item the host may
        // clear, and the files are written over.
        local.Write("src/f1.txt", "one, again");
        WalkHost again(s);
        again.onError = [](const WalkItem&) { return 0; };
        EXPECT_EQ(Walk(s,
                       [&] {
                           return s.itf->PutFiles(Arg(U16(src.string())), Arg(U16(up)),
                                                  Arg(LONG(0)));
                       }),
                  0);
        std::vector<std::u16string> existing;
        for (const WalkItem& e : again.errors) {
            EXPECT_NE(e.code, 0);
            // Folders alone fail on the second run; a file that already exists is no error.
            EXPECT_EQ(e.type, typeDirectory);
            existing.push_back(e.remote);
        }
        std::sort(existing.begin(), existing.end());
        EXPECT_EQ(existing, (std::vector<std::u16string>{U16(up + "/d1"), U16(up + "/d1/d2"),
                                                         U16(up + "/empty")}));
        EXPECT_EQ(Contents(fs::path(up) / "f1.txt"), "one, again");
        EXPECT_EQ(Snapshot(up, false), Snapshot(src, false));
    }
}

// The handler changes one local name and skips three items, and the local disk then shows what the
// walk did with those answers.
TEST(SftpMultiFileTransferWalk, TheHostRenamesAndSkipsItems) {
    WalkServer server;
    Logged logged(server);
    SftpSession& s = logged.s;
    const std::string base = server.Remote("tree");
    TempDir local;
    WalkHost host(s);
    host.onItem = [&](WalkItem& item, bool& skip) {
        if (item.remote == U16(base + "/a.txt"))
            item.local = U16((local.path() / "renamed.txt").string());
        // The flag is worked out afresh for every item, so other names get false. Whole names are
        // compared: the marker base + "/sub/." does not equal base + "/sub" and is let through.
        skip = item.remote == U16(base + "/sub") || item.remote == U16(base + "/link") ||
               item.remote == U16(base + "/big.bin");
    };
    EXPECT_EQ(Walk(s,
                   [&] {
                       return s.itf->GetFiles(Arg(U16(local.path().string())), Arg(U16(base)),
                                              Arg(LONG(0)));
                   }),
              0);
    EXPECT_EQ(Contents(local.path() / "renamed.txt"), "alpha");
    EXPECT_FALSE(fs::exists(local.path() / "a.txt"));
    EXPECT_FALSE(fs::exists(local.path() / "big.bin"));
    // The marker came before the folder was skipped: the local folder is there, empty.
    EXPECT_TRUE(fs::is_directory(local.path() / "sub"));
    EXPECT_TRUE(fs::is_empty(local.path() / "sub"));
    EXPECT_FALSE(fs::exists(local.path() / "link"));
}

// The same unreadable file is met twice, with the host's answer as the difference. The first block
// stores the code in refusal and the second expects it as the walk's result, so their order
// matters.
TEST(SftpMultiFileTransferWalk, TheHostDecidesWhetherAFailedItemEndsTheWalk) {
    WalkServer server;
    // Listing a name needs rights on its folder, not on the file, so big.bin is still found and
    // fails when it is to be read.
    ASSERT_EQ(chmod((server.dir.path() / "tree" / "big.bin").c_str(), 0), 0);
    Logged logged(server);
    SftpSession& s = logged.s;
    const std::string base = server.Remote("tree");
    LONG refusal = 0;
    {
        TempDir local;
        WalkHost host(s);
        host.onError = [](const WalkItem&) { return 0; };
        EXPECT_EQ(Walk(s,
                       [&] {
                           return s.itf->GetFiles(Arg(U16(local.path().string())), Arg(U16(base)),
                                                  Arg(LONG(0)));
                       }),
                  0);
        ASSERT_EQ(host.errors.size(), 1u);
        EXPECT_EQ(host.errors[0].remote, U16(base + "/big.bin"));
        EXPECT_EQ(host.errors[0].type, typeFile);
        refusal = host.errors[0].code;
        EXPECT_NE(refusal, 0);
        // This file lies two folders below the failed one, so its arrival shows that the walk went
        // on after the error.
        EXPECT_EQ(Contents(local.path() / "sub" / "deep" / "c.bin"), Noise(7000, 3));
        EXPECT_EQ(s.obj->LastError, 0);
    }
    {
        TempDir local;
        // Without an onError handler the item's code stands, and it becomes both the walk's result
        // and LastError.
        WalkHost host(s);
        EXPECT_EQ(Walk(s,
                       [&] {
                           return s.itf->GetFiles(Arg(U16(local.path().string())), Arg(U16(base)),
                                                  Arg(LONG(0)));
                       }),
                  refusal);
        EXPECT_EQ(host.errors.size(), 1u);
        EXPECT_EQ(s.obj->LastError, refusal);
        // The failure came among the base folder's own files, before the contents of "sub" were
        // fetched.
        EXPECT_FALSE(fs::exists(local.path() / "sub" / "b.txt"));
    }
}

TEST(SftpMultiFileTransferWalk, ALocalFolderThatCannotBeMadeIsAFailedItem) {
    WalkServer server;
    Logged logged(server);
    SftpSession& s = logged.s;
    TempDir local;
    // A plain file stands where a parent folder is needed, so "plain-file/in" cannot be created.
    const fs::path blocker = local.Write("plain-file", "not a folder");
    WalkHost host(s);
    EXPECT_EQ(Walk(s,
                   [&] {
                       return s.itf->GetFiles(Arg(U16((blocker / "in").string())),
                                              Arg(U16(server.Remote("tree"))), Arg(LONG(0)));
                   }),
              30009);
    ASSERT_EQ(host.errors.size(), 1u);
    // The file in the way must be left as it was, not replaced by a folder.
    EXPECT_EQ(Contents(blocker), "not a folder");
}

TEST(SftpMultiFileTransferWalk, AbortDuringADownloadEndsTheWalkWithItsDone) {
    WalkServer server;
    // The file is made 8,388,608 bytes long, so that progress is reported while much of it is
    // still to come.
    WriteFile(server.dir.path() / "tree" / "big.bin", Noise(8 << 20, 5));
    Logged logged(server);
    SftpSession& s = logged.s;
    const std::string base = server.Remote("tree");
    TempDir local;
    WalkHost host(s);
    bool aborted = false;
    host.onEvent = [&](DISPID id) {
        // The flag is set before Abort is called, so events raised during or after that call do
        // not abort a second time. The name check ties the abort to big.bin and not to a smaller
        // file before it.
        if ((id == Ev::Progress || id == Ev::Progress64) && !aborted &&
            s.obj->LoopItemRemote.View() == U16(base + "/big.bin")) {
            aborted = true;
            s.itf->Abort();
        }
    };
    EXPECT_EQ(Walk(s,
                   [&] {
                       return s.itf->GetFiles(Arg(U16(local.path().string())), Arg(U16(base)),
                                              Arg(LONG(0)));
                   }),
              40551);
    EXPECT_TRUE(aborted);
    // An abort is not a failed item: LoopError is not raised, and the code comes with Done.
    EXPECT_TRUE(host.errors.empty());
    EXPECT_FALSE(fs::exists(local.path() / "sub" / "b.txt"));
    // The abort ends the walk but leaves the session connected.
    EXPECT_EQ(s.obj->State, Connected);
}

}  // namespace
