// The remote operations over SFTP against real servers: listings of a folder with every kind
// of name, the name operations checked on disk, the attribute queries and SetAttributes that
// keeps what the host did not give.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "listing/SftpNameRecords.h"
#include "sftp_transfer_support.h"
#include "tests/ftp/DirItemsSummary.h"

namespace {

using namespace sftp_test;
namespace fs = std::filesystem;
using zev::harness::Dropbear;
using zev::harness::Peer;
using zev::harness::Sshd;
using zev::harness::SshdOptions;

// A folder the test user may change, holding a file, a folder, a link, a name with spaces, a
// UTF-8 name and a Unix socket.
struct TestFolder {
    // Everything is created by the account running the test and then handed to the test user, so
    // that account needs the right to change owners.
    TestFolder() : dir("zev-sftp-ops") {
        // Full rights on the folder let the test user create, rename and delete names in it.
        fs::permissions(dir.path(), fs::perms::all);
        dir.Write("plain.txt", "hello");
        dir.Write("with space.txt", "abc");
        // The literal is split because a hex escape takes every hex digit that follows: "\x9Fe"
        // would be read as one escape, swallowing the letter e.
        dir.Write(
            "gr\xC3\xBC\xC3\x9F"
            "e.txt",
            "x");
        fs::create_directory(dir.path() / "sub");
        // The target is relative, so it is resolved from the link's own folder and leads to the
        // plain.txt beside it.
        fs::create_symlink("plain.txt", dir.path() / "link");
        // Binding a Unix socket creates its name on disk, and closing the descriptor does not
        // remove it, so "sock" stays to be listed.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The structure starts zeroed because the copy below adds no terminator. It writes at most
        // one byte less than the array holds, so a zero is left at the end.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string where = (dir.path() / "sock").string();
        where.copy(address.sun_path, sizeof address.sun_path - 1);
        // Fatal assertions cannot be used in a constructor, so failures here are recorded and
        // construction continues; that is why user is tested again before it is used.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        // The names belong to the test user, who may then set their times.
        const passwd* user = ::getpwnam(kUser);
        EXPECT_NE(user, nullptr);
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (user) {
                // With lchown the link itself changes owner, where chown would follow it to
                // plain.txt.
                EXPECT_EQ(::lchown(entry.path().c_str(), user->pw_uid, user->pw_gid), 0);
            }
    }
    // With an empty name, joining the paths adds a trailing slash, so the folder itself is passed
    // as "/.../".
    std::u16string Remote(const std::string& name = "") const {
        return Wide((dir.path() / name).string());
    }
    zev::harness::TempDir dir;
};

// Three servers run side by side so that each test can repeat the same checks against different
// SFTP implementations.
struct Servers {
    Servers() {
        SshdOptions server;
        // The standard subsystem line is switched off because the next line supplies another,
        // which starts the separate sftp-server program.
        server.sftp_subsystem = false;
        server.extra_config.push_back(std::string("Subsystem sftp ") + kSftpServer);
        withServer = std::make_unique<Sshd>(server);
    }
    // The pointers refer to members, so the list may be used no longer than this object lives.
    std::vector<std::pair<const char*, const Peer*>> All() const {
        return {{"sshd internal-sftp", &internal},
                {"sshd sftp-server", withServer.get()},
                {"dropbear", &dropbear}};
    }
    Sshd internal;
    std::unique_ptr<Sshd> withServer;
    Dropbear dropbear;
};

std::string ListingText(SftpSession& s) {
    return std::string(s.obj->ListingBuffer.GetText(), s.obj->ListingBuffer.GetLength());
}

// Collects the text before each CRLF; a rest without one is left out. For "a\r\nb\r\nc" the ends
// are found at 1 and 4, giving "a" and "b", and "c" is dropped. Equal lines fall together in the
// set.
std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.insert(text.substr(start, end - start));
    return lines;
}

TEST(SftpOperations, ListingsOfEveryKindOfNameOnEachServer) {
    TestFolder folder;
    Servers servers;
    for (const auto& [name, server] : servers.All()) {
        SCOPED_TRACE(name);
        SftpSession s;
        // UTF-8 is chosen before the logon, and the umlaut name is then expected back as the same
        // bytes it has on disk.
        s.itf->put_UTF8Encoding(VARIANT_TRUE);
        ASSERT_EQ(s.Logon(*server, true), 0);
        ASSERT_EQ(s.RunToDone([&] { return s.itf->ListNames(Arg(folder.Remote())); }), 0);
        std::set<std::string> names = Lines(ListingText(s));
        // Erasing an absent name does nothing, so a server may list the dot entries or leave them
        // out, with or without the slash.
        names.erase(".");
        names.erase("./");
        names.erase("..");
        names.erase("../");
        // A socket shares the 0x4000 bit with folders but is none.
        const std::set<std::string> expected = {"plain.txt",
                                                "with space.txt",
                                                "gr\xC3\xBC\xC3\x9F"
                                                "e.txt",
                                                "sub/",
                                                "link",
                                                "sock"};
        // A folder is told by its trailing slash. The link has none, as it is listed as a link and
        // leads to a file.
        EXPECT_EQ(names, expected);
        // How many batches a listing takes is the server's choice, so just a minimum is set, while
        // Done must come exactly once.
        EXPECT_GE(s.Count(Ev::ListItems), 1u);
        EXPECT_EQ(s.Count(Ev::Done), 1u);

        // One name record per line, in the same order, with the attributes of its name.
        SftpNameReader reader(
            {s.obj->SftpNameEntries.GetData(), s.obj->SftpNameEntries.GetLength()});
        SftpNameEntry entry;
        size_t records = 0;
        bool sawFile = false;
        while (reader.Next(&entry)) {
            ++records;
            if (entry.fileName == "plain.txt") {
                sawFile = true;
                EXPECT_EQ(entry.size, 5u);
                // The mask keeps the file type bits of the mode, and 0x8000 is a regular file. A
                // file with mode 0100644 is 0x81A4, which leaves 0x8000.
                EXPECT_EQ(entry.permissions & 0xF000, 0x8000u);
            }
        }
        EXPECT_TRUE(sawFile);
        // The lines are counted anew because the dot entries were erased from names, while the
        // records still include them.
        EXPECT_EQ(records, Lines(ListingText(s)).size());

        // The long names are the server's own lines.
        ASSERT_EQ(s.RunToDone([&] { return s.itf->ListDir(Arg(folder.Remote())); }), 0);
        const std::string text = ListingText(s);
        EXPECT_NE(text.find("with space.txt\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("lrwxrwxrwx"), std::string::npos) << text;
        // The session's event counts run on from one operation to the next: one Done for ListNames
        // and one for ListDir.
        EXPECT_EQ(s.Count(Ev::Done), 2u);
        const auto items = zev::test::DirItemsSummary(s);
        // Six items are the folder's own entries; the dot entries are not among them.
        EXPECT_EQ(items.size(), 6u);
        // Looking the name up with count first turns a missing item into a failed comparison
        // instead of an exception from at().
        EXPECT_EQ(items.count(u"plain.txt") ? items.at(u"plain.txt") : "", "f|5");
        EXPECT_EQ(items.count(u"with space.txt") ? items.at(u"with space.txt") : "", "f|3");
        EXPECT_EQ(items.count(u"gr\u00fc\u00dfe.txt") ? items.at(u"gr\u00fc\u00dfe.txt") : "",
                  "f|1");
        EXPECT_EQ((items.count(u"sub") ? items.at(u"sub") : "").substr(0, 1), "d");
        EXPECT_EQ((items.count(u"link") ? items.at(u"link") : "").substr(0, 1), "l");
        EXPECT_EQ((items.count(u"sock") ? items.at(u"sock") : "d").substr(0, 1), "f");

        // A missing folder: the server's status, once, and the session stays usable.
        EXPECT_EQ(s.RunToDone([&] { return s.itf->ListDir(Arg(folder.Remote("none"))); }), 30031);
        EXPECT_EQ(s.Last(Ev::Done).texts.at(0),
                  u"Server returned an error: No such file or folder");
        // A failed operation must not cost the connection.
        EXPECT_EQ(s.obj->State, Connected);
        EXPECT_TRUE(s.StaysUp(std::chrono::seconds(0)));
    }
}

// The servers work on the same folder in turn, so each pass has to remove what it made. A "made"
// left behind would fail the first MakeDir of the next server.
TEST(SftpOperations, NameOperationsChangeTheServersDisk) {
    TestFolder folder;
    Servers servers;
    for (const auto& [name, server] : servers.All()) {
        SCOPED_TRACE(name);
        const fs::path base = folder.dir.path();
        SftpSession s;
        ASSERT_EQ(s.Logon(*server, true), 0);
        ASSERT_EQ(s.RunToDone([&] { return s.itf->MakeDir(Arg(folder.Remote("made"))); }), 0);
        EXPECT_TRUE(fs::is_directory(base / "made"));
        EXPECT_EQ(s.RunToDone([&] { return s.itf->MakeDir(Arg(folder.Remote("made"))); }), 30031);
        // Searching backwards from position 0 can match just at the start, so this tests the
        // prefix and leaves the server's reason open.
        EXPECT_EQ(s.Last(Ev::Done).texts.at(0).rfind(u"Server returned an error: ", 0), 0u);
        ASSERT_EQ(s.RunToDone([&] { return s.itf->RemoveDir(Arg(folder.Remote("made"))); }), 0);
        EXPECT_FALSE(fs::exists(base / "made"));

        folder.dir.Write("old.txt", "12345678");
        ASSERT_EQ(s.RunToDone([&] {
            // The new name is the first argument and the old one the second.
            return s.itf->Rename(CComBSTR(folder.Remote("new name.txt")),
                                 Arg(folder.Remote("old.txt")));
        }),
                  0);
        EXPECT_FALSE(fs::exists(base / "old.txt"));
        EXPECT_EQ(fs::file_size(base / "new name.txt"), 8u);

        // GetSize and CheckDir read the attributes of the name.
        LONG size = 0;
        ASSERT_EQ(s.itf->GetSize(Arg(folder.Remote("new name.txt")), &size), S_OK);
        EXPECT_EQ(size, 8);
        // A start value of -1 shows that the 0 expected below was written by the call.
        LONG code = -1;
        EXPECT_EQ(s.itf->CheckDir(Arg(folder.Remote("sub")), &code), S_OK);
        EXPECT_EQ(code, 0);
        // The failure appears twice: in the call's own result and in the code it hands back.
        EXPECT_NE(s.itf->CheckDir(Arg(folder.Remote("none")), &code), S_OK);
        EXPECT_EQ(code, 30031);

        ASSERT_EQ(
            s.RunToDone([&] { return s.itf->DeleteFile(Arg(folder.Remote("new name.txt"))); }), 0);
        EXPECT_FALSE(fs::exists(base / "new name.txt"));
        EXPECT_EQ(
            s.RunToDone([&] { return s.itf->DeleteFile(Arg(folder.Remote("new name.txt"))); }),
            30031);
        EXPECT_EQ(s.Last(Ev::Done).texts.at(0),
                  u"Server returned an error: No such file or folder");
        EXPECT_EQ(s.obj->State, Connected);
    }
}

TEST(SftpOperations, AttributesAndSetAttributesKeepTheTimeNotGiven) {
    TestFolder folder;
    Sshd server;
    SftpSession s;
    // With UTC the dates in the listing and in SetAttributes are not shifted by the zone of the
    // machine running the test.
    s.itf->put_Timezone(ZoneUTC);
    ASSERT_EQ(s.Logon(server, true), 0);
    const fs::path file = folder.dir.path() / "plain.txt";
    // The first entry is the access time and the second the modification time. They differ, so a
    // mix-up of the two would show; 1200000000 is 2008-01-10 21:20:00 in UTC, the date looked for
    // below.
    struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

    ASSERT_EQ(s.RunToDone([&] {
        return s.itf->GetAttributes(Arg(folder.Remote("plain.txt")), VARIANT_TRUE);
    }),
              0);
    const std::string text = ListingText(s);
    EXPECT_NE(text.find("Size 5\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ModifyDate 2008-01-10 21:20:00\r\n"), std::string::npos) << text;
    EXPECT_EQ(s.obj->AttrSizeLow, 5);

    // A new modification time alone: the access time on disk stays.
    VARIANT missing;
    // An error variant holding DISP_E_PARAMNOTFOUND is COM's way of saying that an optional
    // argument was left out.
    VariantInit(&missing);
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    VARIANT mtime;
    VariantInit(&mtime);
    mtime.vt = VT_DATE;
    // A VT_DATE counts days from 1899-12-30, and 1970-01-01 is day 25569. 1300000000 seconds are
    // 15046 days and 25600 seconds, so the value is about 40615.296, which is 2011-03-13 07:06:40.
    mtime.date = 25569.0 + 1300000000.0 / 86400.0;
    // In the SFTP version OpenSSH speaks, access and modification time travel as a pair under one
    // flag. To set one alone, the other must first be read from the server and sent back
    // unchanged.
    ASSERT_EQ(s.RunToDone([&] {
        return s.itf->SetAttributes(Arg(folder.Remote("plain.txt")), missing, missing, missing,
                                    missing, missing, mtime);
    }),
              0);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1300000000);
    EXPECT_EQ(st.st_atime, 1000000000);

    // Permissions alone go out without a read-back.
    VARIANT mode;
    VariantInit(&mode);
    mode.vt = VT_I4;
    // The leading zero makes this octal: read and write for the owner, nothing for others.
    mode.lVal = 0600;
    ASSERT_EQ(s.RunToDone([&] {
        return s.itf->SetAttributes(Arg(folder.Remote("plain.txt")), missing, missing, missing,
                                    mode, missing, missing);
    }),
              0);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask removes the file type bits that stat also returns, so 0100600 becomes 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A name that is not there: the read-back fails and nothing is set.
    EXPECT_EQ(s.RunToDone([&] {
        return s.itf->SetAttributes(Arg(folder.Remote("none")), missing, missing, missing, missing,
                                    missing, mtime);
    }),
              30031);
    EXPECT_EQ(s.Last(Ev::Done).texts.at(0), u"Server returned an error: No such file or folder");
}

// Here remote paths start at "/", which is the server's root() folder on disk, so results are
// checked there.
TEST(SftpOperations, ProftpdModSftpListsAndChangesNames) {
    // The key folder is declared before the server and is therefore destroyed after it.
    zev::harness::TempDir keys("zev-proftpd-sftp");
    auto server = ProftpdSftp(keys.path());
    server->AddFile("plain.txt", "hello");
    server->AddFile("sub/inside.txt", "x");
    SftpSession s;
    ASSERT_EQ(s.Logon(*server, true), 0);
    ASSERT_EQ(s.RunToDone([&] { return s.itf->ListNames(Arg(u"/")); }), 0);
    std::set<std::string> names = Lines(ListingText(s));
    // Just the names put there are looked for, so other entries in the root do not matter.
    EXPECT_TRUE(names.count("plain.txt")) << ListingText(s);
    EXPECT_TRUE(names.count("sub/")) << ListingText(s);
    ASSERT_EQ(s.RunToDone([&] { return s.itf->MakeDir(Arg(u"/made")); }), 0);
    EXPECT_TRUE(fs::is_directory(server->root() / "made"));
    ASSERT_EQ(
        s.RunToDone([&] { return s.itf->Rename(CComBSTR(u"/renamed.txt"), Arg(u"/plain.txt")); }),
        0);
    EXPECT_TRUE(fs::exists(server->root() / "renamed.txt"));
    LONG size = 0;
    ASSERT_EQ(s.itf->GetSize(Arg(u"/renamed.txt"), &size), S_OK);
    // The five bytes of "hello" are found under the new name, so the rename kept the contents.
    EXPECT_EQ(size, 5);
    ASSERT_EQ(s.RunToDone([&] { return s.itf->DeleteFile(Arg(u"/renamed.txt")); }), 0);
    ASSERT_EQ(s.RunToDone([&] { return s.itf->RemoveDir(Arg(u"/made")); }), 0);
    EXPECT_FALSE(fs::exists(server->root() / "made"));
    EXPECT_EQ(s.RunToDone([&] { return s.itf->DeleteFile(Arg(u"/none")); }), 30031);
}

// The folder is far too large for one reply, so the listing has to be put together from several,
// with one Done at the end.
TEST(SftpOperations, ListingOfTenThousandNamesComesInSeveralBatches) {
    zev::harness::TempDir dir("zev-sftp-many");
    fs::permissions(dir.path(), fs::perms::all);
    // The number makes each name different, so the set below must hold exactly 10000 once the dot
    // entries are gone.
    for (int i = 0; i < 10000; ++i) dir.Write("f" + std::to_string(i), "");
    Sshd server;
    SftpSession s;
    ASSERT_EQ(s.Logon(server, true), 0);
    ASSERT_EQ(s.RunToDone([&] { return s.itf->ListNames(Arg(Wide(dir.path().string()))); }), 0);
    std::set<std::string> names = Lines(ListingText(s));
    names.erase("./");
    names.erase("../");
    EXPECT_EQ(names.size(), 10000u);
    EXPECT_GT(s.Count(Ev::ListItems), 1u);
    EXPECT_EQ(s.Count(Ev::Done), 1u);
}

}  // namespace
