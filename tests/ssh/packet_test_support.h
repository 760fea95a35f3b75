// Key sets and message patterns shared by the packet-layer tests and the cross-checks.
#pragma once

#include <memory>
#include <string>

#include "ssh/ssh_packet_layer.h"
#include "ssh_test_support.h"

// Deterministic key material: byte i of a key is seed * 7 + i.
inline Bytes KeyBytes(int seed, size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed * 7 + i);
    return out;
}

struct KeyMaterial {
    Bytes key, iv, macKey;
};

inline KeyMaterial MaterialFor(const char* cipher, const char* mac, int seed) {
    auto c = NewCipherByName(cipher);
    cryptoMAC m;
    m.InitByName(mac);
    return {KeyBytes(seed, c->keyLength), KeyBytes(seed + 1, c->blockSize),
            KeyBytes(seed + 2, m.keyLength)};
}

inline std::unique_ptr<SshKeySet> MakeKeySet(const char* cipher, const char* mac, bool compression,
                                             int seed) {
    auto set = std::make_unique<SshKeySet>();
    set->cipher = NewCipherByName(cipher);
    set->mac->InitByName(mac);
    KeyMaterial k = MaterialFor(cipher, mac, seed);
    set->cipher->SetKey(k.key.data());
    set->cipher->SetIV(k.iv.data());
    set->mac->SetKey(k.macKey.data());
    set->compression = compression;
    return set;
}

// The body of test message i of a run: n bytes of a pattern.
inline Bytes PatternBytes(int seed, int i, size_t n) {
    Bytes out(n);
    for (size_t j = 0; j < n; ++j) out[j] = static_cast<uint8_t>(seed * 131 + i * 31 + j * 7);
    return out;
}

// A socket that takes at most `limit` bytes per send into `into`.
struct CollectingSocket {
    Bytes into;
    int limit = 1 << 30;
    int Send(const char* buf, int len, int) {
        int n = std::min(len, limit);
        into.insert(into.end(), buf, buf + n);
        return n;
    }
};
