#include <time.h>

#include "platform/wintypes.h"

// Milliseconds since an arbitrary start, wrapping at 32 bits like the Windows tick count.
DWORD GetTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<DWORD>(static_cast<ULONGLONG>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000);
}
