// Pushes 1 GiB through the SSH packet layer in memory (sealed by one layer, opened by another)
// and prints the rate beside what `openssl speed` measures for the same primitives on this
// machine, in the same run. Seal plus open runs each primitive twice per byte (encrypt and
// decrypt, two MACs), so the raw figure to compare with is 1 / (2 / cipher + 2 / mac).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/openssl_functions.h"
#include "ssh/ssh_packet_layer.h"

namespace {

constexpr double kMB = 1e6;
constexpr size_t kTotal = size_t(1) << 30;
constexpr DWORD kPayload = 32768;  // the size of an SFTP data packet's body

std::unique_ptr<SshKeySet> KeySet(const char* cipher, const char* mac) {
    auto set = std::make_unique<SshKeySet>();
    set->cipher = NewCipherByName(cipher);
    set->mac->InitByName(mac);
    unsigned char key[64];
    for (int i = 0; i < 64; ++i) key[i] = static_cast<unsigned char>(i * 13 + 7);
    set->cipher->SetKey(key);
    set->cipher->SetIV(key + 32);
    set->mac->SetKey(key);
    return set;
}

// Bytes per second that `openssl speed` reports for one algorithm at kPayload bytes.
double OpenSslSpeed(const std::string& what) {
    std::string command = "openssl speed -mr -seconds 2 -bytes " + std::to_string(kPayload) + " " +
                          what + " 2>/dev/null";
    double rate = 0;
    if (FILE* p = popen(command.c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, p)) {
            if (std::strncmp(line, "+F:", 3) != 0) continue;
            const char* last = std::strrchr(line, ':');
            if (last) rate = std::atof(last + 1);
        }
        pclose(p);
    }
    return rate;
}

// Seal-and-open rate through the packet layer, in bytes per second; 0 when a packet failed.
double PacketLayerSpeed(const char* cipher, const char* mac) {
    CSSHPacketLayer sender, receiver;
    sender.pendingOut = KeySet(cipher, mac);
    receiver.pendingIn = KeySet(cipher, mac);
    sender.BeginPacket(SSH_MSG_NEWKEYS);
    sender.SendPacket();
    receiver.AppendInput(sender.Output().GetData(), sender.Output().GetLength());
    sender.Output().Clear();
    DWORD length = 0;
    if (receiver.ReceivePacket(&length) != SSH_MSG_NEWKEYS) return 0;

    std::vector<BYTE> body(kPayload);
    for (DWORD i = 0; i < kPayload; ++i) body[i] = static_cast<BYTE>(i * 31);
    const auto start = std::chrono::steady_clock::now();
    for (size_t done = 0; done < kTotal; done += kPayload) {
        sender.BeginPacket(94);
        sender.Payload().Append(body.data(), kPayload);
        if (!sender.SendPacket()) return 0;
        CByteBuffer& wire = sender.Output();
        receiver.AppendInput(wire.GetData(), wire.GetLength());
        wire.Clear();
        if (receiver.ReceivePacket(&length) != 94 || length != kPayload) return 0;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return kTotal / took.count();
}

}  // namespace

int main() {
    if (BindOpenSslFunctions(nullptr, nullptr) != 0) return 1;
    struct Run {
        const char* mac;
        const char* openSslMac;
    };
    const Run runs[] = {{"hmac-sha1", "-hmac sha1"}, {"hmac-sha2-256", "-hmac sha256"}};
    const double cipherRate = OpenSslSpeed("-evp aes-128-ctr");
    std::printf("openssl speed aes-128-ctr (%u-byte blocks): %.0f MB/s\n", kPayload,
                cipherRate / kMB);
    int status = 0;
    for (const Run& run : runs) {
        const double macRate = OpenSslSpeed(run.openSslMac);
        const double raw = 1.0 / (2.0 / cipherRate + 2.0 / macRate);
        const double layer = PacketLayerSpeed("aes128-ctr", run.mac);
        std::printf(
            "aes128-ctr + %-13s  openssl speed %s: %.0f MB/s; raw seal+open %.0f MB/s; "
            "packet layer seal+open %.0f MB/s (%.0f%% of raw)\n",
            run.mac, run.openSslMac + 1, macRate / kMB, raw / kMB, layer / kMB,
            raw > 0 ? 100.0 * layer / raw : 0.0);
        if (layer == 0) status = 1;
    }
    return status;
}
