// Writing a whole file so that a reader (or the next start after a crash) sees
// either the old content or the new one, never a half-written file.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vostrel {

struct AtomicWriteOptions {
  mode_t mode = 0600;         // files here can hold secrets: owner-only by default
  bool create_parent = true;  // create the folder (0700) when it is missing
  // Called after the temporary file is complete and synced, right before it is
  // renamed over the target; lets tests stand in for a crash at the worst moment.
  std::function<void()> before_rename;
};

// Temporary file beside `path` (".<name>.tmp-XXXXXX", locked while it is
// written), write, fsync, rename over `path`, fsync of the folder. On failure
// the temporary file is removed and `path` is untouched. The error
// (AppError::Other) names the step and the system's reason. A writer that was killed leaves its
// temporary file behind: each write first removes those in its folder whose
// lock no live writer holds, whatever file they were for.
[[nodiscard]] Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                             const AtomicWriteOptions& options = {});

}  // namespace vostrel
