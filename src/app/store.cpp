#include "app/store.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"

namespace vostrel {

namespace {

nlohmann::json load_object(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::stringstream buf;
  buf << in.rdbuf();
  // A truncated or foreign file is not worth failing a start over: treat it as
  // empty; the next save rewrites it whole.
  auto j = nlohmann::json::parse(buf.str(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return nlohmann::json::object();
  return j;
}

}  // namespace

KvStore::KvStore(std::filesystem::path path) : path_(std::move(path)), data_(load_object(path_)) {}

std::optional<nlohmann::json> KvStore::get(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

bool KvStore::has(std::string_view key) const {
  std::lock_guard lock(mu_);
  return data_.contains(key);
}

void KvStore::set(std::string key, nlohmann::json value) {
  std::lock_guard lock(mu_);
  data_[std::move(key)] = std::move(value);
}

bool KvStore::remove(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return false;
  data_.erase(it);
  return true;
}

void KvStore::clear() {
  std::lock_guard lock(mu_);
  data_ = nlohmann::json::object();
}

std::vector<std::string> KvStore::keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(data_.size());
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
  return out;
}

nlohmann::json KvStore::snapshot() const {
  std::lock_guard lock(mu_);
  return data_;
}

Result<void> KvStore::save() {
  // Held across the write so that two saves cannot land out of order.
  std::lock_guard lock(mu_);
  return write_file_atomic(path_, data_.dump(2) + "\n");
}

Result<void> KvStore::reload() {
  auto fresh = load_object(path_);
  std::lock_guard lock(mu_);
  data_ = std::move(fresh);
  return {};
}

Result<std::shared_ptr<KvStore>> open_store(const AppHandle& app, std::string_view file_name) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (file_name.empty() || file_name.find('/') != std::string_view::npos || file_name == "." || file_name == "..")
    return std::unexpected(AppError::other(fmt::format("invalid store file name \"{}\"", file_name)));
  auto path = (*dir / std::string(file_name)).lexically_normal();

  // Stores live as long as the process: both sides must keep seeing one copy even
  // while neither holds it.
  static std::mutex mu;
  // Keyed by the path itself: its text in the ANSI code page (path::string on
  // Windows) would mangle, or refuse, a name outside that code page.
  static auto* open = new std::map<std::filesystem::path, std::shared_ptr<KvStore>>();
  std::lock_guard lock(mu);
  auto& slot = (*open)[path];
  if (!slot) slot = std::make_shared<KvStore>(path);
  return slot;
}

}  // namespace vostrel
