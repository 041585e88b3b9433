// The settings file and atomic writes on Windows: the application-data folder
// from the known-folder API, replacement with MoveFileExW, and the settings
// store written through them.
#include <windows.h>
#include <shlobj.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/settings.hpp"
#include "platform/atomic_file.hpp"
#include "recording_app.hpp"
#include "temp_dir.hpp"

namespace vostrel {
namespace {

TEST(AppDataFolderTest, IsTheRoamingApplicationDataFolderWithTheIdentifier) {
  PWSTR folder = nullptr;
  ASSERT_EQ(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder), S_OK);
  const std::filesystem::path roaming(folder);
  ::CoTaskMemFree(folder);
  auto dir = default_app_data_dir();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, roaming / "com.vostrel.hub");
}

TEST(AtomicFileTest, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  test::TempDir tmp("atomic");
  const auto target = tmp.path() / "sub" / "vostrel.json";
  auto first = write_file_atomic(target, "first");
  ASSERT_TRUE(first) << first.error().message();
  std::string seen_before_rename;
  AtomicWriteOptions opts;
  opts.before_rename = [&] { seen_before_rename = test::read_file(target); };
  ASSERT_TRUE(write_file_atomic(target, "second, longer", opts));
  EXPECT_EQ(seen_before_rename, "first");  // until the move, readers see the old file whole
  EXPECT_EQ(test::read_file(target), "second, longer");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(target.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(AtomicFileTest, AFailedReplaceKeepsTheTargetAndRemovesTheTemporaryFile) {
  test::TempDir tmp("atomic-fail");
  const auto target = tmp.path() / "taken";
  std::filesystem::create_directories(target / "inside");  // a folder cannot be replaced by a file
  auto written = write_file_atomic(target, "data");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("cannot replace ")) << written.error().message();
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path())) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
}

TEST(SettingsFileTest, SavingWritesTheRecordAndSchemaVersionIntoTheAppDataFolder) {
  test::TempDir tmp("settings");
  test::RecordingApp app(tmp.path() / "com.vostrel.hub");
  AppSettings record;
  record.machineName = "Büro-PC";
  record.apiBaseUrl = "http://127.0.0.1:8787";
  record.googleApiKey = "g-key";
  ASSERT_TRUE(write_settings_store(app, record));
  const auto file = tmp.path() / "com.vostrel.hub" / "vostrel.json";
  auto saved = nlohmann::json::parse(test::read_file(file));
  EXPECT_EQ(saved["schema_version"], 2);
  EXPECT_EQ(saved["app_settings"]["machineName"], "Büro-PC");
  EXPECT_EQ(saved["app_settings"]["googleApiKey"], "g-key");
  EXPECT_TRUE(saved["app_settings"]["openaiApiKey"].is_null());

  record.machineName = "second";
  ASSERT_TRUE(write_settings_store(app, record));
  EXPECT_EQ(nlohmann::json::parse(test::read_file(file))["app_settings"]["machineName"], "second");
}

}  // namespace
}  // namespace vostrel
