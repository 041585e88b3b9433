/*
 * Windows has no signal mask to block, so start just runs.
 */
#include "platform/thread_signals.hpp"

namespace vostrel {

void with_signals_blocked(const std::function<void()>& start) { start(); }

}  // namespace vostrel
