#include "ftp/ReplyText.h"

#include <cstring>
#include <string>
#include <string_view>

#include "ftp/ControlText.h"
#include "ftp/ReplyScan.h"

namespace {

void AppendBannerLine(std::string& banner, const char* line, size_t length) {
    // The digit run has no length limit, so an uncoded line "2024 files" becomes "files".
    size_t i = 0;
    while (i < length && line[i] >= '0' && line[i] <= '9') ++i;
    if (i < length && (line[i] == ' ' || line[i] == '-')) ++i;
    banner.append(line + i, length - i);
    banner += "\r\n";
}

}  // namespace

CComBSTR FtpBannerText(const CByteBuffer& reply) {
    // GetLine removes the lines it returns, so the loop drains a copy.
    CByteBuffer copy;
    copy.Append(reply.GetData(), reply.GetLength());
    std::string banner;
    DWORD length = 0;
    while (const char* line = copy.GetLine(&length)) AppendBannerLine(banner, line, length);
    AppendBannerLine(banner, copy.GetText(), copy.GetLength());
    return FtpDecodeReplyText(banner.data(), static_cast<DWORD>(banner.size()), false);
}

CComBSTR FtpReplyErrorText(const CByteBuffer& reply) {
    if (reply.GetLength() < 5) return CComBSTR(u"");
    const char* start = reply.GetText() + 4;
    // In "550\n226 Done" the fifth byte already belongs to the next line, so a line end in fourth
    // place means no text.
    if (start[-1] == '\r' || start[-1] == '\n') return CComBSTR(u"");
    return FtpDecodeReplyText(start, static_cast<DWORD>(std::strcspn(start, "\r\n")), false);
}

std::string FtpChecksumReplyText(const CByteBuffer& reply) {
    std::string_view line(reply.GetText(), reply.GetLength());
    // A multi-line reply (mod_digest reports "Computing ... digest" first) ends with the line
    // that carries the checksum.
    const FtpReplyFrame frame = ScanFtpReply(reply.GetText(), reply.GetLength());
    if (frame.kind == FtpReplyFrame::Reply && frame.multiLine) {
        const std::string_view text(reply.GetText(), frame.textLength);
        if (const size_t lf = text.rfind('\n'); lf != std::string_view::npos)
            line = text.substr(lf + 1);
    }
    std::string checksum;
    if (line.size() >= 4 && line[3] != '\r' && line[3] != '\n') {
        line.remove_prefix(4);
        checksum.assign(line.substr(0, line.find_first_of(std::string_view("\r\n\0", 3))));
    }
    constexpr size_t kPadded = 8, kKept = 1023;
    if (checksum.size() < kPadded) checksum.insert(0, kPadded - checksum.size(), '0');
    if (checksum.size() > kKept) checksum.resize(kKept);
    return checksum;
}

CComBSTR FtpSiteReplyText(BSTR reply) {
    const std::u16string_view text(reply ? reply : u"", SysStringLen(reply));
    std::u16string joined;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string_view::npos) end = text.size();
        std::u16string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
        // "211-Features", " MLST", "211 End" give "Features", "MLST", "End".
        if (!line.empty() && line.front() == u' ') {
            line.remove_prefix(1);
        } else if (line.size() > 4) {
            line.remove_prefix(4);
        }
        if (!line.empty()) {
            if (!joined.empty()) joined += u"\r\n";
            joined += line;
        }
        // After the last line this passes text.size() and ends the loop.
        start = end + 1;
    }
    return CComBSTR(std::u16string_view(joined));
}
