/*
 * Builds the start-up Context from the compiled-in resource table, and throws runtime_error when a
 * resource is missing or a window names no front-end file.
 */
#include "context.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace vostrel::shell {

namespace {
const embedded::File& resource(std::string_view path) {
  const auto* f = embedded::find(embedded::resources(), path);
  if (!f) throw std::runtime_error(fmt::format("embedded resource {} is missing", path));
  return *f;
}
}  // namespace

Context generate_context() {
  Context ctx{
      .manifest = parse_manifest(resource("vostrel.conf.json").text(), profile_placeholders()),
      .capability = Capability::parse(resource("capabilities/main.json").text()),
      .assets = embedded::assets(),
      .bridge_script = resource("src/shell/bridge.js").text(),
      .window_icon = resource("icons/16x16.png").data,
      .tray_icon = {},
  };
  // The tray icon is read only when the manifest declares a tray. Each window url is looked up
  // verbatim among the asset paths, so it must be a relative path such as "index.html".
  if (ctx.manifest.tray) ctx.tray_icon = resource(ctx.manifest.tray->icon_path).data;
  for (const auto& w : ctx.manifest.windows)
    if (!embedded::find(ctx.assets, w.url))
      throw std::runtime_error(fmt::format("window {} shows {}, which the front end does not contain", w.label, w.url));
  return ctx;
}

}  // namespace vostrel::shell
