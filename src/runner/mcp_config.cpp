/*
 * Turns a run's response id into a file name, and a network key and base URL into a JSON document
 * naming one HTTP server with a bearer header. It then writes that document under <app data>/mcp
 * through RunFile, which owns the file. remove_leftovers sweeps that folder for run-*.json names.
 */
#include "runner/mcp_config.hpp"

#include <nlohmann/json.hpp>

#include "core/path_text.hpp"
#include "core/utf8.hpp"

namespace vostrel {

namespace fs = std::filesystem;

// Unlisted characters are dropped, not replaced: "ab/../c_9" becomes "abc9", and an id with none
// left gives "run-.json".
std::string mcp_run_id(std::string_view response_id) {
  constexpr std::size_t kMaxLen = 64;
  std::string id;
  for (char c : response_id) {
    if (id.size() == kMaxLen) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') id += c;
  }
  return id;
}

fs::path mcp_config_path(const fs::path& mcp_folder, std::string_view response_id) {
  return mcp_folder / ("run-" + mcp_run_id(response_id) + ".json");
}

std::string mcp_config_text(std::string_view base_url, std::string_view network_key) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  nlohmann::json server = {
      {"headers", {{"Authorization", "Bearer " + std::string(network_key)}}},
      {"type", "http"},
      {"url", std::string(base_url) + "/mcp"},
  };
  // When dumped below, invalid UTF-8 in the key or URL is replaced by U+FFFD instead of throwing.
  nlohmann::json doc = {{"mcpServers", {{"vostrel", std::move(server)}}}};
  // Keys stay sorted: nlohmann's object is an ordered map.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<McpConfigFile> McpConfigFile::write(const AppHandle& app, std::string_view response_id,
                                           std::string_view base_url, std::string_view network_key) {
  auto data = app.app_data_dir();
  // Without an app data folder nothing is written and that error is returned.
  if (!data) return std::unexpected(std::move(data.error()));
  auto file = RunFile::write(mcp_config_path(*data / "mcp", response_id), mcp_config_text(base_url, network_key));
  if (!file) return std::unexpected(std::move(file.error()));
  return McpConfigFile(std::move(*file));
}

std::string McpConfigFile::path_text() const { return path_text_utf8(path()); }

void McpConfigFile::remove_leftovers(const AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return;  // no folder, no files; the first run reports the folder's error
  RunFile::remove_leftovers(*data / "mcp",
                            [](std::string_view name) { return name.starts_with("run-") && name.ends_with(".json"); });
}

}  // namespace vostrel
