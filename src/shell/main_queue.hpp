// Runs closures on the GTK main loop in the order they were posted, from any
// thread. (g_main_context_invoke would run a closure on the calling thread
// while the main loop is not yet running; idle sources alone give no ordering
// guarantee between threads, and agent output must arrive in order.)
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace vostrel::shell {

class MainQueue {
 public:
  static MainQueue& instance();
  void post(std::function<void()> fn);

 private:
  static int drain(void* self);
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
};

inline void on_main(std::function<void()> fn) { MainQueue::instance().post(std::move(fn)); }

}  // namespace vostrel::shell
