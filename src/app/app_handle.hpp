// What the back end needs of the application around it: emitting events to the
// page and resolving the application-data folder. The desktop shell implements
// it on the GTK main loop; tests implement it by recording.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace vostrel {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends `payload` as event `name` to every listener of the application. May be
  // called from any thread; never throws. A failure to deliver is dropped.
  virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;

  // The per-application data folder ($XDG_DATA_HOME/com.vostrel.hub). It is not
  // created here; writers create it when they first need it.
  [[nodiscard]] virtual Result<std::filesystem::path> app_data_dir() const = 0;
};

// $XDG_DATA_HOME/com.vostrel.hub, or ~/.local/share/com.vostrel.hub when
// XDG_DATA_HOME is unset, empty or relative. Fails when no home folder is known.
[[nodiscard]] Result<std::filesystem::path> default_app_data_dir();

}  // namespace vostrel
