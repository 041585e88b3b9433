#include "app/store.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/path_text.hpp"
#include "platform/atomic_file.hpp"

namespace vostrel {

namespace fs = std::filesystem;

namespace {

auto log() { return logger("vostrel_lib::store"); }

constexpr std::string_view kDamagedInfix = ".damaged-";
constexpr std::size_t kDamagedCopiesKept = 3;

struct Loaded {
  nlohmann::json object = nlohmann::json::object();
  bool damaged = false;  // there was a file, with content, that is not a JSON object
};

Loaded load_object(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};  // missing, or nothing a save could keep
  std::ifstream in(path, std::ios::binary);
  if (!in) return {nlohmann::json::object(), true};
  std::stringstream buf;
  buf << in.rdbuf();
  // A truncated or foreign file is not worth failing a start over: it reads
  // as empty, and it is kept aside before the first save writes over it.
  auto j = nlohmann::json::parse(buf.str(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return {nlohmann::json::object(), !buf.str().empty()};
  return {std::move(j), false};
}

// Moves a file that could not be read out of the way, to
// "<name>.damaged-<UTC time>" beside it (owner-only), so that what it held
// (agent registrations, trust lists, keys without a keyring) can still be
// recovered by hand; only the newest few such copies are kept.
void keep_damaged(const fs::path& path) {
  const auto dir = path.parent_path();
  const auto name = path.filename().string();
  const auto stamp =
      fmt::format("{:%Y%m%dT%H%M%SZ}", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  fs::path copy = dir / (name + std::string(kDamagedInfix) + stamp);
  std::error_code ec;
  for (int n = 2; fs::exists(copy, ec); ++n) copy = dir / fmt::format("{}{}{}-{}", name, kDamagedInfix, stamp, n);
  fs::rename(path, copy, ec);
  if (ec) {
    log()->warn("could not keep the unreadable {} aside ({}); it is written over", path_text_utf8(path), ec.message());
    return;
  }
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, ec);
  log()->warn("{} could not be read; kept it as {} before writing a new one", path_text_utf8(path),
              path_text_utf8(copy));

  // The stamps sort as text: the oldest come first.
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const auto n = e.path().filename().string();
    if (n.starts_with(name + std::string(kDamagedInfix)) && e.is_regular_file(ec)) copies.push_back(e.path());
  }
  std::sort(copies.begin(), copies.end());
  for (std::size_t i = 0; i + kDamagedCopiesKept < copies.size(); ++i) fs::remove(copies[i], ec);
}

}  // namespace

KvStore::KvStore(std::filesystem::path path) : path_(std::move(path)) {
  auto loaded = load_object(path_);
  data_ = std::move(loaded.object);
  damaged_ = loaded.damaged;
}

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
  if (damaged_) {
    keep_damaged(path_);
    damaged_ = false;
  }
  auto text = data_.dump(2);
  text += '\n';  // in place: the file can hold a chat history of many megabytes
  return write_file_atomic(path_, text);
}

Result<void> KvStore::reload() {
  auto fresh = load_object(path_);
  std::lock_guard lock(mu_);
  data_ = std::move(fresh.object);
  damaged_ = fresh.damaged;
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
