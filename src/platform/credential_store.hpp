// The operating system's credential store, one entry per account of the
// application: the target is "<account>.com.vostrel.hub", the user name the
// account, the secret the key text. The limits of the Windows Credential Manager
// are checked here, before any backend is asked, so entries stay portable and a
// too-long value fails the same way everywhere.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vostrel {

struct CredentialError {
  enum class Kind {
    NoEntry,          // "No matching credential found"
    NoStorageAccess,  // "Couldn't access platform storage: {}" (no service, no bus, locked, no answer)
    PlatformFailure,  // "Platform failure: {}"
    BadEncoding,      // "Password data is not valid UTF-8"
    BadDataFormat,    // "Secret data is malformed: {}"
    TooLong,          // "Value of '{}' is longer than the platform limit of {} chars"
    Invalid,          // "Value of '{}' is invalid: {}"
    Ambiguous,        // "Entry is matched by {} credentials: {}"
  };
  Kind kind;
  std::string text;  // the display text, passed on unchanged to callers

  static CredentialError no_entry();
  static CredentialError no_storage_access(std::string_view cause);
  static CredentialError platform_failure(std::string_view cause);
  static CredentialError bad_encoding();
  static CredentialError too_long(std::string_view attribute, std::size_t limit);
  static CredentialError invalid(std::string_view attribute, std::string_view reason);
  static CredentialError ambiguous(std::size_t count, std::string_view which);
};

template <class T>
using CredentialResult = std::expected<T, CredentialError>;

// Limits of a generic credential, counted the way Windows counts them.
inline constexpr std::size_t kMaxSecretBytesUtf16 = 2560;
inline constexpr std::size_t kMaxUserNameChars = 513;
inline constexpr std::size_t kMaxTargetChars = 32767;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Every call may block on the system (at most a few seconds): run them on the
  // blocking pool. The secret comes back as stored; text that is not UTF-8 is
  // BadEncoding.
  [[nodiscard]] CredentialResult<std::string> get(std::string_view account);
  // Writes or replaces the entry. The account, target and secret limits are
  // checked first; nothing is written when one fails.
  [[nodiscard]] CredentialResult<void> set(std::string_view account, std::string_view secret);
  // NoEntry when there was nothing to delete.
  [[nodiscard]] CredentialResult<void> remove(std::string_view account);

  // "<account>.com.vostrel.hub"
  static std::string target(std::string_view account);

 protected:
  virtual CredentialResult<std::string> read_entry(std::string_view account) = 0;
  virtual CredentialResult<void> write_entry(std::string_view account, std::string_view secret) = 0;
  virtual CredentialResult<void> delete_entry(std::string_view account) = 0;
};

// Length of UTF-8 `text` in UTF-16 code units (what Windows calls characters).
std::size_t utf16_length(std::string_view text);

// The process-wide store: the Secret Service backend, set up on first use.
std::shared_ptr<CredentialStore> credential_store();
// Replaces the process-wide store (tests); returns the previous one. Null puts
// the default back for the next credential_store().
std::shared_ptr<CredentialStore> set_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace vostrel
