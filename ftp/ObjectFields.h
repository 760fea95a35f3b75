// The main object's fields seen by the FTP control channel's units.
#pragma once

#include "component/CzevFtpKyrCom.h"
#include "ftp/ReplyReader.h"

inline FtpReplyFields ObjectReplyFields(CzevFtpKyrCom& o) {
    return FtpReplyFields{o.ReplyBuffer,    o.ReplySnapshot, o.ReprocessReply, o.LastCommand,
                          o.LastReplyText,  o.ReplyCode,     o.LastReplyCode,  o.PendingNoops,
                          o.DiscardReplies, o.AwaitingReply, o.UTF8Encoding,   o.StrayReplyBytes};
}

// The DebugFile path in UTF-8, empty when no debug log is kept.
inline std::string ObjectDebugPath(const CzevFtpKyrCom& o) {
    return o.DebugFile.Length() ? DebugUtf8(o.DebugFile.View()) : std::string();
}
