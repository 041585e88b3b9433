// Reading JSON on the two hot paths (agent stream lines and model stream
// events) with simdjson, giving exactly the answers nlohmann gives everywhere
// else in the program.
//
// simdjson's DOM parser validates a whole document (structure, UTF-8, escapes)
// at several times nlohmann's speed. Where the two disagree, nlohmann's verdict
// is the one the program has always given, so:
//  - a document simdjson refuses goes to nlohmann, which decides: integers past
//    64 bits (a double for nlohmann), nesting deeper than simdjson's limit, a
//    leading byte-order mark, a NUL byte ending the text early;
//  - of duplicate keys the last one counts, as in nlohmann's object;
//  - "-0" is a signed integer for nlohmann, never a count; simdjson keeps no
//    sign on an integer zero, so a read that meets a zero count in a text
//    holding "-0" reads the document again through nlohmann.
// A reader is a callable taking a value (`SimdValue` or `NlohmannValue`, the
// same members) and returning what it found; it may run twice, so it must not
// change anything outside its result.
//
// Debian packages simdjson's library for Linux only, so the Windows build
// goes without it: there every document goes to nlohmann, with the same
// answers at nlohmann's speed.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace vostrel::fast_json {

#if defined(_WIN32)
inline constexpr bool kWithSimdjson = false;
#else
inline constexpr bool kWithSimdjson = true;
#endif

namespace detail {
// Parses `text` on this thread's parser. The element lives until the thread's
// next parse.
simdjson::simdjson_result<simdjson::dom::element> parse(std::string_view text);
// True when `text` holds the integer -0 outside its strings.
bool has_negative_zero(std::string_view text);

// What one read through simdjson ran into.
struct ReadState {
  std::string_view text;
  bool zero_count_seen = false;
};
}  // namespace detail

class SimdValue {
 public:
  SimdValue(simdjson::dom::element e, detail::ReadState* st) : e_(e), st_(st) {}

  bool is_object() const { return e_.type() == simdjson::dom::element_type::OBJECT; }
  bool is_array() const { return e_.type() == simdjson::dom::element_type::ARRAY; }
  bool is_string() const { return e_.type() == simdjson::dom::element_type::STRING; }
  bool is_bool() const { return e_.type() == simdjson::dom::element_type::BOOL; }
  bool is_number() const {
    const auto t = e_.type();
    return t == simdjson::dom::element_type::INT64 || t == simdjson::dom::element_type::UINT64 ||
           t == simdjson::dom::element_type::DOUBLE;
  }

  // The member named `key` of an object (the last of duplicates); none for a
  // missing key or a value that is not an object.
  std::optional<SimdValue> member(std::string_view key) const {
    if (!is_object()) return std::nullopt;
    std::optional<SimdValue> found;
    for (auto field : as<simdjson::dom::object>())
      if (field.key == key) found.emplace(field.value, st_);
    return found;
  }
  // Of an object that is not empty: its least key, byte-wise.
  std::optional<std::string_view> least_key() const {
    if (!is_object()) return std::nullopt;
    std::optional<std::string_view> least;
    for (auto field : as<simdjson::dom::object>())
      if (!least || field.key < *least) least = field.key;
    return least;
  }
  template <class F>
  void for_each_element(F&& f) const {
    for (auto item : as<simdjson::dom::array>()) f(SimdValue(item, st_));
  }

  // Only after the matching is_...() answered true.
  std::string_view string() const { return as<std::string_view>(); }
  bool boolean() const { return as<bool>(); }
  double number() const {
    switch (e_.type()) {
      case simdjson::dom::element_type::INT64:
        return double(as<std::int64_t>());
      case simdjson::dom::element_type::UINT64:
        return double(as<std::uint64_t>());
      default:
        return as<double>();
    }
  }
  // A non-negative integer written without a sign, fraction or exponent.
  std::optional<std::uint64_t> count() const {
    switch (e_.type()) {
      case simdjson::dom::element_type::UINT64:
        return as<std::uint64_t>();
      case simdjson::dom::element_type::INT64: {
        const std::int64_t v = as<std::int64_t>();
        if (v < 0) return std::nullopt;
        if (v == 0) st_->zero_count_seen = true;
        return std::uint64_t(v);
      }
      default:
        return std::nullopt;
    }
  }

 private:
  // The value as `T`, whose type was checked before.
  template <class T>
  T as() const {
    T v{};
    if (e_.get(v) != simdjson::SUCCESS) return T{};
    return v;
  }

  simdjson::dom::element e_;
  detail::ReadState* st_;
};

class NlohmannValue {
 public:
  explicit NlohmannValue(const nlohmann::json& j) : j_(&j) {}

  bool is_object() const { return j_->is_object(); }
  bool is_array() const { return j_->is_array(); }
  bool is_string() const { return j_->is_string(); }
  bool is_bool() const { return j_->is_boolean(); }
  bool is_number() const { return j_->is_number(); }

  std::optional<NlohmannValue> member(std::string_view key) const {
    if (!j_->is_object()) return std::nullopt;
    const auto it = j_->find(key);
    if (it == j_->end()) return std::nullopt;
    return NlohmannValue(*it);
  }
  std::optional<std::string_view> least_key() const {
    if (!j_->is_object() || j_->empty()) return std::nullopt;
    return std::string_view(j_->begin().key());  // object keys are kept in byte-wise order
  }
  template <class F>
  void for_each_element(F&& f) const {
    for (const auto& item : *j_) f(NlohmannValue(item));
  }

  std::string_view string() const { return j_->get_ref<const std::string&>(); }
  bool boolean() const { return j_->get<bool>(); }
  double number() const { return j_->get<double>(); }
  std::optional<std::uint64_t> count() const {
    if (!j_->is_number_unsigned()) return std::nullopt;
    return j_->get<std::uint64_t>();
  }

 private:
  const nlohmann::json* j_;
};

// Parses `text` and returns `read(root)`; none when `text` is not a JSON
// document.
template <class Read>
auto read(std::string_view text, Read&& read_root) -> std::optional<std::invoke_result_t<Read&, const NlohmannValue&>> {
  if constexpr (kWithSimdjson) {
    detail::ReadState st{text};
    if (auto parsed = detail::parse(text); !parsed.error()) {
      auto found = read_root(SimdValue(parsed.value_unsafe(), &st));
      if (!st.zero_count_seen || !detail::has_negative_zero(text)) return found;
    }
  }
  const auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return read_root(NlohmannValue(j));
}

}  // namespace vostrel::fast_json
