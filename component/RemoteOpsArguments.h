// How the remote operations read their VARIANT arguments.
#pragma once

#include <optional>

#include "platform/windows.h"

// The argument behind one VARIANT reference (a VARIANT passed by reference to a VARIANT).
inline const VARIANT& RemoteOpsArgument(const VARIANT& v) {
    if (v.vt == (VT_VARIANT | VT_BYREF) && v.pvarVal) return *v.pvarVal;
    return v;
}

// A text argument (VT_BSTR, or VT_BSTR by reference); none for any other type, a missing
// argument too.
inline std::optional<CComBSTR> TextArgument(const VARIANT& arg) {
    const VARIANT& v = RemoteOpsArgument(arg);
    BSTR text = nullptr;
    if (v.vt == VT_BSTR)
        text = v.bstrVal;
    else if (v.vt == (VT_BSTR | VT_BYREF) && v.pbstrVal)
        text = *v.pbstrVal;
    else
        return std::nullopt;
    return CComBSTR(text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view());
}
