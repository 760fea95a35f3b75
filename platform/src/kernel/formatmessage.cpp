/*
 * Turns error codes or caller-supplied strings into message text, and provides the LocalAlloc and
 * LocalFree pair that allocated messages rely on. Both FormatMessage variants run in two steps:
 * Compose builds the text as UTF-16, from the source string or through SystemMessageText, and
 * Deliver copies it to the caller's buffer or to a fresh block. The ANSI variant converts between
 * the two steps, so its length checks and result count bytes of the converted text. A failing step
 * sets the last error and the function returns 0.
 */
#include "platform/formatmessage.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/kernel.h"
#include "platform/winerror.h"

namespace {

// One row of the lookup table. The code is compared as a full 32-bit value, so HRESULTs are stored
// whole beside the small Win32 and socket codes. The text carries no line break, because Compose
// adds it.
struct Message {
    DWORD code;
    const char* text;
};

// The Windows texts, English, as the system prints them.
constexpr Message kMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {14, "Not enough memory resources are available to complete this operation."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33,
     "The process cannot access the file because another process has locked a portion of "
     "the file."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {131, "An attempt was made to move the file pointer before the beginning of the file."},
    {145, "The directory is not empty."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {995,
     "The I/O operation has been aborted because of either a thread exit or an application "
     "request."},
    {1460, "This operation returned because the timeout period expired."},
    {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {10009, "The file handle supplied is not valid."},
    {10013,
     "An attempt was made to access a socket in a way forbidden by its access "
     "permissions."},
    {10014,
     "The system detected an invalid pointer address in attempting to use a pointer "
     "argument in a call."},
    {10022, "An invalid argument was supplied."},
    {10024, "Too many open sockets."},
    {10035, "A non-blocking socket operation could not be completed immediately."},
    {10036, "A blocking operation is currently executing."},
    {10037,
     "An operation was attempted on a non-blocking socket that already had an operation "
     "in progress."},
    {10038, "An operation was attempted on something that is not a socket."},
    {10039, "A required address was omitted from an operation on a socket."},
    {10040,
     "A message sent on a datagram socket was larger than the internal message buffer or "
     "some other network limit, or the buffer used to receive a datagram into was "
     "smaller than the datagram itself."},
    {10043,
     "The requested protocol has not been configured into the system, or no "
     "implementation for it exists."},
    {10045, "The attempted operation is not supported for the type of object referenced."},
    {10047, "An address incompatible with the requested protocol was used."},
    {10048,
     "Only one usage of each socket address (protocol/network address/port) is normally "
     "permitted."},
    {10049, "The requested address is not valid in its context."},
    {10050, "A socket operation encountered a dead network."},
    {10051, "A socket operation was attempted to an unreachable network."},
    {10052,
     "The connection has been broken due to keep-alive activity detecting a failure while "
     "the operation was in progress."},
    {10053, "An established connection was aborted by the software in your host machine."},
    {10054, "An existing connection was forcibly closed by the remote host."},
    {10055,
     "An operation on a socket could not be performed because the system lacked "
     "sufficient buffer space or because a queue was full."},
    {10056, "A connect request was made on an already connected socket."},
    {10057,
     "A request to send or receive data was disallowed because the socket is not "
     "connected and (when sending on a datagram socket using a sendto call) no address "
     "was supplied."},
    {10058,
     "A request to send or receive data was disallowed because the socket had already "
     "been shut down in that direction with a previous shutdown call."},
    {10060,
     "A connection attempt failed because the connected party did not properly respond "
     "after a period of time, or established connection failed because connected host "
     "has failed to respond."},
    {10061, "No connection could be made because the target machine actively refused it."},
    {10064, "A socket operation failed because the destination host was down."},
    {10065, "A socket operation was attempted to an unreachable host."},
    {10093, "Either the application has not called WSAStartup, or WSAStartup failed."},
    {11001, "No such host is known."},
    {11002,
     "This is usually a temporary error during hostname resolution and means that the "
     "local server did not receive a response from an authoritative server."},
    {11003, "A non-recoverable error occurred during a database lookup."},
    {11004, "The requested name is valid, but no data of the requested type was found."},
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004004, "Operation aborted"},
    {0x80004005, "Unspecified error"},
    {0x8000FFFF, "Catastrophic failure"},
};

}  // namespace

// Returns a pointer to static text that the caller must not free, or nullptr for a code not in the
// table. 0x80070005 is cut to 5 and gives "Access is denied.", while 0x80004005 has a different
// upper half and is looked up unchanged.
const char* SystemMessageText(DWORD code) {
    // An HRESULT made from a Win32 code reads as that code.
    if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFF;
    // A linear scan, so rows may stand in any order; if a code appeared twice, the first row would
    // win.
    for (const Message& m : kMessages)
        if (m.code == code) return m.text;
    return nullptr;
}

// The flags are ignored and the memory is zeroed for every request. Asking for 0 bytes still
// allocates one, so that a null result means only that memory ran out.
HLOCAL LocalAlloc(UINT, SIZE_T bytes) {
    return std::calloc(1, bytes ? bytes : 1);
}

// Returns null, which is how this API reports success. Freeing null does nothing. Blocks must come
// from LocalAlloc, since both use the C heap.
HLOCAL LocalFree(HLOCAL mem) {
    std::free(mem);
    return nullptr;
}

namespace {

// The text FormatMessage produces, or false with the last error set.
bool Compose(DWORD flags, LPCVOID source, DWORD id, bool wideSource, std::u16string* out) {
    // Tested first, so the string wins when the caller sets both source flags, and id then plays
    // no part.
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (!source) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        // The source pointer is untyped: the W entry point passes zero-terminated UTF-16, the A
        // one zero-terminated ANSI text. wideSource has to agree with the caller, or the bytes
        // would be read in the wrong width.
        if (wideSource) {
            auto s = static_cast<LPCWSTR>(source);
            size_t n = 0;
            while (s[n]) ++n;
            *out = std::u16string(s, n);
        } else {
            *out = AnsiToUtf16(static_cast<LPCSTR>(source));
        }
    } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
        const char* text = SystemMessageText(id);
        if (!text) {
            // No generic text is made up for an unknown code; the caller gets 0 and this error.
            SetLastError(ERROR_MR_MID_NOT_FOUND);
            return false;
        }
        *out = Utf8ToUtf16(text);
        *out += u"\r\n";
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Any non-zero width counts, not just the full mask.
    if (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) {
        // A width asks for the text's own line breaks to go; no new ones are made here.
        std::u16string flat;
        // Breaks are dropped without a space in their place, so "a\r\nb" becomes "ab". A system
        // message loses its closing pair: "Access is denied." goes from 19 units to 17.
        for (char16_t c : *out)
            if (c != u'\r' && c != u'\n') flat.push_back(c);
        *out = flat;
    }
    return true;
}

// Returns the number of characters without the terminator, or 0 with the last error set. size
// counts characters of type Char, not bytes.
template <class Char>
DWORD Deliver(DWORD flags, const std::basic_string<Char>& text, Char* buffer, DWORD size) {
    // Checked before the mode is chosen, since the allocating mode also writes through buffer.
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // In this mode buffer is really the address of a pointer, which receives the new block; size
    // is not looked at. The block then belongs to the caller, who releases it with LocalFree.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // Room for the terminator as well: 19 UTF-16 units need 20 * 2 = 40 bytes.
        auto* p = static_cast<Char*>(LocalAlloc(0, (text.size() + 1) * sizeof(Char)));
        if (!p) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        text.copy(p, text.size());
        // basic_string::copy writes no terminator, so it is added by hand here and in the branch
        // below.
        p[text.size()] = 0;
        *reinterpret_cast<Char**>(buffer) = p;
        return DWORD(text.size());
    }
    // Equality fails too, because the terminator needs a place: a text of 19 needs size 20.
    // Nothing is written to the buffer in this case, not even a part of the text.
    if (size <= text.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return DWORD(text.size());
}

}  // namespace

// The language and argument parameters are unnamed and have no effect, so sequences such as %1 in
// the text come out as they went in.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD id, DWORD, LPWSTR buffer, DWORD size,
                     va_list*) {
    std::u16string text;
    if (!Compose(flags, source, id, true, &text)) return 0;
    return Deliver(flags, text, buffer, size);
}

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD id, DWORD, LPSTR buffer, DWORD size,
                     va_list*) {
    std::u16string text;
    if (!Compose(flags, source, id, false, &text)) return 0;
    // Converted before delivery, so that size is compared with the ANSI length, which may differ
    // from the UTF-16 one.
    return Deliver(flags, Utf16ToAnsi(text), buffer, size);
}
