// A test bench for the agent run commands: a runtime, a recording application,
// the command table with short time limits, fake agent CLIs on PATH, a project
// folder and a fresh HOME, and readers for what the fakes recorded.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "runner/process_commands.hpp"
#include "recording_app.hpp"
#include "core/runtime.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "temp_dir.hpp"

namespace vostrel::test {

// What one start of a fake agent saw.
struct FakeStart {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // the variables the fake reports ("<unset>" when absent)
  std::optional<std::string> mcp;          // the MCP file's content, when it was given one
  std::optional<std::string> stdin_text;   // standard input, when it was a file
  std::optional<std::string> system_file;  // the file VOSTREL_SYSTEM_FILE named
};

class RunnerFixture : public ::testing::Test {
 protected:
  RunnerFixture();
  ~RunnerFixture() override;

  // Rebuilds the command table with these limits (the defaults are the shipped ones).
  void use_limits(CliRunLimits limits);
  // A new recording application (no events yet, a new data folder), same limits.
  void fresh_app();

  // Invokes a command and waits for its answer.
  Answer invoke(const std::string& command, nlohmann::json args);

  // The usual run_agent_stream arguments, with `extra` merged over them.
  nlohmann::json stream_args(const nlohmann::json& extra = nlohmann::json::object()) const;

  // Waits for the run's final agent-chunk and returns it (fails the test if none).
  nlohmann::json final_chunk(const std::string& response_id = "run-1");
  // The events of one run, in order.
  std::vector<RecordedEvent> run_events(const std::string& response_id = "run-1") const;
  // The text of every delta of the run, joined.
  std::string streamed_text(const std::string& response_id = "run-1") const;

  // Writes `text` as the fake agents' transcript (keyed: for starts with an API key).
  void transcript(const std::string& text, bool keyed = false);
  void transcript_file(const std::string& fixture_name, bool keyed = false);

  // What the fakes recorded, one entry per start, in order.
  std::vector<FakeStart> starts() const;
  // Pids written by @@grandchild.
  std::vector<pid_t> grandchildren() const;

  void store_settings(const AppSettings& settings);

  std::filesystem::path mcp_dir() const { return app->data_dir() / "mcp"; }
  std::filesystem::path prompts_dir() const { return app->data_dir() / "prompts"; }

  TempDir home{"runner-home"};
  TempDir project{"runner-project"};
  TempDir records{"runner-records"};
  TempDir scratch{"runner-scratch"};
  Runtime runtime{4, 2};
  std::shared_ptr<RecordingApp> app;
  std::shared_ptr<AppState> state;
  std::unique_ptr<CommandTable> table;

 private:
  CliRunLimits limits_;
  std::map<std::string, std::optional<std::string>> saved_env_;
  void set_env(const std::string& name, const std::string& value);
};

}  // namespace vostrel::test
