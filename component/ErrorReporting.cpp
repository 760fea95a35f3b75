// How a failing call reports: LastError, the last error text and the COM error information.
#include <string>

#include "component/CzevFtpKyrCom.h"
#include "component/ErrorInfo.h"
#include "component/ErrorTable.h"

namespace {

constexpr const OLECHAR* kErrorSource = u"Quendrix.zevFtpKyrCom.1";

// The system's own text for a code the table does not know, empty when it has none.
std::string SystemTextFor(LONG code) {
    char text[512] = {};
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                       sizeof text, nullptr);
    return std::string(text, n < sizeof text ? n : 0);
}

std::u16string ErrorTextFor(LONG code) {
    const char* known = GetErrorText(code);
    const std::string system = known ? std::string() : SystemTextFor(code);
    return WidenErrorText(ComposeErrorText(code, system.empty() ? nullptr : system.c_str()));
}

}  // namespace

HRESULT CzevFtpKyrCom::RaiseError(LONG code) {
    LastError = code;
    CComBSTR text(ErrorTextFor(code));
    return ReportErrorInfo(code, text);
}

HRESULT CzevFtpKyrCom::ReportErrorInfo(LONG code, BSTR text) {
    // text may be LastErrorText itself: copy before replacing it.
    CComBSTR kept(text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view());
    LastErrorText = kept;
    return ReportComError(CLSID_zevFtpKyrCom, kErrorSource, code, LastErrorText.View());
}

STDMETHODIMP CzevFtpKyrCom::get_ErrorText(LONG errorNum, BSTR* pVal) {
    if (!pVal) return E_POINTER;
    const std::u16string text = ErrorTextFor(errorNum);
    *pVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *pVal ? S_OK : E_OUTOFMEMORY;
}
