/*
 * Checks the SSH packet layer without a network: what one layer seals is moved by hand into
 * another, which must give back the same message. A packet goes from BeginPacket and Payload
 * through SendPacket into Output, then through AppendInput and ReceivePacket to GetRemaining.
 * ReceivePacket answers with the message number, with 0 while no whole packet is there, and with
 * 255 on an error that LastError names. New keys wait in pendingOut and pendingIn until a NEWKEYS
 * message goes out or comes in, so they must be set before that message. Hand-built clear packets
 * cover the malformed input that a layer would not produce itself.
 */
#include "ssh/ssh_packet_layer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "packet_test_support.h"

namespace {

// Two packet layers, each one's output fed to the other's input.
struct Link {
    CSSHPacketLayer a, b;

    static void Seal(CSSHPacketLayer& from, BYTE type, const Bytes& body) {
        // The type is written by BeginPacket, so the body passed here leaves it out. A failed
        // ASSERT leaves only this helper; the calling test runs on.
        from.BeginPacket(type);
        from.Payload().Append(body.data(), static_cast<DWORD>(body.size()));
        ASSERT_TRUE(from.SendPacket()) << int(from.LastError());
    }
    static void Carry(CSSHPacketLayer& from, CSSHPacketLayer& to) {
        // Takes everything queued, which may be several packets. Clearing afterwards lets a test
        // read Output's length as the size of just the packets sealed since.
        CByteBuffer& out = from.Output();
        to.AppendInput(out.GetData(), out.GetLength());
        out.Clear();
    }
    // Sends one message from -> to and returns what arrived.
    static Bytes Pass(CSSHPacketLayer& from, CSSHPacketLayer& to, BYTE type, const Bytes& body) {
        Seal(from, type, body);
        Carry(from, to);
        DWORD length = 0;
        int got = to.ReceivePacket(&length);
        EXPECT_EQ(got, type) << int(to.LastError());
        const BYTE* rest = to.GetRemaining(&length);
        return Bytes(rest, rest + length);
    }
    // Installs new keys for a -> b and b -> a and exchanges SSH_MSG_NEWKEYS.
    void Rekey(const char* cipher, const char* mac, bool compression, int seed) {
        // Both ends of a direction get their own key set built from the same arguments, since each
        // layer advances its own cipher state. The other direction uses seed + 50, so the two
        // directions never share keys within one call.
        a.pendingOut = MakeKeySet(cipher, mac, compression, seed);
        b.pendingIn = MakeKeySet(cipher, mac, compression, seed);
        b.pendingOut = MakeKeySet(cipher, mac, compression, seed + 50);
        a.pendingIn = MakeKeySet(cipher, mac, compression, seed + 50);
        // Each NEWKEYS still travels under the old keys of its direction and switches that
        // direction only. Its body is empty, so nothing may remain after the type.
        EXPECT_TRUE(Pass(a, b, SSH_MSG_NEWKEYS, {}).empty());
        EXPECT_TRUE(Pass(b, a, SSH_MSG_NEWKEYS, {}).empty());
    }
};

TEST(PacketLayer, PaddingFillsToTheBlockWithAtLeastFourBytes) {
    struct Case {
        const char* cipher;
        size_t payload;  // type byte included
        DWORD padding;
    };
    // The 4 length bytes, the padding length byte, the payload and the padding together fill whole
    // blocks. With 12 payload bytes, 5 + 12 = 17 needs 7 more to reach 24; with 1 byte and 16-byte
    // blocks, 5 + 1 = 6 needs 10 to reach 16.
    const Case cases[] = {
        {"none", 11, 8},         // 5 + 11 = 16: a whole block still needs padding
        {"aes128-ctr", 11, 16},  // the same with 16-byte blocks
        {"none", 12, 7},        {"none", 3, 8}, {"aes128-cbc", 1, 10},
    };
    for (const Case& c : cases) {
        Link link;
        if (std::strcmp(c.cipher, "none") != 0) link.Rekey(c.cipher, "hmac-sha1", false, 1);
        Bytes body = PatternBytes(0, 0, c.payload - 1);
        Link::Seal(link.a, 94, body);
        // hmac-sha1 adds 20 bytes after the padded packet, and only once keys are active; they are
        // not part of the block arithmetic.
        const DWORD mac = link.a.OutgoingKeysActive() ? 20 : 0;
        EXPECT_EQ(link.a.Output().GetLength(), 5 + c.payload + c.padding + mac) << c.cipher;
        Link::Carry(link.a, link.b);
        DWORD length = 0;
        EXPECT_EQ(link.b.ReceivePacket(&length), 94);
        // The reported length leaves out the type byte, which ReceivePacket has already returned.
        EXPECT_EQ(length, c.payload - 1);
    }
}

TEST(PacketLayer, BeforeKeysPaddingIsZeroExceptInOurNewKeys) {
    Link link;
    Link::Seal(link.a, 20, PatternBytes(1, 0, 40));
    const BYTE* out = link.a.Output().GetData();
    // Byte 4 holds the padding length. The padding starts after the 5 header bytes and the 41
    // payload bytes, type and 40 body bytes: 46 bytes need 10 more to reach 56, as 2 would be
    // under the minimum of four.
    DWORD padding = out[4];
    for (DWORD i = 0; i < padding; ++i) EXPECT_EQ(out[5 + 41 + i], 0);
    link.a.Output().Clear();

    link.a.pendingOut = MakeKeySet("aes128-ctr", "hmac-sha2-256", false, 3);
    Link::Seal(link.a, SSH_MSG_NEWKEYS, {});
    const BYTE* nk = link.a.Output().GetData();
    // 5 header bytes, the type byte and 10 bytes of padding. The 16-byte length shows that no MAC
    // was added although the new keys were already waiting.
    ASSERT_EQ(link.a.Output().GetLength(), 16u);  // sent in the clear, no MAC
    EXPECT_EQ(nk[5], SSH_MSG_NEWKEYS);
    Bytes pad(nk + 6, nk + 16);
    // This message is in the clear as well, yet its padding must not be the zeros used before any
    // keys were pending.
    EXPECT_NE(pad, Bytes(10, 0));
    // From here on the outgoing direction is under the new keys, before any reply.
    EXPECT_TRUE(link.a.OutgoingKeysActive());
    // Sending our NEWKEYS says nothing about the peer's direction, which waits for the peer's own.
    EXPECT_FALSE(link.a.IncomingKeysActive());
}

// Each direction switches on its own NEWKEYS: what we send between our NEWKEYS and the
// peer's is already under the new keys, and the peer's traffic before its NEWKEYS is read
// under the old ones.
TEST(PacketLayer, DirectionsSwitchKeysIndependently) {
    Link link;
    link.a.pendingOut = MakeKeySet("aes256-ctr", "hmac-sha2-512", false, 9);
    link.b.pendingIn = MakeKeySet("aes256-ctr", "hmac-sha2-512", false, 9);
    EXPECT_TRUE(Link::Pass(link.a, link.b, SSH_MSG_NEWKEYS, {}).empty());
    EXPECT_EQ(Link::Pass(link.a, link.b, 94, PatternBytes(2, 1, 300)), PatternBytes(2, 1, 300));
    // b has sent no NEWKEYS yet, so this packet is still in the clear while a already sends
    // encrypted.
    EXPECT_EQ(Link::Pass(link.b, link.a, 94, PatternBytes(2, 2, 30)), PatternBytes(2, 2, 30));
    link.b.pendingOut = MakeKeySet("3des-cbc", "hmac-md5", false, 10);
    link.a.pendingIn = MakeKeySet("3des-cbc", "hmac-md5", false, 10);
    EXPECT_TRUE(Link::Pass(link.b, link.a, SSH_MSG_NEWKEYS, {}).empty());
    EXPECT_EQ(Link::Pass(link.b, link.a, 94, PatternBytes(2, 3, 77)), PatternBytes(2, 3, 77));
    EXPECT_EQ(Link::Pass(link.a, link.b, 94, PatternBytes(2, 4, 5)), PatternBytes(2, 4, 5));
}

TEST(PacketLayer, APacketArrivingByteByByteIsAssembledOnce) {
    // The ciphers differ in block size and mode. With a cipher, the first block has to be
    // decrypted to learn the length, and doing that again on a later call would put the cipher
    // state out of step.
    for (const char* cipher : {"none", "aes128-ctr", "aes192-cbc", "blowfish-cbc"}) {
        Link link;
        if (std::strcmp(cipher, "none") != 0) link.Rekey(cipher, "hmac-sha1-96", false, 4);
        // Three packets in a row show that the state left by one piecemeal packet still fits the
        // next.
        for (int i = 0; i < 3; ++i) {
            const Bytes body = PatternBytes(3, i, 100 + i * 50);
            Link::Seal(link.a, 94, body);
            CByteBuffer& out = link.a.Output();
            DWORD length = 0;
            // Stops one byte short of the end: each shorter prefix must give 0, and only the last
            // byte, added below, completes the packet.
            for (DWORD at = 0; at + 1 < out.GetLength(); ++at) {
                link.b.AppendInput(out.GetData() + at, 1);
                ASSERT_EQ(link.b.ReceivePacket(&length), 0) << cipher << " at byte " << at;
            }
            link.b.AppendInput(out.GetData() + out.GetLength() - 1, 1);
            out.Clear();
            ASSERT_EQ(link.b.ReceivePacket(&length), 94) << cipher;
            const BYTE* rest = link.b.GetRemaining(&length);
            EXPECT_EQ(Bytes(rest, rest + length), body) << cipher;
        }
    }
}

TEST(PacketLayer, IgnoreAndDebugAreInvisibleButCounted) {
    Link link;
    link.Rekey("aes128-ctr", "hmac-sha2-256", true, 5);
    // Taken after Rekey, so its NEWKEYS is not in the difference. The four packets below all
    // count, though only two are returned.
    const DWORD before = link.b.ReceiveSequence();
    Link::Seal(link.a, 94, PatternBytes(4, 0, 10));
    Link::Seal(link.a, SSH_MSG_IGNORE, FromHex("0000000568656c6c6f"));
    Link::Seal(link.a, SSH_MSG_DEBUG, FromHex("01000000036869210000000265 6e"));
    Link::Seal(link.a, 95, PatternBytes(4, 1, 10));
    Link::Carry(link.a, link.b);
    DWORD length = 0;
    EXPECT_EQ(link.b.ReceivePacket(&length), 94);
    EXPECT_EQ(link.b.ReceivePacket(&length), 95);
    EXPECT_EQ(link.b.ReceivePacket(&length), 0);
    EXPECT_EQ(link.b.ReceiveSequence() - before, 4u);
    // The sequence number goes into each MAC, so a skipped message left uncounted would make the
    // next packet fail its check.
    EXPECT_EQ(link.a.SendSequence(), link.b.ReceiveSequence());
}

// The zlib streams carry their dictionary from packet to packet and start afresh with every
// key set; while a delayed method waits, nothing is compressed.
TEST(PacketLayer, CompressionAcrossPacketsAndKeySets) {
    Link link;
    link.a.compressionAllowed = link.b.compressionAllowed = false;
    link.Rekey("aes128-ctr", "hmac-sha1", true, 6);
    const Bytes big = PatternBytes(5, 0, 50000);
    Link::Seal(link.a, 94, big);
    EXPECT_GT(link.a.Output().GetLength(), 50000u);  // not compressed yet
    Link::Carry(link.a, link.b);
    DWORD length = 0;
    ASSERT_EQ(link.b.ReceivePacket(&length), 94);
    // Both ends must change at the same point in the stream, or one would inflate what the other
    // sent plain.
    link.a.compressionAllowed = link.b.compressionAllowed = true;
    // The first round runs under aes128-ctr and the second under the aes256-cbc keys installed at
    // the end of the first, with new zlib streams.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) {
            Link::Seal(link.a, 94, big);
            EXPECT_LT(link.a.Output().GetLength(), 5000u);
            Link::Carry(link.a, link.b);
            ASSERT_EQ(link.b.ReceivePacket(&length), 94) << int(link.b.LastError());
            const BYTE* rest = link.b.GetRemaining(&length);
            EXPECT_EQ(Bytes(rest, rest + length), big);
            // The replies have bodies of 0 to 3 bytes, so the other direction's stream is also
            // tried with next to nothing to compress.
            EXPECT_EQ(Link::Pass(link.b, link.a, 94, PatternBytes(5, i, i)), PatternBytes(5, i, i));
        }
        link.Rekey("aes256-cbc", "hmac-sha2-256", true, 7 + round);
    }
}

TEST(PacketLayer, OutputTheSocketDoesNotTakeStaysQueuedInOrder) {
    Link link;
    link.Rekey("aes128-ctr", "hmac-sha1", false, 8);
    CollectingSocket socket;
    socket.limit = 7;
    for (int i = 0; i < 5; ++i) {
        link.a.BeginPacket(94);
        link.a.Payload().Append(PatternBytes(6, i, 33).data(), 33);
        // Send succeeds even when bytes stay queued; what is left must go out ahead of the next
        // packet, or b would meet the bytes out of order.
        ASSERT_TRUE(link.a.Send(socket));
    }
    while (link.a.Output().GetLength() > 0) link.a.FlushOutput(socket);
    link.b.AppendInput(socket.into.data(), static_cast<DWORD>(socket.into.size()));
    for (int i = 0; i < 5; ++i) {
        DWORD length = 0;
        ASSERT_EQ(link.b.ReceivePacket(&length), 94);
        const BYTE* rest = link.b.GetRemaining(&length);
        EXPECT_EQ(Bytes(rest, rest + length), PatternBytes(6, i, 33));
    }
}

// Raw packets in the clear: length, padding length, body, and the padding itself.
Bytes ClearPacket(DWORD length, BYTE padding, const Bytes& body) {
    // At least one byte follows the length field, so the padding length at index 4 always has a
    // place. Bytes after the body stay zero and serve as padding; the given length and padding are
    // not checked against each other, which lets a test make them disagree.
    Bytes out(4 + std::max<DWORD>(length, 1), 0);
    out[0] = BYTE(length >> 24), out[1] = BYTE(length >> 16), out[2] = BYTE(length >> 8);
    out[3] = BYTE(length), out[4] = padding;
    std::copy(body.begin(), body.begin() + std::min(body.size(), out.size() - 5), out.begin() + 5);
    return out;
}

TEST(PacketLayer, LengthLimits) {
    struct Case {
        DWORD length;
        int result;
    };
    // Length plus its own 4 bytes must be a multiple of 8. 262140 gives 262144 and passes; 262148
    // gives 262152, also a multiple, and fails for size alone; 13 gives 17 and fails for
    // alignment; 4 gives 8 and fails as too short.
    const Case cases[] = {{4, 255}, {262145, 255}, {262140, 94}, {262148, 255}, {13, 255}};
    for (const Case& c : cases) {
        CSSHPacketLayer layer;
        Bytes body = {94};
        layer.AppendInput(ClearPacket(c.length, 4, body).data(), 4 + std::max<DWORD>(c.length, 1));
        DWORD length = 0;
        EXPECT_EQ(layer.ReceivePacket(&length), c.result) << c.length;
        if (c.result == 255) {
            EXPECT_EQ(layer.LastError(), SshPacketError::BadLength) << c.length;
        }
    }
}

TEST(PacketLayer, MessageNumberZeroIsReadAndTheStreamGoesOn) {
    CSSHPacketLayer layer;
    Bytes zero = ClearPacket(12, 10, {0});
    Bytes next = ClearPacket(12, 10, {94});
    layer.AppendInput(zero.data(), 16);
    layer.AppendInput(next.data(), 16);
    DWORD length = 0;
    // A message numbered 0 cannot be returned as 0, which means that no packet is complete yet, so
    // it has a value of its own.
    EXPECT_EQ(layer.ReceivePacket(&length), kSshMessageNumberZero);
    EXPECT_EQ(layer.ReceivePacket(&length), 94);
    EXPECT_EQ(layer.LastError(), SshPacketError::None);
}

TEST(PacketLayer, MalformedInputEndsWithItsError) {
    struct Case {
        const char* what;
        std::function<void(Link&)> make;  // leaves bad bytes in b's input
        SshPacketError error;
    };
    auto corrupt = [](Link& link, size_t fromEnd) {
        CByteBuffer& out = link.a.Output();
        // Flips a single bit, counted back from the end of the output, where the MAC lies last.
        out.GetData()[out.GetLength() - fromEnd] ^= 0x01;
        Link::Carry(link.a, link.b);
    };
    const Case cases[] = {
        {"short packet",
         [](Link& l) {
             Bytes p = ClearPacket(4, 4, {94});
             l.b.AppendInput(p.data(), 8);
         },
         SshPacketError::BadLength},
        {"length over the limit",
         [](Link& l) {
             // The length is 0x00040004, or 262148. Only 8 bytes are supplied, so the refusal must
             // come from the length field without waiting for the rest.
             Bytes p = {0x00, 0x04, 0x00, 0x04, 4, 94, 0, 0};
             l.b.AppendInput(p.data(), 8);
         },
         SshPacketError::BadLength},
        {"padding longer than the packet",
         [](Link& l) {
             // Of 12 bytes, one is the padding length and 11 would be padding, which leaves no
             // room for the type.
             Bytes p = ClearPacket(12, 11, {94});
             l.b.AppendInput(p.data(), 16);
         },
         SshPacketError::BadPadding},
        {"padding under four bytes",
         [](Link& l) {
             Bytes p = ClearPacket(12, 3, {94});
             l.b.AppendInput(p.data(), 16);
         },
         SshPacketError::BadPadding},
        {"wrong MAC",
         [&](Link& l) {
             l.Rekey("aes128-ctr", "hmac-sha2-256", false, 11);
             Link::Seal(l.a, 94, PatternBytes(7, 0, 20));
             corrupt(l, 1);
         },
         SshPacketError::BadMac},
        {"changed ciphertext",
         [&](Link& l) {
             l.Rekey("aes128-cbc", "hmac-sha1", false, 12);
             Link::Seal(l.a, 94, PatternBytes(7, 1, 20));
             // The packet is 32 bytes of ciphertext and a 20-byte MAC, so 25 from the end is byte
             // 27, in the second cipher block. The first block still decrypts to the right length,
             // and the MAC check is what fails.
             corrupt(l, 25);
         },
         SshPacketError::BadMac},
        {"truncated compressed stream",
         [](Link& l) {
             l.Rekey("aes128-ctr", "hmac-sha1", true, 13);
             // A compressed payload cut after its first bytes, sealed with the right MAC.
             l.b.compressionAllowed = true;
             // a sends the payload as it is while b inflates it, so the type byte and body reach
             // zlib as raw stream bytes under a valid MAC.
             l.a.compressionAllowed = false;
             Link::Seal(l.a, 0x78, FromHex("9c"));
             Link::Carry(l.a, l.b);
         },
         SshPacketError::BadCompression},
        {"corrupt compressed stream",
         [](Link& l) {
             l.Rekey("aes128-ctr", "hmac-sha1", true, 14);
             l.a.compressionAllowed = false;
             Link::Seal(l.a, 0xff, FromHex("ffffffffffff"));
             Link::Carry(l.a, l.b);
         },
         SshPacketError::BadCompression},
        {"NEWKEYS without new keys",
         [](Link& l) {
             // The packet itself is well formed; it fails because b has no pendingIn to switch to.
             Bytes p = ClearPacket(12, 10, {SSH_MSG_NEWKEYS});
             l.b.AppendInput(p.data(), 16);
         },
         SshPacketError::NoPendingKeys},
    };
    for (const Case& c : cases) {
        Link link;
        c.make(link);
        DWORD length = 0;
        EXPECT_EQ(link.b.ReceivePacket(&length), 255) << c.what;
        EXPECT_EQ(link.b.LastError(), c.error) << c.what;
        // The connection is over: nothing more is read from it.
        EXPECT_EQ(link.b.ReceivePacket(&length), 255) << c.what;
    }
}

TEST(PacketLayer, SealingRefusesWhatCannotBeSentSafely) {
    CSSHPacketLayer layer;
    layer.BeginPacket(SSH_MSG_NEWKEYS);
    EXPECT_FALSE(layer.SendPacket());
    EXPECT_EQ(layer.LastError(), SshPacketError::NoPendingKeys);
    EXPECT_EQ(layer.Output().GetLength(), 0u);

    // A cipher that cannot run: nothing goes out, in the clear or otherwise.
    CSSHPacketLayer broken;
    auto keys = std::make_unique<SshKeySet>();
    // The null cipher argument is what makes this key set unable to encrypt.
    keys->cipher = std::make_unique<cryptoEVP>(16, 16, nullptr);
    broken.pendingOut = std::move(keys);
    broken.BeginPacket(SSH_MSG_NEWKEYS);
    // This NEWKEYS succeeds because it is still sent in the clear; the broken cipher is first used
    // by the packet after it. Output is then cleared so that the last check sees only that packet.
    ASSERT_TRUE(broken.SendPacket());
    broken.Output().Clear();
    broken.BeginPacket(94);
    broken.PutCString("secret");
    EXPECT_FALSE(broken.SendPacket());
    EXPECT_EQ(broken.LastError(), SshPacketError::CipherFailed);
    EXPECT_EQ(broken.Output().GetLength(), 0u);
}

}  // namespace
