// BSTR: UTF-16 text with a 32-bit byte-length prefix before the pointer and one uncounted NUL
// after it. Embedded NULs are allowed; a NULL BSTR reads as "". The allocator is thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/com.h"

using BSTR = OLECHAR*;
using LPBSTR = BSTR*;

BSTR SysAllocString(const OLECHAR* psz);
// ui characters from pch, or uninitialised characters when pch is NULL; then a NUL.
BSTR SysAllocStringLen(const OLECHAR* pch, UINT ui);
// len bytes from psz (or uninitialised), then two zero bytes.
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR bstr);

// Owns one BSTR: frees it on destruction. Detach hands it over.
class CComBSTR {
  public:
    CComBSTR() = default;
    explicit CComBSTR(const OLECHAR* s) : m_str(SysAllocString(s)) {}
    explicit CComBSTR(std::u16string_view s)
        : m_str(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
    CComBSTR(const CComBSTR& o) : m_str(o.Copy()) {}
    CComBSTR(CComBSTR&& o) noexcept : m_str(o.Detach()) {}
    CComBSTR& operator=(CComBSTR o) noexcept {
        std::swap(m_str, o.m_str);
        return *this;
    }
    ~CComBSTR() { SysFreeString(m_str); }

    BSTR Copy() const { return m_str ? SysAllocStringLen(m_str, SysStringLen(m_str)) : nullptr; }
    BSTR Detach() {
        BSTR s = m_str;
        m_str = nullptr;
        return s;
    }
    void Attach(BSTR s) {
        SysFreeString(m_str);
        m_str = s;
    }
    void Empty() { Attach(nullptr); }
    BSTR* operator&() {
        Empty();
        return &m_str;
    }
    operator BSTR() const { return m_str; }
    UINT Length() const { return SysStringLen(m_str); }
    std::u16string_view View() const { return {m_str ? m_str : u"", Length()}; }

    BSTR m_str = nullptr;
};
