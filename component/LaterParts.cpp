// Stand-ins for builds without the multi-file walker and the integrity checks: their
// definitions take the place of these weak ones.
#include <cstdlib>

#include "component/CzevFtpKyrCom.h"

// Called only while a multi-file job exists, which only the walker makes.
__attribute__((weak)) void CzevFtpKyrCom::LoopFilesStep(LONG, BSTR) {
    std::abort();
}

// The reply to a remote checksum command: only the integrity checks enter the State that
// routes a reply here, so it is never reached before they exist.
__attribute__((weak)) void CzevFtpKyrCom::OnRemoteCRCReply(LONG) {
    std::abort();
}
