// Code pages. The ANSI code page is a fixed Windows-1252 table: every byte round-trips, the five
// bytes 1252 leaves undefined map to U+0081, U+008D, U+008F, U+0090 and U+009D, and a character
// without a byte becomes the default character "?". CP_UTF8 turns invalid input into U+FFFD
// and a lone surrogate into EF BF BD.
#pragma once

#include <string>
#include <string_view>

#include "platform/wintypes.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_WINDOWS_1252 = 1252;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x1;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

using LPBOOL = BOOL*;
using LPCCH = const CHAR*;
using LPCWCH = const WCHAR*;

UINT GetACP();
UINT GetOEMCP();

// cbMultiByte -1: up to and including the NUL. Output NULL or size 0: the size needed.
// 0 and GetLastError on failure (ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER,
// ERROR_NO_UNICODE_TRANSLATION with MB_ERR_INVALID_CHARS).
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
// lpDefaultChar and lpUsedDefaultChar apply to the ANSI page only (NULL for CP_UTF8).
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);

// Case mapping of the ANSI page (Windows-1252 letters), in place.
DWORD CharLowerBuffA(LPSTR lpsz, DWORD cchLength);
DWORD CharUpperBuffA(LPSTR lpsz, DWORD cchLength);
// Case-insensitive comparison of ANSI text: <0, 0, >0.
int lstrcmpiA(LPCSTR a, LPCSTR b);

// Conversions for the layer and the component's own code.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf16ToAnsi(std::u16string_view utf16, bool* usedDefault = nullptr);
