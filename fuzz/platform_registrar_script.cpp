// Registry scripts from outside the program: the parser must refuse or accept, never crash.
// Unregistering against an empty registry exercises the parse and the walk without writing.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/registrar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        setenv("ZEV_REGISTRY_FILE", "/nonexistent-zev-fuzz/registry", 1);
        return true;
    }();
    (void)once;
    std::string_view script(reinterpret_cast<const char*>(data), size);
    std::string error;
    RegistrarRunScript(script, false, {{"MODULE", "/x/lib.so"}}, &error);
    return 0;
}
