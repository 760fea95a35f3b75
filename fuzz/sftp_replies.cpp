// Feeds arbitrary SFTP replies to the main object's reply side: the input is cut into packets
// as channel data is (u32 length, type, body), each one answering a request of the kind its
// first byte names (listing, attributes, SetAttributes read-back, SETSTAT, MKDIR, CLOSE), so
// that names, long names, handles, attribute blocks and counts all come from the input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "component/CzevFtpKyrCom.h"
#include "net/proxy_socket_ssh.h"

namespace {

struct Arm {
    SftpRequestKind kind;
    StatesEnum state;
};

constexpr Arm kArms[] = {
    {SftpRequestKind::OpenDir, ListingDirectory}, {SftpRequestKind::ReadDir, ListingDirectory},
    {SftpRequestKind::Stat, GettingAttributes},   {SftpRequestKind::LStat, GettingAttributes},
    {SftpRequestKind::Stat, SettingAttributes},   {SftpRequestKind::SetStat, SettingAttributes},
    {SftpRequestKind::MakeDir, MakingDirectory},  {SftpRequestKind::Close, ListingDirectory},
};

CzevFtpKyrCom* Object() {
    static CzevFtpKyrCom* object = [] {
        void* p = nullptr;
        CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom, &p);
        return static_cast<CzevFtpKyrCom*>(static_cast<IzevFtpKyrCom*>(p));
    }();
    return object;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CzevFtpKyrCom* object = Object();
    if (object == nullptr) return 0;
    object->Protocol = SFTP;
    object->ListingTextLimit = 1 << 16;
    object->SftpRequests.Reset(0);
    object->SftpState = 0;
    object->ListingBuffer.Clear();
    object->SftpNameEntries.Clear();
    object->AbortRequested = 0;
    object->SftpSetMissing = CzevFtpKyrCom::kSetAtime | CzevFtpKyrCom::kSetGid;
    std::size_t pos = 0;
    // Each packet: arm byte (bit 7: keep the packet's own id), u32 length, type, body.
    while (size - pos >= 6) {
        const std::uint8_t arm = data[pos];
        const DWORD length = (DWORD(data[pos + 1]) << 24) | (DWORD(data[pos + 2]) << 16) |
                             (DWORD(data[pos + 3]) << 8) | DWORD(data[pos + 4]);
        pos += 5;
        if (length == 0 || length > size - pos || length > kMaxSftpPacketLength) break;
        CSFTPPacket packet;
        packet.type = data[pos];
        packet.length = length;
        packet.buffer.Append(data + pos + 1, length - 1);
        pos += length;
        const Arm& chosen = kArms[(arm & 0x7F) % std::size(kArms)];
        object->State = chosen.state;
        object->DirFormat = (arm & 0x40) ? fmtWindows : fmtAuto;
        object->ListNamesMode = (arm & 0x20) != 0;
        object->SftpHandle = "h";
        const DWORD id = object->SftpRequests.Add(chosen.kind);
        if (!(arm & 0x80) && packet.buffer.GetLength() >= 4) {
            BYTE* body = packet.buffer.GetData();
            body[0] = BYTE(id >> 24), body[1] = BYTE(id >> 16), body[2] = BYTE(id >> 8),
            body[3] = BYTE(id);
        }
        object->FdReceiveSSH(&packet, nullptr);
    }
    object->State = Disconnected;
    return 0;
}
