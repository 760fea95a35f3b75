// Feeds arbitrary output of a server's checksum program to the reader of its digest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ssh/checksum_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const std::string digest = ChecksumFromOutput(output);
    // One word of the output: never longer, and never a blank, a line end or a lower-case letter.
    if (digest.size() > size) __builtin_trap();
    for (const char c : digest)
        if (c == ' ' || c == '\r' || c == '\n' || (c >= 'a' && c <= 'z')) __builtin_trap();
    return 0;
}
