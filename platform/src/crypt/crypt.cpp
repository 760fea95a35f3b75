/*
 * Provides the CryptoAPI provider calls for a process without stored keys, where what a provider
 * can really do is fill buffers with random bytes from the kernel. Acquiring hands out one shared
 * handle value and raises a process-wide count, which releasing lowers. The other calls check the
 * handle against both before they work.
 */
#include "platform/crypt.h"

#include <errno.h>
#include <sys/random.h>

#include <atomic>

#include "platform/kernel.h"

namespace {

// Contexts are key-less; the handle only needs to be recognisable and non-zero.
constexpr HCRYPTPROV kContextTag = 0x5A455643;  // "ZEVC"
// Acquires not yet released, over all threads. Handles share one value, so each stays usable until
// this count returns to zero.
std::atomic<long> g_open{0};

BOOL Fail(HRESULT code) {
    SetLastError(DWORD(code));
    return FALSE;
}

BOOL Acquire(HCRYPTPROV* out, bool hasContainer, DWORD type, DWORD flags) {
    // A plain Win32 code is cast, not converted, so GetLastError gives back
    // ERROR_INVALID_PARAMETER itself.
    if (!out) return Fail(HRESULT(ERROR_INVALID_PARAMETER));
    *out = 0;
    if (type != PROV_RSA_FULL && type != PROV_RSA_AES && type != PROV_RSA_SCHANNEL)
        return Fail(NTE_PROV_TYPE_NOT_DEF);
    // A bit outside these four fails the call.
    if (flags & ~(CRYPT_VERIFYCONTEXT | CRYPT_SILENT | CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET))
        return Fail(NTE_BAD_FLAGS);
    // A named container would hold keys inside the provider; there are none here.
    if (hasContainer || (flags & CRYPT_NEWKEYSET)) return Fail(NTE_BAD_KEYSET);
    ++g_open;
    *out = kContextTag;
    return TRUE;
}

bool Valid(HCRYPTPROV h) {
    return h == kContextTag && g_open > 0;
}

}  // namespace

BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR container, LPCSTR, DWORD type, DWORD flags) {
    // A null and an empty container name both mean that none was asked for.
    return Acquire(phProv, container && *container, type, flags);
}

BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR container, LPCWSTR, DWORD type, DWORD flags) {
    return Acquire(phProv, container && *container, type, flags);
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD) {
    if (!Valid(hProv)) return Fail(HRESULT(ERROR_INVALID_HANDLE));
    --g_open;
    return TRUE;
}

BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD len, BYTE* buf) {
    if (!Valid(hProv)) return Fail(HRESULT(ERROR_INVALID_HANDLE));
    if (!buf && len) return Fail(HRESULT(ERROR_INVALID_PARAMETER));
    DWORD done = 0;
    while (done < len) {
        // getrandom may deliver less than requested, so the loop goes on from done. An interrupted
        // call is repeated with done unchanged, and a zero len makes no call.
        ssize_t n = getrandom(buf + done, len - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(NTE_FAIL);
        }
        done += DWORD(n);
    }
    return TRUE;
}

BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD, HCRYPTKEY* phUserKey) {
    if (phUserKey) *phUserKey = 0;
    if (!Valid(hProv)) return Fail(HRESULT(ERROR_INVALID_HANDLE));
    return Fail(NTE_NO_KEY);
}
