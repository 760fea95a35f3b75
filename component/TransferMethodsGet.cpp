// The downloads GetFile, GetFileAt and GetFileAt64, and their worker: the local target is
// checked and the first command of the transfer chain goes out.
#include "component/TransferMethods.h"
#include "ftp/TransferChainPaths.h"

namespace {

constexpr LONG kResumeRefused = 30027;
constexpr LONG kBadLocalPath = 30009;
constexpr LONG kLocalWriteError = 30024;

bool IsFolder(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::u16string& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// SmartGet: a folder receives the remote file under its own name; a new file needs its
// folder. A bare new name lands in the current folder.
LONG ResolveSmartTarget(CzevFtpKyrCom& o) {
    const std::u16string local(o.LocalPath.View());
    if (IsFolder(local)) {
        std::u16string target = local;
        if (target.back() != u'/') target += u'/';
        target += RemoteFileNameOf(o.RemotePath.View());
        o.LocalPath = CComBSTR(target);
        return 0;
    }
    if (Exists(local)) return 0;
    const std::u16string folder = LocalFolderOf(local);
    if (!folder.empty() && !IsFolder(folder)) return kBadLocalPath;
    return 0;
}

}  // namespace

STDMETHODIMP CzevFtpKyrCom::GetFile(VARIANT localPath, VARIANT remoteFile) {
    const CallScope call(*this);
    if (SmartGet && !WalkerKnowsFile) CachedRemoteDir.Empty();
    RangeStart = RangeLength = RangeRemaining = 0;
    return GetFileInternal(localPath, remoteFile);
}

STDMETHODIMP CzevFtpKyrCom::GetFileAt(VARIANT localPath, VARIANT remoteFile, LONG remotePos,
                                      LONG size) {
    const CallScope call(*this);
    CachedRemoteDir.Empty();
    return GetFileAt64(localPath, remoteFile, remotePos, 0, size, 0);
}

STDMETHODIMP CzevFtpKyrCom::GetFileAt64(VARIANT localPath, VARIANT remoteFile, LONG remotePosLo,
                                        LONG remotePosHi, LONG sizeLo, LONG sizeHi) {
    const CallScope call(*this);
    CachedRemoteDir.Empty();
    if (Resume) return RaiseError(kResumeRefused);
    RangeStart = JoinHalves(remotePosLo, remotePosHi);
    RangeLength = RangeRemaining = JoinHalves(sizeLo, sizeHi);
    return GetFileInternal(localPath, remoteFile);
}

HRESULT CzevFtpKyrCom::GetFileInternal(VARIANT localPath, VARIANT remoteFile) {
    RemoteKnownAsFile = WalkerKnowsFile;
    WalkerKnowsFile = 0;
    if (HRESULT hr = BeginTransfer(*this, localPath, remoteFile); hr != S_OK) return hr;

    RemoteSize = ReceivedBytes = RestartOffset = 0;
    if (LocalPath.Length() != 0) {
        MemoryTransfer = 0;
        if (SmartGet) {
            if (const LONG error = ResolveSmartTarget(*this)) return RaiseError(error);
        }
        LONGLONG size = 0;
        if (!ProbeDownloadTarget(LocalPath, &size)) {
            // With Resume the transfer reports the failure when it opens the file.
            if (!Resume) return RaiseError(kLocalWriteError);
        } else if (Resume) {
            RemoteSize = ReceivedBytes = RestartOffset = size;
        }
    } else {
        MemoryTransfer = 1;
    }

    LastError = 0;
    WakeFlags = 0;
    CwdNamesDirPart = CwdNamesWholePath = 0;
    if (ModeZBuffer) ModeZBuffer->Clear();

    // Pending from its first event on, so that ending it there ends it with a Done.
    OperationPending = 1;
    if (!SetState(Receiving)) return StoppedResult();
    OperationState = Receiving;

    if (Protocol == SFTP) {
        if (!SftpBeginDownload()) return StoppedResult();
    } else {
        SendTransferType(*this, true);
    }
    return FinishOperation();
}
