#include "page_bridge.hpp"

#include <glib.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "glib_ptr.hpp"

namespace vostrel::shell {

namespace {

using nlohmann::json;

auto log() { return logger("vostrel::shell"); }

Answer fail(std::string text) { return error_answer(AppError::other(std::move(text))); }

}  // namespace

bool json_depth_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character, a quote included, cannot end the string
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

PageBridge::PageBridge(Options options) : opt_(std::move(options)) {}

void PageBridge::handle(std::string_view text, Respond respond) {
  // Every refusal names the fault in the log (never the message itself, which
  // may hold a provider key) and answers the page with one text.
  auto malformed = [&](std::string_view why) {
    log()->warn("dropped a malformed page message ({} bytes): {}", text.size(), why);
    respond(fail(std::string(kMalformedMessageText)));
  };
  if (!json_depth_within(text, kMaxPageMessageDepth))
    return malformed(fmt::format("nested deeper than {} levels", kMaxPageMessageDepth));
  json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return malformed("not a JSON object");

  if (auto ready = message.find("ready"); ready != message.end()) {
    if (!ready->is_boolean()) return malformed(fmt::format("\"ready\" is {}, not a boolean", ready->type_name()));
    if (ready->get<bool>()) {
      if (opt_.on_ready) opt_.on_ready();
      return respond(json(nullptr));
    }
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end()) return malformed("no \"cmd\"");
  if (!cmd->is_string()) return malformed(fmt::format("\"cmd\" is {}, not a text", cmd->type_name()));

  Payload payload = json::object();
  if (auto args = message.find("args"); args != message.end()) payload = std::move(*args);
  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    if (!bytes->is_string()) return malformed(fmt::format("\"bytes\" is {}, not a text", bytes->type_name()));
    gsize len = 0;
    GBufferPtr raw(g_base64_decode(bytes->get_ref<const std::string&>().c_str(), &len));
    payload = std::vector<std::uint8_t>(raw.get(), raw.get() + len);
  }
  dispatch(cmd->get<std::string>(), std::move(payload), std::move(respond));
}

void PageBridge::dispatch(const std::string& cmd, Payload payload, Respond respond) {
  auto not_found = [&] { respond(fail(CommandTable::not_found_text(cmd))); };
  if (cmd.starts_with("plugin:")) {
    auto call = parse_plugin_command(cmd);
    if (!call) return not_found();
    // Only the embedded front end reaches here (the caller refused every other
    // origin), hence local content.
    if (!opt_.capability->allows(opt_.window_label, true, *call))
      return respond(fail(Capability::refusal_text(opt_.window_label, *call)));
    // Plugins read their arguments from an object; raw bytes or another JSON
    // value leave them with none, so each answers its own argument error.
    json* args = std::get_if<json>(&payload);
    for (auto& plugin : *opt_.plugins)
      if (plugin->name() == call->plugin) {
        if (!plugin->invoke(call->command, args ? std::move(*args) : json::object(), respond)) not_found();
        return;
      }
    return not_found();
  }
  if (!opt_.handler || !opt_.handler(cmd, std::move(payload), respond)) not_found();
}

}  // namespace vostrel::shell
