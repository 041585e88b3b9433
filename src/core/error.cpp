/*
 * Turns an AppError into the text a failed command sends: std::visit picks one fixed prefix per
 * kind, and to_json_value wraps that text as a JSON string.
 */
#include "core/error.hpp"

#include <nlohmann/json.hpp>

namespace vostrel {

namespace {
// Merges the lambdas into one visitor, so std::visit calls the overload matching each held
// alternative.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

std::string AppError::message() const {
  return std::visit(
      Overload{
          [](const Io& e) { return "IO error: " + e.cause; },
          [](const Json& e) { return "JSON error: " + e.cause; },
          [](const Framework& e) { return "Shell framework error: " + e.cause; },
          [](const Shell& e) { return "Shell error: " + e.cause; },
          [](const NoApiKey&) { return std::string("No Anthropic API key configured"); },
          [](const Argument& e) { return "invalid args `" + e.arg + "` for command `" + e.command + "`: " + e.cause; },
          [](const Other& e) { return e.text; },
      },
      v_);
}

nlohmann::json AppError::to_json_value() const { return nlohmann::json(message()); }

}  // namespace vostrel
