// Text of the control channel: commands and replies in UTF-8 or the ANSI code page.
#pragma once

#include <string>

#include "platform/windows.h"

// length bytes of reply text as a BSTR, from UTF-8 or the ANSI code page.
CComBSTR FtpDecodeReplyText(const char* bytes, DWORD length, bool utf8);

// A BSTR (embedded NULs included) as UTF-8 or ANSI bytes.
std::string FtpEncodeReplyText(BSTR text, bool utf8);

// Whether text may go into a command line: no CR, LF or NUL, which would end the command early
// and let the rest be read as a command of its own.
bool FtpIsSafeCommandText(const OLECHAR* text, UINT length);
bool FtpIsSafeCommandText(BSTR text);
