#include "core/runtime.hpp"

#include <algorithm>
#include <thread>

#include "core/log.hpp"

namespace vostrel {

namespace {
unsigned worker_count(unsigned requested) {
  if (requested) return requested;
  return std::max(2u, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking)
    : workers_(worker_count(workers)), blocking_(std::max(1u, blocking)) {}

Runtime::~Runtime() { join(); }

void Runtime::join() {
  workers_.join();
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
