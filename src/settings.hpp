// The settings record, the same shape on both sides of the command boundary.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "command_table.hpp"

namespace vostrel {

struct AppSettings {
  std::optional<std::string> anthropicApiKey;
  std::optional<std::string> openaiApiKey;
  std::optional<std::string> googleApiKey;
  std::string machineName;
  std::string apiBaseUrl{build::kApiBaseUrl};

  // All five members in declaration order, an absent key as null.
  nlohmann::json to_json_value() const;
  std::string to_json_text() const;
  // Accepts the object form and the five-element array form.
  static std::expected<AppSettings, std::string> from_json_value(const nlohmann::json& j);

  bool operator==(const AppSettings&) const = default;
};

template <>
struct ArgDecoder<AppSettings> {
  static std::expected<AppSettings, std::string> decode(const nlohmann::json& j) {
    return AppSettings::from_json_value(j);
  }
};

}  // namespace vostrel
