// The application context: everything compiled into the program that the shell
// reads at start-up (manifest, capability, front-end files, icons, the page-side
// bridge). Built once, on the context-creation thread of the start-up.
#pragma once

#include <span>
#include <string_view>

#include "embedded.hpp"
#include "manifest.hpp"

namespace vostrel::shell {

struct Context {
  Manifest manifest;
  Capability capability;
  std::span<const embedded::File> assets;
  std::string_view bridge_script;
  std::span<const unsigned char> window_icon;  // 16 x 16 PNG
  std::span<const unsigned char> tray_icon;    // the manifest's tray icon, PNG
};

// Throws std::runtime_error when a compiled-in file is missing or malformed.
Context generate_context();

}  // namespace vostrel::shell
