// The asynchronous runtime: a worker pool on which commands and agent runs run as
// coroutines, and a blocking pool for credential-store and disk work.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/awaitable.hpp>

namespace vostrel {

class Runtime {
 public:
  // 0 workers means one per hardware thread (at least 2).
  explicit Runtime(unsigned workers = 0, unsigned blocking = 4);
  ~Runtime();  // joins both pools
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool& workers() { return workers_; }
  asio::thread_pool& blocking() { return blocking_; }
  asio::thread_pool::executor_type executor() { return workers_.get_executor(); }

  // Starts `task` (a callable returning asio::awaitable<void>) as its own task on
  // the workers. An exception escaping it is logged and dropped.
  template <class F>
  void spawn(F&& task) {
    asio::co_spawn(workers_, std::forward<F>(task), [](std::exception_ptr e) { report_escaped(e); });
  }

  // Waits for every pool thread to finish its queued work (for tests and exit).
  void join();

 private:
  static void report_escaped(std::exception_ptr e);
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

// The text a crashed task is described with ("task panicked: ...").
std::string describe_panic(std::exception_ptr e);

// Runs `job` on the blocking pool and resumes the awaiting coroutine on its own
// executor. A job that throws gives the runtime's description of the failure.
template <class F>
auto run_blocking(Runtime& rt, F job) -> asio::awaitable<std::expected<std::invoke_result_t<F&>, std::string>> {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "run_blocking jobs return a value");
  try {
    co_return co_await asio::co_spawn(
        rt.blocking(), [job = std::move(job)]() mutable -> asio::awaitable<R> { co_return job(); },
        asio::use_awaitable);
  } catch (...) {
    co_return std::unexpected(describe_panic(std::current_exception()));
  }
}

}  // namespace vostrel
