#include "recording_app.hpp"

namespace vostrel::test {

RecordingApp::RecordingApp() : owned_(std::in_place, "vostrel-app"), data_dir_(owned_->path() / "com.vostrel.hub") {}

RecordingApp::RecordingApp(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

void RecordingApp::emit(std::string_view name, const nlohmann::json& payload) {
  {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), payload});
  }
  cv_.notify_all();
}

std::expected<std::filesystem::path, std::string> RecordingApp::app_data_dir() const {
  std::lock_guard lock(mu_);
  if (dir_error_) return std::unexpected(*dir_error_);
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

bool RecordingApp::wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
}

std::optional<RecordedEvent> RecordingApp::wait_for_event(std::string_view name,
                                                          const std::function<bool(const nlohmann::json&)>& pred,
                                                          std::chrono::milliseconds timeout) const {
  std::optional<RecordedEvent> found;
  wait_for(
      [&](const std::vector<RecordedEvent>& events) {
        for (auto& e : events)
          if (e.name == name && (!pred || pred(e.payload))) {
            found = e;
            return true;
          }
        return false;
      },
      timeout);
  return found;
}

}  // namespace vostrel::test
