#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

// The one masker of everything the client writes to its flow log or the
// console: tokens, passwords, session ids, crash-report addresses and
// authorisation values and phone numbers never appear in clear.
class WdSDKLogMasker {
 public:
  static constexpr const char* kMask = "***";

  // Case-insensitive: every key that ends in "token", "password",
  // "sessionId", "sid", "dsn", "authorization", "phone" or "phoneNumber",
  // except the audio devices ("microphone", "headphone", "earphone").
  static bool isSecretKey(std::string_view key);

  // The value with the value of every secret key replaced by "***", at any
  // depth. A text holding JSON (a command's "data" sent as text) is masked
  // inside and kept as compact text; a text without secrets stays as it is.
  static nlohmann::json masked(const nlohmann::json& value);

  // JSON text: masked and written out compact. Any other text (cut, an error
  // page, JSON inside a text): the value of every "key": value pair of a
  // secret key is masked, also where the quotes are escaped. Linear.
  static std::string maskedText(std::string_view text);

  // The query values of secret keys masked ("token=***").
  static std::string maskedURL(std::string_view url);
};
