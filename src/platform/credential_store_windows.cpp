// The credential store on the Windows Credential Manager: one generic
// credential per account, target "<account>.com.vostrel.hub", user name the
// account, the secret as UTF-16LE without a terminating zero, enterprise
// persistence. The limits were checked by CredentialStore before any call here.
#include <windows.h>
#include <wincred.h>

#include <cstring>
#include <memory>

#include "platform/system_credential_store.hpp"
#include "platform/windows_text.hpp"

namespace vostrel {

namespace {

using platform::narrow;
using platform::system_error_text;
using platform::widen;

// Deleter that hands the buffer CredReadW allocated back to CredFree, so it is released on every
// return path of read_entry, the error returns included.
struct CredFree {
  void operator()(CREDENTIALW* c) const { ::CredFree(c); }
};

// Turns a Win32 error code into a CredentialError. ERROR_NOT_FOUND becomes no_entry, so callers
// can tell a missing credential from a real failure, and any other code carries the system's text
// for it.
CredentialError from_system(DWORD code) {
  switch (code) {
    case ERROR_NOT_FOUND:
      return CredentialError::no_entry();
    case ERROR_NO_SUCH_LOGON_SESSION:
      // No profile to keep credentials in (a service account, for one).
      return CredentialError::no_storage_access(system_error_text(code));
    default:
      return CredentialError::platform_failure(system_error_text(code));
  }
}

class WindowsCredentialStore final : public CredentialStore {
 protected:
  CredentialResult<std::string> read_entry(std::string_view account) override {
    const std::wstring target = widen(CredentialStore::target(account));
    CREDENTIALW* raw = nullptr;
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) return std::unexpected(from_system(::GetLastError()));
    std::unique_ptr<CREDENTIALW, CredFree> cred(raw);
    // The blob is read as two-byte UTF-16 code units, so an odd byte count cannot be one and is
    // refused before anything is copied. For example, 6 bytes become 3 wchar_t.
    if (cred->CredentialBlobSize % 2 != 0)
      return std::unexpected(CredentialError{CredentialError::Kind::BadDataFormat,
                                             "Secret data is malformed: the secret is not UTF-16 (odd byte count)"});
    std::wstring secret(cred->CredentialBlobSize / 2, L'\0');
    // For an empty blob the copy is skipped and the secret stays empty, so CredentialBlob is never
    // touched.
    if (!secret.empty()) std::memcpy(secret.data(), cred->CredentialBlob, cred->CredentialBlobSize);
    // Unpaired surrogates are refused here, before narrow converts the code units to UTF-8.
    if (!platform::is_valid_utf16(secret)) return std::unexpected(CredentialError::bad_encoding());
    return narrow(secret);
  }

  CredentialResult<void> write_entry(std::string_view account, std::string_view secret) override {
    std::wstring target = widen(CredentialStore::target(account));
    std::wstring user = widen(account);
    std::wstring blob = widen(secret);
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = user.data();
    // The size is in bytes and has no terminating zero. For example, "abc" widens to 3 wchar_t and
    // is stored as 6 bytes, matching the odd-count check in read_entry.
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    cred.Persist = CRED_PERSIST_ENTERPRISE;
    const BOOL ok = ::CredWriteW(&cred, 0);
    // The error code is captured straight after CredWriteW, before the wiping step runs, so the
    // code reported is the one from the write.
    const DWORD error = ok ? 0 : ::GetLastError();
    ::SecureZeroMemory(blob.data(), blob.size() * sizeof(wchar_t));
    // The wide copy of the secret has been wiped on both paths before this return.
    if (!ok) return std::unexpected(from_system(error));
    return {};
  }

  CredentialResult<void> delete_entry(std::string_view account) override {
    const std::wstring target = widen(CredentialStore::target(account));
    // Deleting an account that has no credential gives no_entry through from_system, not a
    // platform failure.
    if (!::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return std::unexpected(from_system(::GetLastError()));
    return {};
  }
};

}  // namespace

// The only way to get this store; the class itself stays in an anonymous namespace.
std::shared_ptr<CredentialStore> make_system_credential_store() { return std::make_shared<WindowsCredentialStore>(); }

}  // namespace vostrel
