#include <time.h>

#include "platform/kernel.h"

ULONGLONG GetTickCount64() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000u +
           static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}

// Milliseconds since an arbitrary start, wrapping at 32 bits like the Windows tick count.
DWORD GetTickCount() {
    return static_cast<DWORD>(GetTickCount64());
}
