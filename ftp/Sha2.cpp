/*
 * Computes SHA-256 or SHA-512 through one OpenSSL digest context that the object owns. m_failed
 * ties the calls together: after a failed setup or Update, or once Final has run, later calls
 * return false without touching the context.
 */
#include "ftp/Sha2.h"

LibrarySha::LibrarySha(const EVP_MD* md) {
    m_context = md ? OpenSslFunctionTable.EVP_MD_CTX_new() : nullptr;
    m_failed = !m_context || OpenSslFunctionTable.EVP_DigestInit_ex(m_context, md, nullptr) != 1;
}

LibrarySha::~LibrarySha() {
    if (m_context) OpenSslFunctionTable.EVP_MD_CTX_free(m_context);
}

bool LibrarySha::Update(const BYTE* data, LONG length) {
    // A negative length is refused without setting m_failed, so the message so far can still go
    // on.
    if (m_failed || length < 0) return false;
    if (length == 0) return true;
    m_failed = OpenSslFunctionTable.EVP_DigestUpdate(m_context, data, length) != 1;
    return !m_failed;
}

bool LibrarySha::Final(BYTE* digest) {
    if (m_failed) return false;
    unsigned int written = 0;
    m_failed = OpenSslFunctionTable.EVP_DigestFinal_ex(m_context, digest, &written) != 1;
    // Spent either way: a second Final would digest an empty message.
    const bool ok = !m_failed;
    m_failed = true;
    return ok;
}

CSHA256::CSHA256() : LibrarySha(OpenSslFunctionTable.EVP_sha256()) {}

CSHA512::CSHA512() : LibrarySha(OpenSslFunctionTable.EVP_sha512()) {}
