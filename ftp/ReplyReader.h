// The control channel's reply reader: assembles complete single-line and multi-line replies
// from the received bytes, lets the host rewrite them (PreTranslateReply), reports them
// (FTPReply), and keeps replies nobody waits for (keep-alive NOOPs, commands whose operation
// already ended) from answering the command that is waiting.
//
// The main object forwards its reader members here with the fields it owns and an
// FtpReplyHost for the socket and the events; tests drive it with a scripted host.
#pragma once

#include "component/ByteBuffer.h"
#include "platform/windows.h"

// What the reader needs from the object it reads for.
class FtpReplyHost {
  public:
    virtual ~FtpReplyHost() = default;
    // One Receive on the control socket; the byte count, or 0 or less when nothing came.
    virtual int ReceiveControl(char* buffer, int length) = 0;
    // The events; false when the object was released inside the event.
    virtual bool FirePreTranslateReply(SHORT& code, CComBSTR& text) = 0;
    virtual bool FireFtpReply(BSTR command, SHORT code, BSTR text) = 0;
    // The session State (StatesEnum value) now.
    virtual LONG CurrentState() = 0;
    // The DebugFile path in UTF-8, empty when no debug log is kept.
    virtual const char* DebugPath() = 0;
};

// The main object's fields the reader works on.
struct FtpReplyFields {
    CByteBuffer& replyBuffer;
    CByteBuffer& replySnapshot;
    BOOL& reprocessReply;
    CComBSTR& lastCommand;
    CComBSTR& lastReplyText;
    SHORT& replyCode;
    LONG& lastReplyCode;
    // Keep-alive NOOPs sent while a command was outstanding: their replies are told apart by
    // their 200 code.
    LONG& pendingNoops;
    // Replies owed to commands nobody waits for any more (a NOOP sent while idle, a command
    // whose operation ended before its reply came): the next final replies are theirs whatever
    // their code, and are dropped after their events.
    LONG& discardReplies;
    // A command has been sent and its final reply not yet read.
    BOOL& awaitingReply;
    BOOL& utf8Encoding;
    // Bytes of lines that could not start a reply, dropped since the last complete reply: a
    // server that sends only those is held to the bound of one reply.
    DWORD& strayBytes;
};

// What the readers return when the buffered bytes break the reply bounds (ftp/ReplyScan.h):
// no reply can come of them, and the session must end.
inline constexpr LONG kFtpReplyOverBounds = -1;

// One receive and the examination of the buffered bytes: the code of the complete reply at the
// front of replyBuffer (left there for the handler), or 0 when none is complete, when the object
// was released inside an event, or when State is Disconnected after FTPReply;
// kFtpReplyOverBounds when the server has sent more than a reply may hold. Events fire only
// for new bytes or after the previous reply was consumed.
LONG FtpReadServerResponse(FtpReplyFields& f, FtpReplyHost& host);

// FtpReadServerResponse with replies nobody waits for dropped, keep-alive 200 replies swallowed
// and a 225 after a 426 skipped; 0 when no reply is ready yet, kFtpReplyOverBounds as above.
LONG FtpGetServerResponse(FtpReplyFields& f, FtpReplyHost& host);

// Removes the reply at the front of replyBuffer; the next read reports the one behind it.
void FtpConsumeCommand(FtpReplyFields& f, const char* debugPath = nullptr);

// Swallows buffered 200 replies while keep-alive NOOPs are outstanding.
void FtpConsumeNoopReplies(FtpReplyFields& f, const char* debugPath = nullptr);

// The keep-alive timer sent a NOOP. State Connected with no command outstanding means idle: the
// next reply is the NOOP's, whatever its code.
void FtpNoteKeepAliveSent(FtpReplyFields& f, LONG state);

// An operation has ended (Done). A command still unanswered has its late reply dropped instead
// of answering the next command; buffered keep-alive replies are swallowed.
void FtpNoteOperationEnded(FtpReplyFields& f, const char* debugPath = nullptr);

// Resets the reader's fields for a new connection.
void FtpResetReplyFields(FtpReplyFields& f);
