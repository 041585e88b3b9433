// The application-data folder on Linux: the XDG data folder.
#include "app/app_handle.hpp"

#include <cstdlib>

#include "build_config.hpp"

namespace vostrel {

Result<std::filesystem::path> default_app_data_dir() {
  std::filesystem::path base;
  // XDG_DATA_HOME counts only when set, non-empty and absolute; a relative value such as "data"
  // falls through to HOME, as does an unset one.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    // Reached when HOME is also unset or empty, even if XDG_DATA_HOME held a relative path.
    return std::unexpected(AppError::other("unable to resolve the application data folder: HOME is not set"));
  }
  // The application's identifier becomes a subfolder of whichever base was chosen.
  return base / std::string(build::kIdentifier);
}

}  // namespace vostrel
