/*
 * Turns a registrar script into registry changes in two stages. Lexer splits the text into tokens,
 * Parser builds a tree of Entry objects under each root key with its %variables% filled in, and
 * Register or Unregister then walks that tree with Win32 registry calls. The whole script is
 * parsed before the first change is made, so a syntax error leaves the registry untouched, while a
 * registry error stops the walk and keeps what was done before it. CRegObject holds the
 * replacements and the error text, so replacements must be added before the script that uses them
 * is run.
 */
#include "platform/registrar.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/codepage.h"
#include "platform/registry.h"

namespace {

// Script syntax ----------------------------------------------------------------------------

enum class Tok { Word, Quoted, Open, Close, Equals, End };

// For a Quoted token, text is the content without the outer quotes. The line is where the token
// starts, even when a quoted text runs over several lines.
struct Token {
    Tok kind;
    std::string text;
    size_t line;
};

// Yields one token per call and keeps just a view, so the script's storage must outlive it. Once
// the text is used up, further calls keep yielding End.
class Lexer {
  public:
    explicit Lexer(std::string_view s) : m_s(s) {}

    bool Next(Token* t, std::string* error) {
        while (m_pos < m_s.size() && std::isspace(static_cast<unsigned char>(m_s[m_pos]))) {
            if (m_s[m_pos] == '\n') ++m_line;
            ++m_pos;
        }
        t->line = m_line;
        t->text.clear();
        if (m_pos >= m_s.size()) {
            t->kind = Tok::End;
            return true;
        }
        char c = m_s[m_pos];
        // A '{' opens a block when whitespace or the end of the text follows it; otherwise it
        // begins a word. So "{ " is Open, while "{0001}" is a single Word.
        auto standalone = [&] {
            return m_pos + 1 >= m_s.size() ||
                   std::isspace(static_cast<unsigned char>(m_s[m_pos + 1]));
        };
        // Unlike '{', this needs no space around it: "}}" gives two Close tokens.
        if (c == '}') {
            t->kind = Tok::Close;
            ++m_pos;
            return true;
        }
        if (c == '{' && standalone()) {
            t->kind = Tok::Open;
            ++m_pos;
            return true;
        }
        if (c == '=') {
            t->kind = Tok::Equals;
            ++m_pos;
            return true;
        }
        if (c == '\'') {
            t->kind = Tok::Quoted;
            for (++m_pos;; ++m_pos) {
                if (m_pos >= m_s.size()) {
                    *error = "unterminated quote on line " + std::to_string(t->line);
                    return false;
                }
                if (m_s[m_pos] == '\'') {
                    // Two quotes in a row stand for one, so 'it''s' gives it's. This step and the
                    // loop's own step together pass both characters.
                    if (m_pos + 1 < m_s.size() && m_s[m_pos + 1] == '\'') {
                        t->text.push_back('\'');
                        ++m_pos;
                        continue;
                    }
                    ++m_pos;
                    return true;
                }
                // Counting newlines inside the quotes keeps the line numbers of later error
                // messages right.
                if (m_s[m_pos] == '\n') ++m_line;
                t->text.push_back(m_s[m_pos]);
            }
        }
        // A bare word: a {GUID} keeps its braces.
        t->kind = Tok::Word;
        // The first character is known not to be a space, '=' or a quote, so the loop consumes at
        // least one character and text.front() below is valid. A word also ends without
        // whitespace: a=s gives three tokens.
        while (m_pos < m_s.size() && !std::isspace(static_cast<unsigned char>(m_s[m_pos])) &&
               m_s[m_pos] != '=' && m_s[m_pos] != '\'') {
            t->text.push_back(m_s[m_pos]);
            ++m_pos;
            // A word that does not begin with '{' stops before a '}', so abc} gives abc and then
            // Close. A word that does begin with '{' takes the closing brace in.
            if (t->text.front() != '{' && m_pos < m_s.size() && m_s[m_pos] == '}') break;
        }
        return true;
    }

  private:
    std::string_view m_s;
    size_t m_pos = 0;
    size_t m_line = 1;
};

// ForceRemove empties a key before registering it and deletes its whole tree when unregistering.
// NoRemove keeps the key itself when unregistering but still processes its children. Delete
// removes a tree when registering and does nothing when unregistering.
enum class Flag { None, ForceRemove, NoRemove, Delete };

// The data is already in the registry's byte form, with the terminators of texts included, so
// applying it needs no conversion.
struct Value {
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
};

// A parsed val entry has its value set, because the parser refuses one without '='; Register
// relies on that when it dereferences value. For a key the value is optional and becomes the key's
// default value.
struct Entry {
    bool isValue = false;  // "val name = ..."
    Flag flag = Flag::None;
    std::u16string name;
    std::optional<Value> value;
    std::vector<Entry> children;
};

struct Root {
    HKEY key;
    std::vector<Entry> entries;
};

// The casts matter: std::tolower is undefined for negative values, which a plain char may hold for
// bytes of UTF-8 text.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::optional<HKEY> RootKey(std::string_view w) {
    if (EqualsNoCase(w, "HKCR") || EqualsNoCase(w, "HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
    if (EqualsNoCase(w, "HKCU") || EqualsNoCase(w, "HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
    if (EqualsNoCase(w, "HKLM") || EqualsNoCase(w, "HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
    return std::nullopt;
}

// Recursive descent with one token of lookahead. m_tok is the next token not yet consumed, and a
// method that succeeds leaves it just after what it parsed. A method that fails has already
// written the message, so callers simply pass false up. The variables and the error string are not
// copied and must outlive the parser.
class Parser {
  public:
    Parser(std::string_view s, const RegistrarVariables& vars, std::string* error)
        : m_lex(s), m_vars(vars), m_error(error) {}

    // A blank script succeeds with no roots. After a failure, roots may still hold the blocks
    // parsed before it, so the caller must not apply them.
    bool Script(std::vector<Root>* roots) {
        if (!Advance()) return false;
        while (m_tok.kind != Tok::End) {
            if (m_tok.kind != Tok::Word) return Fail("a root key expected");
            auto key = RootKey(m_tok.text);
            if (!key) return Fail("unknown root key '" + m_tok.text + "'");
            Root root{*key, {}};
            if (!Advance()) return false;
            if (m_tok.kind != Tok::Open) return Fail("'{' expected after the root key");
            if (!Advance() || !Entries(&root.entries)) return false;
            roots->push_back(std::move(root));
        }
        return true;
    }

  private:
    bool Advance() { return m_lex.Next(&m_tok, m_error); }

    bool Fail(const std::string& why) {
        *m_error = why + " on line " + std::to_string(m_tok.line);
        return false;
    }

    // Names match without regard to case, and the last match wins because the search does not stop
    // early: after adding App=1 and app=2, %APP% gives 2. An empty name, written %%, gives one
    // percent sign. Inserted text is not expanded again.
    bool Expand(const std::string& in, std::string* out) {
        out->clear();
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i] != '%') {
                out->push_back(in[i]);
                continue;
            }
            size_t end = in.find('%', i + 1);
            if (end == std::string::npos) return Fail("unclosed '%' in '" + in + "'");
            std::string name = in.substr(i + 1, end - i - 1);
            if (name.empty()) {
                out->push_back('%');
            } else {
                const std::string* found = nullptr;
                for (const auto& [k, v] : m_vars)
                    if (EqualsNoCase(k, name)) found = &v;
                if (!found) return Fail("unknown variable %" + name + "%");
                *out += *found;
            }
            // Resumes at the closing percent sign, which the loop's ++i then steps over. In a%X%b,
            // i goes from 1 to 3 and then to 4, the b.
            i = end;
        }
        return true;
    }

    bool Name(std::u16string* out) {
        if (m_tok.kind != Tok::Word && m_tok.kind != Tok::Quoted) return Fail("a name expected");
        std::string expanded;
        if (!Expand(m_tok.text, &expanded)) return false;
        // Checked after expansion, so a variable cannot bring in a backslash or an empty name
        // either. Each name is thus a single level, and nesting comes from blocks alone.
        if (expanded.empty() || expanded.find('\\') != std::string::npos)
            return Fail("bad key name '" + expanded + "'");
        *out = Utf8ToUtf16(expanded);
        return Advance();
    }

    // After '=': type letter and value.
    bool TypedValue(Value* v) {
        // The type letter must be a token of its own. s'text' works because the quote ends the
        // word, but stext is refused.
        if (m_tok.kind != Tok::Word || m_tok.text.size() != 1) return Fail("a value type expected");
        const char type = char(std::tolower(static_cast<unsigned char>(m_tok.text[0])));
        if (!Advance()) return false;
        if (m_tok.kind != Tok::Quoted && m_tok.kind != Tok::Word) return Fail("a value expected");
        std::string text;
        if (!Expand(m_tok.text, &text)) return false;
        switch (type) {
            case 's':
            case 'm': {
                std::u16string wide = Utf8ToUtf16(text);
                if (type == 'm') {
                    std::u16string multi;
                    for (size_t i = 0; i < wide.size(); ++i) {
                        // A backslash followed by 0 in the script separates the texts of a list.
                        // a\0b becomes a, NUL, b; the list's end and the terminator added below
                        // make it a, NUL, b, NUL, NUL.
                        if (wide[i] == u'\\' && i + 1 < wide.size() && wide[i + 1] == u'0') {
                            multi.push_back(0);
                            ++i;
                        } else {
                            multi.push_back(wide[i]);
                        }
                    }
                    multi.push_back(0);  // the list ends with an empty text
                    wide = multi;
                }
                v->type = type == 's' ? REG_SZ : REG_MULTI_SZ;
                // The terminator is part of the stored data, so the text ab takes six bytes.
                wide.push_back(0);
                v->data.assign(reinterpret_cast<const BYTE*>(wide.data()),
                               reinterpret_cast<const BYTE*>(wide.data() + wide.size()));
                break;
            }
            case 'd': {
                char* end = nullptr;
                // strtoull reports overflow through errno, which must therefore be cleared first.
                // Base 0 reads 16, 0x10 and 020 as the same number.
                errno = 0;
                unsigned long long n = std::strtoull(text.c_str(), &end, 0);
                if (text.empty() || *end || errno || n > 0xFFFFFFFFull)
                    return Fail("bad number '" + text + "'");
                v->type = REG_DWORD;
                // Low byte first, whatever the host's byte order: 0x12345678 is stored as 78 56 34
                // 12.
                v->data = {BYTE(n), BYTE(n >> 8), BYTE(n >> 16), BYTE(n >> 24)};
                break;
            }
            case 'b': {
                // An empty text passes and gives a binary value with no bytes.
                if (text.size() % 2) return Fail("odd number of hex digits");
                v->type = REG_BINARY;
                for (size_t i = 0; i < text.size(); i += 2) {
                    auto hex = [](char c) {
                        return std::isxdigit(static_cast<unsigned char>(c))
                                   ? (std::isdigit(static_cast<unsigned char>(c))
                                          ? c - '0'
                                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10)
                                   : -1;
                    };
                    int a = hex(text[i]), b = hex(text[i + 1]);
                    if (a < 0 || b < 0) return Fail("bad hex bytes '" + text + "'");
                    v->data.push_back(BYTE(a * 16 + b));
                }
                break;
            }
            default:
                return Fail(std::string("unknown value type '") + type + "'");
        }
        return Advance();
    }

    // Entries up to and including the closing '}'.
    bool Entries(std::vector<Entry>* out) {
        // Expects m_tok to be just past the '{'. The depth is lowered at the closing brace and not
        // on failure, which does not matter because a failure ends the whole parse.
        if (++m_depth > kMaxDepth) return Fail("keys nested too deep");
        for (;;) {
            if (m_tok.kind == Tok::Close) {
                --m_depth;
                return Advance();
            }
            if (m_tok.kind == Tok::End) return Fail("'}' missing");
            Entry e;
            // Keywords are recognised as bare words, so a key that is really called Delete must be
            // quoted. One keyword is taken per entry, and the token after it is read as the name.
            if (m_tok.kind == Tok::Word) {
                if (EqualsNoCase(m_tok.text, "val")) {
                    e.isValue = true;
                    if (!Advance()) return false;
                } else if (EqualsNoCase(m_tok.text, "ForceRemove")) {
                    e.flag = Flag::ForceRemove;
                    if (!Advance()) return false;
                } else if (EqualsNoCase(m_tok.text, "NoRemove")) {
                    e.flag = Flag::NoRemove;
                    if (!Advance()) return false;
                } else if (EqualsNoCase(m_tok.text, "Delete")) {
                    e.flag = Flag::Delete;
                    if (!Advance()) return false;
                }
            }
            if (!Name(&e.name)) return false;
            if (m_tok.kind == Tok::Equals) {
                if (!Advance()) return false;
                Value v;
                if (!TypedValue(&v)) return false;
                e.value = std::move(v);
            } else if (e.isValue) {
                return Fail("'=' expected after a val name");
            }
            // The block is optional for a key. After a val entry a '{' is left for the next round,
            // where Name refuses it.
            if (!e.isValue && m_tok.kind == Tok::Open) {
                if (!Advance() || !Entries(&e.children)) return false;
            }
            out->push_back(std::move(e));
        }
    }

    // The registry's own nesting limit, which also bounds this parser's recursion.
    static constexpr int kMaxDepth = 512;
    int m_depth = 0;
    Lexer m_lex;
    const RegistrarVariables& m_vars;
    std::string* m_error;
    Token m_tok{Tok::End, {}, 1};
};

// Applying ---------------------------------------------------------------------------------

HRESULT Win32(LONG rc) {
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(DWORD(rc));
}

// Closes an opened key when it goes.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

// An empty name goes in as null, which addresses the key's default value.
LONG SetValue(HKEY key, const std::u16string& name, const Value& v) {
    return RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, v.type, v.data.data(),
                          DWORD(v.data.size()));
}

// Makes deletions repeatable: removing something that is already gone counts as success.
LONG IgnoreMissing(LONG rc) {
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

// Works in script order, creating a key before its children, and stops at the first error without
// undoing earlier steps. It can be repeated: RegCreateKeyExW opens a key that exists, and values
// are overwritten.
LONG Register(HKEY parent, const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        LONG rc;
        if (e.isValue) {
            rc = SetValue(parent, e.name, *e.value);
            if (rc != ERROR_SUCCESS) return rc;
            continue;
        }
        // Just the name counts here; a value or block given to a Delete entry is parsed but not
        // applied.
        if (e.flag == Flag::Delete) {
            rc = IgnoreMissing(RegDeleteTreeW(parent, e.name.c_str()));
            if (rc != ERROR_SUCCESS) return rc;
            continue;
        }
        // The old tree goes first, so values and subkeys that the script does not mention do not
        // survive into the new key.
        if (e.flag == Flag::ForceRemove) {
            rc = IgnoreMissing(RegDeleteTreeW(parent, e.name.c_str()));
            if (rc != ERROR_SUCCESS) return rc;
        }
        Key k;
        rc = RegCreateKeyExW(parent, e.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k.h,
                             nullptr);
        if (rc != ERROR_SUCCESS) return rc;
        if (e.value && (rc = SetValue(k.h, u"", *e.value)) != ERROR_SUCCESS) return rc;
        if ((rc = Register(k.h, e.children)) != ERROR_SUCCESS) return rc;
    }
    return ERROR_SUCCESS;
}

// Handles children before their parent, so that a parent can turn out empty. Missing keys and
// values count as already removed, which lets a partly registered script be unregistered.
LONG Unregister(HKEY parent, const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        LONG rc = ERROR_SUCCESS;
        if (e.isValue) {
            rc = IgnoreMissing(RegDeleteValueW(parent, e.name.c_str()));
        } else if (e.flag == Flag::ForceRemove) {
            rc = IgnoreMissing(RegDeleteTreeW(parent, e.name.c_str()));
        } else if (e.flag != Flag::Delete) {
            Key k;
            rc = RegOpenKeyExW(parent, e.name.c_str(), 0, KEY_ALL_ACCESS, &k.h);
            if (rc == ERROR_FILE_NOT_FOUND) continue;
            if (rc == ERROR_SUCCESS) rc = Unregister(k.h, e.children);
            // A plain key goes once no subkeys are left in it, so subkeys that the script did not
            // name keep their parent alive. Values are not looked at and do not hold the key back.
            if (rc == ERROR_SUCCESS && e.flag != Flag::NoRemove) {
                // What matters is whether a first subkey exists, not its name, so a tiny buffer
                // will do. Both ERROR_SUCCESS and ERROR_MORE_DATA mean there is one, and the key
                // then stays.
                WCHAR probe[2];
                DWORD cch = 2;
                LONG more = RegEnumKeyExW(k.h, 0, probe, &cch, nullptr, nullptr, nullptr, nullptr);
                if (more == ERROR_NO_MORE_ITEMS)
                    rc = IgnoreMissing(RegDeleteTreeW(parent, e.name.c_str()));
                else if (more != ERROR_SUCCESS && more != ERROR_MORE_DATA)
                    rc = more;
            }
        }
        if (rc != ERROR_SUCCESS) return rc;
    }
    return ERROR_SUCCESS;
}

}  // namespace

// error may be null. It is cleared at the start, so an empty text after the call means that no
// step failed.
HRESULT RegistrarRunScript(std::string_view script, bool doRegister,
                           const RegistrarVariables& variables, std::string* error) {
    std::string ignored;
    std::string* why = error ? error : &ignored;
    why->clear();
    std::vector<Root> roots;
    Parser parser(script, variables, why);
    if (!parser.Script(&roots)) return E_INVALIDARG;
    for (const Root& r : roots) {
        LONG rc = doRegister ? Register(r.key, r.entries) : Unregister(r.key, r.entries);
        if (rc != ERROR_SUCCESS) {
            *why = "registry error " + std::to_string(rc);
            return Win32(rc);
        }
    }
    return S_OK;
}

// Adding the same key twice keeps both pairs, and Expand then uses the later one. The texts are
// stored as UTF-8 because the parser works on UTF-8.
HRESULT CRegObject::AddReplacement(LPCOLESTR key, LPCOLESTR item) {
    if (!key || !item) return E_INVALIDARG;
    auto view = [](LPCOLESTR s) {
        size_t n = 0;
        while (s[n]) ++n;
        return std::u16string_view(s, n);
    };
    m_vars.emplace_back(Utf16ToUtf8(view(key)), Utf16ToUtf8(view(item)));
    return S_OK;
}

// Replacements stay in force from one run to the next until this is called.
HRESULT CRegObject::ClearReplacements() {
    m_vars.clear();
    return S_OK;
}

HRESULT CRegObject::StringRegister(std::string_view script) {
    return RegistrarRunScript(script, true, m_vars, &m_error);
}

HRESULT CRegObject::StringUnregister(std::string_view script) {
    return RegistrarRunScript(script, false, m_vars, &m_error);
}

HRESULT CRegObject::StringRegister(LPCOLESTR script) {
    // A null script returns before the run starts, so m_error keeps its text from the run before.
    if (!script) return E_INVALIDARG;
    size_t n = 0;
    while (script[n]) ++n;
    // The converted text is a temporary that lives until the whole return expression is done, so
    // the view stays valid while the script runs.
    return StringRegister(std::string_view(Utf16ToUtf8({script, n})));
}

HRESULT CRegObject::StringUnregister(LPCOLESTR script) {
    if (!script) return E_INVALIDARG;
    size_t n = 0;
    while (script[n]) ++n;
    // The view relies on the same temporary lifetime as in StringRegister.
    return StringUnregister(std::string_view(Utf16ToUtf8({script, n})));
}
