// The debug log: one formatted line appended to a file per call, no prefix, no time stamp.
// Formats follow the Windows wsprintf rules (no floating point, at most 1023 characters), with
// the arguments carried typed so that a wrong conversion can never read past them.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wintypes.h"

// One argument of a debug line. A string that starts with the PASS or ACCT command is written
// as the command word alone, so a password or account never reaches the file.
struct DebugArg {
    enum class Kind { Signed, Unsigned, Pointer, Narrow, Wide };

    template <std::integral T>
    DebugArg(T v) {
        if constexpr (std::is_signed_v<T>) {
            kind = Kind::Signed;
            integer = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
        } else {
            kind = Kind::Unsigned;
            integer = static_cast<std::uint64_t>(v);
        }
        wide64 = sizeof(T) == 8;
    }
    template <class E>
    requires std::is_enum_v<E> DebugArg(E v)
        : DebugArg(static_cast<std::underlying_type_t<E>>(v)) {}
    DebugArg(const char* s)
        : kind(Kind::Narrow), narrow(s ? std::string_view(s) : std::string_view()), null(!s) {}
    DebugArg(char* s) : DebugArg(static_cast<const char*>(s)) {}
    DebugArg(std::string_view s) : kind(Kind::Narrow), narrow(s) {}
    DebugArg(const std::string& s) : kind(Kind::Narrow), narrow(s) {}
    DebugArg(const char16_t* s)
        : kind(Kind::Wide), wide(s ? std::u16string_view(s) : std::u16string_view()), null(!s) {}
    DebugArg(char16_t* s) : DebugArg(static_cast<const char16_t*>(s)) {}
    DebugArg(std::u16string_view s) : kind(Kind::Wide), wide(s) {}
    DebugArg(const void* p)
        : kind(Kind::Pointer), integer(reinterpret_cast<std::uintptr_t>(p)), wide64(true) {}

    Kind kind;
    std::uint64_t integer = 0;
    bool wide64 = false;  // the value is 64 bits wide; %d and %x show its low 32 bits otherwise
    std::string_view narrow;
    std::u16string_view wide;
    bool null = false;
};

// The longest line, without its terminating zero.
inline constexpr size_t kDebugLineMax = 1023;

inline constexpr const char* kNewSessionLine = "----------- NEW SESSION STARTED ------------\r\n";

// The formatted line, cut to kDebugLineMax bytes. Missing arguments format as nothing.
std::string FormatDebugLineArgs(const char* format, const DebugArg* args, size_t count);

template <class... A>
std::string FormatDebugLine(const char* format, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
        return FormatDebugLineArgs(format, nullptr, 0);
    } else {
        const DebugArg list[] = {DebugArg(args)...};
        return FormatDebugLineArgs(format, list, sizeof...(A));
    }
}

// Appends the bytes to the file (created for the user alone when missing), then closes it.
// Nothing happens for an empty path; a file that cannot be opened loses the line silently.
void WriteDebugLine(const char* path, std::string_view line);

// One debug line to the file named by path (UTF-8). An empty format writes nothing.
template <class... A>
void DebugLogTo(const char* path, const char* format, const A&... args) {
    if (!path || !*path || !format || !*format) return;
    WriteDebugLine(path, FormatDebugLine(format, args...));
}

// An object's identity as the debug lines print it with %X: the low 32 bits of its address.
inline unsigned DebugId(const void* object) {
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(object));
}

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string DebugUtf8(std::u16string_view text);
