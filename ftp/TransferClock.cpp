#include "ftp/TransferClock.h"

#include <limits>

void TransferRateClock::Count(LONGLONG bytes, ULONGLONG now) {
    if (bytes <= 0) return;
    if (!m_running) {
        m_running = true;
        m_start = now;
        m_bytes = 0;
    }
    m_bytes += static_cast<ULONGLONG>(bytes);
}

LONG TransferRateClock::Average(ULONGLONG now) const {
    const ULONGLONG elapsed = now > m_start ? now - m_start : 1;
    // Saturates rather than wrapping for absurd counts.
    const ULONGLONG limit = static_cast<ULONGLONG>(std::numeric_limits<LONG>::max());
    if (m_bytes > limit * elapsed / 1000) return std::numeric_limits<LONG>::max();
    const ULONGLONG rate = m_bytes * 1000 / elapsed;
    return rate > limit ? std::numeric_limits<LONG>::max() : static_cast<LONG>(rate);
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
