// The agent run commands.
//
// run_agent_stream starts one streaming run and answers null at once (or the
// reason it could not start); everything after the start reaches the page as
// the run's events, ending with exactly one final agent-chunk. Each run has one
// worker task and one watcher that turns a crash of the worker into the final
// failure "Agent task panicked: ..."; a command-line worker also runs a
// standard-error collector. No agent process outlives its run: every ending
// kills the child's process group, and the per-run MCP file and prompt files
// (runner/prompt_handover) are removed on every ending, a failed start and a
// crashed worker included.
//
// run_agent runs an agent command line once and answers its standard output.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/command_table.hpp"

namespace vostrel {

struct CliRunLimits {
  // Longest wait for a line while no text has been emitted.
  std::chrono::milliseconds first_output = std::chrono::seconds(300);
  // Longest wait for a line once text has been emitted.
  std::chrono::milliseconds between_output = std::chrono::seconds(60);
  // Longest wait, after standard output ended, for the standard-error
  // collector and the child's exit together.
  std::chrono::milliseconds exit_wait = std::chrono::seconds(30);
  // Called by the worker before it handles each output line. Only tests set it
  // (to make a worker crash); it may throw.
  std::function<void(std::string_view line)> on_line;
};

[[nodiscard]] asio::awaitable<Result<nlohmann::json>> run_agent_stream(CommandContext& ctx, CliRunLimits limits = {});
[[nodiscard]] asio::awaitable<Result<nlohmann::json>> run_agent(CommandContext& ctx);

// For a program that is closing while runs are in flight: kills every agent
// child's process group and removes every per-run MCP file, returning within
// `limit` whatever happens.
void end_runs_for_exit(std::chrono::milliseconds limit);

// Registers run_agent_stream and run_agent.
void register_process_commands(CommandTable& table, CliRunLimits limits = {});

}  // namespace vostrel
