#include "app/answer_text.hpp"

#include "app/settings.hpp"

namespace vostrel {

std::string answer_text(const nlohmann::json& value) {
  if (value.is_object() && value.size() == 5) {
    auto record = AppSettings::from_json_value(value);
    // Five members and a readable record: the five are exactly the record's.
    if (record && record->to_json_value() == value) {
      try {
        return record->to_json_text();
      } catch (const nlohmann::json::exception&) {
        // Text that is not UTF-8 (a key read back from the keyring): written below, replaced.
      }
    }
  }
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vostrel
