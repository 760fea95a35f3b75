// regsvr: registers (or with /u unregisters) an in-process server library by calling its
// DllRegisterServer (DllUnregisterServer). Exit codes as hosts expect: 0 done, 1 bad arguments,
// 2 the runtime did not start, 3 the library did not load, 4 it lacks the entry point, 5 the
// entry point failed.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/comruntime.h"
#include "platform/module.h"

namespace {

void Usage() {
    std::fprintf(stderr, "usage: regsvr [/u] [/s] library\n");
}

bool IsFlag(const char* arg, char letter) {
    return (arg[0] == '/' || arg[0] == '-') && (arg[1] == letter || arg[1] == letter - 32) &&
           arg[2] == 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false, silent = false;
    const char* library = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (IsFlag(argv[i], 'u')) {
            unregister = true;
        } else if (IsFlag(argv[i], 's')) {
            silent = true;
        } else if (!library && std::strlen(argv[i]) > 2) {  // "/u" is a switch, "/x/y.so" a path
            library = argv[i];
        } else {
            Usage();
            return 1;
        }
    }
    if (!library) {
        Usage();
        return 1;
    }
    if (FAILED(CoInitialize(nullptr))) return 2;
    // A bare name would be searched on the library path; registration wants this very file.
    std::string path = std::strchr(library, '/') ? library : std::string("./") + library;
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        std::fprintf(stderr, "regsvr: %s could not be loaded\n", library);
        return 3;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = GetProcAddressAs<PFN_DllRegisterServer>(module, entry);
    if (!fn) {
        std::fprintf(stderr, "regsvr: %s has no %s\n", library, entry);
        return 4;
    }
    HRESULT hr = fn();
    if (FAILED(hr)) {
        std::fprintf(stderr, "regsvr: %s in %s failed: 0x%08X\n", entry, library, unsigned(hr));
        return 5;
    }
    if (!silent) std::printf("regsvr: %s in %s succeeded\n", entry, library);
    CoUninitialize();
    return 0;
}
