/*
 * Runs zlib streams piece by piece, appending output to a caller's buffer through a fixed stack
 * area and turning zlib results into component error codes. Both directions need a successful
 * Start before data, and a new Start drops the earlier stream. The deflater takes all its input in
 * each successful call. The inflater may stop at an output limit and keep unread input in
 * m_waiting, which the next call reads before new data.
 */
#include "ftp/ModeZ.h"

namespace {

constexpr LONG kNoMemory = 8;
constexpr LONG kInvalidData = 30011;

// zlib leaves msg null for some failures, so zError supplies the general text for the result code.
// Both are static strings, which is why m_detail can keep the bare pointer after the stream ends.
const char* DetailOf(const z_stream& stream, int result) {
    return stream.msg != nullptr ? stream.msg : zError(result);
}

}  // namespace

LONG ModeZErrorCode(int zlibResult, bool deflating) {
    switch (zlibResult) {
        case Z_OK:
        case Z_STREAM_END:
        case Z_BUF_ERROR:
            return 0;
        case Z_MEM_ERROR:
            return deflating ? kNoMemory : kInvalidData;
        default:
            return kInvalidData;
    }
}

LONG ModeZDeflater::Start(int level) {
    // The old stream must end before m_stream is zeroed, or its zlib state would leak. The zeroed
    // structure also selects zlib's default allocators.
    End();
    m_stream = {};
    m_finished = false;
    m_detail = "";
    const int result = deflateInit(&m_stream, level);
    if (result != Z_OK) {
        m_detail = DetailOf(m_stream, result);
        const LONG code = ModeZErrorCode(result, true);
        // ModeZErrorCode maps some results to 0; the fallback ensures a failed start is never
        // reported as ready.
        return code != 0 ? code : kInvalidData;
    }
    m_started = true;
    return 0;
}

void ModeZDeflater::End() {
    // m_finished is left alone, so Finished() still answers after End, until the next Start.
    if (m_started) deflateEnd(&m_stream);
    m_started = false;
}

LONG ModeZDeflater::Compress(const BYTE* data, DWORD n, CByteBuffer& out, int flush) {
    if (!m_started || m_finished) {
        m_detail = m_finished ? "the compressed stream has already ended" : "no compressed stream";
        return kInvalidData;
    }
    // An empty piece has nothing to deflate, but Z_FINISH must still run to write the stream's
    // tail.
    if (n == 0 && flush != Z_FINISH) return 0;
    m_stream.next_in = const_cast<Bytef*>(data);
    m_stream.avail_in = n;
    BYTE area[kStep];
    // Each round empties up to 4096 bytes. For 10000 bytes of output the rounds give 4096, 4096
    // and 1808, and the 2288 bytes left free end the loop. Output of exactly 4096 needs another
    // round, which may report Z_BUF_ERROR with nothing produced.
    for (;;) {
        m_stream.next_out = area;
        m_stream.avail_out = kStep;
        const int result = deflate(&m_stream, flush);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            m_detail = DetailOf(m_stream, result);
            return ModeZErrorCode(result, true);
        }
        const DWORD produced = kStep - m_stream.avail_out;
        if (produced != 0 && !out.Append(area, produced)) {
            m_detail = "no memory for the compressed data";
            return kNoMemory;
        }
        if (result == Z_STREAM_END) {
            m_finished = true;
            return 0;
        }
        // A step that did not fill the area has taken all input and given all it can.
        if (result == Z_BUF_ERROR || m_stream.avail_out != 0) return 0;
    }
}

LONG ModeZInflater::Start() {
    End();
    m_stream = {};
    m_ended = m_more = false;
    m_waiting.Clear();
    m_detail = "";
    const int result = inflateInit(&m_stream);
    if (result != Z_OK) {
        m_detail = DetailOf(m_stream, result);
        return kInvalidData;
    }
    m_started = true;
    return 0;
}

void ModeZInflater::End() {
    if (m_started) inflateEnd(&m_stream);
    m_started = false;
    m_waiting.Clear();
}

LONG ModeZInflater::Fail(int result) {
    m_detail = DetailOf(m_stream, result);
    m_more = false;
    return kInvalidData;
}

LONG ModeZInflater::Decompress(const BYTE* data, DWORD n, CByteBuffer& out) {
    m_more = false;
    if (!m_started) {
        m_detail = "no compressed stream";
        return kInvalidData;
    }
    if (m_ended) {
        // An empty call after the end is harmless, so a caller may poll once more without an
        // error.
        if (n == 0 && m_waiting.GetLength() == 0) return 0;
        m_detail = "data after the end of the compressed stream";
        return kInvalidData;
    }
    // Input that waits from an earlier call comes first; new data only joins it then.
    const bool fromWaiting = m_waiting.GetLength() != 0;
    if (fromWaiting && n != 0 && !m_waiting.Append(data, n)) {
        m_detail = "no memory for the compressed data";
        return kNoMemory;
    }
    // With nothing waiting, the caller's buffer is read directly and not copied. m_waiting must
    // stay unchanged during the loop because next_in may point into it.
    const BYTE* input = fromWaiting ? m_waiting.GetData() : data;
    const DWORD inputLength = fromWaiting ? m_waiting.GetLength() : n;
    m_stream.next_in = const_cast<Bytef*>(input);
    m_stream.avail_in = inputLength;
    BYTE area[kStep];
    DWORD total = 0;
    for (;;) {
        m_stream.next_out = area;
        m_stream.avail_out = kStep;
        const int result = inflate(&m_stream, Z_PARTIAL_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return Fail(result);
        const DWORD produced = kStep - m_stream.avail_out;
        if (produced != 0 && !out.Append(area, produced)) {
            m_detail = "no memory for the inflated data";
            return kNoMemory;
        }
        total += produced;
        if (result == Z_STREAM_END) {
            m_ended = true;
            break;
        }
        // Z_BUF_ERROR: nothing more without new input. A step that did not fill the area has
        // used all input and flushed what it could.
        if (result == Z_BUF_ERROR || (m_stream.avail_out != 0 && m_stream.avail_in == 0)) break;
        // Full steps reach the limit after 25 rounds, 25 * 40960 = 1024000 bytes. The end of the
        // stream is tested earlier, so a finished stream never sets m_more. Even with all input
        // used, zlib may still hold output, which a call with no data collects.
        if (total >= kMaxOutput) {
            m_more = true;
            break;
        }
    }
    const DWORD left = m_stream.avail_in;
    if (m_ended && left != 0) {
        m_detail = "data after the end of the compressed stream";
        return kInvalidData;
    }
    // Only the used part is dropped: with 500 bytes waiting and 120 left, 380 are consumed.
    // Otherwise the unread tail is copied from next_in, since the caller's buffer need not outlive
    // this call.
    if (fromWaiting) {
        m_waiting.Consume(inputLength - left);
    } else if (left != 0 && !m_waiting.Append(m_stream.next_in, left)) {
        m_detail = "no memory for the compressed data";
        return kNoMemory;
    }
    return 0;
}
