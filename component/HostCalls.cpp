// The object's holds over calls into it, the host's last release inside one of them, and the
// barrier that keeps exceptions from leaving by any entry.
#include "component/CallBarrier.h"
#include "component/CzevFtpKyrCom.h"

void CzevFtpKyrCom::SocketGuard::EnterSocketCall() {
    ++owner.CallHolds;
    owner.AddRef();
}

void CzevFtpKyrCom::SocketGuard::LeaveSocketCall() {
    --owner.CallHolds;
    owner.Release();
}

void CzevFtpKyrCom::OnHostReleased() noexcept {
    HostReleased = 1;
    // The events are silent from here: only the blocking call still running learns the end.
    try {
        EndSession(40551);
    } catch (...) {
        // Reached from the host's Release, which throws nothing: the rest goes with the
        // destructor.
        OperationPending = 0;
        LastError = 40551;
    }
}

HRESULT CzevFtpKyrCom::StoppedResult() {
    return RaiseError(LastError != 0 ? LastError : 40551);
}

HRESULT CzevFtpKyrCom::HostCallFailed() noexcept {
    const HRESULT result = CurrentExceptionResult();
    // A call made from inside an event leaves the operation that fired it alone.
    if (EventDepth == 0 && OperationPending) EndAfterFailure();
    return result;
}

void CzevFtpKyrCom::EndAfterFailure() noexcept {
    try {
        if (State == Disconnected && !OperationPending) return;
        EndSession(8);
    } catch (...) {
        // Still no memory: what is left goes with the next Connect or the destructor.
        OperationPending = 0;
        LastError = 8;
    }
}
