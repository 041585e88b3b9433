// The system's credential store, the default of credential_store(): the
// Secret Service on Linux, the Credential Manager on Windows. Each platform's
// backend defines it.
#pragma once

#include <memory>

#include "platform/credential_store.hpp"

namespace vostrel {

std::shared_ptr<CredentialStore> make_system_credential_store();

}  // namespace vostrel
