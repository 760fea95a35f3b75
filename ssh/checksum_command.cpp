#include "ssh/checksum_command.h"

const char* ChecksumProgram(LONG type) {
    switch (type) {
        case 0:
            return "crc32";
        case 1:
            return "md5sum";
        case 2:
            return "sha1sum";
        case 3:
            return "sha256sum";
        case 4:
            return "sha512sum";
        default:
            return nullptr;
    }
}

std::string ShellSingleQuoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string ChecksumCommandLine(const char* program, std::string_view utf8Path) {
    std::string line(program);
    line += ' ';
    if (!utf8Path.empty() && utf8Path.front() == '-')
        line += ShellSingleQuoted("./" + std::string(utf8Path));
    else
        line += ShellSingleQuoted(utf8Path);
    return line;
}
