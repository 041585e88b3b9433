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
#include "runner/run_file.hpp"

namespace vostrel {

// responseId reduced to ASCII letters, digits and "-", at most 64 of them: the
// file name can never leave the "mcp" folder.
std::string mcp_run_id(std::string_view response_id);

// <folder>/run-<run id>.json
std::filesystem::path mcp_config_path(const std::filesystem::path& mcp_folder, std::string_view response_id);

// The file's content: pretty-printed (two spaces), keys sorted, no final newline.
// url = base_url without trailing "/" + "/mcp"; Authorization "Bearer <key>".
std::string mcp_config_text(std::string_view base_url, std::string_view network_key);

// Owns one written file (a RunFile): removed on every ending of its run,
// success, failure, time-out, retry, a failed start, a crashed worker, a
// program closing mid-run, and at the next start after a process that died
// mid-run. Move-only.
class McpConfigFile {
 public:
  // Writes <app data>/mcp/run-<run id>.json (mode 0600, temporary file + rename)
  // and returns its owner. The error is what the dispatch logs in its WARN.
  [[nodiscard]] static Result<McpConfigFile> write(const AppHandle& app, std::string_view response_id,
                                                   std::string_view base_url, std::string_view network_key);

  const std::filesystem::path& path() const { return file_.path(); }
  // The path as text for VOSTREL_MCP_CONFIG (invalid UTF-8 replaced by U+FFFD).
  std::string path_text() const;

  // Removes the file now; the destructor then does nothing.
  void remove() { file_.remove(); }

  // Removes the run files in <app data>/mcp that no live owner holds: those
  // of a process that crashed or was killed mid-run, each holding an agent's
  // key. Called at start, before any run.
  static void remove_leftovers(const AppHandle& app);

 private:
  explicit McpConfigFile(RunFile file) : file_(std::move(file)) {}
  RunFile file_;
};

}  // namespace vostrel
