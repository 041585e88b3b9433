/*
 * Creates a fresh owner-only folder under the system temporary folder, removes it with its content
 * on destruction, and reads or writes whole files as raw bytes. A random suffix is retried because
 * create_directory returns false for an existing path, so a taken name is skipped rather than
 * reused.
 */
#include "temp_dir.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vostrel::test {

TempDir::TempDir(std::string_view prefix) {
  // A fresh name, created exclusively: create_directory is false when it exists.
  static std::random_device seed;
  std::mt19937_64 rng(seed());
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The suffix has at most twelve digits; 100 failed draws end in the exception below.
    auto candidate = base / (std::string(prefix) + "-" + std::to_string(rng() % 1000000000000ULL));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, ec);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder in " + base.string());
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace vostrel::test
