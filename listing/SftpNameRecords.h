// Reads the SFTP name records kept beside an SFTP listing's text: per entry the file name
// (u32 big-endian length, bytes) and a 40-byte attribute record in little-endian order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/wintypes.h"

constexpr DWORD SSH_FILEXFER_ATTR_SIZE = 0x1;
constexpr DWORD SSH_FILEXFER_ATTR_PERMISSIONS = 0x4;
constexpr DWORD SSH_FILEXFER_ATTR_ACMODTIME = 0x8;

struct SftpNameEntry {
    std::string_view fileName;
    bool hasAttributes = false;
    DWORD flags = 0;
    ULONGLONG size = 0;
    DWORD uid = 0, gid = 0, permissions = 0, atime = 0, mtime = 0;
};

class SftpNameReader {
  public:
    static constexpr std::size_t kAttrRecordSize = 40;
    explicit SftpNameReader(std::span<const BYTE> records) : data_(records) {}
    bool Empty() const { return data_.empty(); }
    // The next entry; false at the end or at a record that does not fit what is left.
    bool Next(SftpNameEntry* entry);

  private:
    std::span<const BYTE> data_;
    std::size_t pos_ = 0;
};
