/*
 * Runs downloads from a loopback server through the pump into a temporary file, then checks the
 * bytes on disk, the position fields and the progress reports. Each transfer test fills in the
 * owner's position before it connects, because the pump works from those values as data arrives.
 * It then waits for done and looks at the last result. The clock and timer test at the end uses no
 * socket and passes in its own tick values, so its rates are exact.
 */
#include "ftp/DownloadPump.h"

#include <gtest/gtest.h>

#include "tests/ftp/PumpOwners.h"
#include "tests/harness/temp_dir.h"

namespace {

using namespace data_test;
using socket_test::PumpUntil;
using socket_test::SendPattern;

TEST(DownloadPump, WholeFilesOfEverySizeReachTheDiskWithTheirProgress) {
    constexpr LONGLONG kUnknown = -1;
    struct Case {
        // The sizes lie on both sides of the 32768-byte piece: one short of it, exactly one, and
        // one byte into a second.
        size_t size;
        LONGLONG remoteSize;  // kUnknown: SIZE failed
        LONGLONG lastTotal;   // the total of the last report
        // True only where the bytes received end exactly at a known size above zero. An empty
        // file, an unknown size and a wrong size all leave it false.
        bool canClose;
    } cases[] = {
        {0, 0, 0, false},
        {1, 1, 1, true},
        {32767, 32767, 32767, true},
        {32768, 32768, 32768, true},
        {32769, 32769, 32769, true},
        {3 << 20, 3 << 20, 3 << 20, true},
        {50000, kUnknown, 0, false},
        // More bytes than SIZE said: the total becomes unknown, and the final reply must wait
        // for the data connection's close.
        {50000, 40000, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " of " + std::to_string(c.remoteSize));
        zev::harness::TempDir dir;
        const auto target = dir.path() / "file.bin";
        DataServer server("127.0.0.1", [&](int connection, const sockaddr_storage&) {
            SendPattern(connection, c.size);
        });
        DownloadOwner owner(OpenTarget(target, GENERIC_WRITE));
        // An unknown size is a total of 0 with the flag set. The flag is what tells it from a file
        // known to be empty, which has the same 0.
        owner.position.remoteSize = c.remoteSize == kUnknown ? 0 : c.remoteSize;
        owner.position.sizeUnknown = c.remoteSize == kUnknown;
        ASSERT_EQ(owner.socket->ConnectPassive(server.address(), nullptr, false), 0);
        ASSERT_TRUE(PumpUntil([&] { return owner.done; }));

        EXPECT_EQ(owner.last, PumpResult::End);
        const std::string written = zev::harness::ReadFile(target);
        EXPECT_EQ(written.size(), c.size);
        EXPECT_TRUE(written == Pattern(c.size));
        EXPECT_EQ(owner.position.received, static_cast<LONGLONG>(c.size));
        EXPECT_EQ(owner.position.restartOffset, static_cast<LONGLONG>(c.size));
        EXPECT_EQ(owner.position.canCloseData, c.canClose);
        // One report per piece, each piece at most 32768 bytes, positions rising to the end.
        if (c.size == 0) {
            EXPECT_TRUE(owner.reports.empty());
            // The clock starts with the first bytes counted, so an empty transfer never starts it
            // and its rate is 0.
            EXPECT_FALSE(owner.clock.Running());
            EXPECT_EQ(owner.clock.Rate(GetTickCount64()), 0);
            continue;
        }
        ASSERT_FALSE(owner.reports.empty());
        // Rounds up to whole pieces: 32769 bytes give 65536 / 32768 = 2. It is a lower limit
        // because a read may return less than a full piece.
        EXPECT_GE(owner.reports.size(), (c.size + 32767) / 32768);
        LONGLONG previous = 0;
        for (const auto& r : owner.reports) {
            // Strictly greater, so a report without new bytes or a repeated position fails here.
            EXPECT_GT(r.position, previous);
            EXPECT_LE(r.position - previous, 32768);
            previous = r.position;
        }
        // The last report carries the full count even when the total is unknown, in which case the
        // total is 0.
        EXPECT_EQ(owner.reports.back(),
                  (DownloadOwner::Report{static_cast<LONGLONG>(c.size), c.lastTotal}));
        EXPECT_GT(owner.clock.Rate(GetTickCount64()), 0);
    }
}

TEST(DownloadPump, RangeKeepsItsBytesAndDropsTheRest) {
    zev::harness::TempDir dir;
    const auto target = dir.path() / "range.bin";
    // The server starts at the range's remote position 5 (after REST 5); 10 bytes are wanted.
    DataServer server(
        "127.0.0.1", [](int connection, const sockaddr_storage&) { SendPattern(connection, 100); });
    DownloadOwner owner(OpenTarget(target, GENERIC_WRITE));
    owner.position.rangeStart = 5;
    // The length stays as the size of the range while rangeRemaining counts down to 0, so both
    // start at 10.
    owner.position.rangeLength = owner.position.rangeRemaining = 10;
    owner.position.remoteSize = 1000;
    ASSERT_EQ(owner.socket->ConnectPassive(server.address(), nullptr, false), 0);
    ASSERT_TRUE(PumpUntil([&] { return owner.done; }));
    // The server sends its pattern from the beginning, so the file holds pattern bytes 0 to 9 from
    // its own offset 0, not shifted by the range start.
    EXPECT_EQ(zev::harness::ReadFile(target), Pattern(10));
    EXPECT_EQ(owner.position.rangeRemaining, 0);
    // The end of the range decides here, though the remote size of 1000 was not reached.
    EXPECT_TRUE(owner.position.canCloseData);
    ASSERT_FALSE(owner.reports.empty());
    // Position and total both count in the remote file: 5 skipped and 10 kept make 15.
    EXPECT_EQ(owner.reports.back(), (DownloadOwner::Report{15, 15}));
}

TEST(DownloadPump, WriteFailureAndStopEndThePumpAtOnce) {
    struct Case {
        const char* name;
        bool readOnlyTarget;
        // Number of reports after which the owner stops the pump; SIZE_MAX is never reached.
        size_t stopAfter;
        PumpResult result;
        size_t reports;
    } cases[] = {
        {"write fails", true, SIZE_MAX, PumpResult::WriteFailed, 0},
        {"stopped by progress", false, 1, PumpResult::Stopped, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zev::harness::TempDir dir;
        const auto target = dir.path() / "target.bin";
        zev::harness::WriteFile(target, "");
        DataServer server("127.0.0.1", [](int connection, const sockaddr_storage&) {
            SendPattern(connection, 200000);
        });
        // A handle opened for reading only makes the first write fail, so that case ends without a
        // report.
        DownloadOwner owner(OpenTarget(target, c.readOnlyTarget ? GENERIC_READ : GENERIC_WRITE));
        owner.stopAfter = c.stopAfter;
        owner.position.remoteSize = 200000;
        ASSERT_EQ(owner.socket->ConnectPassive(server.address(), nullptr, false), 0);
        ASSERT_TRUE(PumpUntil([&] { return owner.done; }));
        EXPECT_EQ(owner.last, c.result);
        EXPECT_EQ(owner.reports.size(), c.reports);
        // At most one piece of the 200000 bytes may be on disk, which shows that the pump did not
        // go on after the failure or the stop.
        EXPECT_LE(zev::harness::ReadFile(target).size(), 32768u);
    }
}

TEST(TransferClock, RateFromTheFirstCountedBytesAndTimeInWholeSeconds) {
    TransferRateClock clock;
    EXPECT_EQ(clock.Rate(1000), 0);
    clock.Count(0, 1000);  // nothing moved: the clock does not start
    EXPECT_FALSE(clock.Running());
    // Time runs from this tick, 1000, and the 500 bytes count too; with the next 1500 that makes
    // 2000.
    clock.Count(500, 1000);
    clock.Count(1500, 1500);
    EXPECT_TRUE(clock.Running());
    EXPECT_EQ(clock.Rate(3000), 1000);     // 2000 bytes in 2 s, live
    EXPECT_EQ(clock.Rate(1000), 2000000);  // no time passed counts as 1 ms
    // Fixes the rate over the whole run: 2000 bytes from tick 1000 to 5000 are 500 a second,
    // whatever tick is asked for later.
    clock.End(5000);
    EXPECT_FALSE(clock.Running());
    EXPECT_EQ(clock.Rate(99999), 500);  // kept after the end
    // Reset keeps the rate of the finished transfer; only Clear further down brings it back to 0.
    clock.Reset();
    clock.End(6000);  // not running: the kept rate stays
    EXPECT_EQ(clock.Rate(6000), 500);
    // Multiplying this count by 1000 would overflow 64 bits, so the limit has to be applied
    // without a wrapped product.
    clock.Count(LONGLONG{1} << 62, 7000);
    EXPECT_EQ(clock.Rate(7001), 0x7FFFFFFF);  // saturates
    clock.Clear();
    EXPECT_EQ(clock.Rate(8000), 0);

    // A transfer that takes 2.5 s shows 2 s; ticks past 32 bits do not wrap.
    TransferTimer timer;
    // The start is 256 ms below 2^32, so adding 2500 passes that limit by 2244.
    timer.Start(0xFFFFFF00ull);
    timer.last = 0xFFFFFF00ull + 2500;
    EXPECT_EQ(timer.Seconds(), 2);
}

}  // namespace
