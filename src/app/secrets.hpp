// Provider keys and agent network keys in the credential store: the primitive
// read and write-and-verify, and the two settings-level moves between the
// settings record and the store. Every function here may block: call them on
// the blocking pool. Warnings go to the target "vostrel_lib::secrets".
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/credential_store.hpp"
#include "app/settings.hpp"

namespace vostrel {

// The three provider accounts, in the order the settings-level operations walk
// them; each is bound to the AppSettings member of the same name.
struct ProviderAccount {
  std::string_view account;
  std::optional<std::string> AppSettings::*key;
};
inline constexpr std::array<ProviderAccount, 3> kProviderAccounts{{
    {"anthropicApiKey", &AppSettings::anthropicApiKey},
    {"openaiApiKey", &AppSettings::openaiApiKey},
    {"googleApiKey", &AppSettings::googleApiKey},
}};

// A present secret, none (no entry, or an empty one), or the store's error text
// (AppError::Other).
[[nodiscard]] Result<std::optional<std::string>> get_secret(CredentialStore& store, std::string_view account);

// A non-empty value is written and read back ("credential store returned a
// different value" when the read still differs after a few writes); none or an
// empty text deletes the entry, and a missing entry counts as deleted. Calls
// for one account in this process run one at a time, so concurrent writes of
// one entry all succeed and the last one stays.
[[nodiscard]] Result<void> set_secret(CredentialStore& store, std::string_view account,
                                      const std::optional<std::string>& value);

struct HydratedSettings {
  AppSettings runtime;                  // the record with every key resolved
  std::optional<AppSettings> stripped;  // present when a key moved out of the file: re-save it
};

// On loading: keys found in the file move into the store, missing ones are read
// from it. Stops at the first failure with a warning; never fails.
[[nodiscard]] HydratedSettings hydrate_settings_secrets(CredentialStore& store, const AppSettings& from_file);

// Before saving: writes or deletes the three entries and answers the record
// without keys, or, at the first failure (after a warning), the full record so
// that the keys are kept in the file. Never fails.
[[nodiscard]] AppSettings strip_settings_secrets(CredentialStore& store, const AppSettings& record);

}  // namespace vostrel
