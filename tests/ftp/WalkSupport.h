// What the multi-file walk tests share: a host that answers LoopItem and LoopError, trees on
// disk made for the servers' test user, and snapshots of trees to compare.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "tests/ftp/TransferSupport.h"

namespace zev::walk_test {

using namespace zev::transfer_test;
namespace fs = std::filesystem;

struct WalkItem {
    std::u16string local;
    std::u16string remote;
    LONG type = -1;
    LONG code = 0;  // LoopError only
};

// A host's LoopItem and LoopError handlers: every call is kept; onItem may rename (through
// the references) or skip, onError returns the code to leave (0 goes on). The default
// handlers change nothing, so a failure ends the walk.
class WalkHost {
  public:
    ~WalkHost() { session_.sink.action = nullptr; }
    WalkHost(const WalkHost&) = delete;
    explicit WalkHost(ObjectSession& s) : session_(s) {
        s.sink.action = [this](DISPID id, DISPPARAMS* p) {
            if (id == Ev::LoopItem && p->cArgs == 4) OnItem(p);
            if (id == Ev::LoopError && p->cArgs == 5) OnError(p);
            if (onEvent) onEvent(id);
        };
    }
    std::function<void(WalkItem& item, bool& skip)> onItem;
    std::function<LONG(const WalkItem& item)> onError;
    std::function<void(DISPID id)> onEvent;  // after any event
    std::vector<WalkItem> items;
    std::vector<WalkItem> errors;

    std::vector<std::u16string> Remotes() const {
        std::vector<std::u16string> out;
        for (const WalkItem& i : items) out.push_back(i.remote);
        return out;
    }

  private:
    ObjectSession& session_;
    static std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : u""; }
    static void Replace(BSTR* b, const std::u16string& text) {
        if (Text(*b) == text) return;
        SysFreeString(*b);
        *b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
    void OnItem(DISPPARAMS* p) {
        WalkItem item{Text(*p->rgvarg[3].pbstrVal), Text(*p->rgvarg[2].pbstrVal),
                      p->rgvarg[1].lVal};
        items.push_back(item);
        bool skip = false;
        if (onItem) onItem(item, skip);
        Replace(p->rgvarg[3].pbstrVal, item.local);
        Replace(p->rgvarg[2].pbstrVal, item.remote);
        if (skip) *p->rgvarg[0].pboolVal = VARIANT_TRUE;
    }
    void OnError(DISPPARAMS* p) {
        WalkItem item{Text(p->rgvarg[4].bstrVal), Text(p->rgvarg[3].bstrVal), p->rgvarg[2].lVal,
                      *p->rgvarg[1].plVal};
        errors.push_back(item);
        if (onError) *p->rgvarg[1].plVal = onError(item);
    }
};

// Hands everything below root (links themselves included) to the servers' test user.
inline void GiveTreeToTestUser(const fs::path& root) {
    passwd* pw = getpwnam(harness::kTestUser);
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(lchown(root.c_str(), pw->pw_uid, pw->pw_gid), 0);
    for (const auto& e : fs::recursive_directory_iterator(root))
        ASSERT_EQ(lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid), 0) << e.path();
}

// A file's contents as a short text for comparisons: its size and the start of its SHA-256.
inline std::string Digest(const std::string& bytes) {
    return std::to_string(bytes.size()) + ":" + Sha256(bytes).substr(0, 12);
}

// Relative path -> contents ("<dir>" for a folder), links to folders followed when asked.
using TreeSnapshot = std::map<std::string, std::string>;
inline TreeSnapshot Snapshot(const fs::path& root, bool followLinks) {
    TreeSnapshot out;
    const auto options =
        followLinks ? fs::directory_options::follow_directory_symlink : fs::directory_options::none;
    for (const auto& e : fs::recursive_directory_iterator(root, options)) {
        const std::string rel = e.path().lexically_relative(root).string();
        if (!followLinks && e.is_symlink())
            out[rel] = "<link>";
        else if (e.is_directory())
            out[rel] = "<dir>";
        else
            out[rel] = Digest(ReadFile(e.path()));
    }
    return out;
}

inline std::u16string U16(const std::string& utf8) {
    return Utf8ToUtf16(utf8);
}

inline const std::string kUtf8Name =
    "\xCE\xA9mega-\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt";  // Ωmega-файл
inline const std::string& BigFileBytes() {
    static const std::string bytes = Noise(150001, 7);
    return bytes;
}

// root/tree with files of several sizes, an empty folder, a name with spaces, a UTF-8 name
// outside Windows-1252, two levels below, and a link to a folder outside the tree
// (root/target); all of it the servers' test user's.
inline void MakeWalkTree(const fs::path& root) {
    auto add = [&](const std::string& relative, const std::string& text) {
        fs::create_directories((root / relative).parent_path());
        WriteFile(root / relative, text);
    };
    add("tree/a.txt", "alpha");
    add("tree/big.bin", BigFileBytes());
    add("tree/with space.txt", "spaced");
    add("tree/" + kUtf8Name, "utf-8");
    add("tree/sub/b.txt", "bravo");
    add("tree/sub/deep/c.bin", Noise(7000, 3));
    add("tree/sub/deep/zero.bin", "");
    add("target/t.txt", "target");
    fs::create_directories(root / "tree" / "empty");
    fs::create_directory_symlink("../target", root / "tree" / "link");
    GiveTreeToTestUser(root);
}

// A local tree to send: files of several sizes, a name with spaces, the UTF-8 name, two levels
// and an empty folder, under folder/src (returned).
inline fs::path MakeUploadTree(const TempDir& folder) {
    folder.Write("src/f1.txt", "one");
    folder.Write("src/with space.txt", "two");
    folder.Write("src/" + kUtf8Name, "utf-8");
    folder.Write("src/d1/d2/d3.bin", Noise(40000, 9));
    fs::create_directories(folder.path() / "src" / "empty");
    return folder.path() / "src";
}

using WalkReport = std::vector<std::pair<std::string, LONG>>;

// What LoopFiles reports for that tree listed at `base` (its root/tree), as a set: every
// folder first as its marker, later itself; the link probed as a folder.
inline WalkReport TreeWalk(const std::string& base) {
    const WalkReport relative = {
        {"/a.txt", typeFile},
        {"/big.bin", typeFile},
        {"/empty/.", typeFile},
        {"/sub/.", typeFile},
        {"/with space.txt", typeFile},
        {"/" + kUtf8Name, typeFile},
        {"/empty", typeDirectory},
        {"/sub", typeDirectory},
        {"/sub/b.txt", typeFile},
        {"/sub/deep/.", typeFile},
        {"/sub/deep", typeDirectory},
        {"/sub/deep/c.bin", typeFile},
        {"/sub/deep/zero.bin", typeFile},
        {"/link", typeSymlink},
        {"/link/t.txt", typeFile},
    };
    WalkReport out;
    for (const auto& [path, type] : relative) out.emplace_back(base + path, type);
    return out;
}

// The depth limits as a table of cases over that tree.
struct MaxLevelCase {
    const char* name;
    std::optional<LONG> maxLevel;  // none: the argument left out
    WalkReport expected;
};
inline std::vector<MaxLevelCase> MaxLevelCases(const std::string& base) {
    const WalkReport all = TreeWalk(base);
    auto only = [&](std::initializer_list<const char*> wanted) {
        WalkReport out;
        for (const auto& item : all)
            for (const char* w : wanted)
                if (item.first == base + w) out.push_back(item);
        out.push_back({base + "/" + kUtf8Name, typeFile});
        return out;
    };
    const WalkReport firstLevel = only(
        {"/a.txt", "/big.bin", "/empty/.", "/sub/.", "/with space.txt", "/empty", "/sub", "/link"});
    return {
        {"1: the base's files, its folders only reported", LONG(1), firstLevel},
        {"negative: every folder reported, none entered", LONG(-1), firstLevel},
        {"2: one level entered, the next reported", LONG(2),
         only({"/a.txt", "/big.bin", "/empty/.", "/sub/.", "/with space.txt", "/empty", "/sub",
               "/sub/b.txt", "/sub/deep/.", "/sub/deep", "/link", "/link/t.txt"})},
        {"0: no limit", LONG(0), all},
        {"absent: 5", std::nullopt, all},
    };
}

inline std::string ParentOf(const std::string& path) {
    const std::string p = path.size() > 2 && path.substr(path.size() - 2) == "/."
                              ? path.substr(0, path.size() - 2)
                              : path;
    return p.substr(0, p.rfind('/'));
}

// The walk's order, whatever order each server lists a folder in: the base folder's entries
// first; then each folder in the order its marker came, its own entries right after it; links
// once no folder is left.
inline void ExpectWalkOrder(const WalkReport& seen, const std::string& base) {
    std::vector<std::string> markers, folders;
    std::string current = base;
    bool linksStarted = false;
    for (const auto& [path, type] : seen) {
        if (type == typeDirectory || type == typeSymlink) {
            if (type == typeSymlink) linksStarted = true;
            EXPECT_FALSE(type == typeDirectory && linksStarted)
                << path << ": a folder after a link";
            if (type == typeDirectory) folders.push_back(path);
            current = path;
            continue;
        }
        EXPECT_EQ(ParentOf(path), current) << path << " outside the folder listed last";
        if (path.size() > 2 && path.substr(path.size() - 2) == "/.")
            markers.push_back(path.substr(0, path.size() - 2));
    }
    EXPECT_EQ(folders, markers) << "folders not entered in the order their markers came";
}

inline WalkReport Reported(const WalkHost& host) {
    WalkReport out;
    for (const WalkItem& i : host.items) out.emplace_back(Utf16ToUtf8(i.remote), i.type);
    return out;
}

// Both in the walk's order and, as sets, equal.
inline void ExpectTreeWalk(const WalkHost& host, const WalkReport& expected,
                           const std::string& base) {
    WalkReport seen = Reported(host), wanted = expected;
    ExpectWalkOrder(seen, base);
    std::sort(seen.begin(), seen.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(seen, wanted);
}

// The item LoopItem reported under that remote name, if any.
inline std::optional<WalkItem> ItemFor(const WalkHost& host, const std::u16string& remote) {
    for (const WalkItem& i : host.items)
        if (i.remote == remote) return i;
    return std::nullopt;
}

// How many items the DirItems collection holds now (-1 without one).
inline LONG DirItemsCount(ObjectSession& s) {
    IDirItems* items = nullptr;
    if (s.itf->get_DirItems(&items) != S_OK || !items) return -1;
    LONG count = -1;
    items->get_LargeCount(&count);
    items->Release();
    return count;
}

// The names LoopError refused, in its order: each with 30009, its remote name in
// remoteFolder and its local name the same name in localFolder.
inline std::vector<std::u16string> RefusedNames(const WalkHost& host,
                                                const std::u16string& remoteFolder,
                                                const std::u16string& localFolder) {
    std::vector<std::u16string> out;
    for (const WalkItem& e : host.errors) {
        EXPECT_EQ(e.code, 30009);
        EXPECT_EQ(e.remote.rfind(remoteFolder, 0), 0u) << Utf16ToUtf8(e.remote);
        const std::u16string name = e.remote.substr(std::min(remoteFolder.size(), e.remote.size()));
        EXPECT_EQ(e.local, localFolder + name);
        out.push_back(name);
    }
    return out;
}

// Runs one walk to its Done: exactly one Done for the whole call, and no job left after it.
inline LONG Walk(ObjectSession& s, const std::function<HRESULT()>& call) {
    const size_t before = s.Count(Ev::Done);
    const LONG code = s.RunToDone(call, std::chrono::seconds(120));
    // A little time for a stray second Done to show.
    socket_test::PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(s.Count(Ev::Done), before + 1);
    EXPECT_EQ(s.obj->Job, nullptr);
    return code;
}

}  // namespace zev::walk_test
