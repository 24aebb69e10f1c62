#pragma once

#include <cstdint>

namespace mervo {

// Codes the room core's publications and subscriptions report through the
// room callback on their own account (the signalling stack's codes are its own).

// Media security asked for with a kind this build cannot run ("gmssl").
inline constexpr int32_t kStatusSecureTypeNotSupported = -110017;
inline constexpr const char* kStatusSecureTypeNotSupportedText = "secure type not supported";

// An enter for a room id whose room is live (entering or entered).
inline constexpr int32_t kStatusRoomExisted = -110018;
// An enter before the room manager has its signalling client.
inline constexpr int32_t kStatusRoomManagerNotInited = -110019;
inline constexpr const char* kStatusRoomManagerNotInitedText = "room manager is not inited, can not enter room";

}  // namespace mervo
