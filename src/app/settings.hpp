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
  [[nodiscard]] nlohmann::json to_json_value() const;
  // Compact text of the same object.
  [[nodiscard]] std::string to_json_text() const;
  // The object form (unknown members skipped, `machineName` and `apiBaseUrl`
  // required) and the five-element array form. The error (AppError::Other)
  // describes the fault.
  [[nodiscard]] static Result<AppSettings> from_json_value(const nlohmann::json& j);

  bool operator==(const AppSettings&) const = default;
};

template <>
struct ArgDecoder<AppSettings> {
  [[nodiscard]] static Result<AppSettings> decode(const nlohmann::json& j) { return AppSettings::from_json_value(j); }
};

// Sets `app_settings` in the shared "vostrel.json" store to `record` (whole),
// sets `schema_version` to 2 only when the store has none, and saves the whole
// store. Open and save failures are the store's errors; the in-memory store
// keeps the new values after a failed save.
[[nodiscard]] Result<void> write_settings_store(const AppHandle& app, const AppSettings& record);

}  // namespace vostrel
