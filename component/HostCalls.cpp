// The object's holds over calls into it, the host's last release inside one of them, and the
// barrier that keeps exceptions from leaving by any entry.
#include <new>
#include <stdexcept>

#include "component/CzevFtpKyrCom.h"

void CzevFtpKyrCom::SocketGuard::EnterSocketCall() {
    ++owner.CallHolds;
    owner.AddRef();
}

void CzevFtpKyrCom::SocketGuard::LeaveSocketCall() {
    --owner.CallHolds;
    owner.Release();
}

void CzevFtpKyrCom::OnHostReleased() {
    HostReleased = 1;
    // The events are silent from here: only the blocking call still running learns the end.
    EndSession(40551);
}

HRESULT CzevFtpKyrCom::StoppedResult() {
    return RaiseError(LastError != 0 ? LastError : 40551);
}

namespace {

bool MemoryRanOut() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const std::length_error&) {
        return true;  // a size past what can be allocated
    } catch (...) {
        return false;
    }
}

}  // namespace

HRESULT CzevFtpKyrCom::HostCallFailed() noexcept {
    const bool memory = MemoryRanOut();
    // A call made from inside an event leaves the operation that fired it alone.
    if (EventDepth == 0 && OperationPending) EndAfterFailure();
    return memory ? E_OUTOFMEMORY : E_UNEXPECTED;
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
