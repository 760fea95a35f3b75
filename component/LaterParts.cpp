// Stand-in for builds without the integrity checks: their definition takes the place of this
// weak one.
#include <cstdlib>

#include "component/CzevFtpKyrCom.h"

// The reply to a remote checksum command: only the integrity checks enter the State that
// routes a reply here, so it is never reached before they exist.
__attribute__((weak)) void CzevFtpKyrCom::OnRemoteCRCReply(LONG) {
    std::abort();
}
