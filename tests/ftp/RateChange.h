// MaxTransferRate put while a transfer runs, for the FTP and the SFTP tests alike: the rows of
// changes, one run that puts the new rate once the transfer has come far enough (inside a
// Progress event or from the host's wait loop, outside any event), and the pace it must show.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "tests/ftp/ObjectSession.h"
#include "tests/net/socket_test_support.h"

namespace zev::rate_test {

using zev::test::Ev;
using Clock = std::chrono::steady_clock;

constexpr LONG kLowRate = 400000;

struct RateChange {
    const char* name;
    LONG before, after;  // MaxTransferRate at the start, and the value put during the transfer
    bool fromEvent;      // put inside a Progress event, else from the wait loop between events
    size_t size;         // bytes of the file
    size_t putAt;        // the transfer position from which the put is made
    // An unthrottled download takes what the kernel holds within one notification, so it is
    // over before the wait loop runs again: the loop's put to a limit is tried on uploads.
    bool uploadOnly = false;
};

// From unlimited to a limit; from a limit to unlimited, by 0 and by 5 (whose allowance of
// 5/10 bytes per tick is none). A sped-up row starts once the throttle holds bytes. From the
// wait loop a put meets the socket between notifications, with a write it could not finish
// (a TLS record the library holds) or bytes the throttle kept; from an event, with its
// notifications held back.
inline const RateChange kRateChanges[] = {
    {"0 to low, in an event", 0, kLowRate, true, 1600000, 1},
    {"0 to 2 MB/s, between events", 0, 2000000, false, 6000000, 1, true},
    {"low to 0, between events", kLowRate, 0, false, 3000000, 100000},
    {"low to 5, in an event", kLowRate, 5, true, 3000000, 100000},
};

inline bool SlowsDown(const RateChange& c) {
    return c.after >= 10;
}

struct RateChangeRun {
    LONG done = -1;
    size_t positionAtPut = 0;
    double secondsAfterPut = 0;  // from the put to Done
};

// Runs one transfer (start begins it, non-blocking) and puts the row's rate on the way. hook is
// the session's event action to borrow (the FTP session's sink action, the SFTP session's own).
inline RateChangeRun RunRateChange(zev::test::ObjectSession& s, TestEventSink::Action& hook,
                                   const RateChange& c, const std::function<HRESULT()>& start) {
    RateChangeRun run;
    bool put = false;
    Clock::time_point putTime, doneTime;
    size_t position = 0;
    auto putNow = [&] {
        put = true;
        run.positionAtPut = position;
        putTime = Clock::now();
        EXPECT_EQ(s.itf->put_MaxTransferRate(c.after), S_OK);
    };
    hook = [&](DISPID id, DISPPARAMS*) {
        if (id == Ev::Progress) {
            position = static_cast<DWORD>(s.sink.calls.back().numbers.at(0));
            if (c.fromEvent && !put && position >= c.putAt) putNow();
        }
        if (id == Ev::Done) doneTime = Clock::now();
    };
    EXPECT_EQ(s.itf->put_MaxTransferRate(c.before), S_OK);
    const size_t donesBefore = s.Count(Ev::Done);
    EXPECT_EQ(start(), S_OK);
    const bool ended = socket_test::PumpUntil(
        [&] {
            if (!c.fromEvent && !put && position >= c.putAt) putNow();
            return s.Count(Ev::Done) > donesBefore;
        },
        std::chrono::seconds(60));
    hook = nullptr;
    EXPECT_TRUE(put) << "the transfer ended before the put";
    if (!ended || !put) return run;
    run.done = s.Last(Ev::Done).numbers.at(0);
    run.secondsAfterPut = std::chrono::duration<double>(doneTime - putTime).count();
    s.itf->put_MaxTransferRate(0);
    return run;
}

// Bytes of a download that may pass the throttle at another pace: what the layers above the
// socket read before the put without handing it out yet (SFTP takes up to 256 KiB at once),
// and the tail that the server's close lets drain at once (what the kernel holds for the
// socket). An upload has none: every byte after the put's position goes through the throttle.
constexpr size_t kUnpacedBytes = 512 * 1024;

// A slowed transfer moves what was left at no more than the new rate (it takes at least 80 %
// of that size / rate); a sped-up one ends in under half the time the old rate would have
// needed for what was left.
inline void ExpectPace(const RateChange& c, const RateChangeRun& run) {
    const double left = static_cast<double>(c.size - run.positionAtPut);
    if (SlowsDown(c))
        EXPECT_GE(run.secondsAfterPut, 0.8 * (left - kUnpacedBytes) / c.after)
            << left << " bytes left at the put";
    else
        EXPECT_LT(run.secondsAfterPut, 0.5 * left / c.before) << left << " bytes left at the put";
}

}  // namespace zev::rate_test
