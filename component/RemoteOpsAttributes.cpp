// The attribute query over FTP and FTPS: GetAttributes, GetDate and GetSize. One MLST when the
// server has it, else SIZE and/or MDTM; the reply handler (ftp/CommandRepliesAttributes.cpp)
// fires Attributes and ends the query.
#include <string>

#include "component/CzevFtpKyrCom.h"

namespace {

constexpr LONG kMaskSize = 1;

}  // namespace

HRESULT CzevFtpKyrCom::QueryAttributes(VARIANT remotePath, VARIANT_BOOL followSymLink, LONG mask) {
    AttrMask = mask;
    CachedRemoteDir.Empty();
    if (State < Connected) return RaiseError(30002);
    if (State != Connected) return RaiseError(30003);
    if (const HRESULT hr = TakeRemotePath(remotePath); hr != S_OK) return hr;
    AttrStep = 0;
    AttrFailures = 0;
    if (!SetState(GettingAttributes)) return StoppedResult();
    AttrRecord.SetUnknown();
    WakeFlags = 0;
    LastError = 0;
    OperationPending = 1;
    // The ListItem text becomes this query's summary alone, not an addition to a listing.
    ClearListingText();
    if (Protocol == SFTP) {
        AttrRecord = SftpAttrRecord{};
        if (!SftpGetAttributes(followSymLink != VARIANT_FALSE)) return StoppedResult();
        return FinishOperation();
    }
    std::u16string command = ServerHasMlst ? u"MLST " : (mask & kMaskSize) ? u"SIZE " : u"MDTM ";
    command.append(RemotePath.View());
    if (!SendOperationCommand(CComBSTR(std::u16string_view(command)))) return StoppedResult();
    return FinishOperation();
}

STDMETHODIMP CzevFtpKyrCom::GetAttributes(VARIANT remotePath, VARIANT_BOOL followSymLink) {
    const CallScope call(*this);
    return QueryAttributes(remotePath, followSymLink ? VARIANT_TRUE : VARIANT_FALSE, 9);
}

// In non-blocking mode the value is the one the previous query left; the new one comes with
// the Attributes event.
STDMETHODIMP CzevFtpKyrCom::GetDate(VARIANT remotePath, DATE* pVal) {
    const CallScope call(*this);
    if (!pVal) return E_POINTER;
    const HRESULT hr = QueryAttributes(remotePath, VARIANT_FALSE, 8);
    if (SUCCEEDED(hr)) *pVal = AttrDate;
    return hr;
}

STDMETHODIMP CzevFtpKyrCom::GetSize(VARIANT remotePath, LONG* pVal) {
    const CallScope call(*this);
    if (!pVal) return E_POINTER;
    const HRESULT hr = QueryAttributes(remotePath, VARIANT_FALSE, kMaskSize);
    if (SUCCEEDED(hr)) *pVal = AttrSizeLow;
    return hr;
}
