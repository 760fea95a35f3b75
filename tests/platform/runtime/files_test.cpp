/*
 * Checks Win32-style file calls against a real POSIX file system, looking at both the outcome and
 * the last-error code. Each test gets a fresh temporary directory from the fixture, which also
 * turns relative UTF-8 names into the absolute UTF-16 paths the calls take. The last error is
 * shared thread state, so it is read straight after the call it belongs to. Within a test, later
 * steps often rely on files or folders left by earlier ones, so their order matters.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/timezone.h"

namespace {

class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the XXXXXX in place, so it needs a mutable buffer and the final path
        // is taken from tmpl afterwards. If it fails, the assertion ends SetUp with dir still
        // empty and the test body is skipped.
        std::string tmpl = (std::filesystem::temp_directory_path() / "zevfiles-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // The error_code overload keeps a cleanup problem from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::u16string W(const std::string& rel) const { return Utf8ToUtf16(dir + "/" + rel); }
    // Sharing for read and write is always granted, so sharing never explains a failed open. The
    // caller closes the handle.
    HANDLE Open(const std::string& rel, DWORD access, DWORD disposition) const {
        return CreateFileW(W(rel).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    std::string dir;
};

}  // namespace

TEST_F(Files, OpenDispositionsAndTheirErrors) {
    struct Case {
        const char* what;
        const char* path;
        DWORD access;
        DWORD disposition;
        bool opens;
        // Checked on success too: OPEN_ALWAYS and CREATE_ALWAYS succeed and still report
        // ERROR_ALREADY_EXISTS when the file was there before.
        DWORD lastError;
    };
    ASSERT_TRUE(CreateDirectoryW(W("sub").c_str(), nullptr));
    const Case cases[] = {
        {"missing file", "none.bin", GENERIC_READ, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND},
        {"missing folder", "nodir/none.bin", GENERIC_READ, OPEN_EXISTING, false,
         ERROR_PATH_NOT_FOUND},
        {"create new", "a.bin", GENERIC_WRITE, CREATE_NEW, true, ERROR_SUCCESS},
        {"create new again", "a.bin", GENERIC_WRITE, CREATE_NEW, false, ERROR_FILE_EXISTS},
        {"open always existing", "a.bin", GENERIC_WRITE, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
        {"open always new", "b.bin", GENERIC_WRITE, OPEN_ALWAYS, true, ERROR_SUCCESS},
        {"create always existing", "b.bin", GENERIC_WRITE, CREATE_ALWAYS, true,
         ERROR_ALREADY_EXISTS},
        {"a folder", "sub", GENERIC_READ, OPEN_EXISTING, false, ERROR_ACCESS_DENIED},
        {"truncate needs write", "a.bin", GENERIC_READ, TRUNCATE_EXISTING, false,
         ERROR_INVALID_PARAMETER},
        {"unknown disposition", "a.bin", GENERIC_READ, 9, false, ERROR_INVALID_PARAMETER},
    };
    // Rows run in order and build on each other: "create new" makes a.bin, which the second
    // attempt must then refuse and OPEN_ALWAYS must find.
    for (const Case& c : cases) {
        // A stale value no row expects, so a successful open has to reset the error itself to pass
        // as ERROR_SUCCESS.
        SetLastError(12345);
        HANDLE h = Open(c.path, c.access, c.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.what;
        EXPECT_EQ(GetLastError(), c.lastError) << c.what;
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
    }
    if (geteuid() != 0) {  // root may write anything
        HANDLE h = Open("ro.bin", GENERIC_WRITE, CREATE_NEW);
        CloseHandle(h);
        chmod((dir + "/ro.bin").c_str(), 0444);
        EXPECT_EQ(Open("ro.bin", GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_TRUE(GetFileAttributesW(W("ro.bin").c_str()) & FILE_ATTRIBUTE_READONLY);
    }
}

TEST_F(Files, ReadWriteSeekSizeAndTimes) {
    HANDLE h = Open("data.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    LARGE_INTEGER pos, size;
    pos.QuadPart = 6;
    ASSERT_TRUE(SetFilePointerEx(h, pos, nullptr, FILE_BEGIN));
    char buf[16] = {};
    // Asks for 16 bytes from offset 6 of 11 and gets the remaining 5; a short read is still a
    // success.
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "world");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);  // the end is a successful read of nothing
    pos.QuadPart = 0;
    // Moving by zero from the end returns the resulting position, which equals the file size.
    ASSERT_TRUE(SetFilePointerEx(h, pos, &size, FILE_END));
    EXPECT_EQ(size.QuadPart, 11);
    pos.QuadPart = -100;
    EXPECT_FALSE(SetFilePointerEx(h, pos, nullptr, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    pos.QuadPart = 5LL << 32;  // past 4 GiB: sparse, and the size follows
    ASSERT_TRUE(SetFilePointerEx(h, pos, nullptr, FILE_BEGIN));
    // The file is cut or extended at the current position, so the seek before it decides the new
    // size.
    ASSERT_TRUE(SetEndOfFile(h));
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 5LL << 32);
    DWORD high = 0;
    // The size comes back in two halves: 5 << 32 has a low half of 0 and a high half of 5.
    EXPECT_EQ(GetFileSize(h, &high), 0u);
    EXPECT_EQ(high, 5u);
    pos.QuadPart = 5;
    ASSERT_TRUE(SetFilePointerEx(h, pos, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_TRUE(FlushFileBuffers(h));

    FILETIME when{};
    // The third field is the day of the week, which the conversion ignores, so this is 3 February
    // 2001, 04:05:06. Whole seconds avoid depending on the file system's finer time resolution.
    SYSTEMTIME st = {2001, 2, 0, 3, 4, 5, 6, 0};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &when));
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &when));
    FILETIME got{};
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &got));
    EXPECT_EQ(got.dwLowDateTime, when.dwLowDateTime);
    EXPECT_EQ(got.dwHighDateTime, when.dwHighDateTime);
    EXPECT_TRUE(CloseHandle(h));

    // h was closed just above, so the handle itself must be rejected before any reading is tried.
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    HANDLE ro = Open("data.bin", GENERIC_READ, OPEN_EXISTING);
    EXPECT_FALSE(WriteFile(ro, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(ro);
}

TEST_F(Files, FoldersMovesAndAttributes) {
    ASSERT_TRUE(CreateDirectoryW(W("d").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(W("d").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Only the last path component is created; the missing parent x is an error.
    EXPECT_FALSE(CreateDirectoryW(W("x/y").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    CloseHandle(Open("d/f.txt", GENERIC_WRITE, CREATE_NEW));
    EXPECT_EQ(GetFileAttributesW(W("d").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(W("d/f.txt").c_str()), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesW(W("none").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(RemoveDirectoryW(W("d").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_FALSE(DeleteFileW(W("d").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    CloseHandle(Open("g.txt", GENERIC_WRITE, CREATE_NEW));
    // A plain move never overwrites. The same move succeeds below once replacing is allowed.
    EXPECT_FALSE(MoveFileW(W("g.txt").c_str(), W("d/f.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileExW(W("g.txt").c_str(), W("d/f.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    // Moves the last file out of d, without which the final RemoveDirectoryW would fail as it did
    // above.
    EXPECT_TRUE(MoveFileW(W("d/f.txt").c_str(), W("h.txt").c_str()));
    EXPECT_TRUE(DeleteFileW(W("h.txt").c_str()));
    EXPECT_FALSE(DeleteFileW(W("h.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(RemoveDirectoryW(W("d").c_str()));
}

TEST_F(Files, FindListsEverythingAndLinksAsThemselves) {
    ASSERT_TRUE(CreateDirectoryW(W("sub").c_str(), nullptr));
    CloseHandle(Open("b.txt", GENERIC_WRITE, CREATE_NEW));
    CloseHandle(Open(".hidden", GENERIC_WRITE, CREATE_NEW));
    // A non-ASCII name with an upper-case extension, used for the name conversion here and for the
    // case-insensitive match further down.
    CloseHandle(Open("\xC3\xA9t\xC3\xA9.TXT", GENERIC_WRITE, CREATE_NEW));
    ASSERT_EQ(symlink((dir + "/sub").c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/missing").c_str(), (dir + "/dangling").c_str()), 0);

    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(W("*").c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::set<std::string> names;
    std::u16string first = fd.cFileName;
    do {
        std::string name = Utf16ToUtf8(fd.cFileName);
        names.insert(name);
        // Masks both bits so that a link to a folder must show as a reparse point and not also as
        // a directory, and a dangling link must still be listed.
        const DWORD kinds = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
        if (name == "sub") {
            EXPECT_EQ(fd.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
        } else if (name == "link" || name == "dangling") {
            EXPECT_EQ(fd.dwFileAttributes & kinds, FILE_ATTRIBUTE_REPARSE_POINT);
        } else if (name == ".hidden") {
            EXPECT_TRUE(fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
        }
    } while (FindNextFileW(h, &fd));
    // This code separates a finished listing from one that broke off.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(first, u".");
    EXPECT_EQ(names, (std::set<std::string>{".", "..", ".hidden", "b.txt", "dangling", "link",
                                            "sub", "\xC3\xA9t\xC3\xA9.TXT"}));

    h = FindFirstFileW(W("*.txt").c_str(), &fd);  // without case
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Starts at one because FindFirstFileW has already delivered a match; b.txt and the upper-case
    // .TXT file make two.
    int count = 1;
    while (FindNextFileW(h, &fd)) ++count;
    EXPECT_EQ(count, 2);
    FindClose(h);
    // No match in an existing folder and a missing folder give different errors.
    EXPECT_EQ(FindFirstFileW(W("*.none").c_str(), &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(W("nodir/*").c_str(), &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Files, TemporaryFiles) {
    setenv("TMPDIR", dir.c_str(), 1);
    WCHAR path[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, path);
    EXPECT_EQ(Utf16ToUtf8(std::u16string(path, n)), dir + "/");
    // The length returned on success leaves out the terminator, while the size needed includes it,
    // hence n + 1.
    EXPECT_EQ(GetTempPathW(2, path), n + 1);  // too small: the size needed
    WCHAR name1[MAX_PATH], name2[MAX_PATH];
    // Only the first three characters of the prefix are used, so "zevfoo" yields a name starting
    // with "zev".
    ASSERT_NE(GetTempFileNameW(path, u"zevfoo", 0, name1), 0u);
    ASSERT_NE(GetTempFileNameW(path, u"zev", 0, name2), 0u);
    std::string a = Utf16ToUtf8(name1), b = Utf16ToUtf8(name2);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind(dir + "/zev", 0), 0u);
    EXPECT_EQ(a.substr(a.size() - 4), ".tmp");
    struct stat st {};
    ASSERT_EQ(stat(a.c_str(), &st), 0);  // created, private
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A non-zero number is used as given, in hexadecimal, and returned; zero asks for a unique
    // name and creates the file.
    EXPECT_EQ(GetTempFileNameW(path, u"zev", 0x1A2B, name1), 0x1A2Bu);
    EXPECT_EQ(Utf16ToUtf8(name1), dir + "/zev1A2B.tmp");
    // The environment belongs to the whole process, and this directory is removed after the test.
    unsetenv("TMPDIR");
    EXPECT_EQ(GetTempFileNameW(u"/nonexistent-dir", u"zev", 0, name1), 0u);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}
