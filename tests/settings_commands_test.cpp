/*
 * Runs the settings commands end to end through a command harness, on a temporary app-data folder
 * and a session bus set to one of three secret-service modes. get_settings loads the settings file
 * and takes provider keys from the keyring, moving any key it finds in the file into the keyring
 * and rewriting the file with null in its place. save_settings puts keys in the keyring and the
 * rest of the record in the file. The fixture installs a process-wide credential store and removes
 * it again, WritesFail makes file writes fail, and a parameterised suite covers the fallback where
 * keys stay in the file with a warning.
 */
#include "app/settings_commands.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <fstream>

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "app/answer_text.hpp"
#include "desktop_session.hpp"
#include "log_capture.hpp"
#include "platform/credential_store_secret_service.hpp"
#include "app/secrets.hpp"
#include "app/store.hpp"

namespace vostrel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
// Log target of the settings commands' own warnings; tests filter captured records by it.
constexpr const char* kTarget = "vostrel_lib::commands::settings_commands";
// Log target of the credential-store warnings, where the fallback to the file is announced.
constexpr const char* kSecrets = "vostrel_lib::secrets";

// Parses the whole file; a missing or malformed file makes nlohmann::json throw, so the test fails
// there rather than comparing against an empty value.
json read_json(const std::filesystem::path& p) {
  std::ifstream in(p);
  return json::parse(in);
}

// Creates the app-data folder first, since no command has made it yet; the temporary ofstream is
// flushed and closed at the end of the statement, so the file is complete before any command reads
// it.
void write_file(const std::filesystem::path& p, const json& j) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << j.dump();
}

// machineName and apiBaseUrl differ from AppSettings' defaults, so a record built here can never
// be mistaken for one that was never loaded.
AppSettings with_keys(std::optional<std::string> a, std::optional<std::string> o, std::optional<std::string> g) {
  AppSettings s;
  s.anthropicApiKey = std::move(a);
  s.openaiApiKey = std::move(o);
  s.googleApiKey = std::move(g);
  s.machineName = "workstation";
  s.apiBaseUrl = "https://api.example.test";
  return s;
}

// The settings commands end to end: the shipped table, a settings file in a
// temporary app-data folder and a session bus of the test's own.
class SettingsCommands : public ::testing::Test {
 protected:
  // The store is installed in the body, after session_, cmds_ and logs_ are built, so the test's
  // bus already exists when it is created; the default mode is a working keyring, and
  // SettingsCommandsWithoutKeyring passes the other two modes.
  explicit SettingsCommands(test::SecretServiceMode mode = test::SecretServiceMode::kKeyring) : session_(mode) {
    set_credential_store(std::make_shared<SecretServiceStore>(SecretServiceOptions{5s}));
  }
  // Runs before the members are destroyed, so the global store is gone before the bus session ends
  // and no later test can reach this test's store.
  ~SettingsCommands() override { set_credential_store(nullptr); }

  // A call that gives no answer is recorded as a failure and turned into the error "no answer", so
  // callers can still test the result without reading an empty optional.
  Answer call(const std::string& name, json args = json::object()) {
    auto a = cmds_.call(name, std::move(args));
    EXPECT_TRUE(a) << name << " gave no answer";
    return a.value_or(std::unexpected(json("no answer")));
  }
  std::filesystem::path file() const { return cmds_.app().data_dir() / "vostrel.json"; }
  // Reads through the installed store; a read error fails the test and counts as no entry.
  std::optional<std::string> stored(std::string_view account) {
    auto s = get_secret(*credential_store(), account);
    EXPECT_TRUE(s) << s.error().message();
    return s.value_or(std::nullopt);
  }

  // Declaration order is construction order: the bus comes first and outlives the harness, which
  // is destroyed before it.
  test::SecretServiceSession session_;
  test::CommandHarness cmds_;
  test::LogCapture logs_;
};

TEST_F(SettingsCommands, FirstStartAnswersTheDefaultsWithoutReadingTheKeyring) {
  ASSERT_TRUE(set_secret(*credential_store(), "anthropicApiKey", "sk-from-an-earlier-install"));
  auto got = call("get_settings");
  ASSERT_TRUE(got) << got.error();
  // Matching AppSettings{} shows that the key stored beforehand was not read in when there is no
  // settings file yet.
  EXPECT_EQ(*got, AppSettings{}.to_json_value());
  EXPECT_EQ(cmds_.settings(), AppSettings{});
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// The page reads get_settings' members in the record's declaration order;
// every other answer is the value's own text.
TEST_F(SettingsCommands, TheSettingsAnswerKeepsDeclarationOrder) {
  auto got = call("get_settings");
  ASSERT_TRUE(got) << got.error();
  // answer_text writes the settings record in declaration order, unlike json::dump, which sorts
  // object keys, as the last object shows with "a" before "b".
  EXPECT_EQ(answer_text(*got), AppSettings{}.to_json_text());
  // Quotes are escaped, an empty key stays "" and an absent key is written as null, never left
  // out.
  EXPECT_EQ(answer_text(with_keys("a\"b", "", std::nullopt).to_json_value()),
            R"({"anthropicApiKey":"a\"b","openaiApiKey":"","googleApiKey":null,"machineName":"workstation",)"
            R"("apiBaseUrl":"https://api.example.test"})");
  EXPECT_EQ(answer_text(nullptr), "null");
  EXPECT_EQ(answer_text(json{{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})");
  // Not a record, though it reads as one: as it is.
  json extra = AppSettings{}.to_json_value();
  // Without googleApiKey and with an extra member the object is no longer read as the record, so
  // it is written sorted, as dump writes it.
  extra.erase("googleApiKey");
  extra["other"] = 1;
  EXPECT_EQ(answer_text(extra), extra.dump());
  // A key that is not UTF-8 never ends the answer: it is written with U+FFFD.
  EXPECT_NE(answer_text(with_keys("k\xFF", std::nullopt, std::nullopt).to_json_value()).find("k\xEF\xBF\xBD"),
            std::string::npos);
}

TEST_F(SettingsCommands, SaveKeepsKeysInTheKeyringAndNullInTheFile) {
  auto sent = with_keys("sk-ant", "", std::nullopt);
  ASSERT_TRUE(set_secret(*credential_store(), "googleApiKey", "old-google"));
  ASSERT_TRUE(set_secret(*credential_store(), "openaiApiKey", "old-openai"));
  // The extra "ignored" argument is accepted without error.
  auto saved = call("save_settings", {{"settings", sent.to_json_value()}, {"ignored", true}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, json(nullptr));

  auto on_disk = read_json(file());
  // Every key is null in the file, whatever was sent: a real key went to the keyring and the empty
  // one only deleted an entry.
  EXPECT_EQ(on_disk["app_settings"], with_keys(std::nullopt, std::nullopt, std::nullopt).to_json_value());
  // A fresh file gets schema_version 2.
  EXPECT_EQ(on_disk["schema_version"], 2);
  EXPECT_EQ(stored("anthropicApiKey"), "sk-ant");
  EXPECT_EQ(stored("openaiApiKey"), std::nullopt);  // an empty key deletes the entry
  EXPECT_EQ(stored("googleApiKey"), std::nullopt);  // so does null
  EXPECT_EQ(cmds_.settings(), sent);                // AppState keeps the empty text

  // A later load resolves the keys from the keyring.
  auto loaded = call("get_settings");
  ASSERT_TRUE(loaded);
  // openaiApiKey reads back as null, not as the empty text that was sent, because its entry was
  // deleted.
  EXPECT_EQ(*loaded, with_keys("sk-ant", std::nullopt, std::nullopt).to_json_value());
  EXPECT_FALSE(logs_.mentions("sk-ant"));
}

// A version-1 file with a key in plain text: get_settings answers the key, moves it into the
// keyring and rewrites the file with null, keeping schema_version 1 and the other members as they
// were.
TEST_F(SettingsCommands, KeysFoundInAnOlderFileMoveIntoTheKeyring) {
  write_file(file(), {{"app_settings", with_keys("sk-old", std::nullopt, std::nullopt).to_json_value()},
                      {"schema_version", 1},
                      {"local_projects", json::array({"p"})}});
  auto got = call("get_settings");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, with_keys("sk-old", std::nullopt, std::nullopt).to_json_value());
  EXPECT_EQ(stored("anthropicApiKey"), "sk-old");
  auto on_disk = read_json(file());
  EXPECT_EQ(on_disk["app_settings"]["anthropicApiKey"], nullptr);
  EXPECT_EQ(on_disk["schema_version"], 1);
  EXPECT_EQ(on_disk["local_projects"], json::array({"p"}));
  EXPECT_EQ(cmds_.settings(), with_keys("sk-old", std::nullopt, std::nullopt));
}

// A string, an object without apiBaseUrl and an array of two elements cannot be read as the
// record, so get_settings answers what is in memory, here the defaults.
TEST_F(SettingsCommands, UnreadableStoredSettingsAnswerTheMemory) {
  for (json stored_value : {json("text"), json{{"machineName", "m"}}, json::array({1, 2})}) {
    SCOPED_TRACE(stored_value.dump());
    write_file(file(), {{"app_settings", stored_value}});
    // Reloading the shared store makes get_settings see the file just written rather than the
    // value held from the previous round.
    ASSERT_TRUE((*open_store(cmds_.app(), "vostrel.json"))->reload());
    auto got = call("get_settings");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, AppSettings{}.to_json_value());
  }
}

TEST_F(SettingsCommands, ArgumentErrorsStoreNothing) {
  auto got = call("save_settings", {{"settings", {{"machineName", "m"}}}});
  ASSERT_FALSE(got);
  // The record's reading error, prefixed with the argument and the command name.
  EXPECT_EQ(got.error(), json("invalid args `settings` for command `save_settings`: missing field `apiBaseUrl`"));
  got = call("save_settings", json::object());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            json("invalid args `settings` for command `save_settings`: command save_settings missing required key "
                 "settings"));
  // Neither refused call created the file or changed the state.
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(cmds_.settings(), AppSettings{});
}

// A file-size limit makes every write of the settings file fail, even for root.
class WritesFail {
 public:
  // SIGXFSZ is ignored before the limit is lowered: left at its default it would end the process
  // at the first oversized write, while ignored the write fails with EFBIG. Only the soft limit
  // drops, to 16 bytes, so any write past 16 bytes fails.
  WritesFail() {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    handler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old_;
    tiny.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
  }
  // Restores the limit first and then the saved handler, so the restored handler never sees a
  // write that was blocked by the small limit.
  ~WritesFail() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, handler_);
  }

 private:
  struct rlimit old_ {};
  sighandler_t handler_;
};

TEST_F(SettingsCommands, AFileThatCannotBeWrittenFailsTheSaveAndKeepsTheState) {
  auto first = with_keys(std::nullopt, std::nullopt, std::nullopt);
  // The first save creates the file, so the second one is a rewrite of a file that exists.
  ASSERT_TRUE(call("save_settings", {{"settings", first.to_json_value()}}));
  const auto before = read_json(file());
  auto second = first;
  second.machineName = "renamed";
  Answer got;
  {
    WritesFail fail;
    got = call("save_settings", {{"settings", second.to_json_value()}});
  }
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().get<std::string>().starts_with("cannot write")) << got.error();
  EXPECT_EQ(cmds_.settings(), first);
  // The file is byte-for-byte the same as before and the in-memory settings still hold the first
  // record.
  EXPECT_EQ(read_json(file()), before);
}

// When the keys are moved but the file cannot be rewritten, the answer still carries the key, the
// keyring holds it and one warning names the write error.
TEST_F(SettingsCommands, MovedKeysThatCannotBeRemovedFromTheFileWarn) {
  write_file(file(), {{"app_settings", with_keys(std::nullopt, "sk-openai", std::nullopt).to_json_value()}});
  Answer got;
  {
    WritesFail fail;
    got = call("get_settings");
  }
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, with_keys(std::nullopt, "sk-openai", std::nullopt).to_json_value());
  EXPECT_EQ(stored("openaiApiKey"), "sk-openai");
  EXPECT_EQ(
      logs_.find(spdlog::level::warn, kTarget, "Could not remove migrated API keys from vostrel.json: cannot write")
          .size(),
      1u);
  EXPECT_EQ(read_json(file())["app_settings"]["openaiApiKey"], "sk-openai");  // moved again next time
  EXPECT_FALSE(logs_.mentions("sk-openai"));
}

// No Secret Service on the bus, and no bus at all: keys fall back to the file.
class SettingsCommandsWithoutKeyring : public SettingsCommands,
                                       public ::testing::WithParamInterface<test::SecretServiceMode> {
 protected:
  // The mode comes from the parameter: no Secret Service on the bus, or no bus at all.
  SettingsCommandsWithoutKeyring() : SettingsCommands(GetParam()) {}
};

// With no keyring, save writes the keys into the file exactly as sent and logs one warning.
TEST_P(SettingsCommandsWithoutKeyring, SaveKeepsTheKeysInTheFile) {
  auto sent = with_keys("sk-ant", "sk-oai", std::nullopt);
  auto saved = call("save_settings", {{"settings", sent.to_json_value()}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_json(file())["app_settings"], sent.to_json_value());
  EXPECT_EQ(cmds_.settings(), sent);
  auto warned =
      logs_.find(spdlog::level::warn, kSecrets, "OS credential store unavailable (Couldn't access platform storage: ");
  ASSERT_EQ(warned.size(), 1u);
  // The middle of the warning is the platform's own error text, which varies, so only its start
  // and end are checked.
  EXPECT_TRUE(warned[0].message.ends_with("); saving provider API keys in vostrel.json")) << warned[0].message;
  EXPECT_FALSE(logs_.mentions("sk-ant"));
}

// With no keyring, load answers the file's keys, keeps them in memory and leaves the file
// untouched, logging the "stay in" form of the warning.
TEST_P(SettingsCommandsWithoutKeyring, LoadAnswersTheFileAndLeavesItAlone) {
  auto in_file = with_keys("sk-ant", std::nullopt, "g-key");
  write_file(file(), {{"app_settings", in_file.to_json_value()}, {"schema_version", 2}});
  const auto before = read_json(file());
  auto got = call("get_settings");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, in_file.to_json_value());
  EXPECT_EQ(cmds_.settings(), in_file);
  EXPECT_EQ(read_json(file()), before);
  auto warned = logs_.find(spdlog::level::warn, kSecrets, "; provider API keys stay in vostrel.json");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].message.starts_with("OS credential store unavailable (Couldn't access platform storage: "));
}

// Runs each fallback test once per mode; the name generator gives each run a readable suffix.
INSTANTIATE_TEST_SUITE_P(Fallback, SettingsCommandsWithoutKeyring,
                         ::testing::Values(test::SecretServiceMode::kNoSecretService, test::SecretServiceMode::kNoBus),
                         [](const auto& info) {
                           return info.param == test::SecretServiceMode::kNoBus ? "NoBus" : "NoSecretService";
                         });

}  // namespace
}  // namespace vostrel
