// OLE Automation dates: days since 1899-12-30 00:00, the fraction being the time of day
// (for negative dates the fraction still counts forwards from midnight).
#pragma once

#include "platform/wintypes.h"

// The dates a DATE may hold: 0100-01-01 to 9999-12-31 23:59:59.
constexpr DATE kMinOleDate = -657434.0;
constexpr DATE kMaxOleDate = 2958465.99999;

// FALSE for an invalid record (month 0, day out of range, year outside 100-9999, hour > 23...).
// Milliseconds are ignored.
INT SystemTimeToVariantTime(LPSYSTEMTIME lpSystemTime, DATE* pvtime);
// Rounds to the nearest second and fills the day of the week; FALSE outside the range.
INT VariantTimeToSystemTime(DATE vtime, LPSYSTEMTIME lpSystemTime);
