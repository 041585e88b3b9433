// Holds application events back until the page's bridge has loaded.
//
// evaluate_javascript on a page whose bridge script has not run yet (during a
// load, or before the first one) loses the event, so events wait here until the
// bridge of the current page reports that it is ready. Main-loop only.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace vostrel::shell {

class EventGate {
 public:
  explicit EventGate(std::size_t limit = 1 << 16) : limit_(limit) {}

  // A new page is loading: its bridge is not there yet.
  void page_started() { ready_ = false; }

  // The current page's bridge is ready: returns what was held back, in order.
  std::vector<std::string> page_ready() {
    ready_ = true;
    std::vector<std::string> out(std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.end()));
    held_.clear();
    return out;
  }

  // true: deliver `script` now. false: it was held back (the oldest held event
  // is dropped once `limit` are waiting, so a page that never loads cannot use
  // up memory).
  bool offer(std::string& script) {
    if (ready_) return true;
    if (held_.size() >= limit_) {
      held_.pop_front();
      ++dropped_;
    }
    held_.push_back(std::move(script));
    return false;
  }

  bool ready() const { return ready_; }
  std::size_t held() const { return held_.size(); }
  std::size_t dropped() const { return dropped_; }

 private:
  std::size_t limit_;
  bool ready_ = false;
  std::deque<std::string> held_;
  std::size_t dropped_ = 0;
};

}  // namespace vostrel::shell
