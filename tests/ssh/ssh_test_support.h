// Helpers of the SSH tests: hex texts and the load-time binding of the OpenSSL table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/openssl_functions.h"

using Bytes = std::vector<std::uint8_t>;

inline Bytes FromHex(std::string_view hex) {
    Bytes out;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ' ') {
            --i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return out;
}

inline std::string ToHex(const std::uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline std::string ToHex(const Bytes& b) {
    return ToHex(b.data(), b.size());
}

// What the library entry does at load: bind the table and load the providers.
inline const bool kOpenSslBoundForTests = BindOpenSslFunctions(nullptr, nullptr) == 0;
