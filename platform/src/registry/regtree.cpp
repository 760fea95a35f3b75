/*
 * Converts the registry tree to and from the line-based text of the registry file, and finds keys
 * by name without regard to case. SerializeTree writes a header and then, depth first, keys as
 * [path] lines with their values below them; ParseTree reads those lines back, giving each value
 * to the latest [path] key. The escapes made by KeyComponent and Quoted must match what
 * DecodeComponent and ReadQuoted undo, or saved data will not load. Parsing is all or nothing: one
 * bad line rejects the whole text.
 */
#include "registry/regtree.h"

#include <cstdio>

#include "platform/codepage.h"
#include "platform/registry.h"

namespace platform_detail {

namespace {

// The reader compares the first line with this in full, so changing it makes existing files
// unreadable.
constexpr const char* kHeader = "ZEV-REGISTRY 1";
// The position of a name is its index in RegTree::roots, for writing and reading alike.
constexpr const char* kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                                "HKEY_LOCAL_MACHINE"};

bool IsSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// UTF-8 of text with the characters needing escapes replaced by esc(c).
template <class Esc>
std::string Encode(std::u16string_view text, Esc esc) {
    // A proper surrogate pair is converted as one character and never reaches esc: D83D DE00
    // becomes one four-byte sequence. A lone surrogate does reach esc, because it has no valid
    // UTF-8 form. An empty result from esc means the character needs no escape.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (IsSurrogate(c) && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            out += Utf16ToUtf8(text.substr(i, 2));
            ++i;
        } else if (std::string e = esc(c); !e.empty()) {
            out += e;
        } else {
            out += Utf16ToUtf8(text.substr(i, 1));
        }
    }
    return out;
}

// Always four digits, so the reader knows where the escape ends: '%' with '[' gives %005B.
std::string Hex4(char prefix, char16_t c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%c%04X", prefix, unsigned(c));
    return buf;
}

std::string KeyComponent(std::u16string_view name) {
    // The percent sign must be escaped too, or a name that really contains %0041 would come back
    // as A. Brackets would confuse the [path] line, and a newline would cut it in two.
    return Encode(name, [](char16_t c) -> std::string {
        // A backslash inside one name (only a damaged or hand-made file has one) stays escaped,
        // or the next read would split the name in two.
        if (c < 0x20 || c == 0x7F || c == u'%' || c == u'[' || c == u']' || c == u'\\' ||
            IsSurrogate(c))
            return Hex4('%', c);
        return {};
    });
}

std::string Quoted(std::u16string_view text) {
    return "\"" +
           Encode(text,
                  [](char16_t c) -> std::string {
                      switch (c) {
                          case u'\\':
                              return "\\\\";
                          case u'"':
                              return "\\\"";
                          case u'\n':
                              return "\\n";
                          case u'\r':
                              return "\\r";
                          case u'\t':
                              return "\\t";
                      }
                      if (c < 0x20 || c == 0x7F || IsSurrogate(c)) return "\\" + Hex4('u', c);
                      return {};
                  }) +
           "\"";
}

// REG_SZ data that is text plus one NUL is written as text.
bool IsPlainText(const RegValue& v) {
    // Wants whole 16-bit units with a NUL at the end and nowhere else. 41 00 00 00 qualifies as A,
    // and 00 00 as an empty text. 41 00 has no terminator and goes out as hex, so that its exact
    // bytes survive.
    if (v.type != REG_SZ || v.data.size() < 2 || v.data.size() % 2) return false;
    size_t n = v.data.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        char16_t c = char16_t(v.data[2 * i] | (v.data[2 * i + 1] << 8));
        if ((c == 0) != (i == n - 1)) return false;
    }
    return true;
}

// path is already escaped and serves as the prefix for the children. The key's line is written
// even when it has no values, so an empty key survives a save and reload.
void WriteKey(const RegKey& key, const std::string& path, std::string& out) {
    out += "[" + path + "]\n";
    for (const auto& [folded, v] : key.values) {
        out += v.name.empty() ? "@" : Quoted(v.name);
        char buf[32];
        if (IsPlainText(v)) {
            std::u16string text;
            // Stops before the final NUL, which ParseValue adds again.
            for (size_t i = 0; i + 2 < v.data.size(); i += 2)
                text.push_back(char16_t(v.data[i] | (v.data[i + 1] << 8)));
            out += "=sz:" + Quoted(text);
        } else if (v.type == REG_DWORD && v.data.size() == 4) {
            // The bytes are stored low first, so 78 56 34 12 is written as dword:12345678. A
            // REG_DWORD of some other length falls through to the hex form.
            DWORD d = DWORD(v.data[0]) | (DWORD(v.data[1]) << 8) | (DWORD(v.data[2]) << 16) |
                      (DWORD(v.data[3]) << 24);
            std::snprintf(buf, sizeof buf, "=dword:%08X", unsigned(d));
            out += buf;
        } else {
            // Keeps the type number and the raw bytes of everything else: type 3 with bytes 01 and
            // ff gives =hex(3):01ff.
            std::snprintf(buf, sizeof buf, "=hex(%u):", unsigned(v.type));
            out += buf;
            for (BYTE b : v.data) {
                std::snprintf(buf, sizeof buf, "%02x", b);
                out += buf;
            }
        }
        out += "\n";
    }
    for (const auto& [folded, child] : key.subkeys)
        WriteKey(*child, path + "\\" + KeyComponent(child->name), out);
}

// Reading -------------------------------------------------------------------------------

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<char16_t> ReadHex4(std::string_view s, size_t pos) {
    if (pos + 4 > s.size()) return std::nullopt;
    unsigned v = 0;
    for (size_t i = 0; i < 4; ++i) {
        int d = HexDigit(s[pos + i]);
        if (d < 0) return std::nullopt;
        v = v * 16 + unsigned(d);
    }
    return char16_t(v);
}

// Strict UTF-8 check: the file only ever holds what we wrote.
bool ValidUtf8(std::string_view s) {
    // With no output buffer the call just counts characters. Zero signals bad input but is also
    // the answer for a zero length, hence the separate test for empty text.
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0) >
               0 ||
           s.empty();
}

std::optional<std::u16string> DecodeComponent(std::string_view s) {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find('%', i);
        std::string_view plain = s.substr(i, j == std::string_view::npos ? s.size() - i : j - i);
        // The writer escapes brackets, so a raw one here means the line did not come from it.
        if (!ValidUtf8(plain) || plain.find_first_of("[]") != std::string_view::npos)
            return std::nullopt;
        out += Utf8ToUtf16(plain);
        if (j == std::string_view::npos) break;
        auto c = ReadHex4(s, j + 1);
        if (!c) return std::nullopt;
        out.push_back(*c);
        // Skips the percent sign and its four digits. In A%005BB, j is 1 and i becomes 6, the last
        // B.
        i = j + 5;
    }
    // No key has an empty name, so a doubled or trailing backslash in a path is refused.
    if (out.empty()) return std::nullopt;
    return out;
}

// A quoted string at s[pos]; pos moves past the closing quote.
std::optional<std::u16string> ReadQuoted(std::string_view s, size_t& pos) {
    if (pos >= s.size() || s[pos] != '"') return std::nullopt;
    ++pos;
    std::u16string out;
    // Collects plain bytes up to the next escape or closing quote, so multi-byte characters are
    // checked and converted whole.
    std::string run;
    auto flush = [&]() -> bool {
        if (!ValidUtf8(run)) return false;
        out += Utf8ToUtf16(run);
        run.clear();
        return true;
    };
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == '"') {
            if (!flush()) return std::nullopt;
            // What follows the closing quote is left for the caller to judge through pos.
            return out;
        }
        if (c != '\\') {
            run.push_back(c);
            continue;
        }
        // The pending run must be flushed before the escape is handled, or the characters would
        // come out in the wrong order.
        if (pos >= s.size() || !flush()) return std::nullopt;
        char e = s[pos++];
        switch (e) {
            case '\\':
                out.push_back(u'\\');
                break;
            case '"':
                out.push_back(u'"');
                break;
            case 'n':
                out.push_back(u'\n');
                break;
            case 'r':
                out.push_back(u'\r');
                break;
            case 't':
                out.push_back(u'\t');
                break;
            case 'u': {
                auto v = ReadHex4(s, pos);
                if (!v) return std::nullopt;
                out.push_back(*v);
                pos += 4;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<RegValue> ParseValue(std::string_view line) {
    RegValue v;
    size_t pos = 0;
    if (!line.empty() && line[0] == '@') {
        pos = 1;
    } else {
        auto name = ReadQuoted(line, pos);
        // The default value is written as @, so an empty quoted name is refused instead of
        // becoming a second spelling for it.
        if (!name || name->empty()) return std::nullopt;
        v.name = *name;
    }
    std::string_view rest = line.substr(pos);
    if (rest.substr(0, 4) == "=sz:") {
        size_t p = 4;
        auto text = ReadQuoted(rest, p);
        // Anything after the closing quote makes the line invalid.
        if (!text || p != rest.size()) return std::nullopt;
        v.type = REG_SZ;
        for (char16_t c : *text) {
            // Rebuilds the low-byte-first data; the two zero bytes after the loop restore the NUL
            // that the writer left out.
            v.data.push_back(BYTE(c & 0xFF));
            v.data.push_back(BYTE(c >> 8));
        }
        v.data.push_back(0);
        v.data.push_back(0);
        return v;
    }
    if (rest.substr(0, 7) == "=dword:") {
        std::string_view digits = rest.substr(7);
        // Exactly eight digits are required, as the writer pads with zeros; this also keeps the
        // shifts below within 32 bits.
        if (digits.size() != 8) return std::nullopt;
        DWORD d = 0;
        for (char c : digits) {
            int h = HexDigit(c);
            if (h < 0) return std::nullopt;
            d = (d << 4) | DWORD(h);
        }
        v.type = REG_DWORD;
        v.data = {BYTE(d), BYTE(d >> 8), BYTE(d >> 16), BYTE(d >> 24)};
        return v;
    }
    if (rest.substr(0, 5) == "=hex(") {
        size_t close = rest.find("):");
        // The prefix =hex( is five characters long, so a close from 6 to 15 allows one to ten
        // digits for the type.
        if (close == std::string_view::npos || close <= 5 || close > 15) return std::nullopt;
        DWORD type = 0;
        for (char c : rest.substr(5, close - 5)) {
            if (c < '0' || c > '9') return std::nullopt;
            type = type * 10 + DWORD(c - '0');
        }
        std::string_view hex = rest.substr(close + 2);
        // No digits at all is valid and gives a value with empty data.
        if (hex.size() % 2) return std::nullopt;
        for (size_t i = 0; i < hex.size(); i += 2) {
            int a = HexDigit(hex[i]), b = HexDigit(hex[i + 1]);
            if (a < 0 || b < 0) return std::nullopt;
            v.data.push_back(BYTE(a * 16 + b));
        }
        v.type = type;
        return v;
    }
    return std::nullopt;
}

}  // namespace

// Lowercases A to Z and the Latin-1 capitals by adding 0x20, so 0xC4 becomes 0xE4. 0xD7 lies in
// that range but is the multiplication sign, not a letter. Other characters are left alone, so
// Greek names that differ in case stay distinct. Map lookups must use folded names.
std::u16string FoldName(std::u16string_view name) {
    std::u16string out(name);
    for (char16_t& c : out)
        if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c += 0x20;
    return out;
}

// The tree keeps ownership of the result, which is null when there is no such child.
RegKey* RegKey::Find(std::u16string_view child) const {
    auto it = subkeys.find(FoldName(child));
    return it == subkeys.end() ? nullptr : it->second.get();
}

// A key that exists keeps the spelling it was first created with. created may be null and is never
// set to false here, so the caller must do that beforehand.
RegKey* RegKey::FindOrCreate(std::u16string_view child, bool* created) {
    auto& slot = subkeys[FoldName(child)];
    if (!slot) {
        slot = std::make_unique<RegKey>();
        slot->name = std::u16string(child);
        if (created) *created = true;
    }
    return slot.get();
}

std::string SerializeTree(const RegTree& tree) {
    std::string out = std::string(kHeader) + "\n";
    for (int r = 0; r < kRootCount; ++r) {
        const RegKey& root = tree.roots[r];
        // A root without values gets no line of its own, since the full paths of its children
        // already name it.
        if (!root.values.empty())
            WriteKey(root, kRootNames[r], out);
        else
            for (const auto& [folded, child] : root.subkeys)
                WriteKey(*child, std::string(kRootNames[r]) + "\\" + KeyComponent(child->name),
                         out);
    }
    return out;
}

std::optional<RegTree> ParseTree(std::string_view text) {
    RegTree tree;
    if (text.empty()) return tree;  // holds nothing that could be lost
    size_t pos = 0;
    bool first = true;
    RegKey* current = nullptr;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) return std::nullopt;  // a cut-off last line
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (first) {
            if (line != kHeader) return std::nullopt;
            first = false;
            continue;
        }
        // Blank lines and ';' lines are skipped and not kept, so they are gone after the next
        // save.
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // A lone "[" fails this test, so the line has at least two characters and size() - 2
            // below cannot wrap around.
            if (line.back() != ']') return std::nullopt;
            std::string_view path = line.substr(1, line.size() - 2);
            size_t slash = path.find('\\');
            std::string_view rootName = path.substr(0, slash);
            int r = 0;
            while (r < kRootCount && rootName != kRootNames[r]) ++r;
            if (r == kRootCount) return std::nullopt;
            current = &tree.roots[r];
            size_t depth = 0;
            while (slash != std::string_view::npos) {
                // Counts levels below the root: HKEY_CURRENT_USER\A\B has depth 2.
                if (++depth > kMaxKeyDepth) return std::nullopt;
                size_t next = path.find('\\', slash + 1);
                auto name = DecodeComponent(path.substr(slash + 1, next == std::string_view::npos
                                                                       ? std::string_view::npos
                                                                       : next - slash - 1));
                if (!name || name->size() > kMaxKeyNameLength) return std::nullopt;
                // Creates missing parents on the way, so a file may name a child without a line
                // for its parent. A path that appears twice leads back to the same key.
                current = current->FindOrCreate(*name, nullptr);
                slash = next;
            }
            continue;
        }
        // A value line before the first [path] line has no key to belong to.
        if (!current) return std::nullopt;
        auto value = ParseValue(line);
        if (!value) return std::nullopt;
        // The folded name must be taken before the value is moved from. If two names fold to the
        // same text within a key, the later line replaces the earlier one.
        std::u16string folded = FoldName(value->name);
        current->values[folded] = std::move(*value);
    }
    if (first) return std::nullopt;  // not even the header
    return tree;
}

}  // namespace platform_detail
