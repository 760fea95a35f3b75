// Shared pieces of the MODE Z tests: sample data, and the streams run in pieces.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "component/ByteBuffer.h"
#include "ftp/ModeZ.h"

namespace zev::modez_test {

inline std::string Text(const CByteBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetLength());
}

inline const BYTE* Bytes(const std::string& s) {
    return reinterpret_cast<const BYTE*>(s.data());
}

// Text lines mixed with incompressible bytes, so that both kinds of deflate block occur.
inline std::string Sample(size_t size) {
    std::string s;
    unsigned x = 12345;
    while (s.size() < size) {
        s += "line " + std::to_string(s.size()) + " of the sample text\r\n";
        for (int i = 0; i < 64; ++i) {
            x = x * 1103515245u + 12345u;
            s += static_cast<char>(x >> 24);
        }
    }
    s.resize(size);
    return s;
}

// The whole of `data` deflated in pieces of `piece` bytes, then finished.
inline std::string DeflateInPieces(const std::string& data, int level, size_t piece) {
    ModeZDeflater deflater;
    EXPECT_EQ(deflater.Start(level), 0);
    CByteBuffer out(0);
    for (size_t at = 0; at < data.size(); at += piece) {
        const size_t n = std::min(piece, data.size() - at);
        EXPECT_EQ(deflater.Compress(Bytes(data) + at, n, out, Z_NO_FLUSH), 0);
    }
    EXPECT_EQ(deflater.Compress(nullptr, 0, out, Z_FINISH), 0);
    EXPECT_TRUE(deflater.Finished());
    return Text(out);
}

struct Inflated {
    std::string data;
    LONG error = 0;
    bool ended = false;
    size_t largestCall = 0;  // most bytes one call gave
};

// `stream` inflated as a download would: pieces of `piece` bytes, each drained.
inline Inflated InflateInPieces(const std::string& stream, size_t piece) {
    ModeZInflater inflater;
    EXPECT_EQ(inflater.Start(), 0);
    Inflated r;
    CByteBuffer out(0);
    auto take = [&] {
        r.largestCall = std::max<size_t>(r.largestCall, out.GetLength());
        r.data += Text(out);
        out.Clear();
    };
    for (size_t at = 0; at < stream.size() && r.error == 0; at += piece) {
        const size_t n = std::min(piece, stream.size() - at);
        r.error = inflater.Decompress(Bytes(stream) + at, n, out);
        take();
        while (r.error == 0 && inflater.HasMore()) {
            r.error = inflater.Decompress(nullptr, 0, out);
            take();
        }
    }
    r.ended = inflater.Ended();
    return r;
}

}  // namespace zev::modez_test
