// LocalCRC: the checksum of a local file's byte range, computed here in any State, without
// events and without pumping messages.
#include <memory>
#include <optional>
#include <string>

#include "component/CzevFtpKyrCom.h"
#include "component/IntegrityDigest.h"
#include "component/RemoteOpsArguments.h"
#include "platform/files.h"

namespace {

constexpr LONG kLocalFileMissing = 30021;
constexpr LONG kLocalReadError = 30023;
constexpr LONG kInvalidArgument = 380;
constexpr DWORD kPieceSize = 65536;

struct FileCloser {
    void operator()(HANDLE file) const { CloseHandle(file); }
};
using FileOwner = std::unique_ptr<std::remove_pointer_t<HANDLE>, FileCloser>;

}  // namespace

STDMETHODIMP CzevFtpKyrCom::LocalCRC(IntegrityCheckEnum type, BSTR localPath, VARIANT fileStart,
                                     VARIANT fileLength, BSTR* crc) {
    const CallScope call(*this);
    if (!crc) return E_POINTER;
    // The host's characters name the file unchanged (no ANSI copy).
    HANDLE opened =
        CreateFileW(localPath ? localPath : u"", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return RaiseError(kLocalFileMissing);
    const FileOwner file(opened);

    const LONGLONG start = RangeArgument(fileStart).value_or(0);
    // A negative start names no position in the file: the checksum of another range than the
    // one asked for would be a wrong answer.
    if (start < 0) return RaiseError(kInvalidArgument);
    LONGLONG remaining = 0;
    if (const std::optional<LONGLONG> given = RangeArgument(fileLength)) {
        remaining = *given;
    } else {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file.get(), &size)) return RaiseError(kLocalReadError);
        remaining = size.QuadPart;
    }
    LARGE_INTEGER position{};
    position.QuadPart = start;
    if (!SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN))
        return RaiseError(kLocalReadError);

    IntegrityDigest digest(type);
    const std::unique_ptr<BYTE[]> piece(new BYTE[kPieceSize]);
    while (remaining > 0) {
        const DWORD wanted = remaining < kPieceSize ? static_cast<DWORD>(remaining) : kPieceSize;
        DWORD got = 0;
        // A read error must not pass for the checksum of the bytes before it.
        if (!ReadFile(file.get(), piece.get(), wanted, &got, nullptr))
            return RaiseError(kLocalReadError);
        if (got == 0) break;  // the end of the file ends the range early, without an error
        remaining -= got;
        if (!digest.Update(piece.get(), got)) return RaiseError(kLocalReadError);
    }
    const std::optional<std::string> text = digest.FinalText();
    if (!text) return RaiseError(kLocalReadError);
    *crc = SysAllocStringLen(std::u16string(text->begin(), text->end()).c_str(),
                             static_cast<UINT>(text->size()));
    return *crc ? S_OK : E_OUTOFMEMORY;
}
