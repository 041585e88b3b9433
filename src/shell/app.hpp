// The desktop application: built from a Builder (plugins, managed state, the
// invoke handler) and the Context, then run on the GTK main loop.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "app/app_handle.hpp"
#include "app/command_table.hpp"
#include "context.hpp"
#include "page_bridge.hpp"
#include "plugins.hpp"
#include "core/runtime.hpp"

namespace vostrel::shell {

// Writes the value of a successful answer as the JSON text the page parses (the
// value's own compact text when none is set).
using AnswerWriter = std::function<std::string(const nlohmann::json& value)>;

struct BuildError {
  std::string kind;     // "Display", "Window", ...
  std::string message;  // the cause
  std::string debug() const;
};

class ShellHandle;
class MainWindow;

class App {
 public:
  App(App&&) noexcept;
  ~App();
  // Runs the window event loop; ends the process when the window is closed.
  [[noreturn]] void run();

 private:
  friend class Builder;
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Builder {
 public:
  explicit Builder(Runtime& runtime);

  Builder& plugin(std::unique_ptr<Plugin> plugin);

  // Managed state: one value per type. A second registration of the same type
  // is a fatal error.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)), typeid(T).name());
  }

  Builder& invoke_handler(InvokeHandler handler);
  Builder& answer_writer(AnswerWriter writer);

  // The handle commands and plugins use to emit events; valid from the start,
  // events emitted before the page can receive them are held back.
  std::shared_ptr<AppHandle> handle() const;

  std::expected<App, BuildError> build(Context context);

 private:
  Builder& manage_erased(std::type_index type, std::shared_ptr<void> value, const char* name);

  Runtime& runtime_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  InvokeHandler handler_;
  AnswerWriter writer_;
  std::shared_ptr<ShellHandle> handle_;
};

// Hands an http, https or mailto URL to the desktop's default handler (from any
// thread); `done` gets an empty text on success, else the error. The caller
// checks the URL and hands on its openable form (openable_url).
void open_with_system_handler(std::string url, std::function<void(std::string error)> done);

// Writes `message` to standard error and ends the process with exit code 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace vostrel::shell
