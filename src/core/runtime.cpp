#include "core/runtime.hpp"

#include <algorithm>
#include <thread>

#include "core/log.hpp"
#include "platform/thread_signals.hpp"

namespace vostrel {

namespace {
unsigned worker_count(unsigned requested) {
  if (requested) return requested;
  return std::max(2u, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking) : blocking_(std::max(1u, blocking)) {
  workers_.resize(worker_count(workers));
  grow();
}

Runtime::~Runtime() { join(); }

Runtime::Worker& Runtime::claim() {
  const std::size_t started = started_.load(std::memory_order_acquire);
  const std::size_t first = next_.fetch_add(1, std::memory_order_relaxed);
  Worker* chosen = nullptr;
  for (std::size_t k = 0; k < started && !chosen; ++k) {
    Worker& w = *workers_[(first + k) % started];
    if (w.tasks.load(std::memory_order_relaxed) == 0) chosen = &w;
  }
  if (!chosen) chosen = grow();
  if (!chosen) chosen = workers_[first % started].get();
  chosen->tasks.fetch_add(1, std::memory_order_relaxed);
  return *chosen;
}

Runtime::Worker* Runtime::grow() {
  std::lock_guard lock(mu_);
  const std::size_t started = started_.load(std::memory_order_relaxed);
  if (joined_ || started == workers_.size()) return nullptr;
  auto w = std::make_unique<Worker>();
  // Like the blocking pool's threads, the loops' threads start with every
  // signal blocked, so signals go to the threads that handle them.
  with_signals_blocked([&] { w->thread = std::thread([loop = &w->loop] { loop->run(); }); });
  workers_[started] = std::move(w);
  started_.store(started + 1, std::memory_order_release);  // publishes the new loop to claim()
  return workers_[started].get();
}

void Runtime::join() {
  std::size_t started;
  {
    std::lock_guard lock(mu_);
    joined_ = true;
    started = started_.load(std::memory_order_relaxed);
  }
  // As a thread pool's join: each loop ends once its queued and pending work is
  // done, and no new work is taken in after that.
  for (std::size_t i = 0; i < started; ++i) workers_[i]->busy.reset();
  for (std::size_t i = 0; i < started; ++i)
    if (workers_[i]->thread.joinable()) workers_[i]->thread.join();
  blocking_.join();
}

void BlockingPool::grow() {
  std::lock_guard lock(mu_);
  const std::size_t started = started_.load(std::memory_order_relaxed);
  if (joined_ || started >= limit_) return;
  with_signals_blocked([&] { threads_.emplace_back([this] { queue_.run(); }); });
  started_.store(started + 1, std::memory_order_release);
}

void BlockingPool::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    joined_ = true;
    threads.swap(threads_);
  }
  busy_.reset();
  for (auto& t : threads) t.join();
}

std::string describe_panic(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("task panicked: ") + ex.what();
  } catch (...) {
    return "task panicked";
  }
  return "task panicked";
}

void Runtime::report_escaped(std::exception_ptr e) {
  if (e) logger("vostrel_lib::runtime")->error("{}", describe_panic(e));
}

}  // namespace vostrel
