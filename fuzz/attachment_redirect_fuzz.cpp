// The attachment download: the service's answer to the download path (a
// redirect whose Location is the file's storage address) and the storage's
// answer for a text file (any content type, any bytes). Both servers are one
// real HTTP server on 127.0.0.1; the fuzzed Location is always a path on it, so
// no input can send a request off this machine.
//
// Input: "<mime selector byte><id>\n<location path>\n<content type>\n<body>".
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "models/attachments.hpp"
#include "fuzz_support.hpp"
#include "core/utf8.hpp"

using namespace vostrel;

namespace {

struct Exchange {
  std::string location;
  std::string content_type;
  std::string body;
};

struct Server {
  httplib::Server http;
  int port = 0;
  std::thread thread;
  std::mutex mu;
  Exchange next;

  Server() {
    http.Get(R"(/api/attachments/.*)", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu);
      res.status = 302;
      res.set_header("Location", next.location);
    });
    http.Get(R"(/(?!api/).*)", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu);
      res.set_content(next.body, next.content_type);
    });
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
    // The socket listens from bind on: a request made before the accept loop runs waits in the backlog.
  }
  ~Server() {
    http.stop();
    thread.join();
  }
};

std::string_view take_line(std::string_view& rest) {
  auto nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server server;
  if (size == 0) return 0;
  static constexpr const char* mimes[] = {"text/plain", "application/json", "image/png", "application/pdf",
                                          "application/octet-stream"};
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  AttachmentInfo a;
  a.id = std::string(take_line(rest));
  a.filename = "notes.txt";
  a.mime_type = mimes[data[0] % std::size(mimes)];
  a.file_size = rest.size();
  std::string origin = "http://127.0.0.1:" + std::to_string(server.port);
  {
    std::lock_guard lock(server.mu);
    server.next.location = origin + "/" + std::string(take_line(rest));
    server.next.content_type = std::string(take_line(rest));
    server.next.body = std::string(rest);
  }
  AttachmentOptions options;
  options.storage_origin = origin;
  auto built = build_content_blocks({a}, origin, std::string("token"), options);
  if (!built) fuzz::broken("a server that answers at once read as stalled");
  const auto& blocks = *built;
  if (blocks.size() != 1) fuzz::broken("not one block per attachment");
  const auto& block = blocks[0];
  if (block.value("type", "") == "text") {
    const auto& text = block["text"];
    if (!text.is_string() || !is_valid_utf8(text.get_ref<const std::string&>()))
      fuzz::broken("an inlined text is not UTF-8");
    if (text.get_ref<const std::string&>().size() > kMaxInlinedTextBytes + 1000)
      fuzz::broken("an inlined text longer than the limit");
  } else if (auto url = block["source"]["url"].get<std::string>(); !url.starts_with(origin)) {
    fuzz::broken("a storage address that is not the redirect's");
  }
  return 0;
}
