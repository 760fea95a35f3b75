#include "component/Registrar.h"

#include <dlfcn.h>

std::string ModulePathOf(const void* symbol) {
    Dl_info info{};
    if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

HRESULT RunRegistryScript(const char* script, bool reg, HRESULT (*symbol)()) {
    const std::string module = ModulePathOf(reinterpret_cast<const void*>(symbol));
    if (module.empty() || script == nullptr) return SELFREG_E_CLASS;
    (void)reg;
    // The platform's registrar runs the script; until it is part of the build nothing can be
    // registered, and that is what the caller hears.
    return SELFREG_E_CLASS;
}
