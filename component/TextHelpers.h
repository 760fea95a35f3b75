// Small text helpers shared by the protocol code: path separators, reply codes, field splits
// and the IPv6 text form.
#pragma once

#include "platform/bstr.h"

// Server paths use "/"; local paths use this platform's separator, which is also "/", so a
// server path needs no change on its way to the local disk.
constexpr char kLocalSeparator = '/';

// Server path -> local path form, in place.
void ToBackslashes(char* text);
void SlashesToBackslashes(BSTR text);
// Local or host-given path -> server path form: every backslash becomes "/", in place.
void ToSlashes(char* text);
void BstrToSlashes(BSTR text);

// The leading three-digit FTP reply code, or 0 when the text does not start with three digits.
int ParseReplyCode(const char* text);

// Splits text at every delimiter (each replaced by NUL) into at most maxCount fields, storing
// each field's start offset; the rest of the text after the last stored field is not looked
// at. Returns the number of fields; an empty text is one empty field.
int SplitAtChar(char delimiter, char* text, int* offsets, int maxCount);

// The RFC 5952 text of an IPv6 address given as eight 16-bit groups in network byte order.
// out must hold at least 40 bytes.
void FormatIPv6(const WORD groups[8], char* out);
