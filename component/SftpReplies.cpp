// The reply side of SFTP: each packet is matched to its request by id, replies of an
// operation that has ended are dropped, and each request kind has its handler. Every
// operation ends once, through SftpEndOperation.
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>

#include "component/BstrAnsi.h"
#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "component/TimeHelpers.h"
#include "net/proxy_socket_ssh.h"
#include "platform/oledate.h"

namespace {

using sftp::kErrorBadReply;
using sftp::kErrorBadRequestId;
using sftp::kErrorServerStatus;
constexpr char kBadRealPathReply[] = "Server returned invalid response to FXP_REALPATH";
constexpr char kBadAttrsReply[] = "Server returned invalid response to FXP_LSTAT";
constexpr char kStatusPrefix[] = "Server returned an error: ";

// An SFTP time (seconds since 1970 UTC) as an OLE date, in local time unless toLocal is false.
DATE SftpDate(std::uint32_t seconds, bool toLocal) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    SYSTEMTIME st{};
    TmToSystemTime(&st, &tm);
    if (toLocal) UtcToLocalTime(&st);
    DATE date = 0;
    SystemTimeToVariantTime(&st, &date);
    return date;
}

std::string DateText(DATE date) {
    SYSTEMTIME t{};
    if (!VariantTimeToSystemTime(date, &t)) return "";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    return text;
}

const char* SftpStateName(LONG state) {
    switch (state) {
        case 1:
            return "SftpStateVersion";
        case 2:
        case 3:
            return "SftpStateCheckPermissions";
        case 4:
            return "SftpStateOpenHandle";
        case 5:
            return "SftpStateSendFile";
        case 6:
            return "SftpStateReceiveFile";
        case 7:
            return "SftpStateCloseFile";
        case 8:
        case 9:
        case 10:
        case 11:
            return "SftpStateGeneralMethod";
        case 12:
            return "SftpStateAttributes";
        case 13:
            return "SftpStateSetAttributes";
        case 14:
            return "SftpStateRealPath";
        case 15:
            return "SftpStateOpenDir";
        case 16:
            return "SftpStateListDir";
        default:
            return nullptr;
    }
}

void AppendText(CByteBuffer& buffer, const std::string& text) {
    buffer.Append(text.data(), static_cast<DWORD>(text.size()));
}

}  // namespace

bool CzevFtpKyrCom::FdReceiveSSH(CSFTPPacket* packet, CzevWinSocket* socket) {
    if (packet == nullptr) {
        WakeFlags |= 4;
        return true;
    }
    DebugLog("FdReceive for SSH start\r\n");
    // The first version reply never gets here; a later one means nothing.
    if (packet->type == SSH_FXP_VERSION) return true;
    if (SftpState == 1) return SftpOnVersion();
    sftp::ReplyReader reply({packet->buffer.GetData(), packet->buffer.GetLength()});
    DWORD id = 0;
    std::optional<SftpOutstandingRequest> request;
    if (reply.U32(id)) request = SftpRequests.Take(id);
    if (!request) {
        DebugLog("FdReceive for SSH packet with unknown id %u\r\n", id);
        if (State == LogonInProgress) return OnConnect(kErrorBadRequestId, socket);
        if (SftpRequests.Live() == 0 && SftpPendingError == 0 && State == Connected) return true;
        const CComBSTR text = ConnectionErrorText(kErrorBadRequestId);
        if (!SftpHandle.empty()) return SftpCloseWithError(kErrorBadRequestId, text);
        return SftpEndOperation(kErrorBadRequestId, text);
    }
    // The answer to a request of an operation that has ended.
    if (request->drained) return true;
    DebugLog("FdReceive for SSH packet current state = %d\r\n", SftpState);
    // The attribute handlers are quiet; the others are bracketed by the state's name.
    const char* name = SftpState == 12 || SftpState == 13 ? nullptr : SftpStateName(SftpState);
    if (name) DebugLog("FdReceive for SSH packet: %s start\r\n", name);
    const bool alive = SftpDispatch(packet, *request, reply, socket);
    if (alive && name) DebugLog("FdReceive for SSH packet: %s end\r\n", name);
    return alive;
}

bool CzevFtpKyrCom::SftpDispatch(CSFTPPacket* packet, const SftpOutstandingRequest& request,
                                 sftp::ReplyReader& reply, CzevWinSocket* socket) {
    switch (request.kind) {
        case SftpRequestKind::RealPath:
            return SftpOnRealPath(packet, reply, socket);
        case SftpRequestKind::Stat:
        case SftpRequestKind::LStat:
            return State == SettingAttributes ? SftpOnSetAttrsStat(packet, reply)
                                              : SftpOnAttributes(packet, reply);
        // SETSTAT, like the name operations, is answered by a status alone.
        case SftpRequestKind::SetStat:
        case SftpRequestKind::MakeDir:
        case SftpRequestKind::RemoveDir:
        case SftpRequestKind::Rename:
        case SftpRequestKind::Remove:
            return SftpOnGeneralMethod(packet, reply);
        case SftpRequestKind::OpenDir:
            return SftpOnDirHandle(packet, reply);
        case SftpRequestKind::ReadDir:
            return SftpOnListDir(packet, reply);
        case SftpRequestKind::Close:
            return SftpOnCloseFile(packet, reply);
        case SftpRequestKind::CheckTarget:
            return SftpOnCheckPermissions(packet, reply);
        case SftpRequestKind::Open:
            return SftpOnHandle(packet, reply);
        case SftpRequestKind::Read:
            return SftpOnReceiveFile(packet, request, reply);
        case SftpRequestKind::Write:
            return SftpOnWriteAck(packet, reply);
        default:
            return true;
    }
}

bool CzevFtpKyrCom::SftpEndOperation(LONG code, BSTR text) {
    // text may be the pending text emptied below.
    CComBSTR doneText(text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view());
    // A transfer's local side ends first; GetData's text may still fail it.
    if (SftpXfer.running) {
        if (const LONG finished = SftpFinishLocal(code); finished != code) {
            code = finished;
            doneText = ConnectionErrorText(code);
        }
    }
    SftpRequests.DrainAll();
    SftpHandle.clear();
    SftpPendingError = 0;
    SftpPendingText.Empty();
    SftpState = 0;
    if (!SetState(Connected)) return false;
    return FireDone(code, doneText);
}

bool CzevFtpKyrCom::SftpEndWithStatus(DWORD status) {
    return SftpEndOperation(kErrorServerStatus, CBstrAnsi(sftp::StatusErrorText(status).c_str()));
}

bool CzevFtpKyrCom::SftpOnVersion() {
    SftpState = 0;
    return true;
}

bool CzevFtpKyrCom::SftpOnRealPath(CSFTPPacket* packet, sftp::ReplyReader& reply,
                                   CzevWinSocket* socket) {
    // Only the logon asks for a path this way.
    if (State != LogonInProgress) return true;
    DWORD count = 0;
    std::string_view name;
    if (packet->type != sftp::SSH_FXP_NAME || !reply.U32(count) || count == 0 ||
        !reply.String(name)) {
        DebugLog("%s\r\n", kBadRealPathReply);
        return OnConnect(kErrorBadReply, socket);
    }
    CBstrAnsi path;
    if (UTF8Encoding)
        path.AssignUtf8(name.data(), static_cast<DWORD>(name.size()));
    else
        path = CBstrAnsi(std::string(name).c_str());
    RemotePath.Empty();
    RemotePath.Attach(path.Detach());
    SftpState = 0;
    return OnConnect(0, socket);
}

bool CzevFtpKyrCom::SftpOnGeneralMethod(CSFTPPacket* packet, sftp::ReplyReader& reply) {
    DWORD status = 0;
    if (packet->type != sftp::SSH_FXP_STATUS || !reply.U32(status))
        return SftpEndOperation(kErrorServerStatus, CBstrAnsi(kStatusPrefix));
    if (status != sftp::SSH_FX_OK) return SftpEndWithStatus(status);
    return SftpEndOperation(0, CComBSTR(u""));
}

bool CzevFtpKyrCom::SftpTakeAttrs(CSFTPPacket* packet, sftp::ReplyReader& reply,
                                  SftpAttrRecord& record, bool& alive) {
    DWORD status = 0;
    if (packet->type == sftp::SSH_FXP_STATUS && reply.U32(status) && status != sftp::SSH_FX_OK) {
        alive = SftpEndWithStatus(status);
        return false;
    }
    if (packet->type != sftp::SSH_FXP_ATTRS || !reply.Attrs(record)) {
        alive = SftpEndOperation(kErrorBadReply, CBstrAnsi(kBadAttrsReply));
        return false;
    }
    return true;
}

bool CzevFtpKyrCom::SftpOnAttributes(CSFTPPacket* packet, sftp::ReplyReader& reply) {
    SftpAttrRecord record;
    bool alive = true;
    if (!SftpTakeAttrs(packet, reply, record, alive)) return alive;
    AttrRecord = record;
    const bool toLocal = Timezone != ZoneUTC;
    const DATE accessed = SftpDate(static_cast<std::uint32_t>(record.atime), toLocal);
    const DATE modified = SftpDate(static_cast<std::uint32_t>(record.mtime), toLocal);
    char lines[160];
    std::snprintf(lines, sizeof lines, "Size %" PRId64 "\r\nUid %u\r\nGid %u\r\nPermissions %X\r\n",
                  static_cast<std::int64_t>(record.size), static_cast<unsigned>(record.uid),
                  static_cast<unsigned>(record.gid), static_cast<unsigned>(record.permissions));
    // Version 3 has no creation time: both lines carry the modification time.
    AppendText(ListingBuffer, std::string(lines) + "CreationDate " + DateText(modified) +
                                  "\r\nModifyDate " + DateText(modified) + "\r\n");
    AttrDate = modified;
    AttrSizeLow = static_cast<LONG>(static_cast<DWORD>(record.size));
    const auto size = static_cast<std::uint64_t>(record.size);
    if (!NotifyAttributes(static_cast<DWORD>(size), static_cast<DWORD>(size >> 32), record.uid,
                          record.gid, record.permissions, accessed, modified))
        return false;
    return SftpEndOperation(0, CComBSTR(u""));
}

bool CzevFtpKyrCom::SftpOnSetAttrsStat(CSFTPPacket* packet, sftp::ReplyReader& reply) {
    SftpAttrRecord current;
    bool alive = true;
    if (!SftpTakeAttrs(packet, reply, current, alive)) return alive;
    // The values of a pair the host left out are the ones the server has now; a server that
    // does not tell them gets nothing set rather than a guess.
    const DWORD needs = (SftpSetMissing & (kSetAtime | kSetMtime) ? sftp::kAttrTimes : 0) |
                        (SftpSetMissing & (kSetUid | kSetGid) ? sftp::kAttrUidGid : 0);
    if ((current.flags & needs) != needs)
        return SftpEndOperation(kErrorBadReply, CBstrAnsi(kBadAttrsReply));
    if (SftpSetMissing & kSetAtime) SftpSetRecord.atime = current.atime;
    if (SftpSetMissing & kSetMtime) SftpSetRecord.mtime = current.mtime;
    if (SftpSetMissing & kSetUid) SftpSetRecord.uid = current.uid;
    if (SftpSetMissing & kSetGid) SftpSetRecord.gid = current.gid;
    SftpSetMissing = 0;
    if (!SftpSetStat(SftpSetRecord)) return SftpEndOperation(10057, ConnectionErrorText(10057));
    return true;
}

bool CzevFtpKyrCom::SftpOnCloseFile(CSFTPPacket* packet, sftp::ReplyReader& reply) {
    // The handle is gone either way. Servers report quota and commit failures of an upload
    // here, so its bytes are not known to be kept; a download that has all its bytes, or a
    // listing, has lost nothing.
    LONG code = SftpPendingError;
    CComBSTR text = SftpPendingText;
    if (code == 0 && AbortRequested) code = 40551;
    if (code == 40551) text = ConnectionErrorText(40551);
    DWORD status = 0;
    if (code == 0 && SftpXfer.running && !SftpXfer.download &&
        packet->type == sftp::SSH_FXP_STATUS && reply.U32(status) && status != sftp::SSH_FX_OK)
        return SftpEndWithStatus(status);
    if (code == 0) text = CComBSTR(u"");
    return SftpEndOperation(code, text);
}

bool CzevFtpKyrCom::SftpCloseWithError(LONG code, BSTR text) {
    SftpRequests.DrainAll();
    SftpPendingError = code;
    SftpPendingText = CComBSTR(text ? text : u"");
    if (code != 0) LastError = code;
    if (!SftpClose()) return SftpEndOperation(code, SftpPendingText);
    return true;
}
