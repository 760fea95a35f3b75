// Where the reply at the front of the control channel's buffered bytes ends. Pure text work,
// so the framing rules can be checked without a connection.
#pragma once

#include "platform/wintypes.h"

struct FtpReplyFrame {
    enum Kind {
        Incomplete,  // the reply's last line has not arrived yet
        Reply,       // a complete reply
        StrayLine,   // a complete line that cannot start a reply: dropped by the reader
    };
    Kind kind = Incomplete;
    int code = 0;
    bool multiLine = false;
    // Bytes of the reply text from the start: single-line, its line without the line end;
    // multi-line, up to the last line's line feed, without trailing control characters.
    DWORD textLength = 0;
    // Bytes of the whole reply (or stray line) including its final line feed.
    DWORD frameLength = 0;
};

// Frames the reply at the front of data. A line that does not begin with three digits is a
// stray line. A reply is multi-line when its code is followed by a hyphen; it ends at the first
// later line that begins with the same code followed by a blank or by the line end. Lines end at
// a line feed; a CR before it belongs to the line end, and other control characters (TAB) stay
// in the text.
FtpReplyFrame ScanFtpReply(const char* data, DWORD length);

// The bounds of what a server may send before its reply ends: no line over kMaxReplyLine bytes
// (its line end not counted), no reply over kMaxReplyBytes, and no more than twice that
// waiting in all. Past them the bytes are no FTP reply, and buffering them would take memory
// and time without end.
inline constexpr DWORD kMaxReplyLine = 65536;
inline constexpr DWORD kMaxReplyBytes = 1048576;

// Whether the buffered bytes break those bounds, the last line counting even before its line
// feed has arrived.
bool FtpReplyBreaksBounds(const char* data, DWORD length);
