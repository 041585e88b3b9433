#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "core/utf8.hpp"

namespace vostrel::http {
namespace {

using Clock = std::chrono::steady_clock;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one exchange, reached from libcurl's callbacks.
struct Exchange {
  const Request* request = nullptr;
  const HeadCallback* on_head = nullptr;
  const BodyCallback* on_body = nullptr;

  Clock::time_point last_activity;
  bool connected = false;
  bool head_delivered = false;
  bool stopped = false;  // a callback asked to end the exchange

  curl_off_t uploaded = 0;

  ResponseHead pending;  // the head being received
  bool in_head = false;
};

// Parses "HTTP/1.1 200 OK" or "HTTP/2 200"; 0 when the line isn't a status line.
int parse_status_line(std::string_view line) {
  if (!line.starts_with("HTTP/")) return 0;
  const auto sp = line.find(' ');
  if (sp == std::string_view::npos || line.size() < sp + 4) return 0;
  int code = 0;
  for (std::size_t i = sp + 1; i < sp + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// libcurl will ask for the Location of this answer itself: its head is not the
// response the caller wants.
bool will_follow(const Exchange& ex, const ResponseHead& head) {
  return ex.request->follow_redirects && head.status >= 300 && head.status <= 399 && head.status != 304 &&
         head.header("location").has_value();
}

size_t on_header_line(char* data, size_t size, size_t n, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t len = size * n;
  ex.last_activity = Clock::now();
  std::string_view line(data, len);
  if (const int code = parse_status_line(line)) {
    ex.pending = ResponseHead{code, {}};
    ex.in_head = true;
    return len;
  }
  if (!ex.in_head) return len;  // trailers, or a head already delivered
  if (line == "\r\n" || line == "\n") {
    ex.in_head = false;
    const int code = ex.pending.status;
    if (code < 200 || will_follow(ex, ex.pending)) return len;  // interim answer, or a hop
    ex.head_delivered = true;
    if (!(*ex.on_head)(ex.pending)) {
      ex.stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return len;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    ex.pending.headers.push_back({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  }
  return len;
}

size_t on_body_piece(char* data, size_t size, size_t n, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t len = size * n;
  if (!ex.head_delivered) return len;  // the body of a skipped head
  const bool go_on = (*ex.on_body)(std::string_view(data, len));
  // Time spent handing the piece on is not time spent waiting for the server.
  ex.last_activity = Clock::now();
  if (!go_on) {
    ex.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

// Called once the connection is up, just before the request goes out: the idle
// clock starts here, so a slow connect isn't counted against it.
int on_prereq(void* user, char*, char*, int, int) {
  auto& ex = *static_cast<Exchange*>(user);
  ex.connected = true;
  ex.last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Request bytes going out count as activity too: a large body on a slow link
// must not read as a stalled server.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto& ex = *static_cast<Exchange*>(user);
  if (ulnow != ex.uploaded) {
    ex.uploaded = ulnow;
    ex.last_activity = Clock::now();
  }
  return 0;
}

Error make_error(Error::Kind kind, const Exchange& ex, std::string message) {
  return Error{kind, ex.head_delivered, std::move(message)};
}

std::string ms_text(std::chrono::milliseconds d) { return fmt::format("{} ms", d.count()); }

}  // namespace

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::optional<std::string> check_header(const Header& header) {
  if (header.name.empty()) return "a header has an empty name";
  for (unsigned char c : header.name) {
    if (!is_token_char(c))
      return fmt::format("header name \"{}\" is not a valid header name", decode_utf8_lossy(header.name));
  }
  for (unsigned char c : header.value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      // Never quote the value: it is often a key.
      return fmt::format("the value of header \"{}\" contains a line break or another control character", header.name);
    }
  }
  return std::nullopt;
}

struct Client::Impl {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  ~Impl() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, std::string> Client::create() {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->easy = curl_easy_init();
  impl->multi = curl_multi_init();
  if (!impl->easy || !impl->multi) return std::unexpected("libcurl could not allocate a handle");
  return Client(std::move(impl));
}

std::expected<void, Error> Client::send(const Request& request, const HeadCallback& on_head,
                                        const BodyCallback& on_body) {
  Exchange ex;
  ex.request = &request;
  ex.on_head = &on_head;
  ex.on_body = &on_body;

  for (const auto& h : request.headers) {
    if (auto why = check_header(h)) return std::unexpected(make_error(Error::Kind::InvalidRequest, ex, *why));
  }
  if (!request.url.starts_with("http://") && !request.url.starts_with("https://")) {
    return std::unexpected(make_error(Error::Kind::InvalidRequest, ex, "only http and https URLs can be requested"));
  }

  CURL* easy = impl_->easy;
  curl_easy_reset(easy);
  std::array<char, CURL_ERROR_SIZE> errbuf{};

  // libcurl adds Accept and, for large bodies, Expect of its own; an empty value
  // removes them, so the server sees exactly the headers asked for.
  curl_slist* list = nullptr;
  bool has_accept = false;
  for (const auto& h : request.headers) {
    has_accept = has_accept || iequals(h.name, "accept");
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    list = curl_slist_append(list, line.c_str());
  }
  if (!has_accept) list = curl_slist_append(list, "Accept:");
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, &curl_slist_free_all);

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf.data());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  if (!request.body.empty() || request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  // A custom method would be kept across redirects; GET and POST are libcurl's own.
  if (request.method != "GET" && request.method != "POST")
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // A 301/302/303 hop keeps the method only for GET; what browsers and most
  // clients do.
  curl_easy_setopt(easy, CURLOPT_POSTREDIR, 0L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body_piece);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_prereq);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &ex);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ex);
  if (request.limits.connect.count() > 0)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count()));
  if (request.limits.total.count() > 0)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total.count()));

  CURLM* multi = impl_->multi;
  curl_multi_add_handle(multi, easy);
  ex.last_activity = Clock::now();
  const auto idle = request.limits.idle_read;
  bool idle_expired = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0) break;
    int wait_ms = 1000;
    if (idle.count() > 0 && ex.connected) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ex.last_activity + idle - Clock::now());
      if (left.count() <= 0) {
        idle_expired = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, left.count() + 1));
    }
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }

  CURLcode code = CURLE_OK;
  if (!idle_expired) {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) code = msg->data.result;
    }
  }
  curl_multi_remove_handle(multi, easy);
  // The buffers named here die with this call; the handle must not keep them.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);

  if (idle_expired) {
    return std::unexpected(
        make_error(Error::Kind::Timeout, ex,
                   ex.head_delivered ? fmt::format("no data received for {}", ms_text(idle))
                                     : fmt::format("no response within {} of sending the request", ms_text(idle))));
  }
  if (ex.stopped || code == CURLE_OK) return {};

  std::string detail = errbuf[0] ? std::string(errbuf.data()) : std::string(curl_easy_strerror(code));
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '.')) detail.pop_back();
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return std::unexpected(make_error(Error::Kind::Connect, ex, detail));
    case CURLE_OPERATION_TIMEDOUT:
      if (!ex.connected)
        return std::unexpected(make_error(Error::Kind::Connect, ex, fmt::format("connect timed out: {}", detail)));
      return std::unexpected(make_error(
          Error::Kind::Timeout, ex, fmt::format("the exchange took longer than {}", ms_text(request.limits.total))));
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return std::unexpected(make_error(Error::Kind::InvalidRequest, ex, detail));
    default:
      return std::unexpected(make_error(Error::Kind::Transport, ex, detail));
  }
}

std::expected<Response, Error> Client::fetch(const Request& request) {
  Response response;
  auto sent = send(
      request,
      [&](const ResponseHead& head) {
        response.head = head;
        return true;
      },
      [&](std::string_view piece) {
        response.body.append(piece);
        return true;
      });
  if (!sent) return std::unexpected(std::move(sent.error()));
  return response;
}

std::optional<std::string_view> reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return std::nullopt;
  }
}

std::string status_text(int status) {
  return fmt::format("{} {}", status, reason_phrase(status).value_or("<unknown status code>"));
}

namespace {

// Windows-1252 at 0x80-0x9F; elsewhere it is Latin-1. WHATWG reads the labels
// "iso-8859-1", "latin1" and "us-ascii" as this encoding too.
constexpr std::array<char16_t, 32> kCp1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<std::string> charset_of(std::string_view content_type) {
  std::size_t pos = 0;
  while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
    ++pos;
    auto param = trim(content_type.substr(pos, content_type.find(';', pos) - pos));
    if (param.size() > 8 && iequals(param.substr(0, 8), "charset=")) {
      auto value = trim(param.substr(8));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      std::string lower(value);
      for (char& c : lower) c = ascii_lower(c);
      return lower;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type) {
  const auto charset = content_type ? charset_of(*content_type) : std::nullopt;
  if (charset && (*charset == "windows-1252" || *charset == "iso-8859-1" || *charset == "latin1" ||
                  *charset == "us-ascii" || *charset == "cp1252" || *charset == "ascii")) {
    std::string out;
    out.reserve(body.size());
    for (unsigned char c : body) {
      append_utf8(out, (c >= 0x80 && c <= 0x9F) ? kCp1252High[c - 0x80] : c);
    }
    return out;
  }
  return decode_utf8_lossy(body);
}

}  // namespace vostrel::http
