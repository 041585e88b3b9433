/*
 * Builds its members in declaration order, so the command table is made last, from the runtime,
 * recording app and AppState it then shares. call hands the table a callback that fulfils a
 * promise and blocks the test thread on its future. settings reads AppState by running a coroutine
 * on the runtime's executor.
 */
#include "command_harness.hpp"

#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

namespace vostrel::test {

CommandHarness::CommandHarness() : CommandHarness(std::make_shared<RecordingApp>()) {}

CommandHarness::CommandHarness(std::shared_ptr<RecordingApp> app)
    : runtime_(std::make_unique<Runtime>(2, 2)),
      app_(std::move(app)),
      state_(AppState::create()),
      table_(make_command_table(app_, state_, *runtime_)) {}

CommandHarness::~CommandHarness() {
  table_.reset();
  runtime_->join();
}

std::optional<Answer> CommandHarness::call(const std::string& command, Payload payload,
                                           std::chrono::milliseconds timeout) {
  // Shared with the callback, so the promise outlives call even when call returns on timeout
  // before the answer comes.
  auto done = std::make_shared<std::promise<Answer>>();
  auto answer = done->get_future();
  if (!table_->invoke(command, std::move(payload), [done](Answer a) { done->set_value(std::move(a)); }))
    return std::nullopt;
  if (answer.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

AppSettings CommandHarness::settings() {
  auto state = state_;
  auto f = asio::co_spawn(
      runtime_->executor(), [state]() -> asio::awaitable<AppSettings> { co_return *co_await state->settings().read(); },
      asio::use_future);
  return f.get();
}

}  // namespace vostrel::test
