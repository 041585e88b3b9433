// An AppHandle for tests: records every emitted event and keeps the app-data
// folder in a temporary directory of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "temp_dir.hpp"

namespace vostrel::test {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

class RecordingApp : public AppHandle {
 public:
  // The app-data folder is "<fresh temp dir>/com.vostrel.hub" (not created).
  RecordingApp();
  // The app-data folder is `data_dir` as given (not created); the caller owns it.
  explicit RecordingApp(std::filesystem::path data_dir);

  void emit(std::string_view name, const nlohmann::json& payload) override;
  Result<std::filesystem::path> app_data_dir() const override;

  // Makes app_data_dir fail with `error` (or succeed again with nullopt).
  void fail_app_data_dir(std::optional<std::string> error);

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(std::string_view name) const;

  // Waits for the first event named `name` whose payload satisfies `pred`, or
  // until the deadline passes. Each wake looks only at the events recorded
  // since the last look, so a wait costs time in proportion to the events, not
  // to their square, and a run emitting many events is never held up by it.
  // `pred` runs under the recorder's lock.
  std::optional<RecordedEvent> wait_for_event(std::string_view name,
                                              const std::function<bool(const nlohmann::json&)>& pred = {},
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  std::optional<TempDir> owned_;
  std::filesystem::path data_dir_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  std::optional<std::string> dir_error_;
};

}  // namespace vostrel::test
