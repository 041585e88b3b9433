/*
 * Converts AppSettings to and from JSON and writes it to the settings store. Both input forms go
 * member by member through kMembers and read_member: an object keyed by member name, and a
 * five-element array in declaration order. The three key members accept a string or null, while
 * machineName and apiBaseUrl need a string. to_json_value builds the value stored in the file, and
 * to_json_text builds text that keeps declaration order. write_settings_store puts the record
 * under "app_settings" and saves the file.
 */
#include "app/settings.hpp"

#include <array>

#include "app/store.hpp"

namespace vostrel {

namespace {

using nlohmann::json;

constexpr const char* kExpected = "struct AppSettings";
constexpr const char* kExpectedArray = "struct AppSettings with 5 elements";

// Null becomes none, and any other non-string fails with the shared wording, for example "invalid
// type: integer `7`, expected a string".
Result<std::optional<std::string>> read_key(const json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (v.is_string()) return std::optional<std::string>(v.get<std::string>());
  return std::unexpected(AppError::other(json_type_error(v, "a string")));
}

// The members in declaration order; both forms read through this table.
struct Member {
  const char* name;
  std::optional<std::string> AppSettings::*key;  // null for the two texts
  // Each row sets exactly one of key and text, and read_member picks its branch by which one is
  // non-null.
  std::string AppSettings::*text;
};
// This order is the array form's element order; entries 3 and 4 are the two that from_json_value
// requires in the object form.
constexpr std::array<Member, 5> kMembers{{
    {"anthropicApiKey", &AppSettings::anthropicApiKey, nullptr},
    {"openaiApiKey", &AppSettings::openaiApiKey, nullptr},
    {"googleApiKey", &AppSettings::googleApiKey, nullptr},
    {"machineName", nullptr, &AppSettings::machineName},
    {"apiBaseUrl", nullptr, &AppSettings::apiBaseUrl},
}};

// On failure `out` may be partly filled, but from_json_value then returns only the error.
Result<void> read_member(AppSettings& out, const Member& m, const json& v) {
  if (m.key) {
    auto k = read_key(v);
    if (!k) return std::unexpected(std::move(k.error()));
    out.*m.key = std::move(*k);
  } else {
    // Texts reject null too, because this decoder fails on anything but a string.
    auto t = ArgDecoder<std::string>::decode(v);
    if (!t) return std::unexpected(std::move(t.error()));
    out.*m.text = std::move(*t);
  }
  return {};
}

}  // namespace

json AppSettings::to_json_value() const {
  json out = json::object();
  // Absent keys are written as null, so the object always has all five members; answer_text tests
  // for exactly that size.
  auto key = [](const std::optional<std::string>& k) { return k ? json(*k) : json(nullptr); };
  out["anthropicApiKey"] = key(anthropicApiKey);
  out["openaiApiKey"] = key(openaiApiKey);
  out["googleApiKey"] = key(googleApiKey);
  out["machineName"] = machineName;
  out["apiBaseUrl"] = apiBaseUrl;
  return out;
}

std::string AppSettings::to_json_text() const {
  // Written by hand so the members come out in declaration order; nlohmann's
  // object would sort them.
  auto str = [](const std::optional<std::string>& k) { return k ? json(*k).dump() : std::string("null"); };
  // Each value goes through dump, which escapes quotes and control characters and throws on text
  // that is not UTF-8.
  return "{\"anthropicApiKey\":" + str(anthropicApiKey) + ",\"openaiApiKey\":" + str(openaiApiKey) +
         ",\"googleApiKey\":" + str(googleApiKey) + ",\"machineName\":" + json(machineName).dump() +
         ",\"apiBaseUrl\":" + json(apiBaseUrl).dump() + "}";
}

Result<AppSettings> AppSettings::from_json_value(const json& j) {
  AppSettings out;
  if (j.is_object()) {
    // seen marks the members present; only the last two are required. Example:
    // {"machineName":"a","apiBaseUrl":"b"} reads with all three keys none, while
    // {"machineName":"a"} fails with "missing field `apiBaseUrl`".
    bool seen[kMembers.size()] = {};
    for (auto it = j.begin(); it != j.end(); ++it) {
      for (std::size_t i = 0; i < kMembers.size(); ++i) {
        // Names not in kMembers are ignored.
        if (it.key() != kMembers[i].name) continue;
        if (auto r = read_member(out, kMembers[i], it.value()); !r) return std::unexpected(std::move(r.error()));
        seen[i] = true;
      }
    }
    // machineName is tested before apiBaseUrl.
    for (std::size_t i = 3; i < kMembers.size(); ++i)
      if (!seen[i]) return std::unexpected(AppError::other(fmt::format("missing field `{}`", kMembers[i].name)));
    return out;
  }
  if (j.is_array()) {
    // Example: a four-element array fails with "invalid length 4, expected struct AppSettings with
    // 5 elements".
    if (j.size() != kMembers.size())
      return std::unexpected(AppError::other(fmt::format("invalid length {}, expected {}", j.size(), kExpectedArray)));
    for (std::size_t i = 0; i < kMembers.size(); ++i)
      if (auto r = read_member(out, kMembers[i], j[i]); !r) return std::unexpected(std::move(r.error()));
    return out;
  }
  // Any other type fails here, for example "x" gives "invalid type: string "x", expected struct
  // AppSettings".
  return std::unexpected(AppError::other(json_type_error(j, kExpected)));
}

Result<void> write_settings_store(const AppHandle& app, const AppSettings& record) {
  auto store = open_store(app, kSettingsFile);
  if (!store) return std::unexpected(std::move(store.error()));
  json value;
  try {
    value = record.to_json_value();
  } catch (const json::exception& e) {
    // An exception from the JSON library becomes an AppError::json result instead of leaving this
    // function.
    return std::unexpected(AppError::json(e.what()));
  }
  (*store)->set("app_settings", std::move(value));
  // schema_version is set only when the file has none, so an existing value is kept whatever it
  // is.
  if (!(*store)->has("schema_version")) (*store)->set("schema_version", 2);
  // Nothing reaches disk before save(), and its result is this function's result.
  return (*store)->save();
}

}  // namespace vostrel
