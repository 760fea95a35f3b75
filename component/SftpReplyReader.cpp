#include "component/SftpReplyReader.h"

namespace sftp {

const char* StatusText(DWORD code) {
    static const char* const texts[] = {"OK",
                                        "End of file",
                                        "No such file or folder",
                                        "Permission denied",
                                        "General failure",
                                        "Bad message",
                                        "No connection",
                                        "Connection lost",
                                        "Operation unsupported"};
    return code < std::size(texts) ? texts[code] : "<unknown>";
}

std::string StatusErrorText(DWORD code) {
    return std::string("Server returned an error: ") + StatusText(code);
}

bool ReplyReader::U32(DWORD& value) {
    if (Remaining() < 4) return false;
    const BYTE* p = data_.data() + pos_;
    value = (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | DWORD(p[3]);
    pos_ += 4;
    return true;
}

bool ReplyReader::U64(ULONGLONG& value) {
    DWORD high = 0, low = 0;
    if (Remaining() < 8) return false;
    U32(high);
    U32(low);
    value = (ULONGLONG(high) << 32) | low;
    return true;
}

bool ReplyReader::String(std::string_view& value) {
    const std::size_t start = pos_;
    DWORD length = 0;
    if (!U32(length) || length > Remaining()) {
        pos_ = start;
        return false;
    }
    value = std::string_view(reinterpret_cast<const char*>(data_.data() + pos_), length);
    pos_ += length;
    return true;
}

bool ReplyReader::Attrs(SftpAttrRecord& record) {
    DWORD flags = 0;
    if (!U32(flags)) return false;
    SftpAttrRecord read = record;
    read.flags = flags;
    if (flags & kAttrSize) {
        ULONGLONG size = 0;
        if (!U64(size)) return false;
        read.size = static_cast<std::int64_t>(size);
    }
    DWORD a = 0, b = 0;
    if (flags & kAttrUidGid) {
        if (!U32(a) || !U32(b)) return false;
        read.uid = static_cast<std::int32_t>(a);
        read.gid = static_cast<std::int32_t>(b);
    }
    if (flags & kAttrPermissions) {
        if (!U32(a)) return false;
        read.permissions = static_cast<std::int32_t>(a);
    }
    if (flags & kAttrTimes) {
        if (!U32(a) || !U32(b)) return false;
        read.atime = static_cast<std::int32_t>(a);
        read.mtime = static_cast<std::int32_t>(b);
    }
    if (flags & kAttrExtended) {
        DWORD count = 0;
        if (!U32(count)) return false;
        // Each pair takes at least 8 bytes: a count past what arrived fails at once.
        if (count > Remaining() / 8) return false;
        std::string_view type, data;
        for (DWORD i = 0; i < count; ++i)
            if (!String(type) || !String(data)) return false;
    }
    record = read;
    return true;
}

}  // namespace sftp
