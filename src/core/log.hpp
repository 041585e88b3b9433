// The process-wide logger: one spdlog logger per target ("vostrel_lib::secrets",
// ...), text lines on standard output, level filter from SPDLOG_LEVEL.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

namespace vostrel {

// Installs the global logging setup. Returns false when it was already installed
// (the caller treats that as fatal: "Unable to install global subscriber").
// Reads SPDLOG_LEVEL (falling back silently to "info") and NO_COLOR.
bool init_logging();

// The logger for `target`, created on first use with the installed sinks and
// level. Usable before init_logging (then it logs at info to standard output).
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Adds `sink` to every logger, present and future, next to standard output (for
// tests that check what was logged). remove_log_sink takes it away again.
void add_log_sink(spdlog::sink_ptr sink);
void remove_log_sink(const spdlog::sink_ptr& sink);

// Parses a filter such as "info", "warn,vostrel_lib::secrets=debug" the way
// SPDLOG_LEVEL is read; false when the text is not a valid filter.
bool parse_log_filter(std::string_view text, spdlog::level::level_enum& global,
                      std::vector<std::pair<std::string, spdlog::level::level_enum>>& per_target);

}  // namespace vostrel
