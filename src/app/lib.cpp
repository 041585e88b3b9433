// Start-up pieces that live in the library: the shipped command table.
#include "app/command_table.hpp"
#include "app/agent_key_commands.hpp"
#include "runner/mcp_config.hpp"
#include "runner/process_commands.hpp"
#include "runner/prompt_handover.hpp"
#include "app/settings_commands.hpp"

namespace vostrel {

std::unique_ptr<CommandTable> make_command_table(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                                 Runtime& runtime) {
  // Before any run can write one: the files of a process that died mid-run,
  // its agents' keys and the conversations it handed over.
  McpConfigFile::remove_leftovers(*app);
  RunTextFile::remove_leftovers(*app);
  auto table = std::make_unique<CommandTable>(std::move(app), std::move(state), runtime);
  // Each command module registers its commands here once their bodies exist.
  register_agent_key_commands(*table);
  register_process_commands(*table);
  register_settings_commands(*table);
  return table;
}

}  // namespace vostrel
