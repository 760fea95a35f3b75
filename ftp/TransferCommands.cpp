/*
 * Turns a remote path into directory and file, a SIZE reply into a number, and the collected
 * choices into one command line. The functions keep no state between calls. The two parsers write
 * their outputs only on success, so a caller's values survive a false return.
 */
#include "ftp/TransferCommands.h"

#include <cstdint>
#include <limits>

namespace {

constexpr size_t kComponentLimit = 255;

}  // namespace

bool SplitRemotePath(std::u16string_view path, std::u16string* dir, std::u16string* file) {
    const size_t last = path.find_last_of(u"/\\");
    const size_t cut = last == std::u16string_view::npos ? 0 : last + 1;
    const std::u16string_view dirPart = path.substr(0, cut);
    const std::u16string_view filePart = path.substr(cut);
    const size_t dot = filePart.rfind(u'.');
    // The dot counts with the extension: "a.b.txt" has a name of 3 characters and an extension of
    // 4.
    const size_t nameLength = dot == std::u16string_view::npos ? filePart.size() : dot;
    if (dirPart.size() > kComponentLimit || nameLength > kComponentLimit ||
        filePart.size() - nameLength > kComponentLimit)
        return false;
    dir->assign(dirPart);
    for (char16_t& c : *dir)
        if (c == u'\\') c = u'/';
    file->assign(filePart);
    return true;
}

bool ParseSizeReply(std::string_view reply, LONGLONG* size) {
    size_t i = 0;
    while (i < reply.size() && reply[i] >= '0' && reply[i] <= '9') ++i;
    while (i < reply.size() && reply[i] == ' ') ++i;
    // "213 1024" stops here at the 1. In "2131024" the first loop has already eaten every digit,
    // so there is no size.
    if (i == reply.size() || reply[i] < '0' || reply[i] > '9') return false;
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<LONGLONG>::max();
    for (; i < reply.size() && reply[i] >= '0' && reply[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(reply[i] - '0');
        // Tested before the multiplication, so value never overflows: at 922337203685477580 a
        // further 7 still fits and an 8 is refused.
        if (value > (kMax - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *size = static_cast<LONGLONG>(value);
    return true;
}

std::u16string TransferCommand(const TransferCommandInput& in) {
    std::u16string command;
    switch (in.kind) {
        case TransferKind::Listing:
            command = in.listNames ? u"NLST" : in.useMlsd ? u"MLSD" : u"LIST";
            if (!in.listNames && !in.listParams.empty()) {
                command += u' ';
                command += in.listParams;
            }
            break;
        case TransferKind::Get:
            command = u"RETR";
            break;
        case TransferKind::Put:
            command = in.append ? u"APPE" : u"STOR";
            break;
    }
    std::u16string_view argument;
    if (!in.remoteDirPart.empty()) {
        // After a directory change: the file part, or nothing for a listing of that directory.
        if (!in.remoteFilePart.empty())
            argument = in.remoteFilePart;
        else if (in.kind != TransferKind::Listing)
            argument = in.remotePath;
    } else {
        // No directory change was split off, so the path goes out as given; when it is empty, the
        // command stands alone.
        argument = in.remotePath;
    }
    if (!argument.empty()) {
        command += u' ';
        command += argument;
    }
    return command;
}
