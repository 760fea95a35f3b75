// The pattern every network method follows: the idle check, the operation's State, and either
// an immediate return (the outcome comes through Done) or the blocking wait.
#include "component/CzevFtpKyrCom.h"
#include "component/ErrorInfo.h"
#include "component/ErrorTable.h"
#include "component/EventSeam.h"
#include "component/MessagePump.h"
#include "component/StateText.h"

bool CzevFtpKyrCom::SetState(StatesEnum newState) {
    if (State == newState) return true;
    const StatesEnum old = State;
    State = newState;
    return FireStateChange(old);
}

HRESULT CzevFtpKyrCom::BeginOperation(StatesEnum operationState) {
    if (const LONG refused = IdleCheckError(State)) return RaiseError(refused);
    // Any operation but a transfer may move the server's directory (CheckDir, Site and RawSend
    // among them): the directory recorded by the transfers is no longer known.
    CachedRemoteDir.Empty();
    WakeFlags = 0;
    LastError = 0;
    OperationPending = 1;
    if (!SetState(operationState)) return StoppedResult();
    return S_OK;
}

HRESULT CzevFtpKyrCom::FinishOperation() {
    if (!Blocking || Job) return S_OK;
    // Blocking is read on every pass: a host that clears it inside an event ends the wait.
    // Every state but the two resting ones counts as still running, and the flags are cleared
    // on each pass so that the pump goes on waiting.
    int quitCode = 0;
    bool quit = false;
    while (Blocking && !Job && State != Connected && State != Disconnected && ActiveControlSocket) {
        if (!PumpMessages(&quitCode)) {
            quit = true;
            break;
        }
        WakeFlags = 0;
    }
    // The host's own loop must still see its quit.
    if (quit) PostQuitMessage(quitCode);
    if (Blocking && !Job && LastError != 0) return RaiseError(LastError);
    return S_OK;
}

bool CzevFtpKyrCom::PumpMessages(int* quitCode) {
    if (!ActiveControlSocket) return true;
    // Set flags mean the waiting method has something to look at: no wait, no dispatch.
    if (WakeFlags != 0) return true;
    int code = 0;
    if (PumpThreadMessages(SocketWindow(ActiveControlSocket), &code)) return true;
    if (quitCode) *quitCode = code;
    return false;
}

STDMETHODIMP CzevFtpKyrCom::get_State(StatesEnum* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = State;
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_LastError(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = LastError;
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::put_LastError(LONG newVal) {
    LastError = newVal;
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_StateText(VARIANT state, BSTR* pVal) {
    if (!pVal) return E_POINTER;
    const LONG which = StateFromArgument(&state, State);
    *pVal = SysAllocString(WidenErrorText(GetStateText(which)).c_str());
    return *pVal ? S_OK : E_OUTOFMEMORY;
}
