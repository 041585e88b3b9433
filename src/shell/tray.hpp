// The tray icon of the manifest: an icon only, no menu, no handled events. With
// no StatusNotifier host (or no tray at all) it simply does not show.
#pragma once

#include <filesystem>
#include <memory>
#include <span>

#include "manifest.hpp"

namespace vostrel::shell {

class Tray {
 public:
  // nullptr when the icon cannot be put anywhere; never fatal.
  static std::unique_ptr<Tray> create(const TrayConfig& cfg, std::span<const unsigned char> png,
                                      const std::filesystem::path& cache_dir);
  ~Tray();

 private:
  Tray() = default;
  void* indicator_ = nullptr;
};

}  // namespace vostrel::shell
