#include <pthread.h>
#include <signal.h>

#include "platform/thread_signals.hpp"

namespace vostrel {

void with_signals_blocked(const std::function<void()>& start) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  // Restored even when starting a thread throws (std::system_error).
  struct Restore {
    sigset_t mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{before};
  start();
}

}  // namespace vostrel
