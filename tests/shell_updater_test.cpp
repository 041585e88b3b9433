// The updater: version order, the feed's two forms, the check against a real
// feed server on 127.0.0.1, and minisign signatures made by the real minisign.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/runtime.hpp"
#include "log_capture.hpp"
#include "loopback_server.hpp"
#include "plugins.hpp"
#include "temp_dir.hpp"
#include "updater.hpp"

namespace vostrel::shell {
namespace {

using nlohmann::json;
using test::read_file;
using test::write_file;

std::string base64(std::string_view raw) {
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Runs minisign with `args`; true when it exited 0.
bool minisign(std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>("minisign")};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execvp("minisign", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A key pair made by minisign itself, without a password, and helpers to sign.
class UpdaterSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(minisign({"-G", "-W", "-f", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()}));
    pubkey_ = base64(read_file(dir_ / "key.pub"));
  }

  // Signs `content` (prehashed "ED" unless `legacy`) and returns the base64 of
  // the signature file.
  std::string sign(std::string_view content, bool legacy = false, const char* name = "pkg") {
    auto file = dir_ / name;
    write_file(file, content);
    std::vector<std::string> args{"-S", "-s", (dir_ / "key.sec").string(), "-m", file.string(), "-t", "vostrel 9.9.9"};
    if (legacy) args.push_back("-l");
    EXPECT_TRUE(minisign(args));
    return base64(read_file(file.string() + ".minisig"));
  }

  static std::span<const unsigned char> bytes(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
  }

  test::TempDir dir_{"vostrel-updater"};
  std::string pubkey_;
};

TEST(UpdaterVersions, CompareLikeReleases) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.2.4", "0.2.4", 0},  {"0.2.5", "0.2.4", 1},         {"0.2.10", "0.2.9", 1},      {"1.0.0", "0.99.99", 1},
      {"0.2.4", "0.3.0", -1}, {"v0.3.0", "0.2.4", 1},        {"1.0.0-beta", "1.0.0", -1}, {"1.0.0-beta", "0.9.0", 1},
      {"0.2", "0.2.0", 0},    {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(UpdaterFeed, BothFormsAndTheirFaults) {
  const std::string target(update_target());
  json platforms = {{"version", "0.3.0"},
                    {"notes", "Fixes"},
                    {"pub_date", "2026-12-01T00:00:00Z"},
                    {"platforms", {{target, {{"url", "https://vostrel.com/p.AppImage"}, {"signature", "c2ln"}}}}}};
  auto found = parse_feed(platforms, "0.2.4", target);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version, "0.3.0");
  EXPECT_EQ((*found)->notes, "Fixes");
  EXPECT_EQ((*found)->url, "https://vostrel.com/p.AppImage");

  json top = {{"version", "0.3.0"}, {"url", "https://vostrel.com/p"}, {"signature", "c2ln"}};
  found = parse_feed(top, "0.2.4", target);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->signature, "c2ln");

  EXPECT_FALSE(parse_feed(top, "0.3.0", target)->has_value()) << "same version: nothing to do";
  EXPECT_FALSE(parse_feed(top, "0.4.0", target)->has_value()) << "older: nothing to do";

  struct Bad {
    json feed;
    const char* error;
  } bad[] = {
      {json::array(), "the update feed is not a JSON object"},
      {{{"url", "https://x"}}, "the update feed has no version"},
      {{{"version", "0.3.0"}, {"platforms", {{"windows-x86_64", {{"url", "https://x"}, {"signature", "s"}}}}}},
       "the update feed has no package for linux-x86_64"},
      {{{"version", "0.3.0"}, {"url", "https://x"}}, "the update feed names no package url and signature"},
      {{{"version", "0.3.0"}, {"url", "http://evil.example/p"}, {"signature", "s"}},
       "the update package must be served over https: http://evil.example/p"},
  };
  for (const auto& b : bad) {
    auto r = parse_feed(b.feed, "0.2.4", "linux-x86_64");
    ASSERT_FALSE(r) << b.feed;
    EXPECT_EQ(r.error().message(), b.error);
  }
}

// The rule is read from the parsed address, never from its text: a user part
// ("127.0.0.1:@") or a host that merely begins like the loopback one sends the
// request elsewhere.
TEST(UpdaterAddresses, HttpsAnywhereOrPlainHttpToThisMachineOnly) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://vostrel.com/downloads/latest.json", true},
      {"HTTPS://vostrel.com/p", true},
      {"https://vostrel.com:8443/p?x=1#f", true},
      {"http://127.0.0.1:8787/downloads/latest.json", true},
      {"http://127.0.0.1/latest.json", true},
      {"http://127.0.0.1", true},
      {"http://localhost:8787/latest.json", true},
      {"http://LOCALHOST/latest.json", true},
      {"HTTP://127.0.0.1:8787/latest.json", true},
      {"http://127.0.0.1:@127.0.0.2:8787/latest.json", false},
      {"http://127.0.0.1@evil.example/latest.json", false},
      {"http://localhost:8787@evil.example/latest.json", false},
      {"http://user:pw@127.0.0.1/latest.json", false},
      {"http://@127.0.0.1/latest.json", false},
      {"http://127.0.0.1.evil.example/latest.json", false},
      {"http://localhost.evil.example/latest.json", false},
      {"http://localhost./latest.json", false},
      {"http://127.0.0.2/latest.json", false},
      {"http://127.1/latest.json", false},
      {"http://2130706433/latest.json", false},
      {"http://127.0.0.%31/latest.json", false},
      {"http://[::1]/latest.json", false},
      {"http://127.0.0.1\\@evil.example/latest.json", false},
      {"http://127.0.0.1 @evil.example/latest.json", false},
      {"http://vostrel.com/latest.json", false},
      {"https://", false},
      {"https:///latest.json", false},
      {"ftp://127.0.0.1/latest.json", false},
      {"file:///etc/passwd", false},
      {"127.0.0.1/latest.json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_update_url(c.url), c.allowed) << c.url;
}

// A server on another loopback address stands for the other host: the feed
// address that names 127.0.0.1 only as its user is refused before any request,
// and a feed whose package is there is refused too.
// A feed server on 127.0.0.2 that counts what reaches it.
class OtherLoopbackHost {
 public:
  OtherLoopbackHost() {
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content(json{{"version", "9.0.0"}, {"url", "https://vostrel.com/p"}, {"signature", "c2ln"}}.dump(),
                      "application/json");
    });
    port = server_.bind_to_any_port("127.0.0.2");
    if (port > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~OtherLoopbackHost() {
    if (!thread_.joinable()) return;
    while (!server_.is_running()) std::this_thread::yield();  // stop() does nothing before the accept loop runs
    server_.stop();
    thread_.join();
  }

  int port = 0;
  std::atomic<int> hits = 0;

 private:
  httplib::Server server_;
  std::thread thread_;
};

// The feed address that names 127.0.0.1 only as its user is refused before any
// request, and so is a feed whose package is there; the other host hears nothing.
TEST(UpdaterAddresses, AUserPartNeverReachesAnotherHost) {
  OtherLoopbackHost other;
  ASSERT_GT(other.port, 0) << "127.0.0.2 cannot be bound";
  const std::string sneaky = "http://127.0.0.1:@127.0.0.2:" + std::to_string(other.port) + "/latest.json";

  auto checked = check_for_update(UpdaterConfig{{sneaky}, ""}, "0.2.4");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "the update feed must be served over https: " + sneaky);

  auto parsed = parse_feed({{"version", "0.3.0"}, {"url", sneaky}, {"signature", "c2ln"}}, "0.2.4", update_target());
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "the update package must be served over https: " + sneaky);
  test::TempDir dir("vostrel-sneaky");
  auto downloaded = download_update(UpdateInfo{"0.3.0", "", "", sneaky, "c2ln"}, "a2V5", dir / "vostrel");
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error().message(), "the update package must be served over https: " + sneaky);
  EXPECT_EQ(other.hits, 0);
}

TEST(UpdaterCheck, AgainstARealFeedServer) {
  test::LoopbackServer server;
  int status = 204;
  std::string body;
  server.get("/downloads/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    if (!body.empty()) res.set_content(body, "application/json");
  });
  server.start();
  UpdaterConfig cfg{{server.url() + "/downloads/latest.json"}, ""};

  auto none = check_for_update(cfg, "0.2.4");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(none->has_value()) << "204: no update";

  status = 200;
  body = json{{"version", "0.3.0"}, {"url", "https://vostrel.com/p"}, {"signature", "c2ln"}}.dump();
  auto some = check_for_update(cfg, "0.2.4");
  ASSERT_TRUE(some && *some);
  EXPECT_EQ((*some)->version, "0.3.0");

  status = 500;
  body.clear();
  auto failed = check_for_update(cfg, "0.2.4");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("answered HTTP 500"), std::string::npos) << failed.error().message();

  status = 200;
  body = "<html>not json";
  EXPECT_FALSE(check_for_update(cfg, "0.2.4"));

  UpdaterConfig unreachable{{"http://127.0.0.1:" + std::to_string(test::closed_port()) + "/downloads/latest.json"}, ""};
  EXPECT_FALSE(check_for_update(unreachable, "0.2.4"));
  EXPECT_EQ(check_for_update(UpdaterConfig{{"http://vostrel.com/latest.json"}, ""}, "0.2.4").error().message(),
            "the update feed must be served over https: http://vostrel.com/latest.json");
  EXPECT_EQ(check_for_update(UpdaterConfig{}, "0.2.4").error().message(), "no update endpoint configured");
}

TEST_F(UpdaterSignature, AcceptsBothSignatureFormsAndNothingTampered) {
  const std::string package = "#!/bin/sh\necho new version\n";
  for (bool legacy : {false, true}) {
    std::string sig = sign(package, legacy);
    EXPECT_TRUE(verify_minisign(bytes(package), pubkey_, sig)) << (legacy ? "Ed" : "ED");
    auto tampered = verify_minisign(bytes(package + " "), pubkey_, sig);
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error().message(), "the update signature does not verify");
  }

  std::string sig = sign(package);
  // Another key (same form): refused by its key id before any maths.
  test::TempDir other("vostrel-other-key");
  ASSERT_TRUE(minisign({"-G", "-W", "-f", "-p", (other / "k.pub").string(), "-s", (other / "k.sec").string()}));
  EXPECT_EQ(verify_minisign(bytes(package), base64(read_file(other / "k.pub")), sig).error().message(),
            "the update was signed with another key");

  // A changed trusted comment breaks the global signature.
  std::string sig_text = read_file(dir_ / "pkg.minisig");
  auto at = sig_text.find("vostrel 9.9.9");
  ASSERT_NE(at, std::string::npos);
  sig_text.replace(at, 13, "vostrel 0.0.1");
  EXPECT_EQ(verify_minisign(bytes(package), pubkey_, base64(sig_text)).error().message(),
            "the update signature's trusted comment does not verify");

  EXPECT_EQ(verify_minisign(bytes(package), "", sig).error().message(), "no update public key configured");
  EXPECT_EQ(verify_minisign(bytes(package), pubkey_, "%%%").error().message(),
            "the update signature is not valid base64");
  EXPECT_EQ(verify_minisign(bytes(package), pubkey_, base64("untrusted comment: x\nshort\n")).error().message(),
            "the update signature is not a minisign signature");
}

TEST_F(UpdaterSignature, DownloadsVerifiesAndInstallsOnlyASignedPackage) {
  const std::string good = "#!/bin/sh\necho 0.3.0\n";
  std::string good_sig = sign(good, false, "good");
  test::LoopbackServer server;
  server.get("/good", [&](const httplib::Request&, httplib::Response& res) { res.set_content(good, "x/y"); });
  server.get("/evil",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content("#!/bin/sh\nrm -rf ~\n", "x/y"); });
  server.start();
  auto program = dir_ / "installed" / "vostrel";
  std::filesystem::create_directories(program.parent_path());
  write_file(program, "old program");

  UpdateInfo evil{"0.3.0", "", "", server.url() + "/evil", good_sig};
  auto refused = download_update(evil, pubkey_, program);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the update signature does not verify");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program.parent_path()), {}), 1)
      << "the unverified download is removed";

  UpdateInfo update{"0.3.0", "", "", server.url() + "/good", good_sig};
  auto pkg = download_update(update, pubkey_, program);
  ASSERT_TRUE(pkg) << pkg.error().message();
  EXPECT_EQ(read_file(program), "old program") << "nothing installed before install";
  ASSERT_TRUE(install_update(*pkg, program));
  EXPECT_EQ(read_file(program), good);
  struct stat st {};
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  EXPECT_EQ(download_update(update, "", program).error().message(), "no update public key configured");
}

// Invokes an updater command and waits for its one answer.
Answer call(Plugin& plugin, std::string_view command) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Answer> answer;
  EXPECT_TRUE(plugin.invoke(command, json::object(), [&](Answer a) {
    std::lock_guard lock(mu);
    answer = std::move(a);
    cv.notify_all();
  }));
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return answer.has_value(); });
  return *answer;
}

// Without a public key no package could ever be verified, so none could be
// installed: the check offers none (and asks the feed nothing), instead of an
// update whose download always fails. With a key the feed is asked as before.
TEST_F(UpdaterSignature, WithoutAPublicKeyTheCheckOffersNoUpdate) {
  test::LoopbackServer feed;
  feed.get("/downloads/latest.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(json{{"version", "0.3.0"}, {"url", "https://vostrel.com/p"}, {"signature", "c2ln"}}.dump(),
                    "application/json");
  });
  feed.start();
  Runtime runtime{1, 1};
  Manifest manifest;
  manifest.version = "0.2.4";
  manifest.updater = {{feed.url() + "/downloads/latest.json"}, ""};
  test::LogCapture log;
  auto keyless = make_updater_plugin();
  keyless->setup({nullptr, &runtime, &manifest});
  EXPECT_EQ(call(*keyless, "check"), Answer(json(nullptr)));
  EXPECT_EQ(call(*keyless, "check"), Answer(json(nullptr)));
  EXPECT_TRUE(feed.requests().empty()) << "nothing to verify with: the feed is not asked";
  EXPECT_EQ(log.find(spdlog::level::warn, "vostrel::shell::updater", "no update public key configured").size(), 1u)
      << "said once, not at every check";
  EXPECT_EQ(call(*keyless, "download_and_install"),
            Answer(std::unexpected(json("no update available: run check first"))));

  Manifest keyed = manifest;
  keyed.updater.pubkey = pubkey_;
  auto plugin = make_updater_plugin();
  plugin->setup({nullptr, &runtime, &keyed});
  EXPECT_EQ(call(*plugin, "check"),
            Answer(json{{"version", "0.3.0"}, {"currentVersion", "0.2.4"}, {"date", nullptr}, {"body", nullptr}}));
  EXPECT_EQ(feed.requests().size(), 1u);
}

}  // namespace
}  // namespace vostrel::shell
