// The back end's error type. Its display text is exactly what the page receives
// when a command fails.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace vostrel {

class AppError {
 public:
  struct Io {
    std::string cause;
  };  // "IO error: {cause}"
  struct Json {
    std::string cause;
  };  // "JSON error: {cause}"
  struct Framework {
    std::string cause;
  };  // "Shell framework error: {cause}"
  struct Shell {
    std::string cause;
  };                   // "Shell error: {cause}"
  struct NoApiKey {};  // "No Anthropic API key configured"
  struct Argument {
    std::string arg;
    std::string command;
    std::string cause;
  };  // "invalid args `{arg}` for command `{command}`: {cause}"
  struct Other {
    std::string text;
  };  // the text as is

  using Variant = std::variant<Io, Json, Framework, Shell, NoApiKey, Argument, Other>;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> AppError(V&& v)
      : v_(std::forward<V>(v)) {}  // NOLINT(google-explicit-constructor)

  static AppError io(std::string cause) { return Io{std::move(cause)}; }
  static AppError json(std::string cause) { return Json{std::move(cause)}; }
  static AppError framework(std::string cause) { return Framework{std::move(cause)}; }
  static AppError shell(std::string cause) { return Shell{std::move(cause)}; }
  static AppError no_api_key() { return NoApiKey{}; }
  static AppError argument(std::string arg, std::string command, std::string cause) {
    return Argument{std::move(arg), std::move(command), std::move(cause)};
  }
  static AppError other(std::string text) { return Other{std::move(text)}; }

  [[nodiscard]] const Variant& variant() const { return v_; }
  [[nodiscard]] std::string message() const;
  // A JSON string holding `message()`: the form in which a failed command answers.
  [[nodiscard]] nlohmann::json to_json_value() const;

 private:
  Variant v_;
};

// What every fallible library function and command body returns. Functions
// returning it are [[nodiscard]]: a dropped Result is a failure nobody hears of.
template <class T>
using Result = std::expected<T, AppError>;

}  // namespace vostrel
