// The runtime's worker loops: tasks are dealt to the loops in turn and stay on
// the thread of their loop, join waits for work still pending, and the loops'
// threads leave signals to the threads that handle them. Both pools start small
// and start a thread only for work that finds every started one busy.
#include "core/runtime.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/this_coro.hpp>
#include <gtest/gtest.h>

namespace vostrel {
namespace {

using namespace std::chrono_literals;

// Tasks that are all in flight at once, each pausing on a timer: the threads
// they ran on, and how many of them woke on another thread than they started on.
struct Spread {
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::atomic<int> moved{0};
};

void spawn_pausing_tasks(Runtime& rt, int count, std::chrono::milliseconds pause_for, Spread& out) {
  for (int i = 0; i < count; ++i) {
    rt.spawn([&out, pause_for]() -> asio::awaitable<void> {
      const auto before = std::this_thread::get_id();
      asio::steady_timer pause(co_await asio::this_coro::executor, pause_for);
      co_await pause.async_wait(asio::use_awaitable);
      if (std::this_thread::get_id() != before) ++out.moved;
      std::lock_guard lock(out.mu);
      out.threads.insert(before);
    });
  }
}

TEST(RuntimeTest, TasksAreDealtToTheLoopsInTurnAndStayOnTheirThread) {
  Runtime rt(3, 1);
  Spread spread;
  spawn_pausing_tasks(rt, 6, 5ms, spread);
  rt.join();
  EXPECT_EQ(spread.threads.size(), 3u);
  EXPECT_EQ(spread.moved.load(), 0);
}

TEST(RuntimeTest, JoinWaitsForPendingWorkAndWorkersBlockSignals) {
  Runtime rt(2, 1);
  std::atomic<bool> finished{false};
  std::atomic<int> unblocked{0};
  for (int i = 0; i < 2; ++i) {
    rt.spawn([&]() -> asio::awaitable<void> {
      sigset_t mask;
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      for (int sig : {SIGTERM, SIGINT, SIGCHLD, SIGPIPE})
        if (!sigismember(&mask, sig)) ++unblocked;
      asio::steady_timer pause(co_await asio::this_coro::executor, 50ms);
      co_await pause.async_wait(asio::use_awaitable);
      finished = true;
    });
  }
  rt.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(unblocked.load(), 0);
}

bool signals_blocked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (int sig : {SIGTERM, SIGINT, SIGCHLD, SIGPIPE})
    if (!sigismember(&mask, sig)) return false;
  return true;
}

TEST(RuntimeTest, OneLoopServesTasksOneAfterAnotherAndLoopsStartForTasksInFlight) {
  Runtime rt(4, 2);
  EXPECT_EQ(rt.worker_threads(), 1u);
  EXPECT_EQ(rt.blocking_threads(), 0u);

  std::set<std::thread::id> sequential;
  for (int i = 0; i < 5; ++i) {
    std::promise<asio::any_io_executor> finished;
    rt.spawn([&]() -> asio::awaitable<void> {
      sequential.insert(std::this_thread::get_id());
      finished.set_value(co_await asio::this_coro::executor);
    });
    // The task's loop is idle again once its completion has run: that is queued
    // by the handler that ends the task, so a handler queued from one queued
    // after the end runs after it.
    std::promise<void> drained;
    auto loop = finished.get_future().get();
    asio::post(loop, [&] { asio::post(loop, [&] { drained.set_value(); }); });
    drained.get_future().wait();
  }
  EXPECT_EQ(sequential.size(), 1u);
  EXPECT_EQ(rt.worker_threads(), 1u);

  // Six tasks at once: one loop each up to the limit, then dealt in turn.
  Spread together;
  spawn_pausing_tasks(rt, 6, 20ms, together);
  EXPECT_EQ(rt.worker_threads(), 4u);
  rt.join();
  EXPECT_EQ(together.threads.size(), 4u);
  EXPECT_EQ(together.moved.load(), 0);
}

TEST(RuntimeTest, BlockingPoolStartsAThreadOnlyWhenEveryStartedOneHasAJob) {
  Runtime rt(1, 3);
  EXPECT_EQ(rt.blocking_threads(), 0u);
  std::promise<bool> first;
  rt.spawn(
      [&]() -> asio::awaitable<void> { first.set_value((co_await run_blocking(rt, [] { return 1; })).has_value()); });
  EXPECT_TRUE(first.get_future().get());
  EXPECT_EQ(rt.blocking_threads(), 1u);

  // Three jobs that each wait for the other two can only finish on three
  // threads; two more beyond the limit wait their turn. None takes signals.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> met{0}, done{0}, unblocked{0};
  for (int i = 0; i < 3; ++i) {
    asio::post(rt.blocking(), [&] {
      if (!signals_blocked()) ++unblocked;
      std::unique_lock lock(mu);
      ++arrived;
      cv.notify_all();
      if (cv.wait_for(lock, 10s, [&] { return arrived >= 3; })) ++met;
      ++done;
    });
  }
  for (int i = 0; i < 2; ++i) asio::post(rt.blocking(), [&] { ++done; });
  rt.join();
  EXPECT_EQ(met.load(), 3);
  EXPECT_EQ(done.load(), 5);
  EXPECT_EQ(unblocked.load(), 0);
  EXPECT_EQ(rt.blocking_threads(), 3u);
}

}  // namespace
}  // namespace vostrel
