#pragma once

#include <string>
#include <string_view>

namespace zev::harness {

// A JSON string literal for `bytes`; each byte becomes the code point of the same value, so
// the Python side gets the exact bytes back with .encode("latin-1").
std::string JsonString(std::string_view bytes);

}  // namespace zev::harness
