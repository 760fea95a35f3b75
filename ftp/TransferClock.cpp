/*
 * Averages the bytes counted since a run began over the time passed, live while the run lasts and
 * frozen when it ends.
 */
#include "ftp/TransferClock.h"

#include "component/PropertyRules.h"

void TransferRateClock::Count(LONGLONG bytes, ULONGLONG now) {
    if (bytes <= 0) return;
    if (!m_running) {
        m_running = true;
        m_start = now;
        m_bytes = 0;
    }
    m_bytes += static_cast<ULONGLONG>(bytes);
    m_moved += static_cast<ULONGLONG>(bytes);
}

LONG TransferRateClock::Average(ULONGLONG now) const {
    // Ticks are unsigned: now 900 against start 1000 would wrap to a huge span, so it counts as 0.
    return TransferRateOf(m_bytes, now > m_start ? now - m_start : 0);
}

void TransferRateClock::End(ULONGLONG now) {
    if (!m_running) return;
    m_rate = Average(now);
    m_running = false;
    m_bytes = 0;
}

LONG TransferRateClock::Rate(ULONGLONG now) const {
    return m_running ? Average(now) : m_rate;
}
