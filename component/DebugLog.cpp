#include "component/DebugLog.h"

#include "component/DebugSecrets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool StartsWithCommand(std::string_view s, std::string_view word) {
    // The size test comes first so that s[word.size()] is in range. The space is required: "PASS
    // x" matches, "PASSIVE" does not.
    if (s.size() <= word.size() || s[word.size()] != ' ') return false;
    // Clearing bit 0x20 folds lower-case ASCII letters to upper case, so word itself must be given
    // in upper case.
    for (size_t i = 0; i < word.size(); ++i)
        if ((s[i] & ~0x20) != word[i]) return false;
    return true;
}

// The PASS and ACCT arguments are secrets: only the command word is written.
std::string_view WithoutSecret(std::string_view s) {
    if (StartsWithCommand(s, "PASS") || StartsWithCommand(s, "ACCT")) return s.substr(0, 4);
    return s;
}

struct Spec {
    bool left = false, zero = false, alternate = false, plus = false, space = false;
    size_t width = 0;
    bool hasPrecision = false;
    size_t precision = 0;
    bool size64 = false;
};

// Width is a minimum and never cuts. Left alignment wins over zero fill, and zeros go between
// prefix and body: "-" and "42" at width 6 give "-00042", or "   -42" without the zero flag.
void Pad(std::string& out, std::string_view body, const Spec& spec, std::string_view prefix = {}) {
    const size_t len = prefix.size() + body.size();
    const size_t fill = spec.width > len ? spec.width - len : 0;
    if (spec.left) {
        out.append(prefix).append(body).append(fill, ' ');
    } else if (spec.zero) {
        out.append(prefix).append(fill, '0').append(body);
    } else {
        out.append(fill, ' ').append(prefix).append(body);
    }
}

std::string Digits(std::uint64_t v, unsigned base, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string d;
    // The loop body runs once even for 0, so the result is "0" and not an empty string.
    do {
        d.insert(d.begin(), set[v % base]);
        v /= base;
    } while (v);
    return d;
}

// A missing argument prints as 0. Spec is taken by value because precision and zero fill are
// changed here for this conversion alone.
void FormatInteger(std::string& out, const DebugArg* arg, char type, Spec spec) {
    std::uint64_t raw = arg ? arg->integer : 0;
    const bool is64 = spec.size64 || (arg && arg->kind == DebugArg::Kind::Pointer);
    std::string prefix;
    std::string body;
    if (type == 'd' || type == 'i') {
        // Without a 64-bit size only the low 32 bits count, and they are sign-extended: 0xFFFFFFFF
        // prints as -1 under %d.
        std::int64_t v = is64 ? static_cast<std::int64_t>(raw)
                              : static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
        // Negating in unsigned arithmetic keeps the smallest 64-bit value defined; negating it as
        // signed would overflow.
        std::uint64_t mag =
            v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        body = Digits(mag, 10, false);
        if (v < 0)
            prefix = "-";
        else if (spec.plus)
            prefix = "+";
        else if (spec.space)
            prefix = " ";
    } else {
        std::uint64_t v = is64 ? raw : static_cast<std::uint32_t>(raw);
        const bool hex = type == 'x' || type == 'X' || type == 'p';
        body = Digits(v, hex ? 16 : (type == 'o' ? 8 : 10), type == 'X' || type == 'p');
        if (spec.alternate && v != 0 && hex) prefix = type == 'x' ? "0x" : "0X";
        // Two hex digits per pointer byte, so with 8-byte pointers 0x1234 becomes 0000000000001234
        // unless the format sets its own precision.
        if (type == 'p' && !spec.hasPrecision) {
            spec.hasPrecision = true;
            spec.precision = 2 * sizeof(void*);
        }
    }
    if (spec.hasPrecision) {
        if (body.size() < spec.precision) body.insert(0, spec.precision - body.size(), '0');
        // An explicit precision turns zero fill off: 5 under %08.3d becomes "005" padded with five
        // spaces.
        spec.zero = false;
    }
    Pad(out, body, spec, prefix);
}

// A missing argument adds nothing, not even padding, unlike the integer case.
void FormatString(std::string& out, const DebugArg* arg, Spec spec) {
    std::string text;
    if (!arg) return;
    switch (arg->kind) {
        case DebugArg::Kind::Narrow:
            text = arg->null ? "(null)" : std::string(WithoutSecret(arg->narrow));
            break;
        case DebugArg::Kind::Wide:
            // The view returned by WithoutSecret points into the temporary UTF-8 string, so it
            // must be copied within this same expression.
            text = arg->null ? "(null)" : std::string(WithoutSecret(DebugUtf8(arg->wide)));
            break;
        default:  // a number given for %s: its decimal form, never a pointer read
            // The nested call gets a fresh Spec with only the 64-bit size set, so no high bits are
            // lost and the caller's width is applied just once, below.
            FormatInteger(text, arg, arg->kind == DebugArg::Kind::Signed ? 'd' : 'u',
                          Spec{.size64 = true});
            break;
    }
    if (spec.hasPrecision && text.size() > spec.precision) text.resize(spec.precision);
    Pad(out, text, spec);
}

}  // namespace

std::string DebugUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 +
            // 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form, so the replacement
            // character stands in for it.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Four-byte form: 0x1F600 becomes F0 9F 98 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string FormatDebugLineArgs(const char* format, const DebugArg* args, size_t count) {
    std::string out;
    if (!format) return out;
    size_t next = 0;
    // Once the arguments run out this keeps returning null, so a format with too many conversions
    // never reads past the array.
    auto take = [&]() -> const DebugArg* { return next < count ? &args[next++] : nullptr; };
    // The limit is tested only between items, so one long argument can overshoot it; the final
    // resize trims that.
    for (const char* p = format; *p && out.size() < kDebugLineMax;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        ++p;
        if (*p == '%') {
            out += *p++;
            continue;
        }
        Spec spec;
        // Flags may come in any order and repeat. A leading 0 is consumed here, so it is never
        // read as part of the width.
        for (;; ++p) {
            if (*p == '-')
                spec.left = true;
            else if (*p == '0')
                spec.zero = true;
            else if (*p == '#')
                spec.alternate = true;
            else if (*p == '+')
                spec.plus = true;
            else if (*p == ' ')
                spec.space = true;
            else
                break;
        }
        // Widths are bounded so that a silly format cannot make a huge line before the cut.
        while (*p >= '0' && *p <= '9')
            spec.width = std::min<size_t>(spec.width * 10 + (*p++ - '0'), kDebugLineMax);
        // A dot with no digits means precision 0, so %.s prints an empty string.
        if (*p == '.') {
            ++p;
            spec.hasPrecision = true;
            while (*p >= '0' && *p <= '9')
                spec.precision =
                    std::min<size_t>(spec.precision * 10 + (*p++ - '0'), kDebugLineMax);
        }
        // The comparisons stop at the first mismatch, so a format that ends here is not read
        // beyond its terminator.
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            spec.size64 = true;
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            p += 3;
        } else if (p[0] == 'l' && p[1] == 'l') {
            spec.size64 = true;
            p += 2;
        } else if (*p == 'l' || *p == 'h' || *p == 'w') {
            // These sizes are skipped without effect: %ld still prints 32 bits, and %hd is not
            // narrowed to 16.
            ++p;
        }
        const char type = *p;
        // A format that ends inside a conversion stops here, before the pointer could move past
        // the terminator.
        if (!type) break;
        ++p;
        switch (type) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
            case 'p': {
                const DebugArg* arg = take();
                if (arg &&
                    (arg->kind == DebugArg::Kind::Narrow || arg->kind == DebugArg::Kind::Wide))
                    FormatString(out, arg, spec);  // a text given for a number prints as text
                else
                    FormatInteger(out, arg, type, spec);
                break;
            }
            case 'c':
            case 'C': {
                const DebugArg* arg = take();
                // An argument of another kind is still consumed but prints nothing, which keeps
                // later conversions matched to their arguments.
                if (arg && (arg->kind == DebugArg::Kind::Signed ||
                            arg->kind == DebugArg::Kind::Unsigned)) {
                    char32_t c = static_cast<char32_t>(arg->integer & 0xFFFF);
                    std::string ch = c < 0x80
                                         ? std::string(1, static_cast<char>(c))
                                         : DebugUtf8(std::u16string(1, static_cast<char16_t>(c)));
                    // A zero character would put a NUL byte in the line, so only its padding
                    // remains: %3c gives three spaces.
                    if (c == 0) ch.clear();
                    Pad(out, ch, spec);
                }
                break;
            }
            case 's':
            case 'S':
                FormatString(out, take(), spec);
                break;
            default:  // an unknown conversion is written as its letter
                // No argument is taken here, so the next conversion still gets the one it would
                // have had.
                out += type;
                break;
        }
    }
    if (out.size() > kDebugLineMax) out.resize(kDebugLineMax);
    return out;
}

void WriteDebugLine(const char* path, std::string_view text) {
    if (!path || !*path || text.empty()) return;
    std::string line(text);
    ApplyDebugMaskers(line);
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write call per line keeps lines from two writers whole under O_APPEND.
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}
