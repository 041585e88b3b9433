// Writing a whole file so that a reader (or the next start after a crash) sees
// either the old content or the new one, never a half-written file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace vostrel {

// The writer's lock on a file it wrote, kept past the write: while it lives, no
// sweep (remove_unheld_files, or another process's) takes the file away. The
// system drops it with the process however that ends, so a file whose hold is
// gone belongs to nobody. Move-only; the destructor releases it.
class FileHold {
 public:
  FileHold() = default;
  FileHold(FileHold&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  FileHold& operator=(FileHold&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;
  ~FileHold() { release(); }

  bool held() const { return handle_ != kNone; }
  void release() noexcept;

  // The open descriptor (handle on Windows) that is the lock; taken over.
  static FileHold adopt(std::intptr_t handle) {
    FileHold h;
    h.handle_ = handle;
    return h;
  }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

struct AtomicWriteOptions {
  mode_t mode = 0600;         // files here can hold secrets: owner-only by default
  bool create_parent = true;  // create the folder (0700) when it is missing
  // Called after the temporary file is complete and synced, right before it is
  // renamed over the target; lets tests stand in for a crash at the worst moment.
  std::function<void()> before_rename;
  // When set, the writer's lock is not dropped at the rename but kept on the
  // written file, here: from its creation to the hold's end no sweep can see
  // the file unheld.
  FileHold* hold = nullptr;
};

// Temporary file beside `path` (".<name>.tmp-XXXXXX", locked while it is
// written), write, fsync, rename over `path`, fsync of the folder. On failure
// the temporary file is removed and `path` is untouched. The error
// (AppError::Other) names the step and the system's reason. A writer that was killed leaves its
// temporary file behind: each write first removes those in its folder whose
// lock no live writer holds, whatever file they were for.
[[nodiscard]] Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                             const AtomicWriteOptions& options = {});

// Removes the regular files directly in `dir` whose names `match` accepts and
// that no live process holds (FileHold): files of writers that are gone, for
// example killed with a secret written. Folders, links and other users' files
// are never touched. A missing folder is nothing to do.
void remove_unheld_files(const std::filesystem::path& dir, const std::function<bool(std::string_view name)>& match);

}  // namespace vostrel
