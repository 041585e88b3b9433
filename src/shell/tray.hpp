// The tray icon of the manifest: an icon only, with an empty menu (the indicator
// library shows no icon without one) and no handled events. With no
// StatusNotifier host (or no tray at all) it simply does not show.
//
// The indicator library (libayatana-appindicator with its dbusmenu, ido and GTK
// menu code) is opened only once a host is there to show the icon: a tray shows
// an icon only through the session's StatusNotifierWatcher, so until that name
// has an owner the library would do nothing but wait for it, holding its pages
// in memory. The tray watches the name itself and makes the indicator when the
// name first appears; from then on the library follows the host as before.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "glib_ptr.hpp"
#include "manifest.hpp"

namespace vostrel::shell {

class Tray {
 public:
  // nullptr when the icon cannot be put anywhere; never fatal. Main loop only.
  static std::unique_ptr<Tray> create(const TrayConfig& cfg, std::span<const unsigned char> png,
                                      const std::filesystem::path& cache_dir);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  Tray() = default;
  static void on_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  void show();

  std::string id_;                 // the indicator's id, "vostrel-<tray id>"
  std::string icon_name_;          // the icon file's name without ".png"
  std::filesystem::path dir_;      // the folder holding the icon file
  guint watch_ = 0;                // the watch on the StatusNotifierWatcher name, until it first appears
  GObjectPtr<GObject> indicator_;  // the AppIndicator, once made; the icon shows while it lives
};

}  // namespace vostrel::shell
