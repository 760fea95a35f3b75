#include "ssh/ssh_packet_layer.h"

#include <algorithm>
#include <cstring>

#include "ssh/ssh_random.h"

namespace {

DWORD ReadBE32(const BYTE* p) {
    return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | DWORD(p[3]);
}

void WriteBE32(BYTE* p, DWORD v) {
    p[0] = BYTE(v >> 24), p[1] = BYTE(v >> 16), p[2] = BYTE(v >> 8), p[3] = BYTE(v);
}

constexpr DWORD kHeader = 5;  // packet length and padding length
constexpr DWORD kMinBlock = 8;

}  // namespace

CSSHPacketLayer::CSSHPacketLayer(int majorVersion) : version_(majorVersion - 1) {}

CSSHPacketLayer::~CSSHPacketLayer() {
    Wipe(payload_);
    Wipe(packet_);
    Wipe(scratch_);
}

// Cleartext does not linger in storage that is reused.
void CSSHPacketLayer::Wipe(CByteBuffer& buffer) {
    if (buffer.GetLength() > 0)
        OpenSslFunctionTable.OPENSSL_cleanse(buffer.GetData(), buffer.GetLength());
    buffer.Clear();
}

bool CSSHPacketLayer::Fail(SshPacketError error) {
    if (error_ == SshPacketError::None) error_ = error;
    return false;
}

int CSSHPacketLayer::Reject(SshPacketError error) {
    Fail(error);
    return -1;
}

// Leaves five zero bytes ahead of the type, so that SendPacket can fill in both lengths in place
// once they are known.
void CSSHPacketLayer::BeginPacket(BYTE messageType) {
    Wipe(payload_);
    BYTE* header = payload_.AppendSpace(kHeader);
    if (header) std::memset(header, 0, kHeader);
    payload_.PutChar(messageType);
}

bool CSSHPacketLayer::SendPacket() {
    // On any failure the message is wiped and nothing of it is queued.
    auto fail = [this](SshPacketError error) {
        Wipe(payload_);
        return Fail(error);
    };
    if (error_ != SshPacketError::None) return fail(error_);
    if (payload_.GetLength() <= kHeader) return fail(SshPacketError::BadLength);
    // Read before compression, which replaces this byte with compressed data.
    const BYTE type = payload_.GetData()[kHeader];
    // Refused before sealing, so the peer is not told of new keys that do not exist.
    if (type == SSH_MSG_NEWKEYS && !pendingOut) return fail(SshPacketError::NoPendingKeys);
    const DWORD block =
        outKeysActive_ ? std::max<DWORD>(kMinBlock, out_.cipher->blockSize) : kMinBlock;

    if (outKeysActive_ && out_.compression && compressionAllowed) {
        Wipe(scratch_);
        bool ok = deflater_.Compress(payload_.GetData() + kHeader, payload_.GetLength() - kHeader,
                                     scratch_);
        Wipe(payload_);
        BYTE* header = ok ? payload_.AppendSpace(kHeader) : nullptr;
        if (header) std::memset(header, 0, kHeader);
        ok = header && payload_.Append(scratch_.GetData(), scratch_.GetLength());
        Wipe(scratch_);
        if (!ok) return fail(SshPacketError::BadCompression);
    }

    // Pads to a whole number of blocks with at least 4 bytes. A lone type byte makes 5 + 1 = 6
    // bytes; with blocks of 8 the gap of 2 is too small, so 10 bytes are added and the total is
    // 16.
    DWORD padding = block - payload_.GetLength() % block;
    if (padding < 4) padding += block;
    BYTE* pad = payload_.AppendSpace(padding);
    if (!pad) return fail(SshPacketError::OutOfMemory);
    if (outKeysActive_ || type == SSH_MSG_NEWKEYS) {
        if (!SshRandomBytes(pad, padding)) return fail(SshPacketError::CipherFailed);
    } else {
        std::memset(pad, 0, padding);
    }
    const DWORD total = payload_.GetLength();
    if (total - 4 > kMaxPacketLength) return fail(SshPacketError::BadLength);
    BYTE* packet = payload_.GetData();
    // The length field does not count its own 4 bytes: a total of 16 is written as 12.
    WriteBE32(packet, total - 4);
    packet[4] = static_cast<BYTE>(padding);

    const unsigned char* mac = nullptr;
    const DWORD macLength = outKeysActive_ ? static_cast<DWORD>(out_.mac->macLength) : 0;
    if (macLength > 0) {
        // Computed over the cleartext packet, lengths and padding included, because ReadPacket
        // verifies after decrypting. The sequence number is part of the input, so both ends must
        // count packets alike.
        mac = out_.mac->Compute(sendSequence_, packet, static_cast<int>(total));
        if (!mac) return fail(SshPacketError::CipherFailed);
    }
    BYTE* dst = output_.AppendSpace(total + macLength);
    if (!dst) return fail(SshPacketError::OutOfMemory);
    if (outKeysActive_) {
        if (!out_.cipher->Encrypt(dst, packet, static_cast<int>(total))) {
            // Takes the reserved space back, or garbage would go out with the queue.
            output_.ConsumeEnd(total + macLength);
            return fail(SshPacketError::CipherFailed);
        }
    } else {
        std::memcpy(dst, packet, total);
    }
    if (macLength > 0) std::memcpy(dst + total, mac, macLength);
    // Counts on across key switches; SwitchOutgoing does not reset it.
    ++sendSequence_;
    Wipe(payload_);
    // Nothing after our SSH_MSG_NEWKEYS goes out under the old keys.
    return type == SSH_MSG_NEWKEYS ? SwitchOutgoing() : true;
}

bool CSSHPacketLayer::SendAnswerPacket() {
    const DWORD before = output_.GetLength();
    if (!SendPacket()) return false;
    const DWORD size = output_.GetLength() - before;
    queuedAnswers_.push_back({outputTaken_ + output_.GetLength(), size});
    answersUnsent_ += size;
    mostAnswersUnsent_ = std::max(mostAnswersUnsent_, answersUnsent_);
    return true;
}

void CSSHPacketLayer::ConsumeOutput(DWORD length) {
    length = std::min(length, output_.GetLength());
    output_.Consume(length);
    outputTaken_ += length;
    while (!queuedAnswers_.empty() && queuedAnswers_.front().end <= outputTaken_) {
        answersUnsent_ -= queuedAnswers_.front().size;
        queuedAnswers_.pop_front();
    }
}

int CSSHPacketLayer::ReceivePacket(DWORD* payloadLength) {
    for (;;) {
        if (error_ != SshPacketError::None) return 255;
        int type = ReadPacket(payloadLength);
        if (type < 0) return 255;
        if (type != SSH_MSG_IGNORE && type != SSH_MSG_DEBUG) return type;
    }
}

int CSSHPacketLayer::ReadPacket(DWORD* payloadLength) {
    const DWORD block =
        inKeysActive_ ? std::max<DWORD>(kMinBlock, in_.cipher->blockSize) : kMinBlock;
    const DWORD macLength = inKeysActive_ ? static_cast<DWORD>(in_.mac->macLength) : 0;

    if (pendingLength_ == 0) {
        if (input_.GetLength() < block) return 0;
        Wipe(packet_);
        BYTE* first = packet_.AppendSpace(block);
        if (!first) return Reject(SshPacketError::OutOfMemory);
        if (inKeysActive_) {
            if (!in_.cipher->Decrypt(first, input_.GetData(), static_cast<int>(block)))
                return Reject(SshPacketError::CipherFailed);
        } else {
            std::memcpy(first, input_.GetData(), block);
        }
        const DWORD length = ReadBE32(first);
        if (length < kHeader || length > kMaxPacketLength || (4 + length) % block != 0)
            return Reject(SshPacketError::BadLength);
        pendingLength_ = length;
        input_.Consume(block);
    }

    // The first block stays decrypted while the rest is awaited.
    const DWORD length = pendingLength_;
    const DWORD rest = 4 + length - block;
    if (input_.GetLength() < rest + macLength) return 0;
    if (rest > 0) {
        BYTE* dst = packet_.AppendSpace(rest);
        if (!dst) return Reject(SshPacketError::OutOfMemory);
        if (inKeysActive_) {
            if (!in_.cipher->Decrypt(dst, input_.GetData(), static_cast<int>(rest)))
                return Reject(SshPacketError::CipherFailed);
        } else {
            std::memcpy(dst, input_.GetData(), rest);
        }
        input_.Consume(rest);
    }
    if (macLength > 0) {
        if (!in_.mac->Verify(receiveSequence_, packet_.GetData(),
                             static_cast<int>(packet_.GetLength()), input_.GetData()))
            return Reject(SshPacketError::BadMac);
        input_.Consume(macLength);
    }
    ++receiveSequence_;
    pendingLength_ = 0;

    const DWORD padding = packet_.GetData()[4];
    if (padding < 4 || padding + 2 > length) return Reject(SshPacketError::BadPadding);
    packet_.Consume(kHeader);
    packet_.ConsumeEnd(padding);

    if (inKeysActive_ && in_.compression && compressionAllowed) {
        Wipe(scratch_);
        bool ok = inflater_.Decompress(packet_.GetData(), packet_.GetLength(), scratch_,
                                       kMaxPayloadLength);
        Wipe(packet_);
        ok = ok && scratch_.GetLength() > 0 &&
             packet_.Append(scratch_.GetData(), scratch_.GetLength());
        Wipe(scratch_);
        if (!ok) return Reject(SshPacketError::BadCompression);
    }

    const BYTE type = packet_.GetChar();
    if (payloadLength) *payloadLength = packet_.GetLength();
    if (type == 0) return kSshMessageNumberZero;
    if (type == SSH_MSG_NEWKEYS && !SwitchIncoming()) return -1;
    return type;
}

// Points into packet_ and consumes nothing; the bytes last only until a later ReceivePacket takes
// in another packet.
const BYTE* CSSHPacketLayer::GetRemaining(DWORD* length) {
    if (length) *length = packet_.GetLength();
    return packet_.GetData();
}

bool CSSHPacketLayer::SwitchOutgoing() {
    if (!pendingOut) return Fail(SshPacketError::NoPendingKeys);
    out_ = std::move(*pendingOut);
    pendingOut.reset();
    outKeysActive_ = true;
    if (!out_.compression) {
        deflater_.End();
        return true;
    }
    // Starts a fresh stream even when the old key set compressed too, since the dictionary does
    // not outlive its keys.
    return InitDeflate(compressionLevel) || Fail(SshPacketError::BadCompression);
}

bool CSSHPacketLayer::SwitchIncoming() {
    if (!pendingIn) return Fail(SshPacketError::NoPendingKeys);
    in_ = std::move(*pendingIn);
    pendingIn.reset();
    inKeysActive_ = true;
    if (!in_.compression) {
        inflater_.End();
        return true;
    }
    return InitInflate() || Fail(SshPacketError::BadCompression);
}

// Only restarts the two streams. Whether a payload passes through them still depends on the
// compression flag of the active key set and on compressionAllowed.
void CSSHPacketLayer::EnableCompression(int level) {
    compressionLevel = level;
    InitDeflate(level);
    InitInflate();
}

bool CSSHPacketLayer::InitDeflate(int level) {
    return deflater_.Start(level);
}

bool CSSHPacketLayer::InitInflate() {
    return inflater_.Start();
}
