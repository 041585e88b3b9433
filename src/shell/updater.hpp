// Signed self-update: the feed named by the manifest, minisign signatures checked
// against the manifest's public key before anything is installed.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "manifest.hpp"

namespace vostrel::shell {

struct UpdateInfo {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // base64 of the .minisig file text
};

// The feed key of this build ("linux-x86_64").
[[nodiscard]] std::string_view update_target();

// -1, 0, 1 comparing dotted versions ("0.2.10" > "0.2.9"); a pre-release
// ("1.0.0-beta") sorts before its release.
[[nodiscard]] int compare_versions(std::string_view a, std::string_view b);

// A feed document: `version`, `notes`, `pub_date`, and either `platforms`
// {target: {url, signature}} or `url` and `signature` at the top. nullopt when
// it offers nothing newer than `current`.
[[nodiscard]] Result<std::optional<UpdateInfo>> parse_feed(const nlohmann::json& feed, std::string_view current,
                                                           std::string_view target);

// Asks the endpoints in order; HTTP 204 means no update. An error when none answered.
[[nodiscard]] Result<std::optional<UpdateInfo>> check_for_update(const UpdaterConfig& cfg, std::string_view current);

// Verifies `data` against a minisign signature file (`signature_b64`: base64 of
// the .minisig text) and public key (`pubkey_b64`: base64 of the .pub text).
// Both the Ed25519 form ("Ed") and the BLAKE2b-prehashed form ("ED") are
// accepted; the trusted comment's global signature is checked too.
[[nodiscard]] Result<void> verify_minisign(std::span<const unsigned char> data, std::string_view pubkey_b64,
                                           std::string_view signature_b64);

// Downloads the package to a temporary file beside `program` (default: the
// running program) and verifies it; the file is removed again when the
// signature does not verify.
[[nodiscard]] Result<std::filesystem::path> download_update(const UpdateInfo& update, std::string_view pubkey_b64,
                                                            std::optional<std::filesystem::path> program = {});

// Replaces `program` (default: the running program's file) with the verified
// package, atomically.
[[nodiscard]] Result<void> install_update(const std::filesystem::path& package,
                                          std::optional<std::filesystem::path> program = {});

// Feed and package addresses must be https with a host, or plain http to the
// host 127.0.0.1 or localhost (the local profile's fake service) with no user
// part. The address is parsed, not compared by its text.
[[nodiscard]] bool is_allowed_update_url(std::string_view url);

}  // namespace vostrel::shell
