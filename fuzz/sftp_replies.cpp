// Feeds arbitrary SFTP replies to the main object's reply side: the input is cut into packets
// as channel data is (u32 length, type, body), each one answering a request of the kind its
// first byte names (listing, attributes, SetAttributes read-back, SETSTAT, MKDIR, CLOSE, and
// the checks, OPEN, READs and WRITEs of transfers), so that names, long names, handles,
// attribute blocks, counts and the data of reads all come from the input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "component/CzevFtpKyrCom.h"
#include "fuzz/fuzz_ssh_support.h"
#include "net/proxy_socket_ssh.h"

namespace {

struct Arm {
    SftpRequestKind kind;
    StatesEnum state;
};

constexpr Arm kArms[] = {
    {SftpRequestKind::OpenDir, ListingDirectory},
    {SftpRequestKind::ReadDir, ListingDirectory},
    {SftpRequestKind::Stat, GettingAttributes},
    {SftpRequestKind::LStat, GettingAttributes},
    {SftpRequestKind::Stat, SettingAttributes},
    {SftpRequestKind::SetStat, SettingAttributes},
    {SftpRequestKind::MakeDir, MakingDirectory},
    {SftpRequestKind::Close, ListingDirectory},
    // The transfers: the target checks, the OPEN, and the answers to READs and WRITEs.
    {SftpRequestKind::CheckTarget, Receiving},
    {SftpRequestKind::CheckTarget, Sending},
    {SftpRequestKind::Open, Receiving},
    {SftpRequestKind::Open, Sending},
    {SftpRequestKind::Read, Receiving},
    {SftpRequestKind::Write, Sending},
};

// Where a transfer stands when the reply of that kind comes (memory transfers: no file).
void PrepareTransfer(CzevFtpKyrCom& o, const Arm& arm, std::uint8_t bits) {
    const bool download = arm.state == Receiving;
    if (!o.SftpXfer.running || o.SftpXfer.download != download) o.SftpXfer.Reset(download);
    o.MemoryTransfer = 1;
    o.TransferMode = (bits & 0x40) ? AscII : Binary;
    o.Resume = (bits & 0x20) != 0;
    o.RangeLength = o.RangeRemaining = (bits & 0x10) ? 1000 : 0;
    switch (arm.kind) {
        case SftpRequestKind::CheckTarget:
            o.SftpState = (bits & 0x08) ? 3 : 2;
            break;
        case SftpRequestKind::Open:
            o.SftpState = 4;
            break;
        default:
            o.SftpState = download ? 6 : 5;
            o.SftpXfer.inOrder = true;
            ++o.SftpXfer.inFlight;
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CzevFtpKyrCom* object = fuzz_ssh::Object();
    if (object == nullptr) return 0;
    object->Protocol = SFTP;
    object->ListingTextLimit = 1 << 16;
    object->SftpRequests.Reset(0);
    object->SftpState = 0;
    object->ClearListingText();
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
        const bool transfer = chosen.state == Receiving || chosen.state == Sending;
        if (transfer) PrepareTransfer(*object, chosen, arm);
        // A READ or WRITE covers the bytes the arm byte's low bits choose.
        const DWORD id = object->SftpRequests.Add(chosen.kind, (arm & 0x07) * 40000u,
                                                  transfer ? 1u + (arm & 0x07) * 9000u : 0u);
        if (!(arm & 0x80) && packet.buffer.GetLength() >= 4) {
            BYTE* body = packet.buffer.GetData();
            body[0] = BYTE(id >> 24), body[1] = BYTE(id >> 16), body[2] = BYTE(id >> 8),
            body[3] = BYTE(id);
        }
        object->FdReceiveSSH(&packet, nullptr);
    }
    object->State = Disconnected;
    object->SftpXfer.running = false;
    return 0;
}
