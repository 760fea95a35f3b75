// The multi-file walks over SFTP against Paramiko serving a listing no sound server sends:
// names that would leave the tree are reported and never joined into a path, on the server or
// on the local disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "sftp_session.h"
#include "tests/ftp/WalkSupport.h"
#include "tests/harness/paramiko_sftp.h"

namespace {

using namespace zev::walk_test;
using sftp_test::SftpSession;
using zev::harness::ParamikoSftp;

// The names of the listing of /tree that are refused, in its order. "." and ".." come before
// them and pass without a word; so does the empty name, which the listing's collection never
// holds.
const std::vector<std::u16string> kRefused = {u"../x", u"a/b",  u"..\\x", u"a\\b",
                                              u"c\rd", u"e\nf", u"/abs",  u"../up"};

// The requests of the peer's log that name something, without the listings.
std::vector<std::string> Changes(const ParamikoSftp& peer) {
    std::vector<std::string> out;
    std::istringstream lines(peer.Log());
    for (std::string line; std::getline(lines, line);)
        for (const char* verb : {"open ", "remove ", "rmdir ", "mkdir ", "setstat "})
            if (line.rfind(verb, 0) == 0) out.push_back(line);
    return out;
}

enum : LONG { kGetFilesMode, kLoopFilesMode, kDeleteFilesMode };

TEST(SftpMultiFileWalkScripted, HostileNamesNeverReachAPath) {
    ParamikoSftp peer("hostile", "paramiko_sftp_walk.py");
    const fs::path root = peer.Root();
    fs::create_directories(root / "tree" / "d");
    WriteFile(root / "tree" / "ok.txt", "fine!");
    WriteFile(root / "tree" / "d" / "in.txt", "inner");
    // What the names would reach, were they joined.
    WriteFile(root / "x", "sentinel");
    WriteFile(root / "abs", "sentinel");
    fs::create_directories(root / "up");
    WriteFile(root / "up" / "keep.txt", "sentinel");
    TempDir local;
    const fs::path base = local.path() / "base";
    SftpSession s;
    ASSERT_EQ(s.Logon(peer), 0) << peer.Log();
    for (LONG mode : {kGetFilesMode, kLoopFilesMode, kDeleteFilesMode}) {
        SCOPED_TRACE(mode);
        WalkHost host(s);
        host.onError = [](const WalkItem&) { return 0; };
        EXPECT_EQ(Walk(s,
                       [&] {
                           switch (mode) {
                               case kGetFilesMode:
                                   return s.itf->GetFiles(Arg(U16(base.string())), Arg(u"/tree"),
                                                          Arg(LONG(0)));
                               case kLoopFilesMode:
                                   return s.itf->LoopFiles(Arg(u"/tree"), Arg(LONG(0)));
                               default:
                                   return s.itf->DeleteFiles(Arg(u"/tree"), Arg(LONG(0)));
                           }
                       }),
                  0)
            << peer.Log();
        const std::u16string localBase = mode == kGetFilesMode ? U16(base.string()) + u"/" : u"";
        EXPECT_EQ(RefusedNames(host, u"/tree/", localBase), kRefused);
        ExpectTreeWalk(host,
                       {{"/tree/ok.txt", typeFile},
                        {"/tree/d/.", typeFile},
                        {"/tree/d", typeDirectory},
                        {"/tree/d/in.txt", typeFile}},
                       "/tree");
    }
    // Only the tree's own names were acted on; nothing outside it was touched.
    std::vector<std::string> changes = Changes(peer);
    std::sort(changes.begin(), changes.end());
    EXPECT_EQ(changes, (std::vector<std::string>{"open /tree/d/in.txt", "open /tree/ok.txt",
                                                 "remove /tree/d/in.txt", "remove /tree/ok.txt",
                                                 "rmdir /tree/d"}));
    EXPECT_EQ(Snapshot(local.path(), false), (TreeSnapshot{{"base", "<dir>"},
                                                           {"base/d", "<dir>"},
                                                           {"base/d/in.txt", Digest("inner")},
                                                           {"base/ok.txt", Digest("fine!")}}));
    EXPECT_EQ(Snapshot(root, false), (TreeSnapshot{{"abs", Digest("sentinel")},
                                                   {"tree", "<dir>"},
                                                   {"up", "<dir>"},
                                                   {"up/keep.txt", Digest("sentinel")},
                                                   {"x", Digest("sentinel")}}));
}

}  // namespace
