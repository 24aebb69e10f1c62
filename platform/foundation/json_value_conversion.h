#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Lenient reading of decoded JSON values as typed properties, shared by the
// model mapper and the user defaults. Mismatched values are read the way the
// desktop frameworks read them (a number as a flag, a text as a number, ...);
// an empty optional means "cannot be read as that type, leave it alone".
// Out-of-range numbers saturate at the target type's limits.
namespace platform::foundation::json_conversion {

// A text's boolean reading: after leading blanks, an optional sign and any
// zeros, a first character Y, y, T, t or 1-9 is true; anything else is false.
bool textBoolValue(std::string_view text);

// The integer at the start of a text (blanks and a sign allowed), saturated;
// 0 when the text does not start with a number.
struct LeadingInteger {
  bool negative = false;
  uint64_t magnitude = 0;  // saturated at uint64_t's maximum
};
LeadingInteger textLeadingInteger(std::string_view text);

// The floating number at the start of a text; 0 when there is none.
double textLeadingDouble(std::string_view text);

// Shortest decimal text that reads back as the same double ("2.5", "3", "1e+20").
std::string shortestText(double value);

std::optional<std::string> toText(const nlohmann::json& value);
std::optional<bool> toBool(const nlohmann::json& value);

namespace detail {

template <class T, class S>
T saturatingIntegerCast(S value) {
  if (std::cmp_less(value, std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (std::cmp_greater(value, std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// Truncates towards zero, like a C cast, but without undefined behaviour
// outside the target's range.
template <class T>
T saturatingIntegerFromDouble(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kMin = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double kMax = static_cast<double>(std::numeric_limits<T>::max());
  if (value <= kMin) return std::numeric_limits<T>::min();
  if (value >= kMax) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

template <class T>
T integerFromLeading(const LeadingInteger& parsed) {
  if (!parsed.negative) return saturatingIntegerCast<T>(parsed.magnitude);
  if constexpr (std::is_unsigned_v<T>) {
    return 0;
  } else {
    // -(2^63) is the most negative int64_t; anything beyond saturates.
    constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
    const int64_t value = parsed.magnitude >= kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                                            : -static_cast<int64_t>(parsed.magnitude);
    return saturatingIntegerCast<T>(value);
  }
}

}  // namespace detail

// A number as integer or floating type T: numbers are converted (a float
// into an integer truncates), a text gives the number at its start, a
// boolean 0 or 1; arrays and objects give nothing.
template <class T>
std::optional<T> toNumber(const nlohmann::json& value) {
  static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
  if constexpr (std::is_floating_point_v<T>) {
    if (value.is_number()) return static_cast<T>(value.get<double>());
    if (value.is_boolean()) return value.get<bool>() ? T{1} : T{0};
    if (value.is_string()) return static_cast<T>(textLeadingDouble(value.get_ref<const std::string&>()));
  } else {
    if (value.is_number_unsigned()) return detail::saturatingIntegerCast<T>(value.get<uint64_t>());
    if (value.is_number_integer()) return detail::saturatingIntegerCast<T>(value.get<int64_t>());
    if (value.is_number_float()) return detail::saturatingIntegerFromDouble<T>(value.get<double>());
    if (value.is_boolean()) return value.get<bool>() ? T{1} : T{0};
    if (value.is_string()) return detail::integerFromLeading<T>(textLeadingInteger(value.get_ref<const std::string&>()));
  }
  return std::nullopt;
}

// An array whose elements are read as texts; unreadable elements are skipped.
std::optional<std::vector<std::string>> toTextList(const nlohmann::json& value);

template <class T>
inline constexpr bool kIsReadable = std::is_same_v<T, std::string> || std::is_arithmetic_v<T> ||
                                    std::is_same_v<T, nlohmann::json> ||
                                    std::is_same_v<T, std::vector<std::string>>;

// The value read as T (one of std::string, bool, an integer or floating type,
// nlohmann::json or std::vector<std::string>).
template <class T>
std::optional<T> convert(const nlohmann::json& value) {
  static_assert(kIsReadable<T>, "no JSON reading for this property type");
  if constexpr (std::is_same_v<T, std::string>) {
    return toText(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return toBool(value);
  } else if constexpr (std::is_arithmetic_v<T>) {
    return toNumber<T>(value);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    if (value.is_null()) return std::nullopt;
    return value;
  } else {
    return toTextList(value);
  }
}

}  // namespace platform::foundation::json_conversion
