/*
 * Looks up system messages by code and compares them with the exact English sentences expected,
 * through both the ANSI and the wide entry points. The table cases run first, then two lookups
 * that fail, then the mode in which the callee allocates the buffer. The second test starts from
 * errno values: it converts them to Win32 codes and then asks for a text for the result, so a
 * mapping added to its table needs a message too.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/formatmessage.h"
#include "platform/kernel.h"

TEST(FormatMessage, SystemTextsOfTheCodesTheComponentMeets) {
    struct Case {
        DWORD code;
        const char* text;
    };
    const Case cases[] = {
        {2, "The system cannot find the file specified."},
        {3, "The system cannot find the path specified."},
        {5, "Access is denied."},
        {32, "The process cannot access the file because it is being used by another process."},
        {80, "The file exists."},
        {112, "There is not enough space on the disk."},
        {183, "Cannot create a file when that file already exists."},
        {10035, "A non-blocking socket operation could not be completed immediately."},
        {10037,
         "An operation was attempted on a non-blocking socket that already had an "
         "operation in progress."},
        {10047, "An address incompatible with the requested protocol was used."},
        {10055,
         "An operation on a socket could not be performed because the system lacked "
         "sufficient buffer space or because a queue was full."},
        {10056, "A connect request was made on an already connected socket."},
        {10061, "No connection could be made because the target machine actively refused it."},
        {11004, "The requested name is valid, but no data of the requested type was found."},
        {0x80070005, "Access is denied."},  // an HRESULT of a Win32 code
        {0x80004005, "Unspecified error"},
    };
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD lang = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
    for (const Case& c : cases) {
        char buf[512];
        DWORD n = FormatMessageA(flags, nullptr, c.code, lang, buf, sizeof buf, nullptr);
        // The string is built from the returned count, so n must leave out the NUL but include the
        // CR LF: "Access is denied." has 17 characters and gives 19.
        EXPECT_EQ(std::string(buf, n), std::string(c.text) + "\r\n") << c.code;
        WCHAR wide[512];
        // The size here is in characters, not bytes. Both counts agree because these texts are
        // plain ASCII, one WCHAR per char.
        EXPECT_EQ(FormatMessageW(flags, nullptr, c.code, lang, wide, 512, nullptr), n);
    }
    char buf[8];
    EXPECT_EQ(FormatMessageA(flags, nullptr, 30011, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    // Code 2 has a text, but its 40-odd characters cannot fit in 8, so this fails for size and not
    // for an unknown code.
    EXPECT_EQ(FormatMessageA(flags, nullptr, 2, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    LPSTR allocated = nullptr;
    // With ALLOCATE_BUFFER the buffer argument is really the address of a pointer, hence the cast.
    // The caller owns the result and frees it with LocalFree, which returns null on success.
    DWORD n = FormatMessageA(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 5, 0,
                             reinterpret_cast<LPSTR>(&allocated), 0, nullptr);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::string(allocated, n), "Access is denied.\r\n");
    EXPECT_EQ(LocalFree(allocated), nullptr);
}

TEST(FormatMessage, ErrnoMapsToTheseCodes) {
    struct Case {
        int error;
        DWORD code;
    };
    const Case cases[] = {
        {ENOENT, ERROR_FILE_NOT_FOUND},      {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},       {EPERM, ERROR_ACCESS_DENIED},
        {EEXIST, ERROR_FILE_EXISTS},         {ENOSPC, ERROR_DISK_FULL},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES}, {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {ETXTBSY, ERROR_SHARING_VIOLATION},  {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {EXDEV, ERROR_NOT_SAME_DEVICE}};
    for (const Case& c : cases) {
        EXPECT_EQ(Win32ErrorFromErrno(c.error), c.code) << c.error;
        EXPECT_NE(SystemMessageText(c.code), nullptr) << c.code;  // and each has its text
    }
}
