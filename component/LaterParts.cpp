// Stand-ins for builds without the multi-file walker and the SFTP checksum channel: their
// definitions take the place of these weak ones.
#include <cstdlib>

#include "component/CzevFtpKyrCom.h"

// Called only while a multi-file job exists, which only the walker makes.
__attribute__((weak)) void CzevFtpKyrCom::LoopFilesStep(LONG, BSTR) {
    std::abort();
}

// Only a running remote checksum over SFTP opens the checksum channel, and without its
// definition none can run: the end of a channel that was never opened changes nothing.
__attribute__((weak)) void CzevFtpKyrCom::OnRemoteCRCOutput() {}
