// The data pumps with MODE Z, ASCII and EBCDIC over loopback data connections, the compressed
// streams checked against Python's zlib.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "ftp/Ebcdic.h"
#include "tests/ftp/ModeZFixture.h"
#include "tests/ftp/ModeZProftpdPeer.h"
#include "tests/ftp/PumpOwners.h"
#include "tests/harness/temp_dir.h"

namespace {

using namespace data_test;
using socket_test::PumpUntil;

// Runs a Python script on input (argv[1] is the input file, argv[2] the output) and returns
// its output.
std::string Python(const std::string& script, const std::string& input) {
    // The arguments reach the shell in single quotes, so spaces in the temporary path do no harm,
    // though a quote character in it would break the command.
    zev::harness::TempDir dir;
    const auto in = dir.Write("in.bin", input);
    // Every script finds its whole input already read into d as bytes, so a caller passes just the
    // statement that writes argv[2].
    const auto code = dir.Write("script.py",
                                "import sys, zlib, random\n"
                                "d = open(sys.argv[1], 'rb').read()\n" +
                                    script);
    const auto out = dir.path() / "out.bin";
    const std::string command =
        "/usr/bin/python3 '" + code.string() + "' '" + in.string() + "' '" + out.string() + "'";
    // ASSERT_EQ cannot stand here because it returns no value and this function must return a
    // string. After a failed script the test is marked failed and goes on to read whatever output
    // there is.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return zev::harness::ReadFile(out);
}
// The result is a zlib stream, with its two-byte header and Adler-32 trailer, not bare deflate
// data.
std::string Compress(const std::string& data, int level = 6) {
    return Python(
        "open(sys.argv[2], 'wb').write(zlib.compress(d, " + std::to_string(level) + "))\n", data);
}
// zlib.decompress raises on a damaged stream or one cut short, which makes the script exit
// non-zero and fails the expectation in Python. A caller thus also checks that the stream was
// complete, even when it would have expected no data.
std::string Decompress(const std::string& data) {
    return Python("open(sys.argv[2], 'wb').write(zlib.decompress(d))\n", data);
}
// Bytes that do not compress (stored blocks inside the stream) but repeat per seed.
std::string Noise(size_t n) {
    return Python(
        "open(sys.argv[2], 'wb').write(random.Random(7).randbytes(" + std::to_string(n) + "))\n",
        "");
}
// s is a copy, converted in place with the same buffer as source and destination. That works
// because each byte maps to exactly one byte and the length stays the same.
std::string FromEbcdic(std::string s) {
    EbcdicToAscii(reinterpret_cast<BYTE*>(s.data()), reinterpret_cast<BYTE*>(s.data()),
                  static_cast<DWORD>(s.size()));
    return s;
}
std::string ToEbcdic(std::string s) {
    AsciiToEbcdic(reinterpret_cast<BYTE*>(s.data()), reinterpret_cast<BYTE*>(s.data()),
                  static_cast<DWORD>(s.size()));
    return s;
}
// All 256 byte values in ascending order, repeated rounds times, so a conversion table is tested
// in full and not just on text.
std::string AllBytes(size_t rounds) {
    std::string s;
    for (size_t r = 0; r < rounds; ++r)
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

// Each send offers at most chunk bytes, and at moves on by what the socket really took, so a short
// send is continued from the right place. Ten bytes with a chunk of 4 go out as 4, 4 and 2 when
// each send is taken whole.
void SendAll(int connection, const std::string& bytes, size_t chunk) {
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min(chunk, bytes.size() - at);
        // The download may close its end early, as it does after a codec error. MSG_NOSIGNAL turns
        // the resulting SIGPIPE, which would kill the test process, into an error return that ends
        // the loop quietly.
        const ssize_t sent = ::send(connection, bytes.data() + at, n, MSG_NOSIGNAL);
        if (sent <= 0) return;
        at += static_cast<size_t>(sent);
    }
}

// Values copied out of the owner and the file, so they can be checked after the connection and the
// temporary folder are gone.
struct Download {
    PumpResult last;
    std::string file;
    std::vector<DownloadOwner::Report> reports;
    bool canClose;
};

// Serves wire through a data connection (in chunks of chunk bytes) and downloads it with the
// codecs into a local file.
Download Fetch(const std::string& wire, TransferCodecs& codecs, LONGLONG remoteSize,
               size_t chunk = 65536) {
    zev::harness::TempDir dir;
    const auto target = dir.path() / "file.bin";
    // The handler holds wire and chunk by reference, so both have to outlive the server; as
    // parameters of Fetch they do.
    DataServer server("127.0.0.1", [&](int connection, const sockaddr_storage&) {
        SendAll(connection, wire, chunk);
    });
    DownloadOwner owner(OpenTarget(target, GENERIC_WRITE));
    // Codecs and size are set before connecting, because the owner hands them to the pump from the
    // first read notification on.
    owner.codecs = &codecs;
    owner.position.remoteSize = remoteSize;
    EXPECT_EQ(owner.socket->ConnectPassive(server.address(), nullptr, false), 0);
    EXPECT_TRUE(PumpUntil([&] { return owner.done; }));
    return {owner.last, zev::harness::ReadFile(target), owner.reports, owner.position.canCloseData};
}

struct Upload {
    UploadResult last;
    std::string wire;
    std::vector<std::pair<LONGLONG, LONGLONG>> reports;
    // The pump's own count of bytes sent, which with MODE Z is the compressed size and not the
    // size of the source.
    LONGLONG sent;
};

Upload Send(const std::string& source, TransferCodecs& codecs, DWORD pieceLimit = 32768) {
    zev::harness::TempDir dir;
    const auto path = dir.Write("source.bin", source);
    Receiver sink;
    UploadOwner owner(0, static_cast<LONGLONG>(source.size()), pieceLimit);
    owner.pump.UseCodecs(&codecs);
    EXPECT_TRUE(owner.pump.OpenSource(path.u16string().c_str()));
    EXPECT_EQ(owner.socket->ConnectPassive(sink.server.address(), nullptr, false), 0);
    EXPECT_TRUE(PumpUntil([&] { return owner.done && sink.ended; }));
    return {owner.last, sink.bytes, owner.reports, owner.pump.BytesSent()};
}

TEST(PumpCodecs, ModeZDownloadsInflateWholeFilesAndCountTheirBytes) {
    struct Case {
        const char* name;
        std::string data;
        size_t chunk;  // how the server hands out the compressed stream
    } cases[] = {
        {"empty", "", 65536},
        {"one byte", "x", 1},
        {"pattern by single bytes", Pattern(100000), 1},
        {"noise in odd pieces", Noise(3 << 20), 7777},
        // 8 MB of zeros are a few KB on the wire: one read inflates to far more than one call
        // hands out.
        {"zeros", std::string(8 << 20, '\0'), 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferCodecs codecs;
        ASSERT_EQ(codecs.Begin(0, true, 6), 0);
        const LONGLONG size = static_cast<LONGLONG>(c.data.size());
        const Download d = Fetch(Compress(c.data), codecs, size, c.chunk);
        EXPECT_EQ(d.last, PumpResult::End);
        EXPECT_EQ(d.file.size(), c.data.size());
        // A plain comparison in EXPECT_TRUE keeps a mismatch from printing megabytes of binary
        // data, which EXPECT_EQ would do.
        EXPECT_TRUE(d.file == c.data);
        // Progress counts the inflated bytes, up to the SIZE of the file.
        if (size > 0) {
            ASSERT_FALSE(d.reports.empty());
            EXPECT_EQ(d.reports.back(), (DownloadOwner::Report{size, size}));
            EXPECT_TRUE(d.canClose);
        }
    }
}

TEST(PumpCodecs, BrokenCompressedStreamEndsTheDownloadWithAnError) {
    const std::string good = Compress(Pattern(200000));
    std::string flipped = good;
    // XOR with a non-zero value is certain to change the byte, and the middle lies well inside the
    // compressed data, away from the header and the trailing checksum.
    flipped[flipped.size() / 2] ^= 0x55;
    const struct Case {
        const char* name;
        std::string wire;
    } cases[] = {
        {"not compressed", Pattern(5000)},
        {"a byte changed", flipped},
        {"bytes after the end", good + "tail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferCodecs codecs;
        ASSERT_EQ(codecs.Begin(0, true, 6), 0);
        const Download d = Fetch(c.wire, codecs, 200000);
        // The owner finishes on CodecFailed itself, without waiting for the server to close the
        // connection.
        EXPECT_EQ(d.last, PumpResult::CodecFailed);
        EXPECT_EQ(codecs.error, 30011);
    }
}

TEST(PumpCodecs, AsciiLinesRejoinAsCrLfWhereverTheReadsSplitThem) {
    const std::string text = "one\r\ntwo\nthree\r\n\r\nfour\rfive\n\nlast";
    // Just the three bare LFs gain a CR, so 33 bytes become 36; existing CRLF pairs and the lone
    // CR after "four" stay as they are.
    const std::string joined = "one\r\ntwo\r\nthree\r\n\r\nfour\rfive\r\n\r\nlast";
    // The telling split is between a CR and its LF, for example at 4: a pump that forgot the CR
    // from the previous read would write "one\r\r\n". Splits 0 and 33 leave one part empty.
    for (size_t split = 0; split <= text.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        zev::harness::TempDir dir;
        const auto target = dir.path() / "text.txt";
        std::atomic<bool> firstRead{false};
        DataServer server("127.0.0.1", [&](int connection, const sockaddr_storage&) {
            SendAll(connection, text.substr(0, split), 65536);
            // The second part goes out only once the first has been read.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // With split 0 nothing has been sent yet, so no report could arrive and the wait would
            // run to its deadline. The deadline keeps a pump that never reports from holding the
            // server forever.
            while (split > 0 && !firstRead && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            SendAll(connection, text.substr(split), 65536);
        });
        TransferCodecs codecs;
        ASSERT_EQ(codecs.Begin(TransferCodecs::kAscii, false, 0), 0);
        DownloadOwner owner(OpenTarget(target, GENERIC_WRITE));
        owner.codecs = &codecs;
        owner.position.remoteSize = static_cast<LONGLONG>(text.size());
        ASSERT_EQ(owner.socket->ConnectPassive(server.address(), nullptr, false), 0);
        ASSERT_TRUE(PumpUntil([&] {
            // A progress report shows that the first part has been read, which lets the server's
            // handler send the rest.
            if (!owner.reports.empty()) firstRead = true;
            return owner.done;
        }));
        EXPECT_EQ(owner.last, PumpResult::End);
        EXPECT_EQ(zev::harness::ReadFile(target), joined);
        // Progress counts the bytes as they came; the local offset what was written.
        EXPECT_EQ(owner.reports.back().position, static_cast<LONGLONG>(text.size()));
        // Here 36 against the 33 bytes received: the offset has to match the length of the local
        // file, including the added CRs.
        EXPECT_EQ(owner.position.restartOffset, static_cast<LONGLONG>(joined.size()));
    }
}

TEST(PumpCodecs, EbcdicRoundTripsEveryByteWithAndWithoutModeZ) {
    const std::string local = AllBytes(600);  // 153600 bytes, several pieces
    EXPECT_EQ(ToEbcdic("A\n"), "\xC1\x15");
    EXPECT_EQ(FromEbcdic("\xC1\xC2\x15"), "AB\n");
    for (bool modeZ : {false, true}) {
        SCOPED_TRACE(modeZ ? "MODE Z" : "plain");
        TransferCodecs up;
        ASSERT_EQ(up.Begin(TransferCodecs::kEbcdic, modeZ, 6), 0);
        const Upload u = Send(local, up, 16384);
        ASSERT_EQ(u.last, UploadResult::Finished);
        // Decompressing yields EBCDIC, not the local bytes, so the conversion has to come before
        // deflating on upload and after inflating on download.
        const std::string onWire = modeZ ? Decompress(u.wire) : u.wire;
        EXPECT_TRUE(onWire == ToEbcdic(local));

        TransferCodecs down;
        ASSERT_EQ(down.Begin(TransferCodecs::kEbcdic, modeZ, 6), 0);
        // The captured upload is served back in chunks of 5000 bytes, which do not line up with
        // the upload's limit of 16384.
        const Download d = Fetch(u.wire, down, static_cast<LONGLONG>(local.size()), 5000);
        EXPECT_EQ(d.last, PumpResult::End);
        EXPECT_EQ(d.file.size(), local.size());
        EXPECT_TRUE(d.file == local);
    }
}

TEST(PumpCodecs, ModeZUploadsEndWithTheFinalBlockAtEveryLevel) {
    const std::string noise = Noise(1 << 20);
    struct Case {
        size_t size;
        int level;  // 0 still sends the data, in stored blocks
        DWORD pieceLimit;
    } cases[] = {
        {0, 6, 32768},      {1, 1, 32768},         {100000, 0, 32768},
        {100000, 9, 16384}, {1 << 20, 6, 1280000}, {1 << 20, 0, 32768},
    };
    // The empty source still needs a complete zlib stream, since Decompress fails on no input. The
    // limit of 1280000 is larger than the 1048576-byte source, while the other non-empty large
    // cases take several pieces.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " at level " + std::to_string(c.level));
        const std::string source = noise.substr(0, c.size);
        TransferCodecs codecs;
        ASSERT_EQ(codecs.Begin(0, true, c.level), 0);
        const Upload u = Send(source, codecs, c.pieceLimit);
        EXPECT_EQ(u.last, UploadResult::Finished);
        EXPECT_TRUE(codecs.deflater.Finished());
        const std::string back = Decompress(u.wire);
        EXPECT_EQ(back.size(), source.size());
        EXPECT_TRUE(back == source);
        // The rate counts wire bytes, progress the file's bytes.
        EXPECT_EQ(u.sent, static_cast<LONGLONG>(u.wire.size()));
        const LONGLONG size = static_cast<LONGLONG>(c.size);
        if (c.size > 0) {
            ASSERT_FALSE(u.reports.empty());
            EXPECT_EQ(u.reports.back(), std::make_pair(size, size));
        }
    }
}

TEST(PumpCodecs, UploadWithoutAStartedStreamFailsInsteadOfSendingNothing) {
    TransferCodecs codecs;
    ASSERT_EQ(codecs.Begin(0, true, 6), 0);
    // The codecs still have MODE Z switched on from Begin, but the deflate stream behind it is
    // gone.
    codecs.deflater.End();
    const Upload u = Send(Pattern(1000), codecs);
    EXPECT_EQ(u.last, UploadResult::CodecFailed);
    EXPECT_EQ(codecs.error, 30011);
    // The failure has to come before any byte leaves, or the server would be left with a fragment.
    EXPECT_TRUE(u.wire.empty());
}

// The stream proftpd's mod_deflate sends goes through the download pump, and what the upload
// pump sends is stored whole by the server.
TEST(PumpCodecs, ModeZStreamsOfProftpdAndOursTravelWhole) {
    using namespace zev::modez_test;
    Proftpd server = ProftpdWithModeZ();
    zev::harness::TempDir dir;
    const std::string data = Sample(300000);
    server.AddFile("sample.bin", data);
    const auto raw = dir.path() / "raw.z";
    auto r = Client(server, dir, 6, "get", "sample.bin", raw.string());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err << server.Logs();
    TransferCodecs down;
    ASSERT_EQ(down.Begin(0, true, 6), 0);
    const Download d =
        Fetch(zev::harness::ReadFile(raw), down, static_cast<LONGLONG>(data.size()), 3000);
    EXPECT_EQ(d.last, PumpResult::End);
    EXPECT_TRUE(d.file == data);

    const std::string up = data.substr(0, 70000);
    for (int level : {0, 6}) {
        TransferCodecs codecs;
        ASSERT_EQ(codecs.Begin(0, true, level), 0);
        const Upload u = Send(up, codecs, 16384);
        ASSERT_EQ(u.last, UploadResult::Finished);
        const auto file = dir.Write("up.z", u.wire);
        // A name per level keeps the second round from being compared with the file the first one
        // stored.
        const std::string remote = "up" + std::to_string(level) + ".bin";
        // The level passed here differs from the stream's own at 0. Inflating does not depend on
        // it, as a zlib stream describes its own blocks, stored ones included.
        r = Client(server, dir, level == 0 ? 1 : level, "put", remote, file.string());
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err << server.Logs();
        EXPECT_TRUE(zev::harness::ReadFile(server.root() / remote) == up) << "level " << level;
    }
}

}  // namespace
