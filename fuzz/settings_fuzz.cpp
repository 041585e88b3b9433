// The settings file and record: the file "vostrel.json" as it is read from disk
// (whatever another program or a crash left there), and its "app_settings"
// record in both forms (the object and the five-element array). A record that
// is read must write back as text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "fuzz_support.hpp"
#include "app/settings.hpp"
#include "app/store.hpp"

using namespace vostrel;
using nlohmann::json;

namespace {

void check_record(const json& value) {
  auto record = AppSettings::from_json_value(value);
  if (!record) return;
  json again = json::parse(record->to_json_text(), nullptr, false);
  auto back = AppSettings::from_json_value(again);
  if (!back || !(*back == *record)) fuzz::broken("a settings record does not survive its own text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (fuzz::silence_logs(), true);
  (void)quiet;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The record as a value of its own, either form.
  check_record(json::parse(text, nullptr, false));

  // The whole file as the store reads it.
  auto path = fuzz::scratch_dir() / "vostrel.json";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  KvStore store(path);
  if (!store.reload()) return 0;
  if (auto value = store.get("app_settings")) check_record(*value);
  return 0;
}
