/*
 * Builds AppState by moving the initial settings into a shared, lock-guarded record that commands
 * reach.
 */
#include "app/state.hpp"

#include <utility>

namespace vostrel {

AppState::AppState(AppSettings initial) : settings_(std::make_shared<AsyncRwLock<AppSettings>>(std::move(initial))) {}

std::shared_ptr<AppState> AppState::create(AppSettings initial) {
  return std::shared_ptr<AppState>(new AppState(std::move(initial)));
}

}  // namespace vostrel
