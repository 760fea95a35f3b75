// FormatMessage with the Windows (English) texts of the system codes the component can meet
// outside its own error table: file errors, Winsock errors, name resolution, common HRESULTs.
// Texts end with "\r\n" as on Windows. Other codes: 0 and ERROR_MR_MID_NOT_FOUND.
#pragma once

#include <cstdarg>

#include "platform/wintypes.h"

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr DWORD MAKELANGID(WORD primary, WORD sub) {
    return DWORD(sub) << 10 | primary;
}

using HLOCAL = HANDLE;
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
// NULL on success, as on Windows.
HLOCAL LocalFree(HLOCAL hMem);

// FROM_SYSTEM looks dwMessageId up (a Win32 code, or an HRESULT of one); FROM_STRING copies
// lpSource. Inserts are not expanded: IGNORE_INSERTS is assumed. ALLOCATE_BUFFER stores a
// LocalAlloc'd text at *(LPSTR*)lpBuffer. Returns the characters stored without the NUL.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPSTR lpBuffer, DWORD nSize, va_list* Arguments);
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPWSTR lpBuffer, DWORD nSize, va_list* Arguments);

// The system text of a code without the trailing line break; nullptr when there is none.
const char* SystemMessageText(DWORD code);
