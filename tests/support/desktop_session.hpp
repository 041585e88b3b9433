// Real D-Bus pieces for tests, each on a bus of its own so that tests can run in
// parallel and never touch the user's session: a private bus daemon with no
// service activation, a real gnome-keyring-daemon on it, and a Secret Service
// stand-in that takes calls and never answers.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "temp_dir.hpp"

namespace vostrel::test {

// dbus-daemon with a configuration of its own: nothing starts on demand, so a
// name has an owner only when a test put it there.
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& dir);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  // Waits (by watching the bus, not by sleeping) until `name` has an owner.
  bool wait_for_name(std::string_view name, int timeout_ms = 10000) const;

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// gnome-keyring-daemon (secrets component) on `bus`, with its home and XDG
// folders under `home`, its login keyring created and unlocked with `password`.
class Keyring {
 public:
  Keyring(const PrivateBus& bus, const std::filesystem::path& home, std::string_view password = "pw");
  ~Keyring();
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  // Locks the default collection, as a screen lock or a timeout would.
  void lock_default_collection() const;
  // Creates an item with these attributes and raw secret bytes in the default
  // collection, bypassing the application (a foreign or damaged entry).
  void store_raw_item(std::string_view account, std::string_view secret_bytes) const;
  // How many items in all collections carry service=com.vostrel.hub and this account.
  int count_items(std::string_view account) const;
  // Label of the single matching item ("" when none).
  std::string item_label(std::string_view account) const;

 private:
  const PrivateBus& bus_;
  pid_t pid_ = -1;
};

// Owns org.freedesktop.secrets on `bus` and never answers a call: a hung
// service, for checking that every call is bounded in time.
class SilentSecretService {
 public:
  explicit SilentSecretService(const PrivateBus& bus);
  ~SilentSecretService();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Sets or unsets environment variables, and puts every one back as it was.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ScopedEnv& set(const std::string& name, const std::string& value);
  ScopedEnv& unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

// What this process finds as its session bus while the fixture lives.
enum class SecretServiceMode {
  kKeyring,          // a private bus with an unlocked gnome-keyring-daemon
  kNoSecretService,  // a private bus on which nobody owns org.freedesktop.secrets
  kNoBus,            // no session bus at all (no address, no $XDG_RUNTIME_DIR/bus, no X11 autolaunch)
};

// Points DBUS_SESSION_BUS_ADDRESS (and DISPLAY, XDG_RUNTIME_DIR) of this process
// at a session of the given kind for as long as it lives. Construct it before
// the code under test first touches the bus.
class SecretServiceSession {
 public:
  explicit SecretServiceSession(SecretServiceMode mode);
  ~SecretServiceSession();

  Keyring* keyring() const { return keyring_.get(); }  // null unless kKeyring
  PrivateBus* bus() const { return bus_.get(); }       // null for kNoBus
  const std::filesystem::path& dir() const { return tmp_.path(); }

 private:
  TempDir tmp_{"vostrel-session"};
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<Keyring> keyring_;
  ScopedEnv env_;
};

}  // namespace vostrel::test
