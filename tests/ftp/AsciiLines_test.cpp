/*
 * Checks the streaming line-end converters against simple reference functions that see the whole
 * text at once. JoinedWhole, EncodedWhole and LfWhole work out the right answer for each sample,
 * then a converter gets the same bytes in pieces and must give the same result wherever the cuts
 * fall. A converter keeps state between calls, so each split starts with a new one. Further tests
 * pin down what is given out at once, what waits, and how much may wait.
 */
#include "ftp/AsciiLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Text(const CByteBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetLength());
}

const BYTE* Bytes(const std::string& s) {
    return reinterpret_cast<const BYTE*>(s.data());
}

// What a whole download must give: each LF-ended line once, as text + CR LF (one CR before
// the LF belongs to the line end), and an unfinished last line as it came.
std::string JoinedWhole(const std::string& in) {
    std::string out;
    size_t start = 0;
    for (size_t lf; (lf = in.find('\n', start)) != std::string::npos; start = lf + 1) {
        size_t end = lf;
        // Only one CR is dropped, so "three\r\r\n" keeps its first CR and comes out unchanged. The
        // end > start check stops an LF at the very start of the text from reading the byte before
        // it.
        if (end > start && in[end - 1] == '\r') --end;
        out += in.substr(start, end - start) + "\r\n";
    }
    // When the text ends in LF, start equals the size here, for which substr gives an empty string
    // rather than throwing.
    return out + in.substr(start);
}

std::string EncodedWhole(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        // Looks back in the input, not the output: "a\n" gains a CR, while "a\r\n" passes through
        // unchanged.
        if (in[i] == '\n' && (i == 0 || in[i - 1] != '\r')) out += '\r';
        out += in[i];
    }
    return out;
}

// CR LF as LF, every other byte (a lone CR too) as it is.
std::string LfWhole(const std::string& in) {
    // Only the CR directly before an LF is dropped, so "\r\r\n" becomes "\r\n".
    std::string out;
    for (size_t i = 0; i < in.size(); ++i)
        if (!(in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n')) out += in[i];
    return out;
}

// Feeds the pieces of `in` cut at `cuts` and returns everything the converter gave.
template <class Feed>
std::string Pieces(const std::string& in, const std::vector<size_t>& cuts, Feed feed) {
    // One buffer collects the output of all the calls, so the converter must append to it. The
    // cuts must be in ascending order; two equal cuts feed an empty piece.
    CByteBuffer out;
    size_t from = 0;
    for (size_t cut : cuts) {
        EXPECT_TRUE(feed(in.substr(from, cut - from), out));
        from = cut;
    }
    EXPECT_TRUE(feed(in.substr(from), out));
    return Text(out);
}

// Between them these mix LF and CR LF, doubled and lone CRs, empty lines, control bytes and high
// bytes. None ends in LF, so each one also tests the unfinished last line.
const std::string kSamples[] = {
    std::string("one\ntwo\r\nthree\r\r\n\r\n\n\xC3\xA9t\xC3\xA9\nend"),
    std::string("\r\n\r\r\n\n\r\x01\x02\n\xFF\xFE\r\n x \r"),
    std::string("tail ends in a high byte \xE2\x82"),
    std::string("a\nb\r\nc"),
};

TEST(AsciiLineJoiner, EverySplitGivesTheWholeStreamsLines) {
    for (const std::string& in : kSamples) {
        const std::string want = JoinedWhole(in);
        auto finished = [&](const std::vector<size_t>& cuts) {
            AsciiLineJoiner joiner;
            CByteBuffer out;
            size_t from = 0;
            auto all = cuts;
            // The end of the text counts as the last cut, so the loop feeds the final piece too.
            all.push_back(in.size());
            for (size_t cut : all) {
                EXPECT_TRUE(joiner.Join(Bytes(in) + from, cut - from, out));
                from = cut;
            }
            EXPECT_TRUE(joiner.Finish(out));
            EXPECT_EQ(joiner.Held(), 0u);
            return Text(out);
        };
        // Two cuts make three pieces, and i == j makes the middle one empty, which must not
        // disturb what is waiting.
        for (size_t i = 0; i <= in.size(); ++i)
            for (size_t j = i; j <= in.size(); ++j)
                ASSERT_EQ(finished({i, j}), want) << "cuts " << i << "," << j;
        // Cuts at 1 to size - 1 feed one byte per call, so every CR and its LF arrive separately.
        std::vector<size_t> bytewise;
        for (size_t i = 1; i < in.size(); ++i) bytewise.push_back(i);
        EXPECT_EQ(finished(bytewise), want);
    }
}

TEST(AsciiLineJoiner, LinesGoOutAtOnceAndTheLastOneAtTheEnd) {
    struct Case {
        std::string piece, now, atEnd;
    } cases[] = {
        {"a\nb\r\nc", "a\r\nb\r\n", "c"},  // one byte waits, then is kept
        {"a\nbc", "a\r\nbc", ""},          // a printable tail goes on at once
        {"ab\r", "", "ab\r"},              // a CR may meet its LF next time
        {"x\xC3", "", "x\xC3"},            // a high byte waits too
        {"no line end at all", "no line end at all", ""},
    };
    for (const Case& c : cases) {
        AsciiLineJoiner joiner;
        CByteBuffer out;
        ASSERT_TRUE(joiner.Join(Bytes(c.piece), c.piece.size(), out));
        EXPECT_EQ(Text(out), c.now) << c.piece;
        // Emptied so that the next check sees only what Finish adds.
        out.Clear();
        ASSERT_TRUE(joiner.Finish(out));
        EXPECT_EQ(Text(out), c.atEnd) << c.piece;
    }
}

TEST(AsciiLineJoiner, HoldsAtMostABoundedTail) {
    // A long run without line feeds that ends in bytes which would otherwise wait.
    const std::string big(100000, '\x80');
    AsciiLineJoiner joiner;
    CByteBuffer out;
    // Records what was really fed, since the extra CR after the first piece is not in big. That CR
    // turns out to be followed by more text, so it must come out as an ordinary byte.
    std::string sent;
    // 100000 bytes make three pieces of 32768 and a last one of 1696, and the bound is checked
    // after each.
    for (size_t at = 0; at < big.size(); at += 32768) {
        std::string piece = big.substr(at, 32768) + (at == 0 ? "\r" : "");
        sent += piece;
        ASSERT_TRUE(joiner.Join(Bytes(piece), piece.size(), out));
        EXPECT_LE(joiner.Held(), AsciiLineJoiner::kMaxHeld + 1);
    }
    // The first LF of the whole run: everything before it is one line, which must now end in a
    // single CR LF.
    ASSERT_TRUE(joiner.Join(Bytes(std::string("\n")), 1, out));
    ASSERT_TRUE(joiner.Finish(out));
    EXPECT_EQ(Text(out), JoinedWhole(sent + "\n"));
}

TEST(AsciiLineEncoder, EverySplitSendsEachLineEndOnceAsCrLf) {
    for (const std::string& in : kSamples) {
        const std::string want = EncodedWhole(in);
        for (size_t i = 0; i <= in.size(); ++i) {
            AsciiLineEncoder encoder;
            auto got = Pieces(in, {i}, [&](const std::string& piece, CByteBuffer& out) {
                return encoder.Encode(Bytes(piece), piece.size(), out);
            });
            ASSERT_EQ(got, want) << "cut " << i;
        }
    }
    // The CR ending the first call belongs to the LF that opens the second, so no other CR is
    // added there. The LF after b and the one after Reset each get their own.
    AsciiLineEncoder encoder;
    CByteBuffer out;
    ASSERT_TRUE(encoder.Encode(Bytes("a\r"), 2, out));
    ASSERT_TRUE(encoder.Encode(Bytes("\nb\n"), 3, out));
    encoder.Reset();
    ASSERT_TRUE(encoder.Encode(Bytes("\n"), 1, out));
    EXPECT_EQ(Text(out), "a\r\nb\r\n\r\n");
}

TEST(AsciiLfEncoder, EverySplitSendsEachLineEndOnceAsLf) {
    for (const std::string& in : kSamples) {
        const std::string want = LfWhole(in);
        for (size_t i = 0; i <= in.size(); ++i)
            for (size_t j = i; j <= in.size(); ++j) {
                AsciiLfEncoder encoder;
                std::string got =
                    Pieces(in, {i, j}, [&](const std::string& piece, CByteBuffer& out) {
                        return encoder.Encode(Bytes(piece), piece.size(), out);
                    });
                // A CR at the end of a piece can't be judged until the next byte is known, so
                // Finish has to give out one that ends the text, as in the second sample.
                CByteBuffer rest;
                ASSERT_TRUE(encoder.Finish(rest));
                ASSERT_EQ(got + Text(rest), want) << "cuts " << i << "," << j;
            }
    }
}

}  // namespace
