#include "runner/run_file.hpp"

#include <mutex>
#include <set>
#include <system_error>
#include <utility>

namespace vostrel {

namespace fs = std::filesystem;

namespace {

// The files that owners hold; two runs of one id can share a path, hence a
// multiset.
struct LiveFiles {
  std::mutex mu;
  std::multiset<fs::path> paths;
};
LiveFiles& live_files() {
  static auto* files = new LiveFiles;  // never destroyed: used until the process exits
  return *files;
}

}  // namespace

Result<RunFile> RunFile::write(fs::path path, std::string_view data) {
  FileHold hold;
  AtomicWriteOptions options;
  options.hold = &hold;
  if (auto w = write_file_atomic(path, data, options); !w) return std::unexpected(std::move(w.error()));
  {
    std::lock_guard lock(live_files().mu);
    live_files().paths.insert(path);
  }
  return RunFile(std::move(path), std::move(hold));
}

RunFile::RunFile(RunFile&& other) noexcept : path_(std::exchange(other.path_, {})), hold_(std::move(other.hold_)) {}

RunFile& RunFile::operator=(RunFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    hold_ = std::move(other.hold_);
  }
  return *this;
}

RunFile::~RunFile() { remove(); }

void RunFile::remove() {
  if (path_.empty()) return;
  {
    std::lock_guard lock(live_files().mu);
    if (auto it = live_files().paths.find(path_); it != live_files().paths.end()) live_files().paths.erase(it);
  }
  std::error_code ec;
  // Removed while still held, so no sweep sees it half-gone.
  fs::remove(path_, ec);  // ignored: the run ends either way
  hold_.release();
  path_.clear();
}

void RunFile::remove_every_file() noexcept {
  std::lock_guard lock(live_files().mu);
  for (const auto& path : live_files().paths) {
    std::error_code ec;
    fs::remove(path, ec);
  }
}

void RunFile::remove_leftovers(const fs::path& folder, const std::function<bool(std::string_view name)>& match) {
  remove_unheld_files(folder, match);
}

}  // namespace vostrel
