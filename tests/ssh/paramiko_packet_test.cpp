// Cross-checks of the packet layer with Paramiko's packetizer: the same keys and sequence
// numbers, packets sealed by each side opened by the other, for every cipher and MAC both
// have, with and without compression, across two key switches.
#include <gtest/gtest.h>

#include <sstream>

#include "packet_test_support.h"
#include "python_peer.h"

namespace {

const char* const kCiphers[] = {"aes128-ctr", "aes192-ctr", "aes256-ctr", "aes128-cbc",
                                "aes192-cbc", "aes256-cbc", "3des-cbc"};
const char* const kMacs[] = {"hmac-sha1", "hmac-sha1-96", "hmac-sha2-256", "hmac-sha2-512",
                             "hmac-md5"};
const size_t kSizes[] = {0, 1, 10, 15, 16, 17, 255, 1000, 4096, 40000};

struct Combination {
    const char* cipher;
    const char* mac;
    bool zlib;
    int seed;
};

std::string SizesText() {
    std::string s;
    for (size_t n : kSizes) s += (s.empty() ? "" : ",") + std::to_string(n);
    return s;
}

void Seal(CSSHPacketLayer& layer, BYTE type, const Bytes& body) {
    layer.BeginPacket(type);
    layer.Payload().Append(body.data(), static_cast<DWORD>(body.size()));
    ASSERT_TRUE(layer.SendPacket()) << int(layer.LastError());
}

// What our side sends: a packet in the clear, NEWKEYS, messages, NEWKEYS, messages.
std::string OurStream(const Combination& c) {
    CSSHPacketLayer layer;
    Seal(layer, 20, PatternBytes(c.seed, 100, 30));
    int index = 0;
    for (int keySet = 0; keySet < 2; ++keySet) {
        layer.pendingOut = MakeKeySet(c.cipher, c.mac, c.zlib, c.seed + 20 * keySet);
        Seal(layer, SSH_MSG_NEWKEYS, {});
        for (size_t n : kSizes) Seal(layer, 94, PatternBytes(c.seed, index++, n));
    }
    return ToHex(layer.Output().GetData(), layer.Output().GetLength());
}

// Opens what Paramiko sealed; an empty text when every message came through as sent.
std::string CheckPeerStream(const Combination& c, const Bytes& stream) {
    CSSHPacketLayer layer;
    layer.AppendInput(stream.data(), static_cast<DWORD>(stream.size()));
    DWORD length = 0;
    auto expect = [&](int type, const Bytes& body) -> std::string {
        int got = layer.ReceivePacket(&length);
        const BYTE* rest = layer.GetRemaining(&length);
        if (got != type || Bytes(rest, rest + length) != body)
            return "type " + std::to_string(got) + " error " +
                   std::to_string(int(layer.LastError()));
        return "";
    };
    std::string problem = expect(20, PatternBytes(c.seed + 1, 100, 30));
    int index = 0;
    for (int keySet = 0; keySet < 2 && problem.empty(); ++keySet) {
        layer.pendingIn = MakeKeySet(c.cipher, c.mac, c.zlib, c.seed + 50 + 20 * keySet);
        problem = expect(SSH_MSG_NEWKEYS, {});
        // Paramiko's IGNORE after each NEWKEYS never reaches the caller.
        for (size_t n : kSizes)
            if (problem.empty()) problem = expect(94, PatternBytes(c.seed + 1, index++, n));
    }
    if (problem.empty() && layer.ReceivePacket(&length) != 0) problem = "bytes left over";
    return problem;
}

TEST(PacketLayerWithParamiko, EveryCipherAndMacBothWaysWithAndWithoutCompression) {
    std::vector<Combination> combinations;
    int seed = 1;
    for (const char* cipher : kCiphers)
        for (const char* mac : kMacs)
            for (bool zlib : {false, true}) combinations.push_back({cipher, mac, zlib, seed++});
    std::string input;
    for (const Combination& c : combinations)
        input += std::string(c.cipher) + " " + c.mac + " " + (c.zlib ? "1" : "0") + " " +
                 std::to_string(c.seed) + " " + SizesText() + " " + OurStream(c) + "\n";

    std::istringstream replies(RunPython("paramiko_packets.py", input));
    for (const Combination& c : combinations) {
        SCOPED_TRACE(std::string(c.cipher) + " " + c.mac + (c.zlib ? " zlib" : ""));
        std::string verdict, detail;
        ASSERT_TRUE(replies >> verdict >> detail);
        ASSERT_EQ(verdict, "ok") << "Paramiko could not read ours: " << detail;
        EXPECT_EQ(CheckPeerStream(c, FromHex(detail)), "");
    }
}

}  // namespace
