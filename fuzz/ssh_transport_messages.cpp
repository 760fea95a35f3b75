// The transport's message handling under a hostile server. The first byte chooses the phase the
// input is fed in:
//   0: the identification exchange, the input as the server's first bytes
//   1: right after the identification, the rest as messages in the clear
//   2, 3, 4: after a server KEXINIT that picks ECDH P-256, group exchange or group 14 (our
//      KEXINIT and first exchange message are out), the rest as the server's next messages
// Messages are cut from the input as a length byte and that many payload bytes, each framed
// as a clear packet.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_ssh_support.h"

namespace {

const bool kBound = BindOpenSslFunctions(nullptr, nullptr) == 0;

class FuzzHost : public fuzz_ssh::Host {
  public:
    FuzzHost() {
        settings.encryptionList = "aes128-ctr,aes256-cbc,3des-cbc";
        settings.hmacList = "hmac-sha2-256,hmac-sha1";
        settings.compression = 6;
    }
};

using fuzz_ssh::PutU32;

void PutString(std::vector<uint8_t>& out, const std::string& s) {
    PutU32(out, static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

void Frame(std::vector<uint8_t>& out, const std::vector<uint8_t>& payload) {
    fuzz_ssh::Frame(out, payload.data(), payload.size());
}

std::vector<uint8_t> ServerKexInit(const char* kex) {
    std::vector<uint8_t> p = {SSH_MSG_KEXINIT};
    p.insert(p.end(), 16, 7);
    PutString(p, kex);
    PutString(p, "ecdsa-sha2-nistp256");
    for (int i = 0; i < 2; ++i) PutString(p, "aes128-ctr");
    for (int i = 0; i < 2; ++i) PutString(p, "hmac-sha2-256");
    for (int i = 0; i < 2; ++i) PutString(p, "none,zlib");
    PutString(p, "");
    PutString(p, "");
    p.push_back(0);
    PutU32(p, 0);
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!kBound || size < 1) return 0;
    const int mode = data[0] % 5;
    ++data;
    --size;
    FuzzHost host;
    CSSHTransport transport(host);
    transport.OnConnected();
    if (mode == 0) {
        host.pending.assign(data, data + size);
        while (!host.pending.empty() && transport.OnReadable() && transport.Phase() == 0) {
        }
        return 0;
    }
    const std::string banner = "SSH-2.0-Fuzz\r\n";
    host.pending.assign(banner.begin(), banner.end());
    static const char* const kKex[] = {"ecdh-sha2-nistp256", "diffie-hellman-group-exchange-sha256",
                                       "diffie-hellman-group14-sha1"};
    if (mode >= 2) Frame(host.pending, ServerKexInit(kKex[mode - 2]));
    transport.OnReadable();
    if (host.failures) return 0;
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < size;) {
        const size_t n = std::min<size_t>(data[i], size - i - 1);
        std::vector<uint8_t> payload(data + i + 1, data + i + 1 + n);
        i += 1 + n;
        if (payload.empty()) continue;
        Frame(stream, payload);
    }
    host.pending = stream;
    transport.OnReadable();
    return 0;
}
