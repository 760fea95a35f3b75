// ListDir and ListNames over FTP and FTPS: TYPE A, then the transfer chain opens the data
// connection and sends LIST or MLSD (with ListParams) or NLST; the listing text arrives through
// the data pumps and reaches the host as ListItems, ListItem and DirItems.
#include "component/CzevFtpKyrCom.h"
#include "component/StateText.h"

HRESULT CzevFtpKyrCom::ListDirInternal(VARIANT remotePath) {
    CachedRemoteDir.Empty();
    if (const LONG refused = IdleCheckError(State)) return RaiseError(refused);
    if (Protocol != SFTP)
        if (const LONG refused = PassiveRequiredError()) return RaiseError(refused);
    if (const HRESULT hr = TakeRemotePath(remotePath); hr != S_OK) return hr;
    RemoteFilePart.Empty();
    RemoteDirPart.Empty();
    // An Abort of an earlier call is forgotten; one the host sends from this StateChange holds.
    AbortRequested = TransferCommandSent = 0;
    if (!SetState(ListingDirectory)) return StoppedResult();
    WakeFlags = 0;
    LastError = 0;
    OperationPending = 1;
    ClearListingText();
    // The collection of the previous listing goes; reading DirItems builds a new one.
    if (IDirItems* previous = DirItems) {
        DirItems = nullptr;
        previous->Release();
    }
    OperationState = ListingDirectory;
    if (Protocol == SFTP) {
        if (!SftpOpenDir()) return StoppedResult();
        return FinishOperation();
    }
    TypeImageSent = 0;
    if (!SendType("A")) return StoppedResult();
    return FinishOperation();
}

STDMETHODIMP CzevFtpKyrCom::ListDir(VARIANT remotePath) {
    const CallScope call(*this);
    ListNamesMode = 0;
    return ListDirInternal(remotePath);
}

STDMETHODIMP CzevFtpKyrCom::ListNames(VARIANT remotePath) {
    const CallScope call(*this);
    ListNamesMode = 1;
    return ListDirInternal(remotePath);
}
