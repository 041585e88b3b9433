// The arguments of the two run commands, read from the page's JSON object.
// Arguments are read one at a time in the command's order; the first that is
// missing or mistyped ends the command with the argument error, before anything
// of the run is started.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runner/agent_providers.hpp"
#include "models/attachments.hpp"
#include "app/command_table.hpp"

namespace vostrel {

// Object form (the five fields by name, other keys ignored) or array form
// (exactly five elements in field order: id, filename, mimeType, fileSize,
// blobUrl). fileSize must be a non-negative integer without fraction or exponent.
[[nodiscard]] Result<AttachmentInfo> attachment_from_json(const nlohmann::json& j);

template <>
struct ArgDecoder<std::vector<AttachmentInfo>> {
  [[nodiscard]] static Result<std::vector<AttachmentInfo>> decode(const nlohmann::json& j);
};

// run_agent_stream's fifteen arguments.
struct RunStreamRequest {
  std::string prompt;
  std::string project_dir;
  std::string response_id;
  std::string system_prompt;
  std::string conversation_context;
  std::optional<std::string> agent_provider;
  std::optional<std::string> custom_command;
  std::optional<std::string> capability;
  std::optional<std::string> execution_mode;
  std::optional<std::vector<AttachmentInfo>> attachments;
  std::optional<std::string> session_id;
  std::optional<bool> continue_session;
  std::optional<ClientApiKeys> client_api_keys;
  std::optional<std::string> auth_token;
  std::optional<std::string> network_key;

  // The error is the argument error the page receives.
  [[nodiscard]] static Result<RunStreamRequest> read(const CommandContext& ctx);
};

// run_agent's six arguments.
struct RunAgentRequest {
  std::string prompt;
  std::string project_dir;
  std::optional<std::string> agent_provider;
  std::optional<std::string> custom_command;
  std::optional<std::string> capability;
  std::optional<ClientApiKeys> client_api_keys;

  [[nodiscard]] static Result<RunAgentRequest> read(const CommandContext& ctx);
};

}  // namespace vostrel
