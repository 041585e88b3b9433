// Files compiled into the program: the front end (frontend/dist) and the
// shell's own resources (manifest, capability, icons, the page-side bridge).
// The tables are generated at build time by embed.cmake.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace vostrel::shell::embedded {

struct File {
  std::string_view path;  // relative to its folder, '/'-separated
  std::span<const unsigned char> data;

  std::string_view text() const { return {reinterpret_cast<const char*>(data.data()), data.size()}; }
};

// Sorted by path (byte-wise).
std::span<const File> assets();     // frontend/dist
std::span<const File> resources();  // vostrel.conf.json, capabilities/, icons/, the bridge script

// Binary search in a sorted table; nullptr when absent.
const File* find(std::span<const File> table, std::string_view path);

}  // namespace vostrel::shell::embedded
