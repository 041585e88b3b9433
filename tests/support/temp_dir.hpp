// A fresh folder under the system's temporary folder, removed with its content
// when the owner goes away, and whole-file reads and writes for what tests put in it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vostrel::test {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vostrel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The bytes of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes `bytes` as the whole file, creating its folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vostrel::test
