// The record one listing line is parsed into.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Texts view the line itself or constant texts, so a record is valid while its line is.
struct ParsedDirLine {
    std::string_view name;
    bool directory = false;
    bool link = false;
    // The times are UTC already, not the server's local time.
    bool timesInUtc = false;
    std::int64_t size = 0;
    // Seconds since 1970 of the listed fields read as if they were UTC; 0 when not given.
    std::int64_t modificationTime = 0;
    std::int64_t accessTime = 0;
    std::string_view owner;
    std::string_view group;
    std::string_view extra;
    std::string_view permissions;
};

using ParsedLine = std::optional<ParsedDirLine>;
