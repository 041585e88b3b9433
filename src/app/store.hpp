// The key-value store behind "vostrel.json": one JSON object per file, shared in
// memory by the back end and the page's store plugin. Within a process there is
// exactly one instance per file, so both sides always see each other's members
// and every save writes the whole object.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "core/error.hpp"

namespace vostrel {

class KvStore {  // thread-safe; one instance per file per process (see open_store)
 public:
  // Loads `path` at once (see reload). Prefer open_store, which shares instances.
  explicit KvStore(std::filesystem::path path);
  KvStore(const KvStore&) = delete;
  KvStore& operator=(const KvStore&) = delete;

  std::optional<nlohmann::json> get(std::string_view key) const;
  bool has(std::string_view key) const;
  void set(std::string key, nlohmann::json value);
  bool remove(std::string_view key);  // true when the key existed
  void clear();
  std::vector<std::string> keys() const;
  nlohmann::json snapshot() const;  // the whole object

  // Writes the whole object: atomically (temporary file, fsync, rename, fsync of
  // the folder), owner-only (0600), creating the folder when needed. On failure
  // the file on disk is left as it was and memory keeps the new values. The
  // first save over a file that could not be read first moves that file aside,
  // to "<name>.damaged-<UTC time>" (owner-only, a WARN names it; the newest
  // three such copies are kept), so nothing it held is lost to the overwrite.
  [[nodiscard]] Result<void> save();

  // Replaces memory with the file's object. A missing or unreadable file, or one
  // that does not hold a JSON object, gives an empty store (an unreadable one
  // is kept aside at the next save, as above); never fails today.
  [[nodiscard]] Result<void> reload();

  const std::filesystem::path& path() const { return path_; }

 private:
  const std::filesystem::path path_;
  mutable std::mutex mu_;
  nlohmann::json data_ = nlohmann::json::object();
  bool damaged_ = false;  // the file on disk could not be read: keep it before writing over it
};

// The store for `file_name` in the app-data folder: the instance already open in
// this process, or a new one loaded from disk. Fails only when the folder cannot
// be resolved.
[[nodiscard]] Result<std::shared_ptr<KvStore>> open_store(const AppHandle& app, std::string_view file_name);

}  // namespace vostrel
