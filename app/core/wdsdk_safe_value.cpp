/*
 * Reads loosely typed JSON without throwing on a missing key or an unexpected type, and converts
 * between JSON, text and numbers. The keyed readers share one lookup and differ in what they do on
 * a mismatch: the wdsdk_safe_ ones return a default of the wanted type, while the qvim ones return
 * nullopt, false or 0. Number parsing is done by hand, takes the longest usable prefix and does
 * not depend on the user's locale.
 */
#include "app/core/wdsdk_safe_value.h"

#include "app/core/wdsdk_json_depth.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

using nlohmann::json;

namespace {

constexpr int kPrettyIndent = 2;

// The value under the key, or null when the receiver is no dictionary or the key is absent.
const json* valueForKey(const json& dict, std::string_view key) {
  if (!dict.is_object()) return nullptr;
  auto it = dict.find(key);
  // Points into dict, so it holds only while dict lives unchanged. A key holding JSON null yields
  // a pointer to that null, which is how an explicit null is told from an absent key.
  return it == dict.end() ? nullptr : &*it;
}

// Booleans are numbers 1 and 0 to callers, as they are in the decoded data.
json asNumber(const json& value) {
  if (value.is_boolean()) return json(value.get<bool>() ? 1 : 0);
  return value;
}

bool isNumberLike(const json& value) { return value.is_number() || value.is_boolean(); }

bool isBlankChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view skipBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlankChar(text[i])) ++i;
  return text.substr(i);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The "C" locale, so a decimal point is a point whatever the user's locale.
locale_t cLocale() {
  // Made once on first use, with initialisation that is thread-safe by the language, and kept for
  // the life of the process.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

// Only containers of writable leaves can become JSON text.
bool isWritable(const json& value) {
  switch (value.type()) {
    case json::value_t::object:
    case json::value_t::array:
      return std::all_of(value.begin(), value.end(), [](const json& element) { return isWritable(element); });
    case json::value_t::number_float:
      // JSON has no form for NaN or infinity, and the writer would put null in their place, so the
      // whole value is refused instead.
      return std::isfinite(value.get<double>());
    case json::value_t::binary:
    case json::value_t::discarded:
      return false;
    default:
      return true;
  }
}

std::optional<std::string> prettyText(const json& value) {
  if (!(value.is_object() || value.is_array()) || !isWritable(value)) return std::nullopt;
  try {
    // The writer never escapes "/", so there is no "\/" to undo.
    return value.dump(kPrettyIndent, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception&) {
    return std::nullopt;  // invalid UTF-8 in a text
  }
}

std::string compactText(const std::string& pretty) {
  std::string out;
  out.reserve(pretty.size());
  for (char c : pretty) {
    if (c != ' ' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// The number as 64 raw bits: negatives keep their two's complement form, so -1 becomes
// 18446744073709551615. Floats lose their fraction first, so -0.9 gives 0.
uint64_t integerBits(const json& number) {
  if (number.is_number_unsigned()) return number.get<uint64_t>();
  if (number.is_number_integer()) return static_cast<uint64_t>(number.get<int64_t>());
  const double value = std::trunc(number.get<double>());
  if (std::isnan(value)) return 0;
  constexpr double kInt64Min = -9223372036854775808.0;
  constexpr double kUint64Limit = 18446744073709551616.0;
  // The range checks come before the casts because converting a double that does not fit the
  // integer type is undefined behaviour; values outside are clamped to the nearest end.
  if (value < kInt64Min) return static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
  if (value < 0) return static_cast<uint64_t>(static_cast<int64_t>(value));
  if (value >= kUint64Limit) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Texts are returned as they are and numbers are written out: 5 gives "5" and true gives "1".
// Null, objects and arrays give an empty string.
std::string wdsdk_safe_StringFroKey(const json& dict, std::string_view key) {
  const json* value = valueForKey(dict, key);
  if (!value) return {};
  if (value->is_string()) return value->get<std::string>();
  return wdsdk_stringValue(*value);
}

json wdsdk_safe_NumberFroKey(const json& dict, std::string_view key) {
  const json* value = valueForKey(dict, key);
  if (value && isNumberLike(*value)) return asNumber(*value);
  // Text comes back as a float: "12" gives 12.0, whereas the number 12 stays an integer. Text
  // without a leading number gives 0.0.
  if (value && value->is_string()) return json(wdsdk_doubleValue(value->get_ref<const std::string&>()));
  return json(0);
}

json wdsdk_safe_DictionaryFroKey(const json& dict, std::string_view key) {
  const json* value = valueForKey(dict, key);
  return value && value->is_object() ? *value : json::object();
}

json wdsdk_safe_ArrayFroKey(const json& dict, std::string_view key) {
  const json* value = valueForKey(dict, key);
  return value && value->is_array() ? *value : json::array();
}

// False for an absent key; only an explicit null counts.
bool wdsdk_isNullFroKey(const json& dict, std::string_view key) {
  const json* value = valueForKey(dict, key);
  return value && value->is_null();
}

// Strict, unlike wdsdk_safe_StringFroKey: a number under the key gives nullopt and not its digits.
std::optional<std::string> qvimStrForKey(const json& dict, std::string_view key) {
  const json* value = valueForKey(dict, key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

std::optional<json> qvimDicForKey(const json& dict, std::string_view key) {
  const json* value = valueForKey(dict, key);
  if (value && value->is_object()) return *value;
  return std::nullopt;
}

std::optional<json> qvimArrForKey(const json& dict, std::string_view key) {
  const json* value = valueForKey(dict, key);
  if (value && value->is_array()) return *value;
  return std::nullopt;
}

std::optional<json> qvimNumForKey(const json& dict, std::string_view key) {
  const json* value = valueForKey(dict, key);
  if (value && isNumberLike(*value)) return asNumber(*value);
  return std::nullopt;
}

bool qvimBoolForKey(const json& dict, std::string_view key) {
  const json* value = valueForKey(dict, key);
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  // Floats are compared directly because integerBits drops the fraction and would turn 0.5 into
  // false.
  if (value->is_number_float()) return value->get<double>() != 0.0;
  if (value->is_number()) return integerBits(*value) != 0;
  if (!value->is_string()) return false;
  const std::string lower = asciiLower(value->get_ref<const std::string&>());
  // The words are matched first because wdsdk_boolValue goes by a leading letter or digit and
  // would read "on" as false.
  if (lower == "true" || lower == "on") return true;
  if (lower == "false" || lower == "off") return false;
  return wdsdk_boolValue(lower);
}

uint64_t qvimUintForKey(const json& dict, std::string_view key) {
  const json* value = valueForKey(dict, key);
  // integerBits expects a number, so a boolean is turned into 1 or 0 first.
  if (value && isNumberLike(*value)) return integerBits(asNumber(*value));
  if (value && value->is_string()) {
    // Text is read as a signed integer: it stops at INT64_MAX, and "-1" becomes the largest
    // uint64_t.
    return static_cast<uint64_t>(wdsdk_integerValue(value->get_ref<const std::string&>()));
  }
  return 0;
}

std::optional<json> wdsdk_safeValue(const json& array, size_t index) {
  // The bounds check has to come first, since indexing a const array past its end is undefined.
  if (!array.is_array() || index >= array.size()) return std::nullopt;
  return array[index];
}

std::optional<json> wdsdk_objectFromJSONString(std::string_view text) {
  if (wdsdk_isJsonTooDeep(text)) return std::nullopt;
  // With exceptions off, malformed or empty text gives a discarded value instead of a throw. A
  // lone scalar such as 3 is valid JSON but is refused as well, so callers get an object or an
  // array.
  json parsed = json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) return std::nullopt;
  return parsed;
}

std::optional<std::string> wdsdk_toJSONString(const json& value) { return prettyText(value); }

// Arrays are written compact, other values pretty. An array that cannot be written gives an empty
// string and not nullopt, so a caller has to test for both.
std::optional<std::string> wdsdk_toJSONString1(const json& value) {
  if (!value.is_array()) return prettyText(value);
  const std::optional<std::string> pretty = prettyText(value);
  return pretty ? compactText(*pretty) : std::string();
}

std::optional<std::string> wdsdk_toJSONStringWithoutLog(const json& dict) { return prettyText(dict); }

// "  -1.5e3x" is cut to "-1.5e3" and gives -1500. Cutting the prefix by hand also keeps out forms
// strtod would accept by itself, such as "inf", "nan" and hexadecimal: "0x10" gives 0.
double wdsdk_doubleValue(std::string_view text) {
  const std::string_view rest = skipBlanks(text);
  // The longest [sign] digits [. digits] [e [sign] digits] prefix with at least one digit.
  size_t i = 0;
  if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
  size_t digits = 0;
  while (i < rest.size() && isDigit(rest[i])) ++i, ++digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && isDigit(rest[i])) ++i, ++digits;
  }
  if (digits == 0) return 0.0;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    // The exponent is taken only when a digit follows, so "2e" and "2e+" both read as 2.
    size_t j = i + 1;
    if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) ++j;
    if (j < rest.size() && isDigit(rest[j])) {
      while (j < rest.size() && isDigit(rest[j])) ++j;
      i = j;
    }
  }
  // Copied because strtod_l needs a terminating null, which a view does not promise.
  const std::string number(rest.substr(0, i));
  return strtod_l(number.c_str(), nullptr, cLocale());
}

int64_t wdsdk_integerOfNumber(const nlohmann::json& number) {
  // Unsigned is tested first because is_number_integer also holds for unsigned values, and reading
  // 2^63 as int64_t would make it negative instead of stopping at the maximum.
  if (number.is_number_unsigned()) {
    const auto value = number.get<uint64_t>();
    return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                             : static_cast<int64_t>(value);
  }
  if (number.is_number_integer()) return number.get<int64_t>();
  // A boolean is no number here and gives 0, unlike in the keyed readers.
  if (!number.is_number()) return 0;
  const double value = number.get<double>();
  if (std::isnan(value)) return 0;
  // The constant is 2^63 as a double, the first value too large for int64_t, so the comparison
  // must include it.
  if (value >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

int64_t wdsdk_integerValue(std::string_view text) {
  const std::string_view rest = skipBlanks(text);
  size_t i = 0;
  bool negative = false;
  if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) negative = rest[i++] == '-';
  // Accumulated towards the sign's side so INT64_MIN is reachable.
  int64_t value = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < rest.size() && isDigit(rest[i]); ++i) {
    const int digit = rest[i] - '0';
    if (negative) {
      // Tested before multiplying, since signed overflow is undefined. With value at
      // -922337203685477580, the digit 8 passes and gives exactly INT64_MIN, while 9 moves the
      // limit to -922337203685477579 and returns kMin.
      if (value < (kMin + digit) / 10) return kMin;
      value = value * 10 - digit;
    } else {
      if (value > (kMax - digit) / 10) return kMax;
      value = value * 10 + digit;
    }
  }
  return value;
}

// Skips one sign and the leading zeros, then lets the next character decide: "007" and "+yes" are
// true, "-0", "no" and "0.5" are false.
bool wdsdk_boolValue(std::string_view text) {
  std::string_view rest = skipBlanks(text);
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  while (!rest.empty() && rest.front() == '0') rest.remove_prefix(1);
  if (rest.empty()) return false;
  const char c = rest.front();
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string wdsdk_stringValue(const json& number) {
  if (number.is_boolean()) return number.get<bool>() ? "1" : "0";
  // Unsigned goes first here too, or values above INT64_MAX would be printed as negative.
  if (number.is_number_unsigned()) return std::to_string(number.get<uint64_t>());
  if (number.is_number_integer()) return std::to_string(number.get<int64_t>());
  if (!number.is_number_float()) return {};
  // Shortest text that reads back as the same double, e.g. "0.1", "1e+20".
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number.get<double>());
  // to_chars writes no terminating null, so the end comes from result.ptr. A whole float has no
  // fraction in its text: 12.0 gives "12".
  return std::string(buffer, result.ptr);
}
