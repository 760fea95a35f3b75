// The accessor conventions every property follows: texts are copied both ways (null reads
// as an empty text), flags are stored as 0 or 1 and read as VARIANT_TRUE or VARIANT_FALSE.
#pragma once

#include "platform/windows.h"

inline HRESULT GetTextProperty(const CComBSTR& field, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(field.m_str ? field.m_str : u"", field.Length());
    return *out ? S_OK : E_OUTOFMEMORY;
}

inline HRESULT PutTextProperty(CComBSTR& field, BSTR value) {
    BSTR copy = nullptr;
    if (value) {
        copy = SysAllocStringLen(value, SysStringLen(value));
        if (!copy) return E_OUTOFMEMORY;
    }
    field.Attach(copy);
    return S_OK;
}

template <class T>
HRESULT GetValueProperty(const T& field, T* out) {
    if (!out) return E_POINTER;
    *out = field;
    return S_OK;
}

inline HRESULT GetFlagProperty(BOOL field, VARIANT_BOOL* out) {
    if (!out) return E_POINTER;
    *out = field > 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

inline void PutFlagProperty(BOOL& field, VARIANT_BOOL value) {
    field = value ? 1 : 0;
}

inline std::u16string_view TextOf(BSTR value) {
    return value ? std::u16string_view(value, SysStringLen(value)) : std::u16string_view();
}
