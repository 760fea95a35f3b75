// ListDir and ListNames over SFTP: OPENDIR, then READDIR until the server says end of file,
// then CLOSE, whose reply ends the listing. Each NAME batch adds its lines to the listing
// text and its entries to the name records, and goes to the host as one ListItems. The
// handle is closed on every path once the server gave one.
#include <string>

#include "component/BstrAnsi.h"
#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "net/proxy_socket_ssh.h"

namespace {

using sftp::kErrorBadReply;
using sftp::kErrorServerStatus;
constexpr LONG kOutOfMemory = 8;
constexpr char kBadOpenDirReply[] = "Server returned invalid response to FXP_OPENDIR";
constexpr char kBadReadDirReply[] = "Server returned invalid response to FXP_READDIR";

bool IsWildOrSlash(char c) {
    return c == '*' || c == '?' || c == '/' || c == '\\';
}

void PutBigEndian(std::string& out, DWORD value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

CComBSTR StatusError(DWORD status) {
    return CComBSTR(
        CBstrAnsi((std::string("Server returned an error: ") + sftp::StatusText(status)).c_str()));
}

}  // namespace

bool CzevFtpKyrCom::SftpOnDirHandle(CSFTPPacket* packet, sftp::ReplyReader& reply) {
    DWORD status = 0;
    if (packet->type == sftp::SSH_FXP_STATUS && reply.U32(status)) return SftpEndWithStatus(status);
    std::string_view handle;
    // A handle that does not fit is refused whole: a cut one would close something else.
    if (packet->type != sftp::SSH_FXP_HANDLE || !reply.String(handle) ||
        handle.size() > sftp::kMaxHandleLength)
        return SftpEndOperation(kErrorBadReply, CBstrAnsi(kBadOpenDirReply));
    SftpHandle.assign(handle);
    if (AbortRequested) return SftpCloseWithError(40551, ConnectionErrorText(40551));
    if (!SftpReadDir()) return SftpEndOperation(10057, ConnectionErrorText(10057));
    return true;
}

bool CzevFtpKyrCom::SftpOnListDir(CSFTPPacket* packet, sftp::ReplyReader& reply) {
    if (AbortRequested) return SftpCloseWithError(40551, ConnectionErrorText(40551));
    DWORD status = 0;
    if (packet->type == sftp::SSH_FXP_STATUS && reply.U32(status)) {
        if (status == sftp::SSH_FX_EOF) return SftpCloseWithError(0, nullptr);
        return SftpCloseWithError(kErrorServerStatus, StatusError(status));
    }
    DWORD count = 0;
    if (packet->type != sftp::SSH_FXP_NAME || !reply.U32(count))
        return SftpCloseWithError(kErrorBadReply, CBstrAnsi(kBadReadDirReply));
    // Each entry takes at least 12 bytes: a count beyond what arrived is refused at once.
    if (count > reply.Remaining() / 12)
        return SftpCloseWithError(kErrorBadReply, CBstrAnsi(kBadReadDirReply));
    const bool trimLongName = DirFormat == fmtAuto || DirFormat == fmtUNIX;
    const DWORD limit = ListingTextLimit;
    std::string lines, records;
    DWORD names = 0;
    for (DWORD i = 0; i < count; ++i) {
        std::string_view name, longName;
        if (!reply.String(name) || !reply.String(longName) || !reply.Attrs(AttrRecord))
            return SftpCloseWithError(kErrorBadReply, CBstrAnsi(kBadReadDirReply));
        names += static_cast<DWORD>(name.size() + longName.size());
        // An entry too long to keep gives no line and no item; its bytes still count.
        if (name.size() > kMaxListingLine || longName.size() > kMaxListingLine) {
            if (!ListingCharged.AddDropped(name.size() + longName.size(), limit))
                return SftpDropListing();
            continue;
        }
        // Some servers mark the kind of a name with a last character in the long name only.
        if (trimLongName && !name.empty() && !IsWildOrSlash(name.back()) && longName.size() > 1 &&
            IsWildOrSlash(longName.back()))
            longName.remove_suffix(1);
        const size_t lineStart = lines.size();
        if (ListNamesMode) {
            lines.append(name);
            const bool isDir = (AttrRecord.flags & sftp::kAttrPermissions) &&
                               sftp::IsDirectoryMode(static_cast<DWORD>(AttrRecord.permissions));
            if (isDir && name.find('/') == std::string_view::npos) lines.push_back('/');
        } else {
            lines.append(longName);
        }
        if (!ListingCharged.AddName(name, std::string_view(lines).substr(lineStart), limit))
            return SftpDropListing();
        lines.append("\r\n");
        PutBigEndian(records, static_cast<DWORD>(name.size()));
        records.append(name);
        records.append(reinterpret_cast<const char*>(&AttrRecord), sizeof AttrRecord);
    }
    RateClock.Count(names, GetTickCount64());
    // A batch the buffers cannot take ends the listing whole.
    if (!ListingBuffer.AppendWithin(lines.data(), static_cast<DWORD>(lines.size()), limit) ||
        !SftpNameEntries.AppendWithin(records.data(), static_cast<DWORD>(records.size()), limit))
        return SftpDropListing();
    if (!lines.empty()) {
        if (!FireListItemsText(lines)) return false;
        // The host may have aborted or disconnected inside the event.
        if (SshSocket == nullptr || State != ListingDirectory) return true;
        if (AbortRequested) return SftpCloseWithError(40551, ConnectionErrorText(40551));
    }
    if (!SftpReadDir()) return SftpEndOperation(10057, ConnectionErrorText(10057));
    return true;
}

bool CzevFtpKyrCom::SftpDropListing() {
    ListingBuffer = CByteBuffer();
    SftpNameEntries = CByteBuffer();
    ListingCharged.Reset();
    return SftpCloseWithError(kOutOfMemory, ConnectionErrorText(kOutOfMemory));
}
