#include "app/secrets.hpp"

#include <array>
#include <functional>
#include <mutex>

#include "core/log.hpp"

namespace vostrel {

namespace {
auto log() { return logger("vostrel_lib::secrets"); }

// Writes to one account are serialised: two writes of one entry at once would
// each read back the other's value and fail, and the page takes any failure
// for a store that does not work and keeps the key in the plain settings file.
// A fixed set of locks, picked by the account's hash, keeps memory bounded
// whatever the number of accounts; two accounts sharing a lock only wait.
std::mutex& account_lock(std::string_view account) {
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string_view>{}(account) % locks.size()];
}

// Another program writing the same entry (a second instance) can still come
// between a write and its read-back; a mismatch is written again, a few times,
// before it counts as a failure.
constexpr int kWriteAttempts = 3;
}  // namespace

Result<std::optional<std::string>> get_secret(CredentialStore& store, std::string_view account) {
  auto secret = store.get(account);
  if (secret) {
    if (secret->empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(*secret));
  }
  if (secret.error().kind == CredentialError::Kind::NoEntry) return std::optional<std::string>{};
  return std::unexpected(AppError::other(std::move(secret.error().text)));
}

Result<void> set_secret(CredentialStore& store, std::string_view account, const std::optional<std::string>& value) {
  std::lock_guard lock(account_lock(account));
  if (!value || value->empty()) {
    auto removed = store.remove(account);
    if (removed || removed.error().kind == CredentialError::Kind::NoEntry) return {};
    return std::unexpected(AppError::other(std::move(removed.error().text)));
  }
  for (int attempt = 1;; ++attempt) {
    if (auto written = store.set(account, *value); !written)
      return std::unexpected(AppError::other(std::move(written.error().text)));
    // Read it back: a store that accepted the write is not proof that it kept it.
    auto back = store.get(account);
    if (!back) return std::unexpected(AppError::other(std::move(back.error().text)));
    if (*back == *value) return {};
    if (attempt == kWriteAttempts)
      return std::unexpected(AppError::other("credential store returned a different value"));
  }
}

HydratedSettings hydrate_settings_secrets(CredentialStore& store, const AppSettings& from_file) {
  HydratedSettings out{from_file, std::nullopt};
  AppSettings stripped = from_file;
  bool migrated = false;
  for (const auto& [account, key] : kProviderAccounts) {
    const auto& in_file = stripped.*key;
    if (in_file && !in_file->empty()) {
      auto moved = set_secret(store, account, in_file);
      if (!moved) {
        log()->warn("OS credential store unavailable ({}); provider API keys stay in vostrel.json",
                    moved.error().message());
        break;
      }
      out.runtime.*key = in_file;
      stripped.*key = std::nullopt;
      migrated = true;
    } else {
      auto stored = get_secret(store, account);
      if (!stored) {
        log()->warn("OS credential store unavailable ({}); provider API keys stay in vostrel.json",
                    stored.error().message());
        break;
      }
      out.runtime.*key = std::move(*stored);
    }
  }
  if (migrated) out.stripped = std::move(stripped);
  return out;
}

AppSettings strip_settings_secrets(CredentialStore& store, const AppSettings& record) {
  for (const auto& [account, key] : kProviderAccounts) {
    if (auto done = set_secret(store, account, record.*key); !done) {
      log()->warn("OS credential store unavailable ({}); saving provider API keys in vostrel.json",
                  done.error().message());
      return record;
    }
  }
  AppSettings without = record;
  for (const auto& [account, key] : kProviderAccounts) without.*key = std::nullopt;
  return without;
}

}  // namespace vostrel
