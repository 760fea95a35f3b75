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

// Only a connection attempt, which the connection front end starts, can be in Connecting.
__attribute__((weak)) bool CzevFtpKyrCom::OnConnect(int, CzevWinSocket*) {
    std::abort();
}
