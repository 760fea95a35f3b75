// Texts made from a reply for the host: the Banner text, the failure text of a refused
// command, and the SiteReply text.
#pragma once

#include <string>

#include "component/ByteBuffer.h"
#include "platform/windows.h"

// The greeting without its reply codes: each line loses its leading digits and one blank or
// hyphen after them, and ends with CR LF; the unterminated rest after the last line counts as
// one more line (so a complete reply ends with an extra CR LF). Read in the ANSI code page.
CComBSTR FtpBannerText(const CByteBuffer& reply);

// The failure text of a reply: its first line from the fifth character, up to CR, LF or NUL,
// in the ANSI code page; empty when the line is only the code.
CComBSTR FtpReplyErrorText(const CByteBuffer& reply);

// The checksum of a 2xx reply to XCRC, XMD5, XSHA1, XSHA256 or XSHA512: the reply's last line
// (its only one, unless it is multi-line) from its fifth character, up to CR, LF or NUL,
// zero-padded on the left to eight characters (a short CRC-32 lost its leading zeros), at
// most 1023 characters kept; bytes as received.
std::string FtpChecksumReplyText(const CByteBuffer& reply);

// A SITE reply as reported, without its codes: a line that begins with a blank loses that
// blank, a longer line its first four characters (code and separator), lines of one to four
// characters stay whole; empty lines go; the rest joined by CR LF.
CComBSTR FtpSiteReplyText(BSTR reply);
