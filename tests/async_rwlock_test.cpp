/*
 * Exercises AsyncRwLock by spawning coroutines that take read or write guards and park on timers
 * until the test opens them. After each step the test polls an io_context so every task runs to
 * its next suspension before the event log is checked. Script ties this together: hold spawns one
 * task and polls once, so the task either holds the lock or is queued, and returns the Gate that
 * release later opens before polling again. The tests cover readers sharing the lock, a waiting
 * writer blocking later readers, writers running in arrival order, a waiter resuming on its own
 * executor, and writes staying exclusive on a thread pool.
 */
#include "core/async_rwlock.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "app/state.hpp"

namespace vostrel {
namespace {

// A latch a coroutine can wait on without blocking its thread.
class Gate {
 public:
  // The deadline is the largest time point, so the timer never fires by itself and wait returns
  // only when open cancels it.
  explicit Gate(asio::io_context& io) : timer_(io, asio::steady_timer::time_point::max()) {}
  asio::awaitable<void> wait() {
    std::error_code ec;
    // redirect_error puts the operation_aborted error from cancel into ec instead of throwing it
    // out of the coroutine, so wait simply returns.
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // cancel wakes only waits already pending; a wait that starts after open would sleep until the
  // maximal deadline.
  void open() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

// Records when each task gets the lock and when it lets go, holding it until its
// gate opens.
struct Script {
  asio::io_context io;
  AsyncRwLock<int> lock{0};
  std::vector<std::string> log;
  // Each Gate is heap-allocated, so the references handed out by hold and captured by the tasks
  // stay valid when the vector grows.
  std::vector<std::unique_ptr<Gate>> gates;

  Gate& reader(std::string name) { return hold(std::move(name), false); }
  Gate& writer(std::string name) { return hold(std::move(name), true); }
  Gate& hold(std::string name, bool exclusive) {
    auto& g = *gates.emplace_back(std::make_unique<Gate>(io));
    asio::co_spawn(
        io,
        [this, name, exclusive, &g]() -> asio::awaitable<void> {
          if (exclusive) {
            // The guard is destroyed when this branch ends, so the lock is released just before
            // the "-" entry is logged, and the next holder's "+" entry follows within the same
            // poll.
            auto guard = co_await lock.write();
            log.push_back("+" + name);
            ++*guard;
            co_await g.wait();
          } else {
            auto guard = co_await lock.read();
            log.push_back("+" + name);
            co_await g.wait();
          }
          log.push_back("-" + name);
        },
        asio::detached);
    // poll runs ready handlers without blocking, so before hold returns the task is either parked
    // on its gate holding the lock, or queued inside the lock.
    io.poll();
    return g;
  }
  void release(Gate& g) {
    g.open();
    // Polling after the cancel lets the holder resume, drop its guard and hand the lock to the
    // next waiters, all within this one call.
    io.poll();
  }
  using Log = std::vector<std::string>;
};

TEST(AsyncRwLock, ReadersShareAndAWriterWaitsForAllOfThem) {
  Script s;
  auto& r1 = s.reader("r1");
  auto& r2 = s.reader("r2");
  EXPECT_EQ(s.log, (Script::Log{"+r1", "+r2"}));  // both hold it at once
  auto& w = s.writer("w");
  // Two readers hold the lock, so w cannot enter and is the only queued waiter.
  EXPECT_EQ(s.lock.waiting(), 1u);
  s.release(r1);
  EXPECT_EQ(s.log.back(), "-r1");  // one reader still holds it: w keeps waiting
  s.release(r2);
  EXPECT_EQ(s.log, (Script::Log{"+r1", "+r2", "-r1", "-r2", "+w"}));
  s.release(w);
  EXPECT_EQ(s.lock.waiting(), 0u);
}

TEST(AsyncRwLock, ReadersArrivingAfterAWaitingWriterQueueBehindIt) {
  Script s;
  auto& r1 = s.reader("r1");
  auto& w1 = s.writer("w1");
  // The lock is only read-held, but w1 is waiting: r2 must not overtake it.
  auto& r2 = s.reader("r2");
  auto& r3 = s.reader("r3");
  auto& w2 = s.writer("w2");
  auto& r4 = s.reader("r4");
  EXPECT_EQ(s.log, (Script::Log{"+r1"}));
  // w1, r2, r3, w2 and r4 are all queued, which makes five waiters.
  EXPECT_EQ(s.lock.waiting(), 5u);

  s.release(r1);
  EXPECT_EQ(s.log, (Script::Log{"+r1", "-r1", "+w1"}));
  s.release(w1);
  // The readers queued together behind w1 get it together, and stop at w2.
  EXPECT_EQ(s.log, (Script::Log{"+r1", "-r1", "+w1", "-w1", "+r2", "+r3"}));
  // Releasing r3 before r2 shows that w2 waits for both co-holders, whatever order they leave in.
  s.release(r3);
  s.release(r2);
  EXPECT_EQ(s.log.back(), "+w2");
  s.release(w2);
  EXPECT_EQ(s.log.back(), "+r4");
  s.release(r4);
  EXPECT_EQ(s.log, (Script::Log{"+r1", "-r1", "+w1", "-w1", "+r2", "+r3", "-r3", "-r2", "+w2", "-w2", "+r4", "-r4"}));
}

TEST(AsyncRwLock, WritersAreServedInArrivalOrder) {
  Script s;
  auto& w0 = s.writer("w0");
  std::vector<Gate*> gates;
  for (int i = 1; i <= 4; ++i) gates.push_back(&s.writer("w" + std::to_string(i)));
  s.release(w0);
  for (auto* g : gates) s.release(*g);
  EXPECT_EQ(s.log, (Script::Log{"+w0", "-w0", "+w1", "-w1", "+w2", "-w2", "+w3", "-w3", "+w4", "-w4"}));
}

TEST(AsyncRwLock, AWaiterResumesOnItsOwnExecutor) {
  asio::io_context holder_io, waiter_io;
  AsyncRwLock<int> lock(0);
  Gate gate(holder_io);
  bool waiter_done = false;
  asio::co_spawn(
      holder_io,
      [&]() -> asio::awaitable<void> {
        auto g = co_await lock.write();
        co_await gate.wait();
      },
      asio::detached);
  holder_io.poll();
  asio::co_spawn(
      waiter_io,
      [&]() -> asio::awaitable<void> {
        auto g = co_await lock.read();
        waiter_done = true;
      },
      asio::detached);
  // The reader queues behind the write guard held by the task on holder_io.
  waiter_io.poll();
  gate.open();
  holder_io.poll();  // the release happens here...
  EXPECT_FALSE(waiter_done);
  waiter_io.poll();  // ...and the waiter runs only where it came from
  EXPECT_TRUE(waiter_done);
}

TEST(AsyncRwLock, WritersAreExclusiveUnderContention) {
  asio::thread_pool pool(4);
  AsyncRwLock<long> lock(0);
  std::atomic<int> readers{0}, writers{0};
  std::atomic<bool> violated{false};
  std::atomic<int> finished{0};
  // Every fourth task (i % 4 == 0) writes, so 200 tasks make 50 increments, and the final value
  // must equal kTasks / 4.
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(
        pool,
        [&, i]() -> asio::awaitable<void> {
          if (i % 4 == 0) {
            auto g = co_await lock.write();
            // fetch_add returning nonzero means another writer is inside, and any reader count
            // means a reader overlapped this write.
            if (writers.fetch_add(1) != 0 || readers.load() != 0) violated = true;
            ++*g;
            // Yield while holding it, so others really contend for the lock.
            co_await asio::post(pool, asio::use_awaitable);
            writers.fetch_sub(1);
          } else {
            auto g = co_await lock.read();
            readers.fetch_add(1);
            co_await asio::post(pool, asio::use_awaitable);
            // The check comes after the yield, so a writer that got in while this reader was
            // suspended would be caught.
            if (writers.load() != 0) violated = true;
            readers.fetch_sub(1);
          }
          ++finished;
        },
        asio::detached);
  }
  // join waits until the pool has no work left, so every detached task has finished before the
  // counters are checked.
  pool.join();
  EXPECT_FALSE(violated);
  EXPECT_EQ(finished, kTasks);
  asio::io_context io;
  long value = -1;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { value = *co_await lock.read(); }, asio::detached);
  io.run();
  EXPECT_EQ(value, kTasks / 4);
}

TEST(AppState, StartsWithTheDefaultSettings) {
  auto state = AppState::create();
  asio::io_context io;
  AppSettings seen;
  // A non-default name shows that the read really overwrote seen.
  seen.machineName = "not read";
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { seen = *co_await state->settings().read(); }, asio::detached);
  io.run();
  EXPECT_EQ(seen, AppSettings{});
  EXPECT_FALSE(seen.anthropicApiKey || seen.openaiApiKey || seen.googleApiKey);
  EXPECT_EQ(seen.machineName, "");
  EXPECT_EQ(seen.apiBaseUrl, build::kApiBaseUrl);
}

}  // namespace
}  // namespace vostrel
