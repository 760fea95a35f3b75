// The one place where the component asks the system about the local time zone: the two
// time-zone functions, looked up by name in the kernel library once per process. Without
// them every conversion still works, only without the zone's shift.
#pragma once

#include "platform/timezone.h"
#include "platform/wintypes.h"

struct TimeZoneFunctions {
    BOOL (*toLocal)(const TIME_ZONE_INFORMATION*, const SYSTEMTIME*, LPSYSTEMTIME) = nullptr;
    BOOL (*toUtc)(const TIME_ZONE_INFORMATION*, const SYSTEMTIME*, LPSYSTEMTIME) = nullptr;
};

// Looks the functions up (once; later calls do nothing) and returns them.
TimeZoneFunctions& BindTimeZoneFunctions();

// Non-zero on success; *out is written only then.
BOOL ZoneUtcToLocal(const SYSTEMTIME* utc, SYSTEMTIME* out);
BOOL ZoneLocalToUtc(const SYSTEMTIME* local, SYSTEMTIME* out);
