// The one place where the component asks the system about the local time zone.
#pragma once

#include "platform/wintypes.h"

// Non-zero on success; *out is written only then.
BOOL ZoneUtcToLocal(const SYSTEMTIME* utc, SYSTEMTIME* out);
BOOL ZoneLocalToUtc(const SYSTEMTIME* local, SYSTEMTIME* out);
