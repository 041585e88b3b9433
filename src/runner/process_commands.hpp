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
// A command-line run's output lines may be of any length and of any bytes;
// none grows the program's memory with its length. A line longer than the
// line reader's limit (LineReader::kMaxLine, 1 MiB) is streamed in pieces when
// the agent writes plain text, and dropped with a warning when it writes JSON
// lines (Claude Code), as a piece of JSON cannot be read; the run goes on. Bytes
// that are not UTF-8 are shown as U+FFFD, and the lines after them as ever. Of
// standard error the beginning is kept for the failure message (at most 8 KiB),
// the rest drained.
//
// run_agent runs an agent command line once and answers its standard output:
// its first 4 MiB, as of standard error for its error texts; a longer stream is
// cut there, between characters, with a warning, and read to its end.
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
