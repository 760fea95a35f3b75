// The registrar: runs registry scripts in the usual .rgs syntax into the registry.
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {FE5B9A96-...} = s 'Class Name'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'
//               }
//           }
//       }
//   }
//
// Roots HKCR, HKCU, HKLM (or their long names). A key line is [ForceRemove | NoRemove | Delete]
// name [= type 'value'] [{ ... }]; "val name = type 'value'" sets a named value. Types: s (text),
// d (number, decimal or 0x hex), b (hex bytes), m (texts separated by \0). Names are bare or
// quoted with '...' ('' is a quote). %NAME% is replaced from the variables, %% is "%".
// Registering creates keys and values (ForceRemove first deletes the key's old tree, Delete
// deletes the key); unregistering deletes ForceRemove keys whole, deletes the named values, and
// deletes other keys once their scripted sub-keys are gone and nothing else is left below them;
// NoRemove keys stay. The whole script is parsed before anything is written.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com.h"

using RegistrarVariables = std::vector<std::pair<std::string, std::string>>;  // UTF-8

// S_OK, E_INVALIDARG for a script that does not parse (the reason in *error), or the registry's
// failure as HRESULT_FROM_WIN32.
HRESULT RegistrarRunScript(std::string_view scriptUtf8, bool doRegister,
                           const RegistrarVariables& variables, std::string* error = nullptr);

// The ATL-style object: collect replacements, then register or unregister a script.
class CRegObject {
  public:
    HRESULT AddReplacement(LPCOLESTR key, LPCOLESTR item);
    HRESULT ClearReplacements();
    HRESULT StringRegister(LPCOLESTR script);
    HRESULT StringUnregister(LPCOLESTR script);
    HRESULT StringRegister(std::string_view scriptUtf8);
    HRESULT StringUnregister(std::string_view scriptUtf8);
    const std::string& LastError() const { return m_error; }

  private:
    RegistrarVariables m_vars;
    std::string m_error;
};
