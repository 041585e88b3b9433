// The desktop shell's pieces that need no display: the compiled-in manifest and
// capability, the CSP, serving the embedded front end, URL checks, the event
// gate and the store plugin.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "assets.hpp"
#include "context.hpp"
#include "event_gate.hpp"
#include "manifest.hpp"
#include "own_process.hpp"
#include "plugins.hpp"
#include "recording_app.hpp"
#include "app/store.hpp"
#include "url_policy.hpp"

namespace vostrel::shell {
namespace {

using nlohmann::json;

// The context built into the program: the main window's size, minimum size and start page, the
// product name, identifier and version, the tray, the bundle icons and a single updater endpoint.
TEST(ShellContext, CompiledInManifestDescribesTheMainWindowAndTray) {
  Context ctx = generate_context();
  const WindowConfig* main = ctx.manifest.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "Vostrel");
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ((std::pair{main->width, main->height}), (std::pair{1200, 800}));
  EXPECT_EQ((std::pair{main->min_width, main->min_height}), (std::pair{900, 600}));
  EXPECT_EQ(ctx.manifest.product_name, "Vostrel");
  EXPECT_EQ(ctx.manifest.version, "0.2.4");
  EXPECT_EQ(ctx.manifest.identifier, "com.vostrel.hub");
  ASSERT_TRUE(ctx.manifest.tray);
  EXPECT_EQ(ctx.manifest.tray->id, "main");
  EXPECT_EQ(ctx.manifest.tray->icon_path, "icons/32x32.png");
  EXPECT_EQ(ctx.manifest.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  ASSERT_EQ(ctx.manifest.updater.endpoints.size(), 1u);
  EXPECT_TRUE(ctx.manifest.updater.endpoints[0].ends_with("/downloads/latest.json"));
  // PNG signatures: the icons are the real files.
  static constexpr unsigned char png[] = {0x89, 'P', 'N', 'G'};
  // The size is checked before comparing the first four bytes, so std::equal never reads past the
  // end of a short icon.
  ASSERT_GE(ctx.window_icon.size(), 4u);
  EXPECT_TRUE(std::equal(png, png + 4, ctx.window_icon.begin()));
  ASSERT_GE(ctx.tray_icon.size(), 4u);
  EXPECT_TRUE(std::equal(png, png + 4, ctx.tray_icon.begin()));
  // The bridge script must define the name the page uses to talk to the back end.
  EXPECT_NE(ctx.bridge_script.find("__VOSTREL_IPC__"), std::string_view::npos);
}

// The asset table is in ascending path order, checked with the same less-than on path, and
// index.html is in it.
TEST(ShellContext, EmbeddedFrontEndIsSortedAndHoldsIndexHtml) {
  auto assets = embedded::assets();
  ASSERT_FALSE(assets.empty());
  EXPECT_TRUE(std::is_sorted(assets.begin(), assets.end(),
                             [](const embedded::File& a, const embedded::File& b) { return a.path < b.path; }));
  const auto* index = embedded::find(assets, "index.html");
  ASSERT_NE(index, nullptr);
  // Stored in the program file, not in memory: read from there.
  EXPECT_TRUE(index->is_stored());
  // A stored file has no bytes in memory; embedded::read takes them from the program file and
  // returns size() bytes.
  EXPECT_TRUE(index->data.empty());
  auto bytes = embedded::read(*index);
  std::string_view html(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  EXPECT_EQ(bytes.size(), index->size());
  EXPECT_NE(html.find("<div id=\"root\">"), std::string_view::npos);
  EXPECT_TRUE(html.ends_with("</html>\n")) << "the whole file, to its last byte";
}

// Each stored file, read from the program file, is its built file byte for
// byte: a wrong offset or size in the table shows as a file shifted or cut.
TEST(ShellContext, EveryStoredFrontEndFileReadsBackAsBuilt) {
  // VOSTREL_SOURCE_DIR is set at build time; frontend/dist holds the built files the table was
  // made from.
  const std::filesystem::path dist = std::filesystem::path(VOSTREL_SOURCE_DIR) / "frontend" / "dist";
  std::size_t compared = 0;
  for (const auto& file : embedded::assets()) {
    std::ifstream in(dist / std::string(file.path), std::ios::binary);
    ASSERT_TRUE(in) << file.path;
    // Reads the built file whole in binary mode, to compare it byte for byte.
    std::vector<unsigned char> built((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(embedded::read(file), built) << file.path;
    ++compared;
  }
  // More than ten files must have been compared, so an almost empty table cannot pass.
  EXPECT_GT(compared, 10u);
  // A buffer of the wrong size is refused rather than half filled.
  const auto* index = embedded::find(embedded::assets(), "index.html");
  ASSERT_NE(index, nullptr);
  // One byte short of the file; read into this buffer must answer false.
  std::vector<unsigned char> short_buffer(index->size() - 1);
  EXPECT_FALSE(embedded::read(*index, short_buffer));
}

// Each {name} placeholder is replaced by its profile's hosts, and one with no hosts simply
// disappears, so "img-src 'self' https: {plain}" with plain empty gives "img-src 'self' https:". A
// host already in the directive is not repeated: in the local profile, api and storage name the
// same host once, and realtime adds only its ws origin. An unknown placeholder throws
// std::runtime_error.
TEST(ShellCsp, DirectivesInOrderWithProfileHostsExpanded) {
  std::vector<std::vector<std::string>> directives = {
      {"default-src", "'self'"},
      {"style-src", "'self'", "'unsafe-inline'", "{fonts}"},
      {"img-src", "'self'", "https:", "{plain}"},
      {"connect-src", "'self'", "{api}", "{storage}", "{realtime}", "https://*.ably.io"},
  };
  Placeholders production{{"fonts", {"https://fonts.googleapis.com"}},
                          {"plain", {}},
                          {"api", {"https://api.vostrel.com"}},
                          {"storage", {"https://uploads.example.com"}},
                          {"realtime", {}}};
  EXPECT_EQ(build_csp(directives, production),
            "default-src 'self'; style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; img-src 'self' "
            "https:; connect-src 'self' https://api.vostrel.com https://uploads.example.com https://*.ably.io");
  // The local profile: one host for API and storage (named once), plain http
  // images, and its own realtime endpoint over ws.
  Placeholders local{{"fonts", {"http://127.0.0.1:8787"}},
                     {"plain", {"http://127.0.0.1:8787"}},
                     {"api", {"http://127.0.0.1:8787"}},
                     {"storage", {"http://127.0.0.1:8787"}},
                     {"realtime", {"ws://127.0.0.1:8787", "http://127.0.0.1:8787"}}};
  EXPECT_EQ(build_csp(directives, local),
            "default-src 'self'; style-src 'self' 'unsafe-inline' http://127.0.0.1:8787; img-src 'self' https: "
            "http://127.0.0.1:8787; connect-src 'self' http://127.0.0.1:8787 ws://127.0.0.1:8787 https://*.ably.io");
  EXPECT_THROW(build_csp({{"default-src", "{unknown}"}}, local), std::runtime_error);
}

TEST(ShellCsp, LoopbackServiceOriginsAllowEveryPortAndOtherOriginsStayExact) {
  // Test suites start the local service on a free port; a deployment's hosts are kept as named.
  struct Case {
    const char* origin;
    const char* source;
  } cases[] = {
      {"http://127.0.0.1:8787", "http://127.0.0.1:*"},
      {"ws://127.0.0.1:8787", "ws://127.0.0.1:*"},
      {"http://127.0.0.1", "http://127.0.0.1:*"},
      {"http://localhost:5174", "http://localhost:*"},
      {"http://[::1]:8787", "http://[::1]:*"},
      {"https://127.0.0.1:8787", "https://127.0.0.1:8787"},
      {"wss://127.0.0.1:8787", "wss://127.0.0.1:8787"},
      {"http://127.0.0.1.example.com:8787", "http://127.0.0.1.example.com:8787"},
      {"http://localhost.example.com", "http://localhost.example.com"},
      {"http://10.0.0.1:8787", "http://10.0.0.1:8787"},
      {"https://api.vostrel.com", "https://api.vostrel.com"},
      {"https://fonts.googleapis.com", "https://fonts.googleapis.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(csp_source(c.origin), c.source) << c.origin;
}

// Splits the shipped policy on "; " and takes each directive's first word, to check the directive
// order, a script-src of only 'self', an object-src of 'none' and no placeholder left unreplaced.
TEST(ShellCsp, ShippedPolicyKeepsTheManifestOrder) {
  std::string csp = generate_context().manifest.csp;
  std::vector<std::string> names;
  for (std::size_t start = 0; start < csp.size();) {
    auto end = csp.find("; ", start);
    auto directive = csp.substr(start, end == std::string::npos ? std::string::npos : end - start);
    names.push_back(directive.substr(0, directive.find(' ')));
    // The last directive has no separator after it and runs to the end; otherwise the scan moves
    // past the two-character "; ".
    start = end == std::string::npos ? csp.size() : end + 2;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "base-uri", "object-src", "script-src", "style-src",
                                             "font-src", "img-src", "connect-src"}));
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
  EXPECT_EQ(csp.find("{"), std::string::npos);
}

// Store commands other than reset and entries, shell open and execute, process restart, both
// updater commands and window title are granted to local content in the main window; everything
// else is refused.
TEST(ShellCapability, GrantsExactlyTheListedPluginCommandsToLocalMainWindowContent) {
  Capability cap = generate_context().capability;
  struct Case {
    const char* command;
    bool allowed;
  } cases[] = {
      {"plugin:store|get", true},       {"plugin:store|set", true},
      {"plugin:store|load", true},      {"plugin:store|save", true},
      {"plugin:store|delete", true},    {"plugin:store|clear", true},
      {"plugin:store|reset", false},    {"plugin:store|entries", false},
      {"plugin:shell|open", true},      {"plugin:shell|execute", true},
      {"plugin:process|restart", true}, {"plugin:process|exit", false},
      {"plugin:updater|check", true},   {"plugin:updater|download_and_install", true},
      {"plugin:window|title", true},    {"plugin:window|set_title", false},
      {"plugin:fs|read_file", false},
  };
  for (const auto& c : cases) {
    auto call = parse_plugin_command(c.command);
    ASSERT_TRUE(call) << c.command;
    // allows takes the window label, whether the content is local, and the parsed command.
    EXPECT_EQ(cap.allows("main", true, *call), c.allowed) << c.command;
  }
  auto get = *parse_plugin_command("plugin:store|get");
  EXPECT_FALSE(cap.allows("main", false, get)) << "remote content gets nothing";
  EXPECT_FALSE(cap.allows("other", true, get)) << "only the main window";
  // The refusal text names the call as plugin.command followed by the window label.
  EXPECT_EQ(Capability::refusal_text("main", *parse_plugin_command("plugin:store|reset")),
            "store.reset not allowed on window \"main\"");
}

// Only a lower-case "plugin:" prefix followed by a non-empty plugin name, "|" and a non-empty
// command parses.
TEST(ShellCapability, PluginCommandNames) {
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::string>> parsed;
  } cases[] = {
      {"plugin:store|get", std::pair{"store", "get"}},
      {"plugin:updater|download_and_install", std::pair{"updater", "download_and_install"}},
      {"plugin:store", std::nullopt},
      {"plugin:|get", std::nullopt},
      {"plugin:store|", std::nullopt},
      {"get_settings", std::nullopt},
      {"Plugin:store|get", std::nullopt},
  };
  for (const auto& c : cases) {
    auto call = parse_plugin_command(c.name);
    ASSERT_EQ(call.has_value(), c.parsed.has_value()) << c.name;
    if (call) {
      EXPECT_EQ(std::pair(call->plugin, call->command), *c.parsed) << c.name;
    }
  }
}

// The table is in path order. The query and fragment are dropped and the path is percent-decoded
// ("%20" becomes a space), but an encoded slash is not read as a folder separator and a bad escape
// answers 404. "/" and extensionless routes such as /app serve index.html, while a missing file
// with an extension, and a ".." path, answer 404.
TEST(ShellAssets, PathsMapOntoFilesRoutesOntoTheAppPage) {
  static const unsigned char html[] = "<html>", js[] = "js", css[] = "css";
  std::vector<embedded::File> table = {
      {"a b.css", {css, 3}},
      {"assets/app-1234.js", {js, 2}},
      {"index.html", {html, 6}},
  };
  struct Case {
    const char* path;
    int status;
    const char* mime;
    const unsigned char* body;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8", html},
      {"/index.html", 200, "text/html; charset=utf-8", html},
      {"/index.html?x=1#top", 200, "text/html; charset=utf-8", html},
      {"/assets/app-1234.js", 200, "text/javascript; charset=utf-8", js},
      {"/a%20b.css", 200, "text/css; charset=utf-8", css},
      {"/app", 200, "text/html; charset=utf-8", html},
      {"/invite/abc", 200, "text/html; charset=utf-8", html},
      {"/assets/missing.js", 404, "text/plain; charset=utf-8", nullptr},
      {"/assets%2fapp-1234.js", 404, "text/plain; charset=utf-8", nullptr},
      {"/bad%zzescape.js", 404, "text/plain; charset=utf-8", nullptr},
      {"/../index.html.bak", 404, "text/plain; charset=utf-8", nullptr},
  };
  for (const auto& c : cases) {
    AssetReply r = resolve_asset(table, c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.mime, c.mime) << c.path;
    if (c.body) {
      // The body points at the table's own bytes, and r.file points at the matched entry.
      EXPECT_EQ(r.body.data(), c.body) << c.path;
      ASSERT_NE(r.file, nullptr) << c.path;
      EXPECT_EQ(r.file->data.data(), c.body) << c.path;
    }
  }
}

// The type comes from the extension, compared without regard to case (x.JS); no extension, a dot
// only in a folder name or an unknown extension gives application/octet-stream.
TEST(ShellAssets, MimeTypes) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/x.JS", "text/javascript; charset=utf-8"},
      {"a.mjs", "text/javascript; charset=utf-8"},
      {"s.css", "text/css; charset=utf-8"},
      {"manifest.json", "application/json"},
      {"favicon.svg", "image/svg+xml"},
      {"icon-192.png", "image/png"},
      {"f.woff2", "font/woff2"},
      {"robots.txt", "text/plain; charset=utf-8"},
      {"llms-full.txt", "text/plain; charset=utf-8"},
      {"x.wasm", "application/wasm"},
      {"noext", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
      {"a.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.mime) << c.path;
}

// Well-formed http, https and mailto URLs are passed on unchanged, scheme case included; a mailto
// with no address, an http URL with no host, any other scheme, a space, a line end, empty text and
// plain words are refused.
TEST(ShellUrlPolicy, WhatTheOpenerPassesOn) {
  struct Case {
    const char* url;
    std::optional<std::string> handed_on;  // nullopt: refused
  } cases[] = {
      {"https://vostrel.com/pricing", "https://vostrel.com/pricing"},
      {"http://127.0.0.1:8787/x?y=1&attach=z#f", "http://127.0.0.1:8787/x?y=1&attach=z#f"},
      {"HTTPS://EXAMPLE.COM", "HTTPS://EXAMPLE.COM"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"mailto:", std::nullopt},
      {"mailto:?subject=x", std::nullopt},
      {"https://", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"vostrel://localhost/index.html", std::nullopt},
      {"ftp://example.com", std::nullopt},
      {"steam://run/1", std::nullopt},
      {"https://exa mple.com", std::nullopt},
      {"https://example.com/\n", std::nullopt},
      {"", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(openable_url(c.url), c.handed_on) << c.url;
}

// A mail link fills in only the fields a user reads before sending: subject,
// body, cc and bcc. Everything else (attach, which some clients honour with a
// local file, to, in-reply-to, ...) is dropped, however its name is written.
TEST(ShellUrlPolicy, MailLinksKeepOnlySubjectBodyCcAndBcc) {
  struct Case {
    const char* url;
    const char* handed_on;
  } cases[] = {
      {"mailto:a@example.com?subject=Hi&body=Text%20here", "mailto:a@example.com?subject=Hi&body=Text%20here"},
      {"mailto:a@example.com?attach=/etc/passwd", "mailto:a@example.com"},
      {"mailto:a@example.com?subject=Hi&attach=/etc/passwd&body=B", "mailto:a@example.com?subject=Hi&body=B"},
      {"mailto:a@example.com?ATTACH=/etc/passwd&Subject=Hi", "mailto:a@example.com?Subject=Hi"},
      {"mailto:a@example.com?%61ttach=/etc/passwd&%73ubject=Hi", "mailto:a@example.com?subject=Hi"},
      {"mailto:a@example.com?attachment=x&x-attach=y&attach", "mailto:a@example.com"},
      {"mailto:a@example.com?CC=b@example.com&bcc=c@example.com&to=d@example.com",
       "mailto:a@example.com?CC=b@example.com&bcc=c@example.com"},
      {"mailto:a@example.com?subject=a%26attach%3D/etc/passwd",
       "mailto:a@example.com?subject=a%26attach%3D/etc/passwd"},
      {"mailto:a@example.com?&&subject=Hi&", "mailto:a@example.com?subject=Hi"},
      {"mailto:a@example.com?sub%00ject=x&body=y", "mailto:a@example.com?body=y"},
      {"mailto:a@example.com?subject=Hi#attach=/etc/passwd", "mailto:a@example.com?subject=Hi"},
      {"MAILTO:a@example.com?in-reply-to=x", "mailto:a@example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(openable_url(c.url), std::optional<std::string>(c.handed_on)) << c.url;
}

// Only the vostrel scheme with the host localhost is the app's origin; a blob URL belongs to it
// when it wraps that origin, with "blob:" and the host matched without regard to case.
TEST(ShellUrlPolicy, AppOriginAndItsBlobs) {
  EXPECT_TRUE(is_app_url("vostrel://localhost/index.html"));
  EXPECT_TRUE(is_app_url("vostrel://localhost/"));
  EXPECT_FALSE(is_app_url("vostrel://other/index.html"));
  EXPECT_FALSE(is_app_url("https://localhost/index.html"));
  EXPECT_FALSE(is_app_url("about:blank"));
  EXPECT_FALSE(is_app_url(""));

  const struct {
    const char* url;
    bool app_blob;
  } blobs[] = {
      {"blob:vostrel://localhost/6f1c2d4e-0000-4000-8000-000000000001", true},
      {"BLOB:vostrel://LOCALHOST/6f1c2d4e", true},
      {"blob:https://example.com/6f1c2d4e", false},
      {"blob:vostrel://other/6f1c2d4e", false},
      {"blob:", false},
      {"vostrel://localhost/index.html", false},
      {"blob:null/6f1c2d4e", false},
  };
  for (const auto& c : blobs) EXPECT_EQ(is_app_blob_url(c.url), c.app_blob) << c.url;
}

// With a limit of 3: offer returns false while it holds the event, page_ready hands back what is
// held in order and opens the gate, offer then returns true so the caller delivers the event
// itself, and page_started closes the gate again. With four events offered, the oldest, "1", is
// dropped and counted.
TEST(ShellEventGate, HoldsEventsUntilTheBridgeIsReadyThenDeliversInOrder) {
  EventGate gate(3);
  std::string a = "a", b = "b", c = "c", d = "d";
  EXPECT_FALSE(gate.offer(a));
  EXPECT_FALSE(gate.offer(b));
  EXPECT_EQ(gate.page_ready(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(gate.offer(c)) << "delivered at once while the page is ready";
  gate.page_started();
  std::string e1 = "1", e2 = "2", e3 = "3", e4 = "4";
  for (auto* s : {&e1, &e2, &e3, &e4}) EXPECT_FALSE(gate.offer(*s));
  EXPECT_EQ(gate.dropped(), 1u) << "past the limit the oldest goes";
  EXPECT_EQ(gate.page_ready(), (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(gate.held(), 0u);
  (void)d;
}

// What the page gets from a run of batches: every [name, payload] pair, in
// order, and each batch's size.
struct Unpacked {
  json events = json::array();
  std::vector<std::size_t> counts, sizes;
};
// Each batch is the text of a JSON array of [name, payload] pairs.
Unpacked unpack(const std::vector<std::string>& batches) {
  Unpacked out;
  for (const auto& batch : batches) {
    json list = json::parse(batch);
    out.counts.push_back(list.size());
    out.sizes.push_back(batch.size());
    for (auto& e : list) out.events.push_back(std::move(e));
  }
  return out;
}

// Bounds are 100 events and 4096 bytes. 1000 small events give ten batches of 100; names do not
// split batches (250 gives 100, 100, 50); the huge event sits alone between two batches of 5;
// events of about 210 bytes fit 19 to a batch (19 x 210 = 3990 bytes, while 20 would pass 4096),
// so 60 gives 19, 19, 19, 3.
TEST(ShellEventBatches, CarryEveryEventInOrderWithinTheirBounds) {
  const BatchLimits limits{.events = 100, .bytes = 4096};
  const std::string huge(10'000, 'x');
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, json>> events;
    std::vector<std::size_t> counts;  // events per batch
  };
  std::vector<std::pair<std::string, json>> many, interleaved, around_huge;
  for (int i = 0; i < 1000; ++i) many.push_back({"agent-chunk", {{"chunk", std::to_string(i)}}});
  for (int i = 0; i < 250; ++i)
    interleaved.push_back({i % 3 == 0 ? "agent-session" : i % 3 == 1 ? "agent-chunk" : "agent-usage", {{"n", i}}});
  for (int i = 0; i < 5; ++i) around_huge.push_back({"agent-chunk", {{"chunk", std::to_string(i)}}});
  around_huge.push_back({"agent-chunk", {{"chunk", huge}}});
  for (int i = 5; i < 10; ++i) around_huge.push_back({"agent-chunk", {{"chunk", std::to_string(i)}}});
  std::vector<std::pair<std::string, json>> wide;  // about 210 bytes each: the byte bound comes first
  for (int i = 0; i < 60; ++i) wide.push_back({"agent-chunk", {{"chunk", std::string(180, 'a' + i % 26)}}});
  Case cases[] = {
      {"one event", {{"agent-chunk", {{"chunk", "hi"}, {"done", false}}}}, {1}},
      {"many small events", many, std::vector<std::size_t>(10, 100)},
      {"interleaved names", interleaved, {100, 100, 50}},
      {"a huge event between small ones", around_huge, {5, 1, 5}},
      {"events wider than the byte bound allows in number", wide, {19, 19, 19, 3}},
      {"texts that are not UTF-8, quotes, line ends",
       {{"agent-chunk", {{"chunk", "a\"b\n\u2028c"}}}, {"agent-chunk", {{"chunk", "\xff"}}}},
       {2}},
  };
  for (auto& c : cases) {
    std::vector<std::string> texts;
    for (const auto& [name, payload] : c.events) texts.push_back(event_text(name, payload));
    const Unpacked got = unpack(pack_events(std::move(texts), limits));
    json expected = json::array();
    for (const auto& [name, payload] : c.events) {
      // The expected payload goes through dump with error_handler_t::replace, so a byte that is
      // not UTF-8 is compared as U+FFFD.
      json p = json::parse(json(payload).dump(-1, ' ', false, json::error_handler_t::replace));
      expected.push_back({name, p});
    }
    EXPECT_EQ(got.events, expected) << c.name;
    EXPECT_EQ(got.counts, c.counts) << c.name;
    // The byte bound is checked only for batches of more than one event, since an event larger
    // than the bound travels alone.
    for (std::size_t i = 0; i < got.sizes.size(); ++i)
      if (got.counts[i] > 1) {
        EXPECT_LE(got.sizes[i], limits.bytes) << c.name << ", batch " << i;
      }
  }
}

// With a 64 KiB bound, the 1 MiB event forms its own batch, whose buffer is the event's own text,
// and each neighbour becomes a one-pair array.
TEST(ShellEventBatches, AnEventPastTheByteBoundTravelsAloneAsItsOwnText) {
  std::vector<std::string> texts{event_text("a", 1), event_text("big", std::string(1u << 20, 'x')), event_text("b", 2)};
  const char* big = texts[1].data();
  auto batches = pack_events(std::move(texts), {.events = 10, .bytes = 1u << 16});
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[1].data(), big) << "moved into its batch, not copied";
  EXPECT_EQ(batches[0], R"([["a",1]])");
  EXPECT_EQ(batches[2], R"([["b",2]])");
}

// The default gate holds all 300 events; page_ready releases them in order ahead of the ten
// offered afterwards, which it delivers at once; packing 128 to a batch gives 128, 128, 44, then
// 10.
TEST(ShellEventBatches, EventsHeldBeforeTheBridgeIsReadyComeFirstInOrder) {
  EventGate gate;
  std::vector<std::string> sent;
  for (int i = 0; i < 300; ++i) {
    std::string e = event_text("agent-chunk", i);
    EXPECT_FALSE(gate.offer(e));
  }
  auto batches = pack_events(gate.page_ready(), {.events = 128});
  std::vector<std::string> later;
  for (int i = 300; i < 310; ++i) {
    std::string e = event_text("agent-chunk", i);
    ASSERT_TRUE(gate.offer(e));
    later.push_back(std::move(e));
  }
  for (auto& b : pack_events(std::move(later), {.events = 128})) batches.push_back(std::move(b));
  const Unpacked got = unpack(batches);
  EXPECT_EQ(got.counts, (std::vector<std::size_t>{128, 128, 44, 10}));
  ASSERT_EQ(got.events.size(), 310u);
  for (int i = 0; i < 310; ++i) EXPECT_EQ(got.events[i], json({"agent-chunk", i})) << i;
}

// Invokes a plugin command and waits for its one answer.
Answer call(Plugin& plugin, std::string_view command, json args) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Answer> answer;
  bool handled = plugin.invoke(command, std::move(args), [&](Answer a) {
    std::lock_guard lock(mu);
    answer = std::move(a);
    cv.notify_all();
  });
  // invoke returning false means the plugin does not know the command and will never answer.
  if (!handled) return std::unexpected(json("not handled"));
  std::unique_lock lock(mu);
  cv.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); });
  // A callback that did not arrive within the wait gives the error "no answer".
  return answer.value_or(std::unexpected(json("no answer")));
}

class StorePluginTest : public ::testing::Test {
 protected:
  // The plugin gets the app, the runtime and the manifest; plugin_ is declared last, so it is
  // destroyed before the runtime and app it uses.
  void SetUp() override { plugin_->setup({app_, &runtime_, &manifest_}); }
  std::shared_ptr<test::RecordingApp> app_ = std::make_shared<test::RecordingApp>();
  Runtime runtime_{2, 2};
  Manifest manifest_;
  std::unique_ptr<Plugin> plugin_ = make_store_plugin();
};

// The page's commands work on the instance the back end opened: a set is seen through back, delete
// answers whether the key was there, save writes the whole object with mode 0600, and clear
// empties the shared instance.
TEST_F(StorePluginTest, SharesTheBackEndsStoreAndSavesTheWholeObject) {
  const json path = "vostrel.json";
  // The back end's side of the same file, opened before the page touches it.
  auto back = open_store(*app_, "vostrel.json");
  ASSERT_TRUE(back);
  (*back)->set("app_settings", json{{"machineName", "m"}});

  EXPECT_EQ(call(*plugin_, "load", {{"path", path}}), Answer(json(nullptr)));
  EXPECT_EQ(call(*plugin_, "get", {{"path", path}, {"key", "app_settings"}}), Answer(json{{"machineName", "m"}}));
  EXPECT_EQ(call(*plugin_, "get", {{"path", path}, {"key", "absent"}}), Answer(json(nullptr)));
  EXPECT_EQ(call(*plugin_, "set", {{"path", path}, {"key", "auth"}, {"value", {{"token", "t"}}}}),
            Answer(json(nullptr)));
  EXPECT_EQ((*back)->get("auth"), json({{"token", "t"}})) << "the page's write is seen by the back end";
  EXPECT_EQ(call(*plugin_, "delete", {{"path", path}, {"key", "absent"}}), Answer(json(false)));
  EXPECT_EQ(call(*plugin_, "set", {{"path", path}, {"key", "gone"}, {"value", 1}}), Answer(json(nullptr)));
  EXPECT_EQ(call(*plugin_, "delete", {{"path", path}, {"key", "gone"}}), Answer(json(true)));
  EXPECT_EQ(call(*plugin_, "save", {{"path", path}}), Answer(json(nullptr)));

  auto file = app_->data_dir() / "vostrel.json";
  std::ifstream in(file);
  json on_disk = json::parse(in);
  EXPECT_EQ(on_disk, json({{"app_settings", {{"machineName", "m"}}}, {"auth", {{"token", "t"}}}}));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Only the owner can read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(call(*plugin_, "clear", {{"path", path}}), Answer(json(nullptr)));
  EXPECT_TRUE((*back)->keys().empty());
}

// A chat history can be tens of megabytes. On its way from the page to the
// file it is never copied: the program grows by about the text of the file
// it writes, not by the value several times over.
TEST_F(StorePluginTest, AValueOfManyMegabytesIsNotCopiedOnItsWay) {
  constexpr std::size_t kBig = 32 * test_support::kMiB;
  json args = {{"path", "vostrel.json"}, {"key", "chat_messages"}, {"value", std::string(kBig, 'x')}};
  // Measures how far the process's peak memory grows across the set and the save.
  test_support::PeakGrowth growth;
  EXPECT_EQ(call(*plugin_, "set", std::move(args)), Answer(json(nullptr)));
  EXPECT_EQ(call(*plugin_, "save", {{"path", "vostrel.json"}}), Answer(json(nullptr)));
  // Growth must stay under the bound for twice the value's size.
  EXPECT_LT(growth.bytes(), test_support::resident_bound(kBig * 2)) << growth.bytes() / test_support::kMiB << " MiB";
  EXPECT_EQ(std::filesystem::file_size(app_->data_dir() / "vostrel.json"), kBig + 26);
}

TEST_F(StorePluginTest, RefusesBadArguments) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"get", {{"key", "k"}}, "invalid args `path` for command `get`: command get missing required key path"},
      {"get", {{"path", "vostrel.json"}}, "invalid args `key` for command `get`: command get missing required key key"},
      {"get", {{"path", 5}, {"key", "k"}}, "invalid args `path` for command `get`: expected a text, found number"},
  };
  // Each error names the argument and the command: a missing path, a missing key, or a path that
  // is a number.
  for (const auto& c : cases)
    EXPECT_EQ(call(*plugin_, c.command, c.args), Answer(std::unexpected(json(c.error)))) << c.command;
  // An unknown command is not handled, so no answer ever comes.
  EXPECT_FALSE(plugin_->invoke("reset", json::object(), [](Answer) {})) << "unknown commands are not handled";
}

// The page has one store, the settings file. Any other name is refused before
// anything is opened or written: the back end's own files in the app-data
// folder (the MCP folder, the Gemini policy, an atomic write's temporary file
// that the next write's sweep deletes), other names, and paths out of it.
TEST_F(StorePluginTest, OpensOnlyTheSettingsFile) {
  // Names tried include case variants, a trailing space, relative and absolute paths, a subfolder,
  // empty text, "." and "..".
  const Answer refused = std::unexpected(json("Only the settings file \"vostrel.json\" can be opened as a store."));
  const char* names[] = {"mcp",
                         "gemini-agent-policy.toml",
                         ".vostrel.json.tmp-a1B2c3",
                         "other.json",
                         "VOSTREL.JSON",
                         "vostrel.json ",
                         "./vostrel.json",
                         "../vostrel.json",
                         "/tmp/x.json",
                         "sub/vostrel.json",
                         "",
                         ".",
                         ".."};
  const auto data = app_->data_dir();
  std::filesystem::create_directories(data);
  for (const char* name : names) {
    // Every command, reading ones included, is refused with the same text for every name.
    for (const char* command : {"load", "set", "save", "delete", "clear", "get"})
      EXPECT_EQ(call(*plugin_, command, {{"path", name}, {"key", "k"}, {"value", 1}}), refused)
          << command << " " << name;
  }
  // The app-data folder is still empty and nothing appeared beside it, so no refused name opened
  // or wrote a file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data), {}), 0) << "nothing was written";
  EXPECT_FALSE(std::filesystem::exists(data.parent_path() / "vostrel.json"));
  // After all the refusals the settings file still opens, and an unset key reads as null.
  EXPECT_EQ(call(*plugin_, "get", {{"path", "vostrel.json"}, {"key", "k"}}), Answer(json(nullptr)))
      << "the settings file still opens";
}

// The opener gets only allowed URLs, and a mail link is filtered before it is passed on; execute
// and spawn are refused for any program, and kill answers that nothing was spawned.
TEST(ShellPlugin, OpensOnlyWebAndMailLinksAndStartsNoProgram) {
  std::vector<std::string> opened;
  auto plugin = make_shell_plugin([&](std::string url, std::function<void(std::string)> done) {
    opened.push_back(url);
    done({});
  });
  Runtime rt{1, 1};
  Manifest m;
  // Setup with no app: this plugin is given none.
  plugin->setup({nullptr, &rt, &m});
  EXPECT_EQ(call(*plugin, "open", {{"path", "https://vostrel.com"}}), Answer(json(nullptr)));
  EXPECT_EQ(call(*plugin, "open", {{"path", "mailto:a@example.com?subject=Hi&attach=/etc/passwd"}}),
            Answer(json(nullptr)));
  EXPECT_EQ(call(*plugin, "open", {{"path", "file:///etc/passwd"}}),
            Answer(std::unexpected(json("only http, https and mailto URLs can be opened"))));
  EXPECT_EQ(call(*plugin, "execute", {{"program", "bash"}, {"args", {"-c", "touch /tmp/x"}}}),
            Answer(std::unexpected(json("program not allowed on the configured shell scope: bash"))));
  EXPECT_EQ(call(*plugin, "spawn", {{"program", "sh"}}),
            Answer(std::unexpected(json("program not allowed on the configured shell scope: sh"))));
  EXPECT_EQ(call(*plugin, "kill", {{"pid", 1}}),
            Answer(std::unexpected(json("no process was spawned by the shell plugin"))));
  // The refused file URL never reached the opener, and the mail link arrived without its attach
  // pair.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://vostrel.com", "mailto:a@example.com?subject=Hi"}));
}

}  // namespace
}  // namespace vostrel::shell

namespace vostrel::shell {
namespace {

// This process's descriptors and children, as /proc shows them:
// "pid=P fds=0,1,2 children=" (each child as pid:state).
std::string descriptors_and_children() {
  // Lists /proc/self/fd, whose entries are the open descriptors.
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return "no /proc/self/fd";
  while (dirent* entry = readdir(dir)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    // The directory stream's own descriptor is left out, since it exists only while listing.
    if (int fd = std::atoi(entry->d_name); fd != dirfd(dir)) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string out = fmt::format("pid={} fds={} children=", getpid(), fmt::join(fds, ","));
  std::vector<std::string> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (!std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    // Reads at most 511 bytes of /proc/<pid>/stat.
    std::string stat(512, '\0');
    int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = fd < 0 ? -1 : ::read(fd, stat.data(), stat.size() - 1);
    if (fd >= 0) ::close(fd);
    // A failed or empty read leaves an empty text, which finds no ')' and so is skipped.
    stat.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // The fields after the last ')' are the state and the parent pid; searching from the end skips
    // a command name that contains spaces or parentheses.
    auto close = stat.rfind(')');
    char state = 0;
    int ppid = 0;
    // Only processes whose parent is this process count as its children.
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == getpid())
      children.push_back(fmt::format("{}:{}", name, state));
  }
  return out + fmt::format("{}", fmt::join(children, ","));
}

// Starts argv[0] with its standard output on /dev/null and returns its pid.
pid_t spawn_quiet(std::vector<const char*> argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Not the test's pipe: a child that outlived the relaunch must not hold it open.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The relaunch test's program: this test binary started with
// VOSTREL_RELAUNCH_TEST set, which is that program before any test runs and
// never returns. "relaunch": leaves what a window's process has when it
// restarts (a child that has ended but is not reaped, a child still running,
// eight descriptors an exec would keep) and relaunches itself as "report".
// "report": prints descriptors_and_children() and exits.
[[noreturn]] void relaunch_test_program(std::string_view mode) {
  if (mode == "report") {
    std::printf("%s\n", descriptors_and_children().c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  pid_t ended = spawn_quiet({"/bin/true"});
  siginfo_t info{};
  // WNOWAIT waits for the exit without reaping, so the child stays a zombie.
  waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT);  // ended, left unreaped
  // A child that is still running when the process relaunches.
  spawn_quiet({"/bin/sleep", "30"});
  // Four pipes give eight descriptors without close-on-exec, which an exec would keep.
  for (int i = 0; i < 4; ++i) {
    int fds[2];
    if (pipe(fds) != 0) std::_Exit(2);
  }
  // The relaunched image reads this and runs in "report" mode.
  setenv("VOSTREL_RELAUNCH_TEST", "report", 1);
  // relaunch_self returns only when relaunching failed, giving the error text.
  std::string error = relaunch_self();
  std::fprintf(stderr, "relaunch failed: %s\n", error.c_str());
  std::_Exit(1);
}

// The initialiser runs before main, so a process started with the variable set becomes the
// relaunch program and never reaches the tests.
const bool kIsRelaunchTestProgram = [] {
  if (const char* mode = std::getenv("VOSTREL_RELAUNCH_TEST")) relaunch_test_program(mode);
  return false;
}();

// Starts this binary as the relaunch test's program in `mode`; its output and pid.
std::pair<std::string, pid_t> run_relaunch_test_program(const char* mode) {
  int out[2];
  // O_CLOEXEC keeps the pipe out of the child except as its standard output, where dup2 places a
  // copy without that flag.
  if (pipe2(out, O_CLOEXEC) != 0) return {"no pipe", 0};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> env_text;
  // Copies this process's environment and appends the mode variable.
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(fmt::format("VOSTREL_RELAUNCH_TEST={}", mode));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // /proc/self/exe names this same test binary.
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buf, sizeof buf)) != 0;)
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  // Reaps the child; the report's pid stays valid through the relaunch because exec keeps the
  // process.
  if (spawned == 0) waitpid(pid, &status, 0);
  // Drops the newline printf added, so the report can be compared exactly.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return {text, pid};
}

// The relaunched image is a fresh start in the same process: none of the old
// image's children (an ended one would stay a zombie nobody reaps, a running
// one would live on unknown) and no descriptor above standard error.
TEST(ProcessPlugin, RelaunchLeavesTheNewImageNoChildAndNoDescriptorOfTheOld) {
  // The pid printed in the report is the spawned pid, and the report must show only descriptors 0,
  // 1 and 2 and no children.
  auto [report, pid] = run_relaunch_test_program("relaunch");
  EXPECT_EQ(report, fmt::format("pid={} fds=0,1,2 children=", pid));
}

// restart calls the relaunch function once; it returned an error text, so that text is the answer;
// exit is not a command of this plugin.
TEST(ProcessPlugin, RestartRelaunchesAndAnswersOnlyWhenThatFailed) {
  int relaunches = 0;
  auto plugin = make_process_plugin([&] {
    ++relaunches;
    return std::string("cannot start /x: No such file or directory");
  });
  EXPECT_EQ(call(*plugin, "restart", json::object()),
            Answer(std::unexpected(json("cannot start /x: No such file or directory"))));
  EXPECT_EQ(relaunches, 1);
  EXPECT_FALSE(plugin->invoke("exit", json::object(), [](Answer) {})) << "only restart is a process command";
}

}  // namespace
}  // namespace vostrel::shell
