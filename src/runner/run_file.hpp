// A file that belongs to one run and can hold what its agent must not leak: a
// network key (the MCP file), the conversation (a prompt handed over on
// standard input). Written owner-only and atomically, held by its owner
// (FileHold) for as long as the owner lives, and removed on every ending of
// the run: by the owner's destructor, by remove_every_file() for a program that
// closes mid-run, and, for a process that died mid-run, by the next start's
// remove_leftovers(), which takes only the files no live process holds.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/error.hpp"
#include "platform/atomic_file.hpp"

namespace vostrel {

class RunFile {
 public:
  // Writes `data` to `path` (mode 0600, temporary file + rename, the folder
  // made owner-only when missing) and returns its owner. The error names the
  // step and the system's reason.
  [[nodiscard]] static Result<RunFile> write(std::filesystem::path path, std::string_view data);

  RunFile(RunFile&& other) noexcept;
  RunFile& operator=(RunFile&& other) noexcept;
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;
  // Removes the file (a failed removal is ignored: the run ends either way).
  ~RunFile();

  const std::filesystem::path& path() const { return path_; }

  // Removes the file now; the destructor then does nothing.
  void remove();

  // Removes every file that an owner still holds, for a program that is closing
  // while runs are in flight: nothing of them stays on disk after it.
  static void remove_every_file() noexcept;

  // Removes the files directly in `folder` whose names `match` accepts and that
  // no live process holds. Called at start, before any run; the files of runs
  // in another instance of the program stay.
  static void remove_leftovers(const std::filesystem::path& folder,
                               const std::function<bool(std::string_view name)>& match);

 private:
  RunFile(std::filesystem::path path, FileHold hold) : path_(std::move(path)), hold_(std::move(hold)) {}
  std::filesystem::path path_;  // empty once removed or moved from
  FileHold hold_;
};

}  // namespace vostrel
