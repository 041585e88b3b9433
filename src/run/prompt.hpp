// The prompt an agent receives: the recent conversation, when there is one, put
// ahead of the request with a fixed preamble telling the model what it is.
#pragma once

#include <string>
#include <string_view>

namespace vostrel {

inline constexpr std::string_view CONVERSATION_PREAMBLE =
    "Below is the recent conversation history for context. Respond ONLY to the final user "
    "message. Be conversational and concise \u2014 reply directly to the user as a chat "
    "participant. Do NOT narrate your thought process, planning steps, or internal reasoning. "
    "Do NOT describe actions you would take (e.g. \"I should...\", \"Let me...\", \"I "
    "will...\"). Just answer.\n\n";

// CONVERSATION_PREAMBLE, the context, "\n\n---\n\n" and the prompt; the prompt alone
// when the context is empty.
std::string compose_prompt(std::string_view prompt, std::string_view conversation_context);

}  // namespace vostrel
