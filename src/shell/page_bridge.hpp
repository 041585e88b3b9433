// The page's messages to the shell, checked before anything acts on them. The
// page is web content: whatever it posts (wrong types, missing members, huge
// texts, deep nesting) must end in an answer, never in an exception inside a GTK
// signal handler, which would end the process. A message that is not one of the
// known shapes is logged at WARN and refused with "malformed IPC message".
//
// Known shapes (a JSON object in a text):
//   {"ready": true}                      the bridge script is loaded
//   {"cmd": "name", "args": <any>}       an app or "plugin:NAME|CMD" command
//   {"cmd": "name", "bytes": "<base64>"} the same with raw bytes as payload
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.hpp"
#include "manifest.hpp"
#include "plugins.hpp"

namespace vostrel::shell {

// Answers an app command (anything not "plugin:..."). false: no such command;
// the shell then rejects the call with "Command {name} not found".
using InvokeHandler = std::function<bool(const std::string& command, Payload payload, Respond respond)>;

// Deeper JSON than this is refused before it is parsed: the JSON library copies,
// compares and prints values recursively, so a page could otherwise exhaust the
// stack with a few megabytes of '['. The app's own messages nest a few levels.
inline constexpr std::size_t kMaxPageMessageDepth = 256;

inline constexpr std::string_view kMalformedMessageText = "malformed IPC message";

class PageBridge {
 public:
  struct Options {
    const Capability* capability = nullptr;  // plugin grants; never null
    std::string window_label;                // the window whose page sends
    std::vector<std::unique_ptr<Plugin>>* plugins = nullptr;
    InvokeHandler handler;           // app commands; may be empty
    std::function<void()> on_ready;  // {"ready": true}; may be empty
  };

  explicit PageBridge(Options options);

  // Handles one message text from the page's own origin (the caller checks the
  // origin). `respond` is called exactly once, now or later, from any thread.
  void handle(std::string_view text, Respond respond);

 private:
  void dispatch(const std::string& cmd, Payload payload, Respond respond);

  Options opt_;
};

// True when `text` nests arrays and objects at most `limit` deep (strings are
// skipped, so brackets inside them do not count). Linear in the text.
bool json_depth_within(std::string_view text, std::size_t limit);

}  // namespace vostrel::shell
