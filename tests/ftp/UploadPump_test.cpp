#include "ftp/UploadPump.h"

#include <gtest/gtest.h>

#include "tests/ftp/PumpOwners.h"
#include "tests/harness/temp_dir.h"

namespace {

using namespace data_test;
using socket_test::PumpUntil;

TEST(UploadPump, FilesReachTheServerWholeInPiecesOfTheLimit) {
    struct Case {
        size_t size;
        LONGLONG start;  // local start position (resumed or appended from)
        DWORD pieceLimit;
        LONG rateLimit;  // MaxTransferRate of the data socket
    } cases[] = {
        {0, 0, 32768, 0},         {1, 0, 32768, 0},          {32767, 0, 32768, 0},
        {32768, 0, 32768, 0},     {32769, 0, 32768, 0},      {32769, 0, 16384, 0},
        {4 << 20, 0, 1280000, 0}, {100000, 60000, 32768, 0}, {600000, 0, 32768, 4000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " from " + std::to_string(c.start) + " by " +
                     std::to_string(c.pieceLimit) + " rate " + std::to_string(c.rateLimit));
        zev::harness::TempDir dir;
        const std::string source = Pattern(c.size);
        const auto path = dir.Write("source.bin", source);
        Receiver receiver;
        UploadOwner owner(c.start, static_cast<LONGLONG>(c.size), c.pieceLimit);
        owner.socket->SetRateLimit(c.rateLimit);
        ASSERT_TRUE(owner.pump.OpenSource(path.u16string().c_str()));
        ASSERT_EQ(owner.socket->ConnectPassive(receiver.server.address(), nullptr, false), 0);
        ASSERT_TRUE(PumpUntil([&] { return owner.done && receiver.ended; }));

        EXPECT_EQ(owner.last, UploadResult::Finished);
        const std::string expected = source.substr(static_cast<size_t>(c.start));
        EXPECT_EQ(receiver.bytes.size(), expected.size());
        EXPECT_TRUE(receiver.bytes == expected);
        EXPECT_EQ(owner.pump.Position(), static_cast<LONGLONG>(c.size));
        EXPECT_EQ(owner.pump.BytesSent(), static_cast<LONGLONG>(expected.size()));
        const size_t pieces = (expected.size() + c.pieceLimit - 1) / c.pieceLimit;
        ASSERT_EQ(owner.reports.size(), pieces);
        for (size_t i = 0; i < pieces; ++i) {
            const LONGLONG position =
                std::min<LONGLONG>(c.start + static_cast<LONGLONG>((i + 1) * c.pieceLimit), c.size);
            EXPECT_EQ(owner.reports[i], std::make_pair(position, static_cast<LONGLONG>(c.size)));
        }
        if (!expected.empty()) {
            EXPECT_GT(owner.clock.Rate(GetTickCount64()), 0);
        }
    }
}

TEST(UploadPump, SourceShorterThanItsSizeIsAReadFailure) {
    zev::harness::TempDir dir;
    const auto path = dir.Write("short.bin", Pattern(1000));
    Receiver receiver;
    UploadOwner owner(0, 5000, 32768);  // the file was larger when its size was taken
    ASSERT_TRUE(owner.pump.OpenSource(path.u16string().c_str()));
    ASSERT_EQ(owner.socket->ConnectPassive(receiver.server.address(), nullptr, false), 0);
    ASSERT_TRUE(PumpUntil([&] { return owner.done && receiver.ended; }));
    EXPECT_EQ(owner.last, UploadResult::ReadFailed);
    EXPECT_EQ(receiver.bytes, Pattern(1000));

    UploadPump missing(0, 10);
    EXPECT_FALSE(missing.OpenSource((dir.path() / "missing.bin").u16string().c_str()));
}

}  // namespace
