// Holds application events back until the page's bridge has loaded, and packs
// the events it lets through into the batches that travel to the page.
//
// evaluate_javascript on a page whose bridge script has not run yet (during a
// load, or before the first one) loses the event, so events wait here until the
// bridge of the current page reports that it is ready. Main-loop only.
//
// An agent's stream is hundreds of thousands of small events. Each message to
// the page costs a task there and a trip between the processes, so the events
// that pile up between two turns of the main loop go as few messages: batches,
// each a JSON array of [name, payload] pairs in the order they were emitted.
// A batch is bounded in events and bytes, so the page parses and dispatches it
// in a short task and the program never builds one without limit; an event that
// alone passes the byte bound (a whole file in one line) travels by itself, as
// the very text that was made for it, never copied into a larger one.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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

  // true: deliver `event` now. false: it was held back (the oldest held event
  // is dropped once `limit` are waiting, so a page that never loads cannot use
  // up memory).
  bool offer(std::string& event) {
    if (ready_) return true;
    if (held_.size() >= limit_) {
      held_.pop_front();
      ++dropped_;
    }
    held_.push_back(std::move(event));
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

// Parsing a batch is one task in the page: on a busy machine 4,096 events
// (half a megabyte) took 50 ms there, a quarter of that stays well under.
struct BatchLimits {
  std::size_t events = 1024;
  std::size_t bytes = 256u << 10;
};

// One event as a batch of its own: [["name",payload]]. Written straight into
// the one text (the payload may be megabytes); texts that are not UTF-8 are
// replaced, as the page's JSON must be valid.
inline std::string event_text(std::string_view name, const nlohmann::json& payload) {
  std::string text = "[[";
  // dump() would build the payload's text apart and have it copied here.
  nlohmann::detail::serializer<nlohmann::json> out(nlohmann::detail::output_adapter<char, std::string>(text), ' ',
                                                   nlohmann::json::error_handler_t::replace);
  out.dump(nlohmann::json(name), false, false, 0);
  text += ',';
  out.dump(payload, false, false, 0);
  text += "]]";
  return text;
}

// Packs events (each an event_text) into batches, in order: at most
// `limits.events` events and, but for an event that alone passes it,
// `limits.bytes` bytes each. Such an event is its own batch, moved, not copied.
inline std::vector<std::string> pack_events(std::vector<std::string> events, BatchLimits limits = {}) {
  std::vector<std::string> batches;
  std::string open;
  std::size_t in_open = 0;
  auto close = [&] {
    if (in_open == 0) return;
    open += ']';
    batches.push_back(std::move(open));
    open.clear();
    in_open = 0;
  };
  for (auto& event : events) {
    if (event.size() < 4) continue;  // not an event_text
    if (event.size() >= limits.bytes) {
      close();
      batches.push_back(std::move(event));
      continue;
    }
    // The pair inside the event's own brackets joins the batch's list.
    const std::string_view pair = std::string_view(event).substr(1, event.size() - 2);
    if (in_open > 0 && (in_open >= limits.events || open.size() + 1 + pair.size() + 1 > limits.bytes)) close();
    open += in_open == 0 ? '[' : ',';
    open += pair;
    ++in_open;
  }
  close();
  return batches;
}

}  // namespace vostrel::shell
