// CByteBuffer as a socket queue: appends of network-sized pieces drained from the front, and
// SSH-style strings written and read back. Prints MB/s for each; a benchmark, not a test.
#include <chrono>
#include <cstdio>
#include <vector>

#include "component/ByteBuffer.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    constexpr std::size_t kTotal = std::size_t(1) << 31;  // 2 GiB through each path
    for (const DWORD piece : {DWORD(1460), DWORD(16384), DWORD(32768)}) {
        std::vector<BYTE> data(piece, 0x5A);
        std::vector<BYTE> out(piece);
        CByteBuffer queue;
        const auto start = std::chrono::steady_clock::now();
        std::size_t moved = 0;
        while (moved < kTotal) {
            // Two pieces in, one and a half out: the queue keeps a tail, as a slow reader does.
            queue.Append(data.data(), piece);
            queue.Append(data.data(), piece);
            queue.GetBytes(out.data(), piece);
            queue.Consume(piece / 2);
            if (queue.GetLength() > 4 * piece) queue.Consume(queue.GetLength());
            moved += 2 * std::size_t(piece);
        }
        std::printf("queue, %5u-byte pieces: %8.0f MB/s (capacity %u)\n", piece,
                    double(moved) / 1e6 / Seconds(start), queue.GetCapacity());
    }
    {
        std::vector<BYTE> payload(1024, 0x33);
        CByteBuffer packet;
        const auto start = std::chrono::steady_clock::now();
        std::size_t moved = 0;
        while (moved < kTotal / 4) {
            for (int i = 0; i < 16; ++i) packet.PutString(payload.data(), DWORD(payload.size()));
            for (int i = 0; i < 16; ++i) {
                DWORD n = 0;
                CByteBuffer::Block s = packet.GetString(&n);
                moved += n;
            }
        }
        std::printf("SSH strings, 1 KiB each:  %8.0f MB/s\n", double(moved) / 1e6 / Seconds(start));
    }
    return 0;
}
