// Starting threads that never take the process's signals.
//
// On Linux a signal goes to any thread that does not block it, so the worker
// threads are started with every signal blocked and leave them to the threads
// that handle them (the shell's main loop). Windows has no such signals (its
// console events arrive on a thread of their own), so there the start runs as it is.
#pragma once

#include <functional>

namespace vostrel {

// Runs `start` (which starts threads) with every signal blocked on the calling
// thread, so the started threads inherit that mask; the caller's mask is back
// afterwards.
void with_signals_blocked(const std::function<void()>& start);

}  // namespace vostrel
