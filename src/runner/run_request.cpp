/*
 * Decodes the two run commands' arguments, and the attachment records they carry, from JSON into
 * typed requests. Each read() takes its arguments in a fixed order through take(), which stops at
 * the first failure and keeps its error. Attachments are decoded one element at a time by
 * attachment_from_json. It collects pointers to the five field values from either an object or an
 * array and hands them to from_fields, which fills the record. Error texts name the field and
 * describe the JSON value that was found.
 */
#include "runner/run_request.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vostrel {

using nlohmann::json;

namespace {

// This order is both the array form's element order and the index from_fields uses: index 3 is the
// size, and every other index is a text.
constexpr std::array<const char*, 5> kAttachmentFields = {"id", "filename", "mimeType", "fileSize", "blobUrl"};

// Signed integers and floats are described with their value: -5 gives "integer `-5`" and 2.5 gives
// "floating point `2.5`". Every other value, unsigned integers included, gets the library's type
// name.
std::string type_name(const json& j) {
  if (j.is_number_integer() && !j.is_number_unsigned()) return fmt::format("integer `{}`", j.dump());
  if (j.is_number_float()) return fmt::format("floating point `{}`", j.dump());
  return j.type_name();
}

Result<std::string> text_field(const json& j, const char* field) {
  if (!j.is_string())
    return std::unexpected(
        AppError::other(fmt::format("invalid type: {} for field `{}`, expected a string", type_name(j), field)));
  return j.get<std::string>();
}

// For example, -1 is a signed integer whose int64 value is below zero, so it fails with "invalid
// type: integer `-1`". A float such as 3.0 fails too, since it is neither integer kind.
Result<std::uint64_t> size_field(const json& j) {
  // A value built in code rather than parsed may hold a non-negative size signed.
  bool non_negative = j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0);
  if (!non_negative)
    return std::unexpected(
        AppError::other(fmt::format("invalid type: {} for field `fileSize`, expected u64", type_name(j))));
  return j.get<std::uint64_t>();
}

Result<AttachmentInfo> from_fields(const std::array<const json*, 5>& v) {
  AttachmentInfo a;
  // The nullptr at index 3 stands where fileSize goes, which the loop fills from size_field and
  // never through this array.
  std::string* texts[] = {&a.id, &a.filename, &a.mime_type, nullptr, &a.blob_url};
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i == 3) {
      auto size = size_field(*v[i]);
      if (!size) return std::unexpected(std::move(size.error()));
      a.file_size = *size;
      continue;
    }
    // The field name comes from kAttachmentFields, so an error in the array form also names the
    // field, not the index.
    auto t = text_field(*v[i], kAttachmentFields[i]);
    if (!t) return std::unexpected(std::move(t.error()));
    *texts[i] = std::move(*t);
  }
  return a;
}

// Reads one argument into `out`, stopping at the first error.
template <class T>
bool take(Result<T> v, T& out, std::optional<AppError>& error) {
  if (!v) {
    error = std::move(v.error());
    return false;
  }
  out = std::move(*v);
  return true;
}

}  // namespace

Result<AttachmentInfo> attachment_from_json(const json& j) {
  std::array<const json*, 5> v{};
  // Only the five names are looked up, so other keys are ignored. The first one missing, in field
  // order, ends the decode with its name.
  if (j.is_object()) {
    for (std::size_t i = 0; i < kAttachmentFields.size(); ++i) {
      auto it = j.find(kAttachmentFields[i]);
      if (it == j.end())
        return std::unexpected(AppError::other(fmt::format("missing field `{}`", kAttachmentFields[i])));
      v[i] = &*it;
    }
    return from_fields(v);
  }
  if (j.is_array()) {
    if (j.size() != 5)
      return std::unexpected(
          AppError::other(fmt::format("invalid length {}, expected struct AttachmentInfo with 5 elements", j.size())));
    for (std::size_t i = 0; i < 5; ++i) v[i] = &j[i];
    return from_fields(v);
  }
  return std::unexpected(
      AppError::other(fmt::format("invalid type: {}, expected struct AttachmentInfo", type_name(j))));
}

Result<std::vector<AttachmentInfo>> ArgDecoder<std::vector<AttachmentInfo>>::decode(const json& j) {
  if (!j.is_array())
    return std::unexpected(AppError::other(fmt::format("invalid type: {}, expected a sequence", type_name(j))));
  std::vector<AttachmentInfo> out;
  // The first element that fails ends the decode with its error; no partial list is returned.
  out.reserve(j.size());
  for (const auto& item : j) {
    auto a = attachment_from_json(item);
    if (!a) return std::unexpected(std::move(a.error()));
    out.push_back(std::move(*a));
  }
  return out;
}

Result<RunStreamRequest> RunStreamRequest::read(const CommandContext& ctx) {
  RunStreamRequest r;
  std::optional<AppError> e;
  // Each take runs only after every earlier one succeeded, so e holds the first failure and later
  // arguments are never read.
  if (take(required_arg<std::string>(ctx, "prompt"), r.prompt, e) &&
      take(required_arg<std::string>(ctx, "projectDir"), r.project_dir, e) &&
      take(required_arg<std::string>(ctx, "responseId"), r.response_id, e) &&
      take(required_arg<std::string>(ctx, "systemPrompt"), r.system_prompt, e) &&
      take(required_arg<std::string>(ctx, "conversationContext"), r.conversation_context, e) &&
      take(optional_arg<std::string>(ctx, "agentProvider"), r.agent_provider, e) &&
      take(optional_arg<std::string>(ctx, "customCommand"), r.custom_command, e) &&
      take(optional_arg<std::string>(ctx, "capability"), r.capability, e) &&
      take(optional_arg<std::string>(ctx, "executionMode"), r.execution_mode, e) &&
      take(optional_arg<std::vector<AttachmentInfo>>(ctx, "attachments"), r.attachments, e) &&
      take(optional_arg<std::string>(ctx, "sessionId"), r.session_id, e) &&
      take(optional_arg<bool>(ctx, "continueSession"), r.continue_session, e) &&
      take(optional_arg<ClientApiKeys>(ctx, "clientApiKeys"), r.client_api_keys, e) &&
      take(optional_arg<std::string>(ctx, "authToken"), r.auth_token, e) &&
      take(optional_arg<std::string>(ctx, "networkKey"), r.network_key, e))
    return r;
  // This is reached only when some take returned false, and that take always stores its error, so
  // e is set here.
  return std::unexpected(std::move(*e));
}

// Uses the same first-error chain as RunStreamRequest::read, over the six arguments of run_agent.
Result<RunAgentRequest> RunAgentRequest::read(const CommandContext& ctx) {
  RunAgentRequest r;
  std::optional<AppError> e;
  if (take(required_arg<std::string>(ctx, "prompt"), r.prompt, e) &&
      take(required_arg<std::string>(ctx, "projectDir"), r.project_dir, e) &&
      take(optional_arg<std::string>(ctx, "agentProvider"), r.agent_provider, e) &&
      take(optional_arg<std::string>(ctx, "customCommand"), r.custom_command, e) &&
      take(optional_arg<std::string>(ctx, "capability"), r.capability, e) &&
      take(optional_arg<ClientApiKeys>(ctx, "clientApiKeys"), r.client_api_keys, e))
    return r;
  return std::unexpected(std::move(*e));
}

}  // namespace vostrel
