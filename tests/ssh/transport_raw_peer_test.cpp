// The transport against a scripted server doing what no real server will: odd identification
// lines, bad key-exchange values, messages out of their phase, disconnects in each phase,
// unknown messages and re-keys. Each case ends with its code, and the peer's record shows what
// the client sent until it closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/harness/harness.h"
#include "transport_client.h"

namespace {

using zev::harness::RawSshPeer;

struct RawCase {
    const char* scenario;
    int code;
    // What the client sent, in order, from its identification line to its close.
    std::vector<std::string> received;
};

const std::vector<std::string> kWholeExchange = {
    "line SSH-2.0-Quendrix", "20", "30", "21", "5", "eof"};

const RawCase kCases[] = {
    {"pre-text", 0, kWholeExchange},
    {"version-1.99", 0, kWholeExchange},
    {"split-banner", 0, kWholeExchange},
    // Packet bytes in the same read as the line are kept.
    {"kexinit-with-line", 0, kWholeExchange},
    {"version-1.5", kSshErrorVersion, {"eof"}},
    {"no-line-end", kSshErrorVersion, {"eof"}},
    {"text-too-long", kSshErrorVersion, {"eof"}},
    {"disconnect-ident", kSshErrorDisconnectBase + 2, {"line SSH-2.0-Quendrix", "eof"}},
    {"disconnect-kexinit",
     kSshErrorDisconnectBase + 3,
     {"line SSH-2.0-Quendrix", "20", "30", "eof"}},
    {"disconnect-keys", kSshErrorDisconnectBase + 11, kWholeExchange},
    // Reasons past those assigned, however large, end it as the server's own choice.
    {"disconnect-reason-15", kSshErrorDisconnectBase + 15, kWholeExchange},
    {"disconnect-reason-0", kSshErrorDisconnectBase + 11, kWholeExchange},
    {"disconnect-reason-16", kSshErrorDisconnectBase + 11, kWholeExchange},
    {"disconnect-reason-2147450648", kSshErrorDisconnectBase + 11, kWholeExchange},
    {"disconnect-reason-2147483648", kSshErrorDisconnectBase + 11, kWholeExchange},
    {"disconnect-reason-4294934296", kSshErrorDisconnectBase + 11, kWholeExchange},
    {"gex-1023", kSshErrorBadDhValue, {"line SSH-2.0-Quendrix", "20", "34 1024 4096 8192", "eof"}},
    {"gex-1024", 0, {"line SSH-2.0-Quendrix", "20", "34 1024 4096 8192", "32", "21", "5", "eof"}},
    {"gex-8192", 0, {"line SSH-2.0-Quendrix", "20", "34 1024 4096 8192", "32", "21", "5", "eof"}},
    {"gex-8193", kSshErrorBadDhValue, {"line SSH-2.0-Quendrix", "20", "34 1024 4096 8192", "eof"}},
    {"gex-generator-1",
     kSshErrorBadDhValue,
     {"line SSH-2.0-Quendrix", "20", "34 1024 4096 8192", "eof"}},
    {"second-gex-group",
     kSshErrorBadDhValue,
     {"line SSH-2.0-Quendrix", "20", "34 1024 4096 8192", "32", "eof"}},
    {"f-0", kSshErrorBadDhValue, {"line SSH-2.0-Quendrix", "20", "30", "eof"}},
    {"f-1", kSshErrorBadDhValue, {"line SSH-2.0-Quendrix", "20", "30", "eof"}},
    {"f-p-1", kSshErrorBadDhValue, {"line SSH-2.0-Quendrix", "20", "30", "eof"}},
    {"f-p", kSshErrorBadDhValue, {"line SSH-2.0-Quendrix", "20", "30", "eof"}},
    {"point-off-curve", kSshErrorBadDhValue, {"line SSH-2.0-Quendrix", "20", "30", "eof"}},
    {"wrong-blob-type", kSshErrorProtocol, {"line SSH-2.0-Quendrix", "20", "30", "eof"}},
    {"bad-signature", kSshErrorBadSignature, {"line SSH-2.0-Quendrix", "20", "30", "eof"}},
    {"newkeys-early", kSshErrorProtocol, {"line SSH-2.0-Quendrix", "20", "30", "eof"}},
    {"reply-early", kSshErrorProtocol, {"line SSH-2.0-Quendrix", "20", "30", "eof"}},
    {"reply-after-exchange", kSshErrorProtocol, kWholeExchange},
    // Message 200 has no assignment: UNIMPLEMENTED names its sequence number (KEXINIT 0,
    // reply 1, NEWKEYS 2, IGNORE 3, 200 is 4), and the session goes on.
    {"unknown-message", 0, {"line SSH-2.0-Quendrix", "20", "30", "21", "5", "3 4", "eof"}},
    {"message-zero", 0, {"line SSH-2.0-Quendrix", "20", "30", "21", "5", "3 3", "eof"}},
    {"rekey-same-key",
     0,
     {"line SSH-2.0-Quendrix", "20", "30", "21", "5", "20", "30", "21", "eof"}},
    // A re-key showing another host key is not accepted, and nothing goes out after it.
    {"rekey-other-key",
     kSshErrorRejected,
     {"line SSH-2.0-Quendrix", "20", "30", "21", "5", "20", "30", "eof"}},
};

TEST(TransportAgainstRawPeer, EachCaseEndsWithItsCode) {
    for (const RawCase& c : kCases) {
        SCOPED_TRACE(c.scenario);
        RawSshPeer peer(c.scenario);
        {
            TransportClient client;
            EXPECT_EQ(client.Run(peer.port()), c.code) << peer.Logs();
            EXPECT_LE(client.failures, 1);
        }
        ASSERT_TRUE(peer.WaitClosed()) << peer.Logs();
        EXPECT_EQ(peer.Received(), c.received) << peer.Logs();
    }
}

TEST(TransportAgainstRawPeer, RefusedHostKeySendsNothingMore) {
    RawSshPeer peer("plain");
    {
        TransportClient client;
        client.decideHostKey = [](size_t) { return false; };
        EXPECT_EQ(client.Run(peer.port()), kSshErrorRejected);
        EXPECT_EQ(client.cryptoInformationEvents, 0);
    }
    ASSERT_TRUE(peer.WaitClosed());
    EXPECT_EQ(peer.Received(),
              (std::vector<std::string>{"line SSH-2.0-Quendrix", "20", "30", "eof"}));
}

TEST(TransportAgainstRawPeer, ReKeyWithTheSameHostKeyKeepsTheSession) {
    RawSshPeer peer("rekey-same-key");
    TransportClient client;
    ASSERT_EQ(client.Run(peer.port()), 0) << peer.Logs();
    EXPECT_EQ(client.transport.KeyExchangesDone(), 2);
    ASSERT_EQ(client.fingerprints.size(), 2u);
    EXPECT_FALSE(client.fingerprints[0].presetAccept);
    EXPECT_TRUE(client.fingerprints[1].presetAccept);
    EXPECT_EQ(client.fingerprints[0].text, client.fingerprints[1].text);
    // One summary and one service request for the whole connection.
    EXPECT_EQ(client.cryptoInformationEvents, 1);
}

// A server that sends faster than the client opens: the client reads a bounded batch, opens
// it, and reads on, instead of taking all that waits in the socket before opening any.
TEST(TransportAgainstRawPeer, AFullSocketIsOpenedBatchByBatch) {
    RawSshPeer peer("data-burst");
    TransportClient client;
    constexpr size_t kBurst = 64 * 32050;  // at least what the 64 sealed messages take
    bool asked = false;
    client.hold = [&] {
        if (!asked) {
            const auto lines = peer.Received();
            if (std::find(lines.begin(), lines.end(), "5") == lines.end()) return false;
            asked = client.SendMessage(2, "go");  // the burst comes after this
        }
        return client.staged() < kBurst;
    };
    ASSERT_EQ(client.Run(peer.port()), 0) << peer.Logs();
    EXPECT_EQ(std::count(client.handedUp.begin(), client.handedUp.end(), 94), 64);
    // One batch (256 KiB) and at most one more piece of 32 KiB.
    EXPECT_LE(client.largestReadAhead, 262144u + 32768u);
    EXPECT_GT(client.largestReadAhead, 0u);
}

}  // namespace
