// The path arguments of the transfer methods and their tests of the local file.
#include "component/PropertyRules.h"
#include "component/StateText.h"
#include "component/TransferMethods.h"

namespace {

// Gives a pointer to the BSTR rather than the BSTR itself, so two cases stay apart: null means the
// argument is no text and the field is kept, while a pointer to a null BSTR is an empty text that
// clears the field.
const BSTR* TextArgument(const VARIANT& v) {
    if (v.vt == VT_BSTR) return &v.bstrVal;
    if (v.vt == (VT_BSTR | VT_BYREF) && v.pbstrVal) return v.pbstrVal;
    return nullptr;
}

// The length comes from SysStringLen, which is 0 for a null BSTR, so a NUL inside the text does
// not cut the view short.
std::u16string_view TextOfBstr(BSTR text) {
    return {text ? text : u"", SysStringLen(text)};
}

}  // namespace

HRESULT TakeLocalPathArgument(CzevFtpKyrCom&, CComBSTR& field, const VARIANT& argument) {
    if (const BSTR* text = TextArgument(argument)) field = CComBSTR(TextOfBstr(*text));
    return S_OK;
}

HRESULT TakeRemotePathArgument(CzevFtpKyrCom& o, CComBSTR& field, const VARIANT& argument) {
    const BSTR* text = TextArgument(argument);
    if (!text) return S_OK;
    // Tested before the assignment, so a refused path leaves the field with its former value.
    if (BreaksCommandLine(TextOfBstr(*text))) return o.RaiseError(380);
    field = CComBSTR(TextOfBstr(*text));
    return S_OK;
}

bool ProbeDownloadTarget(const CComBSTR& path, LONGLONG* size) {
    *size = 0;
    bool created = false;
    // OPEN_EXISTING neither truncates nor creates, so a partial file keeps the bytes whose count a
    // Resume starts from.
    HANDLE file = CreateFileW(path.m_str, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // CREATE_NEW fails if the name exists, so an existing file that merely refused to open is
        // never taken for one made here and deleted below.
        file = CreateFileW(path.m_str, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        created = true;
    }
    LARGE_INTEGER length{};
    if (!created && GetFileSizeEx(file, &length)) *size = length.QuadPart;
    CloseHandle(file);
    if (created) DeleteFileW(path.m_str);
    return true;
}

bool ProbeUploadSource(const CComBSTR& path, LONGLONG* size) {
    *size = 0;
    HANDLE file = CreateFileW(path.m_str, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER length{};
    // A size that cannot be read stays 0 and the source still counts as readable.
    if (GetFileSizeEx(file, &length)) *size = length.QuadPart;
    CloseHandle(file);
    return true;
}

HRESULT BeginTransfer(CzevFtpKyrCom& o, const VARIANT& local, const VARIANT& remote) {
    // Both state checks come before any field changes, so a call refused here leaves the paths,
    // flags and clocks of the running operation alone.
    if (const LONG refused = IdleCheckError(o.State)) return o.RaiseError(refused);
    if (const LONG refused = o.PassiveRequiredError()) return o.RaiseError(refused);
    if (HRESULT hr = TakeLocalPathArgument(o, o.LocalPath, local); FAILED(hr)) return hr;
    if (HRESULT hr = TakeRemotePathArgument(o, o.RemotePath, remote); FAILED(hr)) return hr;
    o.RemoteFilePart.Empty();
    o.RemoteDirPart.Empty();
    o.AbortRequested = o.TransferCommandSent = 0;
    o.TransferStartTick = o.TransferLastTick = GetTickCount64();
    return S_OK;
}

void SendTransferType(CzevFtpKyrCom& o, bool get) {
    switch (o.TransferMode) {
        case AscII:
            o.TypeImageSent = 0;
            o.SendType("A");
            return;
        case EBCDIC:
            o.TypeImageSent = 0;
            o.SendType("E");
            return;
        default:
            // An upload's TYPE I leaves the record as it was; a get's sets it.
            if (!get) {
                o.SendType("I");
            } else if (o.TypeImageSent && (!o.SmartGet || o.RemoteKnownAsFile)) {
                // No command goes out here, so no reply would move the chain on; it is stepped
                // directly.
                o.NextTransferStep();
            } else {
                o.TypeImageSent = 1;
                o.SendType("I");
            }
            return;
    }
}
