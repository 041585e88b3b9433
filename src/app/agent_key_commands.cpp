/*
 * Implements the two agent-key commands. Each one reads agentId, maps it through agent_key_account
 * to a credential-store account, and runs the store call through run_blocking. get_agent_key
 * answers the secret text or null. set_agent_key checks an optional key with
 * is_storable_agent_key, then stores it through set_secret, or deletes the entry when the key is
 * absent or null. register_agent_key_commands binds both bodies into the table.
 */
#include "app/agent_key_commands.hpp"

#include "build_config.hpp"
#include "platform/credential_store.hpp"
#include "app/secrets.hpp"

namespace vostrel {

namespace {

using Reply = asio::awaitable<Result<nlohmann::json>>;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

Reply get_agent_key(CommandContext& ctx) {
  auto id = required_arg<std::string>(ctx, "agentId");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto account = agent_key_account(*id);
  if (!account) co_return std::unexpected(std::move(account.error()));
  // The lambda captures its own store handle and a copy of the account, so it does not depend on
  // this coroutine frame while the call runs elsewhere.
  auto read = [store = credential_store(), account = *account] { return get_secret(*store, account); };
  auto secret = co_await run_blocking(*ctx.runtime, std::move(read));
  if (!secret) co_return std::unexpected(std::move(secret.error()));
  // get_secret folds a missing or empty entry into none, which the page receives as null rather
  // than as an error.
  if (!*secret) co_return nlohmann::json(nullptr);
  co_return nlohmann::json(std::move(**secret));
}

Reply set_agent_key(CommandContext& ctx) {
  auto id = required_arg<std::string>(ctx, "agentId");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto key = optional_arg<std::string>(ctx, "key");
  if (!key) co_return std::unexpected(std::move(key.error()));
  // The id is checked before the key; nothing is written when either fails.
  auto account = agent_key_account(*id);
  if (!account) co_return std::unexpected(std::move(account.error()));
  // An absent or null key skips this check and deletes the entry further on. Example: a 250-byte
  // key fails the 200-byte cap, and nothing is written.
  if (*key && !is_storable_agent_key(**key)) co_return std::unexpected(AppError::other("not a Vostrel API key"));
  auto write = [store = credential_store(), account = *account, key = *key] {
    return set_secret(*store, account, key);
  };
  auto done = co_await run_blocking(*ctx.runtime, std::move(write));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return nlohmann::json(nullptr);
}

}  // namespace

Result<std::string> agent_key_account(std::string_view agent_id) {
  // Only the 36-character form passes. Example: "123E4567-E89B-12D3-A456-426614174000" yields
  // "agentKey:123e4567-e89b-12d3-a456-426614174000", while a braced id fails here on length.
  if (agent_id.size() != 36) return std::unexpected(AppError::other("agent_id must be a UUID"));
  std::string account = "agentKey:";
  for (std::size_t i = 0; i < agent_id.size(); ++i) {
    char c = agent_id[i];
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? c != '-' : !is_hex(c)) return std::unexpected(AppError::other("agent_id must be a UUID"));
    // Only A-Z is lowered, so ids that differ only in the case of their hex digits share one
    // account.
    account += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return account;
}

bool is_storable_agent_key(std::string_view key) {
  // Both bounds count bytes, and the prefix test is case-sensitive.
  return key.size() >= 3 && key.size() <= 200 && key.starts_with(build::kKeyPrefix);
}

void register_agent_key_commands(CommandTable& table) {
  table.add("get_agent_key", get_agent_key);
  table.add("set_agent_key", set_agent_key);
}

}  // namespace vostrel
