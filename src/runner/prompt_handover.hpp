// How a run's prompt and system prompt reach its child: in the environment
// and on the tool's command line while they fit the system's limits on one
// start, else through files that the child reads (TextHandover says how each
// tool takes them). A prompt built from a long conversation and a 100 KB
// attachment is past Linux's 128 KiB for one argument, and a start past the
// limits fails before the agent ever runs.
//
// The files lie in the application-data folder, sub-folder "prompts", written
// owner-only (they hold what the conversation said) and owned by the run: the
// owner's release removes the file, so a run removes its files on every ending,
// a failed start and a crashed worker included, as with the per-run MCP file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "core/error.hpp"
#include "runner/agent_providers.hpp"
#include "runner/run_file.hpp"

namespace vostrel {

inline constexpr std::string_view kPromptFolderName = "prompts";

// Owns one written file (a RunFile), removed on every ending of its run.
// Move-only.
class RunTextFile {
 public:
  // Writes `text` to <app data>/prompts/<kind>-<random>.txt (mode 0600,
  // temporary file + rename). The error names the file and the reason.
  [[nodiscard]] static Result<RunTextFile> write(const AppHandle& app, std::string_view kind, std::string_view text);

  const std::filesystem::path& path() const { return file_.path(); }
  void remove() { file_.remove(); }

  // Removes the files in <app data>/prompts that no live owner holds: those of
  // a process that died mid-run. Called at start, before any run.
  static void remove_leftovers(const AppHandle& app);

 private:
  explicit RunTextFile(RunFile file) : file_(std::move(file)) {}
  RunFile file_;
};

// A run's texts as its child gets them.
struct RunTexts {
  TextHandover how;
  // VOSTREL_PROMPT, VOSTREL_SYSTEM (when the run has the variable; a text
  // that moved to a file leaves it empty), VOSTREL_SYSTEM_FILE when Claude's
  // system prompt is in a file. Set ahead of the key and extra variables.
  std::vector<EnvVar> env;
  std::optional<RunTextFile> stdin_file;   // the child's standard input
  std::optional<RunTextFile> system_file;  // named by VOSTREL_SYSTEM_FILE
};

struct RunTextInput {
  const RunOptions* options = nullptr;
  std::string prompt;
  // None for run_agent, whose child has no system-prompt variable.
  std::optional<std::string> system_prompt;
  // The variables set after the texts (the key, VOSTREL_MCP_CONFIG): they
  // count for the limits too.
  std::vector<EnvVar> other_env;
};

// Inline whenever the start fits the limits; otherwise the first handover
// that fits, in this order: the prompt on standard input, (Claude) the system
// prompt in a file, both. Custom commands get no handover: a text that does
// not fit refuses the run with a sentence naming its size and the limit. A file
// that cannot be written fails the run too ("Could not write the prompt for
// the agent to a file: ...").
[[nodiscard]] Result<RunTexts> prepare_run_texts(const AppHandle& app, RunTextInput input);

}  // namespace vostrel
