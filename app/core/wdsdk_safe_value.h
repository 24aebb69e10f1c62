#pragma once

// Null-safe reading of decoded JSON: every getter answers a fixed default for
// a missing, null or mistyped value, so callers never test types themselves.
// A "dictionary" is a json object, an "array" a json array. Numbers come back
// as json numbers kept as they came (integer or floating); a boolean reads as
// the number 1 or 0.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Dictionary getters.
// A text, or a number's decimal text; "" otherwise (also for a non-dictionary receiver).
std::string wdsdk_safe_StringFroKey(const nlohmann::json& dict, std::string_view key);
// A number, or a text's floating-point reading; number 0 otherwise (also for a non-dictionary receiver).
nlohmann::json wdsdk_safe_NumberFroKey(const nlohmann::json& dict, std::string_view key);
// That dictionary, else an empty one.
nlohmann::json wdsdk_safe_DictionaryFroKey(const nlohmann::json& dict, std::string_view key);
// That array, else an empty one.
nlohmann::json wdsdk_safe_ArrayFroKey(const nlohmann::json& dict, std::string_view key);
// True only when the key is present and holds null.
bool wdsdk_isNullFroKey(const nlohmann::json& dict, std::string_view key);

// Strict getters: none unless the value has exactly the asked type.
std::optional<std::string> qvimStrForKey(const nlohmann::json& dict, std::string_view key);
std::optional<nlohmann::json> qvimDicForKey(const nlohmann::json& dict, std::string_view key);
std::optional<nlohmann::json> qvimArrForKey(const nlohmann::json& dict, std::string_view key);
std::optional<nlohmann::json> qvimNumForKey(const nlohmann::json& dict, std::string_view key);
// "true"/"on" and "false"/"off" in any case, else the text's boolean reading;
// a number is true when non-zero; anything else is false.
bool qvimBoolForKey(const nlohmann::json& dict, std::string_view key);
// A number's integer value or the decimal integer at a text's start; a
// negative value keeps its bits.
uint64_t qvimUintForKey(const nlohmann::json& dict, std::string_view key);

// Array access: none for any index not below the count.
std::optional<nlohmann::json> wdsdk_safeValue(const nlohmann::json& array, size_t index);

// JSON text. Parsing accepts only an array or a dictionary at the top, nested
// at most kWdSDKMaxJsonDepth levels (wdsdk_json_depth.h).
std::optional<nlohmann::json> wdsdk_objectFromJSONString(std::string_view text);
// Pretty-printed, slashes unescaped; none when the receiver is not a
// dictionary or array of writable values (finite numbers, valid UTF-8).
std::optional<std::string> wdsdk_toJSONString(const nlohmann::json& value);
// Dictionary: as wdsdk_toJSONString. Array: compact, with every line break
// and blank removed (inside texts too), "" when it cannot be written.
std::optional<std::string> wdsdk_toJSONString1(const nlohmann::json& value);
// Dictionary: as wdsdk_toJSONString.
std::optional<std::string> wdsdk_toJSONStringWithoutLog(const nlohmann::json& dict);

// Readings of a text, as the platform's text type does them: leading blanks
// skipped, the longest number at the start read, 0 (false) when there is none.
double wdsdk_doubleValue(std::string_view text);
// Saturates at the int64 limits.
int64_t wdsdk_integerValue(std::string_view text);
// The integer value of a json number, saturated at the int64 limits; 0 for
// NaN and for anything that is not a number.
int64_t wdsdk_integerOfNumber(const nlohmann::json& number);
// True when, after blanks, a sign and leading zeros, the text starts with Y, y, T, t or 1-9.
bool wdsdk_boolValue(std::string_view text);
// The decimal text of a number: integers as they are, floating values in
// their shortest round-trip form, booleans "1"/"0"; "" for a non-number.
std::string wdsdk_stringValue(const nlohmann::json& number);
