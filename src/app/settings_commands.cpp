#include "app/settings_commands.hpp"

#include "core/log.hpp"
#include "platform/credential_store.hpp"
#include "app/secrets.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "app/store.hpp"

namespace vostrel {

namespace {

using Reply = asio::awaitable<Result<nlohmann::json>>;

auto log() { return logger("vostrel_lib::commands::settings_commands"); }

// The record stored in the file, when there is a readable one.
std::optional<AppSettings> stored_settings(const AppHandle& app) {
  auto store = open_store(app, kSettingsFile);
  if (!store) return std::nullopt;
  auto value = (*store)->get("app_settings");
  if (!value) return std::nullopt;
  auto record = AppSettings::from_json_value(*value);
  if (!record) return std::nullopt;
  return std::move(*record);
}

Reply get_settings(CommandContext& ctx) {
  auto from_file = stored_settings(*ctx.app);
  if (!from_file) {
    // Nothing readable stored (first start, deleted or damaged file): answer what
    // the process holds, without touching the credential store.
    AppSettings current = *co_await ctx.state->settings().read();
    co_return current.to_json_value();
  }

  auto hydrate = [store = credential_store(), record = *from_file] { return hydrate_settings_secrets(*store, record); };
  auto hydrated = co_await run_blocking(*ctx.runtime, std::move(hydrate));
  if (!hydrated) co_return std::unexpected(std::move(hydrated.error()));

  if (hydrated->stripped) {
    // The write gets a job of its own so that its crash is told apart from its
    // failure: a crash fails the command, a failed write only warns.
    auto write = [app = ctx.app, record = *hydrated->stripped]() -> std::optional<AppError> {
      if (auto w = write_settings_store(*app, record); !w) return std::move(w.error());
      return std::nullopt;
    };
    auto written = co_await run_blocking(*ctx.runtime, std::move(write));
    if (!written) co_return std::unexpected(std::move(written.error()));
    // The keys are safe in the credential store; the next load moves them again.
    if (*written) log()->warn("Could not remove migrated API keys from vostrel.json: {}", (*written)->message());
  }

  {
    auto guard = co_await ctx.state->settings().write();
    *guard = hydrated->runtime;
  }
  co_return hydrated->runtime.to_json_value();
}

Reply save_settings(CommandContext& ctx) {
  auto record = required_arg<AppSettings>(ctx, "settings");
  if (!record) co_return std::unexpected(std::move(record.error()));

  auto strip = [store = credential_store(), copy = *record] { return strip_settings_secrets(*store, copy); };
  auto to_file = co_await run_blocking(*ctx.runtime, std::move(strip));
  if (!to_file) co_return std::unexpected(std::move(to_file.error()));

  auto write = [app = ctx.app, file_record = std::move(*to_file)] { return write_settings_store(*app, file_record); };
  auto written = co_await run_blocking(*ctx.runtime, std::move(write));
  if (!written) co_return std::unexpected(std::move(written.error()));  // AppState keeps the previous record

  {
    auto guard = co_await ctx.state->settings().write();
    *guard = std::move(*record);  // keys included: agent runs resolve them from here
  }
  co_return nlohmann::json(nullptr);
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add("get_settings", get_settings);
  table.add("save_settings", save_settings);
}

}  // namespace vostrel
