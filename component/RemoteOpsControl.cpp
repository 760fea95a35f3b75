// ClearCommandChannel (CCC: the control connection goes on in the clear after logon) and
// Abort (ABOR to a running listing or transfer; a multi-file job is dropped).
#include "component/CzevFtpKyrCom.h"
#include "component/SocketRelease.h"
#include "component/StateText.h"

namespace {

constexpr LONG kOnlyOverTls = 30044;

}  // namespace

STDMETHODIMP CzevFtpKyrCom::ClearCommandChannel() {
    const CallScope call(*this);
    CccShutdownSent = 0;
    if (const LONG refused = IdleCheckError(State)) return RaiseError(refused);
    if (Protocol != FTPSnodata && Protocol != FTPSwithdata && Protocol != FTPSimplicit)
        return RaiseError(kOnlyOverTls);
    LastCommand = CComBSTR(u"CCC");
    ReplyBuffer.Clear();
    WakeFlags = 0;
    LastError = 0;
    OperationPending = 1;
    if (!SetState(ClearingCommandChannel)) return StoppedResult();
    AwaitingReply = 1;
    WriteControlRaw("CCC\r\n");
    return FinishOperation();
}

STDMETHODIMP CzevFtpKyrCom::Abort() {
    const CallScope call(*this);
    // A logon has nothing to break off but itself: the attempt ends as a Disconnect ends it,
    // before anything more goes out (a server that asks forever is never answered again).
    if (OperationPending && IsLogonState(State)) {
        EndSession(40551);
        return S_OK;
    }
    if (AbortRequested) return S_OK;
    AbortRequested = 1;
    if (Job) {
        // The walk ends here: no LoopError, no Done of its own; the running item's Done is
        // the only one.
        MultiFileJob* job = Job;
        Job = nullptr;
        DeleteMultiFileJob(job);
    }
    // Before the transfer command has gone out, an ABOR would only add a reply that no step
    // of the chain awaits: the chain ends the operation itself before sending that command.
    if (Protocol != SFTP && ControlSocket && TransferCommandSent &&
        (State == ListingDirectory || State == Receiving || State == Sending))
        SendCommandA("ABOR");
    return S_OK;
}
