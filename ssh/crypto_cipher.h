// Symmetric ciphers of the SSH transport. One object serves one direction of one key set: it gets
// its key and IV once, and its context keeps the CBC chain or the CTR counter from one packet to
// the next.
#pragma once

#include <memory>

#include "net/openssl_functions.h"

// The "none" cipher and the base of the others.
class cryptoSSH2 {
  public:
    cryptoSSH2() = default;
    virtual ~cryptoSSH2() = default;
    cryptoSSH2(const cryptoSSH2&) = delete;
    cryptoSSH2& operator=(const cryptoSSH2&) = delete;

    virtual void SetKey(const unsigned char* key);
    virtual void SetIV(const unsigned char* iv);
    // Whole blocks only; output may be the input. False when the cipher cannot run: the
    // connection must end then, since nothing may go out or be read unprotected.
    virtual bool Encrypt(unsigned char* output, const unsigned char* input, int length);
    virtual bool Decrypt(unsigned char* output, const unsigned char* input, int length);

    const char* name = "none";
    int blockSize = 8;
    int keyLength = 0;
};

struct EvpCipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { OpenSslFunctionTable.EVP_CIPHER_CTX_free(ctx); }
};

// A cipher of the library's EVP family, without padding.
class cryptoEVP : public cryptoSSH2 {
  public:
    cryptoEVP(int keyBytes, int ivBytes, const EVP_CIPHER* cipher);
    ~cryptoEVP() override;

    void SetKey(const unsigned char* key) override;
    void SetIV(const unsigned char* iv) override;
    bool Encrypt(unsigned char* output, const unsigned char* input, int length) override;
    bool Decrypt(unsigned char* output, const unsigned char* input, int length) override;

  private:
    bool Start(bool encrypt);
    bool Run(unsigned char* output, const unsigned char* input, int length, bool encrypt);

    const EVP_CIPHER* cipher_;
    std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxFree> ctx_;
    bool failed_ = false;
    bool encrypting_ = false;
    bool hasKey_ = false;
    bool hasIv_ = false;
    unsigned char key_[EVP_MAX_KEY_LENGTH] = {};
    unsigned char iv_[EVP_MAX_IV_LENGTH] = {};
    int ivLength_;
};

class crypto2DES3 : public cryptoEVP {
  public:
    crypto2DES3();
};
class cryptoBF2 : public cryptoEVP {
  public:
    cryptoBF2();
};
class cryptoAES128 : public cryptoEVP {
  public:
    cryptoAES128();
};
class cryptoAES192 : public cryptoEVP {
  public:
    cryptoAES192();
};
class cryptoAES256 : public cryptoEVP {
  public:
    cryptoAES256();
};
class cryptoAES128ctr : public cryptoEVP {
  public:
    cryptoAES128ctr();
};
class cryptoAES192ctr : public cryptoEVP {
  public:
    cryptoAES192ctr();
};
class cryptoAES256ctr : public cryptoEVP {
  public:
    cryptoAES256ctr();
};
class cryptoRijndael128 : public cryptoAES128 {
  public:
    cryptoRijndael128();
};
class cryptoRijndael192 : public cryptoAES192 {
  public:
    cryptoRijndael192();
};
class cryptoRijndael256 : public cryptoAES256 {
  public:
    cryptoRijndael256();
};
class cryptoRijndaelCBC : public cryptoRijndael256 {
  public:
    cryptoRijndaelCBC();
};

// A new cipher object for an SSH cipher name, or null for a name this client does not have.
std::unique_ptr<cryptoSSH2> NewCipherByName(const char* name);
