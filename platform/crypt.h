// Cryptographic providers: random bytes from the system CSPRNG. Keys held inside a provider do
// not exist here: opening a named key container or asking for a user key fails clearly
// (NTE_BAD_KEYSET, NTE_NO_KEY through GetLastError).
#pragma once

#include "platform/winerror.h"
#include "platform/wintypes.h"

using HCRYPTPROV = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;

constexpr DWORD PROV_RSA_FULL = 1;
constexpr DWORD PROV_RSA_SCHANNEL = 12;
constexpr DWORD PROV_RSA_AES = 24;
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
constexpr DWORD CRYPT_NEWKEYSET = 0x8;
constexpr DWORD CRYPT_DELETEKEYSET = 0x10;
constexpr DWORD CRYPT_MACHINE_KEYSET = 0x20;
constexpr DWORD CRYPT_SILENT = 0x40;
constexpr DWORD AT_KEYEXCHANGE = 1;
constexpr DWORD AT_SIGNATURE = 2;

// Only key-less contexts (no container name, CRYPT_VERIFYCONTEXT or a default container) are
// available; they are what random bytes need.
BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider,
                          DWORD dwProvType, DWORD dwFlags);
BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider,
                          DWORD dwProvType, DWORD dwFlags);
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
// dwLen bytes from getrandom().
BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer);
// There are no provider-held keys: FALSE and NTE_NO_KEY.
BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
