// The process's peak resident memory from a chosen moment on, for tests that
// show a reader keeps only a bounded part of a large input. Linux: the kernel's
// high-water mark (VmHWM), reset to the present resident size by writing "5" to
// /proc/self/clear_refs.
#pragma once

#include <cstddef>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel::test {

class PeakMemory {
 public:
  // Starts counting from now.
  PeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    reset_ = static_cast<bool>(clear);
    start_ = kib("VmRSS:");
  }

  // Whether the kernel let the mark be reset (else growth() means nothing).
  bool available() const { return reset_ && start_.has_value(); }

  // How far the peak has risen above the resident size at the start, in bytes.
  std::size_t growth() const {
    const auto peak = kib("VmHWM:");
    if (!peak || !start_ || *peak < *start_) return 0;
    return (*peak - *start_) * 1024;
  }

 private:
  static std::optional<std::size_t> kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
    }
    return std::nullopt;
  }

  bool reset_ = false;
  std::optional<std::size_t> start_;
};

inline constexpr std::size_t kMiB = 1024 * 1024;

}  // namespace vostrel::test
