// The Timeout rule, checked once per second by the control socket's timer.
#include <cstdlib>

#include "component/CzevFtpKyrCom.h"
#include "component/SocketRelease.h"
#include "net/socket_messages.h"
#include "net/win_socket.h"

bool CzevFtpKyrCom::CheckTimeout(CzevWinSocket* socket) {
    // A session that is already down has nothing to time out: a timer left ticking must not
    // turn LastError into 1460 behind the host's back.
    if (Timeout == 0 || State == Disconnected) return true;
    // Compared before counting: after a reset the check acts on the tick that finds the
    // counter at Timeout, that is after Timeout + 1 seconds without input.
    const SHORT idle = static_cast<SHORT>(IdleSeconds);
    IdleSeconds = static_cast<WORD>(IdleSeconds + 1);
    if (idle < Timeout) return true;

    WakeFlags |= 4;
    LastError = 1460;
    if (socket) socket->KillTimer(TIMER_SECOND);
    if (DataSocket) {
        DeleteSocketObject(DataSocket);
        DataSocket = nullptr;
    }
    if (State == Connecting) return OnConnect(1460, socket);
    CComBSTR text(u"The current connection has timeout.");
    if (!FireDone(10060, text)) return false;
    VARIANT waitLogoff;
    VariantInit(&waitLogoff);
    waitLogoff.vt = VT_BOOL;
    waitLogoff.boolVal = VARIANT_FALSE;
    Disconnect(waitLogoff);
    return true;
}
