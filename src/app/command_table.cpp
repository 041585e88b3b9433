/*
 * Turns command outcomes into what the page sees and dispatches commands by name. It holds the
 * wording for argument and type errors, the conversion of a Result into an Answer, and the
 * name-to-body table. invoke looks up a name and packs the payload, app handle, state and runtime
 * into a heap-held CommandContext. It then spawns the body on the runtime, and that task turns the
 * outcome, or any exception, into one Answer passed to respond.
 */
#include "app/command_table.hpp"

#include "core/log.hpp"

namespace vostrel {

// Example: 5 checked against "a string" gives "invalid type: integer `5`, expected a string". A
// string is shown through dump(), so it keeps its JSON quotes and escapes. Any type not listed
// falls to the byte-array wording.
std::string json_type_error(const nlohmann::json& found, std::string_view expected) {
  std::string what;
  switch (found.type()) {
    case nlohmann::json::value_t::null:
      what = "null";
      break;
    case nlohmann::json::value_t::boolean:
      what = fmt::format("boolean `{}`", found.get<bool>());
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      what = fmt::format("integer `{}`", found.dump());
      break;
    case nlohmann::json::value_t::number_float:
      what = fmt::format("floating point `{}`", found.dump());
      break;
    case nlohmann::json::value_t::string:
      what = fmt::format("string {}", found.dump());
      break;
    case nlohmann::json::value_t::array:
      what = "sequence";
      break;
    case nlohmann::json::value_t::object:
      what = "map";
      break;
    default:
      what = "byte array";
      break;
  }
  return fmt::format("invalid type: {}, expected {}", what, expected);
}

AppError argument_error(std::string_view arg, std::string_view command, std::string_view cause) {
  return AppError::argument(std::string(arg), std::string(command), std::string(cause));
}

Result<const nlohmann::json*> detail::argument_object(const CommandContext& ctx, std::string_view name) {
  // Any JSON value passes here, arrays and scalars included; required_arg and optional_arg test
  // is_object themselves.
  if (const auto* obj = std::get_if<nlohmann::json>(&ctx.payload)) return obj;
  return std::unexpected(argument_error(
      name, ctx.command,
      fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", ctx.command, name)));
}

Answer to_answer(Result<nlohmann::json> result) {
  if (result) return std::move(*result);
  return error_answer(result.error());
}

Answer error_answer(const AppError& error) { return std::unexpected(error.to_json_value()); }

std::string CommandTable::not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

CommandTable::CommandTable(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state, Runtime& runtime)
    : app_(std::move(app)), state_(std::move(state)), runtime_(runtime) {}

// Adding a name a second time replaces the earlier body.
void CommandTable::add(std::string name, CommandBody body) { commands_[std::move(name)] = std::move(body); }

bool CommandTable::invoke(const std::string& command, Payload payload, std::function<void(Answer)> respond) {
  auto it = commands_.find(command);
  if (it == commands_.end()) return false;
  // The context is held by a shared_ptr captured in the task, so it outlives this call and stays
  // valid while the body is suspended.
  auto ctx = std::make_shared<CommandContext>(CommandContext{command, std::move(payload), app_, state_, &runtime_});
  // The body is captured by copy, so replacing it with add later does not change a command that is
  // already running.
  runtime_.spawn([body = it->second, ctx, respond = std::move(respond)]() -> asio::awaitable<void> {
    Answer answer;
    try {
      // An exception from the body or from to_answer ends in the catch, so respond runs once
      // either way.
      answer = to_answer(co_await body(*ctx));
    } catch (...) {
      // A crashing body is answered to its own caller; the dispatcher goes on.
      auto text = describe_panic(std::current_exception());
      logger("vostrel_lib::commands")->error("command {} failed: {}", ctx->command, text);
      answer = error_answer(AppError::other(std::move(text)));
    }
    respond(std::move(answer));
  });
  return true;
}

}  // namespace vostrel
