// get_settings and save_settings: the settings record between the page,
// AppState, the settings file and the credential store. Provider keys live in
// the credential store when it works, in the file only when it does not, and
// always in AppState, where agent runs read them.
#pragma once

#include "app/command_table.hpp"

namespace vostrel {

// get_settings {} -> AppSettings object; save_settings {settings} -> null.
void register_settings_commands(CommandTable& table);

}  // namespace vostrel
