#pragma once

#include <cstdint>

namespace mervo {

// Codes the room core's publications and subscriptions report through the
// room callback on their own account (the signalling stack's codes are its own).

// Media security asked for with a kind this build cannot run ("gmssl").
inline constexpr int32_t kStatusSecureTypeNotSupported = -110017;
inline constexpr const char* kStatusSecureTypeNotSupportedText = "secure type not supported";

}  // namespace mervo
