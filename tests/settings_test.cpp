/*
 * Checks the settings record's JSON forms and write_settings_store. to_json_value and to_json_text
 * write all five members in declaration order, with absent keys as null. from_json_value reads
 * either an object, skipping unknown members and treating null keys as absent, or an array of
 * exactly five, and reports errors in a fixed wording. write_settings_store replaces app_settings
 * whole in the app-data folder's vostrel.json, adds schema_version 2 only when the member is
 * missing, keeps every other member, including those set on the shared store instance, and
 * rewrites a malformed file from nothing.
 */
#include "app/settings.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "recording_app.hpp"
#include "app/store.hpp"

namespace vostrel {
namespace {

using nlohmann::json;

// Arguments follow the record's member order: the three keys, then machineName and apiBaseUrl, the
// same order the five-element array form uses.
AppSettings record(std::optional<std::string> a, std::optional<std::string> o, std::optional<std::string> g,
                   std::string machine, std::string base) {
  return AppSettings{std::move(a), std::move(o), std::move(g), std::move(machine), std::move(base)};
}

// By default the keys are null, machineName is empty and apiBaseUrl is the build's constant.
TEST(AppSettings, DefaultsAndWrittenForms) {
  AppSettings d;
  EXPECT_EQ(d.to_json_value(), (json{{"anthropicApiKey", nullptr},
                                     {"openaiApiKey", nullptr},
                                     {"googleApiKey", nullptr},
                                     {"machineName", ""},
                                     {"apiBaseUrl", build::kApiBaseUrl}}));
  // An empty google key stays "" rather than turning into null, and the quote in the machine name
  // is escaped.
  auto r = record("sk-a", std::nullopt, "", "box \"1\"", "https://api.example");
  // Members come out in declaration order, absent keys as null, never left out.
  EXPECT_EQ(r.to_json_text(),
            R"({"anthropicApiKey":"sk-a","openaiApiKey":null,"googleApiKey":"","machineName":"box \"1\"",)"
            R"("apiBaseUrl":"https://api.example"})");
  // The text form and the value form describe the same JSON, and reading the value back gives an
  // equal record.
  EXPECT_EQ(json::parse(r.to_json_text()), r.to_json_value());
  EXPECT_EQ(AppSettings::from_json_value(r.to_json_value()), r);
}

// Each case is parsed and read; the object form may leave out keys, null means absent, an empty
// text counts as present, unknown or differently cased members are skipped, and key text is kept
// exactly, spaces included.
TEST(AppSettings, ReadingAcceptsBothForms) {
  struct Case {
    const char* name;
    const char* input;
    AppSettings expected;
  };
  const Case cases[] = {
      {"only the required members", R"({"machineName":"m","apiBaseUrl":"u"})",
       record(std::nullopt, std::nullopt, std::nullopt, "m", "u")},
      {"all members",
       R"({"anthropicApiKey":"a","openaiApiKey":"o","googleApiKey":"g","machineName":"m","apiBaseUrl":"u"})",
       record("a", "o", "g", "m", "u")},
      {"null keys are absent", R"({"anthropicApiKey":null,"machineName":"m","apiBaseUrl":"u"})",
       record(std::nullopt, std::nullopt, std::nullopt, "m", "u")},
      {"an empty key is present", R"({"anthropicApiKey":"","machineName":"m","apiBaseUrl":"u"})",
       record("", std::nullopt, std::nullopt, "m", "u")},
      {"unknown members are skipped",
       R"({"machineName":"m","apiBaseUrl":"u","theme":{"dark":true},"AnthropicApiKey":5})",
       record(std::nullopt, std::nullopt, std::nullopt, "m", "u")},
      {"five-element array", R"([null,null,null,"m","u"])", record(std::nullopt, std::nullopt, std::nullopt, "m", "u")},
      {"five-element array with keys", R"(["a","o","g","m","u"])", record("a", "o", "g", "m", "u")},
      {"keys kept exactly", R"({"openaiApiKey":"  sk with spaces  ","machineName":"","apiBaseUrl":""})",
       record(std::nullopt, "  sk with spaces  ", std::nullopt, "", "")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = AppSettings::from_json_value(json::parse(c.input));
    // On failure, shows the reading error's message for the case.
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.expected);
  }
}

// Errors name the first missing field, machineName before apiBaseUrl; a type error names the JSON
// type it found; an array must have exactly five elements; and any top-level value that is neither
// an object nor an array is refused by naming the struct.
TEST(AppSettings, ReadingErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"apiBaseUrl":"u"})", "missing field `machineName`"},
      {R"({})", "missing field `machineName`"},  // machineName is named first
      {R"({"machineName":"m"})", "missing field `apiBaseUrl`"},
      {R"({"machineName":null,"apiBaseUrl":"u"})", "invalid type: null, expected a string"},
      {R"({"machineName":"m","apiBaseUrl":7})", "invalid type: integer `7`, expected a string"},
      {R"({"anthropicApiKey":42,"machineName":"m","apiBaseUrl":"u"})", "invalid type: integer `42`, expected a string"},
      {R"({"googleApiKey":true,"machineName":"m","apiBaseUrl":"u"})",
       "invalid type: boolean `true`, expected a string"},
      {R"({"openaiApiKey":["x"],"machineName":"m","apiBaseUrl":"u"})", "invalid type: sequence, expected a string"},
      {R"([null,null,null,"m"])", "invalid length 4, expected struct AppSettings with 5 elements"},
      {R"([null,null,null,"m","u","extra"])", "invalid length 6, expected struct AppSettings with 5 elements"},
      {R"([])", "invalid length 0, expected struct AppSettings with 5 elements"},
      {R"([1,null,null,"m","u"])", "invalid type: integer `1`, expected a string"},
      {R"([null,null,null,null,"u"])", "invalid type: null, expected a string"},
      {"null", "invalid type: null, expected struct AppSettings"},
      {"3.5", "invalid type: floating point `3.5`, expected struct AppSettings"},
      {R"("text")", "invalid type: string \"text\", expected struct AppSettings"},
      {"false", "invalid type: boolean `false`, expected struct AppSettings"},
  };
  // Each input must fail with exactly the listed message.
  for (auto& [input, error] : cases) {
    SCOPED_TRACE(input);
    auto r = AppSettings::from_json_value(json::parse(input));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), error);
  }
}

json file_json(const std::filesystem::path& p) {
  std::ifstream in(p);
  return json::parse(in);
}

// Writes the text as given, so a test can leave a malformed file.
void write_raw(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A new file holds exactly app_settings and schema_version 2.
TEST(WriteSettingsStore, WritesTheRecordWholeAndAddsSchemaVersionOnce) {
  test::RecordingApp app;
  auto rec = record(std::nullopt, "o", std::nullopt, "m", "u");
  ASSERT_TRUE(write_settings_store(app, rec));
  auto on_disk = file_json(app.data_dir() / "vostrel.json");
  EXPECT_EQ(on_disk, (json{{"app_settings", rec.to_json_value()}, {"schema_version", 2}}));
  EXPECT_TRUE(on_disk["app_settings"].contains("anthropicApiKey"));  // written as null, not left out
}

// An existing schema_version of any type or value, null included, is kept as it is; app_settings
// is replaced whole, so "old" is gone, and the unrelated "theme" member stays.
TEST(WriteSettingsStore, SchemaVersionAlreadyThereStaysAsItIs) {
  for (const char* existing : {"1", "\"two\"", "null", "7"}) {
    SCOPED_TRACE(existing);
    test::RecordingApp app;
    // The version text is spliced in raw, so "\"two\"" is read back as a JSON string and "null" as
    // null.
    write_raw(app.data_dir() / "vostrel.json", std::string(R"({"schema_version": )") + existing +
                                                   R"(, "app_settings": {"old": true}, "theme": "dark"})");
    ASSERT_TRUE(write_settings_store(app, AppSettings{}));
    auto on_disk = file_json(app.data_dir() / "vostrel.json");
    EXPECT_EQ(on_disk["schema_version"], json::parse(existing));
    EXPECT_EQ(on_disk["app_settings"], AppSettings{}.to_json_value());  // replaced whole
    EXPECT_EQ(on_disk["theme"], "dark");                                // the page's members survive
  }
}

TEST(WriteSettingsStore, SavesMembersThePageSetInThisProcess) {
  test::RecordingApp app;
  // The page's store plugin works on the same instance.
  auto page_side = *open_store(app, "vostrel.json");
  // Set only in memory on the shared instance, not yet saved to the file.
  page_side->set("local_projects", json::array({"p1"}));
  ASSERT_TRUE(write_settings_store(app, AppSettings{}));
  auto on_disk = file_json(app.data_dir() / "vostrel.json");
  // The write saved the page's in-memory member along with the record.
  EXPECT_EQ(on_disk["local_projects"], json::array({"p1"}));
  // The shared instance now holds the new record too.
  EXPECT_EQ(page_side->get("app_settings"), AppSettings{}.to_json_value());
}

// A truncated file is not merged; it is replaced by the fresh form, as if no file had existed.
TEST(WriteSettingsStore, MalformedFileIsRewrittenWhole) {
  test::RecordingApp app;
  write_raw(app.data_dir() / "vostrel.json", R"({"app_settings": {"machi)");
  ASSERT_TRUE(write_settings_store(app, AppSettings{}));
  EXPECT_EQ(file_json(app.data_dir() / "vostrel.json"),
            (json{{"app_settings", AppSettings{}.to_json_value()}, {"schema_version", 2}}));
}

// The app-data folder's error text is passed through as the message; a plain file where a folder
// is needed makes folder creation fail with an AppError::Other that mentions "cannot create
// folder".
TEST(WriteSettingsStore, FailuresAreTheStoresText) {
  test::RecordingApp no_dir;
  no_dir.fail_app_data_dir("no home folder");
  auto r = write_settings_store(no_dir, AppSettings{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no home folder");

  test::TempDir tmp;
  // "blocker" is a regular file, so no folder can be created beneath it.
  write_raw(tmp / "blocker", "x");
  test::RecordingApp unwritable(tmp / "blocker" / "com.vostrel.hub");
  r = write_settings_store(unwritable, AppSettings{});
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<AppError::Other>(r.error().variant()));
  EXPECT_NE(r.error().message().find("cannot create folder"), std::string::npos);
}

}  // namespace
}  // namespace vostrel
