// The registry file reader under damaged and hostile files. Whatever parses must write back to
// a form that parses to the same text again, so nothing read is lost or changed by a rewrite.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/src/registry/regtree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tree = platform_detail::ParseTree(text);
    if (!tree) return 0;
    const std::string once = platform_detail::SerializeTree(*tree);
    auto again = platform_detail::ParseTree(once);
    if (!again || platform_detail::SerializeTree(*again) != once) std::abort();
    return 0;
}
