// The settings record, the same shape on both sides of the command boundary, and
// its place in the settings file "vostrel.json".
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "build_config.hpp"
#include "app/command_table.hpp"
#include "core/error.hpp"

namespace vostrel {

inline constexpr const char* kSettingsFile = "vostrel.json";

struct AppSettings {
  // Keys are kept exactly as the page sent them; an empty text is a present
  // value here (the credential store and key resolution treat it as none).
  std::optional<std::string> anthropicApiKey;
  std::optional<std::string> openaiApiKey;
  std::optional<std::string> googleApiKey;
  std::string machineName;
  std::string apiBaseUrl{build::kApiBaseUrl};

  // All five members in declaration order, an absent key as null.
  nlohmann::json to_json_value() const;
  // Compact text of the same object.
  std::string to_json_text() const;
  // The object form (unknown members skipped, `machineName` and `apiBaseUrl`
  // required) and the five-element array form. The error describes the fault.
  static std::expected<AppSettings, std::string> from_json_value(const nlohmann::json& j);

  bool operator==(const AppSettings&) const = default;
};

template <>
struct ArgDecoder<AppSettings> {
  static std::expected<AppSettings, std::string> decode(const nlohmann::json& j) {
    return AppSettings::from_json_value(j);
  }
};

// Sets `app_settings` in the shared "vostrel.json" store to `record` (whole),
// sets `schema_version` to 2 only when the store has none, and saves the whole
// store. Open and save failures are AppError::Other with the store's text; the
// in-memory store keeps the new values after a failed save.
Result<void> write_settings_store(const AppHandle& app, const AppSettings& record);

}  // namespace vostrel
