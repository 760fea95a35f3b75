// Reproducible test content: size bytes drawn from a generator seeded with seed.
#pragma once

#include <random>
#include <string>

namespace zev::harness {

inline std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(gen());
    return bytes;
}

}  // namespace zev::harness
