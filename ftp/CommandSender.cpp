/*
 * Turns one command text into a line on the control channel: the text is checked, recorded,
 * completed with CR LF, offered to the host, then encoded and sent. The ANSI entry point only
 * widens its text and takes the same path, so both give the same results. The fields are
 * references into the owner, so they must not be touched once the event has reported the owner
 * released.
 */
#include "ftp/CommandSender.h"

#include <string>

#include "ftp/ControlText.h"
#include "net/openssl_functions.h"

namespace {

// Command lines may carry a password or an account: their copies are wiped before they go.
void Wipe(void* data, size_t length) {
    if (data && length) OpenSslFunctionTable.OPENSSL_cleanse(data, length);
}

struct WipedLine {
    CComBSTR text;
    ~WipedLine() { Wipe(text.m_str, text.Length() * sizeof(OLECHAR)); }
};

}  // namespace

FtpSendResult FtpSendCommand(FtpCommandFields& f, FtpCommandHost& host, BSTR command) {
    // The check comes before lastCommand is stored, so a refused command leaves the fields as they
    // were.
    if (!FtpIsSafeCommandText(command)) return FtpSendResult::Refused;
    const UINT length = SysStringLen(command);
    f.lastCommand = CComBSTR(std::u16string_view(command ? command : u"", length));

    WipedLine line;
    std::u16string working(command ? command : u"", length);
    working += u"\r\n";
    line.text = CComBSTR(std::u16string_view(working));
    Wipe(working.data(), working.size() * sizeof(char16_t));
    if (!host.FirePreTranslateCommand(line.text)) return FtpSendResult::Released;

    std::string bytes = FtpEncodeReplyText(line.text, f.utf8Encoding != FALSE);
    // A line the host has emptied sends nothing and awaits no reply, yet the result is still Sent.
    if (!bytes.empty()) {
        // Whatever the host sent instead, a reply is owed for it.
        f.awaitingReply = TRUE;
        host.SendControl(bytes.data(), static_cast<int>(bytes.size()));
    }
    Wipe(bytes.data(), bytes.size());
    return FtpSendResult::Sent;
}

FtpSendResult FtpSendCommandA(FtpCommandFields& f, FtpCommandHost& host, const char* command) {
    const std::string text = command ? command : "";
    CComBSTR wide;
    const int n =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string buffer(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), buffer.data(),
                            n);
    }
    wide = CComBSTR(std::u16string_view(buffer));
    return FtpSendCommand(f, host, wide);
}
