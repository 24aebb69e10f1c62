/*
 * Reads one decoded JSON value as a text, a flag or a list of texts, and holds the text parsers
 * those readings need. toText and toBool switch on the stored type and pass floats to shortestText
 * and texts to textBoolValue, while toTextList runs toText on each element. textLeadingInteger and
 * textLeadingDouble serve the header's toNumber template. No function keeps state, and the float
 * conversions use from_chars and to_chars, which ignore the process locale.
 */
#include "platform/foundation/json_value_conversion.h"

#include <charconv>

namespace platform::foundation::json_conversion {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view skipBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  return text.substr(i);
}

// Decimal exponents outside this window are written in scientific form, as
// printf's %g does with 17 significant digits.
constexpr int kMinFixedExponent = -4;
constexpr int kMaxFixedExponent = 16;
// Fixed form is used only inside the exponent window above, so a sign, a few zeros and 17 digits
// fit easily.
constexpr size_t kNumberBufferSize = 64;

}  // namespace

// "007" is cut down to "7" and reads true; "0.5" is cut down to ".5" and reads false, although
// toBool gives true for the number 0.5.
bool textBoolValue(std::string_view text) {
  text = skipBlanks(text);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  while (!text.empty() && text.front() == '0') text.remove_prefix(1);
  if (text.empty()) return false;
  const char c = text.front();
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

LeadingInteger textLeadingInteger(std::string_view text) {
  LeadingInteger result;
  text = skipBlanks(text);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    result.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  constexpr uint64_t kBase = 10;
  for (char c : text) {
    if (!isDigit(c)) break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // The test runs before the multiplication, so nothing wraps: after 1844674407370955161 a digit
    // 5 gives exactly kMax, while a 6 saturates. Once at kMax, further digits leave it there.
    result.magnitude = result.magnitude > (kMax - digit) / kBase ? kMax : result.magnitude * kBase + digit;
  }
  return result;
}

double textLeadingDouble(std::string_view text) {
  text = skipBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Only plain decimal numbers: no "inf", "nan" or a second sign.
  if (text.empty() || !(isDigit(text.front()) || text.front() == '.')) return 0;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  // A number outside double's range is an error too, so "1e999" gives 0, not infinity. Trailing
  // text is no error: "2.5 km" gives 2.5.
  if (error != std::errc()) return 0;
  return negative ? -value : value;
}

std::string shortestText(double value) {
  char buffer[kNumberBufferSize];
  // The scientific form comes first because it shows the decimal exponent: 2.5 becomes "2.5e+00",
  // exponent 0, and is then rewritten as "2.5".
  auto scientific = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<size_t>(scientific.ptr - buffer));
  const size_t e = sci.find('e');
  int exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = sci.substr(e + 1);
    // from_chars rejects a leading plus; without this step "+20" would leave the exponent at 0 and
    // 1e20 would come out in fixed form.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
  }
  // sci points into buffer, so it is copied out before the fixed form overwrites it.
  if (exponent < kMinFixedExponent || exponent > kMaxFixedExponent) return std::string(sci);
  auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, fixed.ptr);
}

std::optional<std::string> toText(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return shortestText(value.get<double>());
    case nlohmann::json::value_t::boolean:
      return std::string(value.get<bool>() ? "1" : "0");
    default:
      return std::nullopt;
  }
}

std::optional<bool> toBool(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return value.get<int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned:
      return value.get<uint64_t>() != 0;
    case nlohmann::json::value_t::number_float:
      return value.get<double>() != 0.0;
    case nlohmann::json::value_t::string:
      return textBoolValue(value.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

std::optional<std::vector<std::string>> toTextList(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const auto& element : value) {
    // Skipping closes the gap, so positions can shift: [1, null, "a"] gives "1" and "a".
    if (auto text = toText(element)) texts.push_back(std::move(*text));
  }
  return texts;
}

}  // namespace platform::foundation::json_conversion
