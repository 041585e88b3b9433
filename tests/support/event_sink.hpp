// A minimal recording application handle for the client tests: records every
// emitted event in order. (Stands in until the shared recorder is on main.)
#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app_handle.hpp"

namespace vostrel::test {

class EventSink : public AppHandle {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };

  void emit(std::string_view name, const nlohmann::json& payload) override {
    // Serialise as the shell would: a payload that cannot be written fails here.
    (void)payload.dump();
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), payload});
  }
  std::expected<std::filesystem::path, std::string> app_data_dir() const override {
    return std::filesystem::temp_directory_path();
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

}  // namespace vostrel::test
