// The settings file and atomic writes on Windows: the application-data folder
// from the known-folder API, replacement with MoveFileExW, the sweep of
// temporary files left by killed writers, and the settings store written
// through them, in folders whose names are outside the ANSI code page too.
#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/settings.hpp"
#include "app/store.hpp"
#include "platform/atomic_file.hpp"
#include "platform/read_file.hpp"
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

// A handle such as a live writer holds on its temporary file.
struct HeldFile {
  explicit HeldFile(const std::filesystem::path& p)
      : h(::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr)) {}
  ~HeldFile() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  HANDLE h;
};

TEST(AtomicFileTest, AWriteSweepsTheTemporaryFilesOfDeadWritersOnly) {
  test::TempDir tmp("atomic-sweep");
  const auto dir = tmp.path();
  struct Case {
    const char* what;
    std::wstring name;
    bool folder;
    bool held;
    bool survives;
  };
  const Case cases[] = {
      {"left by a killed writer", L".vostrel.json.tmp-4242-7", false, false, false},
      {"of another file in the folder", L".run-1.json.tmp-99-1", false, false, false},
      {"still held by its writer", L".vostrel.json.tmp-4243-1", false, true, true},
      {"not a temporary name", L".vostrel.json.tmp-x", false, false, true},
      {"a user's file", L"notes.tmp-1-1", false, false, true},
      {"a folder with a temporary name", L".cache.tmp-1-1", true, false, true},
  };
  std::vector<std::unique_ptr<HeldFile>> held;
  for (const auto& c : cases) {
    if (c.folder) {
      std::filesystem::create_directory(dir / c.name);
    } else if (c.held) {
      held.push_back(std::make_unique<HeldFile>(dir / c.name));
      ASSERT_NE(held.back()->h, INVALID_HANDLE_VALUE) << c.what;
    } else {
      test::write_file(dir / c.name, "{\"key\": \"secret\"}");
    }
  }
  ASSERT_TRUE(write_file_atomic(dir / "vostrel.json", "{}"));
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.name), c.survives) << c.what;
  EXPECT_EQ(test::read_file(dir / "vostrel.json"), "{}");
}

// A file written with a hold is kept while the hold lives, and its owner can
// still remove it; one whose writer let go goes with the next sweep.
TEST(AtomicFileTest, TheSweepOfHeldFilesTakesOnlyTheUnheld) {
  test::TempDir tmp("held-sweep");
  const auto dir = tmp.path();
  const auto is_run = [](std::string_view n) { return n.starts_with("run-") && n.ends_with(".json"); };
  FileHold hold;
  AtomicWriteOptions held;
  held.hold = &hold;
  ASSERT_TRUE(write_file_atomic(dir / "run-live.json", "{\"key\": \"live\"}", held));
  ASSERT_TRUE(hold.held());
  ASSERT_TRUE(write_file_atomic(dir / "run-dead.json", "{\"key\": \"dead\"}"));
  ASSERT_TRUE(write_file_atomic(dir / "notes.json", "{}"));

  remove_unheld_files(dir, is_run);
  EXPECT_EQ(test::read_file(dir / "run-live.json"), "{\"key\": \"live\"}");  // readable while held
  EXPECT_FALSE(std::filesystem::exists(dir / "run-dead.json"));
  EXPECT_TRUE(std::filesystem::exists(dir / "notes.json"));

  // The owner removes its file while holding it; it is gone once let go.
  std::error_code ec;
  std::filesystem::remove(dir / "run-live.json", ec);
  EXPECT_FALSE(ec) << ec.message();
  hold.release();
  EXPECT_FALSE(std::filesystem::exists(dir / "run-live.json"));
}

TEST(AtomicFileTest, ConcurrentWritersNeverSweepEachOthersFiles) {
  // Every write sweeps the folder while the others are between creating their
  // temporary file and moving it: none may lose its file to a sweep.
  test::TempDir tmp("atomic-race");
  std::vector<std::string> failures[4];
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        if (auto w = write_file_atomic(tmp.path() / fmt::format("f{}.json", t), fmt::format("{}", i)); !w)
          failures[t].push_back(w.error().message());
    });
  for (auto& w : writers) w.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_TRUE(failures[t].empty()) << failures[t].front();
    EXPECT_EQ(test::read_file(tmp.path() / fmt::format("f{}.json", t)), "49");
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path())) ++entries;
  EXPECT_EQ(entries, 4u);
}

TEST(NonAsciiPathTest, TheStoreAndItsErrorsWorkInAFolderOutsideTheAnsiCodePage) {
  // Greek, Japanese and an emoji: none is in the ANSI code page, which
  // path::string() would convert through.
  test::TempDir tmp("non-ascii");
  const auto data_dir = tmp.path() / std::filesystem::path(u8"Ζωή 日本 \U0001F600") / "com.vostrel.hub";
  test::RecordingApp app(data_dir);
  auto store = open_store(app, "vostrel.json");
  ASSERT_TRUE(store) << store.error().message();
  (*store)->set("k", "v");
  ASSERT_TRUE((*store)->save());
  auto again = open_store(app, "vostrel.json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), store->get()) << "one instance per file";
  auto text = platform::read_whole_file(data_dir / "vostrel.json");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(nlohmann::json::parse(*text)["k"], "v");

  std::filesystem::create_directories(data_dir / "taken" / "inside");
  auto refused = write_file_atomic(data_dir / "taken", "x");
  ASSERT_FALSE(refused);
  const std::string folder = reinterpret_cast<const char*>(u8"Ζωή 日本 \U0001F600");
  EXPECT_NE(refused.error().message().find(folder), std::string::npos) << "the message names the path in UTF-8";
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
