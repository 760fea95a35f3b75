// Byte translation for TYPE E transfers: EBCDIC on the wire, 8-bit ASCII (ISO 8859-1) locally.
#pragma once

#include "platform/wintypes.h"

// EBCDIC byte -> local byte. A permutation of the 256 values (IBM code page 037 with the line
// feed at 0x15 and a few punctuation marks moved), so no byte is lost either way.
extern const BYTE EbcdicToAsciiTable[256];
// The exact inverse of EbcdicToAsciiTable.
extern const BYTE AsciiToEbcdicTable[256];

// Translate n bytes of source into destination (which may be source) and return destination.
BYTE* EbcdicToAscii(BYTE* destination, const BYTE* source, DWORD n);
BYTE* AsciiToEbcdic(BYTE* destination, const BYTE* source, DWORD n);
