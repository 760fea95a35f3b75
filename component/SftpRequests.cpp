// The SFTP requests of the remote operations. Each one is recorded in the request table under
// an id of its own before it goes out, so that its reply can be told from any other.
#include <algorithm>

#include "component/BstrAnsi.h"
#include "component/CzevFtpKyrCom.h"
#include "net/proxy_socket_ssh.h"

namespace {

constexpr BYTE SSH_FXP_OPEN = 3;
constexpr BYTE SSH_FXP_READ = 5;
constexpr BYTE SSH_FXP_WRITE = 6;
constexpr BYTE SSH_FXP_OPENDIR = 11;
constexpr BYTE SSH_FXP_READDIR = 12;
constexpr BYTE SSH_FXP_CLOSE = 4;
constexpr BYTE SSH_FXP_LSTAT = 7;
constexpr BYTE SSH_FXP_SETSTAT = 9;
constexpr BYTE SSH_FXP_REMOVE = 13;
constexpr BYTE SSH_FXP_MKDIR = 14;
constexpr BYTE SSH_FXP_RMDIR = 15;
constexpr BYTE SSH_FXP_REALPATH = 16;
constexpr BYTE SSH_FXP_STAT = 17;
constexpr BYTE SSH_FXP_RENAME = 18;

void PutText(CByteBuffer& buffer, const std::string& text) {
    buffer.PutString(text.data(), static_cast<DWORD>(text.size()));
}

BYTE* PutBigEndian(BYTE* at, ULONGLONG value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) *at++ = static_cast<BYTE>(value >> (8 * i));
    return at;
}

}  // namespace

std::unique_ptr<CSFTPPacket> CzevFtpKyrCom::NewSftpRequest(BYTE type, SftpRequestKind kind,
                                                           LONG state) {
    auto request = CSSHSocket::NewSftpPacket(type);
    request->buffer.PutInt(SftpRequests.Add(kind));
    SftpState = state;
    return request;
}

bool CzevFtpKyrCom::SendSftpRequest(std::unique_ptr<CSFTPPacket> packet) {
    if (SshSocket == nullptr) return false;
    SshSocket->SendSftpPacket(std::move(packet));
    return true;
}

std::string CzevFtpKyrCom::SftpRemotePathOf(const CComBSTR& name) const {
    CBstrAnsi path(name.m_str ? name.m_str : u"");
    DWORD length = 0;
    const char* text = UTF8Encoding ? path.ToUtf8(&length) : path.ToAnsi(&length);
    return std::string(text ? text : "", length);
}

void CzevFtpKyrCom::SftpRealPath(const char* path) {
    auto request = NewSftpRequest(SSH_FXP_REALPATH, SftpRequestKind::RealPath, 14);
    request->buffer.PutCString(path);
    SendSftpRequest(std::move(request));
}

bool CzevFtpKyrCom::SftpGetAttributes(bool followLinks) {
    return SftpStatFor(followLinks ? SftpRequestKind::Stat : SftpRequestKind::LStat);
}

bool CzevFtpKyrCom::SftpStatFor(SftpRequestKind kind) {
    const bool lstat = kind == SftpRequestKind::LStat;
    // SetAttributes reads the values it keeps through links, as the server's SETSTAT sets them.
    auto request = NewSftpRequest(lstat ? SSH_FXP_LSTAT : SSH_FXP_STAT, kind, 12);
    PutText(request->buffer, SftpRemotePath());
    return SendSftpRequest(std::move(request));
}

// The listing start has emptied the listing buffers and let the previous DirItems go.
bool CzevFtpKyrCom::SftpOpenDir() {
    SftpHandle.clear();
    SftpPendingError = 0;
    SftpPendingText.Empty();
    auto request = NewSftpRequest(SSH_FXP_OPENDIR, SftpRequestKind::OpenDir, 15);
    PutText(request->buffer, SftpRemotePath());
    return SendSftpRequest(std::move(request));
}

bool CzevFtpKyrCom::SftpReadDir() {
    auto request = NewSftpRequest(SSH_FXP_READDIR, SftpRequestKind::ReadDir, 16);
    PutText(request->buffer, SftpHandle);
    return SendSftpRequest(std::move(request));
}

bool CzevFtpKyrCom::SftpClose() {
    auto request = NewSftpRequest(SSH_FXP_CLOSE, SftpRequestKind::Close, 7);
    PutText(request->buffer, SftpHandle);
    SftpHandle.clear();
    return SendSftpRequest(std::move(request));
}

bool CzevFtpKyrCom::SftpMakeDir() {
    if (!SetState(MakingDirectory)) return false;
    auto request = NewSftpRequest(SSH_FXP_MKDIR, SftpRequestKind::MakeDir, 8);
    PutText(request->buffer, SftpRemotePath());
    request->buffer.PutInt(0);  // no attributes: the server's defaults
    return SendSftpRequest(std::move(request));
}

bool CzevFtpKyrCom::SftpRemoveDir() {
    if (!SetState(RemovingFile)) return false;
    auto request = NewSftpRequest(SSH_FXP_RMDIR, SftpRequestKind::RemoveDir, 9);
    PutText(request->buffer, SftpRemotePath());
    return SendSftpRequest(std::move(request));
}

bool CzevFtpKyrCom::SftpRename(const std::string& oldName, const std::string& newName) {
    if (!SetState(RenamingFile)) return false;
    auto request = NewSftpRequest(SSH_FXP_RENAME, SftpRequestKind::Rename, 10);
    PutText(request->buffer, oldName);
    PutText(request->buffer, newName);
    return SendSftpRequest(std::move(request));
}

bool CzevFtpKyrCom::SftpDeleteFile() {
    if (!SetState(RemovingFile)) return false;
    auto request = NewSftpRequest(SSH_FXP_REMOVE, SftpRequestKind::Remove, 11);
    PutText(request->buffer, SftpRemotePath());
    return SendSftpRequest(std::move(request));
}

bool CzevFtpKyrCom::SftpSetStat(const SftpAttrRecord& record) {
    auto request = NewSftpRequest(SSH_FXP_SETSTAT, SftpRequestKind::SetStat, 13);
    CByteBuffer& out = request->buffer;
    PutText(out, SftpRemotePath());
    out.PutInt(record.flags);
    if (record.flags & sftp::kAttrSize) {
        const auto size = static_cast<ULONGLONG>(record.size);
        out.PutInt(static_cast<DWORD>(size >> 32));
        out.PutInt(static_cast<DWORD>(size));
    }
    if (record.flags & sftp::kAttrUidGid) {
        out.PutInt(static_cast<DWORD>(record.uid));
        out.PutInt(static_cast<DWORD>(record.gid));
    }
    if (record.flags & sftp::kAttrPermissions) out.PutInt(static_cast<DWORD>(record.permissions));
    if (record.flags & sftp::kAttrTimes) {
        out.PutInt(static_cast<DWORD>(record.atime));
        out.PutInt(static_cast<DWORD>(record.mtime));
    }
    return SendSftpRequest(std::move(request));
}

bool CzevFtpKyrCom::SftpCheckPermissions(const std::string& path, LONG state) {
    auto request = NewSftpRequest(SSH_FXP_STAT, SftpRequestKind::CheckTarget, state);
    PutText(request->buffer, path);
    return SendSftpRequest(std::move(request));
}

bool CzevFtpKyrCom::SftpOpenFile(DWORD flags) {
    Codecs.lines.Reset();
    auto request = NewSftpRequest(SSH_FXP_OPEN, SftpRequestKind::Open, 4);
    PutText(request->buffer, SftpRemotePath());
    request->buffer.PutInt(flags);
    request->buffer.PutInt(0);  // no attributes: the server's defaults
    return SendSftpRequest(std::move(request));
}

void CzevFtpKyrCom::SftpQueueRead(ULONGLONG offset, DWORD length) {
    SftpQueueHandleRequest(SSH_FXP_READ, SftpRequestKind::Read, offset, length, nullptr);
}

void CzevFtpKyrCom::SftpQueueWrite(ULONGLONG offset, const BYTE* data, DWORD length) {
    SftpQueueHandleRequest(SSH_FXP_WRITE, SftpRequestKind::Write, offset, length, data);
}

void CzevFtpKyrCom::SftpQueueHandleRequest(BYTE type, SftpRequestKind kind, ULONGLONG offset,
                                           DWORD length, const BYTE* data) {
    // Built in place and queued, without a packet object each: a READ ends with the length
    // asked for, a WRITE with its bytes as a string.
    if (SshSocket == nullptr) return;
    BYTE head[4 + 1 + 4 + 4 + sftp::kMaxHandleLength + 8 + 4];
    const DWORD handleLength = static_cast<DWORD>(SftpHandle.size());
    BYTE* at = PutBigEndian(head + 4, type, 1);
    at = PutBigEndian(at, SftpRequests.Add(kind, offset, length), 4);
    at = PutBigEndian(at, handleLength, 4);
    at = std::copy_n(reinterpret_cast<const BYTE*>(SftpHandle.data()), handleLength, at);
    at = PutBigEndian(at, static_cast<ULONGLONG>(RangeStart) + offset, 8);
    at = PutBigEndian(at, length, 4);
    const DWORD size = static_cast<DWORD>(at - head);
    PutBigEndian(head, size - 4 + (data ? length : 0), 4);
    SshSocket->QueueSftpData(head, size);
    if (data) SshSocket->QueueSftpData(data, length);
}
