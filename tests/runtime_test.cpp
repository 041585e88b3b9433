// The runtime's worker loops: tasks are dealt to the loops in turn and stay on
// the thread of their loop, join waits for work still pending, and the loops'
// threads leave signals to the threads that handle them.
#include "core/runtime.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <gtest/gtest.h>

namespace vostrel {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeTest, TasksAreDealtToTheLoopsInTurnAndStayOnTheirThread) {
  Runtime rt(3, 1);
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::atomic<int> moved{0};
  for (int i = 0; i < 6; ++i) {
    rt.spawn([&]() -> asio::awaitable<void> {
      const auto before = std::this_thread::get_id();
      asio::steady_timer pause(co_await asio::this_coro::executor, 5ms);
      co_await pause.async_wait(asio::use_awaitable);
      if (std::this_thread::get_id() != before) ++moved;
      std::lock_guard lock(mu);
      threads.insert(before);
    });
  }
  rt.join();
  EXPECT_EQ(threads.size(), 3u);
  EXPECT_EQ(moved.load(), 0);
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

}  // namespace
}  // namespace vostrel
