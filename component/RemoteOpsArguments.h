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

// A range number (FileStart, FileLength): VT_I4 or VT_I2, also by reference, taken as signed
// and widened with its sign; none for any other type, a missing argument too.
inline std::optional<LONGLONG> RangeArgument(const VARIANT& arg) {
    const VARIANT& v = RemoteOpsArgument(arg);
    switch (v.vt) {
        case VT_I4:
            return v.lVal;
        case VT_I2:
            return v.iVal;
        case VT_I4 | VT_BYREF:
            if (v.plVal) return *v.plVal;
            break;
        case VT_I2 | VT_BYREF:
            if (v.piVal) return *v.piVal;
            break;
        default:
            break;
    }
    return std::nullopt;
}
