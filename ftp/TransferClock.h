// The clocks of a transfer: the rate clock behind TransferRate and the first and last ticks
// behind TransferTime. Ticks are 64-bit milliseconds, so nothing wraps.
#pragma once

#include "platform/wintypes.h"

class TransferRateClock {
  public:
    // Bytes moved; the first positive count of a transfer starts the clock.
    void Count(LONGLONG bytes, ULONGLONG now);
    // Stopped without a rate (a new data connection is made).
    void Reset() { m_running = false; }
    // Stopped, and the average over the run kept as the rate; nothing when not running.
    void End(ULONGLONG now);
    // The live average while running, else the rate kept by the last End.
    LONG Rate(ULONGLONG now) const;
    bool Running() const { return m_running; }
    // The session reset forgets the last rate.
    void Clear() { *this = TransferRateClock(); }
    // Every byte ever counted, across runs: a change says the connection moved bytes.
    ULONGLONG Moved() const { return m_moved; }

  private:
    LONG Average(ULONGLONG now) const;

    bool m_running = false;
    ULONGLONG m_start = 0;
    ULONGLONG m_bytes = 0;
    ULONGLONG m_moved = 0;
    LONG m_rate = 0;
};

struct TransferTimer {
    ULONGLONG start = 0;
    ULONGLONG last = 0;
    void Start(ULONGLONG now) { start = last = now; }
    // Whole seconds between the start and the last progress.
    LONG Seconds() const { return last > start ? static_cast<LONG>((last - start) / 1000) : 0; }
};
