#include "ftp/ReplyReader.h"

#include <string>
#include <vector>

#include "component/DebugLog.h"
#include "ftp/ControlText.h"
#include "ftp/ReplyScan.h"
#include "typelib/zevFtpKyrCom.h"

namespace {

constexpr int kReceiveSize = 32768;

FtpReplyFrame FrontFrame(const CByteBuffer& buffer) {
    return ScanFtpReply(buffer.GetText(), buffer.GetLength());
}

// Lines that cannot start a reply (a stray text line, an empty line) are dropped from the front,
// so that they never hold up the replies behind them. False when more of them came than one
// reply may hold.
bool DropStrayLines(FtpReplyFields& f, FtpReplyHost& host) {
    for (;;) {
        const FtpReplyFrame frame = FrontFrame(f.replyBuffer);
        if (frame.kind == FtpReplyFrame::Reply) f.strayBytes = 0;
        if (frame.kind != FtpReplyFrame::StrayLine) return true;
        const std::string line(f.replyBuffer.GetText(), frame.frameLength);
        DebugLogTo(host.DebugPath(), "ReadServerResponse::not a reply: %s", line);
        f.replyBuffer.Consume(frame.frameLength);
        f.strayBytes += frame.frameLength;
        if (f.strayBytes > kMaxReplyBytes) return false;
    }
}

void CopyBuffer(const CByteBuffer& from, CByteBuffer& to) {
    to.Clear();
    to.Append(from.GetData(), from.GetLength());
}

// NUL is a no-op in the control channel's Telnet form; dropping it keeps the buffer readable
// as one text.
void AppendReceived(CByteBuffer& buffer, const char* bytes, int count) {
    int start = 0;
    for (int i = 0; i <= count; ++i) {
        if (i == count || bytes[i] == '\0') {
            if (i > start) buffer.Append(bytes + start, static_cast<DWORD>(i - start));
            start = i + 1;
        }
    }
}

}  // namespace

LONG FtpReadServerResponse(FtpReplyFields& f, FtpReplyHost& host) {
    const char* debug = host.DebugPath();
    DebugLogTo(debug, "ReadServerResponse::start\r\n");
    bool newData = false;
    std::vector<char> received(kReceiveSize + 1);
    const int count = host.ReceiveControl(received.data(), kReceiveSize);
    if (count > 0) {
        newData = true;
        received[count] = '\0';
        AppendReceived(f.replyBuffer, received.data(), count);
        DebugLogTo(debug, "ReadServerResponse::read %d bytes: %s\r\n", count,
                   std::string_view(received.data(), static_cast<size_t>(count)));
    } else {
        DebugLogTo(debug, "ReadServerResponse::read failed\r\n");
    }

    if (FtpReplyBreaksBounds(f.replyBuffer.GetText(), f.replyBuffer.GetLength()) ||
        !DropStrayLines(f, host)) {
        DebugLogTo(debug, "ReadServerResponse::reply too long, %d bytes buffered\r\n",
                   f.replyBuffer.GetLength());
        f.replyBuffer.Clear();
        return kFtpReplyOverBounds;
    }
    if (f.reprocessReply) newData = true;
    f.reprocessReply = FALSE;
    CopyBuffer(f.replyBuffer, f.replySnapshot);

    const FtpReplyFrame frame = FrontFrame(f.replyBuffer);
    if (frame.kind != FtpReplyFrame::Reply) return 0;
    const LONG code = frame.code;
    if (!newData || (host.CurrentState() == Aborting && code != 257)) return code;

    // Single-line replies follow UTF8Encoding; multi-line ones are read in the ANSI code page.
    const char* data = f.replyBuffer.GetText();
    const bool utf8 = f.utf8Encoding && !frame.multiLine;
    CComBSTR text = FtpDecodeReplyText(data, frame.textLength, utf8);
    const std::string rest(data + frame.frameLength, f.replyBuffer.GetLength() - frame.frameLength);

    f.replyCode = static_cast<SHORT>(code);
    if (!host.FirePreTranslateReply(f.replyCode, text)) return 0;

    // The reply, as the host may have rewritten it, goes back in front for the handler.
    const std::string narrow = FtpEncodeReplyText(text, utf8);
    f.replyBuffer.Clear();
    f.replyBuffer.Append(narrow.data(), static_cast<DWORD>(narrow.size()));
    f.replyBuffer.AppendCStr(frame.multiLine ? "\r\n" : "\n");
    f.replyBuffer.Append(rest.data(), static_cast<DWORD>(rest.size()));

    // DebugArg writes a PASS or ACCT command as its command word alone.
    DebugLogTo(debug, "Command: %s %s\r\n",
               std::u16string_view(f.lastCommand.m_str ? f.lastCommand.m_str : u"",
                                   f.lastCommand.Length()),
               std::u16string_view(text.m_str ? text.m_str : u"", text.Length()));
    if (!host.FireFtpReply(f.lastCommand, f.replyCode, text)) return 0;
    if (host.CurrentState() == Disconnected) return 0;
    f.lastReplyText = std::move(text);
    return f.replyCode;
}

LONG FtpGetServerResponse(FtpReplyFields& f, FtpReplyHost& host) {
    for (;;) {
        const LONG code = FtpReadServerResponse(f, host);
        DebugLogTo(host.DebugPath(), "GetServerResponse returned %d\r\n", code);
        if (code <= 0) return code;
        if (f.discardReplies > 0) {
            // Preliminary replies of a discarded command go with it; its final reply ends it.
            FtpConsumeCommand(f, host.DebugPath());
            if (code >= 200) --f.discardReplies;
            continue;
        }
        if (f.pendingNoops > 0) {
            if (code != 200) return code;
            FtpConsumeNoopReplies(f, host.DebugPath());
            continue;
        }
        if (f.lastReplyCode == 426 && code == 225) {
            FtpConsumeCommand(f, host.DebugPath());
            continue;
        }
        f.lastReplyCode = code;
        if (code >= 200) f.awaitingReply = FALSE;
        return code;
    }
}

void FtpConsumeCommand(FtpReplyFields& f, const char* debugPath) {
    DebugLogTo(debugPath, "ConsumeCommand start, len=%d\r\n", f.replyBuffer.GetLength());
    const FtpReplyFrame frame = FrontFrame(f.replyBuffer);
    if (frame.kind != FtpReplyFrame::Incomplete) {
        f.replyBuffer.Consume(frame.frameLength);
    } else {
        // A reply rewritten into something that no longer frames: its complete lines go.
        while (f.replyBuffer.GetLine()) {
        }
    }
    f.reprocessReply = TRUE;
    DebugLogTo(debugPath, "ConsumeCommand end, len=%d\r\n", f.replyBuffer.GetLength());
}

void FtpConsumeNoopReplies(FtpReplyFields& f, const char* debugPath) {
    while (f.pendingNoops > 0) {
        const FtpReplyFrame frame = FrontFrame(f.replyBuffer);
        if (frame.kind != FtpReplyFrame::Reply || frame.code != 200) return;
        FtpConsumeCommand(f, debugPath);
        --f.pendingNoops;
    }
}

void FtpNoteKeepAliveSent(FtpReplyFields& f, LONG state) {
    f.lastCommand = CComBSTR(u"NOOP");
    if (state == Connected && !f.awaitingReply) {
        ++f.discardReplies;
    } else {
        ++f.pendingNoops;
    }
}

void FtpNoteOperationEnded(FtpReplyFields& f, const char* debugPath) {
    if (f.awaitingReply) {
        ++f.discardReplies;
        f.awaitingReply = FALSE;
    }
    FtpConsumeNoopReplies(f, debugPath);
}

void FtpResetReplyFields(FtpReplyFields& f) {
    f.replyBuffer.Clear();
    f.replySnapshot.Clear();
    f.reprocessReply = FALSE;
    f.lastReplyCode = 0;
    f.pendingNoops = 0;
    f.discardReplies = 0;
    f.awaitingReply = FALSE;
    f.strayBytes = 0;
}
