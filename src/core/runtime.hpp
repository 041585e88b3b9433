// The asynchronous runtime: a worker pool on which commands and agent runs run as
// coroutines, and a blocking pool for credential-store and disk work.
//
// The workers are single-threaded event loops, one thread each, rather than one
// loop shared by every thread: a task stays on the loop it was started on, so a
// run's pipe becoming readable wakes exactly the thread that reads, parses and
// emits its line. A loop shared by a thread pool hands each ready descriptor to
// whichever thread runs the poller and wakes a second thread to take the poller
// over, once per line of every run. New tasks go to the loops in turn.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>

namespace vostrel {

class Runtime {
 public:
  // 0 workers means one per hardware thread (at least 2).
  explicit Runtime(unsigned workers = 0, unsigned blocking = 4);
  ~Runtime();  // joins both pools
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool& blocking() { return blocking_; }
  // A worker loop for a new task (each call the next loop in turn).
  asio::io_context::executor_type executor();

  // Starts `task` (a callable returning asio::awaitable<void>) as its own task on
  // the workers. An exception escaping it is logged and dropped.
  template <class F>
  void spawn(F&& task) {
    asio::co_spawn(executor(), std::forward<F>(task), [](std::exception_ptr e) { report_escaped(e); });
  }

  // Waits for every pool thread to finish its queued work (for tests and exit).
  void join();

 private:
  static void report_escaped(std::exception_ptr e);

  struct Worker {
    asio::io_context loop{1};  // run by one thread only
    asio::executor_work_guard<asio::io_context::executor_type> busy = asio::make_work_guard(loop);
    std::thread thread;
  };
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> next_{0};
  asio::thread_pool blocking_;
};

// The text a crashed task is described with ("task panicked: ...").
std::string describe_panic(std::exception_ptr e);

// Runs `job` on the blocking pool and resumes the awaiting coroutine on its own
// executor. A job that throws gives the runtime's description of the failure.
// Not a coroutine itself: g++ 12 destroys lambda parameters of coroutines twice
// in some shapes, so the job travels in plain handlers instead.
template <class F>
auto run_blocking(Runtime& rt, F job) -> asio::awaitable<std::expected<std::invoke_result_t<F&>, std::string>> {
  using Out = std::expected<std::invoke_result_t<F&>, std::string>;
  static_assert(!std::is_void_v<std::invoke_result_t<F&>>, "run_blocking jobs return a value");
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Out)>(
      [&rt](auto handler, F job) {
        asio::post(rt.blocking(), [handler = std::move(handler), job = std::move(job)]() mutable {
          Out out = [&]() -> Out {
            try {
              return job();
            } catch (...) {
              return std::unexpected(describe_panic(std::current_exception()));
            }
          }();
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, [handler = std::move(handler), out = std::move(out)]() mutable {
            std::move(handler)(std::move(out));
          });
        });
      },
      asio::use_awaitable, std::move(job));
}

}  // namespace vostrel
