// Stand-ins for builds without the multi-file walker: its definition takes the place of
// this weak one.
#include <cstdlib>

#include "component/CzevFtpKyrCom.h"

// Called only while a multi-file job exists, which only the walker makes.
__attribute__((weak)) void CzevFtpKyrCom::LoopFilesStep(LONG, BSTR) {
    std::abort();
}
