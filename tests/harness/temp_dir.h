#pragma once

#include <filesystem>
#include <string_view>

namespace zev::harness {

// A fresh directory under /tmp, removed with everything in it when the owner goes.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "zev-test");
    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&&) = delete;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `text` to `name` inside the directory and returns its full path.
    std::filesystem::path Write(const std::filesystem::path& name, std::string_view text) const;

  private:
    std::filesystem::path path_;
};

// Helpers for the tests' own files.
void WriteFile(const std::filesystem::path& file, std::string_view text);
std::string ReadFile(const std::filesystem::path& file);

}  // namespace zev::harness
