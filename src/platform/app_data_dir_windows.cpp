// The application-data folder on Windows (default_app_data_dir): the roaming
// application-data known folder (%APPDATA%), then the application's
// identifier. Unlike the Linux layer it reads no environment variable.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "build_config.hpp"
#include "platform/windows_text.hpp"

namespace vostrel {

Result<std::filesystem::path> default_app_data_dir() {
  PWSTR folder = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(hr)) {
    ::CoTaskMemFree(folder);
    return std::unexpected(AppError::other(fmt::format("unable to resolve the application data folder: {}",
                                                       platform::system_error_text(static_cast<std::uint32_t>(hr)))));
  }
  std::filesystem::path base(folder);
  ::CoTaskMemFree(folder);
  return base / std::string(build::kIdentifier);
}

}  // namespace vostrel
