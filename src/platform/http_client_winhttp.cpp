// The HTTP client on WinHTTP, the system's HTTP stack (synchronous mode). The
// limits map onto WinHTTP's per-operation time-outs: the connect limit onto
// name resolution and connecting, the idle-read limit onto every wait for the
// head and for each piece of the body, and the whole-exchange limit by
// shortening each of those waits to the time that is left.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "platform/http_client.hpp"
#include "platform/http_text.hpp"
#include "platform/windows_text.hpp"

namespace vostrel::http {
namespace {

using Clock = std::chrono::steady_clock;
using platform::narrow;
using platform::system_error_text;
using platform::widen;

struct InternetHandle {
  HINTERNET h = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET v) : h(v) {}
  InternetHandle(InternetHandle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  InternetHandle& operator=(InternetHandle&& o) noexcept {
    std::swap(h, o.h);
    return *this;
  }
  ~InternetHandle() {
    if (h) ::WinHttpCloseHandle(h);
  }
  explicit operator bool() const { return h != nullptr; }
};

std::string ms_text(std::chrono::milliseconds d) { return fmt::format("{} ms", d.count()); }

// WinHTTP's messages live in winhttp.dll, not in the system's table.
std::string winhttp_error_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return fmt::format("could not connect to the server (os error {})", code);
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return fmt::format("could not resolve the host name (os error {})", code);
    case ERROR_WINHTTP_TIMEOUT:
      return fmt::format("the operation timed out (os error {})", code);
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return fmt::format("the connection was reset or closed (os error {})", code);
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return fmt::format("the server's answer could not be parsed (os error {})", code);
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return fmt::format("a redirect could not be followed (os error {})", code);
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return fmt::format("the URL is not valid (os error {})", code);
    default:
      if (code >= ERROR_WINHTTP_SECURE_CHANNEL_ERROR && code <= ERROR_WINHTTP_SECURE_FAILURE)
        return fmt::format("the TLS handshake failed (os error {})", code);
      if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST)
        return fmt::format("WinHTTP error (os error {})", code);
      return system_error_text(code);
  }
}

// A wait that ran out. WinHTTP says ERROR_WINHTTP_TIMEOUT; some implementations
// pass on the socket's own WSAETIMEDOUT or ERROR_TIMEOUT.
bool is_timeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT || code == ERROR_TIMEOUT; }

bool is_tls_error(DWORD code) {
  return code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR ||
         code == ERROR_WINHTTP_SECURE_INVALID_CA || code == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID ||
         code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID || code == ERROR_WINHTTP_SECURE_INVALID_CERT ||
         code == ERROR_WINHTTP_SECURE_CERT_REVOKED || code == ERROR_WINHTTP_SECURE_CERT_REV_FAILED ||
         code == ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE;
}

// The raw head ("HTTP/1.1 200 OK\r\nName: value\r\n...") as WinHTTP keeps it.
// WinHTTP widened each received byte; header bytes beyond ASCII come back as
// it decoded them.
ResponseHead parse_head(int status, std::wstring_view raw) {
  ResponseHead head;
  head.status = status;
  const std::string text = narrow(raw);
  std::string_view rest(text);
  bool first = true;
  while (!rest.empty()) {
    auto eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (first) {  // the status line
      first = false;
      continue;
    }
    line = detail::trim(line);
    if (line.empty()) continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    head.headers.push_back({std::string(line.substr(0, colon)), std::string(detail::trim(line.substr(colon + 1)))});
  }
  return head;
}

}  // namespace

struct Client::Impl {
  InternetHandle session;
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::create() {
  auto impl = std::make_unique<Impl>();
  // No user agent of its own: the server sees exactly the headers asked for.
  impl->session = InternetHandle(
      ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!impl->session)
    return std::unexpected(
        AppError::other(fmt::format("WinHTTP could not open a session: {}", winhttp_error_text(::GetLastError()))));
  return Client(std::move(impl));
}

std::expected<void, Error> Client::send(const Request& request, const HeadCallback& on_head,
                                        const BodyCallback& on_body) {
  bool head_delivered = false;
  auto fail = [&](Error::Kind kind, std::string message) {
    return std::unexpected(Error{kind, head_delivered, std::move(message)});
  };

  for (const auto& h : request.headers) {
    if (auto why = check_header(h)) return fail(Error::Kind::InvalidRequest, *why);
  }
  if (!request.url.starts_with("http://") && !request.url.starts_with("https://"))
    return fail(Error::Kind::InvalidRequest, "only http and https URLs can be requested");

  const std::wstring url = widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
    return fail(Error::Kind::InvalidRequest,
                fmt::format("the URL is not valid: {}", winhttp_error_text(::GetLastError())));
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  if (host.empty()) return fail(Error::Kind::InvalidRequest, "the URL names no host");

  const auto start = Clock::now();
  const auto total = request.limits.total;
  const auto idle = request.limits.idle_read;
  // What is left of the whole-exchange limit; none without one.
  auto left = [&]() -> std::optional<std::chrono::milliseconds> {
    if (total.count() <= 0) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(start + total - Clock::now());
  };
  auto total_error = [&] {
    return fail(Error::Kind::Timeout, fmt::format("the exchange took longer than {}", ms_text(total)));
  };

  InternetHandle connection(::WinHttpConnect(impl_->session.h, host.c_str(), parts.nPort, 0));
  if (!connection) return fail(Error::Kind::Connect, winhttp_error_text(::GetLastError()));
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  const std::wstring method = widen(request.method);
  InternetHandle req(::WinHttpOpenRequest(connection.h, method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
  if (!req) return fail(Error::Kind::InvalidRequest, winhttp_error_text(::GetLastError()));

  DWORD redirects =
      request.follow_redirects ? WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  DWORD max_redirects = 10;
  ::WinHttpSetOption(req.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max_redirects, sizeof max_redirects);
  // No cookies, no automatic sign-in with the user's Windows credentials.
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  ::WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  ::WinHttpSetOption(req.h, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);

  // 0 is "no limit" for WinHTTP as for us, except for connecting, where it
  // keeps its own default, as libcurl does.
  auto clamp = [&](std::chrono::milliseconds limit) -> int {
    auto rest = left();
    if (rest) limit = limit.count() > 0 ? std::min(limit, *rest) : *rest;
    return static_cast<int>(std::clamp<long long>(limit.count(), rest ? 1 : 0, INT_MAX));
  };
  const int connect_ms =
      request.limits.connect.count() > 0 || total.count() > 0 ? clamp(request.limits.connect) : 60000;
  ::WinHttpSetTimeouts(req.h, connect_ms, connect_ms, clamp(idle), clamp(idle));
  // WinHTTP also caps the wait for the head on its own (90 s by default).
  DWORD head_wait = idle.count() > 0 || total.count() > 0 ? static_cast<DWORD>(clamp(idle)) : INFINITE;
  ::WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_wait, sizeof head_wait);

  std::wstring headers;
  for (const auto& h : request.headers) headers += widen(h.name) + L": " + widen(h.value) + L"\r\n";

  const bool with_body = !request.body.empty() || request.method == "POST";
  if (!::WinHttpSendRequest(req.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(headers.size()),
                            with_body ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA,
                            static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()), 0)) {
    const DWORD code = ::GetLastError();
    if (is_timeout(code)) {
      if (auto rest = left(); rest && rest->count() <= 0) return total_error();
      return fail(Error::Kind::Connect, fmt::format("connect timed out: {}", winhttp_error_text(code)));
    }
    if (code == ERROR_WINHTTP_CANNOT_CONNECT || code == ERROR_WINHTTP_NAME_NOT_RESOLVED || is_tls_error(code))
      return fail(Error::Kind::Connect, winhttp_error_text(code));
    if (code == ERROR_WINHTTP_INVALID_URL || code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME)
      return fail(Error::Kind::InvalidRequest, winhttp_error_text(code));
    return fail(Error::Kind::Transport, winhttp_error_text(code));
  }

  // A wait that ran out: the whole-exchange limit when that is what was left,
  // else the idle limit.
  auto timed_out = [&]() {
    if (auto rest = left(); rest && rest->count() <= 0) return total_error();
    return fail(Error::Kind::Timeout, head_delivered
                                          ? fmt::format("no data received for {}", ms_text(idle))
                                          : fmt::format("no response within {} of sending the request", ms_text(idle)));
  };
  auto wire_error = [&](DWORD code) {
    if (is_timeout(code)) return timed_out();
    if (is_tls_error(code)) return fail(Error::Kind::Connect, winhttp_error_text(code));
    return fail(Error::Kind::Transport, winhttp_error_text(code));
  };

  if (!::WinHttpReceiveResponse(req.h, nullptr)) return wire_error(::GetLastError());

  DWORD status = 0, size = sizeof status;
  if (!::WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
    return fail(Error::Kind::Transport, winhttp_error_text(::GetLastError()));
  DWORD raw_size = 0;
  ::WinHttpQueryHeaders(req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &raw_size, WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(raw_size / sizeof(wchar_t), L'\0');
  if (raw_size && ::WinHttpQueryHeaders(req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                                        &raw_size, WINHTTP_NO_HEADER_INDEX))
    raw.resize(raw_size / sizeof(wchar_t));
  else
    raw.clear();
  head_delivered = true;
  if (!on_head(parse_head(static_cast<int>(status), raw))) return {};

  std::array<char, 16384> buf;
  for (;;) {
    if (auto rest = left(); rest && rest->count() <= 0) return total_error();
    const int wait_ms = clamp(idle);
    ::WinHttpSetTimeouts(req.h, connect_ms, connect_ms, wait_ms, wait_ms);
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(req.h, &available)) return wire_error(::GetLastError());
    if (available == 0) return {};  // the body ended
    DWORD got = 0;
    if (!::WinHttpReadData(req.h, buf.data(), std::min<DWORD>(available, buf.size()), &got))
      return wire_error(::GetLastError());
    if (got == 0) return {};
    if (!on_body(std::string_view(buf.data(), got))) return {};
  }
}

namespace {

// An absolute http or https URL as WinHTTP itself reads it for a request.
struct CrackedUrl {
  bool secure = false;
  std::string host;  // lower case
  INTERNET_PORT port = 0;
};

std::optional<CrackedUrl> crack(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  const std::wstring wide = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
  if (parts.dwHostNameLength == 0) return std::nullopt;
  std::string host = narrow(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength));
  for (char& c : host) c = detail::ascii_lower(c);
  return CrackedUrl{parts.nScheme == INTERNET_SCHEME_HTTPS, std::move(host), parts.nPort};
}

}  // namespace

std::optional<std::string> url_origin(std::string_view url) {
  const auto cracked = crack(url);
  if (!cracked) return std::nullopt;
  return fmt::format("{}://{}:{}", cracked->secure ? "https" : "http", cracked->host, cracked->port);
}

// WinHTTP has no reference resolution of its own: an absolute reference is
// taken when WinHTTP reads it, a path from the root is put on the base's
// origin, and any other relative form is refused (the redirect is then not
// followed).
std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference) {
  if (crack(reference)) return std::string(reference);
  if (!reference.starts_with('/') || reference.starts_with("//")) return std::nullopt;
  const auto origin = url_origin(base);
  if (!origin) return std::nullopt;
  return *origin + std::string(reference);
}

}  // namespace vostrel::http
