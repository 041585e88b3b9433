// The HTTP client on libcurl: one easy handle driven through a multi handle so
// the idle-read limit can be checked between transfers.
#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "platform/curl_api.hpp"
#include "platform/http_client.hpp"
#include "platform/http_text.hpp"

namespace vostrel::http {

namespace {

struct Loaded {
  CurlApi api{};
  bool ok = false;
  std::string why;
};

template <class Fn>
bool find(void* lib, const char* name, Fn& out, std::string& why) {
  out = reinterpret_cast<Fn>(dlsym(lib, name));
  if (!out) why = fmt::format("libcurl has no {}", name);
  return out != nullptr;
}

Loaded load() {
  Loaded l;
  // RTLD_LOCAL: its symbols stay out of the way of everything else loaded.
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = dlerror();
    l.why = fmt::format("libcurl could not be loaded: {}", e ? e : "unknown error");
    return l;
  }
  CurlApi& a = l.api;
  decltype(&::curl_global_init) global_init = nullptr;
  if (!(find(lib, "curl_global_init", global_init, l.why) && find(lib, "curl_easy_init", a.easy_init, l.why) &&
        find(lib, "curl_easy_cleanup", a.easy_cleanup, l.why) && find(lib, "curl_easy_reset", a.easy_reset, l.why) &&
        find(lib, "curl_easy_setopt", a.easy_setopt, l.why) && find(lib, "curl_easy_getinfo", a.easy_getinfo, l.why) &&
        find(lib, "curl_easy_perform", a.easy_perform, l.why) &&
        find(lib, "curl_easy_strerror", a.easy_strerror, l.why) && find(lib, "curl_multi_init", a.multi_init, l.why) &&
        find(lib, "curl_multi_cleanup", a.multi_cleanup, l.why) &&
        find(lib, "curl_multi_add_handle", a.multi_add_handle, l.why) &&
        find(lib, "curl_multi_remove_handle", a.multi_remove_handle, l.why) &&
        find(lib, "curl_multi_perform", a.multi_perform, l.why) && find(lib, "curl_multi_poll", a.multi_poll, l.why) &&
        find(lib, "curl_multi_info_read", a.multi_info_read, l.why) &&
        find(lib, "curl_slist_append", a.slist_append, l.why) &&
        find(lib, "curl_slist_free_all", a.slist_free_all, l.why) && find(lib, "curl_url", a.url, l.why) &&
        find(lib, "curl_url_cleanup", a.url_cleanup, l.why) && find(lib, "curl_url_set", a.url_set, l.why) &&
        find(lib, "curl_url_get", a.url_get, l.why) && find(lib, "curl_free", a.free, l.why)))
    return l;  // never closed: a library without its functions is left alone too
  if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    l.why = fmt::format("libcurl could not be initialised: {}", a.easy_strerror(rc));
    return l;
  }
  l.ok = true;
  return l;
}

}  // namespace

const CurlApi* curl_api(std::string* why) {
  static const Loaded loaded = load();  // once, thread-safe; before any other use
  if (!loaded.ok && why) *why = loaded.why;
  return loaded.ok ? &loaded.api : nullptr;
}

namespace {

using Clock = std::chrono::steady_clock;
using detail::iequals;
using detail::trim;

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

struct Client::Impl {
  const CurlApi* curl = nullptr;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  ~Impl() {
    if (easy) curl->easy_cleanup(easy);
    if (multi) curl->multi_cleanup(multi);
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::create() {
  std::string why;
  const CurlApi* curl = curl_api(&why);
  if (!curl) return std::unexpected(AppError::other(std::move(why)));
  auto impl = std::make_unique<Impl>();
  impl->curl = curl;
  impl->easy = curl->easy_init();
  impl->multi = curl->multi_init();
  if (!impl->easy || !impl->multi) return std::unexpected(AppError::other("libcurl could not allocate a handle"));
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

  const CurlApi& curl = *impl_->curl;
  CURL* easy = impl_->easy;
  curl.easy_reset(easy);
  std::array<char, CURL_ERROR_SIZE> errbuf{};

  // libcurl adds Accept and, for large bodies, Expect of its own; an empty value
  // removes them, so the server sees exactly the headers asked for.
  curl_slist* list = nullptr;
  bool has_accept = false;
  for (const auto& h : request.headers) {
    has_accept = has_accept || iequals(h.name, "accept");
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    list = curl.slist_append(list, line.c_str());
  }
  if (!has_accept) list = curl.slist_append(list, "Accept:");
  list = curl.slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(curl.slist_free_all)> headers(list, curl.slist_free_all);

  curl.easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf.data());
  curl.easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  if (!request.body.empty() || request.method == "POST") {
    curl.easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  // A custom method would be kept across redirects; GET and POST are libcurl's own.
  if (request.method != "GET" && request.method != "POST")
    curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl.easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // A 301/302/303 hop keeps the method only for GET; what browsers and most
  // clients do.
  curl.easy_setopt(easy, CURLOPT_POSTREDIR, 0L);
  curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl.easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
  curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body_piece);
  curl.easy_setopt(easy, CURLOPT_WRITEDATA, &ex);
  curl.easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_prereq);
  curl.easy_setopt(easy, CURLOPT_PREREQDATA, &ex);
  curl.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl.easy_setopt(easy, CURLOPT_XFERINFODATA, &ex);
  if (request.limits.connect.count() > 0)
    curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count()));
  if (request.limits.total.count() > 0)
    curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total.count()));

  CURLM* multi = impl_->multi;
  curl.multi_add_handle(multi, easy);
  ex.last_activity = Clock::now();
  const auto idle = request.limits.idle_read;
  bool idle_expired = false;
  for (;;) {
    int running = 0;
    if (curl.multi_perform(multi, &running) != CURLM_OK || running == 0) break;
    int wait_ms = 1000;
    if (idle.count() > 0 && ex.connected) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ex.last_activity + idle - Clock::now());
      if (left.count() <= 0) {
        idle_expired = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, left.count() + 1));
    }
    curl.multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }

  CURLcode code = CURLE_OK;
  if (!idle_expired) {
    int queued = 0;
    while (CURLMsg* msg = curl.multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) code = msg->data.result;
    }
  }
  curl.multi_remove_handle(multi, easy);
  // The buffers named here die with this call; the handle must not keep them.
  curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  curl.easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);

  if (idle_expired) {
    return std::unexpected(
        make_error(Error::Kind::Timeout, ex,
                   ex.head_delivered ? fmt::format("no data received for {}", ms_text(idle))
                                     : fmt::format("no response within {} of sending the request", ms_text(idle))));
  }
  if (ex.stopped || code == CURLE_OK) return {};

  std::string detail = errbuf[0] ? std::string(errbuf.data()) : std::string(curl.easy_strerror(code));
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

namespace {

// A URL as libcurl's own parser reads it: the same reading the request itself
// gets, so what is checked is what is asked for.
class ParsedUrl {
 public:
  explicit ParsedUrl(const CurlApi& curl) : curl_(curl), handle_(curl.url()) {}
  ~ParsedUrl() {
    if (handle_) curl_.url_cleanup(handle_);
  }
  ParsedUrl(const ParsedUrl&) = delete;
  ParsedUrl& operator=(const ParsedUrl&) = delete;

  // Sets the URL; on a handle that holds one already, a relative reference is
  // resolved against it. Only http and https are read.
  bool set(std::string_view url) {
    if (!handle_ || url.find('\0') != std::string_view::npos) return false;
    const std::string text(url);
    if (curl_.url_set(handle_, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    const auto scheme = get(CURLUPART_SCHEME, 0);
    return scheme && (*scheme == "http" || *scheme == "https");
  }

  std::optional<std::string> get(CURLUPart part, unsigned flags) const {
    char* out = nullptr;
    if (curl_.url_get(handle_, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string text(out);
    curl_.free(out);
    return text;
  }

 private:
  const CurlApi& curl_;
  CURLU* handle_;
};

std::string lower(std::string text) {
  for (char& c : text) c = detail::ascii_lower(c);
  return text;
}

}  // namespace

std::optional<std::string> url_origin(std::string_view url) {
  const CurlApi* curl = curl_api();
  if (!curl) return std::nullopt;
  ParsedUrl parsed(*curl);
  if (!parsed.set(url)) return std::nullopt;
  const auto scheme = parsed.get(CURLUPART_SCHEME, 0);
  const auto host = parsed.get(CURLUPART_HOST, 0);
  const auto port = parsed.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty() || !port) return std::nullopt;
  return fmt::format("{}://{}:{}", lower(*scheme), lower(*host), *port);
}

std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference) {
  const CurlApi* curl = curl_api();
  if (!curl) return std::nullopt;
  ParsedUrl parsed(*curl);
  if (!parsed.set(base) || !parsed.set(reference)) return std::nullopt;
  return parsed.get(CURLUPART_URL, 0);
}

}  // namespace vostrel::http
