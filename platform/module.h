// Loaded libraries ("modules") over dlopen. An HMODULE is a dlopen handle; NULL stands for the
// executable where the Windows calls allow it. "kernel32.dll" is the layer itself, so that code
// which looks the time-zone functions up by name finds them; other system library names (such
// as "crypt32.dll") do not exist here and fail with ERROR_MOD_NOT_FOUND.
#pragma once

#include "platform/wintypes.h"

using FARPROC = void (*)();

HMODULE LoadLibraryA(LPCSTR lpLibFileName);
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
// NULL and ERROR_PROC_NOT_FOUND when the library lacks the name.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);
// NULL: the executable. An already loaded library by its file name or path; no new load.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
// The full path; NULL is the executable. Too small a buffer: the path cut to nSize - 1
// characters, nSize returned and ERROR_INSUFFICIENT_BUFFER. 0 and ERROR_MOD_NOT_FOUND for a
// module that is not loaded.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// The module holding an address: how a library finds its own HMODULE (pass the address of one
// of its functions). NULL for an address outside every loaded module.
HMODULE ModuleFromAddress(const void* address);

template <class F>
F GetProcAddressAs(HMODULE h, LPCSTR name) {
    return reinterpret_cast<F>(GetProcAddress(h, name));
}
