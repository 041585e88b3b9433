#include "app/secrets.hpp"

#include <map>

#include <gtest/gtest.h>

#include "log_capture.hpp"

namespace vostrel {
namespace {

// An in-memory store whose faults can be set per account: what only a racing
// second writer or a half-broken keyring would do to the real one.
class ScriptedStore final : public CredentialStore {
 public:
  std::map<std::string, std::string, std::less<>> entries;
  std::map<std::string, std::string, std::less<>> fail;          // account -> platform failure text
  std::map<std::string, std::string, std::less<>> read_back_as;  // account -> what a read returns after a write

 protected:
  CredentialResult<std::string> read_entry(std::string_view account) override {
    if (auto f = fail.find(account); f != fail.end())
      return std::unexpected(CredentialError::platform_failure(f->second));
    auto it = entries.find(account);
    if (it == entries.end()) return std::unexpected(CredentialError::no_entry());
    return it->second;
  }
  CredentialResult<void> write_entry(std::string_view account, std::string_view secret) override {
    if (auto f = fail.find(account); f != fail.end())
      return std::unexpected(CredentialError::platform_failure(f->second));
    auto r = read_back_as.find(account);
    entries[std::string(account)] = r != read_back_as.end() ? r->second : std::string(secret);
    return {};
  }
  CredentialResult<void> delete_entry(std::string_view account) override {
    if (auto f = fail.find(account); f != fail.end())
      return std::unexpected(CredentialError::platform_failure(f->second));
    if (!entries.erase(std::string(account))) return std::unexpected(CredentialError::no_entry());
    return {};
  }
};

AppSettings keys(std::optional<std::string> a, std::optional<std::string> o, std::optional<std::string> g) {
  AppSettings s;
  s.anthropicApiKey = std::move(a);
  s.openaiApiKey = std::move(o);
  s.googleApiKey = std::move(g);
  s.machineName = "m";
  return s;
}

TEST(Secrets, SetVerifiesWhatWasWritten) {
  ScriptedStore store;
  store.read_back_as["openaiApiKey"] = "someone else's";
  auto r = set_secret(store, "openaiApiKey", "mine");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "credential store returned a different value");
  EXPECT_EQ(store.entries["openaiApiKey"], "someone else's");  // stays written
  EXPECT_TRUE(set_secret(store, "googleApiKey", ""));          // empty deletes; nothing there is fine
  store.entries["googleApiKey"] = "";
  auto empty = get_secret(store, "googleApiKey");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, std::nullopt);  // a stored empty secret is none
}

TEST(Secrets, HydrateStopsAtTheFirstFailureAndKeepsWhatMoved) {
  test::LogCapture logs;
  ScriptedStore store;
  store.entries["googleApiKey"] = "stored-google";
  store.fail["openaiApiKey"] = "the keyring exploded";
  auto h = hydrate_settings_secrets(store, keys("file-ant", "file-oai", std::nullopt));
  EXPECT_EQ(store.entries["anthropicApiKey"], "file-ant");           // moved before the stop
  EXPECT_EQ(h.runtime, keys("file-ant", "file-oai", std::nullopt));  // the rest as in the file
  ASSERT_TRUE(h.stripped);
  EXPECT_EQ(*h.stripped, keys(std::nullopt, "file-oai", std::nullopt));
  auto warned = logs.find(spdlog::level::warn, "vostrel_lib::secrets",
                          "OS credential store unavailable (Platform failure: the keyring exploded); provider API keys "
                          "stay in vostrel.json");
  EXPECT_EQ(warned.size(), 1u);
  EXPECT_FALSE(logs.mentions("file-ant"));

  // Empty keys in the file are replaced by what the store holds; nothing moved, nothing to re-save.
  store.fail.clear();
  auto again = hydrate_settings_secrets(store, keys("", std::nullopt, ""));
  EXPECT_EQ(again.runtime, keys("file-ant", std::nullopt, "stored-google"));
  EXPECT_FALSE(again.stripped);
}

TEST(Secrets, StripFallsBackToTheFullRecord) {
  test::LogCapture logs;
  ScriptedStore store;
  store.entries["googleApiKey"] = "old";
  EXPECT_EQ(strip_settings_secrets(store, keys("a", std::nullopt, std::nullopt)),
            keys(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(store.entries.count("googleApiKey"), 0u);

  store.fail["openaiApiKey"] = "denied";
  auto full = keys("a2", "o2", "g2");
  EXPECT_EQ(strip_settings_secrets(store, full), full);
  EXPECT_EQ(store.entries["anthropicApiKey"], "a2");   // handled before the failure
  EXPECT_EQ(store.entries.count("googleApiKey"), 0u);  // never reached
  EXPECT_EQ(logs.find(spdlog::level::warn, "vostrel_lib::secrets",
                      "OS credential store unavailable (Platform failure: denied); saving provider API keys in "
                      "vostrel.json")
                .size(),
            1u);

  // A key over the platform limit is refused before writing, and the file keeps it.
  store.fail.clear();
  auto huge = keys(std::string(1281, 'k'), std::nullopt, std::nullopt);
  EXPECT_EQ(strip_settings_secrets(store, huge), huge);
  EXPECT_EQ(logs.find(spdlog::level::warn, "vostrel_lib::secrets",
                      "(Value of 'password encoded as UTF-16' is longer than the platform limit of 2560 chars)")
                .size(),
            1u);
}

}  // namespace
}  // namespace vostrel
