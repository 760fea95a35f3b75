#include "component/Registrar.h"

#include <dlfcn.h>

#include "platform/registrar.h"

std::string ModulePathOf(const void* symbol) {
    Dl_info info{};
    if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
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
