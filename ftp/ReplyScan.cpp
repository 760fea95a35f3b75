#include "ftp/ReplyScan.h"

#include <cstring>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Offset just past the line feed of the line starting at start, or 0 when it has none yet.
DWORD LineEnd(const char* data, DWORD length, DWORD start) {
    const void* lf = std::memchr(data + start, '\n', length - start);
    return lf ? static_cast<DWORD>(static_cast<const char*>(lf) - data) + 1 : 0;
}

// Length of text without its trailing control characters (CR, LF, TAB...), never below keep.
DWORD TrimEnd(const char* data, DWORD end, DWORD keep) {
    while (end > keep && static_cast<unsigned char>(data[end - 1]) < 0x20) --end;
    return end;
}

}  // namespace

FtpReplyFrame ScanFtpReply(const char* data, DWORD length) {
    FtpReplyFrame frame;
    if (!data || length == 0) return frame;
    const DWORD firstEnd = LineEnd(data, length, 0);
    if (firstEnd == 0) return frame;

    // A line too short for a code, or not starting with three digits, cannot start a reply.
    // Three digits followed directly by the line end ("550\r\n") are still one.
    if (firstEnd < 4 || !IsDigit(data[0]) || !IsDigit(data[1]) || !IsDigit(data[2])) {
        frame.kind = FtpReplyFrame::StrayLine;
        frame.frameLength = firstEnd;
        return frame;
    }
    frame.code = (data[0] - '0') * 100 + (data[1] - '0') * 10 + (data[2] - '0');

    if (data[3] != '-') {
        frame.kind = FtpReplyFrame::Reply;
        frame.textLength = TrimEnd(data, firstEnd, 3);
        frame.frameLength = firstEnd;
        return frame;
    }

    frame.multiLine = true;
    DWORD start = firstEnd;
    while (start < length) {
        const DWORD end = LineEnd(data, length, start);
        if (end == 0) return FtpReplyFrame{};
        const DWORD lineLength = end - start;
        const bool sameCode = lineLength >= 4 && std::memcmp(data + start, data, 3) == 0;
        const char after = sameCode ? data[start + 3] : 0;
        if (sameCode && (after == ' ' || after == '\r' || after == '\n')) {
            frame.kind = FtpReplyFrame::Reply;
            frame.textLength = TrimEnd(data, end, 1);
            frame.frameLength = end;
            return frame;
        }
        start = end;
    }
    return FtpReplyFrame{};
}

bool FtpReplyBreaksBounds(const char* data, DWORD length) {
    if (!data || length == 0) return false;
    if (length > 2 * kMaxReplyBytes) return true;
    for (DWORD start = 0; start < length;) {
        const DWORD end = LineEnd(data, length, start);
        const DWORD stop = end == 0 ? length : end - 1;
        DWORD text = stop - start;
        if (end != 0 && text > 0 && data[stop - 1] == '\r') --text;
        if (text > kMaxReplyLine) return true;
        if (end == 0) break;
        start = end;
    }
    // The reply in front: a complete one is measured as it stands, one still open by what
    // has come of it.
    const FtpReplyFrame frame = ScanFtpReply(data, length);
    if (frame.kind == FtpReplyFrame::Reply || frame.kind == FtpReplyFrame::StrayLine)
        return frame.frameLength > kMaxReplyBytes;
    return length > kMaxReplyBytes;
}
