// The control channel's command sender: one command line at a time, offered to the host
// (PreTranslateCommand) before it goes out in UTF-8 or the ANSI code page.
#pragma once

#include "platform/windows.h"

// What the sender needs from the object it sends for.
class FtpCommandHost {
  public:
    virtual ~FtpCommandHost() = default;
    // PreTranslateCommand with the command line (CR LF included); the host may replace it.
    // False when the object was released inside the event.
    virtual bool FirePreTranslateCommand(CComBSTR& line) = 0;
    // Hands the bytes to the control socket's Send.
    virtual int SendControl(const char* bytes, int length) = 0;
};

struct FtpCommandFields {
    CComBSTR& lastCommand;
    BOOL& awaitingReply;
    BOOL& utf8Encoding;
};

enum class FtpSendResult {
    Sent,
    Refused,   // the command text holds CR, LF or NUL: nothing was sent (error 380)
    Released,  // the object was released inside PreTranslateCommand: nothing was sent
};

// Sends command (without its line end). A command that holds CR, LF or NUL is refused before
// anything happens, so that no text from a property or path can smuggle in a second command;
// what the host puts in its place in PreTranslateCommand is sent as it stands.
FtpSendResult FtpSendCommand(FtpCommandFields& f, FtpCommandHost& host, BSTR command);

// The same for a command in the ANSI code page.
FtpSendResult FtpSendCommandA(FtpCommandFields& f, FtpCommandHost& host, const char* command);

// The error code a refused command is reported with ("Invalid Property Value.").
inline constexpr LONG kFtpUnsafeCommandError = 380;
