// MODE Z download data from a hostile server: any bytes, in any split into reads, give either
// the inflated data or an error code, never a crash or unbounded output per call; and the
// result does not depend on the split.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "component/ByteBuffer.h"
#include "ftp/ModeZ.h"

namespace {

struct Result {
    std::string data;
    LONG error = 0;
    bool ended = false;
};

Result Inflate(const uint8_t* data, size_t size, size_t piece) {
    ModeZInflater inflater;
    Result r;
    if (inflater.Start() != 0) std::abort();
    CByteBuffer out(0);
    auto take = [&] {
        if (out.GetLength() > ModeZInflater::kMaxOutput + ModeZInflater::kStep) std::abort();
        r.data.append(reinterpret_cast<const char*>(out.GetData()), out.GetLength());
        out.Clear();
    };
    for (size_t at = 0; at < size && r.error == 0; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        r.error = inflater.Decompress(data + at, static_cast<DWORD>(n), out);
        take();
        while (r.error == 0 && inflater.HasMore() && r.data.size() < (64u << 20)) {
            r.error = inflater.Decompress(nullptr, 0, out);
            take();
        }
        if (r.data.size() >= (64u << 20)) break;
    }
    r.ended = inflater.Ended();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = 1 + (data[0] % 64) * 97;
    const Result split = Inflate(data + 1, size - 1, piece);
    const Result whole = Inflate(data + 1, size - 1, size);
    if (split.data.size() < (64u << 20) && whole.data.size() < (64u << 20)) {
        if ((split.error == 0) != (whole.error == 0)) std::abort();
        if (split.error == 0 && (split.data != whole.data || split.ended != whole.ended))
            std::abort();
    }
    return 0;
}
