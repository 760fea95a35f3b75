/*
 * Converts between UTC and local time through two system functions bound at the first use. Both
 * converters go through BindTimeZoneFunctions, so callers need no start-up call, and a failed
 * lookup reaches them only as FALSE.
 */
#include "component/LocalZone.h"

#include <mutex>

#include "platform/module.h"

TimeZoneFunctions& BindTimeZoneFunctions() {
    static TimeZoneFunctions functions;
    static std::once_flag once;
    std::call_once(once, [] {
        if (HMODULE kernel = GetModuleHandleA("kernel32.dll")) {
            functions.toLocal = GetProcAddressAs<decltype(functions.toLocal)>(
                kernel, "SystemTimeToTzSpecificLocalTime");
            functions.toUtc = GetProcAddressAs<decltype(functions.toUtc)>(
                kernel, "TzSpecificLocalTimeToSystemTime");
        }
    });
    return functions;
}

BOOL ZoneUtcToLocal(const SYSTEMTIME* utc, SYSTEMTIME* out) {
    const TimeZoneFunctions& f = BindTimeZoneFunctions();
    SYSTEMTIME result{};
    // A null zone means the currently active one. Converting into a local lets out be the same
    // structure as the input.
    if (!f.toLocal || !f.toLocal(nullptr, utc, &result)) return FALSE;
    *out = result;
    return TRUE;
}

BOOL ZoneLocalToUtc(const SYSTEMTIME* local, SYSTEMTIME* out) {
    const TimeZoneFunctions& f = BindTimeZoneFunctions();
    SYSTEMTIME result{};
    if (!f.toUtc || !f.toUtc(nullptr, local, &result)) return FALSE;
    *out = result;
    return TRUE;
}
