/*
 * Widens single-byte error texts to UTF-16 and publishes a failure as the calling thread's COM
 * error object. ReportComError fills the object through one interface, sets it through another,
 * and returns the HRESULT made from the code even when a step fails.
 */
#include "component/ErrorInfo.h"

#include <string>

#include "component/ErrorTable.h"

namespace {

// Windows-1252 bytes 0x80..0x9F that are not the Latin-1 control characters.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::u16string WidenErrorText(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    // Unsigned, so bytes from 0x80 up stay positive: 0x80 takes entry 0, U+20AC, while 0xE9 lies
    // past the table and becomes U+00E9.
    for (unsigned char c : text)
        out += (c >= 0x80 && c < 0xA0) ? kCp1252High[c - 0x80] : static_cast<char16_t>(c);
    return out;
}

HRESULT ReportComError(REFGUID guid, const OLECHAR* source, LONG code, std::u16string_view text) {
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create)) && create) {
        std::u16string description(text);
        std::u16string src(source ? source : u"");
        create->SetDescription(description.data());
        create->SetSource(src.data());
        create->SetGUID(guid);
        create->SetHelpFile(nullptr);
        create->SetHelpContext(0);
        IErrorInfo* info = nullptr;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) &&
            info) {
            SetErrorInfo(0, info);
            // SetErrorInfo holds its own reference.
            info->Release();
        }
        create->Release();
    }
    return ErrorCodeHResult(code);
}
