// The command dispatcher: the page invokes a command by name with a JSON object
// of camelCase arguments and gets back a JSON value or an error text.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"

namespace vostrel {

class AppState;

// What the shell delivers: normally a JSON object, possibly raw bytes.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// The answer to one invocation: a JSON value on success, a JSON value (a string
// holding the error text) on failure.
using Answer = std::expected<nlohmann::json, nlohmann::json>;

struct CommandContext {
  std::string command;
  Payload payload;
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<AppState> state;
  Runtime* runtime = nullptr;
};

// A command body. Its error is what the page receives (argument errors
// included), as `AppError::message()`; the table alone makes that text.
using CommandBody = std::function<asio::awaitable<Result<nlohmann::json>>(CommandContext&)>;

// The page's form of a command's outcome: the value, or the error's text as a
// JSON string. Every answer the page receives, from a command, a plugin or the
// bridge itself, is made through these two.
[[nodiscard]] Answer to_answer(Result<nlohmann::json> result);
[[nodiscard]] Answer error_answer(const AppError& error);

// "invalid type: integer `5`, expected a string": the cause text of a value of
// the wrong JSON type, shared by every decoder so the page sees one wording.
[[nodiscard]] std::string json_type_error(const nlohmann::json& found, std::string_view expected);

// Decodes one argument's JSON value into T; the error (AppError::Other) is the
// JSON library's description of the fault, which required_arg and optional_arg
// wrap into the argument error. Specialise for records with their own reading rules.
template <class T>
struct ArgDecoder {
  [[nodiscard]] static Result<T> decode(const nlohmann::json& j) {
    try {
      return j.get<T>();
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(AppError::other(e.what()));
    }
  }
};

template <>
struct ArgDecoder<std::string> {
  [[nodiscard]] static Result<std::string> decode(const nlohmann::json& j) {
    if (j.is_string()) return j.get<std::string>();
    return std::unexpected(AppError::other(json_type_error(j, "a string")));
  }
};

template <>
struct ArgDecoder<bool> {
  [[nodiscard]] static Result<bool> decode(const nlohmann::json& j) {
    if (j.is_boolean()) return j.get<bool>();
    return std::unexpected(AppError::other(json_type_error(j, "a boolean")));
  }
};

// "invalid args `{arg}` for command `{command}`: {cause}".
[[nodiscard]] AppError argument_error(std::string_view arg, std::string_view command, std::string_view cause);

namespace detail {
// The JSON object of the arguments, or the argument error of a bytes payload.
[[nodiscard]] Result<const nlohmann::json*> argument_object(const CommandContext& ctx, std::string_view name);
}  // namespace detail

// Required argument: must be present (null is present and then fails the type check).
template <class T>
[[nodiscard]] Result<T> required_arg(const CommandContext& ctx, std::string_view name) {
  auto obj = detail::argument_object(ctx, name);
  if (!obj) return std::unexpected(std::move(obj.error()));
  auto it = (*obj)->is_object() ? (*obj)->find(name) : (*obj)->end();
  if (!(*obj)->is_object() || it == (*obj)->end())
    return std::unexpected(
        argument_error(name, ctx.command, fmt::format("command {} missing required key {}", ctx.command, name)));
  auto v = ArgDecoder<T>::decode(*it);
  if (!v) return std::unexpected(argument_error(name, ctx.command, v.error().message()));
  return std::move(*v);
}

// Optional argument: absent or null both mean none.
template <class T>
[[nodiscard]] Result<std::optional<T>> optional_arg(const CommandContext& ctx, std::string_view name) {
  auto obj = detail::argument_object(ctx, name);
  if (!obj) return std::unexpected(std::move(obj.error()));
  if (!(*obj)->is_object()) return std::optional<T>{};
  auto it = (*obj)->find(name);
  if (it == (*obj)->end() || it->is_null()) return std::optional<T>{};
  auto v = ArgDecoder<T>::decode(*it);
  if (!v) return std::unexpected(argument_error(name, ctx.command, v.error().message()));
  return std::optional<T>(std::move(*v));
}

class CommandTable {
 public:
  CommandTable(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state, Runtime& runtime);

  void add(std::string name, CommandBody body);

  // Exact, case-sensitive match. Unknown name: false, nothing started (the shell
  // rejects with `not_found_text`). Known: the command starts as its own task
  // and `respond` is called exactly once, from a worker thread.
  bool invoke(const std::string& command, Payload payload, std::function<void(Answer)> respond);

  [[nodiscard]] static std::string not_found_text(std::string_view command);

 private:
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<AppState> state_;
  Runtime& runtime_;
  std::map<std::string, CommandBody, std::less<>> commands_;
};

// The table of the shipped program, every command registered.
[[nodiscard]] std::unique_ptr<CommandTable> make_command_table(std::shared_ptr<AppHandle> app,
                                                               std::shared_ptr<AppState> state, Runtime& runtime);

}  // namespace vostrel
