// The incoming side of the SSH packet layer (framing, decryption, MAC, inflate) under input
// from a hostile peer. The first byte chooses how the bytes reach the receiver:
//   mode 0: raw bytes before any keys
//   mode 1: raw bytes after a clear NEWKEYS, "none" cipher and MAC, with or without zlib
//   mode 2: raw bytes under a real cipher and MAC (length checks on decrypted noise, MAC failures)
//   mode 3: bytes sealed by our own sender as payloads, opened by a receiver that inflates them,
//           so the fuzzer drives the inflate path through valid packets
#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/openssl_functions.h"
#include "ssh/ssh_packet_layer.h"

namespace {

const char* const kCiphers[] = {"aes128-ctr", "aes256-cbc", "3des-cbc", "blowfish-cbc"};
const char* const kMacs[] = {"hmac-sha1", "hmac-sha2-256", "hmac-md5", "hmac-sha1-96"};

std::unique_ptr<SshKeySet> KeySet(const char* cipher, const char* mac, bool zlib) {
    auto set = std::make_unique<SshKeySet>();
    set->cipher = NewCipherByName(cipher);
    set->mac->InitByName(mac);
    unsigned char key[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    set->cipher->SetKey(key);
    set->cipher->SetIV(key);
    set->mac->SetKey(key);
    set->compression = zlib;
    return set;
}

// A NEWKEYS packet in the clear, as the peer sends it before switching.
void FeedClearNewKeys(CSSHPacketLayer& layer) {
    const unsigned char newKeys[16] = {0, 0, 0, 12, 10, SSH_MSG_NEWKEYS};
    layer.AppendInput(newKeys, sizeof newKeys);
    DWORD length = 0;
    layer.ReceivePacket(&length);
}

void Drain(CSSHPacketLayer& layer) {
    DWORD length = 0;
    for (int type; (type = layer.ReceivePacket(&length)) != 0 && type != 255;) {
        DWORD rest = 0;
        layer.GetRemaining(&rest);
        if (rest != length) __builtin_trap();
        layer.GetUint32();
        layer.GetString(nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool bound = BindOpenSslFunctions(nullptr, nullptr) == 0;
    (void)bound;
    if (size < 2) return 0;
    const uint8_t mode = data[0] & 3;
    const uint8_t choice = data[1];
    const bool zlib = choice & 0x80;
    const char* cipher = kCiphers[choice & 3];
    const char* mac = kMacs[(choice >> 2) & 3];
    const size_t chunk = 1 + ((choice >> 4) & 7) * 37;  // input arrives in pieces
    data += 2, size -= 2;

    CSSHPacketLayer receiver;
    if (mode == 1 || mode == 2) {
        receiver.pendingIn = mode == 1 ? KeySet("none", "none", zlib) : KeySet(cipher, mac, zlib);
        FeedClearNewKeys(receiver);
    }
    if (mode == 3) {
        CSSHPacketLayer sender;
        sender.pendingOut = KeySet(cipher, mac, false);
        receiver.pendingIn = KeySet(cipher, mac, true);
        sender.BeginPacket(SSH_MSG_NEWKEYS);
        sender.SendPacket();
        // Each piece up to a 0xFF byte is one compressed payload.
        size_t start = 0;
        for (size_t i = 0; i <= size; ++i) {
            if (i < size && data[i] != 0xFF) continue;
            sender.BeginPacket(0x78);
            sender.Payload().Append(data + start, static_cast<DWORD>(i - start));
            if (!sender.SendPacket()) break;
            start = i + 1;
        }
        CByteBuffer& out = sender.Output();
        for (DWORD at = 0; at < out.GetLength(); at += chunk) {
            DWORD n = std::min<DWORD>(static_cast<DWORD>(chunk), out.GetLength() - at);
            receiver.AppendInput(out.GetData() + at, n);
            Drain(receiver);
        }
        return 0;
    }
    for (size_t at = 0; at < size; at += chunk) {
        receiver.AppendInput(data + at, static_cast<DWORD>(std::min(chunk, size - at)));
        Drain(receiver);
    }
    return 0;
}
