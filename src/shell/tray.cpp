#include "tray.hpp"

#include <dlfcn.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

#include "core/log.hpp"

namespace vostrel::shell {

namespace {

auto log() { return logger("vostrel::shell"); }

constexpr const char* kHostName = "org.kde.StatusNotifierWatcher";

// The indicator library's functions the tray uses, opened on first use.
struct IndicatorApi {
  decltype(&::app_indicator_new_with_path) new_with_path = nullptr;
  decltype(&::app_indicator_set_status) set_status = nullptr;
  decltype(&::app_indicator_set_menu) set_menu = nullptr;
};

const IndicatorApi* indicator_api() {
  static const IndicatorApi api = [] {
    IndicatorApi a;
    // RTLD_LOCAL: its symbols stay out of the way of everything else loaded. Never
    // closed: the indicator it makes lives as long as the program.
    void* lib = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* e = dlerror();
      log()->warn("tray icon not shown: {}", e ? e : "the indicator library could not be loaded");
      return a;
    }
    a.new_with_path = reinterpret_cast<decltype(a.new_with_path)>(dlsym(lib, "app_indicator_new_with_path"));
    a.set_status = reinterpret_cast<decltype(a.set_status)>(dlsym(lib, "app_indicator_set_status"));
    a.set_menu = reinterpret_cast<decltype(a.set_menu)>(dlsym(lib, "app_indicator_set_menu"));
    if (!a.new_with_path || !a.set_status || !a.set_menu) {
      log()->warn("tray icon not shown: the indicator library lacks its functions");
      a = {};
    }
    return a;
  }();
  return api.new_with_path ? &api : nullptr;
}

}  // namespace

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
      log()->warn("tray icon not shown: cannot write {}", file.string());
      return nullptr;
    }
  }
  std::unique_ptr<Tray> tray(new Tray());
  tray->id_ = "vostrel-" + cfg.id;
  tray->icon_name_ = name;
  tray->dir_ = dir;
  // Called on the main loop once the name has an owner (at once if it has one
  // now); the vanished handler is not needed: until the first host, nothing waits.
  tray->watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kHostName, G_BUS_NAME_WATCHER_FLAGS_NONE, &Tray::on_host_appeared,
                                  nullptr, tray.get(), nullptr);
  return tray;
}

Tray::~Tray() {
  if (watch_) g_bus_unwatch_name(watch_);
}

void Tray::on_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  static_cast<Tray*>(self)->show();
}

void Tray::show() {
  // Once: the library watches the host from here on, going and coming back.
  g_bus_unwatch_name(watch_);
  watch_ = 0;
  const IndicatorApi* api = indicator_api();
  if (!api) return;
  AppIndicator* indicator =
      api->new_with_path(id_.c_str(), icon_name_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir_.c_str());
  if (!indicator) return;
  api->set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The indicator registers its icon with the host only once it has a menu to
  // export; the icon has no entries, so the menu stays empty. The indicator
  // holds the menu from here on.
  api->set_menu(indicator, GTK_MENU(gtk_menu_new()));
  indicator_.reset(G_OBJECT(indicator));
}

}  // namespace vostrel::shell
