// Stand-ins for builds without the FTP engine and the multi-file walker:
// their definitions take the place of these weak ones.
#include <cstdlib>

#include "component/CzevFtpKyrCom.h"

// Without the FTP engine no keep-alive NOOP is ever sent, so no reply of one can be waiting.
__attribute__((weak)) void CzevFtpKyrCom::ConsumeNoopReplies() {}

// Called only while a multi-file job exists, which only the walker makes.
__attribute__((weak)) void CzevFtpKyrCom::LoopFilesStep(LONG, BSTR) {
    std::abort();
}

// Without the listing objects no collection can be made: say so, never hand out nothing.
__attribute__((weak)) HRESULT CzevFtpKyrCom::BuildDirItems() {
    return E_NOTIMPL;
}

// Without the FTP reply dispatcher the control connection's replies stay unread in the
// socket: the logon does not go on, and the Timeout rule ends the attempt.
__attribute__((weak)) void CzevFtpKyrCom::FdReceiveSSL(int, CSSLSocket*) {}

// The data channel's callbacks: only a data socket, which only the transfer chain makes,
// calls them.
__attribute__((weak)) void CzevFtpKyrCom::FdReceiveData(int, CzevWinSocket*) {
    std::abort();
}
__attribute__((weak)) void CzevFtpKyrCom::FdSendData(int, CSSLSocket*) {
    std::abort();
}
__attribute__((weak)) void CzevFtpKyrCom::OnDataSocketClose(int, CzevWinSocket*) {
    std::abort();
}
__attribute__((weak)) void CzevFtpKyrCom::OnDataSocketConnect(int, CzevWinSocket*) {
    std::abort();
}
__attribute__((weak)) void CzevFtpKyrCom::OnDataSocketAccept(int, CSSLSocket*) {
    std::abort();
}
