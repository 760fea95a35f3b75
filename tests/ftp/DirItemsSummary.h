// The DirItems of the last listing as name -> "type|size" ("d", "l" or "f"), without "." and
// "..", for the listing tests of every protocol.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/ftp/ObjectSession.h"

namespace zev::test {

// Calls each(item) for every item of the collection, in order.
template <class Each>
void ForEachDirItem(IDirItems* items, Each&& each) {
    LONG count = 0;
    EXPECT_EQ(items->get_LargeCount(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        IDirItem* item = nullptr;
        VARIANT index;
        VariantInit(&index);
        index.vt = VT_I4;
        index.lVal = i;
        if (items->get_Item(index, &item) != S_OK || !item) continue;
        each(item);
        item->Release();
    }
}

inline std::map<std::u16string, std::string> DirItemsSummary(ObjectSession& s) {
    std::map<std::u16string, std::string> out;
    IDirItems* items = nullptr;
    EXPECT_EQ(s.itf->get_DirItems(&items), S_OK);
    if (!items) return out;
    ForEachDirItem(items, [&](IDirItem* item) {
        CComBSTR name;
        DirItemTypes type = typeUnknown;
        LONG size = 0;
        item->get_Name(&name);
        item->get_Type(&type);
        item->get_Size(&size);
        const std::u16string n(name.View());
        if (n == u"." || n == u"..") return;
        const char* t = type == typeDirectory ? "d" : type == typeSymlink ? "l" : "f";
        out[n] = std::string(t) + "|" + std::to_string(size);
    });
    items->Release();
    return out;
}

}  // namespace zev::test
