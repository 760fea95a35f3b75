// Folder listings (FindFirstFile) and temporary files.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/file_internal.h"
#include "kernel/handles.h"
#include "platform/codepage.h"
#include "platform/files.h"

using namespace platform_detail;

namespace {

// Holds a snapshot: FindFirstFileW fills entries in one go and FindNextFileW only walks it, so
// files added or removed later do not alter a running search.
class FindObject final : public KernelObject {
  public:
    std::vector<WIN32_FIND_DATAW> entries;
    // Index of the entry FindNextFileW hands out next. FindFirstFileW sets it to 1, having
    // delivered entry 0 itself.
    size_t next = 0;
};

// Folds ASCII letters only ('A' 65 becomes 'a' 97); an accented capital matches only itself.
char16_t Fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

// * and ? over UTF-16 units, without case.
bool Matches(std::u16string_view pattern, std::u16string_view name) {
    // star is the place of the last * tried and mark the point in name up to which that * has
    // swallowed. With "*.txt" and "a.b.txt", the first dot matches, then b against t fails; p
    // returns to 1, mark moves on to 3, and ".txt" fits the rest.
    size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || Fold(pattern[p]) == Fold(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = n;
        } else if (star != std::u16string_view::npos) {
            // Let the last * take one more unit and retry what follows it. Earlier stars need no
            // second try, as the last one can absorb whatever they could.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    // The name is used up, so only trailing stars may be left over: "ab*" matches "ab", "ab?" does
    // not.
    return p == pattern.size();
}

// Returns false for an entry the listing has to leave out: a name too long for cFileName with its
// terminator, or a file that lstat can no longer reach.
bool Fill(const std::string& folder, const std::string& name, WIN32_FIND_DATAW* out) {
    std::u16string wide = Utf8ToUtf16(name);
    if (wide.size() >= MAX_PATH) return false;
    struct stat st {};
    const std::string full = folder + "/" + name;
    if (lstat(full.c_str(), &st) != 0) return false;  // gone meanwhile
    // Also supplies the terminator of cFileName, since the copy below writes only the characters.
    std::memset(out, 0, sizeof *out);
    DWORD a = AttributesOf(name, st, S_ISLNK(st.st_mode));
    out->dwFileAttributes = a ? a : FILE_ATTRIBUTE_NORMAL;
    out->ftCreationTime = FileTimeFromTimespec(st.st_ctim);
    out->ftLastAccessTime = FileTimeFromTimespec(st.st_atim);
    out->ftLastWriteTime = FileTimeFromTimespec(st.st_mtim);
    // Folders and special files report size 0. A 5 GiB file (0x140000000) is split into high 1 and
    // low 0x40000000.
    ULONGLONG size = S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? ULONGLONG(st.st_size) : 0;
    out->nFileSizeHigh = DWORD(size >> 32);
    out->nFileSizeLow = DWORD(size);
    std::copy(wide.begin(), wide.end(), out->cFileName);
    return true;
}

// Closes a folder stream when it goes.
struct Dir {
    DIR* d;
    ~Dir() {
        if (d) closedir(d);
    }
};

}  // namespace

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW data) {
    if (!lpFileName || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string spec = NarrowPath(lpFileName);
    size_t slash = spec.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : spec.substr(0, slash);
    // For "/etc" the slash is at 0 and substr gives an empty folder, which has to mean the root.
    if (slash == 0) folder = "/";
    const std::u16string pattern =
        Utf8ToUtf16(slash == std::string::npos ? spec : spec.substr(slash + 1));
    // A path that ends in a slash names no entry to look for.
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    Dir dir{opendir(folder.c_str())};
    if (!dir.d) {
        // ENOENT is turned into ENOTDIR so that a missing folder reports like a path through a
        // non-folder, not like a missing file.
        FailErrno(errno == ENOENT || errno == ENOTDIR ? ENOTDIR : errno);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dir.d)) {
        std::string name = e->d_name;
        if (folder == "/" && (name == "." || name == "..")) continue;  // a root has neither
        if (Matches(pattern, Utf8ToUtf16(name))) names.push_back(name);
    }
    // "." and ".." first, then by name: a stable order readdir does not give.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        auto rank = [](const std::string& s) { return s == "." ? 0 : s == ".." ? 1 : 2; };
        return rank(a) != rank(b) ? rank(a) < rank(b) : a < b;
    });
    auto find = std::make_shared<FindObject>();
    for (const std::string& name : names) {
        WIN32_FIND_DATAW entry;
        if (Fill(folder, name, &entry)) find->entries.push_back(entry);
    }
    // Covers both no match at all and matches that Fill dropped.
    if (find->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = find->entries[0];
    find->next = 1;
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(find);
}

BOOL FindNextFileW(HANDLE h, LPWIN32_FIND_DATAW data) {
    auto find = LookupHandleAs<FindObject>(h);
    if (!find || !data) {
        // The error is set here because a handle of another kind is found in the table, yet fails
        // the cast without setting one.
        SetLastError(find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // next stays at the end, so further calls keep giving the same answer.
    if (find->next >= find->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = find->entries[find->next++];
    return TRUE;
}

BOOL FindClose(HANDLE h) {
    // The type check keeps this call from closing a thread or event handle.
    if (!LookupHandleAs<FindObject>(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    UnregisterHandle(h);
    return TRUE;
}

namespace {

// TMPDIR counts only when it is an absolute path; unset, empty or relative, it gives way to /tmp.
// The result ends in a slash.
std::string TempFolder() {
    const char* env = getenv("TMPDIR");
    std::string dir = env && *env == '/' ? env : "/tmp";
    if (dir.back() != '/') dir += '/';
    return dir;
}

// Returns the length without terminator when the text fits; otherwise writes nothing and returns
// the size needed with it. "/tmp/" gives 5 for size 6, but 6 for size 5.
template <class Char>
DWORD CopyOut(const std::basic_string<Char>& s, DWORD size, Char* out) {
    if (!out || size <= s.size()) return DWORD(s.size() + 1);
    std::copy(s.begin(), s.end(), out);
    out[s.size()] = 0;
    return DWORD(s.size());
}

// Forms (and for unique 0 creates) the name; returns the number used, or 0.
UINT TempName(std::string path, const std::string& prefix, UINT unique, std::string* out) {
    if (path.empty()) path = ".";
    if (path.back() != '/') path += '/';
    const std::string pre = prefix.substr(0, 3);
    // Prefix "backup" and number 0x1A2B in /tmp give "/tmp/bac1A2B.tmp". The mask keeps the number
    // to four hex digits, which fit hex with the terminator.
    auto form = [&](UINT n) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", n & 0xFFFF);
        return path + pre + hex + ".tmp";
    };
    // A number from the caller only forms the name: no file is created or looked for.
    if (unique) {
        *out = form(unique);
        return unique & 0xFFFF;
    }
    // Process id and clock spread the starting points, so programs running side by side seldom try
    // the same names.
    UINT start = UINT(getpid() ^ GetTickCount()) & 0xFFFF;
    for (UINT i = 0; i < 0x10000; ++i) {
        UINT n = (start + i) & 0xFFFF;
        // 0 is the failure result and cannot serve as a number.
        if (n == 0) continue;
        std::string name = form(n);
        if (name.size() >= 4 * MAX_PATH) break;
        // O_EXCL makes test and creation one step: a name that already exists fails with EEXIST
        // and the loop moves on.
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            *out = name;
            return n;
        }
        // Other errors, such as a missing folder, would meet the next number too.
        if (errno != EEXIST) {
            FailErrno(errno, name);
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

}  // namespace

DWORD GetTempPathW(DWORD size, LPWSTR out) {
    return CopyOut(Utf8ToUtf16(TempFolder()), size, out);
}
DWORD GetTempPathA(DWORD size, LPSTR out) {
    return CopyOut(TempFolder(), size, out);
}

UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR out) {
    if (!path || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name;
    UINT n = TempName(NarrowPath(path), prefix ? NarrowPath(prefix) : "", unique, &name);
    if (!n) return 0;
    std::u16string wide = Utf8ToUtf16(name);
    if (wide.size() >= MAX_PATH) {
        // Remove the file only if TempName created it; with a number given, a file of that name
        // belongs to someone else.
        if (!unique) unlink(name.c_str());
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    CopyOut(wide, MAX_PATH, out);
    return n;
}

// Goes from ANSI through UTF-16 to UTF-8 for the file system and back for the result, so the
// length limit is checked on the ANSI bytes. out must hold MAX_PATH characters, as no size is
// passed.
UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR out) {
    if (!path || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name;
    UINT n = TempName(Utf16ToUtf8(AnsiToUtf16(path)),
                      prefix ? Utf16ToUtf8(AnsiToUtf16(prefix)) : "", unique, &name);
    if (!n) return 0;
    std::string ansi = Utf16ToAnsi(Utf8ToUtf16(name));
    if (ansi.size() >= MAX_PATH) {
        if (!unique) unlink(name.c_str());
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    CopyOut(ansi, MAX_PATH, out);
    return n;
}
