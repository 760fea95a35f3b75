// A control channel for the reader units: each notification hands the reader one scripted
// piece of bytes, exactly as split (loopback TCP would merge them), or reads a real socket.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "component/ByteBuffer.h"
#include "ftp/CommandSender.h"
#include "ftp/ControlText.h"
#include "ftp/ReplyReader.h"
#include "net/win_socket.h"
#include "typelib/zevFtpKyrCom.h"

namespace zev::test {

inline std::string Narrow(BSTR text) {
    return FtpEncodeReplyText(text, true);
}

struct ReplyEvent {
    std::string command;
    SHORT code;
    std::string text;
};

class ScriptedControl : public FtpReplyHost, public FtpCommandHost {
  public:
    // The reader's fields, owned here as the main object owns them.
    CByteBuffer replyBuffer, replySnapshot;
    BOOL reprocessReply = 0;
    CComBSTR lastCommand, lastReplyText;
    SHORT replyCode = 0;
    LONG lastReplyCode = 0, pendingNoops = 0, discardReplies = 0;
    BOOL awaitingReply = 0, utf8Encoding = 0;
    DWORD strayBytes = 0;
    FtpReplyFields fields{replyBuffer,    replySnapshot, reprocessReply, lastCommand,
                          lastReplyText,  replyCode,     lastReplyCode,  pendingNoops,
                          discardReplies, awaitingReply, utf8Encoding,   strayBytes};
    FtpCommandFields commandFields{lastCommand, awaitingReply, utf8Encoding};

    // The host's side.
    LONG state = Connected;
    std::string debugPath;
    std::deque<std::string> pieces;  // one per Receive
    std::vector<ReplyEvent> replies;
    int preTranslations = 0;
    std::function<void(SHORT&, CComBSTR&)> rewriteReply;
    std::function<void(CComBSTR&)> rewriteCommand;
    bool releaseInPreTranslateReply = false;
    bool releaseInFtpReply = false;
    bool releaseInPreTranslateCommand = false;
    LONG stateAfterFtpReply = -1;
    std::string sent;
    // A connected TCP socket to a real server, or -1 for the scripted pieces.
    int fd = -1;
    // Or the component's own socket.
    CzevWinSocket* winSocket = nullptr;

    int ReceiveControl(char* buffer, int length) override {
        if (winSocket) return winSocket->Receive(buffer, length, 0);
        if (fd >= 0) return static_cast<int>(::recv(fd, buffer, length, MSG_DONTWAIT));
        if (pieces.empty()) return -1;
        std::string piece = pieces.front();
        pieces.pop_front();
        if (static_cast<int>(piece.size()) > length) {
            pieces.push_front(piece.substr(static_cast<size_t>(length)));
            piece.resize(static_cast<size_t>(length));
        }
        piece.copy(buffer, piece.size());
        return static_cast<int>(piece.size());
    }
    bool FirePreTranslateReply(SHORT& code, CComBSTR& text) override {
        ++preTranslations;
        if (rewriteReply) rewriteReply(code, text);
        return !releaseInPreTranslateReply;
    }
    bool FireFtpReply(BSTR command, SHORT code, BSTR text) override {
        replies.push_back({Narrow(command), code, Narrow(text)});
        if (stateAfterFtpReply >= 0) state = stateAfterFtpReply;
        return !releaseInFtpReply;
    }
    LONG CurrentState() override { return state; }
    const char* DebugPath() override { return debugPath.c_str(); }
    bool FirePreTranslateCommand(CComBSTR& line) override {
        if (rewriteCommand) rewriteCommand(line);
        return !releaseInPreTranslateCommand;
    }
    int SendControl(const char* bytes, int length) override {
        sent.append(bytes, static_cast<size_t>(length));
        if (winSocket) return winSocket->Send(bytes, length, 0);
        if (fd >= 0) return static_cast<int>(::send(fd, bytes, length, MSG_NOSIGNAL));
        return length;
    }

    // One FD_READ: a new piece arrives (or none) and the dispatcher reads.
    LONG Notify(const std::string& piece) {
        pieces.push_back(piece);
        return FtpGetServerResponse(fields, *this);
    }
    LONG ReadAgain() { return FtpGetServerResponse(fields, *this); }
    void Consume() { FtpConsumeCommand(fields, DebugPath()); }
    FtpSendResult Send(const char16_t* command) {
        CComBSTR text(command);
        return FtpSendCommand(commandFields, *this, text);
    }
    std::string Buffered() const {
        return std::string(replyBuffer.GetText(), replyBuffer.GetLength());
    }
};

}  // namespace zev::test
