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

std::string ChecksumFromOutput(std::string_view output) {
    const size_t end = output.find_first_of(" \r\n");
    std::string_view word = output.substr(0, end);
    // coreutils writes "\" before the digest when it had to escape the file's name.
    if (!word.empty() && word.front() == '\\') word.remove_prefix(1);
    std::string digest(word);
    for (char& c : digest)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return digest;
}
