// The attributes of one remote name as this component keeps them: the SFTP attribute layout
// (a field counts only when its flag bit is set), also filled by the FTP attribute query.
#pragma once

#include <cstdint>

struct SftpAttrRecord {
    // Flag bits: 1 size, 2 uid and gid, 4 permissions, 8 access and modification times.
    std::uint32_t flags = 0;
    std::uint32_t reserved1 = 0;
    std::int64_t size = 0;
    std::int32_t uid = 0;
    std::int32_t gid = 0;
    std::int32_t permissions = 0;
    std::int32_t atime = 0;
    std::int32_t mtime = 0;
    std::uint32_t reserved2 = 0;

    // Every field with all bits set: nothing known yet.
    void SetUnknown() {
        flags = 0xFFFFFFFFu;
        size = -1;
        uid = gid = permissions = atime = mtime = -1;
    }
};
static_assert(sizeof(SftpAttrRecord) == 40, "the record keeps its 40-byte layout");
