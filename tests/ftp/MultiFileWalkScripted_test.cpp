// The multi-file walk against pyftpdlib serving listings no sound server sends: names that
// would leave the tree, an endless tree of links, and a folder too large for any recursion.
#include <gtest/gtest.h>

#include "tests/ftp/WalkSupport.h"

namespace {

using namespace zev::walk_test;

// These values pick the branch of the switch in the hostile-names test; the LONG base makes
// SCOPED_TRACE print them as 0, 1 and 2.
enum : LONG { kLoopFilesMode, kDeleteFilesMode, kGetFilesMode };

// LIST of the folder `listed` answers with `lines` (Python expression: a list, or a dict of
// folder -> list); MLSD is not offered, so the walk lists with LIST. With anyFolder every CWD
// succeeds and every folder is listed so.
std::string ListingOverride(const std::string& listed, const std::string& lines, bool anyFolder) {
    // The command table is copied before the pops, so the dict H shared until then keeps its
    // entries. With ANY set, CWD touches no disk: it stores the folder in listed_folder and LIST
    // answers from that, so folders need not exist; before the first CWD the folder is '/'. A dict
    // of lines gives a folder it does not name an empty listing. Without ANY, other folders than
    // LISTED go to the real LIST.
    std::string py = R"(
H.proto_cmds = dict(H.proto_cmds)
for c in ('MLSD', 'MLST'):
    H.proto_cmds.pop(c, None)
_list = H.ftp_LIST
def ftp_LIST(self, path):
    if ANY or self.fs.fs2ftp(path) == LISTED:
        folder = getattr(self, 'listed_folder', '/') if ANY else self.fs.fs2ftp(path)
        lines = LINES.get(folder, []) if isinstance(LINES, dict) else LINES
        data = ''.join(l + '\r\n' for l in lines).encode('utf-8')
        self.push_dtp_data(data, isproducer=False, cmd='LIST')
        return path
    return _list(self, path)
H.ftp_LIST = ftp_LIST
if ANY:
    def ftp_CWD(self, path):
        self.listed_folder = self.fs.fs2ftp(path)
        self.respond('250 "%s" is the current directory.' % self.listed_folder)
        return path
    H.ftp_CWD = ftp_CWD
)";
    // The three assignments come before the body because its "if ANY:" runs as the script loads.
    // `listed` lands inside single quotes unescaped, so it must hold no quote or backslash.
    return "ANY = " + std::string(anyFolder ? "True" : "False") + "\nLISTED = '" + listed +
           "'\nLINES = " + lines + "\n" + py;
}

// The C++ literal is raw, so Python resolves the escapes: '..\\x' becomes one backslash and 'c\rd'
// holds a real carriage return. The entries '.' and '..' are expected to vanish without an error.
constexpr const char* kHostileLines = R"([
    'drwxr-xr-x 2 o g 0 Jan 01  2020 .',
    'drwxr-xr-x 2 o g 0 Jan 01  2020 ..',
    '-rw-r--r-- 1 o g 5 Jan 01  2020 ../x',
    '-rw-r--r-- 1 o g 5 Jan 01  2020 a/b',
    '-rw-r--r-- 1 o g 5 Jan 01  2020 ..\\x',
    '-rw-r--r-- 1 o g 5 Jan 01  2020 a\\b',
    '-rw-r--r-- 1 o g 5 Jan 01  2020 /abs',
    '-rw-r--r-- 1 o g 5 Jan 01  2020 c\rd',
    'drwxr-xr-x 2 o g 0 Jan 01  2020 ../up',
    'drwxr-xr-x 2 o g 0 Jan 01  2020 ..\\..\\up',
    '-rw-r--r-- 1 o g 5 Jan 01  2020 ok.txt',
])";

// What the listing names that are refused: each comes to LoopError with 30009.
const std::vector<std::u16string> kRefused = {u"../x", u"a/b",  u"..\\x", u"a\\b",
                                              u"/abs", u"c\rd", u"../up", u"..\\..\\up"};

TEST(MultiFileWalkScripted, HostileNamesNeverReachAPath) {
    PyFtpd server({}, ListingOverride("/tree", kHostileLines, false));
    server.AddFile("tree/ok.txt", "fine!");
    // What the names would reach, were they joined.
    server.AddFile("x", "sentinel");
    server.AddFile("abs", "sentinel");
    server.AddFile("up/keep.txt", "sentinel");
    // This one lies inside the tree, so a/b is refused for its slash even where the joined path
    // would stay below the base.
    server.AddFile("tree/a/b", "sentinel");
    TempDir local;
    const fs::path base = local.path() / "base";
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server), 0);
    // DeleteFiles has to come last: it removes the real tree/ok.txt, which GetFiles must still be
    // able to download, while the scripted listing goes on naming it.
    for (LONG mode : {kGetFilesMode, kLoopFilesMode, kDeleteFilesMode}) {
        SCOPED_TRACE(mode);
        WalkHost host(s);
        host.onError = [](const WalkItem&) { return 0; };
        const LONG done = s.RunToDone([&] {
            switch (mode) {
                case kGetFilesMode:
                    return s.itf->GetFiles(Arg(U16(base.string())), Arg(u"/tree"), Arg(LONG(0)));
                case kLoopFilesMode:
                    return s.itf->LoopFiles(Arg(u"/tree"), Arg(LONG(0)));
                default:
                    return s.itf->DeleteFiles(Arg(u"/tree"), Arg(LONG(0)));
            }
        });
        EXPECT_EQ(done, 0) << server.Logs();
        const std::u16string localBase = mode == kGetFilesMode ? U16(base.string()) + u"/" : u"";
        // Compared as a sequence: a line added to kHostileLines needs its entry at the same place
        // in kRefused.
        EXPECT_EQ(RefusedNames(host, u"/tree/", localBase), kRefused);
        EXPECT_EQ(host.Remotes(), std::vector<std::u16string>{u"/tree/ok.txt"});
    }
    // Nothing outside the bases was written, made or deleted.
    EXPECT_EQ(Snapshot(local.path(), false),
              (TreeSnapshot{{"base", "<dir>"}, {"base/ok.txt", Digest("fine!")}}));
    EXPECT_EQ(Contents(server.root() / "x"), "sentinel");
    EXPECT_EQ(Contents(server.root() / "abs"), "sentinel");
    EXPECT_EQ(Contents(server.root() / "up" / "keep.txt"), "sentinel");
    EXPECT_EQ(Contents(server.root() / "tree" / "a" / "b"), "sentinel");
    EXPECT_FALSE(fs::exists(server.root() / "tree" / "ok.txt"));  // the one DeleteFiles may take
    // Looks at the commands too, since a DELE the server turned down would leave the disk checks
    // above passing.
    for (const std::u16string& command : s.RepliedCommands())
        if (command.rfind(u"DELE ", 0) == 0 || command.rfind(u"RMD ", 0) == 0) {
            EXPECT_EQ(command, u"DELE /tree/ok.txt");
        }
}

TEST(MultiFileWalkScripted, AnEndlessTreeOfLinksIsCutAtTheDepthCap) {
    PyFtpd server({}, ListingOverride("", R"([
        '-rw-r--r-- 1 o g 1 Jan 01  2020 x.txt',
        'lrwxrwxrwx 1 o g 1 Jan 01  2020 loop -> .',
    ])",
                                      true));
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server), 0);
    std::u16string cut = u"/cycle";
    // Each folder lists x.txt and loop, so the walk lists /cycle and the 64 levels of /loop below
    // it; the link at the 65th level is the one refused.
    for (int i = 0; i < 65; ++i) cut += u"/loop";
    for (bool goOn : {true, false}) {
        SCOPED_TRACE(goOn);
        WalkHost host(s);
        if (goOn) host.onError = [](const WalkItem&) { return 0; };
        EXPECT_EQ(s.RunToDone([&] { return s.itf->LoopFiles(Arg(u"/cycle"), Arg(LONG(0))); }),
                  goOn ? 0 : 30009);
        ASSERT_EQ(host.errors.size(), 1u);
        EXPECT_EQ(host.errors[0].remote, cut);
        EXPECT_EQ(host.errors[0].type, typeSymlink);
        // One x.txt for each listed folder, 1 + 64 = 65. It stands ahead of loop in the listing,
        // so the count is the same when the cut ends the walk.
        EXPECT_EQ(std::count_if(host.items.begin(), host.items.end(),
                                [](const WalkItem& i) {
                                    return i.remote.size() >= 6 &&
                                           i.remote.substr(i.remote.size() - 6) == u"/x.txt";
                                }),
                  65);
    }
}

// The refused a/b comes first in the link's listing, so a walk that gave up the folder at that
// name would lose one.txt and two.txt.
TEST(MultiFileWalkScripted, ARefusedNameInsideAProbedLinkCostsNoOtherItem) {
    PyFtpd server({}, ListingOverride("", R"({
        '/w': ['lrwxrwxrwx 1 o g 1 Jan 01  2020 lnk -> d'],
        '/w/lnk': ['-rw-r--r-- 1 o g 1 Jan 01  2020 a/b',
                   '-rw-r--r-- 1 o g 1 Jan 01  2020 one.txt',
                   '-rw-r--r-- 1 o g 1 Jan 01  2020 two.txt'],
    })",
                                      true));
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server), 0);
    WalkHost host(s);
    host.onError = [](const WalkItem&) { return 0; };
    EXPECT_EQ(s.RunToDone([&] { return s.itf->LoopFiles(Arg(u"/w"), Arg(LONG(0))); }), 0);
    EXPECT_EQ(host.Remotes(),
              (std::vector<std::u16string>{u"/w/lnk", u"/w/lnk/one.txt", u"/w/lnk/two.txt"}));
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].remote, u"/w/lnk/a/b");
}

TEST(MultiFileWalkScripted, AHundredThousandSkippedItemsNeedNoDeepStack) {
    PyFtpd server({}, ListingOverride("/many",
                                      "['-rw-r--r-- 1 o g 1 Jan 01  2020 f%06d' % i for i in "
                                      "range(100000)]",
                                      false));
    server.AddFile("many/real.txt", "r");
    TempDir local;
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server), 0);
    WalkHost host(s);
    // Skipping leaves nothing to transfer between items, so a walk that called itself for the next
    // one would nest a hundred thousand calls.
    host.onItem = [](WalkItem&, bool& skip) { skip = true; };
    EXPECT_EQ(s.RunToDone([&] {
        return s.itf->GetFiles(Arg(U16(local.path().string())), Arg(u"/many"), Arg(LONG(0)));
    }),
              0);
    EXPECT_EQ(host.items.size(), 100000u);
    EXPECT_EQ(host.items.back().remote, u"/many/f099999");
    EXPECT_TRUE(fs::is_empty(local.path()));
}

}  // namespace
