/*
 * Decodes name records from a byte span, one per Next call, with pos_ carrying the place between
 * calls. File names view the span itself, so they are valid only as long as its bytes are.
 */
#include "listing/SftpNameRecords.h"

namespace {

DWORD Le32(const BYTE* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (DWORD(p[3]) << 24);
}

}  // namespace

bool SftpNameReader::Next(SftpNameEntry* e) {
    *e = SftpNameEntry{};
    const std::size_t left = data_.size() - pos_;
    if (left < 4) return false;
    const BYTE* p = data_.data() + pos_;
    const std::size_t len = (DWORD(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    // Comparing with left - 4 cannot wrap, as left is at least 4 here.
    if (len > left - 4) return false;
    e->fileName = std::string_view(reinterpret_cast<const char*>(p + 4), len);
    pos_ += 4 + len;
    if (data_.size() - pos_ >= kAttrRecordSize) {
        const BYTE* a = data_.data() + pos_;
        e->hasAttributes = true;
        e->flags = Le32(a);
        e->size = Le32(a + 8) | (ULONGLONG(Le32(a + 12)) << 32);
        e->uid = Le32(a + 16);
        e->gid = Le32(a + 20);
        e->permissions = Le32(a + 24);
        e->atime = Le32(a + 28);
        e->mtime = Le32(a + 32);
        pos_ += kAttrRecordSize;
    } else {
        // Too few bytes for attributes: the name is still returned, and the next call ends the
        // walk.
        pos_ = data_.size();
    }
    return true;
}
