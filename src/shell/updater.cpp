/*
 * Checks a JSON update feed, downloads the offered package, verifies its minisign signature and
 * swaps it in for the program file. check_for_update fetches the feed through http_get and reads
 * it with parse_feed, which uses compare_versions and is_allowed_update_url; download_update then
 * writes the package to a temporary file beside the program and checks it with verify_minisign,
 * and install_update renames that file over the program. The two network steps share http_get,
 * whose Sink caps the bytes kept, while libsodium is opened once and then shared by every
 * signature check.
 */
#include "updater.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include <fmt/format.h>
#include <glib.h>
#include <sodium.h>

#include "core/log.hpp"
#include "glib_ptr.hpp"
#include "platform/curl_api.hpp"

namespace vostrel::shell {

namespace {

// libsodium, opened when the first update is verified rather than linked: a
// window that never installs an update would hold its pages for nothing. Never
// closed once opened.
struct SodiumApi {
  decltype(&::sodium_init) init = nullptr;
  decltype(&::sodium_base642bin) base642bin = nullptr;
  decltype(&::crypto_generichash) generichash = nullptr;
  decltype(&::crypto_sign_verify_detached) sign_verify_detached = nullptr;
};

// nullptr when the library cannot be opened or initialised.
const SodiumApi* sodium() {
  // Built once on first call (thread-safe static init); a missing symbol or a failed sodium_init
  // leaves every pointer null, so callers see one "unavailable" state.
  static const SodiumApi api = [] {
    SodiumApi a;
    // RTLD_LOCAL: its symbols stay out of the way of everything else loaded.
    void* lib = dlopen("libsodium.so.23", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return a;
    a.init = reinterpret_cast<decltype(a.init)>(dlsym(lib, "sodium_init"));
    a.base642bin = reinterpret_cast<decltype(a.base642bin)>(dlsym(lib, "sodium_base642bin"));
    a.generichash = reinterpret_cast<decltype(a.generichash)>(dlsym(lib, "crypto_generichash"));
    a.sign_verify_detached =
        reinterpret_cast<decltype(a.sign_verify_detached)>(dlsym(lib, "crypto_sign_verify_detached"));
    // sodium_init returns 0 or 1 on success and a negative value on failure; only the negative
    // case discards the table.
    if (!a.init || !a.base642bin || !a.generichash || !a.sign_verify_detached || a.init() < 0) a = {};
    return a;
  }();
  return api.init ? &api : nullptr;
}

using nlohmann::json;

// All timeouts are in seconds: 15 to connect, 30 for the whole feed request, 30 minutes for the
// package.
constexpr long kConnectTimeoutS = 15;
constexpr long kFeedTimeoutS = 30;
constexpr long kPackageTimeoutS = 30 * 60;
// Size caps: 1<<20 = 1,048,576 bytes for the feed text, 1<<30 bytes for the package.
constexpr std::size_t kFeedLimit = 1 << 20;
constexpr std::size_t kPackageLimit = std::size_t(1) << 30;

auto log() { return logger("vostrel::shell::updater"); }

// Exactly one of `text` (feed, kept in memory) or `file` (package, streamed to disk) is set;
// `received` counts every byte offered, including the chunk that crosses `limit`.
struct Sink {
  std::string* text = nullptr;  // or
  std::FILE* file = nullptr;
  std::size_t limit = 0;
  std::size_t received = 0;
};

// libcurl write callback; any return other than size*n ends the transfer with an error, so both
// the limit check and a short fwrite stop the download.
size_t on_data(char* ptr, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t len = size * n;
  sink->received += len;
  // `received` stays above `limit` after this, which is how http_get tells an oversized body from
  // other failures.
  if (sink->received > sink->limit) return 0;  // aborts the transfer
  if (sink->text) {
    sink->text->append(ptr, len);
    return len;
  }
  return std::fwrite(ptr, 1, len, sink->file);
}

struct HttpResult {
  long status = 0;
};

// Runs one blocking GET into `sink`; a non-2xx status is still a success here, and callers judge
// `status` themselves.
Result<HttpResult> http_get(const std::string& url, Sink& sink, long timeout_s) {
  const http::CurlApi* lib = http::curl_api();
  if (!lib) return std::unexpected(AppError::other("HTTP client could not be initialised"));
  CURL* curl = lib->easy_init();
  if (!curl) return std::unexpected(AppError::other("HTTP client could not be initialised"));
  lib->easy_setopt(curl, CURLOPT_URL, url.c_str());
  lib->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  lib->easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // The first request may be http or https (is_allowed_update_url has already vetted it), but a
  // redirect may only lead to https, at most 5 hops.
  lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  lib->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
  lib->easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
  // NOSIGNAL keeps libcurl from using signals for timeouts, since this may run off the main
  // thread.
  lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(curl, CURLOPT_USERAGENT, "Vostrel-Updater");
  lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  lib->easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  char error[CURL_ERROR_SIZE] = {};
  lib->easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = lib->easy_perform(curl);
  HttpResult result;
  // Read before cleanup, because the handle is gone afterwards.
  lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  lib->easy_cleanup(curl);
  if (rc != CURLE_OK) {
    if (sink.received > sink.limit)
      return std::unexpected(AppError::other(fmt::format("{} is larger than allowed", url)));
    // The error buffer is libcurl's more detailed text when it wrote one; otherwise the generic
    // text for the code is used.
    return std::unexpected(
        AppError::other(fmt::format("request to {} failed: {}", url, *error ? error : lib->easy_strerror(rc))));
  }
  return result;
}

// The output buffer is sized to the input, which is always enough because base64 decodes to fewer
// bytes than it has characters; newlines and spaces inside the text are skipped.
Result<std::vector<unsigned char>> base64_decode(std::string_view text, std::string_view what) {
  std::vector<unsigned char> out(text.size());
  std::size_t len = 0;
  if (sodium()->base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n ", &len, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::unexpected(AppError::other(fmt::format("{} is not valid base64", what)));
  out.resize(len);
  return out;
}

// Splits on '\n', drops a trailing '\r' and skips empty lines, so callers index only non-empty
// lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Splits "1.2.3-beta.1+build" into numbers and the pre-release text.
void split_version(std::string_view v, std::vector<long>& nums, std::string_view& pre) {
  // For "v1.2.3-rc.1+abc": the "v" and "+abc" are dropped, pre becomes "rc.1", and nums gets 1, 2,
  // 3.
  if (v.starts_with('v')) v.remove_prefix(1);
  if (auto plus = v.find('+'); plus != std::string_view::npos) v = v.substr(0, plus);
  pre = {};
  if (auto dash = v.find('-'); dash != std::string_view::npos) {
    pre = v.substr(dash + 1);
    v = v.substr(0, dash);
  }
  while (!v.empty()) {
    auto dot = v.find('.');
    auto part = v.substr(0, dot);
    long n = 0;
    // A part that is not a number (or is empty) counts as 0, since from_chars leaves n untouched
    // on failure.
    std::from_chars(part.data(), part.data() + part.size(), n);
    nums.push_back(n);
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
}

// A key that is missing or holds a non-string is treated as empty, so callers need only one
// emptiness check.
std::string text_or_empty(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string_view update_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  // Any other architecture gets this key, so a feed with a `platforms` map will fail parse_feed
  // for it.
  return "linux-unknown";
#endif
}

// Missing parts count as 0, so "1.0" equals "1.0.0"; for "0.2.10" vs "0.2.9" the third parts 10 >
// 9 give 1.
int compare_versions(std::string_view a, std::string_view b) {
  std::vector<long> na, nb;
  std::string_view pa, pb;
  split_version(a, na, pa);
  split_version(b, nb, pb);
  for (std::size_t i = 0; i < std::max(na.size(), nb.size()); ++i) {
    long x = i < na.size() ? na[i] : 0, y = i < nb.size() ? nb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  // A release beats its own pre-release: "1.0.0" vs "1.0.0-beta" gives 1; two pre-releases are
  // then ordered as plain text.
  if (pa.empty() != pb.empty()) return pa.empty() ? 1 : -1;
  if (pa != pb) return pa < pb ? -1 : 1;
  return 0;
}

bool is_allowed_update_url(std::string_view url) {
  // Control characters, blanks and backslashes are where URL parsers differ (one
  // strips or folds what another keeps); with none of them, the host read here
  // is the host libcurl connects to.
  if (url.empty() || url.size() > 8192) return false;
  // Every byte at or below 0x20 (space and all control characters), DEL and backslash are refused
  // outright.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f || c == '\\'; }))
    return false;
  std::string text(url);
  // Encoded: a host is compared as written, so "127.0.0.%31" is not 127.0.0.1.
  GUriPtr parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!parsed) return false;
  const std::string_view scheme = g_uri_get_scheme(parsed.get());
  const char* host_text = g_uri_get_host(parsed.get());
  const std::string_view host = host_text ? host_text : "";
  if (host.empty()) return false;
  if (g_ascii_strcasecmp(std::string(scheme).c_str(), "https") == 0) return true;
  if (g_ascii_strcasecmp(std::string(scheme).c_str(), "http") != 0) return false;
  // Plain http only to this machine (the local profile's fake service). A user
  // part is refused: "http://127.0.0.1:@host/" names 127.0.0.1 only as a user
  // name, and the request goes to the host after the "@".
  if (g_uri_get_userinfo(parsed.get())) return false;
  return host == "127.0.0.1" || g_ascii_strcasecmp(std::string(host).c_str(), "localhost") == 0;
}

Result<std::optional<UpdateInfo>> parse_feed(const json& feed, std::string_view current, std::string_view target) {
  if (!feed.is_object()) return std::unexpected(AppError::other("the update feed is not a JSON object"));
  UpdateInfo info;
  info.version = text_or_empty(feed, "version");
  if (info.version.empty()) return std::unexpected(AppError::other("the update feed has no version"));
  info.notes = text_or_empty(feed, "notes");
  info.pub_date = text_or_empty(feed, "pub_date");
  // The version is checked before any package entry, so a feed offering nothing newer yields
  // nullopt even if it lacks a package for this target.
  if (compare_versions(info.version, current) <= 0) return std::optional<UpdateInfo>{};
  const json* entry = &feed;
  // With a `platforms` object, the target's entry must exist; without one, url and signature are
  // read from the top level.
  if (auto platforms = feed.find("platforms"); platforms != feed.end() && platforms->is_object()) {
    auto it = platforms->find(std::string(target));
    if (it == platforms->end() || !it->is_object())
      return std::unexpected(AppError::other(fmt::format("the update feed has no package for {}", target)));
    entry = &*it;
  }
  info.url = text_or_empty(*entry, "url");
  info.signature = text_or_empty(*entry, "signature");
  if (info.url.empty() || info.signature.empty())
    return std::unexpected(AppError::other("the update feed names no package url and signature"));
  if (!is_allowed_update_url(info.url))
    return std::unexpected(AppError::other(fmt::format("the update package must be served over https: {}", info.url)));
  return std::optional<UpdateInfo>(std::move(info));
}

// Endpoints are tried in order, and a failing one (bad address, network error, bad status, bad
// JSON) only moves on to the next. The first usable answer ends the search: a 204 means no update,
// and a parse_feed error is returned without trying the others.
Result<std::optional<UpdateInfo>> check_for_update(const UpdaterConfig& cfg, std::string_view current) {
  if (cfg.endpoints.empty()) return std::unexpected(AppError::other("no update endpoint configured"));
  std::optional<AppError> last_error;
  for (const auto& url : cfg.endpoints) {
    if (!is_allowed_update_url(url)) {
      last_error = AppError::other(fmt::format("the update feed must be served over https: {}", url));
      continue;
    }
    std::string body;
    Sink sink{&body, nullptr, kFeedLimit};
    auto res = http_get(url, sink, kFeedTimeoutS);
    if (!res) {
      last_error = std::move(res.error());
      continue;
    }
    if (res->status == 204) return std::optional<UpdateInfo>{};
    if (res->status != 200) {
      last_error = AppError::other(fmt::format("the update feed {} answered HTTP {}", url, res->status));
      continue;
    }
    json feed = json::parse(body, nullptr, false);
    if (feed.is_discarded()) {
      last_error = AppError::other(fmt::format("the update feed {} is not JSON", url));
      continue;
    }
    return parse_feed(feed, current, update_target());
  }
  // Every pass through the loop either returned or set last_error, and the list is non-empty, so
  // last_error holds a value here.
  log()->warn("update check failed: {}", last_error->message());
  return std::unexpected(std::move(*last_error));
}

Result<void> verify_minisign(std::span<const unsigned char> data, std::string_view pubkey_b64,
                             std::string_view signature_b64) {
  // Every use below goes through the library opened here.
  if (!sodium()) return std::unexpected(AppError::other("signature library could not be initialised"));
  if (pubkey_b64.empty()) return std::unexpected(AppError::other("no update public key configured"));
  auto pub_file = base64_decode(pubkey_b64, "the update public key");
  if (!pub_file) return std::unexpected(std::move(pub_file.error()));
  auto sig_file = base64_decode(signature_b64, "the update signature");
  if (!sig_file) return std::unexpected(std::move(sig_file.error()));

  // The decoded key file's last non-empty line holds the key, which decodes to 42 bytes: a 2-byte
  // algorithm tag, an 8-byte key id at offset 2 and the 32-byte public key at offset 10.
  auto pub_lines = lines_of({reinterpret_cast<const char*>(pub_file->data()), pub_file->size()});
  if (pub_lines.empty()) return std::unexpected(AppError::other("the update public key is empty"));
  auto key = base64_decode(pub_lines.back(), "the update public key");
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
    return std::unexpected(AppError::other("the update public key is not a minisign Ed25519 key"));

  // Non-empty signature-file lines: [1] the signature, [2] the trusted comment, [3] the global
  // signature; line [0] is not read.
  auto sig_lines = lines_of({reinterpret_cast<const char*>(sig_file->data()), sig_file->size()});
  if (sig_lines.size() < 4 || !sig_lines[2].starts_with("trusted comment: "))
    return std::unexpected(AppError::other("the update signature is not a minisign signature"));
  auto sig = base64_decode(sig_lines[1], "the update signature");
  // 74 bytes: a 2-byte tag, the 8-byte key id at offset 2, then the 64-byte signature at offset
  // 10; "Ed" signs the data itself, "ED" its BLAKE2b hash.
  if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D'))
    return std::unexpected(AppError::other("the update signature is not a minisign signature"));
  // The key ids must match before any cryptographic check, so a package signed by another key is
  // reported as such.
  if (std::memcmp(sig->data() + 2, key->data() + 2, 8) != 0)
    return std::unexpected(AppError::other("the update was signed with another key"));
  const unsigned char* pk = key->data() + 10;
  const unsigned char* signature = sig->data() + 10;

  int ok;
  if ((*sig)[1] == 'D') {
    // The prehashed form signs the longest BLAKE2b digest libsodium produces, with no key,
    // computed over the whole package.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    sodium()->generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
    ok = sodium()->sign_verify_detached(signature, hash, sizeof hash, pk);
  } else {
    ok = sodium()->sign_verify_detached(signature, data.data(), data.size(), pk);
  }
  if (ok != 0) return std::unexpected(AppError::other("the update signature does not verify"));

  // The global signature covers the 64-byte file signature followed by the trusted comment text,
  // so the comment cannot be swapped without detection.
  auto trusted = sig_lines[2].substr(std::string_view("trusted comment: ").size());
  auto global = base64_decode(sig_lines[3], "the update signature");
  if (!global || global->size() != crypto_sign_BYTES)
    return std::unexpected(AppError::other("the update signature's trusted comment is not signed"));
  std::vector<unsigned char> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (sodium()->sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), pk) != 0)
    return std::unexpected(AppError::other("the update signature's trusted comment does not verify"));
  return {};
}

namespace {

// Reads the /proc link to the running executable, so the path is the file on disk even if the
// program was started through a symlink.
Result<std::filesystem::path> running_program() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(AppError::other(fmt::format("cannot find the running program: {}", ec.message())));
  return self;
}

// Loads the whole file into memory; with kPackageLimit this is at most 1 GiB.
Result<std::vector<unsigned char>> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected(AppError::other(fmt::format("cannot read {}", p.string())));
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// The package must pass the URL check again here, since the UpdateInfo may not come from
// parse_feed.
Result<std::filesystem::path> download_update(const UpdateInfo& update, std::string_view pubkey_b64,
                                              std::optional<std::filesystem::path> program) {
  if (pubkey_b64.empty()) return std::unexpected(AppError::other("no update public key configured"));
  if (!is_allowed_update_url(update.url))
    return std::unexpected(
        AppError::other(fmt::format("the update package must be served over https: {}", update.url)));
  auto self = program ? Result<std::filesystem::path>(*program) : running_program();
  if (!self) return std::unexpected(std::move(self.error()));
  // The temporary file is created in the program's own folder so install_update's rename stays
  // within one filesystem, where rename() can replace the file atomically.
  std::string tmpl = (self->parent_path() / ".vostrel-update-XXXXXX").string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0)
    return std::unexpected(
        AppError::other(fmt::format("cannot write beside {}: {}", self->string(), std::strerror(errno))));
  std::filesystem::path pkg = tmpl;
  std::FILE* file = fdopen(fd, "wb");
  Sink sink{nullptr, file, kPackageLimit};
  auto res = http_get(update.url, sink, kPackageTimeoutS);
  // Closing flushes the stream before the file is read back for verification.
  std::fclose(file);
  // Every failure after the temporary file exists goes through here, so no unverified package is
  // left behind.
  auto discard = [&](AppError why) -> Result<std::filesystem::path> {
    std::error_code ec;
    std::filesystem::remove(pkg, ec);
    return std::unexpected(std::move(why));
  };
  if (!res) return discard(std::move(res.error()));
  if (res->status != 200)
    return discard(AppError::other(fmt::format("the update package answered HTTP {}", res->status)));
  auto bytes = read_all(pkg);
  if (!bytes) return discard(std::move(bytes.error()));
  if (auto v = verify_minisign(*bytes, pubkey_b64, update.signature); !v) return discard(std::move(v.error()));
  // The caller owns the verified file from here on and passes it to install_update.
  return pkg;
}

Result<void> install_update(const std::filesystem::path& package, std::optional<std::filesystem::path> program) {
  auto self = program ? Result<std::filesystem::path>(*program) : running_program();
  if (!self) return std::unexpected(std::move(self.error()));
  // mkstemp creates the file with owner-only permissions; 0755 is set before the rename so the
  // file is executable the moment it takes the program's name.
  if (chmod(package.c_str(), 0755) != 0)
    return std::unexpected(AppError::other(fmt::format("cannot make the update executable: {}", std::strerror(errno))));
  // rename() keeps the running program intact (it holds the old inode) and the
  // next start finds the new one whole.
  if (std::rename(package.c_str(), self->c_str()) != 0)
    return std::unexpected(AppError::other(fmt::format("cannot replace {}: {}", self->string(), std::strerror(errno))));
  return {};
}

}  // namespace vostrel::shell
