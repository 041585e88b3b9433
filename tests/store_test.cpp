#include "app/store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "platform/atomic_file.hpp"
#include "recording_app.hpp"
#include "temp_dir.hpp"

namespace vostrel {
namespace {

using nlohmann::json;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

// The copies of damaged settings files in `dir`, oldest first.
std::vector<fs::path> damaged_copies(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("vostrel.json.damaged-")) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  return out;
}

TEST(KvStore, OneInstancePerFileShared) {
  test::RecordingApp app;
  test::RecordingApp same_dir(app.data_dir());
  auto a = open_store(app, "vostrel.json");
  auto b = open_store(same_dir, "vostrel.json");
  auto other = open_store(app, "other.json");
  ASSERT_TRUE(a && b && other);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_NE(a->get(), other->get());

  (*a)->set("app_settings", json{{"machineName", "box"}});
  EXPECT_EQ((*b)->get("app_settings"), (json{{"machineName", "box"}}));
  EXPECT_FALSE((*other)->has("app_settings"));
  EXPECT_EQ((*a)->path(), app.data_dir() / "vostrel.json");
}

TEST(KvStore, OpenFailsWithoutAppDataFolderOrWithBadName) {
  test::RecordingApp app;
  EXPECT_FALSE(open_store(app, "../escape.json"));
  EXPECT_FALSE(open_store(app, "a/b.json"));
  EXPECT_FALSE(open_store(app, ""));
  app.fail_app_data_dir("no home");
  auto s = open_store(app, "vostrel.json");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "no home");
}

TEST(KvStore, BasicOperations) {
  test::RecordingApp app;
  auto s = *open_store(app, "ops.json");
  EXPECT_FALSE(s->get("k"));
  s->set("k", 1);
  s->set("j", json::array({1, 2}));
  EXPECT_TRUE(s->has("k"));
  EXPECT_EQ(s->keys(), (std::vector<std::string>{"j", "k"}));
  EXPECT_TRUE(s->remove("k"));
  EXPECT_FALSE(s->remove("k"));
  EXPECT_EQ(s->snapshot(), (json{{"j", {1, 2}}}));
  s->clear();
  EXPECT_EQ(s->snapshot(), json::object());
}

TEST(KvStore, SaveWritesWholeObjectOwnerOnlyAndCreatesFolder) {
  test::RecordingApp app;
  auto s = *open_store(app, "vostrel.json");
  s->set("app_settings", json{{"machineName", "m"}});
  s->set("front_end_key", "x");
  ASSERT_FALSE(fs::exists(app.data_dir()));
  ASSERT_TRUE(s->save());

  struct stat st {};
  ASSERT_EQ(::stat(s->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(json::parse(read_file(s->path())), s->snapshot());
  // No temporary file is left beside it.
  EXPECT_EQ(entries(app.data_dir()), std::vector<fs::path>{"vostrel.json"});

  // A fresh reader sees exactly what was saved.
  KvStore again(s->path());
  EXPECT_EQ(again.snapshot(), s->snapshot());
}

TEST(KvStore, SaveReplacesAFileThatWasLooser) {
  test::RecordingApp app;
  write_file(app.data_dir() / "vostrel.json", R"({"a":1})");
  fs::permissions(app.data_dir() / "vostrel.json", fs::perms(0644));
  auto s = *open_store(app, "vostrel.json");
  ASSERT_TRUE(s->save());
  EXPECT_EQ(fs::status(s->path()).permissions() & fs::perms::all, fs::perms(0600));
}

TEST(KvStore, MalformedFilesReadAsEmpty) {
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"truncated", R"({"app_settings": {"machineName": "m")"},
      {"array", "[1, 2]"},
      {"null", "null"},
      {"number", "42"},
      {"text", R"("vostrel")"},
      {"garbage", std::string("\xff\xfe\x00\x01", 4)},
  };
  for (auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    test::RecordingApp app;
    test::LogCapture logs;
    write_file(app.data_dir() / "vostrel.json", content);
    auto s = *open_store(app, "vostrel.json");
    EXPECT_EQ(s->snapshot(), json::object());
    // The next save rewrites it whole, once what it held is kept aside, as it
    // was and owner-only (an empty file held nothing).
    s->set("k", true);
    ASSERT_TRUE(s->save());
    EXPECT_EQ(json::parse(read_file(s->path())), (json{{"k", true}}));
    auto kept = damaged_copies(app.data_dir());
    ASSERT_EQ(kept.size(), content.empty() ? 0u : 1u);
    if (kept.empty()) continue;
    EXPECT_EQ(read_file(kept[0]), content);
    EXPECT_EQ(fs::status(kept[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(logs.find(spdlog::level::warn, "vostrel_lib::store", kept[0].filename().string()).size(), 1u);
    // Only the first save over it: the file is the store's own from then on.
    ASSERT_TRUE(s->save());
    EXPECT_EQ(damaged_copies(app.data_dir()).size(), 1u);
  }
  test::RecordingApp missing;
  EXPECT_EQ((*open_store(missing, "vostrel.json"))->snapshot(), json::object());
  // A folder where the file should be reads as empty as well.
  test::RecordingApp dir_instead;
  fs::create_directories(dir_instead.data_dir() / "vostrel.json");
  EXPECT_EQ((*open_store(dir_instead, "vostrel.json"))->snapshot(), json::object());
}

// A file that keeps coming back damaged leaves the newest few copies only.
TEST(KvStore, DamagedCopiesAreFewAndTheNewestStay) {
  test::RecordingApp app;
  fs::create_directories(app.data_dir());
  const char* older[] = {"vostrel.json.damaged-20200101T000000Z", "vostrel.json.damaged-20210101T000000Z",
                         "vostrel.json.damaged-20220101T000000Z"};
  for (const char* n : older) write_file(app.data_dir() / n, "old");
  write_file(app.data_dir() / "vostrel.json", "{\"truncated\": ");
  auto s = *open_store(app, "vostrel.json");
  ASSERT_TRUE(s->reload());
  ASSERT_TRUE(s->save());
  auto kept = damaged_copies(app.data_dir());
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].filename(), older[1]);
  EXPECT_EQ(kept[1].filename(), older[2]);
  EXPECT_EQ(read_file(kept[2]), "{\"truncated\": ");
}

TEST(KvStore, ReloadReplacesMemoryFromDisk) {
  test::RecordingApp app;
  auto s = *open_store(app, "vostrel.json");
  s->set("unsaved", 1);
  write_file(s->path(), R"({"from_disk": 2})");
  ASSERT_TRUE(s->reload());
  EXPECT_EQ(s->snapshot(), (json{{"from_disk", 2}}));
  write_file(s->path(), "{broken");
  ASSERT_TRUE(s->reload());
  EXPECT_EQ(s->snapshot(), json::object());
}

TEST(KvStore, CrashBeforeRenameKeepsTheOldFileWhole) {
  test::RecordingApp app;
  const auto path = app.data_dir() / "vostrel.json";
  const std::string old_content = R"({"app_settings": {"machineName": "old"}, "schema_version": 2})";
  write_file(path, old_content);

  // The child writes a new version and dies right before the rename, as a crash
  // or a power cut at the worst moment would.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    AtomicWriteOptions opts;
    opts.before_rename = [] { ::_exit(7); };
    (void)write_file_atomic(path, std::string(100000, 'x'), opts);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 7);

  EXPECT_EQ(read_file(path), old_content);
  KvStore s(path);
  EXPECT_EQ(s.get("app_settings"), (json{{"machineName", "old"}}));
  // The dead writer's temporary file (the whole new record) goes with the next
  // save; it gets in no one's way before.
  EXPECT_EQ(entries(app.data_dir()).size(), 2u);
  s.set("k", 1);
  ASSERT_TRUE(s.save());
  EXPECT_EQ(json::parse(read_file(path))["k"], 1);
  EXPECT_EQ(entries(app.data_dir()), std::vector<fs::path>{"vostrel.json"});
}

TEST(KvStore, FailedWriteLeavesTheOldFileAndKeepsMemory) {
  test::RecordingApp app;
  const auto path = app.data_dir() / "vostrel.json";
  const std::string old_content = R"({"keep": "me"})";
  write_file(path, old_content);
  auto s = *open_store(app, "vostrel.json");
  s->set("big", std::string(1 << 16, 'y'));

  // A file-size limit makes the write itself fail, even for root.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saved = s->save();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message().find("cannot write"), std::string::npos) << saved.error().message();
  EXPECT_EQ(read_file(path), old_content);
  EXPECT_TRUE(s->has("big"));
  EXPECT_EQ(entries(app.data_dir()), std::vector<fs::path>{"vostrel.json"});
}

// Folders made for a file that can hold secrets are owner-only whatever the
// umask; a folder that was already there keeps its mode.
TEST(AtomicWrite, FoldersItMakesAreOwnerOnly) {
  struct Umask {
    mode_t old = ::umask(022);  // the usual default, which would leave them 0755
    ~Umask() { ::umask(old); }
  } umask_guard;
  test::TempDir tmp;
  fs::create_directory(tmp / "existing");
  fs::permissions(tmp / "existing", fs::perms(0755));
  const auto file = tmp / "existing" / "new" / "deeper" / "f.json";
  ASSERT_TRUE(write_file_atomic(file, "{}"));
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(tmp / "existing" / "new"), fs::perms(0700));
  EXPECT_EQ(mode(tmp / "existing" / "new" / "deeper"), fs::perms(0700));
  EXPECT_EQ(mode(tmp / "existing"), fs::perms(0755));
  EXPECT_EQ(read_file(file), "{}");
}

// Writers killed mid-write leave their temporary files, which can hold a whole
// key. The next write in the folder removes them, for any file, since a run's
// key file is written under a name of its own once. It leaves alone what a
// live writer still holds and every name that only looks alike.
TEST(AtomicWrite, StaleTemporaryFilesGoWithTheNextWriteInTheFolder) {
  test::TempDir tmp;
  const auto file = tmp / "vostrel.json";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    AtomicWriteOptions opts;
    opts.before_rename = [] { ::raise(SIGKILL); };
    (void)write_file_atomic(tmp / "run-1.json", "{\"key\": \"vs_secret\"}", opts);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(entries(tmp.path()).size(), 1u);  // the killed writer's ".run-1.json.tmp-XXXXXX"

  const struct {
    const char* name;
    bool removed;
  } cases[] = {
      {".vostrel.json.tmp-Ab12Cd", true},
      {".other.tmp-zzzzzz", true},
      {"vostrel.json.tmp-Ab12Cd", false},   // no leading dot
      {".vostrel.json.tmp-Ab12C", false},   // five random letters
      {".vostrel.json.tmp-Ab12C_", false},  // not mkostemp's letters
      {".tmp-Ab12Cd", false},               // no file name
      {".vostrel.json.bak", false},
  };
  for (const auto& c : cases) write_file(tmp / c.name, "left");
  fs::create_directory(tmp / ".folder.tmp-Ab12Cd");
  write_file(tmp / "outside", "kept");
  fs::create_symlink(tmp / "outside", tmp / ".link.tmp-Ab12Cd");
  // A live writer's file: its lock is held (through an open file of its own).
  write_file(tmp / ".vostrel.json.tmp-Live01", "being written");
  const int live = ::open((tmp / ".vostrel.json.tmp-Live01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  ASSERT_TRUE(write_file_atomic(file, "{}"));
  EXPECT_EQ(read_file(file), "{}");
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(tmp / ".folder.tmp-Ab12Cd"));
  EXPECT_TRUE(fs::is_symlink(tmp / ".link.tmp-Ab12Cd"));
  EXPECT_EQ(read_file(tmp / "outside"), "kept");
  EXPECT_EQ(read_file(tmp / ".vostrel.json.tmp-Live01"), "being written");
  for (const auto& e : entries(tmp.path())) EXPECT_FALSE(e.string().starts_with(".run-1.json")) << e;

  // Once its writer is gone, the same file is stale.
  ::close(live);
  ASSERT_TRUE(write_file_atomic(file, "{}"));
  EXPECT_FALSE(fs::exists(tmp / ".vostrel.json.tmp-Live01"));
}

// Writers of several files in one folder sweep while the others write: no
// sweep takes a file from under a live writer, so every write lands.
TEST(AtomicWrite, WritersAtOnceNeverLoseTheirTemporaryFile) {
  test::TempDir tmp;
  constexpr int kThreads = 4, kWrites = 40;
  std::vector<std::string> failures[kThreads];
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&, t] {
        for (int i = 0; i < kWrites; ++i)
          if (auto w = write_file_atomic(tmp / fmt::format("f{}.json", t % 2), std::to_string(i)); !w)
            failures[t].push_back(w.error().message());
      });
  }
  for (const auto& f : failures) EXPECT_EQ(f, std::vector<std::string>{});
  auto names = entries(tmp.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<fs::path>{"f0.json", "f1.json"}));
}

TEST(KvStore, SaveFailsWhenTheFolderCannotBeMade) {
  test::TempDir tmp;
  write_file(tmp / "blocker", "a file, not a folder");
  test::RecordingApp app(tmp / "blocker" / "com.vostrel.hub");
  auto s = *open_store(app, "vostrel.json");
  auto saved = s->save();
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message().find("cannot create folder"), std::string::npos) << saved.error().message();
}

}  // namespace
}  // namespace vostrel
