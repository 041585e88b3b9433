/*
 * Records emitted events in order under mu_ and wakes every waiter through cv_ after each append.
 * The default constructor keeps a TempDir alive in owned_ and uses a subdirectory of it, never
 * created here, as the app-data path.
 */
#include "recording_app.hpp"

namespace vostrel::test {

// owned_ is declared before data_dir_, so it is built first and its path can be used here.
RecordingApp::RecordingApp() : owned_(std::in_place, "vostrel-app"), data_dir_(owned_->path() / "com.vostrel.hub") {}

RecordingApp::RecordingApp(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

void RecordingApp::emit(std::string_view name, const nlohmann::json& payload) {
  RecordedEvent event{std::string(name), payload};  // copied outside the lock: payloads can be megabytes
  {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }
  cv_.notify_all();
}

Result<std::filesystem::path> RecordingApp::app_data_dir() const {
  std::lock_guard lock(mu_);
  // A set error takes precedence over the path until it is cleared with nullopt.
  if (dir_error_) return std::unexpected(AppError::other(*dir_error_));
  return data_dir_;
}

void RecordingApp::fail_app_data_dir(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  dir_error_ = std::move(error);
}

std::vector<RecordedEvent> RecordingApp::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<RecordedEvent> RecordingApp::events_named(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedEvent> out;
  for (auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

std::optional<RecordedEvent> RecordingApp::wait_for_event(std::string_view name,
                                                          const std::function<bool(const nlohmann::json&)>& pred,
                                                          std::chrono::milliseconds timeout) const {
  std::optional<RecordedEvent> found;
  std::size_t seen = 0;  // events_ only grows, so what was looked at stays looked at
  std::unique_lock lock(mu_);
  // The predicate runs once before any wait, so an event that is already recorded returns at once.
  // Because seen survives each wake, an event that was rejected is never tested again. On timeout,
  // found stays empty.
  cv_.wait_for(lock, timeout, [&] {
    for (; seen < events_.size(); ++seen) {
      const auto& e = events_[seen];
      if (e.name == name && (!pred || pred(e.payload))) {
        found = e;
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace vostrel::test
