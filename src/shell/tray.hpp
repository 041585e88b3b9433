// The tray icon of the manifest: an icon only, no menu, no handled events. With
// no StatusNotifier host (or no tray at all) it simply does not show.
#pragma once

#include <filesystem>
#include <memory>
#include <span>

#include "glib_ptr.hpp"
#include "manifest.hpp"

namespace vostrel::shell {

class Tray {
 public:
  // nullptr when the icon cannot be put anywhere; never fatal.
  static std::unique_ptr<Tray> create(const TrayConfig& cfg, std::span<const unsigned char> png,
                                      const std::filesystem::path& cache_dir);

 private:
  Tray() = default;
  GObjectPtr<GObject> indicator_;  // the AppIndicator; the icon shows while it lives
};

}  // namespace vostrel::shell
