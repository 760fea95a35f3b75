/*
 * Checks the MODE Z deflater and inflater in both directions against Python's zlib, so that an
 * error shared by both of our streams cannot hide. Plain sample text is compressed on one side,
 * cut into pieces of many sizes and expanded on the other, and must come back byte for byte.
 * Further tests feed damaged streams, bound the output of a single call and pin down the error
 * codes, including those for calls made before Start or after the end of a stream.
 */
#include "ftp/ModeZ.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ftp/ModeZFixture.h"
#include "tests/harness/harness.h"

namespace {

using namespace zev::modez_test;
using zev::harness::kPython;
using zev::harness::ReadFile;
using zev::harness::RunCommand;
using zev::harness::TempDir;

// Python's zlib on the far side: "inflate IN OUT" or "deflate LEVEL PIECE IN OUT" (each piece
// sync-flushed, as a server streaming a file would), "dict IN OUT" (a preset dictionary).
const char* const kPeer = R"(
import sys, zlib
op, args = sys.argv[1], sys.argv[2:]
if op == "inflate":
    d = zlib.decompressobj()
    out = d.decompress(open(args[0], "rb").read())
    if not d.eof or d.unused_data: sys.exit(3)
    open(args[1], "wb").write(out)
elif op == "deflate":
    level, piece, data = int(args[0]), int(args[1]), open(args[2], "rb").read()
    c = zlib.compressobj(level)
    out = b"".join(c.compress(data[i:i + piece]) + c.flush(zlib.Z_SYNC_FLUSH)
                   for i in range(0, len(data), piece))
    open(args[3], "wb").write(out + c.flush())
elif op == "dict":
    c = zlib.compressobj(6, zdict=b"sample dictionary")
    open(args[1], "wb").write(c.compress(open(args[0], "rb").read()) + c.flush())
)";

// The caller's arguments go between the script and the two paths, because the peer reads its
// operation and options first and the input and output files last. A failed run returns an empty
// string. Without exitCode it also fails the test, which keeps an expected empty result from
// passing by accident; with exitCode the caller judges the failure.
std::string Python(const TempDir& dir, const std::vector<std::string>& args,
                   const std::string& input, int* exitCode = nullptr) {
    auto script = dir.Write("peer.py", kPeer);
    auto in = dir.Write("in.bin", input);
    std::vector<std::string> argv = {kPython, script.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(in.string());
    argv.push_back((dir.path() / "out.bin").string());
    auto r = RunCommand(argv);
    if (exitCode != nullptr) {
        *exitCode = r.exit_code;
    } else {
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    return r.exit_code == 0 ? ReadFile(dir.path() / "out.bin") : std::string();
}

TEST(ModeZ, OurDeflateStreamsInflateInPython) {
    TempDir dir;
    const std::string data = Sample(300000);
    struct Case {
        int level;
        size_t piece;
    } cases[] = {{6, 32768}, {1, 16384}, {9, 1000}, {0, 32768}, {6, 1}};
    for (const Case& c : cases) {
        // Both branches give a temporary string, which the const reference keeps alive for the
        // whole loop body. One-byte pieces use 5000 bytes only, so that case makes thousands of
        // calls rather than 300000.
        const std::string& in = c.piece == 1 ? data.substr(0, 5000) : data;
        const std::string stream = DeflateInPieces(in, c.level, c.piece);
        EXPECT_EQ(Python(dir, {"inflate"}, stream), in) << c.level << " " << c.piece;
    }
    // An empty upload is still a whole stream.
    EXPECT_EQ(Python(dir, {"inflate"}, DeflateInPieces("", 6, 4096)), "");
}

TEST(ModeZ, PythonStreamsInflateInAnyPieces) {
    TempDir dir;
    const std::string data = Sample(250000);
    for (int level : {1, 6, 9}) {
        const std::string stream = Python(dir, {"deflate", std::to_string(level), "8192"}, data);
        // The last size hands over the whole stream at once, while 7 cuts it at places unrelated
        // to the 8192-byte flushes.
        for (size_t piece : {size_t(1) << 15, size_t(4096), size_t(7), stream.size()}) {
            Inflated r = InflateInPieces(stream, piece);
            EXPECT_EQ(r.error, 0);
            EXPECT_TRUE(r.ended);
            EXPECT_EQ(r.data, data) << level << " " << piece;
        }
    }
}

TEST(ModeZ, AHugeExpansionComesInBoundedCalls) {
    TempDir dir;
    const std::string zeros(40u << 20, '\0');
    // The piece is as long as the input, so Python flushes once and the zeros shrink as far as
    // level 9 takes them.
    const std::string stream = Python(dir, {"deflate", "9", std::to_string(zeros.size())}, zeros);
    // Under 100000 bytes means at most four pieces of 32768, so a piece stands for 10 MiB of
    // output on average. Without this the bound below could hold for a stream that hardly expands.
    ASSERT_LT(stream.size(), 100000u);
    Inflated r = InflateInPieces(stream, 32768);
    EXPECT_EQ(r.error, 0);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.data.size(), zeros.size());
    EXPECT_EQ(r.data, zeros);
    // The limit may be passed by one step, which leaves room for a check made between steps.
    EXPECT_LE(r.largestCall, size_t(ModeZInflater::kMaxOutput) + ModeZInflater::kStep);
}

TEST(ModeZ, BrokenStreamsAreErrorsAndATruncatedOneStopsShort) {
    TempDir dir;
    const std::string data = Sample(100000);
    const std::string good = DeflateInPieces(data, 6, 32768);
    std::string corrupt = good;
    // XOR with a nonzero value changes each of the 60 bytes. Offset 200 lies past the two-byte
    // zlib header, so the damage is in the compressed data.
    for (size_t i = 200; i < 260; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    std::string badHeader = good;
    // The low four bits of the first zlib byte name the method, 8 for deflate; 0x79 has 9 there.
    badHeader[0] = 0x79;
    std::string badCheck = good;
    // A zlib stream ends with the Adler-32 of the plain data, so this flip leaves the compressed
    // blocks valid and only the final comparison fails.
    badCheck.back() = static_cast<char>(badCheck.back() ^ 1);
    const std::string withDictionary = Python(dir, {"dict"}, data);
    // Error and end are separate results. Surplus bytes give an error although the stream ended,
    // and a truncated stream gives no error at all, so a caller learns of it only from the missing
    // end.
    struct Case {
        const char* what;
        std::string stream;
        LONG error;
        bool ended;
    } cases[] = {
        {"corrupt", corrupt, 30011, false},
        {"bad header", badHeader, 30011, false},
        {"bad checksum", badCheck, 30011, false},
        {"preset dictionary", withDictionary, 30011, false},
        {"bytes after the end", good + "xyz", 30011, true},
        {"truncated", good.substr(0, good.size() / 2), 0, false},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t(32768), size_t(100)}) {
            Inflated r = InflateInPieces(c.stream, piece);
            EXPECT_EQ(r.error, c.error) << c.what;
            EXPECT_EQ(r.ended, c.ended) << c.what;
            // Only the truncated row gets here: what came out must be a true beginning of the
            // data, of whatever length.
            if (c.error == 0) {
                EXPECT_EQ(r.data, data.substr(0, r.data.size())) << c.what;
            }
        }
    }
    // Python agrees that the truncated and corrupt streams are not whole.
    int exitCode = 0;
    Python(dir, {"inflate"}, good.substr(0, good.size() / 2), &exitCode);
    EXPECT_NE(exitCode, 0);
    // Here zlib raises an exception that ends the script, whereas the truncated stream reaches the
    // script's own exit with 3.
    Python(dir, {"inflate"}, corrupt, &exitCode);
    EXPECT_NE(exitCode, 0);
}

TEST(ModeZ, MisuseAndZlibResultsMapToErrorCodes) {
    // Z_MEM_ERROR is the result whose code depends on the direction: 8 when deflating, 30011 when
    // inflating. Z_BUF_ERROR counts as success, since zlib uses it to say that no progress was
    // possible yet.
    struct Row {
        int result;
        bool deflating;
        LONG code;
    } rows[] = {
        {Z_OK, true, 0},
        {Z_STREAM_END, false, 0},
        {Z_BUF_ERROR, false, 0},
        {Z_MEM_ERROR, true, 8},
        {Z_MEM_ERROR, false, 30011},
        {Z_DATA_ERROR, false, 30011},
        {Z_NEED_DICT, false, 30011},
        {Z_STREAM_ERROR, true, 30011},
        {Z_VERSION_ERROR, true, 30011},
    };
    for (const Row& r : rows) EXPECT_EQ(ModeZErrorCode(r.result, r.deflating), r.code) << r.result;

    ModeZDeflater deflater;
    CByteBuffer out(0);
    EXPECT_EQ(deflater.Compress(Bytes("x"), 1, out, Z_NO_FLUSH), 30011);  // never started
    // Zlib levels stop at 9, and a refused Start must leave the object unstarted with a text to
    // report.
    EXPECT_EQ(deflater.Start(10), 30011);
    EXPECT_FALSE(deflater.Started());
    EXPECT_STRNE(deflater.Detail(), "");
    ASSERT_EQ(deflater.Start(0), 0);
    EXPECT_EQ(deflater.Compress(nullptr, 0, out, Z_NO_FLUSH), 0);
    EXPECT_EQ(out.GetLength(), 0u);
    EXPECT_EQ(deflater.Compress(nullptr, 0, out, Z_FINISH), 0);
    EXPECT_EQ(deflater.Compress(Bytes("x"), 1, out, Z_NO_FLUSH), 30011);  // after the end
    ASSERT_EQ(deflater.Start(6), 0);  // a new transfer starts a new stream
    EXPECT_EQ(deflater.Compress(Bytes("x"), 1, out, Z_FINISH), 0);

    ModeZInflater inflater;
    EXPECT_EQ(inflater.Decompress(Bytes("x"), 1, out), 30011);
    ASSERT_EQ(inflater.Start(), 0);
    // Drops the deflater's bytes, because Decompress appends. The buffer is then left alone
    // between the two streams, which is why the last check sees both texts joined.
    out.Clear();
    const std::string first = DeflateInPieces("first", 6, 10);
    EXPECT_EQ(inflater.Decompress(Bytes(first), first.size(), out), 0);
    EXPECT_TRUE(inflater.Ended());
    ASSERT_EQ(inflater.Start(), 0);
    EXPECT_FALSE(inflater.Ended());
    const std::string second = DeflateInPieces("second", 6, 10);
    EXPECT_EQ(inflater.Decompress(Bytes(second), second.size(), out), 0);
    EXPECT_EQ(Text(out), "firstsecond");
}

}  // namespace
