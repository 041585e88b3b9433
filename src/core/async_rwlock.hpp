// An asynchronous reader-writer lock for coroutines on the runtime. Waiters are
// served strictly in arrival order, so a waiting writer is never starved by a
// stream of readers: a reader that arrives after a waiting writer queues behind
// it. No thread blocks while waiting; a waiter resumes on its own executor.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace vostrel {

template <class T>
class AsyncRwLock {
 public:
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
      if (lock_) lock_->release(false);
    }
    const T& operator*() const { return lock_->value_; }
    const T* operator->() const { return &lock_->value_; }

   private:
    friend class AsyncRwLock;
    explicit ReadGuard(AsyncRwLock* l) : lock_(l) {}
    AsyncRwLock* lock_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      if (lock_) lock_->release(true);
    }
    T& operator*() const { return lock_->value_; }
    T* operator->() const { return &lock_->value_; }

   private:
    friend class AsyncRwLock;
    explicit WriteGuard(AsyncRwLock* l) : lock_(l) {}
    AsyncRwLock* lock_;
  };

  explicit AsyncRwLock(T value = T{}) : value_(std::move(value)) {}
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  // Shared access; waits behind a holding writer and behind every earlier waiter.
  asio::awaitable<ReadGuard> read() {
    if (!try_acquire(false)) co_await acquire(false, asio::use_awaitable);
    co_return ReadGuard(this);
  }

  // Exclusive access; waits until earlier holders and waiters are done.
  asio::awaitable<WriteGuard> write() {
    if (!try_acquire(true)) co_await acquire(true, asio::use_awaitable);
    co_return WriteGuard(this);
  }

  // For observing the queue in tests and diagnostics.
  std::size_t waiting() const {
    std::lock_guard lk(mu_);
    return queue_.size();
  }

 private:
  struct Waiter {
    bool writer;
    std::function<void()> resume;  // posts the waiter's continuation to its executor
  };

  bool grantable(bool writer) const { return writer ? (!writer_ && readers_ == 0) : !writer_; }

  void take(bool writer) {
    if (writer)
      writer_ = true;
    else
      ++readers_;
  }

  bool try_acquire(bool writer) {
    std::lock_guard lk(mu_);
    if (!queue_.empty() || !grantable(writer)) return false;
    take(writer);
    return true;
  }

  template <class Token>
  auto acquire(bool writer, Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this, writer](auto handler) {
          using Handler = decltype(handler);
          auto h = std::make_shared<Handler>(std::move(handler));
          std::function<void()> resume = [h] {
            auto ex = asio::get_associated_executor(*h);
            asio::post(ex, [h] { std::move (*h)(); });
          };
          std::unique_lock lk(mu_);
          // The lock may have come free between try_acquire and here.
          if (queue_.empty() && grantable(writer)) {
            take(writer);
            lk.unlock();
            resume();
            return;
          }
          queue_.push_back(Waiter{writer, std::move(resume)});
        },
        token);
  }

  void release(bool writer) {
    std::vector<std::function<void()>> wake;
    {
      std::lock_guard lk(mu_);
      if (writer)
        writer_ = false;
      else
        --readers_;
      // Grant from the front only: a writer at the front stops every reader
      // behind it, which is what keeps writers from starving.
      while (!queue_.empty() && grantable(queue_.front().writer)) {
        take(queue_.front().writer);
        wake.push_back(std::move(queue_.front().resume));
        queue_.pop_front();
        if (writer_) break;
      }
    }
    for (auto& w : wake) w();
  }

  mutable std::mutex mu_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> queue_;
  T value_;
};

}  // namespace vostrel
