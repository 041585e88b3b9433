// The bridge's page-message handler: any text the page posts, with the real
// capability and the store, shell and process plugins behind it (the shell
// plugin's opener and the process plugin's restart only record). Every message
// is answered exactly once and never throws; no store file appears outside the
// app-data folder.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "context.hpp"
#include "fuzz_support.hpp"
#include "page_bridge.hpp"
#include "core/runtime.hpp"

using namespace vostrel;
using namespace vostrel::shell;
using nlohmann::json;

namespace {

struct World {
  Context ctx = generate_context();
  std::shared_ptr<fuzz::QuietApp> app = std::make_shared<fuzz::QuietApp>();
  Runtime runtime{1, 1};
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::unique_ptr<PageBridge> bridge;

  World() {
    fuzz::silence_logs();
    plugins.push_back(make_store_plugin());
    plugins.push_back(make_shell_plugin([](std::string, std::function<void(std::string)> done) { done({}); }));
    plugins.push_back(make_process_plugin([] { return std::string("restart refused while fuzzing"); }));
    for (auto& p : plugins) p->setup({app, &runtime, &ctx.manifest});
    bridge = std::make_unique<PageBridge>(PageBridge::Options{&ctx.capability, "main", &plugins,
                                                              [](const std::string& cmd, Payload, Respond respond) {
                                                                if (cmd != "get_settings" && cmd != "run_agent_stream")
                                                                  return false;
                                                                respond(json(nullptr));
                                                                return true;
                                                              },
                                                              [] {}});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  struct Answers {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
  };
  auto answers = std::make_shared<Answers>();
  world.bridge->handle(std::string_view(reinterpret_cast<const char*>(data), size), [answers](Answer a) {
    if (!a && !a.error().is_string()) fuzz::broken("an error answer that is not a text");
    std::lock_guard lock(answers->mu);
    ++answers->count;
    answers->cv.notify_all();
  });
  std::unique_lock lock(answers->mu);
  if (!answers->cv.wait_for(lock, std::chrono::seconds(10), [&] { return answers->count > 0; }))
    fuzz::broken("a message was never answered");
  if (answers->count != 1) fuzz::broken("a message was answered more than once");
  return 0;
}
