// The name operations over FTP and FTPS: MakeDir, RemoveDir, DeleteFile and Rename, and the
// steps every remote operation shares. The replies end them (ftp/CommandReplies.cpp).
#include <string>

#include "component/CzevFtpKyrCom.h"
#include "component/RemoteOpsArguments.h"
#include "component/StateText.h"
#include "ftp/ControlText.h"
#include "net/proxy_socket_ssl.h"

namespace {}  // namespace

HRESULT CzevFtpKyrCom::TakeRemotePath(const VARIANT& remotePath) {
    std::optional<CComBSTR> path = TextArgument(remotePath);
    if (!path) return S_OK;
    // An SFTP path travels as a counted string: only an FTP command line must keep its shape.
    if (Protocol != SFTP && !FtpIsSafeCommandText(*path)) return RaiseError(kFtpUnsafeCommandError);
    RemotePath = std::move(*path);
    return S_OK;
}

HRESULT CzevFtpKyrCom::BeginRemoteOperation(const VARIANT& remotePath, bool forgetCachedDir) {
    if (forgetCachedDir) CachedRemoteDir.Empty();
    if (const LONG refused = IdleCheckError(State)) return RaiseError(refused);
    if (const HRESULT hr = TakeRemotePath(remotePath); hr != S_OK) return hr;
    RemoteFilePart.Empty();
    RemoteDirPart.Empty();
    WakeFlags = 0;
    LastError = 0;
    OperationPending = 1;
    return S_OK;
}

bool CzevFtpKyrCom::SendOperationCommand(BSTR command) {
    ReplyBuffer.Clear();
    return SendOrFail(command);
}

void CzevFtpKyrCom::WriteControlRaw(const std::string& bytes) {
    if (bytes.empty()) return;
    SendControlBytes(bytes.data(), static_cast<int>(bytes.size()));
}

// The senders enter the operation's State themselves; each returns false only when the host
// released the object inside an event (the texts were checked before).
STDMETHODIMP CzevFtpKyrCom::MakeDir(VARIANT remotePath) {
    const CallScope call(*this);
    if (const HRESULT hr = BeginRemoteOperation(remotePath); hr != S_OK) return hr;
    if (Protocol == SFTP ? !SftpMakeDir() : !SetState(MakingDirectory) || !SendMkd())
        return StoppedResult();
    return FinishOperation();
}

STDMETHODIMP CzevFtpKyrCom::RemoveDir(VARIANT remotePath) {
    const CallScope call(*this);
    if (const HRESULT hr = BeginRemoteOperation(remotePath); hr != S_OK) return hr;
    if (Protocol == SFTP ? !SftpRemoveDir() : !SendRmd()) return StoppedResult();
    return FinishOperation();
}

STDMETHODIMP CzevFtpKyrCom::DeleteFile(VARIANT remotePath) {
    const CallScope call(*this);
    if (const HRESULT hr = BeginRemoteOperation(remotePath); hr != S_OK) return hr;
    if (Protocol == SFTP ? !SftpDeleteFile() : !SendDele()) return StoppedResult();
    return FinishOperation();
}

STDMETHODIMP CzevFtpKyrCom::Rename(BSTR newRemotePath, VARIANT oldRemotePath) {
    const CallScope call(*this);
    CachedRemoteDir.Empty();
    if (const LONG refused = IdleCheckError(State)) return RaiseError(refused);
    // Without an old name the name in RemotePath is renamed; RemotePath then holds the new one.
    CComBSTR oldName = TextArgument(oldRemotePath).value_or(RemotePath);
    CComBSTR newName(newRemotePath ? std::u16string_view(newRemotePath, SysStringLen(newRemotePath))
                                   : std::u16string_view());
    if (Protocol != SFTP && (!FtpIsSafeCommandText(oldName) || !FtpIsSafeCommandText(newName)))
        return RaiseError(kFtpUnsafeCommandError);
    RemotePath = std::move(newName);
    RemoteFilePart.Empty();
    RemoteDirPart.Empty();
    WakeFlags = 0;
    LastError = 0;
    OperationPending = 1;
    if (Protocol == SFTP) {
        const std::string oldText = SftpRemotePathOf(oldName);
        if (!SftpRename(oldText, SftpRemotePath())) return StoppedResult();
    } else if (!SendRnfr(oldName)) {
        return StoppedResult();
    }
    return FinishOperation();
}

STDMETHODIMP CzevFtpKyrCom::CheckDir(VARIANT remotePath, LONG* errorCode) {
    const CallScope call(*this);
    if (!errorCode) return E_POINTER;
    // A CWD that succeeds moves the server's directory: the one a transfer remembers is stale.
    CachedRemoteDir.Empty();
    if (const LONG refused = IdleCheckError(State)) {
        *errorCode = refused;
        return RaiseError(refused);
    }
    if (const HRESULT hr = BeginRemoteOperation(remotePath, false); hr != S_OK) {
        *errorCode = LastError;
        return hr;
    }
    if (!SetState(CheckRemoteDir)) return StoppedResult();
    CheckDirResult = 0;
    if (Protocol == SFTP) {
        // Any existing name counts as found, as with the attribute query it is.
        ClearListingText();
        if (!SftpGetAttributes(true)) return StoppedResult();
        const HRESULT hr = FinishOperation();
        if (Blocking && !Job) *errorCode = LastError;
        return hr;
    }
    std::u16string command(u"CWD ");
    command.append(RemotePath.View());
    if (!SendOperationCommand(CComBSTR(std::u16string_view(command)))) return StoppedResult();
    const HRESULT hr = FinishOperation();
    if (Blocking && !Job) *errorCode = LastError != 0 ? LastError : CheckDirResult;
    return hr;
}
