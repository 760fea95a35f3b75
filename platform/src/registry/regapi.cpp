// The Reg* functions over the store. An HKEY other than the predefined roots is the address of
// an open KeyHandle naming its key by path, so it survives reloads of the file.
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "registry/regstore.h"

using namespace platform_detail;

namespace {

// The limit is 1 MiB, and a value of exactly that size is accepted.
constexpr DWORD kMaxValueSize = 1 << 20;

// An empty path stands for the root itself. No pointer into the tree is kept, so each call walks
// the path again and notices when the key has gone.
struct KeyHandle {
    RegRoot root;
    std::vector<std::u16string> path;
};

// Membership in open is what makes an HKEY valid; lock guards the set and the copying of a
// handle's contents.
struct Handles {
    std::mutex lock;
    std::unordered_set<KeyHandle*> open;
};

// Allocated once and never destroyed, so the set stays usable for calls made while static objects
// are being torn down.
Handles& OpenHandles() {
    static Handles* h = new Handles;
    return *h;
}

// The root and path an HKEY names; false for a handle that is not open.
bool Resolve(HKEY h, KeyHandle* out) {
    const auto v = reinterpret_cast<ULONG_PTR>(h);
    if (v >= 0x80000000u && v <= 0x80000002u) {
        // The predefined handles map to root indexes by their offset: 0x80000002 becomes RegRoot
        // 2.
        out->root = RegRoot(v - 0x80000000u);
        out->path.clear();
        return true;
    }
    Handles& hs = OpenHandles();
    std::lock_guard<std::mutex> guard(hs.lock);
    auto* k = reinterpret_cast<KeyHandle*>(h);
    // The address is looked up before it is dereferenced, so a stale or made-up handle is only
    // compared. The copy is made under the lock, which lets RegCloseKey delete the object without
    // disturbing a caller that has already resolved it.
    if (!hs.open.count(k)) return false;
    *out = *k;
    return true;
}

// The new object belongs to whoever receives the handle and lives until RegCloseKey.
HKEY NewHandle(KeyHandle k) {
    auto* h = new KeyHandle(std::move(k));
    Handles& hs = OpenHandles();
    std::lock_guard<std::mutex> guard(hs.lock);
    hs.open.insert(h);
    return reinterpret_cast<HKEY>(h);
}

size_t Length(LPCWSTR s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Splits a sub-key path at "\"; an empty component (leading, doubled) is refused.
LONG Split(LPCWSTR subKey, std::vector<std::u16string>* parts) {
    // NULL, an empty string and a string of backslashes alone yield no parts, which callers read
    // as hKey itself. "A\B\" yields A and B, while "\A" is refused. Parts may be partly filled on
    // failure.
    if (!subKey) return ERROR_SUCCESS;
    std::u16string_view s(subKey, Length(subKey));
    while (!s.empty() && s.back() == u'\\') s.remove_suffix(1);  // a trailing "\" is allowed
    if (s.empty()) return ERROR_SUCCESS;
    size_t start = 0;
    for (;;) {
        size_t end = s.find(u'\\', start);
        std::u16string_view part = s.substr(start, end == s.npos ? s.npos : end - start);
        if (part.empty() || part.size() > kMaxKeyNameLength) return ERROR_BAD_PATHNAME;
        parts->emplace_back(part);
        if (parts->size() > kMaxKeyDepth) return ERROR_BAD_PATHNAME;
        if (end == s.npos) return ERROR_SUCCESS;
        start = end + 1;
    }
}

// Returns null as soon as a component is missing; an empty path gives the root. The const_cast
// lets readers and writers share this function, so code inside RegistryRead must not modify the
// result.
RegKey* Walk(const RegTree& tree, RegRoot root, const std::vector<std::u16string>& path) {
    auto* key = const_cast<RegKey*>(&tree.roots[root]);
    for (const auto& part : path) {
        key = key->Find(part);
        if (!key) return nullptr;
    }
    return key;
}

// The key hKey\subKey for reading; ERROR_KEY_DELETED when hKey itself went away.
LONG ReadKey(HKEY hKey, LPCWSTR subKey, const std::function<LONG(const RegKey&)>& f) {
    // The handle is resolved to its own copy before the store is entered. The callback f runs
    // inside RegistryRead and should copy what it needs there, not keep the reference.
    KeyHandle k;
    if (!Resolve(hKey, &k)) return ERROR_INVALID_HANDLE;
    std::vector<std::u16string> sub;
    LONG rc = Split(subKey, &sub);
    if (rc != ERROR_SUCCESS) return rc;
    return RegistryRead([&](const RegTree& tree) -> LONG {
        // Two walks tell a deleted hKey apart from a sub-key that was never found; one walk over
        // the joined path could not.
        RegKey* base = Walk(tree, k.root, k.path);
        if (!base) return ERROR_KEY_DELETED;
        RegKey* key = Walk(tree, k.root, [&] {
            auto p = k.path;
            p.insert(p.end(), sub.begin(), sub.end());
            return p;
        }());
        if (!key) return ERROR_FILE_NOT_FOUND;
        return f(*key);
    });
}

// NULL and an empty name both address the key's default value.
std::u16string ValueName(LPCWSTR name) {
    return name ? std::u16string(name, Length(name)) : u"";
}

// Implements the usual size protocol: *cb goes in as the buffer size and comes out as the full
// size, even on failure, so the caller can retry. A 10-byte value with a 4-byte buffer sets *cb to
// 10, returns ERROR_MORE_DATA and leaves the buffer untouched. A null buffer asks for the size
// alone.
LONG CopyOut(const std::vector<BYTE>& data, LPBYTE out, LPDWORD cb) {
    if (!cb) return out ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const DWORD have = *cb;
    *cb = DWORD(data.size());
    if (!out) return ERROR_SUCCESS;
    if (have < data.size()) return ERROR_MORE_DATA;
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!data.empty()) std::memcpy(out, data.data(), data.size());
    return ERROR_SUCCESS;
}

}  // namespace

// Ignores the options and the access mask. Opening without a sub-key creates a second, independent
// handle to the same key, which needs its own RegCloseKey.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    KeyHandle k;
    if (!Resolve(hKey, &k)) return ERROR_INVALID_HANDLE;
    std::vector<std::u16string> sub;
    LONG rc = Split(lpSubKey, &sub);
    if (rc != ERROR_SUCCESS) return rc;
    k.path.insert(k.path.end(), sub.begin(), sub.end());
    // The handle is made only if the whole path exists now; it does not stop the key from being
    // deleted later.
    rc = RegistryRead([&](const RegTree& tree) -> LONG {
        return Walk(tree, k.root, k.path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (rc == ERROR_SUCCESS) *phkResult = NewHandle(std::move(k));
    return rc;
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    KeyHandle k;
    if (!Resolve(hKey, &k)) return ERROR_INVALID_HANDLE;
    std::vector<std::u16string> sub;
    LONG rc = Split(lpSubKey, &sub);
    if (rc != ERROR_SUCCESS) return rc;
    // Split limits only the sub-path, so the joined depth is checked here, before anything is
    // created.
    if (k.path.size() + sub.size() > kMaxKeyDepth) return ERROR_BAD_PATHNAME;
    bool created = false;
    rc = RegistryWrite([&](RegTree& tree, bool* changed) -> LONG {
        RegKey* key = Walk(tree, k.root, k.path);
        // A handle whose key was deleted does not bring that key back; only the components of the
        // sub-path may be created.
        if (!key) return ERROR_KEY_DELETED;
        // One flag serves the whole loop and feeds both *changed and the disposition reported to
        // the caller.
        for (const auto& part : sub) key = key->FindOrCreate(part, &created);
        *changed = created;
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    k.path.insert(k.path.end(), sub.begin(), sub.end());
    *phkResult = NewHandle(std::move(k));
    return ERROR_SUCCESS;
}

// Closing a predefined root succeeds and does nothing.
LSTATUS RegCloseKey(HKEY hKey) {
    const auto v = reinterpret_cast<ULONG_PTR>(hKey);
    if (v >= 0x80000000u && v <= 0x80000002u) return ERROR_SUCCESS;
    Handles& hs = OpenHandles();
    auto* k = reinterpret_cast<KeyHandle*>(hKey);
    {
        std::lock_guard<std::mutex> guard(hs.lock);
        // Erasing under the lock lets one caller win: a second close of the same handle finds
        // nothing and never reaches the delete.
        if (!hs.open.erase(k)) return ERROR_INVALID_HANDLE;
    }
    // No other call can still be using the object, because Resolve copies it under the lock and
    // keeps no pointer.
    delete k;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
    // A null pointer with size 0 is allowed and stores an empty value.
    if ((!lpData && cbData) || cbData > kMaxValueSize) return ERROR_INVALID_PARAMETER;
    if (dwType == REG_DWORD && cbData != 4) return ERROR_INVALID_PARAMETER;
    KeyHandle k;
    if (!Resolve(hKey, &k)) return ERROR_INVALID_HANDLE;
    RegValue v;
    v.name = ValueName(lpValueName);
    if (v.name.size() > 16383) return ERROR_INVALID_PARAMETER;
    v.type = dwType;
    if (cbData) v.data.assign(lpData, lpData + cbData);
    return RegistryWrite([&](RegTree& tree, bool* changed) -> LONG {
        RegKey* key = Walk(tree, k.root, k.path);
        if (!key) return ERROR_KEY_DELETED;
        // The map key is the folded name, so "Path" and "PATH" share one slot, while the value
        // itself keeps the spelling last written. Writing the same type, bytes and spelling over
        // an existing value leaves *changed false; a different spelling alone counts as a change.
        RegValue& slot = key->values[FoldName(v.name)];
        *changed = !(slot.type == v.type && slot.data == v.data && slot.name == v.name);
        slot = v;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    const std::u16string folded = FoldName(ValueName(lpValueName));
    return ReadKey(hKey, nullptr, [&](const RegKey& key) -> LONG {
        auto it = key.values.find(folded);
        if (it == key.values.end()) return ERROR_FILE_NOT_FOUND;
        // The type goes out before the buffer is checked, so the caller learns it even with
        // ERROR_MORE_DATA. A missing value leaves the outputs untouched.
        if (lpType) *lpType = it->second.type;
        return CopyOut(it->second.data, lpData, lpcbData);
    });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    KeyHandle k;
    if (!Resolve(hKey, &k)) return ERROR_INVALID_HANDLE;
    const std::u16string folded = FoldName(ValueName(lpValueName));
    return RegistryWrite([&](RegTree& tree, bool* changed) -> LONG {
        RegKey* key = Walk(tree, k.root, k.path);
        if (!key) return ERROR_KEY_DELETED;
        if (!key->values.erase(folded)) return ERROR_FILE_NOT_FOUND;
        *changed = true;
        return ERROR_SUCCESS;
    });
}

namespace {

// Shared by both delete calls. With tree set and no sub-key it empties hKey; otherwise it removes
// the named key, and without tree that key must have no sub-keys.
LONG DeleteKey(HKEY hKey, LPCWSTR lpSubKey, bool tree) {
    KeyHandle k;
    if (!Resolve(hKey, &k)) return ERROR_INVALID_HANDLE;
    std::vector<std::u16string> sub;
    LONG rc = Split(lpSubKey, &sub);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::u16string> full = k.path;
    full.insert(full.end(), sub.begin(), sub.end());
    return RegistryWrite([&](RegTree& t, bool* changed) -> LONG {
        if (!Walk(t, k.root, k.path)) return ERROR_KEY_DELETED;
        RegKey* key = Walk(t, k.root, full);
        if (!key) return ERROR_FILE_NOT_FOUND;
        if (tree && sub.empty()) {  // the contents of hKey; hKey stays
            *changed = !key->subkeys.empty() || !key->values.empty();
            key->subkeys.clear();
            key->values.clear();
            return ERROR_SUCCESS;
        }
        // Also guards the lines below, which take the last element of full.
        if (full.empty()) return ERROR_ACCESS_DENIED;  // a root is never deleted
        if (!tree && !key->subkeys.empty()) return ERROR_ACCESS_DENIED;
        std::vector<std::u16string> parentPath(full.begin(), full.end() - 1);
        // The parent must exist, since key was just found through it in the same tree. Open
        // handles to the removed key are not closed: they keep their path, report
        // ERROR_KEY_DELETED, and work again if a key is created at the same place.
        Walk(t, k.root, parentPath)->subkeys.erase(FoldName(full.back()));
        *changed = true;
        return ERROR_SUCCESS;
    });
}

}  // namespace

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (!lpSubKey || !*lpSubKey) return ERROR_INVALID_PARAMETER;
    return DeleteKey(hKey, lpSubKey, false);
}

// A null sub-key clears the contents of hKey; a named one is removed together with everything
// below it.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    return DeleteKey(hKey, lpSubKey, true);
}

namespace {

// Counts are in characters: *cch includes room for the NUL on the way in and excludes it on the
// way out. For "Run", a count of 3 fails and reports 3, so the caller has to add one and pass 4.
LONG CopyName(const std::u16string& name, LPWSTR out, LPDWORD cch) {
    if (!out || !cch) return ERROR_INVALID_PARAMETER;
    if (*cch <= name.size()) {
        *cch = DWORD(name.size());  // what is needed, without the NUL
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, name.data(), name.size() * sizeof(WCHAR));
    out[name.size()] = 0;
    *cch = DWORD(name.size());
    return ERROR_SUCCESS;
}

}  // namespace

// The index is a position in the current map, not a stable id. Deleting a key shifts the later
// ones down, so a loop that deletes as it goes should keep asking for index 0. The write time is
// reported as zero.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR,
                      LPDWORD, FILETIME* lpftLastWriteTime) {
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return ReadKey(hKey, nullptr, [&](const RegKey& key) -> LONG {
        if (dwIndex >= key.subkeys.size()) return ERROR_NO_MORE_ITEMS;
        auto it = key.subkeys.begin();
        std::advance(it, dwIndex);
        return CopyName(it->second->name, lpName, lpcchName);
    });
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    return ReadKey(hKey, nullptr, [&](const RegKey& key) -> LONG {
        if (dwIndex >= key.values.size()) return ERROR_NO_MORE_ITEMS;
        auto it = key.values.begin();
        std::advance(it, dwIndex);
        // The name goes first, so a data buffer that is too small still leaves the name written
        // and the count replaced by its length. That count lacks the NUL, so callers must reset it
        // before each call.
        LONG rc = CopyName(it->second.name, lpValueName, lpcchValueName);
        if (rc != ERROR_SUCCESS) return rc;
        if (lpType) *lpType = it->second.type;
        return CopyOut(it->second.data, lpData, lpcbData);
    });
}

// ANSI forms -------------------------------------------------------------------------------

namespace {

// An ANSI name as the wide text the store uses; nullopt stays NULL.
struct Wide {
    // The pointer from get() belongs to this object. The temporaries in the calls below live until
    // the full expression ends, which covers the whole wide call.
    explicit Wide(LPCSTR s) : null(!s), text(s ? AnsiToUtf16(s) : u"") {}
    LPCWSTR get() const { return null ? nullptr : text.c_str(); }
    bool null;
    std::u16string text;
};

bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* sa, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
    return RegCreateKeyExW(hKey, Wide(lpSubKey).get(), Reserved, nullptr, dwOptions, samDesired, sa,
                           phkResult, lpdwDisposition);
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult) {
    return RegOpenKeyExW(hKey, Wide(lpSubKey).get(), ulOptions, samDesired, phkResult);
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData) {
    // Binary types pass through byte for byte, and so does a null pointer, whose size check is
    // left to the wide function.
    if (!IsText(dwType) || !lpData)
        return RegSetValueExW(hKey, Wide(lpValueName).get(), Reserved, dwType, lpData, cbData);
    // The view uses cbData rather than stopping at a NUL, so the inner terminators of REG_MULTI_SZ
    // survive. The size limit applies after widening: 600000 ASCII bytes become 1200000 and are
    // refused.
    std::u16string wide = AnsiToUtf16(std::string_view(reinterpret_cast<LPCSTR>(lpData), cbData));
    return RegSetValueExW(hKey, Wide(lpValueName).get(), Reserved, dwType,
                          reinterpret_cast<const BYTE*>(wide.data()),
                          DWORD(wide.size() * sizeof(WCHAR)));
}

// Reads the whole value even for a size query, because the ANSI length is known only after
// conversion. "ab" with its NUL is stored as 6 bytes and reported as 3.
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    DWORD type = 0, size = 0;
    Wide name(lpValueName);
    LONG rc = RegQueryValueExW(hKey, name.get(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<BYTE> data(size);
    rc = RegQueryValueExW(hKey, name.get(), nullptr, &type, data.data(), &size);
    if (rc != ERROR_SUCCESS) return rc;  // changed in between: report rather than guess
    // The value may have shrunk between the two reads, so the buffer is cut to the size actually
    // read.
    data.resize(size);
    if (lpType) *lpType = type;
    if (IsText(type)) {
        // Dividing by two drops an odd trailing byte, which cannot form a UTF-16 unit.
        std::u16string wide(data.size() / 2, u'\0');
        if (!wide.empty()) std::memcpy(wide.data(), data.data(), wide.size() * 2);
        std::string ansi = Utf16ToAnsi(wide);
        data.assign(ansi.begin(), ansi.end());
    }
    return CopyOut(data, lpData, lpcbData);
}

// A null sub-key stays null through Wide, so it still means clearing the contents of hKey.
LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
    return RegDeleteTreeW(hKey, Wide(lpSubKey).get());
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    return RegDeleteValueW(hKey, Wide(lpValueName).get());
}
