// Pushes 1 GiB through the SSH packet layer in memory (sealed by one layer, opened by another)
// and prints the rate beside what `openssl speed` measures for the same primitives on this
// machine, in the same run, in interleaved rounds. Seal plus open runs each primitive twice per
// byte (encrypt and decrypt, two MACs), so the raw figure to compare with is
// 1 / (2 / cipher + 2 / mac). Prints the medians and the median of the per-round ratios
// packet layer / raw with their range.
//
//   bench_ssh_packet_speed [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRatios.h"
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

int main(int argc, char** argv) {
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (BindOpenSslFunctions(nullptr, nullptr) != 0) return 1;
    struct Run {
        const char* mac;
        const char* openSslMac;
    };
    const Run runs[] = {{"hmac-sha1", "-hmac sha1"}, {"hmac-sha2-256", "-hmac sha256"}};
    std::printf("%d-byte packets, %d interleaved rounds per pair\n", kPayload, rounds);
    zev::bench::PrintRatioLegend(rounds);
    int status = 0;
    for (const Run& run : runs) {
        std::vector<double> ciphers, macs, raws, layers;
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < 2; ++k) {
                if (zev::bench::TurnOrder(round, k, 2) == 0) {
                    layers.push_back(PacketLayerSpeed("aes128-ctr", run.mac));
                    if (layers.back() == 0) status = 1;
                } else {
                    ciphers.push_back(OpenSslSpeed("-evp aes-128-ctr"));
                    macs.push_back(OpenSslSpeed(run.openSslMac));
                    const bool measured = ciphers.back() > 0 && macs.back() > 0;
                    raws.push_back(measured ? 1.0 / (2.0 / ciphers.back() + 2.0 / macs.back())
                                            : 0.0);
                }
            }
            std::printf(
                "round %d  aes128-ctr + %-13s raw seal+open %.0f MB/s, packet layer %.0f "
                "MB/s\n",
                round + 1, run.mac, raws.back() / kMB, layers.back() / kMB);
        }
        using zev::bench::Median;
        std::printf(
            "aes128-ctr + %-13s  openssl speed aes-128-ctr %.0f MB/s, %s %.0f MB/s; raw "
            "seal+open %.0f MB/s; packet layer seal+open %.0f MB/s; packet layer / raw %s\n",
            run.mac, Median(ciphers) / kMB, run.openSslMac + 1, Median(macs) / kMB,
            Median(raws) / kMB, Median(layers) / kMB,
            zev::bench::RoundRatios(layers, raws).Text().c_str());
    }
    return status;
}
