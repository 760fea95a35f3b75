// The command line that runs a checksum program of an SSH server on one remote file. The
// server's shell reads it, so the path is quoted for the POSIX shell and can never be read as
// anything but one argument.
#pragma once

#include <string>
#include <string_view>

#include "platform/wintypes.h"

// The server's program for an IntegrityCheckEnum value (crc32, md5sum, sha1sum, sha256sum,
// sha512sum); null for a value without one.
const char* ChecksumProgram(LONG type);

// text in single quotes, each ' inside written as '\'' (close, escaped quote, reopen).
std::string ShellSingleQuoted(std::string_view text);

// "<program> <quoted path>"; a relative path that begins with "-" goes as "./" + path so that
// the program cannot take it for an option. The caller has refused paths that hold NUL, CR or
// LF: such a path cannot be one name on one command line.
std::string ChecksumCommandLine(const char* program, std::string_view utf8Path);

// The checksum in a checksum program's output: its first word (up to a blank or the end of
// the first line) without one leading "\", upper-cased; empty when there is none.
std::string ChecksumFromOutput(std::string_view output);
