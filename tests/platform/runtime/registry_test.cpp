/*
 * Tests the registry functions over a plain text file: key and value operations with their error
 * codes, several processes writing at once, and files that cannot be parsed. The helpers write and
 * read REG_SZ values and load the raw file for comparison. The first test is one long sequence in
 * which later checks rely on keys, values and open handles left by earlier ones. The other two
 * look at the file as shared state: what one process stores must reach another, and damaged
 * content must survive untouched.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry.h"
#include "temp_registry.h"

namespace {

using Registry = TempRegistry;

LONG SetString(HKEY key, const char16_t* name, const std::u16string& text) {
    // The length is in bytes and includes the NUL, so a one-character text is stored as (1 + 1) *
    // 2 = 4 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          DWORD((text.size() + 1) * 2));
}

std::u16string GetString(HKEY key, const char16_t* name, LONG* rc = nullptr) {
    DWORD type = 0, size = 0;
    // The first query passes no buffer and only asks for the size; the second fetches the data
    // into a string of that length. A failure in either one ends up in rc.
    LONG r = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    std::u16string out(size / 2, u'\0');
    if (r == ERROR_SUCCESS)
        r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out.data()), &size);
    if (rc) *rc = r;
    // Drops the stored NUL: "/lib/x.so" takes 20 bytes, so 10 characters are read and 9 remain.
    if (!out.empty() && out.back() == 0) out.pop_back();
    return out;
}

// Reads in binary mode, so the later comparison is byte for byte.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST_F(Registry, KeysValuesAndTheirErrors) {
    HKEY missing = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &missing),
              ERROR_FILE_NOT_FOUND);  // no file yet: an empty registry
    EXPECT_EQ(missing, nullptr);

    HKEY key = nullptr;
    DWORD disp = 0;
    // One call makes all three levels, CLSID and {ABC} included; the disposition speaks of the
    // last.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{ABC}\\InprocServer32", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    ASSERT_EQ(SetString(key, nullptr, u"/lib/x.so"), ERROR_SUCCESS);
    // Quotes, a line break, a non-ASCII letter and a character that needs a surrogate pair would
    // each break a text file format without proper escaping and encoding. The value is read back
    // below through a fresh handle.
    ASSERT_EQ(SetString(key, u"ThreadingModel", u"Apartment \"quoted\"\n\u00E9\U0001F600"),
              ERROR_SUCCESS);
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExW(key, u"Flag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_SUCCESS);
    const BYTE bin[] = {0, 1, 0xFF};
    ASSERT_EQ(RegSetValueExW(key, u"Bin", 0, REG_BINARY, bin, 3), ERROR_SUCCESS);
    // A REG_DWORD must be exactly four bytes, so three are refused rather than padded.
    EXPECT_EQ(RegSetValueExW(key, u"Bad", 0, REG_DWORD, bin, 3), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

    // Names are case-insensitive; the default value has an empty name.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"clsid\\{abc}\\INPROCSERVER32", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, u""), u"/lib/x.so");
    EXPECT_EQ(GetString(key, u"threadingmodel"), u"Apartment \"quoted\"\n\u00E9\U0001F600");
    DWORD type = 0, value = 0, size = 4;
    ASSERT_EQ(
        RegQueryValueExW(key, u"FLAG", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 1u);
    BYTE small[2];
    size = 2;
    // The value has three bytes and the buffer two: the call fails but still reports the size
    // needed.
    EXPECT_EQ(RegQueryValueExW(key, u"Bin", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 3u);
    LONG rc;
    GetString(key, u"Nope", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(key, u"Bin"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, u"Bin"), ERROR_FILE_NOT_FOUND);

    // The ANSI forms.
    HKEY akey;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{ABC}\\InprocServer32", 0, KEY_READ, &akey),
              ERROR_SUCCESS);
    char text[64];
    size = sizeof text;
    ASSERT_EQ(RegQueryValueExA(akey, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, "/lib/x.so");
    // The ANSI form counts single bytes: nine characters and the NUL.
    EXPECT_EQ(size, 10u);
    RegCloseKey(akey);

    // Enumeration, then deleting: a key with sub-keys only as a tree, never a root.
    HKEY clsid;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &clsid), ERROR_SUCCESS);
    WCHAR name[64];
    DWORD cch = 64;
    ASSERT_EQ(RegEnumKeyExW(clsid, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // The key keeps the spelling it was created with, although it was also opened as {abc}.
    EXPECT_EQ(std::u16string(name), u"{ABC}");
    // The count goes in as capacity and comes back as the length of the name, so it is set again.
    cch = 64;
    EXPECT_EQ(RegEnumKeyExW(clsid, 1, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    // {ABC} still holds InprocServer32, and the plain delete refuses a key with sub-keys.
    EXPECT_EQ(RegDeleteKeyW(clsid, u"{ABC}"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(clsid, u"{ABC}"), ERROR_SUCCESS);
    // This handle was opened on InprocServer32 before the tree was deleted. It stays valid to
    // close, but writing through it must not bring the key back.
    EXPECT_EQ(SetString(key, u"x", u"y"), ERROR_KEY_DELETED);  // its key is gone
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{ABC}"), ERROR_FILE_NOT_FOUND);
    // With {ABC} gone, CLSID is empty and the plain delete works.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"CLSID"), ERROR_SUCCESS);
    RegCloseKey(key);
    RegCloseKey(clsid);

    HKEY bad;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"\\lead", 0, KEY_READ, &bad), ERROR_BAD_PATHNAME);
    // Windows' limits: names of 255 characters, 512 levels.
    std::u16string deep;
    // One level more than the 512 allowed; the name of 256 characters below is likewise one too
    // long.
    for (int i = 0; i < 513; ++i) deep += u"k\\";
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, deep.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &bad, nullptr),
              ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, std::u16string(256, u'n').c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &bad, nullptr),
              ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x1234), u"x", 0, KEY_READ, &bad),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"x", 0, KEY_READ, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, ConcurrentWritersInOtherProcessesLoseNothing) {
    constexpr int kProcs = 4, kEach = 40;
    HKEY shared;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Test", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &shared, nullptr),
              ERROR_SUCCESS);
    // Closed before the fork, so each child opens its own handle and none is shared across
    // processes.
    RegCloseKey(shared);
    pid_t pids[kProcs];
    for (int p = 0; p < kProcs; ++p) {
        pids[p] = fork();
        ASSERT_GE(pids[p], 0);
        if (pids[p] == 0) {
            HKEY k;
            // A child reports failure by its exit code, since a failed expectation there would not
            // reach the parent's results. It leaves by _exit so that the parent's exit handlers
            // and buffered output are not run a second time.
            if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Test", 0, KEY_WRITE, &k)) _exit(2);
            for (int i = 0; i < kEach; ++i) {
                // Process 2 at step 37 writes vC37, so no two writers share a name and a missing
                // value means a lost write. The value repeats the name, which lets the reader
                // check the content too.
                std::u16string name = u"v" + std::u16string(1, char16_t(u'A' + p)) +
                                      std::u16string(1, char16_t(u'0' + i / 10)) +
                                      std::u16string(1, char16_t(u'0' + i % 10));
                if (SetString(k, name.c_str(), name) != ERROR_SUCCESS) _exit(3);
            }
            _exit(0);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // What the other processes wrote is here, all of it.
    HKEY k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Test", 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD count = 0;
    for (;; ++count) {
        WCHAR name[32];
        DWORD cch = 32;
        if (RegEnumValueW(k, count, name, &cch, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        EXPECT_EQ(GetString(k, name), std::u16string(name));
    }
    // The loop index has become the number of values found, and it must be 4 * 40 = 160.
    EXPECT_EQ(count, DWORD(kProcs * kEach));
    RegCloseKey(k);
}

TEST_F(Registry, ADamagedFileIsReportedAndKept) {
    // Each text breaks one rule: the header line, a value ahead of any key, an unknown root, a
    // dword of two digits, an open quote, a byte that cannot occur in UTF-8, a missing final line
    // break, and 513 levels of nesting.
    const std::string damaged[] = {
        "not a registry\n",
        "ZEV-REGISTRY 1\n\"orphan\"=sz:\"value before any key\"\n",
        "ZEV-REGISTRY 1\n[HKEY_NOWHERE\\x]\n",
        "ZEV-REGISTRY 1\n[HKEY_CLASSES_ROOT\\x]\n\"v\"=dword:12\n",
        "ZEV-REGISTRY 1\n[HKEY_CLASSES_ROOT\\x]\n\"v\"=sz:\"unterminated\n",
        "ZEV-REGISTRY 1\n[HKEY_CLASSES_ROOT\\x]\n\"v\"=sz:\"\xFF\"\n",
        "ZEV-REGISTRY 1\n[HKEY_CLASSES_ROOT\\x]",  // cut off
        "ZEV-REGISTRY 1\n[HKEY_CLASSES_ROOT" +
            [] {
                std::string path;
                for (int i = 0; i < 513; ++i) path += "\\k";
                return path;
            }() +
            "]\n",  // nested deeper than any walk may go
    };
    for (const std::string& text : damaged) {
        {
            // The inner block closes the stream, so the text is on disk before the registry reads
            // it.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << text;
        }
        HKEY k;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"x", 0, KEY_READ, &k), ERROR_REGISTRY_CORRUPT)
            << text;
        // Creating a key would have to rewrite the file, so it must fail before anything is saved.
        EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"y", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &k, nullptr),
                  ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(ReadFile(file), text);  // never emptied or rewritten
    }
    // Once repaired, it works again.
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "ZEV-REGISTRY 1\n[HKEY_CLASSES_ROOT\\x]\n@=sz:\"ok\"\n";
    }
    HKEY k;
    // The same process got an error from this file a moment ago, so neither that error nor the old
    // content may be remembered.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"x", 0, KEY_READ, &k), ERROR_SUCCESS);
    // The @ in the file stands for the default value, which is read with a null name.
    EXPECT_EQ(GetString(k, nullptr), u"ok");
    RegCloseKey(k);
}
