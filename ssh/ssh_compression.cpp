/*
 * Runs zlib over packet payloads in pieces of 4096 bytes, writing straight into the tail of the
 * caller's buffer and giving back the unused part of a piece. Start has to succeed before Compress
 * or Decompress will work, and it ends a running stream first. The zlib state carries over between
 * calls, so payloads must be inflated in the order they were deflated.
 */
#include "ssh/ssh_compression.h"

namespace {
constexpr DWORD kPiece = 4096;  // compressed and inflated in pieces of this size
}

bool SshDeflater::Start(int level) {
    End();
    stream_ = z_stream{};
    if (level < 1 || level > 9) return false;
    started_ = deflateInit(&stream_, level) == Z_OK;
    return started_;
}

void SshDeflater::End() {
    if (started_) deflateEnd(&stream_);
    started_ = false;
}

bool SshDeflater::Compress(const BYTE* data, DWORD length, CByteBuffer& out) {
    if (!started_) return false;
    if (length == 0) return true;
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = length;
    do {
        BYTE* piece = out.AppendSpace(kPiece);
        if (!piece) return false;
        stream_.next_out = piece;
        stream_.avail_out = kPiece;
        int status = deflate(&stream_, Z_PARTIAL_FLUSH);
        // A piece with room left ends the loop: 5000 bytes of output take two rounds, 4096 and
        // then 904.
        out.ConsumeEnd(stream_.avail_out);
        // The last piece came out exactly full and nothing was left to flush.
        if (status == Z_BUF_ERROR && stream_.avail_in == 0) return true;
        if (status != Z_OK) return false;
    } while (stream_.avail_out == 0);
    return stream_.avail_in == 0;
}

bool SshInflater::Start() {
    End();
    stream_ = z_stream{};
    started_ = inflateInit(&stream_) == Z_OK;
    return started_;
}

void SshInflater::End() {
    if (started_) inflateEnd(&stream_);
    started_ = false;
}

bool SshInflater::Decompress(const BYTE* data, DWORD length, CByteBuffer& out, DWORD limit) {
    if (!started_) return false;
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = length;
    DWORD produced = 0;
    for (;;) {
        BYTE* piece = out.AppendSpace(kPiece);
        if (!piece) return false;
        stream_.next_out = piece;
        stream_.avail_out = kPiece;
        int status = inflate(&stream_, Z_PARTIAL_FLUSH);
        out.ConsumeEnd(stream_.avail_out);
        produced += kPiece - stream_.avail_out;
        // Checked after each piece, so input that expands hugely stops within 4096 bytes past the
        // limit.
        if (produced > limit) return false;
        // Z_BUF_ERROR: no progress possible, which is the normal end once the input is used up.
        if (status == Z_BUF_ERROR) return stream_.avail_in == 0;
        // Z_STREAM_END fails here too, as the stream has to stay open for the next packet.
        if (status != Z_OK) return false;
        if (stream_.avail_in == 0 && stream_.avail_out != 0) return true;
    }
}
