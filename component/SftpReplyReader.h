// Reads the fields of one SFTP reply body (SFTP version 3): big-endian integers, strings and
// attribute blocks, each checked against the bytes that arrived.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "component/SftpAttrRecord.h"
#include "platform/wintypes.h"

namespace sftp {

constexpr BYTE SSH_FXP_STATUS = 101;
constexpr BYTE SSH_FXP_HANDLE = 102;
constexpr BYTE SSH_FXP_DATA = 103;
constexpr BYTE SSH_FXP_NAME = 104;
constexpr BYTE SSH_FXP_ATTRS = 105;

constexpr DWORD SSH_FX_OK = 0;
constexpr DWORD SSH_FX_EOF = 1;

constexpr DWORD kAttrSize = 0x1, kAttrUidGid = 0x2, kAttrPermissions = 0x4, kAttrTimes = 0x8,
                kAttrExtended = 0x80000000u;

// The draft's limit on a handle's length.
constexpr DWORD kMaxHandleLength = 256;

// The codes an SFTP operation ends with when a reply is not what was asked for.
constexpr LONG kErrorBadRequestId = 30025;
constexpr LONG kErrorServerStatus = 30031;
constexpr LONG kErrorBadReply = 30033;

// The text after "Server returned an error: " for a status code.
const char* StatusText(DWORD code);
// "Server returned an error: " and the status text.
std::string StatusErrorText(DWORD code);

// Whether permissions name a directory (the file type bits, not the 0x4000 bit alone, which
// sockets and block devices share).
inline bool IsDirectoryMode(DWORD permissions) {
    return (permissions & 0xF000u) == 0x4000u;
}

class ReplyReader {
  public:
    explicit ReplyReader(std::span<const BYTE> body) : data_(body) {}
    bool U32(DWORD& value);
    bool U64(ULONGLONG& value);
    // A string's bytes, viewed in place.
    bool String(std::string_view& value);
    // An attribute block: only the fields its flags announce are written, the others keep
    // what the record held.
    bool Attrs(SftpAttrRecord& record);
    std::size_t Remaining() const { return data_.size() - pos_; }

  private:
    std::span<const BYTE> data_;
    std::size_t pos_ = 0;
};

}  // namespace sftp
