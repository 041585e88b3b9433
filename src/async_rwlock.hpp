// An asynchronous reader-writer lock for coroutines on the runtime. Waiters are
// served strictly in arrival order, so a waiting writer is never starved by a
// stream of readers. No thread blocks while waiting.
#pragma once

#include <asio/awaitable.hpp>

namespace vostrel {

template <class T>
class AsyncRwLock {
 public:
  class ReadGuard;   // const T& access; releases on destruction
  class WriteGuard;  // T& access; releases on destruction

  explicit AsyncRwLock(T value);

  asio::awaitable<ReadGuard> read();
  asio::awaitable<WriteGuard> write();
};

}  // namespace vostrel
