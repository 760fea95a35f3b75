// The registry's keys and values in memory, and their text file form.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

namespace platform_detail {

// Windows' limits, which also bound every walk over the tree: key names up to 255
// characters, keys nested up to 512 deep.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxKeyDepth = 512;

// Names compare without case (ASCII and Latin-1 letters), as registry names do.
std::u16string FoldName(std::u16string_view name);

struct RegValue {
    std::u16string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct RegKey {
    std::u16string name;
    std::map<std::u16string, std::unique_ptr<RegKey>> subkeys;  // by folded name
    std::map<std::u16string, RegValue> values;                  // by folded name

    RegKey* Find(std::u16string_view child) const;
    RegKey* FindOrCreate(std::u16string_view child, bool* created);
};

enum RegRoot { kClassesRoot, kCurrentUser, kLocalMachine, kRootCount };

struct RegTree {
    RegKey roots[kRootCount];
};

// The file form:
//   ZEV-REGISTRY 1
//   [HKEY_CLASSES_ROOT\CLSID\{...}]
//   @=sz:"text"                 the default value
//   "Name"=dword:0000002A
//   "Other"=hex(3):00ff10
// Key names escape "%", "[", "]" and control characters as %XXXX; quoted text uses \\, \", \n,
// \r, \t and \uXXXX. Text is UTF-8.
std::string SerializeTree(const RegTree& tree);
// nullopt for anything that is not exactly that form.
std::optional<RegTree> ParseTree(std::string_view text);

}  // namespace platform_detail
