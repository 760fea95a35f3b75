/*
 * Converts control channel text between wide strings and UTF-8 or ANSI bytes, and checks command
 * text for characters that would split a line. Both converters first ask for the size and then
 * fill a buffer of just that size. Empty input and a failed conversion both give an empty result,
 * so a caller cannot tell them apart.
 */
#include "ftp/ControlText.h"

CComBSTR FtpDecodeReplyText(const char* bytes, DWORD length, bool utf8) {
    const UINT page = utf8 ? CP_UTF8 : CP_ACP;
    if (!bytes || length == 0) return CComBSTR(u"");
    // With an explicit length no terminator is counted: the two UTF-8 bytes of "é" give n = 1.
    const int n = MultiByteToWideChar(page, 0, bytes, static_cast<int>(length), nullptr, 0);
    if (n <= 0) return CComBSTR(u"");
    std::u16string wide(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(page, 0, bytes, static_cast<int>(length), wide.data(), n);
    return CComBSTR(std::u16string_view(wide));
}

std::string FtpEncodeReplyText(BSTR text, bool utf8) {
    const UINT page = utf8 ? CP_UTF8 : CP_ACP;
    const int length = static_cast<int>(SysStringLen(text));
    if (length == 0) return {};
    const int n = WideCharToMultiByte(page, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(page, 0, text, length, narrow.data(), n, nullptr, nullptr);
    return narrow;
}

bool FtpIsSafeCommandText(const OLECHAR* text, UINT length) {
    for (UINT i = 0; i < length; ++i) {
        if (text[i] == u'\r' || text[i] == u'\n' || text[i] == u'\0') return false;
    }
    return true;
}

bool FtpIsSafeCommandText(BSTR text) {
    return FtpIsSafeCommandText(text, SysStringLen(text));
}
