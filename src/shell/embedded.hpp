// Files compiled into the program: the front end (frontend/dist), the shell's
// own resources (manifest, capability, icons, the page-side bridge) and the
// page extension.
// The tables are generated at build time by embed.cmake.
//
// The resources are read at start-up and live in the program's read-only data.
// The front end is stored in a section of the program file that is never mapped
// (a file is read from there when the page asks for it, as an engine reads a
// site's files from disk), so the pages of files the window has not asked for,
// or has already read, take no memory in the program's process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vostrel::shell::embedded {

// Where a stored file's bytes are in the program file.
struct Stored {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct File {
  std::string_view path;                // relative to its folder, '/'-separated
  std::span<const unsigned char> data;  // the bytes, for a file in memory (the resources)
  Stored stored{};                      // a stored file's place (the front end); size 0 for the others

  bool is_stored() const { return stored.size > 0; }
  std::size_t size() const { return is_stored() ? static_cast<std::size_t>(stored.size) : data.size(); }
  std::string_view text() const { return {reinterpret_cast<const char*>(data.data()), data.size()}; }
};

// Sorted by path (byte-wise).
std::span<const File> assets();     // frontend/dist, stored
std::span<const File> resources();  // vostrel.conf.json, capabilities/, icons/, the bridge script
// The page's end of the bridge (libvostrel_page.so), stored; in the program only,
// not in the library the tests link.
std::span<const File> page_extension();

// Binary search in a sorted table; nullptr when absent.
const File* find(std::span<const File> table, std::string_view path);

// The file's bytes into `out` (size() of them): read from the program file for
// a stored file, copied for one in memory. false when the program file cannot
// be read; `out` then holds nothing meaningful.
bool read(const File& file, std::span<unsigned char> out);
std::vector<unsigned char> read(const File& file);  // empty when the read fails

// The offset in the program file (/proc/self/exe) of a stored table's section.
// Throws std::runtime_error when the program file has no such section.
std::uint64_t stored_section(std::string_view name);

}  // namespace vostrel::shell::embedded
