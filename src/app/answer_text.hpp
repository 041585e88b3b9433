// The JSON text the page parses for a successful answer. A JSON value's own
// text sorts object members byte-wise; the settings record (what get_settings
// answers) keeps its members in declaration order, as the page reads it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vostrel {

// A settings record (an object of exactly AppSettings' five members, each of
// its type) as AppSettings::to_json_text writes it; any other value as its
// compact text, members sorted. Text that is not UTF-8 is written with U+FFFD.
std::string answer_text(const nlohmann::json& value);

}  // namespace vostrel
