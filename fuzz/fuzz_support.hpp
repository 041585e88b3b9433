// Small helpers the fuzz targets share: a quiet application handle with a
// private data folder, splitting input into lines, and the one way a target
// reports a broken promise (abort, so libFuzzer keeps the input).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "app/app_handle.hpp"

namespace vostrel::fuzz {

// A fresh folder under the temporary directory, removed at exit. Fuzz targets
// run one input after another in one process, so one folder serves them all.
inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vostrel-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir(), ec);
    });
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

class QuietApp final : public AppHandle {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
  Result<std::filesystem::path> app_data_dir() const override { return scratch_dir() / "com.vostrel.hub"; }
};

// Log lines would drown libFuzzer's own output; the targets check answers.
inline void silence_logs() { spdlog::set_level(spdlog::level::off); }

inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "fuzz: broken promise: %s\n", what);
  std::abort();
}

}  // namespace vostrel::fuzz
