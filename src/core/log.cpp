/*
 * Keeps one spdlog logger per target name in a process-wide registry. Every logger writes through
 * a shared standard-output sink, followed by any extra sinks that were added. logger() creates
 * loggers lazily and makes the sink on demand, so logging works before init_logging. init_logging
 * installs the setup only once: it builds a fresh sink, applies SPDLOG_LEVEL through
 * parse_log_filter, and repoints every logger already created. Each logger's level comes from the
 * longest matching target prefix, or else the global level, and all shared state sits behind one
 * mutex.
 */
#include "core/log.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace vostrel {

namespace {

// sink is the standard-output sink and extra holds added sinks in the order they were added;
// per_target holds prefix and level pairs; loggers caches each logger by its exact target name.
struct LogSetup {
  std::mutex mu;
  bool installed = false;
  spdlog::sink_ptr sink;
  std::vector<spdlog::sink_ptr> extra;
  spdlog::level::level_enum global = spdlog::level::info;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> per_target;
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

LogSetup& setup() {
  // Never deleted, so the object is not destroyed at exit and records logged during static
  // destruction still find it.
  static LogSetup* s = new LogSetup();  // lives until exit; loggers are used from any thread
  return *s;
}

// The level as log readers know it from the tracing layout: upper case, padded
// to five ("ERROR", " WARN", " INFO", "DEBUG", "TRACE").
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    // Indexed by spdlog's level order: trace, debug, info, warn, err, critical, off. Critical
    // therefore prints as ERROR.
    static constexpr std::string_view names[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR", "ERROR", "  OFF"};
    auto name = names[static_cast<int>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

spdlog::sink_ptr make_sink() {
  // Colours only where a terminal shows them: escape codes in a pipe or a file
  // are noise. NO_COLOR set to anything non-empty turns them off everywhere.
  const char* no_color = std::getenv("NO_COLOR");
  auto mode = (no_color && *no_color) ? spdlog::color_mode::never : spdlog::color_mode::automatic;
  auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(mode);
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // UTC time with microseconds, then the level inside %^…%$ (the range the sink colours), then the
  // target name and the message.
  formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  sink->set_formatter(std::move(formatter));
  return sink;
}

// Matching ignores case, so "WARN" gives warn and "Error" gives err. Any other word gives nullopt.
std::optional<spdlog::level::level_enum> level_from(std::string_view word) {
  static const std::pair<std::string_view, spdlog::level::level_enum> names[] = {
      {"trace", spdlog::level::trace},       {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},         {"error", spdlog::level::err},   {"off", spdlog::level::off},
      {"critical", spdlog::level::critical},
  };
  std::string lower(word);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& [name, level] : names)
    if (lower == name) return level;
  return std::nullopt;
}

// With a=debug and a::b=trace, target "a::b::c" gets trace from the longer prefix. "ab" matches
// neither, because "b" follows "a" rather than "::". Because of >=, a repeated prefix takes the
// later entry's level.
spdlog::level::level_enum level_for(const LogSetup& s, std::string_view target) {
  // The longest matching target prefix wins, as with module-path filters.
  spdlog::level::level_enum level = s.global;
  std::size_t best = 0;
  for (auto& [prefix, lvl] : s.per_target) {
    if (target.starts_with(prefix) && prefix.size() >= best &&
        (target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::"))) {
      best = prefix.size();
      level = lvl;
    }
  }
  return level;
}

std::vector<spdlog::sink_ptr> sinks_of(const LogSetup& s) {
  std::vector<spdlog::sink_ptr> out{s.sink};
  out.insert(out.end(), s.extra.begin(), s.extra.end());
  return out;
}

}  // namespace

void add_log_sink(spdlog::sink_ptr sink) {
  auto& s = setup();
  std::lock_guard lock(s.mu);
  // init_logging later replaces this sink with a new one.
  if (!s.sink) s.sink = make_sink();
  s.extra.push_back(sink);
  // Loggers that already exist get the new list here; later loggers take it in logger().
  for (auto& [name, lg] : s.loggers) lg->sinks() = sinks_of(s);
}

void remove_log_sink(const spdlog::sink_ptr& sink) {
  auto& s = setup();
  std::lock_guard lock(s.mu);
  // Erases every copy of this pointer from the list.
  std::erase(s.extra, sink);
  for (auto& [name, lg] : s.loggers) lg->sinks() = sinks_of(s);
}

bool parse_log_filter(std::string_view text, spdlog::level::level_enum& global,
                      std::vector<std::pair<std::string, spdlog::level::level_enum>>& per_target) {
  spdlog::level::level_enum g = spdlog::level::err;  // a filter of targets only keeps others at error
  bool saw_global = false;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;
  std::size_t start = 0;
  bool any = false;
  // The <= lets a trailing comma produce a final empty part, which is skipped. An empty or
  // all-blank text sets no part and is rejected at the end.
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    auto part = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) {
      any = true;
      auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        if (auto lvl = level_from(part)) {
          g = *lvl;
          saw_global = true;
        } else if (part.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_:") ==
                   std::string_view::npos) {
          targets.emplace_back(std::string(part), spdlog::level::trace);
        } else {
          return false;
        }
      } else {
        auto lvl = level_from(part.substr(eq + 1));
        // Input such as "=debug" or "x=loud" rejects the whole filter. The outputs are written
        // only after success.
        if (!lvl || eq == 0) return false;
        targets.emplace_back(std::string(part.substr(0, eq)), *lvl);
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (!any) return false;
  global = saw_global ? g : spdlog::level::err;
  per_target = std::move(targets);
  return true;
}

bool init_logging() {
  auto& s = setup();
  std::lock_guard lock(s.mu);
  // A second call changes nothing and returns false.
  if (s.installed) return false;
  s.installed = true;
  s.sink = make_sink();
  s.global = spdlog::level::info;
  s.per_target.clear();
  if (const char* env = std::getenv("SPDLOG_LEVEL")) {
    spdlog::level::level_enum g;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> t;
    // An invalid filter is ignored, leaving info as the global level and no per-target levels.
    if (parse_log_filter(env, g, t)) {
      s.global = g;
      s.per_target = std::move(t);
    }
  }
  for (auto& [name, lg] : s.loggers) {
    lg->sinks() = sinks_of(s);  // loggers made before installation follow the new setup
    lg->set_level(level_for(s, name));
  }
  return true;
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& s = setup();
  std::lock_guard lock(s.mu);
  auto it = s.loggers.find(std::string(target));
  // The same name always returns the same logger. Its level is set only at creation, or again by
  // init_logging.
  if (it != s.loggers.end()) return it->second;
  if (!s.sink) s.sink = make_sink();
  auto sinks = sinks_of(s);
  auto lg = std::make_shared<spdlog::logger>(std::string(target), sinks.begin(), sinks.end());
  lg->set_level(level_for(s, target));
  // Records are few; flushing each one means none is lost when the process ends
  // abruptly (a fatal stop, a crash) or writes into a pipe.
  lg->flush_on(spdlog::level::trace);
  s.loggers.emplace(std::string(target), lg);
  return lg;
}

}  // namespace vostrel
