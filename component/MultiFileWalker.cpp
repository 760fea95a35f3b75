// GetFiles, PutFiles, DeleteFiles and LoopFiles: each makes the object's multi-file job and
// runs its first item; the items' completions carry the walk on (MultiFileStep.cpp) until the
// one final Done. Blocking calls wait here for that Done.
#include <memory>

#include "component/CzevFtpKyrCom.h"
#include "component/MultiFileJob.h"
#include "component/RemoteOpsArguments.h"
#include "component/SocketRelease.h"
#include "component/StateText.h"
#include "component/WalkPaths.h"
#include "ftp/ControlText.h"
#include "platform/codepage.h"

namespace {

std::u16string_view ViewOf(const CComBSTR& text) {
    return text.m_str ? std::u16string_view(text.m_str, text.Length()) : std::u16string_view();
}

}  // namespace

HRESULT CzevFtpKyrCom::StartWalk(LONG mode, std::u16string_view localPath,
                                 std::u16string_view remotePath, const VARIANT& maxLevel) {
    DeleteMultiFileJob(Job);
    Job = nullptr;
    auto job = std::make_unique<MultiFileJob>();
    job->MultiFileWalkMode = mode;
    job->MaxLevel = MaxLevelArgument(maxLevel, 5);
    job->LocalBase = LocalWalkBase(localPath);
    job->RemoteBase = RemoteWalkBase(remotePath, ViewOf(StartDirectory));
    WakeFlags = 0;
    LastError = 0;
    AbortRequested = 0;  // an Abort of an earlier call must not swallow one of this walk
    MultiFileJob* started = Job = job.release();

    if (mode == kWalkPutFiles) {
        ScanLocalDir();
        LoopFilesStep(0, nullptr);
    } else {
        started->ListingRunning = true;
        VARIANT base;
        V_VT(&base) = VT_BSTR;
        const std::u16string wide = Utf8ToUtf16(started->RemoteBase);
        V_BSTR(&base) = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        const ULONGLONG stepsBefore = WalkStepsRun;
        const HRESULT hr = ListDir(base);
        VariantClear(&base);
        if (FAILED(hr)) {
            // Refused before anything was sent, and no Done went to the step: the walk never
            // began.
            if (WalkStepsRun == stepsBefore && Job == started) {
                Job = nullptr;
                DeleteMultiFileJob(started);
            }
            return hr;
        }
    }
    return WaitForWalk();
}

HRESULT CzevFtpKyrCom::WaitForWalk() {
    if (!Blocking) return S_OK;
    int quitCode = 0;
    bool quit = false;
    while (Blocking && Job && State != Disconnected && ActiveControlSocket) {
        WakeFlags = 0;
        if (!PumpMessages(&quitCode)) {
            quit = true;
            break;
        }
    }
    if (quit) PostQuitMessage(quitCode);
    if (Blocking && LastError != 0) return RaiseError(LastError);
    return S_OK;
}

HRESULT CzevFtpKyrCom::WalkRemoteTree(VARIANT remotePath, VARIANT maxLevel, LONG mode) {
    if (const LONG refused = IdleCheckError(State)) return RaiseError(refused);
    const CComBSTR base = TextArgument(remotePath).value_or(CComBSTR(u""));
    return StartWalk(mode, {}, ViewOf(base), maxLevel);
}

STDMETHODIMP CzevFtpKyrCom::GetFiles(VARIANT localPath, VARIANT remotePath, VARIANT maxLevel) {
    const CallScope call(*this);
    if (const LONG refused = IdleCheckError(State)) return RaiseError(refused);
    if (std::optional<CComBSTR> local = TextArgument(localPath)) LocalPath = std::move(*local);
    if (const HRESULT hr = TakeRemotePath(remotePath); hr != S_OK) return hr;
    CachedRemoteDir.Empty();
    return StartWalk(kWalkGetFiles, ViewOf(LocalPath), ViewOf(RemotePath), maxLevel);
}

STDMETHODIMP CzevFtpKyrCom::PutFiles(VARIANT localPath, VARIANT remotePath, VARIANT maxLevel) {
    const CallScope call(*this);
    if (const LONG refused = IdleCheckError(State)) return RaiseError(refused);
    const CComBSTR local = TextArgument(localPath).value_or(LocalPath);
    const CComBSTR remote = TextArgument(remotePath).value_or(RemotePath);
    // An SFTP path travels as a counted string: only an FTP command line must keep its shape.
    if (Protocol != SFTP && !FtpIsSafeCommandText(remote.m_str))
        return RaiseError(kFtpUnsafeCommandError);
    return StartWalk(kWalkPutFiles, ViewOf(local), ViewOf(remote), maxLevel);
}

STDMETHODIMP CzevFtpKyrCom::DeleteFiles(VARIANT remotePath, VARIANT maxLevel) {
    const CallScope call(*this);
    CachedRemoteDir.Empty();
    RemovalStack.Clear();
    RemovalOffsets.Clear();
    return WalkRemoteTree(remotePath, maxLevel, kWalkDeleteFiles);
}

STDMETHODIMP CzevFtpKyrCom::LoopFiles(VARIANT remotePath, VARIANT maxLevel) {
    const CallScope call(*this);
    CachedRemoteDir.Empty();
    return WalkRemoteTree(remotePath, maxLevel, kWalkLoopFiles);
}
