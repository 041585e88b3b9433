// Records what the loggers write while it lives, for checking warnings.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace vostrel::test {

struct LogRecord {
  spdlog::level::level_enum level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // Records at `level` from `target` whose message contains `text`.
  std::vector<LogRecord> find(spdlog::level::level_enum level, std::string_view target, std::string_view text) const;
  // Whether any record's message contains `text`, at any level (for "never logged" checks).
  bool mentions(std::string_view text) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace vostrel::test
