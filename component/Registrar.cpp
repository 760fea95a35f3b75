/*
 * Finds the library's file from the address of a function inside it, then gives the registry
 * script that path and its folder as variables.
 */
#include "component/Registrar.h"

#include "platform/module.h"
#include "platform/registrar.h"

std::string ModulePathOf(const void* symbol) {
    HMODULE module = ModuleFromAddress(symbol);
    if (module == nullptr) return {};
    char path[4096] = {};
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    // A length that fills the whole buffer means the path was cut off, so it counts as a failure
    // and RunRegistryScript returns E_UNEXPECTED.
    return n != 0 && n < sizeof path ? std::string(path, n) : std::string();
}

HRESULT RunRegistryScript(const char* script, bool reg, HRESULT (*symbol)()) {
    const std::string module = ModulePathOf(reinterpret_cast<const void*>(symbol));
    if (module.empty() || script == nullptr) return E_UNEXPECTED;
    const std::size_t slash = module.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : module.substr(0, slash);
    const RegistrarVariables variables = {{"MODULE", module}, {"MODULEDIR", folder}};
    return RegistrarRunScript(script, reg, variables);
}
