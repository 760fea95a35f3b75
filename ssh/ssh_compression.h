// The zlib streams of one direction of an SSH connection: one stream per key set, its dictionary
// carried from packet to packet, restarted at every new key set.
#pragma once

#include <zlib.h>

#include "component/ByteBuffer.h"

class SshDeflater {
  public:
    SshDeflater() = default;
    ~SshDeflater() { End(); }
    SshDeflater(const SshDeflater&) = delete;
    SshDeflater& operator=(const SshDeflater&) = delete;

    // Starts a fresh stream at level 1 to 9; false when zlib cannot start one.
    bool Start(int level);
    void End();
    bool Started() const { return started_; }
    // Appends the compressed form of the bytes, flushed so that the peer can inflate all of it.
    bool Compress(const BYTE* data, DWORD length, CByteBuffer& out);

  private:
    z_stream stream_{};
    bool started_ = false;
};

class SshInflater {
  public:
    SshInflater() = default;
    ~SshInflater() { End(); }
    SshInflater(const SshInflater&) = delete;
    SshInflater& operator=(const SshInflater&) = delete;

    bool Start();
    void End();
    bool Started() const { return started_; }
    // Appends the inflated bytes of one packet; false on corrupt data or when the result would
    // exceed limit bytes.
    bool Decompress(const BYTE* data, DWORD length, CByteBuffer& out, DWORD limit);

  private:
    z_stream stream_{};
    bool started_ = false;
};
