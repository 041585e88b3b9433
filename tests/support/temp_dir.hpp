// A fresh folder under the system's temporary folder, removed with its content
// when the owner goes away.
#pragma once

#include <filesystem>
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

}  // namespace vostrel::test
