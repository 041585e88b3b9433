// The asynchronous runtime: a worker pool on which commands and agent runs run as
// coroutines, and a blocking pool for credential-store and disk work.
//
// The workers are single-threaded event loops, one thread each, rather than one
// loop shared by every thread: a task stays on the loop it was started on, so a
// descriptor becoming ready wakes exactly the thread that handles it. A loop
// shared by a thread pool hands each ready descriptor to whichever thread runs
// the poller and wakes a second thread to take the poller over. (An agent's
// output lines skip the loops altogether: they are read on a thread of their
// reader's own, see LineReader::pump_lines.)
//
// Both pools start small and grow on demand, up to their sizes: an idle program
// (a window showing the sign-in screen) needs one loop and no blocking thread,
// and each thread costs its stack and its malloc arena for the rest of the
// process's life. A new task goes to a loop with nothing in flight, in turn; a
// loop is started only when every started one is busy, and past the limit the
// tasks are dealt to the loops in turn. Pools never shrink: a task stays on the
// loop it was started on.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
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
#include <asio/execution/blocking.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>

#include "core/error.hpp"

namespace vostrel {

class BlockingPool;

// The blocking pool as an executor: `asio::post(rt.blocking(), job)` queues the
// job and starts another thread when every started one has a job.
class BlockingExecutor {
 public:
  explicit BlockingExecutor(BlockingPool* pool) noexcept : pool_(pool) {}
  template <class F>
  void execute(F&& f) const;
  // A job is only ever queued, never run inside the call.
  BlockingExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  bool operator==(const BlockingExecutor&) const noexcept = default;

 private:
  BlockingPool* pool_;
};

// Threads sharing one queue (an io_context run by each of them), started one at
// a time as jobs wait for a thread, up to `limit`.
class BlockingPool {
 public:
  explicit BlockingPool(unsigned limit) : limit_(limit) {}
  ~BlockingPool() { join(); }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  template <class F>
  void submit(F&& job) {
    // Counted before it is queued, so a thread finishing the job cannot take
    // the count below the jobs still waiting.
    if (jobs_.fetch_add(1, std::memory_order_acq_rel) >= started_.load(std::memory_order_acquire)) grow();
    asio::post(queue_, [this, job = std::forward<F>(job)]() mutable {
      struct Done {
        std::atomic<std::size_t>& jobs;
        ~Done() { jobs.fetch_sub(1, std::memory_order_acq_rel); }
      } done{jobs_};
      job();
    });
  }
  // Waits for the queued jobs; no thread is started after it.
  void join();
  // The threads started so far (for tests and the benchmarks).
  std::size_t threads() const { return started_.load(std::memory_order_acquire); }

 private:
  void grow();

  const unsigned limit_;
  asio::io_context queue_;
  asio::executor_work_guard<asio::io_context::executor_type> busy_ = asio::make_work_guard(queue_);
  std::atomic<std::size_t> jobs_{0};  // queued or running
  std::atomic<std::size_t> started_{0};
  std::mutex mu_;  // guards threads_ and joined_
  std::vector<std::thread> threads_;
  bool joined_ = false;
};

template <class F>
void BlockingExecutor::execute(F&& f) const {
  pool_->submit(std::forward<F>(f));
}

class Runtime {
 public:
  // 0 workers means one per hardware thread (at least 2). These are the pools'
  // limits; each starts with one loop and no blocking thread.
  explicit Runtime(unsigned workers = 0, unsigned blocking = 4);
  ~Runtime();  // joins both pools
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  BlockingExecutor blocking() { return BlockingExecutor(&blocking_); }
  // A worker loop for a new long-lived task (a run's strand): an idle loop, or
  // a new one while there is room. The loop counts as busy from then on, as
  // the caller does not say when its task ends.
  asio::io_context::executor_type executor() { return claim().loop.get_executor(); }

  // Starts `task` (a callable returning asio::awaitable<void>) as its own task on
  // the workers; its loop counts as busy until it ends. An exception escaping it
  // is logged and dropped.
  template <class F>
  void spawn(F&& task) {
    Worker& w = claim();
    asio::co_spawn(w.loop.get_executor(), std::forward<F>(task), [&w](std::exception_ptr e) {
      w.tasks.fetch_sub(1, std::memory_order_relaxed);
      report_escaped(e);
    });
  }

  // Waits for every pool thread to finish its queued work (for tests and exit).
  void join();

  // The threads started so far (for tests and the benchmarks).
  std::size_t worker_threads() const { return started_.load(std::memory_order_acquire); }
  std::size_t blocking_threads() const { return blocking_.threads(); }

 private:
  static void report_escaped(std::exception_ptr e);

  struct Worker {
    asio::io_context loop{1};  // run by one thread only
    asio::executor_work_guard<asio::io_context::executor_type> busy = asio::make_work_guard(loop);
    std::atomic<int> tasks{0};  // in flight on this loop
    std::thread thread;
  };
  // A loop for one more task, counted as busy with it.
  Worker& claim();
  Worker* grow();

  // Sized to the limit up front and filled in order, so a loop below started_
  // can be read without the lock.
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> started_{0};
  std::atomic<std::size_t> next_{0};
  std::mutex mu_;  // guards growing and joined_
  bool joined_ = false;
  BlockingPool blocking_;
};

// The text a crashed task is described with ("task panicked: ...").
[[nodiscard]] std::string describe_panic(std::exception_ptr e);

namespace detail {
// A job's answer as run_blocking gives it: a Result as it is, any other value
// wrapped in one (so a job that fails and a job that crashes read alike).
template <class R>
struct BlockingResult {
  using type = Result<R>;
};
template <class T>
struct BlockingResult<Result<T>> {
  using type = Result<T>;
};
}  // namespace detail

// Runs `job` on the blocking pool and resumes the awaiting coroutine on its own
// executor. A job that throws gives the runtime's description of the failure
// (AppError::Other). Not a coroutine itself: g++ 12 destroys lambda parameters
// of coroutines twice in some shapes, so the job travels in plain handlers instead.
template <class F>
[[nodiscard]] auto run_blocking(Runtime& rt, F job)
    -> asio::awaitable<typename detail::BlockingResult<std::invoke_result_t<F&>>::type> {
  using Out = typename detail::BlockingResult<std::invoke_result_t<F&>>::type;
  static_assert(!std::is_void_v<std::invoke_result_t<F&>>, "run_blocking jobs return a value");
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Out)>(
      [&rt](auto handler, F job) {
        asio::post(rt.blocking(), [handler = std::move(handler), job = std::move(job)]() mutable {
          Out out = [&]() -> Out {
            try {
              return job();
            } catch (...) {
              return std::unexpected(AppError::other(describe_panic(std::current_exception())));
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
