// The application manifest (vostrel.conf.json) and its capability
// (capabilities/main.json), compiled into the program and read once at start-up
// on the context-creation thread. Deployment hosts are not written in the
// manifest itself: it names them by placeholders ("{apiOrigin}") that are filled
// from the selected build profile, so one manifest serves every profile.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::shell {

struct WindowConfig {
  std::string label;
  std::string url;  // a path of the embedded front end
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool resizable = true;
};

struct TrayConfig {
  std::string id;
  std::string icon_path;  // an embedded resource path ("icons/32x32.png")
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 text of a minisign public-key file; empty = none configured
};

struct Manifest {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string csp;  // the Content-Security-Policy header value
  std::optional<TrayConfig> tray;
  std::vector<std::string> bundle_icons;
  UpdaterConfig updater;

  const WindowConfig* window(std::string_view label) const;
};

// Placeholder name -> the sources it stands for (none: the placeholder drops out).
using Placeholders = std::map<std::string, std::vector<std::string>, std::less<>>;

// The placeholders of the profile this program was built with.
Placeholders profile_placeholders();

// "scheme://host[:port]" of an absolute URL; empty when it has none.
std::string origin_of(std::string_view url);

// The CSP source for a profile origin: the origin itself, except that a plain
// http or ws origin on loopback stands for every port of that host
// ("http://127.0.0.1:*"), since a service there runs on whichever port is free.
std::string csp_source(std::string_view origin);

// Reads the manifest; throws std::runtime_error naming what is wrong.
Manifest parse_manifest(std::string_view json_text, const Placeholders& values);

// The CSP value: directives in the given order joined by "; ", each directive's
// sources after placeholder expansion, duplicates dropped.
std::string build_csp(const std::vector<std::vector<std::string>>& directives, const Placeholders& values);

// A plugin command as the page names it: "plugin:NAME|CMD".
struct PluginCall {
  std::string plugin;
  std::string command;
};
std::optional<PluginCall> parse_plugin_command(std::string_view name);

// The permission grants of one capability: which plugin commands pages in which
// windows may invoke. Only local content (the embedded front end) is covered.
class Capability {
 public:
  static Capability parse(std::string_view json_text);  // throws std::runtime_error

  bool allows(std::string_view window_label, bool local_content, const PluginCall& call) const;
  // The text a refused call is rejected with.
  static std::string refusal_text(std::string_view window_label, const PluginCall& call);

  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
  std::set<std::string, std::less<>> windows_;
  bool local_ = false;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> grants_;
};

}  // namespace vostrel::shell
