// The HTTP client's parts that every platform shares: header checks and
// lookup, reason phrases, body text decoding, and fetch on top of send.
#include "platform/http_client.hpp"

#include <fmt/format.h>

#include <array>

#include "core/utf8.hpp"
#include "platform/http_text.hpp"

namespace vostrel::http {

using detail::ascii_lower;
using detail::iequals;
using detail::is_token_char;
using detail::trim;

// A linear scan in received order, so a repeated header yields its first value. The view points
// into headers and is valid only while this head lives.
std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

// The name is checked before the value. An empty name is refused first, then any byte outside the
// token set. Once the name has passed, it is plain ASCII, so the value message can print it raw.
std::optional<std::string> check_header(const Header& header) {
  if (header.name.empty()) return "a header has an empty name";
  for (unsigned char c : header.name) {
    if (!is_token_char(c))
      return fmt::format("header name \"{}\" is not a valid header name", decode_utf8_lossy(header.name));
  }
  for (unsigned char c : header.value) {
    // Tab and bytes 0x80 and above pass. Every other C0 control and DEL (0x7F) is refused.
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      // Never quote the value: it is often a key.
      return fmt::format("the value of header \"{}\" contains a line break or another control character", header.name);
    }
  }
  return std::nullopt;
}

// Built on send with both callbacks always returning true, so the exchange is never stopped early.
// The head is copied and each piece is appended to the body.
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
  // On failure the partly collected body is dropped; only the error reaches the caller.
  if (!sent) return std::unexpected(std::move(sent.error()));
  return response;
}

// A fixed table; any code not listed, such as 599, gives none.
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

// Writes one code point as one to three UTF-8 bytes. Callers only pass a byte value or a table
// entry, all below 0x10000, so the four-byte form is never needed. For example, 0x20AC becomes E2
// 82 AC.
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

// Looks at each parameter after a ';', trimmed, and returns the first charset value, with quotes
// stripped and in lower case. For example, "text/html; Charset=\"ISO-8859-1\"" gives "iso-8859-1".
std::optional<std::string> charset_of(std::string_view content_type) {
  std::size_t pos = 0;
  while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
    ++pos;
    // For the last parameter, find returns npos, so the length is huge and substr stops at the end
    // of the string.
    auto param = trim(content_type.substr(pos, content_type.find(';', pos) - pos));
    // The size must be above 8, so "charset=" with an empty value is skipped and the search goes
    // on.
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

// Only the six labels listed take the single-byte path. Every other charset, including utf-8,
// unknown names and none at all, goes through lossy UTF-8 decoding.
std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type) {
  const auto charset = content_type ? charset_of(*content_type) : std::nullopt;
  if (charset && (*charset == "windows-1252" || *charset == "iso-8859-1" || *charset == "latin1" ||
                  *charset == "us-ascii" || *charset == "cp1252" || *charset == "ascii")) {
    std::string out;
    out.reserve(body.size());
    // Each byte maps to exactly one code point, so this path never fails and never produces
    // U+FFFD. The reserve is only a lower bound, since bytes of 0x80 and above take two or three
    // bytes.
    for (unsigned char c : body) {
      // 0x80-0x9F go through the table and every other byte stands for itself. For example, 0x80
      // becomes U+20AC and 0xE9 becomes U+00E9 (C3 A9).
      append_utf8(out, (c >= 0x80 && c <= 0x9F) ? kCp1252High[c - 0x80] : c);
    }
    return out;
  }
  return decode_utf8_lossy(body);
}

}  // namespace vostrel::http
