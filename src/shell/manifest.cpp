/*
 * Turns the compiled-in JSON manifest and capability into Manifest and Capability values,
 * expanding "{name}" placeholders from the build profile's origins and keys. profile_placeholders
 * is built first and passed to parse_manifest, which reads required fields strictly and optional
 * ones leniently; errors throw runtime_error through malformed. The CSP is assembled from
 * directive lists whose sources are expanded and de-duplicated, with plain loopback origins
 * widened to every port. Capability::allows then gates "plugin:name|command" calls by window
 * label, local content and per-plugin grants.
 */
#include "manifest.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "build_config.hpp"

namespace vostrel::shell {

namespace {

using nlohmann::json;

[[noreturn]] void malformed(std::string_view what) {
  throw std::runtime_error(fmt::format("malformed application manifest: {}", what));
}

// Throws unless obj is an object holding key, so chained calls such as member(member(app, ...))
// name the level that failed.
const json& member(const json& obj, std::string_view key, std::string_view where) {
  if (!obj.is_object()) malformed(fmt::format("{} is not an object", where));
  auto it = obj.find(key);
  if (it == obj.end()) malformed(fmt::format("{} has no `{}`", where, key));
  return *it;
}

std::string text_member(const json& obj, std::string_view key, std::string_view where) {
  const json& v = member(obj, key, where);
  if (!v.is_string()) malformed(fmt::format("`{}` of {} is not a text", key, where));
  return v.get<std::string>();
}

// A missing key takes the fallback, but a present one must be an integer, so "width": 800.5 or
// "800" throws rather than defaulting.
int int_member(const json& obj, std::string_view key, std::string_view where, int fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (!it->is_number_integer()) malformed(fmt::format("`{}` of {} is not a whole number", key, where));
  return it->get<int>();
}

// "{name}" alone expands to the placeholder's sources; any other text is itself.
std::vector<std::string> expand(std::string_view source, const Placeholders& values) {
  // The size check leaves "{}" literal. "{apiOrigin}" returns that entry's list, which may be
  // empty, and then the source disappears; an unknown name throws.
  if (source.size() > 2 && source.front() == '{' && source.back() == '}') {
    auto it = values.find(source.substr(1, source.size() - 2));
    if (it == values.end()) malformed(fmt::format("unknown placeholder {}", source));
    return it->second;
  }
  return {std::string(source)};
}

std::string expand_one(std::string_view text, const Placeholders& values) {
  auto v = expand(text, values);
  // An expansion to nothing, such as an empty pubkey placeholder, gives an empty text.
  return v.empty() ? std::string() : v.front();
}

}  // namespace

const WindowConfig* Manifest::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::string origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  auto rest = url.substr(scheme_end + 3);
  auto host_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, host_end);
  if (authority.empty()) return {};
  return std::string(url.substr(0, scheme_end + 3)) + std::string(authority);
}

std::string csp_source(std::string_view origin) {
  // A service on this machine over plain http (the local profile's fake service)
  // runs on whatever port is free: test suites of several checkouts start their
  // own at once. Loopback is this machine only, so every port of it is allowed.
  for (std::string_view scheme : {"http://", "ws://"}) {
    if (!origin.starts_with(scheme)) continue;
    std::string_view authority = origin.substr(scheme.size());
    for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
      if (authority == host || (authority.starts_with(host) && authority[host.size()] == ':'))
        return fmt::format("{}{}:*", scheme, host);
    }
  }
  return std::string(origin);
}

Placeholders profile_placeholders() {
  Placeholders p;
  // An empty build value becomes an empty list, so a directive naming it loses that source rather
  // than gaining an empty one.
  auto one = [](std::string_view v) { return v.empty() ? std::vector<std::string>{} : std::vector{std::string(v)}; };
  auto source = [&](std::string_view v) { return one(csp_source(v)); };
  std::string api = origin_of(build::kApiBaseUrl);
  std::string storage = origin_of(build::kStorageOrigin);
  p["apiOrigin"] = source(api);
  p["storageOrigin"] = source(storage);
  p["fontStylesheetOrigin"] = source(origin_of(build::kFontStylesheetOrigin));
  p["fontFileOrigin"] = source(origin_of(build::kFontFileOrigin));
  // Images are allowed from any https address; a profile that serves over plain
  // http (the local one, on 127.0.0.1) needs its own hosts named.
  std::vector<std::string> plain;
  // Only plain-http results are kept, and when api and storage widen to the same text it is listed
  // once.
  for (const auto& o : {api, storage}) {
    std::string s = csp_source(o);
    if (s.starts_with("http://") && std::find(plain.begin(), plain.end(), s) == plain.end()) plain.push_back(s);
  }
  p["plainHttpOrigins"] = plain;
  // A profile with its own realtime endpoint (the local fake service) instead of
  // the realtime provider's hosts.
  std::vector<std::string> realtime;
  if (!build::kRealtimeEndpoint.empty()) {
    std::string host(build::kRealtimeEndpoint);
    if (build::kRealtimePort > 0) host += fmt::format(":{}", build::kRealtimePort);
    // TLS picks wss and https, otherwise ws and http. Both forms pass through csp_source, so only
    // plain ones on loopback widen to every port.
    bool tls = VOSTREL_REALTIME_TLS;
    realtime.push_back(csp_source(fmt::format("{}://{}", tls ? "wss" : "ws", host)));
    realtime.push_back(csp_source(fmt::format("{}://{}", tls ? "https" : "http", host)));
  }
  p["realtimeOrigins"] = realtime;
  p["updateEndpoint"] = one(build::kUpdateEndpoint);
  p["updatePubkey"] = one(build::kUpdatePubkey);
  p["devUrl"] = one(VOSTREL_DEV_URL);
  return p;
}

std::string build_csp(const std::vector<std::vector<std::string>>& directives, const Placeholders& values) {
  std::string out;
  for (const auto& d : directives) {
    if (d.empty()) malformed("an empty CSP directive");
    std::vector<std::string> sources;
    for (std::size_t i = 1; i < d.size(); ++i)
      for (auto& s : expand(d[i], values))
        if (std::find(sources.begin(), sources.end(), s) == sources.end()) sources.push_back(std::move(s));
    if (!out.empty()) out += "; ";
    out += d[0];
    for (const auto& s : sources) out += " " + s;
  }
  return out;
}

Manifest parse_manifest(std::string_view json_text, const Placeholders& values) {
  // Parsed without exceptions, so a syntax error yields a discarded value, which is reported as
  // "not a JSON object".
  json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) malformed("not a JSON object");
  Manifest m;
  m.product_name = text_member(doc, "productName", "the manifest");
  m.version = text_member(doc, "version", "the manifest");
  m.identifier = text_member(doc, "identifier", "the manifest");

  const json& app = member(doc, "app", "the manifest");
  const json& windows = member(app, "windows", "app");
  if (!windows.is_array() || windows.empty()) malformed("app.windows is not a non-empty list");
  for (const json& w : windows) {
    WindowConfig c;
    c.label = text_member(w, "label", "a window");
    c.url = text_member(w, "url", "a window");
    c.title = text_member(w, "title", "a window");
    c.width = int_member(w, "width", "a window", 800);
    c.height = int_member(w, "height", "a window", 600);
    c.min_width = int_member(w, "minWidth", "a window", 0);
    c.min_height = int_member(w, "minHeight", "a window", 0);
    // A non-boolean resizable is ignored, leaving WindowConfig's default.
    if (auto it = w.find("resizable"); it != w.end() && it->is_boolean()) c.resizable = it->get<bool>();
    m.windows.push_back(std::move(c));
  }

  const json& csp = member(member(app, "security", "app"), "csp", "app.security");
  if (!csp.is_array()) malformed("app.security.csp is not a list of directives");
  std::vector<std::vector<std::string>> directives;
  for (const json& d : csp) {
    if (!d.is_array() || d.empty() || !std::all_of(d.begin(), d.end(), [](const json& s) { return s.is_string(); }))
      malformed("a CSP directive is not a list of texts");
    directives.push_back(d.get<std::vector<std::string>>());
  }
  m.csp = build_csp(directives, values);

  // trayIcon is optional, but once present it needs both id and iconPath.
  if (auto it = app.find("trayIcon"); it != app.end())
    m.tray = TrayConfig{text_member(*it, "id", "app.trayIcon"), text_member(*it, "iconPath", "app.trayIcon")};

  // Bundle icons are lenient: a missing or non-list icon entry and non-text items are skipped
  // without an error.
  if (auto it = doc.find("bundle"); it != doc.end())
    if (auto icons = it->find("icon"); icons != it->end() && icons->is_array())
      for (const json& i : *icons)
        if (i.is_string()) m.bundle_icons.push_back(i.get<std::string>());

  if (auto plugins = doc.find("plugins"); plugins != doc.end())
    if (auto up = plugins->find("updater"); up != plugins->end()) {
      const json& eps = member(*up, "endpoints", "plugins.updater");
      if (!eps.is_array()) malformed("plugins.updater.endpoints is not a list");
      for (const json& e : eps) {
        if (!e.is_string()) malformed("an updater endpoint is not a text");
        // One endpoint may expand to several urls or to none.
        for (auto& url : expand(e.get<std::string>(), values)) m.updater.endpoints.push_back(std::move(url));
      }
      // pubkey is required whenever the updater block exists, even if it then expands to an empty
      // text.
      m.updater.pubkey = expand_one(text_member(*up, "pubkey", "plugins.updater"), values);
    }
  return m;
}

std::optional<PluginCall> parse_plugin_command(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return std::nullopt;
  auto rest = name.substr(prefix.size());
  auto bar = rest.find('|');
  // Splits at the first '|': "plugin:store|get" gives store and get, and "plugin:a|b|c" gives a
  // and "b|c". An empty plugin, an empty command or a missing bar gives nullopt.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return PluginCall{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

Capability Capability::parse(std::string_view json_text) {
  json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) throw std::runtime_error("malformed capability: not a JSON object");
  // Declared as returning void, but it always throws, so each failed check ends parsing.
  auto fail = [](std::string_view what) -> void {
    throw std::runtime_error(fmt::format("malformed capability: {}", what));
  };
  Capability c;
  if (!doc.contains("identifier") || !doc["identifier"].is_string()) fail("no identifier");
  c.identifier_ = doc["identifier"].get<std::string>();
  if (!doc.contains("windows") || !doc["windows"].is_array()) fail("no list of windows");
  for (const json& w : doc["windows"]) {
    if (!w.is_string()) fail("a window label is not a text");
    c.windows_.insert(w.get<std::string>());
  }
  c.local_ = doc.value("local", false);
  if (!doc.contains("permissions") || !doc["permissions"].is_object()) fail("no permissions");
  for (const auto& [plugin, cmds] : doc["permissions"].items()) {
    if (!cmds.is_array()) fail(fmt::format("the grants of {} are not a list", plugin));
    // The entry is created even for an empty list, which gives a plugin with no command allowed.
    auto& set = c.grants_[plugin];
    for (const json& cmd : cmds) {
      if (!cmd.is_string()) fail(fmt::format("a grant of {} is not a text", plugin));
      set.insert(cmd.get<std::string>());
    }
  }
  return c;
}

bool Capability::allows(std::string_view window_label, bool local_content, const PluginCall& call) const {
  // Denied unless the content is local and the capability admits local content. The window must
  // then be listed, and the plugin's grants must contain the exact command.
  if (!local_content || !local_) return false;
  if (!windows_.contains(window_label)) return false;
  auto it = grants_.find(call.plugin);
  return it != grants_.end() && it->second.contains(call.command);
}

// For example, store.get on "main" gives: store.get not allowed on window "main".
std::string Capability::refusal_text(std::string_view window_label, const PluginCall& call) {
  return fmt::format("{}.{} not allowed on window \"{}\"", call.plugin, call.command, window_label);
}

}  // namespace vostrel::shell
