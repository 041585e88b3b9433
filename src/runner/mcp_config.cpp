#include "runner/mcp_config.hpp"

#include <mutex>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "core/path_text.hpp"
#include "core/utf8.hpp"

namespace vostrel {

namespace fs = std::filesystem;

namespace {

// The files that owners hold; two runs of one id share a path, hence a multiset.
struct LiveFiles {
  std::mutex mu;
  std::multiset<fs::path> paths;
};
LiveFiles& live_files() {
  static auto* files = new LiveFiles;  // never destroyed: used until the process exits
  return *files;
}

}  // namespace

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
  nlohmann::json doc = {{"mcpServers", {{"vostrel", std::move(server)}}}};
  // Keys stay sorted: nlohmann's object is an ordered map.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<McpConfigFile> McpConfigFile::write(const AppHandle& app, std::string_view response_id,
                                           std::string_view base_url, std::string_view network_key) {
  auto data = app.app_data_dir();
  if (!data) return std::unexpected(std::move(data.error()));
  auto path = mcp_config_path(*data / "mcp", response_id);
  FileHold hold;
  AtomicWriteOptions options;
  options.hold = &hold;
  if (auto w = write_file_atomic(path, mcp_config_text(base_url, network_key), options); !w)
    return std::unexpected(std::move(w.error()));
  {
    std::lock_guard lock(live_files().mu);
    live_files().paths.insert(path);
  }
  return McpConfigFile(std::move(path), std::move(hold));
}

McpConfigFile::McpConfigFile(McpConfigFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), hold_(std::move(other.hold_)) {}

McpConfigFile& McpConfigFile::operator=(McpConfigFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    hold_ = std::move(other.hold_);
  }
  return *this;
}

McpConfigFile::~McpConfigFile() { remove(); }

void McpConfigFile::remove() {
  if (path_.empty()) return;
  {
    std::lock_guard lock(live_files().mu);
    if (auto it = live_files().paths.find(path_); it != live_files().paths.end()) live_files().paths.erase(it);
  }
  std::error_code ec;
  // Removed while still held, so no sweep sees it half-gone.
  fs::remove(path_, ec);  // ignored: the run ends either way, and the next run of the id overwrites it
  hold_.release();
  path_.clear();
}

void McpConfigFile::remove_leftovers(const AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return;  // no folder, no files; the first run reports the folder's error
  remove_unheld_files(*data / "mcp",
                      [](std::string_view name) { return name.starts_with("run-") && name.ends_with(".json"); });
}

std::string McpConfigFile::path_text() const { return path_text_utf8(path_); }

void McpConfigFile::remove_every_file() noexcept {
  std::lock_guard lock(live_files().mu);
  for (const auto& path : live_files().paths) {
    std::error_code ec;
    fs::remove(path, ec);
  }
}

}  // namespace vostrel
