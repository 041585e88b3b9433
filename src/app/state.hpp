// AppState: the one piece of state the back end shares between its commands.
#pragma once

#include <memory>

#include "core/async_rwlock.hpp"
#include "app/settings.hpp"

namespace vostrel {

class AppState {
 public:
  // A new state holding `initial`, by default the default settings (no keys,
  // empty machine name, the profile's API base URL). It is never filled from the
  // settings file here.
  static std::shared_ptr<AppState> create(AppSettings initial = {});

  // Readers (agent runs) share it; writers (the settings commands) hold it alone;
  // waiters are served in arrival order. Hold it only for a copy or a
  // replacement, never across credential-store, disk or process work.
  AsyncRwLock<AppSettings>& settings() { return *settings_; }

 private:
  explicit AppState(AppSettings initial);
  std::shared_ptr<AsyncRwLock<AppSettings>> settings_;
};

}  // namespace vostrel
