/*
 * Joins preamble, conversation context, separator and request into one string, or returns the
 * request alone.
 */
#include "run/prompt.hpp"

namespace vostrel {

std::string compose_prompt(std::string_view prompt, std::string_view context) {
  if (context.empty()) return std::string(prompt);
  constexpr std::string_view kSeparator = "\n\n---\n\n";
  std::string out;
  // Reserving the exact total makes the appends below one allocation.
  out.reserve(CONVERSATION_PREAMBLE.size() + context.size() + kSeparator.size() + prompt.size());
  out.append(CONVERSATION_PREAMBLE).append(context).append(kSeparator).append(prompt);
  return out;
}

}  // namespace vostrel
