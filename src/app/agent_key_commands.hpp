// get_agent_key and set_agent_key: the agents' network keys in the credential
// store, one entry per agent ("agentKey:" + the agent id in lower case).
#pragma once

#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "core/error.hpp"

namespace vostrel {

// "agentKey:<id with A-Z lowered>" for an id in the 36-character UUID form
// (hyphens at 8, 13, 18, 23, hex digits elsewhere); else "agent_id must be a UUID".
[[nodiscard]] Result<std::string> agent_key_account(std::string_view agent_id);

// A network key set_agent_key accepts: 3 to 200 bytes beginning with the
// service's key prefix.
[[nodiscard]] bool is_storable_agent_key(std::string_view key);

// get_agent_key {agentId} -> text or null; set_agent_key {agentId, key?} -> null.
void register_agent_key_commands(CommandTable& table);

}  // namespace vostrel
