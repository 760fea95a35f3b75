/*
 * Creates and removes temporary directories, and reads and writes whole files. A non-empty path_
 * marks the owner that must delete the tree, so a move empties the path in its source.
 */
#include "tests/harness/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zev::harness {

TempDir::TempDir(std::string_view prefix) {
    std::string pattern = "/tmp/" + std::string(prefix) + "-XXXXXX";
    // mkdtemp replaces the six X's in the buffer itself, so the pattern must be writable and
    // afterwards holds the real name.
    if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), pattern);
    path_ = pattern;
    // Servers drop to other users (the test user, ftp, nobody) and must still reach their files.
    chmod(path_.c_str(), 0755);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
    // A moved-from path has no guaranteed value. Clearing it keeps the old object from deleting
    // the new owner's directory.
    other.path_.clear();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    // The overload with an error code doesn't report a failed removal by throwing, which would end
    // the process if it left a destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::Write(const std::filesystem::path& name,
                                     std::string_view text) const {
    // The name may contain folders: for "a/b.txt" the folder "a" is made first. It must be
    // relative, since joining an absolute path would discard path_.
    auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    WriteFile(file, text);
    return file;
}

void WriteFile(const std::filesystem::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushing here brings out errors that buffering would hide until the stream closes. A file
    // that couldn't be opened is caught here as well.
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

// A missing file and an empty one both come back as an empty string.
std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace zev::harness
