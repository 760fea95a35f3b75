// Registration of a library's classes: its registry scripts run into the platform registry.
#pragma once

#include <string>

#include "platform/windows.h"

// The full path of the loaded library that holds symbol.
std::string ModulePathOf(const void* symbol);

// Runs script (ATL registry-script syntax) with %MODULE% standing for the path of the library
// holding symbol; with reg false, removes what the script registers.
HRESULT RunRegistryScript(const char* script, bool reg, HRESULT (*symbol)());
