#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace crovik {

// The "code" of an error reply; empty when the reply is absent, not an
// object, or its code is missing or not a 32-bit integer.
std::optional<int32_t> replyErrorCode(const nlohmann::json* error);

// Compact text of a reply value for a status message; "null" when absent.
std::string compactJsonText(const nlohmann::json* value);

}  // namespace crovik
