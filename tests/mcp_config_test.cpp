// The per-run MCP configuration file: its name, content, mode and life.
#include "runner/mcp_config.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_harness.hpp"
#include "platform/atomic_file.hpp"
#include "recording_app.hpp"
#include "temp_dir.hpp"

namespace vostrel {
namespace {

using test::read_file;
namespace fs = std::filesystem;

TEST(McpConfig, RunIdFilter) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"9f0e6c2a-1b2c-4d5e-8f90-123456789abc", "9f0e6c2a-1b2c-4d5e-8f90-123456789abc"},
      {"../../etc/passwd", "etcpasswd"},
      {"a/b\\c.d e_f\xC3\xA9g", "abcdefg"},
      {"../..//.", ""},
      {std::string(500, 'x'), std::string(64, 'x')},
      {std::string(100, '/') + std::string(70, 'y'), std::string(64, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp_run_id(c.in), c.want) << c.in;

  fs::path folder = "/data/mcp";
  EXPECT_EQ(mcp_config_path(folder, "../x"), "/data/mcp/run-x.json");
  EXPECT_EQ(mcp_config_path(folder, "..."), "/data/mcp/run-.json");
  EXPECT_EQ(mcp_config_path(folder, std::string(500, '.')).parent_path(), folder);
}

TEST(McpConfig, ContentIsPrettySortedAndExact) {
  const std::string want =
      "{\n"
      "  \"mcpServers\": {\n"
      "    \"vostrel\": {\n"
      "      \"headers\": {\n"
      "        \"Authorization\": \"Bearer vs_key\\\"1\"\n"
      "      },\n"
      "      \"type\": \"http\",\n"
      "      \"url\": \"https://api.example.test/mcp\"\n"
      "    }\n"
      "  }\n"
      "}";
  EXPECT_EQ(mcp_config_text("https://api.example.test", "vs_key\"1"), want);

  for (auto base : {"https://h.test/", "https://h.test//", "https://h.test"})
    EXPECT_EQ(nlohmann::json::parse(mcp_config_text(base, "k"))["mcpServers"]["vostrel"]["url"], "https://h.test/mcp")
        << base;
  EXPECT_EQ(nlohmann::json::parse(mcp_config_text("http://127.0.0.1:9/api/", "k"))["mcpServers"]["vostrel"]["url"],
            "http://127.0.0.1:9/api/mcp");
}

TEST(McpConfig, WrittenOwnerOnlyInsideMcpAndRemovedByItsOwner) {
  test::RecordingApp app;
  fs::path path;
  {
    auto file = McpConfigFile::write(app, "../../escape/9f0e6c2a.json", "http://127.0.0.1:1/", "vs_secret");
    ASSERT_TRUE(file) << file.error().message();
    path = file->path();
    EXPECT_EQ(path, app.data_dir() / "mcp" / "run-escape9f0e6c2ajson.json");
    EXPECT_EQ(file->path_text(), path.string());
    EXPECT_EQ(read_file(path), mcp_config_text("http://127.0.0.1:1/", "vs_secret"));

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the file: no temporary left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

    // Moving hands over the removal; the moved-from owner removes nothing.
    McpConfigFile moved = std::move(*file);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

// Another process holding `path` as a run's owner does (flock(1) takes the same
// kind of lock), until it is killed.
class OtherHolder {
 public:
  explicit OtherHolder(const fs::path& path) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      // --no-fork: the lock stays with this process, not a child of it.
      ::execlp("flock", "flock", "--shared", "--no-fork", path.c_str(), "sh", "-c", "echo held; exec sleep 60",
               nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    char c = 0;
    held_ = ::read(out[0], &c, 1) == 1;  // once it says so, the lock is taken
    ::close(out[0]);
  }
  ~OtherHolder() { kill(); }
  bool held() const { return held_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// A process that died mid-run leaves its files, each with an agent's key; the
// next start removes them, and only them.
TEST(McpConfig, StartRemovesTheFilesThatNoLiveOwnerHolds) {
  auto app = std::make_shared<test::RecordingApp>();
  const fs::path mcp = app->data_dir() / "mcp";
  // Written by an owner that was killed: its lock went with it.
  ASSERT_TRUE(write_file_atomic(mcp / "run-dead.json", mcp_config_text("http://a", "vs_dead")));
  ASSERT_TRUE(write_file_atomic(mcp / "run-live.json", mcp_config_text("http://a", "vs_live")));
  ASSERT_TRUE(write_file_atomic(mcp / "notes.txt", "not a run's"));
  // A prompt handed over on standard input, left the same way.
  const fs::path prompt = app->data_dir() / "prompts" / "prompt-0123456789abcdef.txt";
  ASSERT_TRUE(write_file_atomic(prompt, "what the conversation said"));
  OtherHolder other(mcp / "run-live.json");  // another instance, mid-run
  ASSERT_TRUE(other.held());
  auto own = McpConfigFile::write(*app, "own", "http://a", "vs_own");
  ASSERT_TRUE(own);

  { test::CommandHarness start(app); }  // the start of the program's command table

  EXPECT_FALSE(fs::exists(mcp / "run-dead.json"));
  EXPECT_FALSE(fs::exists(prompt));
  EXPECT_TRUE(fs::exists(mcp / "run-live.json"));
  EXPECT_TRUE(fs::exists(own->path()));
  EXPECT_TRUE(fs::exists(mcp / "notes.txt"));

  other.kill();
  McpConfigFile::remove_leftovers(*app);
  EXPECT_FALSE(fs::exists(mcp / "run-live.json"));
  EXPECT_TRUE(fs::exists(own->path()));
}

TEST(McpConfig, RewritesAnEarlierFileOfTheSameId) {
  test::RecordingApp app;
  auto first = McpConfigFile::write(app, "id-1", "http://a", "vs_1");
  ASSERT_TRUE(first);
  auto second = McpConfigFile::write(app, "id-1", "http://b", "vs_2");
  ASSERT_TRUE(second);
  EXPECT_EQ(first->path(), second->path());
  EXPECT_EQ(read_file(second->path()), mcp_config_text("http://b", "vs_2"));
  second->remove();
  EXPECT_FALSE(fs::exists(first->path()));
  second->remove();  // twice is fine
}

TEST(McpConfig, ExplicitRemoveAndMoveAssignment) {
  test::RecordingApp app;
  auto a = McpConfigFile::write(app, "a", "http://x", "vs_a");
  auto b = McpConfigFile::write(app, "b", "http://x", "vs_b");
  ASSERT_TRUE(a && b);
  auto a_path = a->path(), b_path = b->path();
  *a = std::move(*b);  // the file a held goes, b's is now a's
  EXPECT_FALSE(fs::exists(a_path));
  EXPECT_TRUE(fs::exists(b_path));
  a->remove();
  EXPECT_FALSE(fs::exists(b_path));
  // A file already gone is ignored.
  auto c = McpConfigFile::write(app, "c", "http://x", "vs_c");
  ASSERT_TRUE(c);
  fs::remove(c->path());
}

TEST(McpConfig, FailuresAreErrorTexts) {
  test::RecordingApp no_dir;
  no_dir.fail_app_data_dir("No home directory");
  auto r = McpConfigFile::write(no_dir, "id", "http://x", "vs_k");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "No home directory");

  test::TempDir dir;
  std::ofstream(dir / "blocker") << "x";  // a file where the data folder should be
  test::RecordingApp blocked(dir / "blocker");
  auto b = McpConfigFile::write(blocked, "id", "http://x", "vs_k");
  ASSERT_FALSE(b);
  EXPECT_FALSE(b.error().message().empty());
}

}  // namespace
}  // namespace vostrel
