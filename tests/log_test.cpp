#include "core/log.hpp"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vostrel {
namespace {

struct Env {
  std::optional<std::string> spdlog_level;
  std::optional<std::string> no_color;
};

// Runs a fresh logger setup in a child process (installation is once per
// process) and returns what it wrote on standard output, a terminal when asked.
std::string child_output(const Env& env, bool terminal) {
  int out_read = -1, out_write = -1;
  if (terminal) {
    if (::openpty(&out_read, &out_write, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  } else {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    out_read = fds[0];
    out_write = fds[1];
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_write, STDOUT_FILENO);
    env.spdlog_level ? ::setenv("SPDLOG_LEVEL", env.spdlog_level->c_str(), 1) : ::unsetenv("SPDLOG_LEVEL");
    env.no_color ? ::setenv("NO_COLOR", env.no_color->c_str(), 1) : ::unsetenv("NO_COLOR");
    auto early = logger("vostrel_lib::early");  // made before installation: must follow it
    if (!init_logging()) ::_exit(3);
    if (init_logging()) ::_exit(4);  // a second installation is refused
    logger("vostrel_lib::secrets")->debug("secrets debug");
    logger("vostrel_lib::secrets")->warn("secrets warn");
    logger("vostrel_lib::commands::settings_commands")->info("settings info");
    logger("vostrel_lib::commands::settings_commands")->debug("settings debug");
    early->info("early info");
    ::_exit(0);
  }
  ::close(out_write);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out_read, buf, sizeof buf);
    if (n <= 0) break;  // EOF on a pipe, EIO on a terminal whose child is gone
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out_read);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + std::to_string(status);
  return out;
}

bool has(const std::string& out, std::string_view text) { return out.find(text) != std::string::npos; }

TEST(Logging, FilterFromTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> level;
    bool secrets_debug, settings_info, settings_debug;
  };
  const Case cases[] = {
      {"unset means info", std::nullopt, false, true, false},
      {"unparsable means info", "no such level!", false, true, false},
      {"not valid unicode means info", std::string("\xff\xfe"), false, true, false},
      {"empty means info", "", false, true, false},
      {"a global level", "debug", true, true, true},
      {"per target", "warn,vostrel_lib::secrets=debug", true, false, false},
      {"upper case level", "DEBUG", true, true, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = child_output({c.level, std::nullopt}, false);
    EXPECT_TRUE(has(out, "secrets warn")) << out;
    EXPECT_EQ(has(out, "secrets debug"), c.secrets_debug) << out;
    EXPECT_EQ(has(out, "settings info"), c.settings_info) << out;
    EXPECT_EQ(has(out, "settings debug"), c.settings_debug) << out;
    // The fallback is silent.
    EXPECT_FALSE(has(out, "SPDLOG_LEVEL")) << out;
  }
}

TEST(Logging, LineLayoutNamesLevelAndTarget) {
  auto out = child_output({}, false);
  EXPECT_TRUE(has(out, " WARN vostrel_lib::secrets: secrets warn\n")) << out;
  EXPECT_TRUE(has(out, " INFO vostrel_lib::early: early info\n")) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no colour codes into a pipe";
}

TEST(Logging, NoColorRule) {
  EXPECT_TRUE(has(child_output({std::nullopt, std::nullopt}, true), "\x1b["));
  EXPECT_TRUE(has(child_output({std::nullopt, ""}, true), "\x1b["));  // set but empty counts as unset
  auto off = child_output({std::nullopt, "1"}, true);
  EXPECT_TRUE(has(off, "secrets warn")) << off;
  EXPECT_FALSE(has(off, "\x1b[")) << off;
}

TEST(Logging, ParseFilter) {
  spdlog::level::level_enum global;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;
  ASSERT_TRUE(parse_log_filter("info, vostrel_lib::secrets=trace ,hyper=off", global, targets));
  EXPECT_EQ(global, spdlog::level::info);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0],
            (std::pair<std::string, spdlog::level::level_enum>{"vostrel_lib::secrets", spdlog::level::trace}));
  EXPECT_EQ(targets[1].second, spdlog::level::off);
  for (const char* bad : {"", " , ", "=debug", "x=loud", "a b", "info;debug"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_log_filter(bad, global, targets));
  }
}

}  // namespace
}  // namespace vostrel
