/*
 * Checks the SSH key objects for RSA, DSS and ECDSA against Paramiko as an independent peer.
 * PeerKeys supplies a public blob, a PEM private key and a signature over kData for each kind.
 * NewKeyObject makes an empty object that then takes a public blob, while NewSigningObject loads
 * the same key with its private part, so signatures are checked in both directions. SshString and
 * Join build good and malformed blobs from parts. Verify is expected to give 1 for a valid
 * signature, 0 for a well-formed one that does not match and -1 for one that cannot be parsed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "python_peer.h"
#include "ssh/crypto_dss.h"
#include "ssh/crypto_ecdh.h"
#include "ssh/crypto_rsa.h"
#include "ssh_test_support.h"

namespace {

const Bytes kData = FromHex("5369676e6564206279207468652070656572");  // "Signed by the peer"

struct PeerKey {
    std::string kind;
    Bytes blob;
    std::string pem;
    Bytes signature;
};

// Keys and signatures made by Paramiko, once for the whole suite.
const std::vector<PeerKey>& PeerKeys() {
    // The initialiser is not run again after a script failure, so the list would stay short or
    // empty for the rest of the run. Loops over it would then pass without checking anything,
    // which is why the first test asserts the count.
    static const std::vector<PeerKey> keys = [] {
        std::vector<PeerKey> out;
        std::istringstream lines(RunPython("paramiko_keys.py make " + ToHex(kData)));
        std::string kind, blob, pem, sig;
        // One record per line: the kind as text, then blob, PEM and signature in hex, so that the
        // PEM's line breaks cannot split a record. An incomplete last record is dropped.
        while (lines >> kind >> blob >> pem >> sig) {
            Bytes pemBytes = FromHex(pem);
            out.push_back(
                {kind, FromHex(blob), std::string(pemBytes.begin(), pemBytes.end()), FromHex(sig)});
        }
        return out;
    }();
    return keys;
}

// Gives null for an unknown kind, and the callers use the result unchecked, so a new kind in the
// helper script needs its line here as well.
std::unique_ptr<cryptoKEX> NewKeyObject(const std::string& kind) {
    if (kind == "ssh-rsa") return std::make_unique<cryptoRSA>();
    if (kind == "ssh-dss") return std::make_unique<cryptoDSS>();
    if (kind == "ecdsa-sha2-nistp256") return std::make_unique<cryptECDH256>();
    if (kind == "ecdsa-sha2-nistp384") return std::make_unique<cryptECDH384>();
    if (kind == "ecdsa-sha2-nistp521") return std::make_unique<cryptECDH521>();
    return nullptr;
}

// The same key with its private part, read from the peer's PEM text.
std::unique_ptr<cryptoKEX> NewSigningObject(const PeerKey& key) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    // The BIO reads straight from key.pem without copying it, so the string has to stay alive
    // until the PEM is parsed.
    BIO* bio = t.BIO_new_mem_buf(key.pem.data(), static_cast<int>(key.pem.size()));
    EVP_PKEY* pkey = t.PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    t.BIO_free(bio);
    if (!pkey) return nullptr;
    std::unique_ptr<cryptoKEX> out;
    if (key.kind == "ssh-rsa") {
        // The get1 calls take a reference of their own, so the key handed to the object outlives
        // the EVP_PKEY_free below.
        out = std::make_unique<cryptoRSA>(t.EVP_PKEY_get1_RSA(pkey));
    } else if (key.kind == "ssh-dss") {
        out = std::make_unique<cryptoDSS>(t.EVP_PKEY_get1_DSA(pkey));
    } else {
        // Whatever is not RSA or DSS is taken to be ECDSA; the cast is unchecked and holds only
        // while NewKeyObject returns cryptECDH types for the remaining kinds. A key that Adopt
        // refuses gives null, like an unreadable PEM.
        out = NewKeyObject(key.kind);
        if (!static_cast<cryptECDH*>(out.get())->Adopt(t.EVP_PKEY_get1_EC_KEY(pkey))) out.reset();
    }
    t.EVP_PKEY_free(pkey);
    return out;
}

// A missing blob becomes empty bytes, so a comparison fails with a message instead of crashing.
// The buffer is copied and not freed here.
Bytes BlobBytes(CByteBuffer* blob) {
    if (!blob) return {};
    return Bytes(blob->GetData(), blob->GetData() + blob->GetLength());
}

int VerifyWith(cryptoKEX& key, const Bytes& signature, const Bytes& data) {
    return key.Verify(signature.data(), static_cast<DWORD>(signature.size()), data.data(),
                      static_cast<DWORD>(data.size()), 0);
}

// Frames the bytes as an SSH string, a four-byte big-endian length and then the body: "ssh-dss"
// becomes 00000007 and 7 characters, 11 bytes in all.
Bytes SshString(const Bytes& body) {
    CByteBuffer b;
    b.PutString(body.data(), static_cast<DWORD>(body.size()));
    return Bytes(b.GetData(), b.GetData() + b.GetLength());
}
Bytes SshString(const char* text) {
    return SshString(Bytes(text, text + std::strlen(text)));
}
// Adds no lengths of its own; each part must already carry its framing.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(PublicKeyObjects, ReadPeerKeysAndVerifyTheirSignatures) {
    ASSERT_EQ(PeerKeys().size(), 5u);
    for (const PeerKey& key : PeerKeys()) {
        SCOPED_TRACE(key.kind);
        auto object = NewKeyObject(key.kind);
        CByteBuffer in;
        in.Append(key.blob.data(), static_cast<DWORD>(key.blob.size()));
        ASSERT_EQ(object->SetPublicKeyBlob(in), 1);
        // The key object has to consume the whole blob.
        EXPECT_EQ(in.GetLength(), 0u);
        EXPECT_EQ(ToHex(BlobBytes(object->GetPublicKeyBlob())), ToHex(key.blob));

        EXPECT_EQ(VerifyWith(*object, key.signature, kData), 1);
        Bytes otherData = kData;
        // One flipped bit in the message leaves the signature well formed, so the answer is 0 and
        // not -1.
        otherData[0] ^= 1;
        EXPECT_EQ(VerifyWith(*object, key.signature, otherData), 0);
        Bytes trailing = key.signature;
        trailing.push_back(0);
        EXPECT_EQ(VerifyWith(*object, trailing, kData), -1);
        // The inner length now promises one byte more than is left.
        Bytes truncated(key.signature.begin(), key.signature.end() - 1);
        EXPECT_EQ(VerifyWith(*object, truncated, kData), -1);
        // The right signature bytes under another algorithm's name.
        CByteBuffer sig;
        sig.Append(key.signature.data(), static_cast<DWORD>(key.signature.size()));
        // Steps over the algorithm name, so that the next GetString returns the inner signature.
        sig.GetString();
        DWORD innerLength = 0;
        CByteBuffer::Block inner = sig.GetString(&innerLength);
        Bytes renamed = Join(
            {SshString("ssh-ed25519"), SshString(Bytes(inner.get(), inner.get() + innerLength))});
        EXPECT_EQ(VerifyWith(*object, renamed, kData), -1);
    }
}

TEST(PublicKeyObjects, SignaturesWeMakeVerifyInThePeer) {
    std::string requests;
    for (const PeerKey& key : PeerKeys()) {
        auto signer = NewSigningObject(key);
        ASSERT_TRUE(signer) << key.kind;
        CByteBuffer::Block sig;
        DWORD length = 0;
        // Sign reports success as 0, whereas Verify reports it as 1.
        ASSERT_EQ(signer->Sign(sig, length, kData.data(), static_cast<DWORD>(kData.size()), 0), 0)
            << key.kind;
        Bytes sigBytes(sig.get(), sig.get() + length);
        // Checked here first, so a failure in the peer alone points to a difference between the
        // two implementations.
        EXPECT_EQ(VerifyWith(*signer, sigBytes, kData), 1) << key.kind;
        requests +=
            key.kind + " " + ToHex(key.blob) + " " + ToHex(kData) + " " + ToHex(sigBytes) + "\n";
    }
    // The script answers one line per request, in order, so the position of a wrong line tells
    // which key failed.
    EXPECT_EQ(RunPython("paramiko_keys.py verify", requests), "1\n1\n1\n1\n1\n");
}

TEST(PublicKeyObjects, RefuseMalformedKeyBlobs) {
    // Both are mpints with their length in front. The modulus starts with 00 because the top bit
    // of c5 would otherwise make it negative, hence 5 bytes for a 4-byte number.
    const Bytes e = FromHex("00000003010001"), n = FromHex("0000000500c5a1b2c3");
    const Bytes p256 =
        FromHex("0000001365636473612d736861322d6e69737470323536000000086e69737470323536");
    struct Case {
        const char* what;
        std::function<std::unique_ptr<cryptoKEX>()> make;
        Bytes blob;
    };
    // A point on no curve: the generator's x with y + 1.
    Bytes offCurve = FromHex(
        "0000004104"
        "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
        "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f6");
    // Length 0x41 is 65: the 04 mark of an uncompressed point and two coordinates of 32 bytes.
    // Taking one off the last byte of y, f6 to f5, puts the point back on the curve.
    Bytes generator = offCurve;
    generator.back() = 0xf5;
    // Each blob has a single defect. The overlong RSA number claims 0x100 = 256 bytes and brings
    // one, DSS needs four numbers and gets three, and the P-384 object is offered a blob that is
    // valid for P-256.
    const Case cases[] = {
        {"rsa: other name", [] { return std::make_unique<cryptoRSA>(); },
         Join({SshString("ssh-dss"), e, n})},
        {"rsa: modulus missing", [] { return std::make_unique<cryptoRSA>(); },
         Join({SshString("ssh-rsa"), e})},
        {"rsa: length over the data", [] { return std::make_unique<cryptoRSA>(); },
         Join({SshString("ssh-rsa"), e, FromHex("00000100c5")})},
        {"dss: three numbers", [] { return std::make_unique<cryptoDSS>(); },
         Join({SshString("ssh-dss"), e, e, e})},
        {"ecdsa: other curve's name", [] { return std::make_unique<cryptECDH384>(); },
         Join({p256, generator})},
        {"ecdsa: compressed point", [] { return std::make_unique<cryptECDH256>(); },
         Join({p256, FromHex("0000002102"
                             "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296")})},
        {"ecdsa: point off the curve", [] { return std::make_unique<cryptECDH256>(); },
         Join({p256, offCurve})},
        {"ecdsa: point missing", [] { return std::make_unique<cryptECDH256>(); }, p256},
    };
    for (const Case& c : cases) {
        auto key = c.make();
        CByteBuffer in;
        in.Append(c.blob.data(), static_cast<DWORD>(c.blob.size()));
        EXPECT_EQ(key->SetPublicKeyBlob(in), 0) << c.what;
        EXPECT_EQ(key->GetPublicKeyBlob(), nullptr) << c.what;
    }
    // The generator itself is a valid public point.
    cryptECDH256 key;
    // The counterpart to the off-curve case: the framing is identical, so that refusal came from
    // the curve check.
    CByteBuffer in;
    Bytes good = Join({p256, generator});
    in.Append(good.data(), static_cast<DWORD>(good.size()));
    EXPECT_EQ(key.SetPublicKeyBlob(in), 1);
}

// DSS signatures also come as a DER SEQUENCE under "x509v3-sign-dss", and as the bare 40
// bytes for peers that want them.
TEST(PublicKeyObjects, DssSignatureForms) {
    const PeerKey* peer = nullptr;
    for (const PeerKey& k : PeerKeys())
        if (k.kind == "ssh-dss") peer = &k;
    ASSERT_TRUE(peer);
    auto signer = NewSigningObject(*peer);
    ASSERT_TRUE(signer);
    // Find a signature whose s is one byte short in DER; r takes its own minimal form, with the
    // leading zero DER needs when its top bit is set (how often that happens depends on q).
    Bytes raw;
    // Declared outside the loop because the checks below need the very message that the chosen
    // signature belongs to.
    Bytes data = kData;
    // The counter fills the first two bytes, so each try signs a different message. Roughly one
    // signature in 250 to 500 fits, which makes 20000 tries ample.
    for (int i = 0; i < 20000 && raw.empty(); ++i) {
        data[0] = static_cast<uint8_t>(i), data[1] = static_cast<uint8_t>(i >> 8);
        CByteBuffer::Block sig;
        DWORD length = 0;
        ASSERT_EQ(signer->Sign(sig, length, data.data(), static_cast<DWORD>(data.size()),
                               kCompatRawDssSignature),
                  0);
        ASSERT_EQ(length, 40u);
        // r is bytes 0 to 19 and s is bytes 20 to 39. s must start with one zero byte followed by
        // a byte from 01 to 7f, so that its DER form is exactly 19 bytes with no added zero.
        if (sig[0] != 0 && sig[20] == 0 && sig[21] != 0 && !(sig[21] & 0x80))
            raw.assign(sig.get(), sig.get() + 40);
    }
    ASSERT_FALSE(raw.empty());
    const bool rNeedsZero = (raw[0] & 0x80) != 0;
    // The sequence holds 2 + 20 bytes for r and 2 + 19 for s, 43 = 0x2b; a leading zero on r makes
    // it 44 = 0x2c.
    Bytes der = {0x30, static_cast<uint8_t>(rNeedsZero ? 0x2c : 0x2b), 0x02,
                 static_cast<uint8_t>(rNeedsZero ? 21 : 20)};
    if (rNeedsZero) der.push_back(0x00);
    der.insert(der.end(), raw.begin(), raw.begin() + 20);
    der.push_back(0x02), der.push_back(19);
    der.insert(der.end(), raw.begin() + 21, raw.end());

    EXPECT_EQ(VerifyWith(*signer, Join({SshString("ssh-dss"), SshString(raw)}), data), 1);
    EXPECT_EQ(VerifyWith(*signer, Join({SshString("x509v3-sign-dss"), SshString(der)}), data), 1);
    Bytes badDer = der;
    badDer[1] = 0x7f;  // SEQUENCE length beyond the data
    EXPECT_EQ(VerifyWith(*signer, Join({SshString("x509v3-sign-dss"), SshString(badDer)}), data),
              -1);
    // Under the plain name the body must be 40 raw bytes; the DER form is 45 or 46 and counts as
    // malformed.
    EXPECT_EQ(VerifyWith(*signer, Join({SshString("ssh-dss"), SshString(der)}), data), -1);
    Bytes short39(raw.begin(), raw.end() - 1);
    EXPECT_EQ(VerifyWith(*signer, Join({SshString("ssh-dss"), SshString(short39)}), data), -1);
}

// Peers that drop leading zero bytes of an RSA signature are understood; a signature longer
// than the modulus is not valid.
TEST(PublicKeyObjects, RsaSignatureLengths) {
    const PeerKey* peer = nullptr;
    for (const PeerKey& k : PeerKeys())
        if (k.kind == "ssh-rsa") peer = &k;
    ASSERT_TRUE(peer);
    auto signer = NewSigningObject(*peer);
    ASSERT_TRUE(signer);
    Bytes data = kData, sig;
    // RSA signing gives the same result for the same data, so the message has to change until a
    // signature happens to start with a zero byte.
    for (int i = 0; i < 20000 && sig.empty(); ++i) {
        data[0] = static_cast<uint8_t>(i), data[1] = static_cast<uint8_t>(i >> 8);
        CByteBuffer::Block blob;
        DWORD length = 0;
        ASSERT_EQ(signer->Sign(blob, length, data.data(), static_cast<DWORD>(data.size()), 0), 0);
        CByteBuffer in;
        in.Append(blob.get(), length);
        in.GetString();
        DWORD sigLength = 0;
        CByteBuffer::Block s = in.GetString(&sigLength);
        // Sign keeps leading zeros, so the length equals that of the 2048-bit modulus.
        ASSERT_EQ(sigLength, 256u);
        if (s[0] == 0) sig.assign(s.get(), s.get() + sigLength);
    }
    ASSERT_FALSE(sig.empty());
    Bytes stripped(sig.begin() + 1, sig.end());
    EXPECT_EQ(VerifyWith(*signer, Join({SshString("ssh-rsa"), SshString(stripped)}), data), 1);
    Bytes longer = sig;
    // The number is unchanged by the extra zero, so only the length of 257 bytes can cause the
    // refusal. It gives 0 because the framing is still correct.
    longer.insert(longer.begin(), 0);
    EXPECT_EQ(VerifyWith(*signer, Join({SshString("ssh-rsa"), SshString(longer)}), data), 0);
}

TEST(PublicKeyObjects, EqualsComparesAlgorithmAndPublicValues) {
    // Two separately loaded sets, so equality cannot come from comparing an object with itself.
    std::map<std::string, std::unique_ptr<cryptoKEX>> a, b;
    for (const PeerKey& key : PeerKeys()) {
        for (auto* side : {&a, &b}) {
            auto object = NewKeyObject(key.kind);
            CByteBuffer in;
            in.Append(key.blob.data(), static_cast<DWORD>(key.blob.size()));
            ASSERT_EQ(object->SetPublicKeyBlob(in), 1);
            (*side)[key.kind] = std::move(object);
        }
    }
    for (auto& [kind, key] : a) {
        for (auto& [otherKind, other] : b)
            EXPECT_EQ(key->Equals(*other), kind == otherKind) << kind << " vs " << otherKind;
        const std::string name = kind;  // a structured binding cannot be captured here
        auto signer = NewSigningObject(*std::find_if(PeerKeys().begin(), PeerKeys().end(),
                                                     [&](auto& k) { return k.kind == name; }));
        // The signer also holds the private part, which must not affect the comparison.
        EXPECT_TRUE(key->Equals(*signer)) << kind;
    }
}

}  // namespace
