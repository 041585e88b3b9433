// The credential store on the freedesktop Secret Service (GNOME Keyring, KWallet,
// KeePassXC ...) through libsecret. Items carry the attributes service
// ("com.vostrel.hub") and account, and the target as label.
//
// Every operation opens its own service proxy on the session bus (found through
// the environment when the operation starts) and runs libsecret's asynchronous
// calls on a private main context with one deadline for the whole operation, so
// a missing bus, a missing or hung service, or a locked keyring becomes a
// "Couldn't access platform storage" error within that time, never a hang.
#pragma once

#include <chrono>

#include "platform/credential_store.hpp"

namespace vostrel {

struct SecretServiceOptions {
  // Budget of one whole operation (connect, unlock, read, write, verify).
  std::chrono::milliseconds timeout{std::chrono::seconds(5)};
};

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(SecretServiceOptions options = {});

 protected:
  CredentialResult<std::string> read_entry(std::string_view account) override;
  CredentialResult<void> write_entry(std::string_view account, std::string_view secret) override;
  CredentialResult<void> delete_entry(std::string_view account) override;

 private:
  SecretServiceOptions options_;
};

}  // namespace vostrel
