// What the multi-file walk tests share: a host that answers LoopItem and LoopError, trees on
// disk made for the servers' test user, and snapshots of trees to compare.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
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

}  // namespace zev::walk_test
