// The uploads PutFile, PutFileAt, PutFileAt64, AppendFile and AppendFileFrom, and their
// worker: the local source is checked and the first command of the transfer chain goes out.
#include <string>

#include "component/TransferMethods.h"
#include "ftp/TransferCommands.h"

namespace {

// Raised when Resume is on: a positioned or append upload takes its place from its own arguments.
constexpr LONG kResumeRefused = 30027;
constexpr LONG kNoLocalSource = 30021;
// Raised when the remote path splits cleanly but leaves no file name.
constexpr LONG kRemoteIsFolder = 30030;

// AppendFileFrom's LocalPos: a signed 32-bit number, widened with its sign. A value that
// cannot be read as one starts at the beginning of the file.
LONGLONG LocalPosition(const VARIANT& v) {
    // A by-reference argument with a null pointer counts as 0 and does not reach the conversion
    // below.
    switch (v.vt) {
        case VT_I2:
            return v.iVal;
        case VT_I4:
            return v.lVal;
        case VT_I2 | VT_BYREF:
            return v.piVal ? *v.piVal : 0;
        case VT_I4 | VT_BYREF:
            return v.plVal ? *v.plVal : 0;
        default: {
            VARIANT copy;
            VariantInit(&copy);
            LONGLONG position = 0;
            // The text "1000" gives 1000, while an unsigned 3000000000 does not fit VT_I4, so the
            // conversion fails and position stays 0.
            if (SUCCEEDED(VariantChangeType(&copy, &v, 0, VT_I4))) position = copy.lVal;
            VariantClear(&copy);
            return position;
        }
    }
}

}  // namespace

STDMETHODIMP CzevFtpKyrCom::PutFile(VARIANT localFile, VARIANT remotePath) {
    const CallScope call(*this);
    RangeStart = RangeLength = RangeRemaining = 0;
    return PutFileInternal(localFile, remotePath);
}

STDMETHODIMP CzevFtpKyrCom::PutFileAt(VARIANT localFile, VARIANT remotePath, LONG remotePos) {
    const CallScope call(*this);
    return PutFileAt64(localFile, remotePath, remotePos, 0);
}

STDMETHODIMP CzevFtpKyrCom::PutFileAt64(VARIANT localFile, VARIANT remotePath, LONG remotePosLo,
                                        LONG remotePosHi) {
    const CallScope call(*this);
    if (Resume) return RaiseError(kResumeRefused);
    // A range of an earlier positioned download must not make this upload look positioned.
    RangeLength = RangeRemaining = 0;
    RangeStart = JoinHalves(remotePosLo, remotePosHi);
    return PutFileInternal(localFile, remotePath);
}

STDMETHODIMP CzevFtpKyrCom::AppendFile(VARIANT localFile, VARIANT remotePath) {
    const CallScope call(*this);
    if (Resume) return RaiseError(kResumeRefused);
    RangeStart = RangeLength = RangeRemaining = 0;
    AppendMode = 1;
    return PutFileAtInternal(localFile, remotePath, 0);
}

STDMETHODIMP CzevFtpKyrCom::AppendFileFrom(VARIANT localFile, VARIANT remotePath,
                                           VARIANT localPos) {
    const CallScope call(*this);
    if (Resume) return RaiseError(kResumeRefused);
    RangeStart = RangeLength = RangeRemaining = 0;
    AppendMode = 1;
    return PutFileAtInternal(localFile, remotePath, LocalPosition(localPos));
}

HRESULT CzevFtpKyrCom::PutFileInternal(VARIANT localFile, VARIANT remotePath) {
    AppendMode = 0;
    return PutFileAtInternal(localFile, remotePath, 0);
}

HRESULT CzevFtpKyrCom::PutFileAtInternal(VARIANT localFile, VARIANT remotePath, LONGLONG start) {
    if (HRESULT hr = BeginTransfer(*this, localFile, remotePath); hr != S_OK) return hr;

    if (LocalPath.Length() != 0) {
        MemoryTransfer = 0;
        if (!ProbeUploadSource(LocalPath, &RemoteSize)) return RaiseError(kNoLocalSource);
    } else {
        MemoryTransfer = 1;
        RemoteSize = 0;
    }

    // Over SFTP the remote path goes to the server whole.
    if (!SmartPut && Protocol != SFTP) {
        std::u16string dir, file;
        if (!SplitRemotePath(RemotePath.View(), &dir, &file)) return RaiseError(380);
        if (file.empty()) return RaiseError(kRemoteIsFolder);
        RemoteDirPart = CComBSTR(dir);
        RemoteFilePart = CComBSTR(file);
    }

    WakeFlags = 0;
    if (ModeZBuffer) ModeZBuffer->Clear();
    RestartOffset = start;
    LastError = 0;
    OperationPending = 1;
    OperationState = Sending;
    CwdNamesDirPart = CwdNamesWholePath = 0;
    StoreStarted = DataWritable = 0;
    UploadPieceLength = 0;
    ReceivedBytes = 0;

    if (!SetState(Sending)) return StoppedResult();
    if (Protocol == SFTP) {
        if (!SftpBeginUpload()) return StoppedResult();
    } else {
        SendTransferType(*this, false);
    }
    return FinishOperation();
}
