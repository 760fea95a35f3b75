// GetData, PutData and AppendData: transfers between a text of the host and a remote file,
// through a temporary file of the user's own.
#include <algorithm>
#include <iterator>
#include <string>

#include "component/StateText.h"
#include "component/TransferMethods.h"

namespace {

constexpr LONG kResumeRefused = 30027;
constexpr LONG kNoTemporaryFile = 30032;
constexpr LONG kLocalReadError = 30023;
constexpr LONG kOutOfMemory = 8;
constexpr DWORD kWritePiece = 65536;
constexpr DWORD kReadPiece = 16384;

// A missing argument: the worker then keeps RemotePath as the call before it set it.
VARIANT MissingArgument() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

}  // namespace

void CzevFtpKyrCom::DeleteTemporaryFile() {
    if (TempFileName[0] == 0) return;
    DeleteFileW(TempFileName);
    TempFileName[0] = 0;
}

LONG CzevFtpKyrCom::MakeTemporaryFile() {
    DeleteTemporaryFile();
    // Wide names all the way: the temporary folder may hold any character.
    WCHAR folder[521] = {};
    const DWORD length = GetTempPathW(std::size(folder), folder);
    if (length == 0 || length >= std::size(folder)) return kNoTemporaryFile;
    // The name is chosen and the file created in one step (mode 0600, never an existing one).
    WCHAR name[MAX_PATH + 1] = {};
    if (GetTempFileNameW(folder, u"zev", 0, name) == 0) return kNoTemporaryFile;
    const size_t nameLength = std::char_traits<WCHAR>::length(name);
    if (nameLength > kMaxPath) {
        DeleteFileW(name);
        return kNoTemporaryFile;
    }
    std::copy_n(name, nameLength + 1, TempFileName);
    return 0;
}

LONG CzevFtpKyrCom::ReadBackTemporaryFile() {
    ClearListingText();
    HANDLE file = CreateFileW(TempFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LONG error = file == INVALID_HANDLE_VALUE ? kLocalReadError : 0;
    BYTE piece[kReadPiece];
    while (error == 0) {
        DWORD got = 0;
        if (!ReadFile(file, piece, kReadPiece, &got, nullptr)) {
            error = kLocalReadError;
        } else if (got != 0 && (got > ListingTextLimit - ListingBuffer.GetLength() ||
                                !ListingBuffer.AppendWithin(piece, got, ListingTextLimit))) {
            // The text is bounded like a listing: past it, or when memory runs out, the
            // operation fails rather than hand over a cut text.
            error = kOutOfMemory;
        }
        if (got == 0) break;
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (error != 0) ListingBuffer.Clear();
    DeleteTemporaryFile();
    return error;
}

STDMETHODIMP CzevFtpKyrCom::GetData(VARIANT remoteFile) {
    const CallScope call(*this);
    CachedRemoteDir.Empty();
    if (const LONG refused = IdleCheckError(State)) return RaiseError(refused);
    if (HRESULT hr = TakeRemotePathArgument(*this, RemotePath, remoteFile); FAILED(hr)) return hr;
    if (const LONG error = MakeTemporaryFile()) return RaiseError(error);
    CBstrAnsi wide(TempFileName);
    VARIANT local;
    VariantInit(&local);
    local.vt = VT_BSTR;
    local.bstrVal = wide.Get();
    // Through the object's own interface, so everything said for GetFile holds.
    return static_cast<IzevFtpKyrCom*>(this)->GetFile(local, MissingArgument());
}

STDMETHODIMP CzevFtpKyrCom::PutData(BSTR data, VARIANT remoteFile) {
    const CallScope call(*this);
    RangeStart = RangeLength = RangeRemaining = 0;
    AppendMode = 0;
    return PutDataImpl(data, remoteFile);
}

STDMETHODIMP CzevFtpKyrCom::AppendData(BSTR data, VARIANT remoteFile) {
    const CallScope call(*this);
    if (Resume) return RaiseError(kResumeRefused);
    RangeStart = RangeLength = RangeRemaining = 0;
    AppendMode = 1;
    return PutDataImpl(data, remoteFile);
}

// Turns the text into UTF-8 or ANSI bytes as UTF8Encoding says. A null or empty text gives a null
// pointer and count 0, which still goes on as an upload of an empty file.
HRESULT CzevFtpKyrCom::PutDataImpl(BSTR data, VARIANT remoteFile) {
    CBstrAnsi text;
    text.Set(data, SysStringLen(data));
    DWORD length = 0;
    const char* bytes = nullptr;
    if (SysStringLen(data) != 0) bytes = UTF8Encoding ? text.ToUtf8(&length) : text.ToAnsi(&length);
    return PutDataFromMemory(reinterpret_cast<const BYTE*>(bytes), bytes ? LONG(length) : 0,
                             remoteFile);
}

HRESULT CzevFtpKyrCom::PutDataFromMemory(const BYTE* bytes, LONG count, VARIANT remoteFile) {
    if (const LONG refused = IdleCheckError(State)) return RaiseError(refused);
    if (HRESULT hr = TakeRemotePathArgument(*this, RemotePath, remoteFile); FAILED(hr)) return hr;
    if (const LONG error = MakeTemporaryFile()) return RaiseError(error);
    HANDLE file = CreateFileW(TempFileName, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteTemporaryFile();
        return RaiseError(kNoTemporaryFile);
    }
    bool written = true;
    for (LONG done = 0; written && done < count;) {
        const DWORD piece = static_cast<DWORD>(count - done) < kWritePiece
                                ? static_cast<DWORD>(count - done)
                                : kWritePiece;
        DWORD wrote = 0;
        written = WriteFile(file, bytes + done, piece, &wrote, nullptr) && wrote == piece;
        done += static_cast<LONG>(wrote);
    }
    CloseHandle(file);
    // A temporary file that took not every byte would upload a shortened text.
    if (!written) {
        DeleteTemporaryFile();
        return RaiseError(kNoTemporaryFile);
    }
    CBstrAnsi name(TempFileName);
    VARIANT local;
    VariantInit(&local);
    local.vt = VT_BSTR;
    local.bstrVal = name.Get();
    return PutFileAtInternal(local, MissingArgument(), 0);
}
