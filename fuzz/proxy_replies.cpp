// Proxy replies of any shape, in pieces of any size, through every handshake: the handshake
// ends ready or failed, or waits, and never reads or keeps more than the reply allows.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/proxy_handshake.h"
#include "platform/winsock.h"

namespace {

// The proxy's side of the stream: what it sends arrives piece by piece.
class PieceLink final : public ProxyLink {
  public:
    const uint8_t* piece = nullptr;
    size_t left = 0;
    int RawReceive(void* buffer, int length) override {
        if (left == 0) {
            WSASetLastError(WSAEWOULDBLOCK);
            return SOCKET_ERROR;
        }
        const size_t n = left < static_cast<size_t>(length) ? left : static_cast<size_t>(length);
        std::memcpy(buffer, piece, n);
        piece += n;
        left -= n;
        return static_cast<int>(n);
    }
    int RawSend(const void*, int length) override { return length; }
};

constexpr ProxyTypes kTypes[] = {ProxySocks4, ProxySocks4a, ProxySocks5, ProxySocks5,
                                 ProxyWEBStandard};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned choice = data[0] % 5;
    const size_t pieceSize = 1 + data[1] % 64;
    data += 2;
    size -= 2;
    ProxySettings settings;
    settings.type = kTypes[choice];
    settings.host = "127.0.0.2";
    settings.port = 1080;
    if (choice == 3) {
        settings.login = "user";
        settings.password.Assign("secret");
    }
    CProxyHandshake handshake;
    if (handshake.Begin(std::move(settings), "127.0.0.1", 21, 30010, true) != 0) return 0;
    PieceLink link;
    ProxyStep step = handshake.OnConnect(0, link);
    while (step == ProxyStep::Handled) {
        if (link.left == 0) {
            if (size == 0) break;
            link.piece = data;
            link.left = size < pieceSize ? size : pieceSize;
            data += link.left;
            size -= link.left;
        }
        const size_t before = link.left;
        step = handshake.OnReadable(link);
        // Bytes waiting and none taken: no notification would ever come again.
        if (step == ProxyStep::Handled && link.left == before) __builtin_trap();
    }
    if (step == ProxyStep::TunnelReady) {
        char out[100];
        while (handshake.Surplus())
            if (handshake.TakeSurplus(out, sizeof out) <= 0) __builtin_trap();
    }
    if (step == ProxyStep::Failed && handshake.FailureCode() != 30040 &&
        handshake.FailureCode() != 30041)
        __builtin_trap();
    return 0;
}
