// Text helpers of the Certificate component: OpenSSL gives UTF-8, hosts take BSTRs.
#pragma once

#include <string>

#include "platform/windows.h"

std::u16string Utf16FromUtf8(const std::string& text);
// A new BSTR in *out: S_OK, or E_OUTOFMEMORY with *out null.
HRESULT BstrFromUtf8(const std::string& text, BSTR* out);
