#pragma once

#include <cstdint>

namespace mervo {

// Codes the room core's publications and subscriptions report through the
// room callback on their own account (the signalling stack's codes are its own).

// A publication or subscription asked of a room not entered.
inline constexpr int32_t kStatusRoomNotEntered = -110011;
inline constexpr const char* kStatusRoomNotEnteredText = "room not entered";
// A second publication of a published audio source type, video or screen.
inline constexpr int32_t kStatusPublishRepeated = -110012;
// A publication the room's permission does not allow.
inline constexpr int32_t kStatusNoPublishPermission = -110013;

// Media security asked for with a kind this build cannot run ("gmssl").
inline constexpr int32_t kStatusSecureTypeNotSupported = -110017;
inline constexpr const char* kStatusSecureTypeNotSupportedText = "secure type not supported";

// Media security asked for, but this process has no DTLS context to run it.
inline constexpr int32_t kStatusDtlsUnavailable = -110020;
inline constexpr const char* kStatusDtlsUnavailableText = "no DTLS context, media cannot be protected";

// An enter for a room id whose room is live (entering or entered).
inline constexpr int32_t kStatusRoomExisted = -110018;
// An enter before the room manager has its signalling client.
inline constexpr int32_t kStatusRoomManagerNotInited = -110019;
inline constexpr const char* kStatusRoomManagerNotInitedText = "room manager is not inited, can not enter room";

}  // namespace mervo
