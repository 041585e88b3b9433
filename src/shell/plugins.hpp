// The shell's plugins, invoked by the page as "plugin:NAME|CMD" once the
// capability grants the command. Each answers exactly once through `respond`,
// from any thread (the shell marshals the answer back to the page).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/command_table.hpp"
#include "manifest.hpp"
#include "core/runtime.hpp"

namespace vostrel::shell {

using Respond = std::function<void(Answer)>;

struct PluginContext {
  std::shared_ptr<AppHandle> app;
  Runtime* runtime = nullptr;
  const Manifest* manifest = nullptr;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once when the application is built, before any invocation.
  virtual void setup(const PluginContext& ctx) { ctx_ = ctx; }
  // false: the plugin has no such command (nothing was answered). The arguments
  // are the plugin's to keep: a stored value can be megabytes, so none is copied.
  virtual bool invoke(std::string_view command, nlohmann::json args, Respond respond) = 0;

 protected:
  PluginContext ctx_;
};

// Hands an http, https or mailto URL to the desktop's URL handler; `done` gets
// the outcome (an error text on failure).
using UrlOpener = std::function<void(std::string url, std::function<void(std::string error)> done)>;

// open (http, https and mailto only, as openable_url hands them on); execute, spawn and kill have no scope,
// so they refuse every program.
std::unique_ptr<Plugin> make_shell_plugin(UrlOpener opener);
// load, get, set, delete, clear, save on the settings file's store (the same
// instance the back end uses); every other file name is refused.
std::unique_ptr<Plugin> make_store_plugin();
// check, download, install, download_and_install (signed packages only).
std::unique_ptr<Plugin> make_updater_plugin();
// restart: replaces the process with a fresh start of the same program;
// `restart` returns only when that failed, with the error text.
std::unique_ptr<Plugin> make_process_plugin(std::function<std::string()> restart);

// Ends the agent runs, ends and reaps every child process (WebKit's included),
// marks every descriptor above standard error close-on-exec, then exec()s the
// running program again (same process id and environment, no arguments), so
// the new image starts with no child and no descriptor of the old one. Returns
// only on failure, with the error text.
std::string relaunch_self();

}  // namespace vostrel::shell
