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
  // Like the blocking pool's threads, the loops' threads start with every
  // signal blocked, so signals go to the threads that handle them.
  with_signals_blocked([&] {
    for (unsigned i = worker_count(workers); i > 0; --i) {
      auto w = std::make_unique<Worker>();
      w->thread = std::thread([loop = &w->loop] { loop->run(); });
      workers_.push_back(std::move(w));
    }
  });
}

Runtime::~Runtime() { join(); }

asio::io_context::executor_type Runtime::executor() {
  return workers_[next_.fetch_add(1, std::memory_order_relaxed) % workers_.size()]->loop.get_executor();
}

void Runtime::join() {
  // As a thread pool's join: each loop ends once its queued and pending work is
  // done, and no new work is taken in after that.
  for (auto& w : workers_) w->busy.reset();
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
  blocking_.join();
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
