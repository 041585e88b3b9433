// The process entry: the start-up sequence, then the window event loop. The
// program reads no arguments and no configuration of its own; its configuration
// is the compiled-in manifest and the user's settings file (automation builds
// also read the test hooks named where they are read).
#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

#include "app/command_table.hpp"
#include "app/answer_text.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/plugins.hpp"
#include "app/state.hpp"

namespace vostrel {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<shell::Context> context;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = shell::generate_context();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  } catch (...) {
    std::fputs("the generated application context panicked during creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  return nullptr;
}

// The context (manifest, embedded files, permission tables) is built on its own
// thread with a large stack, and the start-up waits for it.
shell::Context generate_context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&thread, &attr, &build_context, &job) != 0)
    shell::fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_setname_np(thread, "context");
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

}  // namespace

// glibc gives every thread that allocates an arena of its own (up to eight per
// core) and keeps each, with its touched pages, for the rest of the process; a
// thread that ends leaves its arena for the next one. The window's process has a
// score of threads, short-lived ones at start-up among them (GTK's, WebKit's,
// the runtime's), and none allocates much or often, so two arenas serve them
// all: the main thread's, and one the others share.
constexpr int kMallocArenas = 2;

// The settings the process holds before any are read. Automation builds take the
// service address from VOSTREL_TEST_SERVICE_URL when it names plain http on this
// machine's loopback: a desktop test that starts from an empty HOME has no
// settings file to name its service by, and its service runs on a free port like
// every other test's rather than on the profile's one fixed port.
AppSettings initial_settings() {
  AppSettings initial;
#if VOSTREL_AUTOMATION
  const char* url = std::getenv("VOSTREL_TEST_SERVICE_URL");
  if (url && std::string_view(url).starts_with("http://127.0.0.1:")) initial.apiBaseUrl = url;
#endif
  return initial;
}

[[noreturn]] void run() {
  // Before any thread starts: a limit set later leaves the arenas made so far.
  mallopt(M_ARENA_MAX, kMallocArenas);
  if (!init_logging()) shell::fatal("Unable to install global subscriber");
  auto state = AppState::create(initial_settings());

  static Runtime runtime;  // commands and agent runs; lives as long as the process
  shell::Builder builder(runtime);
  builder.plugin(shell::make_shell_plugin(&shell::open_with_system_handler))
      .plugin(shell::make_store_plugin())
      .plugin(shell::make_updater_plugin())
      .plugin(shell::make_process_plugin(&shell::relaunch_self));
  builder.manage(state);

  std::shared_ptr<CommandTable> commands = make_command_table(builder.handle(), state, runtime);
  builder.invoke_handler([commands](const std::string& command, Payload payload, shell::Respond respond) {
    return commands->invoke(command, std::move(payload), std::move(respond));
  });
  builder.answer_writer(&answer_text);

  auto app = builder.build(generate_context_on_large_stack());
  if (!app) shell::fatal("error while running Vostrel: " + app.error().debug());
  app->run();
}

}  // namespace vostrel

int main() { vostrel::run(); }
