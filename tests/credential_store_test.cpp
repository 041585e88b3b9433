#include "platform/credential_store.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "desktop_session.hpp"
#include "platform/credential_store_secret_service.hpp"

namespace vostrel {
namespace {

using Kind = CredentialError::Kind;
using namespace std::chrono_literals;

// A real gnome-keyring-daemon on a bus of this test's own.
class KeyringTest : public ::testing::Test {
 protected:
  test::SecretServiceSession session_{test::SecretServiceMode::kKeyring};
  test::Keyring& keyring_ = *session_.keyring();
  SecretServiceStore store_{{5s}};
};

TEST_F(KeyringTest, WriteReadReplaceDelete) {
  auto missing = store_.get("anthropicApiKey");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::NoEntry);
  EXPECT_EQ(missing.error().text, "No matching credential found");

  ASSERT_TRUE(store_.set("anthropicApiKey", "sk-ant-1"));
  EXPECT_EQ(store_.get("anthropicApiKey"), "sk-ant-1");
  ASSERT_TRUE(store_.set("anthropicApiKey", "sk-ant-2 ünï"));  // replaces, never duplicates
  EXPECT_EQ(store_.get("anthropicApiKey"), "sk-ant-2 ünï");
  EXPECT_EQ(keyring_.count_items("anthropicApiKey"), 1);
  EXPECT_EQ(keyring_.item_label("anthropicApiKey"), "anthropicApiKey.com.vostrel.hub");

  // Accounts are separate entries.
  EXPECT_EQ(store_.get("openaiApiKey").error().kind, Kind::NoEntry);
  ASSERT_TRUE(store_.remove("anthropicApiKey"));
  EXPECT_EQ(store_.get("anthropicApiKey").error().kind, Kind::NoEntry);
  EXPECT_EQ(store_.remove("anthropicApiKey").error().kind, Kind::NoEntry);
  EXPECT_EQ(keyring_.count_items("anthropicApiKey"), 0);
}

TEST_F(KeyringTest, ForeignEntries) {
  keyring_.store_raw_item("agentKey:bad", std::string("\xff\xfe\x01", 3));
  auto bad = store_.get("agentKey:bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "Password data is not valid UTF-8");
  keyring_.store_raw_item("agentKey:empty", "");
  EXPECT_EQ(store_.get("agentKey:empty"), "");
}

TEST_F(KeyringTest, ALockedKeyringIsUnavailableNotEmpty) {
  ASSERT_TRUE(store_.set("googleApiKey", "g-1"));
  keyring_.lock_default_collection();
  SecretServiceStore quick({2s});
  auto started = std::chrono::steady_clock::now();
  for (auto r : {quick.get("googleApiKey").error(), quick.set("googleApiKey", "g-2").error(),
                 quick.remove("googleApiKey").error(), quick.get("openaiApiKey").error()}) {
    EXPECT_EQ(r.kind, Kind::NoStorageAccess) << r.text;
    EXPECT_TRUE(r.text.starts_with("Couldn't access platform storage: ")) << r.text;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(keyring_.count_items("googleApiKey"), 1);  // nothing was lost
}

TEST(CredentialStoreLimits, CheckedBeforeTheStoreIsAsked) {
  // No bus: anything that got past the checks fails differently.
  test::SecretServiceSession session(test::SecretServiceMode::kNoBus);
  SecretServiceStore store({2s});
  const std::string at_limit(1280, 'k');
  const std::string over(1281, 'k');
  // Four-byte characters count twice in UTF-16: 640 of them are 2560 bytes.
  std::string emoji_at_limit;
  for (int i = 0; i < 640; ++i) emoji_at_limit += "\xF0\x9F\x94\x91";
  const std::string emoji_over = emoji_at_limit + "k";

  auto too_long = "Value of 'password encoded as UTF-16' is longer than the platform limit of 2560 chars";
  EXPECT_EQ(store.set("anthropicApiKey", over).error().text, too_long);
  EXPECT_EQ(store.set("anthropicApiKey", emoji_over).error().text, too_long);
  EXPECT_EQ(store.set("anthropicApiKey", at_limit).error().kind, Kind::NoStorageAccess);
  EXPECT_EQ(store.set("anthropicApiKey", emoji_at_limit).error().kind, Kind::NoStorageAccess);

  const std::string user_over(514, 'a');
  for (auto r : {store.get(user_over).error(), store.set(user_over, "x").error(), store.remove(user_over).error()})
    EXPECT_EQ(r.text, "Value of 'user' is longer than the platform limit of 513 chars");
  EXPECT_EQ(store.get(std::string(513, 'a')).error().kind, Kind::NoStorageAccess);

  EXPECT_EQ(CredentialStore::target("anthropicApiKey"), "anthropicApiKey.com.vostrel.hub");
  EXPECT_EQ(utf16_length("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91"), 5u);
}

TEST(CredentialStoreUnavailable, NoSessionBus) {
  test::SecretServiceSession session(test::SecretServiceMode::kNoBus);
  SecretServiceStore store({5s});
  auto started = std::chrono::steady_clock::now();
  for (auto r : {store.get("a").error(), store.set("a", "x").error(), store.remove("a").error()})
    EXPECT_EQ(r.kind, Kind::NoStorageAccess) << r.text;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(CredentialStoreUnavailable, ABusWithoutSecretService) {
  test::SecretServiceSession session(test::SecretServiceMode::kNoSecretService);
  SecretServiceStore store({5s});
  for (auto r : {store.get("a").error(), store.set("a", "x").error(), store.remove("a").error()}) {
    EXPECT_EQ(r.kind, Kind::NoStorageAccess) << r.text;
    EXPECT_NE(r.text.find("org.freedesktop.secrets"), std::string::npos) << r.text;
  }
}

TEST(CredentialStoreUnavailable, AServiceThatNeverAnswers) {
  test::SecretServiceSession session(test::SecretServiceMode::kNoSecretService);
  test::SilentSecretService silent(*session.bus());
  ASSERT_TRUE(session.bus()->wait_for_name("org.freedesktop.secrets"));
  SecretServiceStore store({300ms});
  auto started = std::chrono::steady_clock::now();
  auto r = store.set("anthropicApiKey", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Couldn't access platform storage: the Secret Service did not answer within 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace vostrel
