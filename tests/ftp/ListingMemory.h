// The items of the last listing and the heap that making them took, for the tests of the
// listing bound over every protocol.
#pragma once

#include <gtest/gtest.h>
#include <malloc.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/ftp/DirItemsSummary.h"

namespace zev::test {

// Bytes in use on this thread's heap; none where the allocator does not say (sanitizers).
inline std::optional<size_t> HeapInUse() {
    const size_t in_use = mallinfo2().uordblks;
    if (in_use == 0) return std::nullopt;
    return in_use;
}

struct ListedItems {
    std::vector<std::u16string> names;
    // What the collection and its items took when they were made.
    std::optional<size_t> heapGrowth;
};

inline ListedItems ReadDirItems(ObjectSession& s) {
    ListedItems out;
    const std::optional<size_t> before = HeapInUse();
    IDirItems* items = nullptr;
    EXPECT_EQ(s.itf->get_DirItems(&items), S_OK);
    const std::optional<size_t> after = HeapInUse();
    if (before && after) out.heapGrowth = *after > *before ? *after - *before : 0;
    if (!items) return out;
    ForEachDirItem(items, [&](IDirItem* item) {
        CComBSTR name;
        item->get_Name(&name);
        out.names.emplace_back(name.View());
    });
    items->Release();
    return out;
}

// What the listing holds now beside its items: its text and its SFTP name records.
inline size_t ListingBytesHeld(const ObjectSession& s) {
    return s.obj->ListingBuffer.GetLength() + s.obj->SftpNameEntries.GetLength();
}

}  // namespace zev::test
