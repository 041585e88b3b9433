#include "tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

#include "core/log.hpp"

namespace vostrel::shell {

std::unique_ptr<Tray> Tray::create(const TrayConfig& cfg, std::span<const unsigned char> png,
                                   const std::filesystem::path& cache_dir) {
  // The indicator takes an icon by name from a theme folder, so the embedded
  // image is written out once to the cache folder.
  std::error_code ec;
  auto dir = cache_dir / "tray";
  std::filesystem::create_directories(dir, ec);
  const std::string name = "vostrel-tray-" + cfg.id;
  auto file = dir / (name + ".png");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out) {
      logger("vostrel::shell")->warn("tray icon not shown: cannot write {}", file.string());
      return nullptr;
    }
  }
  AppIndicator* indicator = app_indicator_new_with_path(("vostrel-" + cfg.id).c_str(), name.c_str(),
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
  if (!indicator) return nullptr;
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  std::unique_ptr<Tray> tray(new Tray());
  tray->indicator_.reset(G_OBJECT(indicator));
  return tray;
}

}  // namespace vostrel::shell
