// The credential store against the Credential Manager itself (wine's in CI).
#include <windows.h>
#include <wincred.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/secrets.hpp"
#include "platform/credential_store.hpp"

namespace vostrel {
namespace {

using Kind = CredentialError::Kind;

// Every test uses accounts of its own and removes them afterwards.
class CredentialManagerTest : public ::testing::Test {
 protected:
  // Deletes by the same target naming the store uses, account plus suffix, so entries left by the
  // store or by write_raw are removed even when a test stops early; deleting an absent entry is
  // simply ignored.
  void TearDown() override {
    for (const auto* account :
         {L"win-test", L"anthropicApiKey", L"openaiApiKey", L"googleApiKey", L"win-odd", L"win-surrogate"}) {
      std::wstring target = std::wstring(account) + L".com.vostrel.hub";
      ::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
    }
  }

  // Writes a credential directly, bypassing the store, with raw blob bytes.
  static void write_raw(const std::wstring& account, const void* blob, DWORD size) {
    // Uses the store's target naming so that store_->get finds these entries, while the blob bytes
    // go in unchanged, which lets a test plant malformed secrets.
    std::wstring target = account + L".com.vostrel.hub";
    std::wstring user = account;
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = user.data();
    cred.CredentialBlobSize = size;
    cred.CredentialBlob = static_cast<LPBYTE>(const_cast<void*>(blob));
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(::CredWriteW(&cred, 0)) << ::GetLastError();
  }

  std::shared_ptr<CredentialStore> store_ = credential_store();
};

TEST_F(CredentialManagerTest, EntryIsAGenericCredentialWithTheTargetUserAndUtf16Secret) {
  const std::string secret = "sk-ä🔑";
  ASSERT_TRUE(store_->set("win-test", secret));

  CREDENTIALW* raw = nullptr;
  ASSERT_TRUE(::CredReadW(L"win-test.com.vostrel.hub", CRED_TYPE_GENERIC, 0, &raw)) << ::GetLastError();
  EXPECT_EQ(std::wstring(raw->UserName), L"win-test");
  // The store's own entries carry enterprise persistence, unlike the local-machine ones write_raw
  // makes.
  EXPECT_EQ(raw->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  // UTF-16 little-endian, no terminating zero.
  const std::u16string want = u"sk-\u00e4\U0001F511";
  // Two bytes per UTF-16 unit: "sk-" and "ä" are one unit each and the key emoji is a surrogate
  // pair, so 6 units and 12 bytes.
  ASSERT_EQ(raw->CredentialBlobSize, want.size() * 2);
  EXPECT_EQ(std::memcmp(raw->CredentialBlob, want.data(), want.size() * 2), 0);
  ::CredFree(raw);

  auto read = store_->get("win-test");
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, secret);
}

TEST_F(CredentialManagerTest, MissingEntriesReadAndDeleteAsNoEntry) {
  ASSERT_TRUE(store_->set("win-test", "x"));
  ASSERT_TRUE(store_->remove("win-test"));
  auto read = store_->get("win-test");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Kind::NoEntry);
  EXPECT_EQ(read.error().text, "No matching credential found");
  auto again = store_->remove("win-test");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Kind::NoEntry);
}

TEST_F(CredentialManagerTest, SecretLimitIsCountedInUtf16Bytes) {
  // 1280 ASCII characters are 1280 UTF-16 units, that is 2560 bytes, exactly the limit the error
  // message below names.
  const std::string at_limit(1280, 'k');
  ASSERT_TRUE(store_->set("win-test", at_limit));
  EXPECT_EQ(store_->get("win-test").value(), at_limit);

  // 640 four-byte characters are 1280 UTF-16 units as well; one more is over.
  std::string pairs;
  // 641 pairs make 1282 units, 2564 bytes, four past the limit.
  for (int i = 0; i < 641; ++i) pairs += "\U0001F511";
  auto over = store_->set("win-test", pairs);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "Value of 'password encoded as UTF-16' is longer than the platform limit of 2560 chars");
  EXPECT_EQ(store_->get("win-test").value(), at_limit);  // nothing was written
}

TEST_F(CredentialManagerTest, SecretsThatAreNotUtf16TextAreReportedAsSuch) {
  // Three bytes cannot be split into two-byte UTF-16 units; the store reports this as
  // BadDataFormat.
  const char odd[3] = {'a', 0, 'b'};
  write_raw(L"win-odd", odd, 3);
  auto malformed = store_->get("win-odd");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind, Kind::BadDataFormat);
  EXPECT_TRUE(malformed.error().text.starts_with("Secret data is malformed: ")) << malformed.error().text;

  // An even size, but a high surrogate with no low one after it: the units are whole yet cannot
  // convert to UTF-8, which yields its own message.
  const char16_t lone[2] = {u'a', 0xD800};
  write_raw(L"win-surrogate", lone, 4);
  auto bad = store_->get("win-surrogate");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "Password data is not valid UTF-8");
}

TEST_F(CredentialManagerTest, ProviderKeysMoveThroughTheSettingsOperations) {
  // Write and verify, then an empty value deletes.
  ASSERT_TRUE(set_secret(*store_, "anthropicApiKey", std::string("sk-ant")));
  EXPECT_EQ(get_secret(*store_, "anthropicApiKey").value(), std::optional<std::string>("sk-ant"));
  ASSERT_TRUE(set_secret(*store_, "anthropicApiKey", std::string()));
  EXPECT_EQ(get_secret(*store_, "anthropicApiKey").value(), std::nullopt);
  EXPECT_TRUE(set_secret(*store_, "anthropicApiKey", std::nullopt));  // deleting nothing succeeds

  // A key found in the file moves into the Credential Manager.
  AppSettings from_file;
  from_file.machineName = "box";
  from_file.apiBaseUrl = "http://127.0.0.1:1";
  from_file.openaiApiKey = "sk-open";
  // runtime keeps the key for use, and stripped, present here, is the copy to write back to the
  // file without it.
  auto hydrated = hydrate_settings_secrets(*store_, from_file);
  EXPECT_EQ(hydrated.runtime.openaiApiKey, std::optional<std::string>("sk-open"));
  ASSERT_TRUE(hydrated.stripped);
  EXPECT_EQ(hydrated.stripped->openaiApiKey, std::nullopt);
  // The key found in the file is now readable from the Credential Manager.
  EXPECT_EQ(get_secret(*store_, "openaiApiKey").value(), std::optional<std::string>("sk-open"));

  // Both keys come back cleared in the copy meant for saving: openaiApiKey had a value,
  // anthropicApiKey never did.
  auto saved = strip_settings_secrets(*store_, hydrated.runtime);
  EXPECT_EQ(saved.openaiApiKey, std::nullopt);
  EXPECT_EQ(saved.anthropicApiKey, std::nullopt);
}

}  // namespace
}  // namespace vostrel
