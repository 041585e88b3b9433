// AppState: the one piece of state the back end shares between its commands.
#pragma once

#include <memory>

#include "async_rwlock.hpp"
#include "settings.hpp"

namespace vostrel {

class AppState {
 public:
  // A new state holding the default settings.
  static std::shared_ptr<AppState> create();

  // Readers (agent runs) share it; writers (the settings commands) hold it alone;
  // waiters are served in arrival order.
  AsyncRwLock<AppSettings>& settings() { return *settings_; }

 private:
  AppState();
  std::shared_ptr<AsyncRwLock<AppSettings>> settings_;
};

}  // namespace vostrel
