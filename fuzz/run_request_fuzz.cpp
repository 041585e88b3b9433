// The run commands' arguments as the command table hands them over: any JSON
// the page sends as run_agent_stream's or run_agent's arguments. Reading either
// never throws; a request that is read has the members it promises.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "runner/run_request.hpp"

using namespace vostrel;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  json args = json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
  if (args.is_discarded()) return 0;
  CommandContext stream{"run_agent_stream", args, nullptr, nullptr, nullptr};
  if (auto req = RunStreamRequest::read(stream); req) {
    if (req->attachments)
      for (const auto& a : *req->attachments) (void)a.filename.size();
  } else if (req.error().message().empty()) {
    fuzz::broken("an argument error without a text");
  }
  CommandContext agent{"run_agent", std::move(args), nullptr, nullptr, nullptr};
  if (auto req = RunAgentRequest::read(agent); !req && req.error().message().empty())
    fuzz::broken("an argument error without a text");
  return 0;
}
