/*
 * Finds the local OpenClaw gateway from its JSON config file and streams one chat-completions
 * request to it. read_gateway_config resolves the home folder, reads and checks the file, and
 * yields the gateway URL and an optional token. stream_openclaw_chat then posts the system and
 * user messages. It feeds a 2xx body through an SseReader that emits each first choice's content
 * delta, and reads an error body only up to the shown limit. Every failure ends the run through
 * events.fail with one message.
 */
#include "models/openclaw.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "models/bounded_text.hpp"
#include "models/sse.hpp"
#include "platform/http_client.hpp"
#include "platform/read_file.hpp"
#include "core/path_text.hpp"
#include "core/utf8.hpp"

namespace vostrel {
namespace {

using nlohmann::json;

std::filesystem::path home_folder() {
  // HOME comes first, then USERPROFILE. A value that is not valid UTF-8 is skipped as if unset;
  // with neither set, "." is used, giving ./.openclaw/openclaw.json.
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    if (value && is_valid_utf8(value)) return value;
  }
  return ".";
}

// nlohmann's texts start with "[json.exception.parse_error.101] "; the rest is the
// readable part.
std::string parse_error_text(const json::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace

Result<GatewayConfig> read_gateway_config() {
  const auto path = home_folder() / ".openclaw" / "openclaw.json";
  // The same display text of the path is used in every error message.
  const std::string shown = path_text_utf8(path);
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A status error is reported as "not found" too, not as a read failure.
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    return std::unexpected(AppError::other(
        fmt::format("OpenClaw config not found at {}. Install OpenClaw and run `openclaw gateway start`.", shown)));
  }
  auto text = platform::read_whole_file(path);
  if (!text)
    return std::unexpected(AppError::other(fmt::format("Failed to read {}: {}", shown, text.error().message())));
  // Checked before parsing, so a file that is not UTF-8 gets its own message rather than a JSON
  // error.
  if (!is_valid_utf8(*text))
    return std::unexpected(AppError::other(fmt::format("Failed to read {}: the file is not valid UTF-8", shown)));
  json doc;
  try {
    doc = json::parse(*text);
  } catch (const json::exception& e) {  // a number too large for a double is out_of_range, not parse_error
    return std::unexpected(AppError::other(fmt::format("Invalid JSON in {}: {}", shown, parse_error_text(e))));
  }

  std::uint64_t port = kDefaultGatewayPort;
  std::string token;
  if (doc.is_object() && doc.contains("gateway") && doc["gateway"].is_object()) {
    const json& gateway = doc["gateway"];
    // Only an unsigned integer is taken. A negative number, a float or a string such as "18789"
    // keeps the default port.
    if (const auto p = gateway.find("port"); p != gateway.end() && p->is_number_unsigned())
      port = p->get<std::uint64_t>();
    if (const auto auth = gateway.find("auth"); auth != gateway.end() && auth->is_object()) {
      // A token that is absent or not a string stays empty, and then no Authorization header is
      // sent.
      if (const auto t = auth->find("token"); t != auth->end() && t->is_string()) token = t->get<std::string>();
    }
  }
  // The port is not range-checked: one above 65535 makes the request fail.
  return GatewayConfig{fmt::format("http://127.0.0.1:{}", port), std::move(token)};
}

void stream_openclaw_chat(RunEvents& events, const GatewayConfig& config, const std::string& system_prompt,
                          const std::string& prompt, const OpenClawOptions& options) {
  auto client = http::Client::create();
  if (!client) return events.fail("OpenClaw request failed: " + client.error().message());

  json messages = json::array();
  // An empty system prompt sends only the user message.
  if (!system_prompt.empty()) messages.push_back(json{{"role", "system"}, {"content", system_prompt}});
  messages.push_back(json{{"role", "user"}, {"content", prompt}});

  http::Request request;
  request.method = "POST";
  request.url = config.url + "/v1/chat/completions";
  request.headers.push_back({"Content-Type", "application/json"});
  if (!config.token.empty()) request.headers.push_back({"Authorization", "Bearer " + config.token});
  request.body = json{{"model", "default"}, {"stream", true}, {"messages", std::move(messages)}}.dump();
  // Only the overall limit is set here; connect and read limits stay as the Request has them.
  request.limits.total = options.total_timeout;

  // Always returns true, so only "[DONE]" or the body's end stops reading. Unparseable payloads,
  // and chunks without a string choices[0].delta.content, are passed over silently.
  SseReader reader([&](std::string_view payload) {
    const json chunk = json::parse(payload, nullptr, false);
    if (chunk.is_discarded() || !chunk.is_object()) return true;
    const auto choices = chunk.find("choices");
    if (choices == chunk.end() || !choices->is_array() || choices->empty()) return true;
    // Only the first choice is read; any others are ignored.
    const json& first = (*choices)[0];
    if (!first.is_object() || !first.contains("delta") || !first["delta"].is_object()) return true;
    const json& delta = first["delta"];
    if (const auto content = delta.find("content"); content != delta.end() && content->is_string()) {
      events.delta(content->get_ref<const std::string&>());
    }
    return true;
  });

  std::optional<http::ResponseHead> head;
  BoundedText error_body(kMaxShownErrorBodyBytes);
  const auto sent = client->send(
      request,
      [&](const http::ResponseHead& h) {
        head = h;
        return true;
      },
      [&](std::string_view piece) {
        // Relies on the head callback having run before any body piece. A non-2xx body goes to the
        // bounded reader, which stops at the shown limit.
        if (head->status < 200 || head->status > 299) return error_body.take(piece);  // stops once what is shown is had
        return reader.feed(piece) == SseReader::State::Reading;
      });

  if (!head) {
    // A send that succeeded without a head fails with its own text, separate from a connection
    // failure.
    if (sent) return events.fail("OpenClaw request failed: the gateway sent no response");
    // Only a connect failure gets the hint naming the gateway URL and how to start it.
    if (sent.error().kind == http::Error::Kind::Connect) {
      return events.fail(
          fmt::format("Cannot connect to OpenClaw gateway at {}. Make sure it's running: `openclaw "
                      "gateway start`",
                      config.url));
    }
    return events.fail("OpenClaw request failed: " + sent.error().message);
  }
  if (head->status < 200 || head->status > 299) {
    // The error body is shown only when the send completed; a broken read shows it empty.
    const std::string text = sent ? error_body.text(head->header("content-type")) : std::string();
    return events.fail(fmt::format("OpenClaw returned {}: {}", http::status_text(head->status), text));
  }
  // A read failure after a 2xx head fails the run, even though deltas may already have been sent.
  if (!sent) return events.fail("Stream read error: " + sent.error().message);
  // No usage is reported for this service, only done.
  events.done();
}

}  // namespace vostrel
