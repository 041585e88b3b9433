/*
 * Captures log output through a spdlog sink that is attached when a LogCapture is built and
 * detached when it is destroyed, so only messages logged during its lifetime are kept. Every query
 * takes a copy of the records under the sink's mutex and filters that copy, so a logging thread
 * can keep appending while a test scans.
 */
#include "log_capture.hpp"

#include "core/log.hpp"

namespace vostrel::test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogRecord> copy() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 protected:
  // base_sink takes mutex_ before it calls this, so the push needs no lock of its own; the payload
  // is stored raw, without the pattern's formatting.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records_.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                        std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogRecord> records_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { add_log_sink(sink_); }
LogCapture::~LogCapture() { remove_log_sink(sink_); }

std::vector<LogRecord> LogCapture::records() const { return sink_->copy(); }

std::vector<LogRecord> LogCapture::find(spdlog::level::level_enum level, std::string_view target,
                                        std::string_view text) const {
  std::vector<LogRecord> out;
  for (auto& r : sink_->copy())
    if (r.level == level && r.target == target && r.message.find(text) != std::string::npos) out.push_back(r);
  return out;
}

bool LogCapture::mentions(std::string_view text) const {
  for (auto& r : sink_->copy())
    if (r.message.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace vostrel::test
