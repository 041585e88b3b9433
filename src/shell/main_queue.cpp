/*
 * Keeps a process-wide FIFO of closures that any thread fills and a single idle callback drains on
 * the main loop.
 */
#include "main_queue.hpp"

#include <glib.h>

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace vostrel::shell {

MainQueue& MainQueue::instance() {
  static MainQueue* q = new MainQueue();  // used until the process ends
  return *q;
}

void MainQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(fn));
  // scheduled_ keeps at most one idle source pending, so later posts only append.
  if (!scheduled_) {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
  }
}

int MainQueue::drain(void* self) {
  auto* q = static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q->mu_);
    // The queue is swapped out under the lock and run without it, so a task may post again, which
    // schedules a fresh drain.
    batch.swap(q->queue_);
    q->scheduled_ = false;
  }
  for (auto& fn : batch) {
    try {
      fn();
    } catch (...) {
      logger("vostrel::shell")->error("main-loop task failed: {}", describe_panic(std::current_exception()));
    }
  }
  return G_SOURCE_REMOVE;
}

}  // namespace vostrel::shell
