// The OpenClaw gateway's configuration file, ~/.openclaw/openclaw.json, as any
// program may have left it. Reading it never throws, and the gateway it names is
// always this machine's loopback address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "fuzz_support.hpp"
#include "models/openclaw.hpp"

using namespace vostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = [] {
    auto home = fuzz::scratch_dir() / "home";
    std::filesystem::create_directories(home / ".openclaw");
    setenv("HOME", home.c_str(), 1);
    return home / ".openclaw" / "openclaw.json";
  }();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto config = read_gateway_config();
  if (config && !config->url.starts_with("http://127.0.0.1:")) fuzz::broken("the gateway is not on loopback");
  if (!config && config.error().message().find(file.string()) == std::string::npos)
    fuzz::broken("an error that does not name the file");
  return 0;
}
