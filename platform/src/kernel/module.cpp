/*
 * Implements the module calls on top of dlopen, dlsym and dladdr, with a HMODULE being the dlopen
 * handle itself. The exception is kernel32, which is represented by the address of a private tag
 * and resolved from a short list of functions. That tag is no dlopen handle, so functions taking a
 * HMODULE compare against it before passing the handle to the loader. The wide variants convert
 * and share the narrow code.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/codepage.h"
#include "platform/kernel.h"
#include "platform/timezone.h"

namespace {

// The stand-in for the system library that holds the time-zone functions.
char g_kernel32Tag;
// Only the address matters: it is unique in the process and never null.
HMODULE Kernel32() {
    return reinterpret_cast<HMODULE>(&g_kernel32Tag);
}

bool SameNoCase(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

// Drops everything up to the last backslash, so "C:\Windows\KERNEL32.DLL" counts as well as plain
// "kernel32".
bool IsKernel32(const char* name) {
    const char* base = strrchr(name, '\\');
    base = base ? base + 1 : name;
    return SameNoCase(base, "kernel32.dll") || SameNoCase(base, "kernel32");
}

FARPROC Kernel32Proc(const char* name) {
    if (!strcmp(name, "SystemTimeToTzSpecificLocalTime"))
        return reinterpret_cast<FARPROC>(&SystemTimeToTzSpecificLocalTime);
    if (!strcmp(name, "TzSpecificLocalTimeToSystemTime"))
        return reinterpret_cast<FARPROC>(&TzSpecificLocalTimeToSystemTime);
    if (!strcmp(name, "GetTickCount")) return reinterpret_cast<FARPROC>(&GetTickCount);
    return nullptr;
}

std::string ExecutablePath() {
    char buf[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The path of a dlopen handle; empty when it is not a loaded module.
std::string PathOf(HMODULE h) {
    // A null handle means the running program.
    if (!h) return ExecutablePath();
    if (h == Kernel32()) {
        Dl_info info{};
        // The tag has no file of its own, so the answer is the binary that contains this code.
        if (dladdr(reinterpret_cast<void*>(&Kernel32Proc), &info) && info.dli_fname)
            return info.dli_fname;
        return {};
    }
    link_map* map = nullptr;
    if (dlinfo(h, RTLD_DI_LINKMAP, &map) != 0 || !map) return {};
    // The loader lists the main program with an empty name.
    if (!map->l_name || !*map->l_name) return ExecutablePath();
    char resolved[PATH_MAX];
    // Keeps the loader's own spelling when the path cannot be resolved.
    return realpath(map->l_name, resolved) ? std::string(resolved) : std::string(map->l_name);
}

template <class Char>
DWORD CopyPath(const std::basic_string<Char>& path, Char* out, DWORD size) {
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!out || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Too long a path is cut and still terminated: 20 characters into size 10 leave 9 plus the
    // terminator, and 10 is returned.
    if (path.size() >= size) {
        path.copy(out, size - 1);
        out[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    path.copy(out, path.size());
    out[path.size()] = 0;
    // Cleared so that a caller who checks the last error does not see an older one.
    SetLastError(ERROR_SUCCESS);
    return DWORD(path.size());
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (IsKernel32(name)) return Kernel32();
    // RTLD_NOW makes unresolved symbols fail here and not at the first call; RTLD_LOCAL keeps the
    // library's symbols out of later lookups by others.
    void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return static_cast<HMODULE>(h);
}

HMODULE LoadLibraryW(LPCWSTR name) {
    if (!name) return LoadLibraryA(nullptr);
    size_t n = 0;
    while (name[n]) ++n;
    return LoadLibraryA(Utf16ToUtf8({name, n}).c_str());  // file names are UTF-8 here
}

FARPROC GetProcAddress(HMODULE h, LPCSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* sym = nullptr;
    if (h == Kernel32()) {
        FARPROC p = Kernel32Proc(name);
        if (!p) SetLastError(ERROR_PROC_NOT_FOUND);
        return p;
    }
    if (!h) {
        // Without a module, the search covers the program and the libraries in global scope.
        sym = dlsym(RTLD_DEFAULT, name);
    } else {
        sym = dlsym(h, name);
    }
    if (!sym) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE h) {
    if (h == Kernel32()) return TRUE;
    if (!h || dlclose(h) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HMODULE GetModuleHandleA(LPCSTR name) {
    if (!name) return static_cast<HMODULE>(dlopen(nullptr, RTLD_LAZY));
    if (IsKernel32(name)) return Kernel32();
    // RTLD_NOLOAD only finds what is already loaded, so asking never brings a library in.
    void* h = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (!h) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    dlclose(h);  // the reference NOLOAD took; the module stays loaded
    return static_cast<HMODULE>(h);
}

HMODULE GetModuleHandleW(LPCWSTR name) {
    if (!name) return GetModuleHandleA(nullptr);
    size_t n = 0;
    while (name[n]) ++n;
    return GetModuleHandleA(Utf16ToUtf8({name, n}).c_str());
}

DWORD GetModuleFileNameA(HMODULE h, LPSTR out, DWORD size) {
    return CopyPath(PathOf(h), out, size);
}

DWORD GetModuleFileNameW(HMODULE h, LPWSTR out, DWORD size) {
    std::string path = PathOf(h);
    return CopyPath(path.empty() ? std::u16string() : Utf8ToUtf16(path), out, size);
}

// Goes from the address to the file that contains it, then back to that file's handle. Null when
// the address lies in no loaded module; the last error is not set.
HMODULE ModuleFromAddress(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return nullptr;
    void* h = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!h) return nullptr;
    // Gives back the reference just taken, so the caller must not free the result.
    dlclose(h);
    return static_cast<HMODULE>(h);
}
