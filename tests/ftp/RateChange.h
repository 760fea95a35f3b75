// MaxTransferRate put while a transfer runs, for the FTP and the SFTP tests alike: the rows of
// changes, one run that puts the new rate once the transfer has come far enough (inside a
// Progress event or from the host's wait loop, outside any event), and the pace it must show.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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
};

// From unlimited to a low rate; from a low rate to unlimited, by 0 and by 5 (whose allowance
// of 5/10 bytes per tick is none). A sped-up row starts once the throttle holds bytes.
inline const RateChange kRateChanges[] = {
    {"0 to low", 0, kLowRate, true, 2000000, 1},
    {"low to 0", kLowRate, 0, false, 3000000, 100000},
    {"low to 5", kLowRate, 5, true, 3000000, 100000},
};

inline bool SlowsDown(const RateChange& c) {
    return c.after >= 10;
}

struct RateChangeRun {
    LONG done = -1;
    size_t positionAtPut = 0;
    double secondsAfterPut = 0;  // from the put to Done
    // (seconds after the put, position) of every Progress after it.
    std::vector<std::pair<double, size_t>> progress;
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
            if (put)
                run.progress.emplace_back(
                    std::chrono::duration<double>(Clock::now() - putTime).count(), position);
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

// Bytes around the put and the end that may pass the throttle at another pace: what the
// layers read ahead before the put (SFTP takes up to 256 KiB at once), and the tail that the
// peer's close lets drain at once (what the kernel holds for the socket).
constexpr size_t kUnpacedBytes = 512 * 1024;

// A slowed transfer moves the bytes between those margins at no more than the new rate (it
// takes at least 80 % of their size / rate); a sped-up one ends in under half the time the
// old rate would have needed for what was left.
inline void ExpectPace(const RateChange& c, const RateChangeRun& run) {
    if (!SlowsDown(c)) {
        const double left = static_cast<double>(c.size - run.positionAtPut);
        EXPECT_LT(run.secondsAfterPut, 0.5 * left / c.before);
        return;
    }
    const std::pair<double, size_t>* first = nullptr;
    const std::pair<double, size_t>* last = nullptr;
    for (const auto& sample : run.progress) {
        if (!first && sample.second >= run.positionAtPut + kUnpacedBytes) first = &sample;
        if (sample.second + kUnpacedBytes <= c.size) last = &sample;
    }
    ASSERT_TRUE(first && last && last->second > first->second) << "too few Progress events";
    const double bytes = static_cast<double>(last->second - first->second);
    EXPECT_GE(last->first - first->first, 0.8 * bytes / c.after)
        << bytes << " bytes from position " << first->second;
}

}  // namespace zev::rate_test
