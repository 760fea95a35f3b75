// The host-key text shown to the host in the HostFingerprint event.
#pragma once

#include <string>

#include "platform/oleauto.h"

// The fingerprint forms of the FingerprintAlg property.
enum SshFingerprintAlg { fpRAW = 0, fpHEX = 1, fpMD5 = 2, fpSHA1 = 3, fpSHA256 = 4, fpSHA512 = 5 };

// The text of a host-key blob in the given form; any value outside the table gives the SHA256
// form, so a host always sees a key to check. RAW maps each byte to one character U+0000 to
// U+00FF. Null only when memory or the digest fails.
BSTR FormatFingerprint(int fingerprintAlg, const BYTE* blob, DWORD length);

// Lower-case hex pairs joined by colons.
std::string ColonHex(const BYTE* bytes, DWORD length);

// A new BSTR of UTF-8 text; null for null.
BSTR BstrFromUtf8(const std::string& text);
