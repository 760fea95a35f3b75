// The key exchanges (fixed groups, group exchange, elliptic-curve Diffie-Hellman), the host-key
// check, the exchange hash, key derivation and the switch to the new keys.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ssh/ssh_fingerprint.h"
#include "ssh/ssh_transport.h"

namespace {

// These limits are sent in the group request and then enforced on the prime the server returns.
constexpr DWORD kGexMinBits = 1024;
constexpr DWORD kGexMaxBits = 8192;
// Size of each derived key block. DeriveKey writes whole digests into it, so it must hold the
// wanted length plus one digest of overshoot.
constexpr int kDeriveBlock = 256;

// Heap bytes wiped before they are freed.
struct SecretBytes {
    // The vector gets its full size here and must not grow later: a reallocation would free the
    // old copy without wiping it.
    explicit SecretBytes(size_t n) : bytes(n, 0) {}
    ~SecretBytes() { OpenSslFunctionTable.OPENSSL_cleanse(bytes.data(), bytes.size()); }
    std::vector<BYTE> bytes;
};

// Appends the mpint form of a big-endian magnitude; the number is wiped as it is freed.
bool PutSecretMpint(CByteBuffer& out, const BYTE* magnitude, int length) {
    // Going through a BIGNUM drops leading zero bytes, as the mpint form demands: 00 1f and 1f
    // give the same number. ECDH secrets arrive at fixed width, so they can start with zeros.
    BignumPtr k(OpenSslFunctionTable.BN_bin2bn(magnitude, length, nullptr));
    return k && out.PutBignum2(k.get());
}

// The wipe takes its address and length from the buffer, so it has to come before Clear.
void Wipe(CByteBuffer& buffer) {
    OpenSslFunctionTable.OPENSSL_cleanse(buffer.GetData(), buffer.GetLength());
    buffer.Clear();
}

}  // namespace

// Sends the opening message of the chosen method. An elliptic-curve object takes precedence;
// without one kexDH must be set, since it is used unchecked. A fixed group or a curve goes
// straight to AwaitReply, while group exchange first waits for the server's prime in AwaitGroup.
void CSSHTransport::StartKeyExchange() {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    if (cryptECDH* ecdh = packetLayer_->kexECDH.get()) {
        if (!ecdh->Adopt(t.EC_KEY_new_by_curve_name(ecdh->curveNid)) ||
            t.EC_KEY_generate_key(ecdh->key.get()) != 1) {
            Fail(kSshErrorBadDhValue);
            return;
        }
        packetLayer_->BeginPacket(SSH_MSG_KEXDH_INIT);
        if (packetLayer_->PutEcPoint(ecdh->group, t.EC_KEY_get0_public_key(ecdh->key.get())) != 0) {
            Fail(kSshErrorBadDhValue);
            return;
        }
        kexPhase_ = SshKexPhase::AwaitReply;
        SendPacket();
        return;
    }
    cryptoDH* dh = packetLayer_->kexDH.get();
    if (dh->groupExchange) {
        // The three sizes are kept in members because ProcessKexReply hashes them again. They must
        // stay exactly as sent, or the server's signature will not verify.
        gexMin_ = kGexMinBits;
        gexWanted_ = static_cast<DWORD>(DHEstimate(keyNeed_ * 8));
        gexMax_ = kGexMaxBits;
        packetLayer_->BeginPacket(SSH_MSG_KEX_DH_GEX_REQUEST);
        packetLayer_->PutUint32(gexMin_);
        packetLayer_->PutUint32(gexWanted_);
        packetLayer_->PutUint32(gexMax_);
        kexPhase_ = SshKexPhase::AwaitGroup;
        SendPacket();
        return;
    }
    SendDhPublicValue(*dh, keyNeed_ * 8, SSH_MSG_KEXDH_INIT);
}

// Last step of both Diffie-Hellman routes. The fixed group passes keyNeed_ * 8 bits and group
// exchange keyNeed_ * 16, so a keyNeed_ of 32 asks GenerateKey for 256 or 512.
void CSSHTransport::SendDhPublicValue(cryptoDH& dh, int bits, BYTE messageType) {
    dh.GenerateKey(bits);
    // A server's generator can leave no usable value (g = 1, say): never send such a one.
    if (!dh.PublicValue() || !DHPubIsValid(dh.dh.get(), dh.PublicValue())) {
        Fail(kSshErrorBadDhValue);
        return;
    }
    packetLayer_->BeginPacket(messageType);
    packetLayer_->PutMpint(dh.PublicValue());
    kexPhase_ = SshKexPhase::AwaitReply;
    SendPacket();
}

// Takes the server's prime and generator, in that wire order, builds the group from them and goes
// on with our public value.
void CSSHTransport::HandleGexGroup() {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    cryptoDH* dh = packetLayer_->kexDH.get();
    BignumPtr p(t.BN_new()), g(t.BN_new());
    if (!p || !g || !packetLayer_->GetMpint(p.get()) || !packetLayer_->GetMpint(g.get())) {
        Fail(kSshErrorProtocol);
        return;
    }
    // The size is checked before any arithmetic with p: 1024 and 8192 bits pass, 1023 and 8193
    // fail the exchange.
    const DWORD bits = static_cast<DWORD>(t.BN_num_bits(p.get()));
    if (bits < kGexMinBits || bits > kGexMaxBits) {
        Fail(kSshErrorBadDhValue);
        return;
    }
    // DHNewGroup takes g before p, the reverse of the order they were read in; release hands both
    // numbers over to it.
    dh->dh.reset(DHNewGroup(g.release(), p.release()));
    if (!dh->dh) {
        Fail(kSshErrorBadDhValue);
        return;
    }
    SendDhPublicValue(*dh, keyNeed_ * 16, SSH_MSG_KEX_DH_GEX_INIT);
}

// Asks the host about the presented key on every exchange, re-keys included. True means the
// exchange may go on; on false the transport is already marked failed.
bool CSSHTransport::OfferHostKey(const BYTE* blob, DWORD length) {
    const std::vector<BYTE> presented(blob, blob + length);
    // Until the host accepts a key nothing is trusted; a re-key may show only that same key.
    const bool known = !acceptedHostKey_.empty() && presented == acceptedHostKey_;
    // This is the default the host sees: true for the key accepted earlier, false for a first or
    // different one. The host's answer decides.
    VARIANT_BOOL accept = known ? VARIANT_TRUE : VARIANT_FALSE;
    BSTR text = FormatFingerprint(host_.Settings().fingerprintAlg, blob, length);
    if (!text) {
        Fail(kSshErrorRejected);
        return false;
    }
    const bool alive = host_.HostFingerprint(text, &accept);
    SysFreeString(text);
    // With no host left to go on for, failed_ is set directly instead of reporting an error
    // through Fail.
    if (!alive) {
        failed_ = true;
        return false;
    }
    if (accept == VARIANT_FALSE) {
        Fail(kSshErrorRejected);
        return false;
    }
    // The first accepted key stays the reference for later exchanges and is not replaced.
    if (acceptedHostKey_.empty()) acceptedHostKey_ = presented;
    return true;
}

// Reads the reply in wire order: host key, server's public value, signature. Along the way it
// extends the exchange hash input, whose field order is fixed by the protocol. The host's approval
// does not prove that the server holds the key; the signature check in FinishExchange does.
void CSSHTransport::ProcessKexReply() {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    DWORD blobLength = 0;
    CByteBuffer::Block blob = packetLayer_->GetString(&blobLength);
    if (!blob) {
        Fail(kSshErrorProtocol);
        return;
    }
    if (!OfferHostKey(blob.get(), blobLength)) return;
    exchangeHashInput_.PutString(blob.get(), blobLength);
    CByteBuffer keyBlob(blobLength + 1);
    keyBlob.Append(blob.get(), blobLength);
    if (hostKey_->SetPublicKeyBlob(keyBlob) != 1) {
        Fail(kSshErrorProtocol);
        return;
    }

    CByteBuffer sharedSecret;  // mpint K
    const EVP_MD* digest = nullptr;
    CByteBuffer::Block signature;
    DWORD signatureLength = 0;
    if (cryptoDH* dh = packetLayer_->kexDH.get()) {
        BignumPtr f(t.BN_new());
        if (!f || !packetLayer_->GetMpint(f.get())) {
            Fail(kSshErrorBadDhValue);
            return;
        }
        // The signature is read before f is judged, and a missing one is reported as a protocol
        // error even if f is bad too.
        signature = packetLayer_->GetString(&signatureLength);
        if (!dh->dh || !DHPubIsValid(dh->dh.get(), f.get()) || !signature) {
            Fail(signature ? kSshErrorBadDhValue : kSshErrorProtocol);
            return;
        }
        const int size = t.DH_size(dh->dh.get());
        // DH_size is the largest secret in bytes; the floor of 1 keeps the buffer from being
        // empty.
        SecretBytes k(static_cast<size_t>(std::max(size, 1)));
        // DH_compute_key leaves out leading zeros, so the secret can be shorter than the buffer.
        // The count produced goes on, not the size.
        const int produced = t.DH_compute_key(k.bytes.data(), f.get(), dh->dh.get());
        if (produced <= 0 || !PutSecretMpint(sharedSecret, k.bytes.data(), produced)) {
            Fail(kSshErrorBadDhValue);
            return;
        }
        // Group exchange also signs the requested sizes and the group, placed between the host key
        // and the public values. A fixed group leaves them out.
        if (dh->groupExchange) {
            exchangeHashInput_.PutInt(gexMin_);
            exchangeHashInput_.PutInt(gexWanted_);
            exchangeHashInput_.PutInt(gexMax_);
            // p and g still belong to the DH object and must not be freed here.
            const BIGNUM *p = nullptr, *g = nullptr;
            t.DH_get0_pqg(dh->dh.get(), &p, nullptr, &g);
            exchangeHashInput_.PutBignum2(p);
            exchangeHashInput_.PutBignum2(g);
        }
        // Our value goes before the server's, as in the elliptic-curve branch; swapping them
        // changes the hash.
        exchangeHashInput_.PutBignum2(dh->PublicValue());
        exchangeHashInput_.PutBignum2(f.get());
        digest = dh->hash;
    } else {
        cryptECDH* ecdh = packetLayer_->kexECDH.get();
        EcPointPtr serverPoint(t.EC_POINT_new(ecdh->group));
        // GetEcPoint and ECValidatePublic report success as 0, unlike GetMpint above.
        if (!serverPoint || packetLayer_->GetEcPoint(ecdh->group, serverPoint.get()) != 0 ||
            ECValidatePublic(ecdh->group, serverPoint.get()) != 0) {
            Fail(kSshErrorBadDhValue);
            return;
        }
        signature = packetLayer_->GetString(&signatureLength);
        if (!signature) {
            Fail(kSshErrorProtocol);
            return;
        }
        // Rounds the field size up to whole bytes: 256 bits give 32 and 521 bits give (521 + 7) /
        // 8 = 66. ECDH_compute_key fills that full width, so any other count is a failure.
        const int fieldBytes = (t.EC_GROUP_get_degree(ecdh->group) + 7) / 8;
        SecretBytes k(static_cast<size_t>(fieldBytes));
        if (t.ECDH_compute_key(k.bytes.data(), k.bytes.size(), serverPoint.get(), ecdh->key.get(),
                               nullptr) != fieldBytes ||
            !PutSecretMpint(sharedSecret, k.bytes.data(), fieldBytes)) {
            Fail(kSshErrorBadDhValue);
            return;
        }
        CByteBuffer points;
        points.PutECPoint(ecdh->group, t.EC_KEY_get0_public_key(ecdh->key.get()));
        points.PutECPoint(ecdh->group, serverPoint.get());
        exchangeHashInput_.Append(points.GetData(), points.GetLength());
        digest = ecdh->digest;
    }
    FinishExchange(sharedSecret, digest, signature.get(), signatureLength);
    // The secret is wiped only after FinishExchange has derived the keys from it, whether that
    // succeeded or not.
    Wipe(sharedSecret);
}

// Completes the hash with K, checks the server's signature over it, derives six key blocks and
// hands the new key sets to the packet layer before sending NEWKEYS. No key is derived unless the
// signature verifies.
bool CSSHTransport::FinishExchange(const CByteBuffer& sharedSecretMpint, const EVP_MD* digest,
                                   const BYTE* signature, DWORD signatureLength) {
    exchangeHashInput_.Append(sharedSecretMpint.GetData(), sharedSecretMpint.GetLength());
    ScratchDigest hash;
    hash.length =
        DigestOf(digest, exchangeHashInput_.GetData(), exchangeHashInput_.GetLength(), hash.bytes);
    // The hash input ends with K.
    OpenSslFunctionTable.OPENSSL_cleanse(exchangeHashInput_.GetData(),
                                         exchangeHashInput_.GetLength());
    exchangeHashInput_.Clear();
    if (hash.length == 0) {
        Fail(kSshErrorBadDhValue);
        return false;
    }
    const int verified =
        hostKey_->Verify(signature, signatureLength, hash.bytes, hash.length, compatFlags_);
    // The first exchange's hash stays the session id for the whole connection. A re-key derives
    // from its new hash but this old id.
    if (sessionId_.empty()) sessionId_.assign(hash.bytes, hash.bytes + hash.length);
    host_.Settings().hostKeyName = hostKey_->name;
    hostKey_.reset();
    packetLayer_->kexECDH.reset();
    if (verified != 1) {
        Fail(kSshErrorBadSignature);
        return false;
    }

    // One length serves all six blocks, so it is the largest need. With a 32-byte hash, 64-byte
    // MACs, 32-byte keys and 16-byte cipher blocks it is 64.
    const int length = std::max({static_cast<int>(hash.length), pendingMacOut_->macLength,
                                 pendingMacIn_->macLength, pendingCipherOut_->keyLength,
                                 pendingCipherIn_->keyLength, pendingCipherOut_->blockSize,
                                 pendingCipherIn_->blockSize});
    auto derive = [&](char letter) {
        return DeriveKey(digest, letter, length, hash.bytes, hash.length, sharedSecretMpint,
                         sessionId_.data(), static_cast<DWORD>(sessionId_.size()));
    };
    auto wipe = [](std::unique_ptr<BYTE[]>& block) {
        // Blocks not yet derived are null and skipped; the others are wiped over their full size,
        // past the requested length too.
        if (block) OpenSslFunctionTable.OPENSSL_cleanse(block.get(), kDeriveBlock);
    };
    std::unique_ptr<BYTE[]> blocks[6];
    for (int i = 0; i < 6; ++i) {
        // Letters A to F follow the protocol's order: IV out, IV in, cipher key out, cipher key
        // in, MAC key out, MAC key in. Index 2 is thus 'C', our outgoing cipher key.
        blocks[i] = derive(static_cast<char>('A' + i));
        if (!blocks[i]) {
            for (auto& b : blocks) wipe(b);
            Fail(kSshErrorBadDhValue);
            return false;
        }
    }
    pendingCipherOut_->SetIV(blocks[0].get());
    pendingCipherIn_->SetIV(blocks[1].get());
    pendingCipherOut_->SetKey(blocks[2].get());
    pendingCipherIn_->SetKey(blocks[3].get());
    pendingMacOut_->SetKey(blocks[4].get());
    pendingMacIn_->SetKey(blocks[5].get());
    for (auto& b : blocks) wipe(b);

    // The names are copied before the moves below leave the pending pointers null; HandleNewKeys
    // shows them to the host.
    cipherNameOut_ = pendingCipherOut_->name;
    cipherNameIn_ = pendingCipherIn_->name;
    auto out = std::make_unique<SshKeySet>();
    out->cipher = std::move(pendingCipherOut_);
    out->mac = std::move(pendingMacOut_);
    out->compression = pendingCompressOut_;
    auto in = std::make_unique<SshKeySet>();
    in->cipher = std::move(pendingCipherIn_);
    in->mac = std::move(pendingMacIn_);
    in->compression = pendingCompressIn_;
    packetLayer_->pendingOut = std::move(out);
    packetLayer_->pendingIn = std::move(in);
    compressionNegotiated_ = pendingCompressOut_ || pendingCompressIn_;
    // The level is set just when our own direction compresses; inflating needs none.
    if (pendingCompressOut_) packetLayer_->compressionLevel = host_.Settings().compression;
    packetLayer_->kexDH.reset();

    // From here on everything we send goes out under the new keys.
    packetLayer_->BeginPacket(SSH_MSG_NEWKEYS);
    kexPhase_ = SshKexPhase::AwaitNewKeys;
    return SendPacket();
}

// The first digest covers K, the exchange hash, the letter and the session id; each further one
// covers K, the hash and all bytes made so far. Returns a zero-filled block of kDeriveBlock bytes
// that the caller must wipe, or null on failure.
std::unique_ptr<BYTE[]> CSSHTransport::DeriveKey(const EVP_MD* digest, char letter, int length,
                                                 const BYTE* exchangeHash, DWORD hashLength,
                                                 const CByteBuffer& sharedSecretMpint,
                                                 const BYTE* sessionId, DWORD sessionIdLength) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    auto block = std::make_unique<BYTE[]>(kDeriveBlock);
    std::memset(block.get(), 0, kDeriveBlock);
    const int digestSize = t.EVP_MD_get_size(digest);
    // The last round may start at length - 1 and still writes a whole digest. With SHA-512 the
    // longest request is therefore 256 - 64 = 192 bytes.
    if (digestSize <= 0 || length > kDeriveBlock - digestSize) return nullptr;
    EVP_MD_CTX* ctx = t.EVP_MD_CTX_new();
    if (!ctx) return nullptr;
    bool ok = true;
    int produced = 0;
    // For 64 bytes SHA-256 takes two rounds, at offsets 0 and 32; for 48 it also takes two and
    // leaves 16 surplus bytes.
    while (ok && produced < length) {
        unsigned int n = 0;
        ok = t.EVP_DigestInit_ex(ctx, digest, nullptr) == 1 &&
             t.EVP_DigestUpdate(ctx, sharedSecretMpint.GetData(), sharedSecretMpint.GetLength()) ==
                 1 &&
             t.EVP_DigestUpdate(ctx, exchangeHash, hashLength) == 1;
        if (ok && produced == 0) {
            const BYTE letterByte = static_cast<BYTE>(letter);
            ok = t.EVP_DigestUpdate(ctx, &letterByte, 1) == 1 &&
                 t.EVP_DigestUpdate(ctx, sessionId, sessionIdLength) == 1;
        } else if (ok) {
            ok = t.EVP_DigestUpdate(ctx, block.get(), static_cast<size_t>(produced)) == 1;
        }
        ok = ok && t.EVP_DigestFinal_ex(ctx, block.get() + produced, &n) == 1;
        produced += static_cast<int>(n);
    }
    t.EVP_MD_CTX_free(ctx);
    if (!ok) {
        // The caller gets null and could not wipe a partly filled block, so it is done here.
        t.OPENSSL_cleanse(block.get(), kDeriveBlock);
        return nullptr;
    }
    return block;
}

// Ends an exchange once the server's NEWKEYS has arrived. The first time, the host may still
// refuse the negotiated algorithms, and user authentication is requested afterwards; a re-key
// skips both and returns to Idle.
void CSSHTransport::HandleNewKeys() {
    // The packet layer has already switched our incoming keys.
    if (!keysActive_) {
        BSTR protocol = BstrFromUtf8("SSH2");
        BSTR remote = BstrFromUtf8(host_.Settings().remoteName);
        BSTR scCipher = BstrFromUtf8(cipherNameIn_);
        BSTR csCipher = BstrFromUtf8(cipherNameOut_);
        BSTR keys = BstrFromUtf8(host_.Settings().hostKeyName);
        VARIANT_BOOL accept = VARIANT_TRUE;
        const bool alive =
            host_.CryptoInformation(protocol, remote, scCipher, csCipher, keys, &accept);
        // Freed before the answer is examined, so the early returns below leak nothing;
        // SysFreeString accepts null.
        for (BSTR b : {protocol, remote, scCipher, csCipher, keys}) SysFreeString(b);
        if (!alive) {
            failed_ = true;
            return;
        }
        if (accept == VARIANT_FALSE) {
            Fail(kSshErrorRejected);
            return;
        }
    }
    // Must be read before keysActive_ is set, or the service request below would never be sent.
    const bool first = !keysActive_;
    keysActive_ = true;
    kexPhase_ = SshKexPhase::Idle;
    ++exchangesDone_;
    // Zlib counts as started once a key set compresses; a later delayed method then runs at once.
    if (compressionNegotiated_ && packetLayer_->compressionAllowed) zlibStarted_ = true;
    if (first) {
        packetLayer_->BeginPacket(SSH_MSG_SERVICE_REQUEST);
        packetLayer_->PutCString("ssh-userauth");
        SendPacket();
    }
}
