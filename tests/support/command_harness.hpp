// The shipped command table on a runtime of its own, with a recording app
// handle and a fresh AppState, and a blocking call that waits for the answer.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/command_table.hpp"
#include "recording_app.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"

namespace vostrel::test {

class CommandHarness {
 public:
  CommandHarness();
  explicit CommandHarness(std::shared_ptr<RecordingApp> app);
  ~CommandHarness();

  // The answer, or nullopt when the name is not in the table or no answer came
  // before the deadline.
  std::optional<Answer> call(const std::string& command, Payload payload,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The settings AppState holds now.
  AppSettings settings();

  RecordingApp& app() const { return *app_; }
  const std::shared_ptr<AppState>& state() const { return state_; }
  Runtime& runtime() { return *runtime_; }

 private:
  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<RecordingApp> app_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<CommandTable> table_;
};

}  // namespace vostrel::test
