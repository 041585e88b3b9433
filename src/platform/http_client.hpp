// One HTTP exchange per call on libcurl, with the body handed over piece by piece
// as it arrives and the three limits a streaming model client needs set per
// request. Blocking: call it from a thread that may wait (the blocking pool, or a
// run's own thread). TLS uses the system's certificate store.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vostrel::http {

struct Header {
  std::string name;
  std::string value;
};

// Limits of one request. A zero duration means "no limit" (for the connect
// time-out: libcurl's own default).
struct Limits {
  // Establishing the connection (name resolution, TCP, TLS).
  std::chrono::milliseconds connect{0};
  // Waiting for data: from sending the request until the response head, and then
  // anew for each wait between two pieces of the body. A server that stalls
  // mid-stream is detected, however long the exchange has been running.
  std::chrono::milliseconds idle_read{0};
  // The whole exchange, from connecting to the end of the body.
  std::chrono::milliseconds total{0};
};

struct Request {
  std::string method = "GET";
  std::string url;  // http:// or https:// only
  std::vector<Header> headers;
  std::string body;  // sent when not empty
  Limits limits;
  // Off: a 3xx answer is the response, its Location readable in the head.
  bool follow_redirects = false;
};

struct ResponseHead {
  int status = 0;
  std::vector<Header> headers;  // raw bytes as received, in order

  // The first header of that name (ASCII case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Response {
  ResponseHead head;
  std::string body;
};

struct Error {
  enum class Kind {
    InvalidRequest,  // refused before anything was sent (bad URL, bad header)
    Connect,         // no connection (refused, unresolvable, TLS, connect time-out)
    Timeout,         // an idle-read or whole-exchange limit ran out
    Transport,       // anything else on the wire (reset, truncated body, ...)
  };
  Kind kind;
  // True when the response head had been delivered: the failure happened while
  // reading the body.
  bool in_body = false;
  std::string message;  // a short English description, no secrets
};

// Return false from either callback to end the exchange early; that is not an
// error. The head callback runs once, for the final response (interim 1xx answers
// and followed redirects are skipped), before any piece of its body.
using HeadCallback = std::function<bool(const ResponseHead&)>;
using BodyCallback = std::function<bool(std::string_view piece)>;

// An HTTP client: one connection handle reused for the requests made through it,
// one request at a time. Not thread-safe; create one per run.
class Client {
 public:
  // Fails only when the system's HTTP library cannot allocate its handles
  // (AppError::Other with its text).
  [[nodiscard]] static Result<Client> create();

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Sends `request` and streams the answer. Returns once the exchange has ended:
  // the body ended, a callback said stop, or an error occurred.
  [[nodiscard]] std::expected<void, Error> send(const Request& request, const HeadCallback& on_head,
                                                const BodyCallback& on_body);

  // Sends `request` and collects the whole body.
  [[nodiscard]] std::expected<Response, Error> fetch(const Request& request);

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The standard reason phrase of a status code ("OK", "Not Found"), or none for a
// code that has no registered phrase.
std::optional<std::string_view> reason_phrase(int status);

// "200 OK"; "599 <unknown status code>" for a code without a registered phrase.
std::string status_text(int status);

// Decodes a body as text by the charset of its Content-Type (UTF-8 when none is
// named or the name is unknown); invalid sequences become U+FFFD.
std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type);

// Why a header can't be sent, or none when it can: names must be HTTP tokens;
// values may not hold control characters other than tab (a CR or LF would let
// the value start a header or a request of its own).
std::optional<std::string> check_header(const Header& header);

// The origin of an absolute http or https URL: "scheme://host:port", scheme and
// host in lower case and the port always written, so "https://A.test/x" and
// "https://a.test:443" are one origin. None for anything else (another scheme,
// a relative reference, no host, a URL the system's parser refuses). Read by the
// same URL parser the requests use, never by matching text.
std::optional<std::string> url_origin(std::string_view url);

// `reference` (a redirect's Location, absolute or relative) resolved against
// `base`, the URL that answered with it; none when either can't be read or the
// result is not an http or https URL.
std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference);

}  // namespace vostrel::http
