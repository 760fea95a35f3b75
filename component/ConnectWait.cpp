// The blocking wait of Connect: until the logon has ended, failed or the connection is gone.
#include "component/CzevFtpKyrCom.h"
#include "component/StateText.h"

namespace {

bool StillConnecting(StatesEnum state) {
    return state == Disconnected || IsLogonState(state);
}

}  // namespace

HRESULT CzevFtpKyrCom::WaitForConnect() {
    int quitCode = 0;
    bool quit = false;
    HRESULT result = S_OK;
    // A session ended by the host (or by its release) inside an event leaves nothing to wait
    // for, even where it left no error: a Disconnect inside Connected.
    const ULONG ends = SessionEnds;
    while (Blocking && !Job && ActiveControlSocket && SessionEnds == ends) {
        while (WakeFlags == 0 && LastError == 0 && StillConnecting(State) && ActiveControlSocket &&
               SessionEnds == ends) {
            if (!PumpMessages(&quitCode)) {
                quit = true;
                break;
            }
        }
        if (quit || (WakeFlags & 16) || LastError != 0 || !ActiveControlSocket ||
            SessionEnds != ends)
            break;
        // The State left the connecting ones without a logon or an error: nothing more to
        // wait for.
        if (!StillConnecting(State)) break;
        WakeFlags = 0;
    }
    // The host's own loop must still see its quit.
    if (quit) PostQuitMessage(quitCode);
    // A failed attempt has already dropped its socket: its error is still the method's.
    if (Blocking && !Job && !(WakeFlags & 16) && LastError != 0) {
        const CComBSTR detailed = LastErrorText;
        result = RaiseError(LastError);
        if (detailed.Length() != 0) LastErrorText = detailed;
        if (State != Disconnected && !SetState(Disconnected)) return StoppedResult();
    }
    return result;
}
