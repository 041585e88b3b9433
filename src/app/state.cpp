#include "app/state.hpp"

namespace vostrel {

AppState::AppState() : settings_(std::make_shared<AsyncRwLock<AppSettings>>(AppSettings{})) {}

std::shared_ptr<AppState> AppState::create() { return std::shared_ptr<AppState>(new AppState()); }

}  // namespace vostrel
