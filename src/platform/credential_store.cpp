/*
 * Front end of the credential store: get, set and remove first check the account, the target built
 * from it and, for set, the secret against the Windows generic-credential limits, and only then
 * call the backend's read_entry, write_entry or delete_entry. get also rejects a secret that is
 * not UTF-8, while backend errors pass through unchanged. One process-wide backend sits in a
 * mutex-guarded slot, made on first use by make_system_credential_store and replaceable by
 * set_credential_store.
 */
#include "platform/credential_store.hpp"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "build_config.hpp"
#include "platform/system_credential_store.hpp"
#include "core/utf8.hpp"

namespace vostrel {

CredentialError CredentialError::no_entry() { return {Kind::NoEntry, "No matching credential found"}; }
CredentialError CredentialError::no_storage_access(std::string_view cause) {
  return {Kind::NoStorageAccess, fmt::format("Couldn't access platform storage: {}", cause)};
}
CredentialError CredentialError::platform_failure(std::string_view cause) {
  return {Kind::PlatformFailure, fmt::format("Platform failure: {}", cause)};
}
CredentialError CredentialError::bad_encoding() { return {Kind::BadEncoding, "Password data is not valid UTF-8"}; }
CredentialError CredentialError::too_long(std::string_view attribute, std::size_t limit) {
  return {Kind::TooLong, fmt::format("Value of '{}' is longer than the platform limit of {} chars", attribute, limit)};
}
CredentialError CredentialError::invalid(std::string_view attribute, std::string_view reason) {
  return {Kind::Invalid, fmt::format("Value of '{}' is invalid: {}", attribute, reason)};
}
CredentialError CredentialError::ambiguous(std::size_t count, std::string_view which) {
  return {Kind::Ambiguous, fmt::format("Entry is matched by {} credentials: {}", count, which)};
}

namespace {

// The account and its target must fit before the store is touched at all.
CredentialResult<void> check_entry(std::string_view account) {
  // Lengths are counted in UTF-16 units, as Windows counts them; the target is the account
  // followed by a dot and the build identifier.
  if (utf16_length(account) > kMaxUserNameChars)
    return std::unexpected(CredentialError::too_long("user", kMaxUserNameChars));
  auto target = CredentialStore::target(account);
  if (target.empty()) return std::unexpected(CredentialError::invalid("target", "cannot be empty"));
  if (utf16_length(target) > kMaxTargetChars)
    return std::unexpected(CredentialError::too_long("target", kMaxTargetChars));
  return {};
}

}  // namespace

// Counts every byte that is not a continuation byte (10xxxxxx) as one unit, and a lead byte of
// 0xF0 or more as two. Example: bytes 61 C3 A9 F0 9F 98 80 give 1 + 1 + 2 = 4 units.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += (c >= 0xF0) ? 2 : 1;      // four-byte sequences are surrogate pairs
  }
  return units;
}

std::string CredentialStore::target(std::string_view account) {
  return fmt::format("{}.{}", account, build::kIdentifier);
}

CredentialResult<std::string> CredentialStore::get(std::string_view account) {
  if (auto ok = check_entry(account); !ok) return std::unexpected(ok.error());
  auto secret = read_entry(account);
  // Only a successful read is checked for UTF-8; an error from read_entry is returned as it came.
  if (secret && !is_valid_utf8(*secret)) return std::unexpected(CredentialError::bad_encoding());
  return secret;
}

CredentialResult<void> CredentialStore::set(std::string_view account, std::string_view secret) {
  if (auto ok = check_entry(account); !ok) return ok;
  // The limit is in bytes of UTF-16: 1280 units make 2560 bytes and pass, 1281 make 2562 and fail.
  if (utf16_length(secret) * 2 > kMaxSecretBytesUtf16)
    return std::unexpected(CredentialError::too_long("password encoded as UTF-16", kMaxSecretBytesUtf16));
  return write_entry(account, secret);
}

CredentialResult<void> CredentialStore::remove(std::string_view account) {
  if (auto ok = check_entry(account); !ok) return ok;
  return delete_entry(account);
}

namespace {
std::mutex g_store_mu;
// The slot is allocated once and never deleted, so it stays usable during static destruction.
std::shared_ptr<CredentialStore>& store_slot() {
  static auto* slot = new std::shared_ptr<CredentialStore>();
  return *slot;
}
}  // namespace

// Callers share ownership, so replacing the slot never destroys a store another thread still
// holds.
std::shared_ptr<CredentialStore> credential_store() {
  std::lock_guard lock(g_store_mu);
  auto& slot = store_slot();
  if (!slot) slot = make_system_credential_store();
  return slot;
}

// Passing null empties the slot, and the next credential_store() builds the system store again.
std::shared_ptr<CredentialStore> set_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(g_store_mu);
  return std::exchange(store_slot(), std::move(store));
}

}  // namespace vostrel
