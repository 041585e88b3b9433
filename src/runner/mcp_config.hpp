// The per-run MCP configuration file: gives a Claude command-line run the
// service's tools, reached over HTTP with the agent's network key as a bearer
// token. The file holds that key, so it is written owner-only and atomically,
// and it lives exactly as long as its owner.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"

namespace vostrel {

// responseId reduced to ASCII letters, digits and "-", at most 64 of them: the
// file name can never leave the "mcp" folder.
std::string mcp_run_id(std::string_view response_id);

// <folder>/run-<run id>.json
std::filesystem::path mcp_config_path(const std::filesystem::path& mcp_folder, std::string_view response_id);

// The file's content: pretty-printed (two spaces), keys sorted, no final newline.
// url = base_url without trailing "/" + "/mcp"; Authorization "Bearer <key>".
std::string mcp_config_text(std::string_view base_url, std::string_view network_key);

// Owns one written file. The destructor removes it (a failed removal is
// ignored), so a run removes its file on every ending: success, failure,
// time-out, retry, a failed start, a crashed worker. Move-only.
class McpConfigFile {
 public:
  // Writes <app data>/mcp/run-<run id>.json (mode 0600, temporary file + rename)
  // and returns its owner. The error is what the dispatch logs in its WARN.
  [[nodiscard]] static Result<McpConfigFile> write(const AppHandle& app, std::string_view response_id,
                                                   std::string_view base_url, std::string_view network_key);

  McpConfigFile(McpConfigFile&& other) noexcept;
  McpConfigFile& operator=(McpConfigFile&& other) noexcept;
  McpConfigFile(const McpConfigFile&) = delete;
  McpConfigFile& operator=(const McpConfigFile&) = delete;
  ~McpConfigFile();

  const std::filesystem::path& path() const { return path_; }
  // The path as text for VOSTREL_MCP_CONFIG (invalid UTF-8 replaced by U+FFFD).
  std::string path_text() const;

  // Removes the file now; the destructor then does nothing.
  void remove();

  // Removes every file that an owner still holds, for a program that is closing
  // while runs are in flight: no agent key stays on disk after it.
  static void remove_every_file() noexcept;

 private:
  explicit McpConfigFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;  // empty once removed or moved from
};

}  // namespace vostrel
