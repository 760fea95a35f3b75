/*
 * Maps SSH cipher names to objects that encrypt or decrypt whole blocks through OpenSSL. A caller
 * gets an object from NewCipherByName, gives it a key and an IV, then passes it data. The library
 * context is built on the first Encrypt or Decrypt call, which also fixes the object's direction,
 * and it is kept so that chaining or counting continues across calls.
 */
#include "ssh/crypto_cipher.h"

#include <cstring>
#include <string_view>

void cryptoSSH2::SetKey(const unsigned char*) {}
void cryptoSSH2::SetIV(const unsigned char*) {}

bool cryptoSSH2::Encrypt(unsigned char* output, const unsigned char* input, int length) {
    // memmove, because the two buffers may overlap without being equal.
    if (output != input) std::memmove(output, input, static_cast<size_t>(length));
    return true;
}

bool cryptoSSH2::Decrypt(unsigned char* output, const unsigned char* input, int length) {
    return Encrypt(output, input, length);
}

// The IV length doubles as the block size, so the CTR ciphers also take only multiples of 16
// bytes.
cryptoEVP::cryptoEVP(int keyBytes, int ivBytes, const EVP_CIPHER* cipher)
    : cipher_(cipher), ivLength_(ivBytes) {
    keyLength = keyBytes;
    blockSize = ivBytes;
}

cryptoEVP::~cryptoEVP() {
    // OPENSSL_cleanse is used because a plain memset on memory about to die may be optimised away.
    OpenSslFunctionTable.OPENSSL_cleanse(key_, sizeof key_);
    OpenSslFunctionTable.OPENSSL_cleanse(iv_, sizeof iv_);
}

// Key and IV are taken once; a cipher object is never re-keyed.
void cryptoEVP::SetKey(const unsigned char* key) {
    // A null key leaves hasKey_ false, which makes Start refuse later. Otherwise the caller must
    // supply at least keyLength readable bytes.
    if (hasKey_ || !key) return;
    std::memcpy(key_, key, static_cast<size_t>(keyLength));
    hasKey_ = true;
}

void cryptoEVP::SetIV(const unsigned char* iv) {
    if (hasIv_ || !iv) return;
    std::memcpy(iv_, iv, static_cast<size_t>(ivLength_));
    hasIv_ = true;
}

bool cryptoEVP::Start(bool encrypt) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    if (!cipher_ || !hasKey_ || (ivLength_ > 0 && !hasIv_)) return false;
    ctx_.reset(t.EVP_CIPHER_CTX_new());
    if (!ctx_) return false;
    int ok = encrypt ? t.EVP_EncryptInit_ex(ctx_.get(), cipher_, nullptr, key_, iv_)
                     : t.EVP_DecryptInit_ex(ctx_.get(), cipher_, nullptr, key_, iv_);
    // With padding on, decryption would hold back the last block and Run's check that output
    // length equals input length would fail.
    if (ok != 1 || t.EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) != 1) {
        ctx_.reset();
        return false;
    }
    encrypting_ = encrypt;
    return true;
}

bool cryptoEVP::Run(unsigned char* output, const unsigned char* input, int length, bool encrypt) {
    // Failure is permanent: if the first call comes before the key is set, a later SetKey does not
    // revive the object.
    if (failed_) return false;
    if (!ctx_ && !Start(encrypt)) {
        failed_ = true;
        return false;
    }
    // One object serves one direction; using it the other way would break the chain.
    if (encrypting_ != encrypt || length % blockSize != 0) return false;
    // The refusal above leaves failed_ unset and the chain untouched: 20 bytes with a 16-byte
    // block are rejected, yet 32 bytes afterwards still work. An empty first call succeeds here
    // but has already fixed the direction.
    if (length == 0) return true;
    int produced = 0;
    int ok =
        encrypt
            ? OpenSslFunctionTable.EVP_EncryptUpdate(ctx_.get(), output, &produced, input, length)
            : OpenSslFunctionTable.EVP_DecryptUpdate(ctx_.get(), output, &produced, input, length);
    if (ok != 1 || produced != length) {
        failed_ = true;
        return false;
    }
    return true;
}

bool cryptoEVP::Encrypt(unsigned char* output, const unsigned char* input, int length) {
    return Run(output, input, length, true);
}

bool cryptoEVP::Decrypt(unsigned char* output, const unsigned char* input, int length) {
    return Run(output, input, length, false);
}

crypto2DES3::crypto2DES3() : cryptoEVP(24, 8, OpenSslFunctionTable.EVP_des_ede3_cbc()) {
    name = "3des-cbc";
}
// Blowfish keys vary in length and Start sets none, so 16 has to match the library's default.
cryptoBF2::cryptoBF2() : cryptoEVP(16, 8, OpenSslFunctionTable.EVP_bf_cbc()) {
    name = "blowfish-cbc";
}
cryptoAES128::cryptoAES128() : cryptoEVP(16, 16, OpenSslFunctionTable.EVP_aes_128_cbc()) {
    name = "aes128-cbc";
}
cryptoAES192::cryptoAES192() : cryptoEVP(24, 16, OpenSslFunctionTable.EVP_aes_192_cbc()) {
    name = "aes192-cbc";
}
cryptoAES256::cryptoAES256() : cryptoEVP(32, 16, OpenSslFunctionTable.EVP_aes_256_cbc()) {
    name = "aes256-cbc";
}
cryptoAES128ctr::cryptoAES128ctr() : cryptoEVP(16, 16, OpenSslFunctionTable.EVP_aes_128_ctr()) {
    name = "aes128-ctr";
}
cryptoAES192ctr::cryptoAES192ctr() : cryptoEVP(24, 16, OpenSslFunctionTable.EVP_aes_192_ctr()) {
    name = "aes192-ctr";
}
cryptoAES256ctr::cryptoAES256ctr() : cryptoEVP(32, 16, OpenSslFunctionTable.EVP_aes_256_ctr()) {
    name = "aes256-ctr";
}
// The base constructor has already set up AES-128-CBC; only the name is replaced.
cryptoRijndael128::cryptoRijndael128() {
    name = "rijndael128-cbc";
}
cryptoRijndael192::cryptoRijndael192() {
    name = "rijndael192-cbc";
}
cryptoRijndael256::cryptoRijndael256() {
    name = "rijndael256-cbc";
}
// The one domain under which peers know this alias.
cryptoRijndaelCBC::cryptoRijndaelCBC() {
    name = "rijndael-cbc@lysator.liu.se";
}

namespace {

// Gives each cipher type a factory of the same signature, so the table can hold plain function
// pointers.
template <class T>
std::unique_ptr<cryptoSSH2> Make() {
    return std::make_unique<T>();
}

struct CipherName {
    std::string_view name;
    std::unique_ptr<cryptoSSH2> (*make)();
};

constexpr CipherName kCiphers[] = {
    {"none", Make<cryptoSSH2>},
    {"3des-cbc", Make<crypto2DES3>},
    {"blowfish-cbc", Make<cryptoBF2>},
    {"aes128-cbc", Make<cryptoAES128>},
    {"aes192-cbc", Make<cryptoAES192>},
    {"aes256-cbc", Make<cryptoAES256>},
    {"aes128-ctr", Make<cryptoAES128ctr>},
    {"aes192-ctr", Make<cryptoAES192ctr>},
    {"aes256-ctr", Make<cryptoAES256ctr>},
    {"rijndael128-cbc", Make<cryptoRijndael128>},
    {"rijndael192-cbc", Make<cryptoRijndael192>},
    {"rijndael256-cbc", Make<cryptoRijndael256>},
    {"rijndael-cbc@lysator.liu.se", Make<cryptoRijndaelCBC>},
};

}  // namespace

// Matching is exact and case-sensitive. "none" yields a working pass-through object, not null.
// Constructors fetch their cipher through OpenSslFunctionTable, so that must be ready first.
std::unique_ptr<cryptoSSH2> NewCipherByName(const char* name) {
    if (!name) return nullptr;
    for (const CipherName& c : kCiphers)
        if (c.name == name) return c.make();
    return nullptr;
}
