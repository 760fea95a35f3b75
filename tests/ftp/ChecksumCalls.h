// RemoteCRC, LocalCRC and ListItem as the checksum tests of either protocol call them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/ftp/ObjectSession.h"

namespace zev::test {

struct Crc {
    HRESULT hr;
    std::u16string text;
};

inline Crc RemoteCrc(ObjectSession& s, LONG type, const std::u16string& path, const VARIANT& start,
                     const VARIANT& length) {
    BSTR out = nullptr;
    const HRESULT hr = s.itf->RemoteCRC(static_cast<IntegrityCheckEnum>(type),
                                        CComBSTR(std::u16string_view(path)), start, length, &out);
    Crc r{hr, out ? std::u16string(out, SysStringLen(out)) : u""};
    SysFreeString(out);
    return r;
}

// Ours over the server's own copy of the file: LocalCRC agrees with coreutils (its own tests).
inline std::u16string LocalCrc(ObjectSession& s, LONG type, const std::filesystem::path& file,
                               const VARIANT& start, const VARIANT& length) {
    BSTR out = nullptr;
    const std::string name = file.string();
    EXPECT_EQ(s.itf->LocalCRC(static_cast<IntegrityCheckEnum>(type), CComBSTR(Wide(name).c_str()),
                              start, length, &out),
              S_OK);
    std::u16string text(out, SysStringLen(out));
    SysFreeString(out);
    return text;
}

inline std::u16string ListItem(ObjectSession& s) {
    BSTR out = nullptr;
    EXPECT_EQ(s.itf->get_ListItem(&out), S_OK);
    std::u16string text(out ? std::u16string(out, SysStringLen(out)) : u"");
    SysFreeString(out);
    return text;
}

}  // namespace zev::test
