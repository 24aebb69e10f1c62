#include "vesmo/engine/api/video_fmtp.h"

#include <cstring>

#include "vesmo/branch/rtc_base/logging.h"

namespace ime {

namespace {

constexpr char kPacketizationModeKey[] = "packetization-mode=";
constexpr char kProfileLevelIdKey[] = "profile-level-id=";
constexpr size_t kProfileLevelIdDigits = 6;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

VideoFmtp ParseVideoFmtp(const char* fmtp) {
  VideoFmtp result;
  if (fmtp == nullptr) {
    RTC_LOG(LS_WARNING) << "codec fmtp is NULL";
    return result;
  }
  RTC_LOG(LS_INFO) << "codec fmtp " << fmtp;

  const char* mode_key = std::strstr(fmtp, kPacketizationModeKey);
  if (mode_key == nullptr) return result;
  // The profile-level-id is searched from the mode's value on; a key that
  // ends the text has no value, and the search then finds nothing either.
  const char* value = mode_key + sizeof(kPacketizationModeKey) - 1;
  if (*value >= '0' && *value <= '9') result.packetizationMode = *value - '0';
  RTC_LOG(LS_INFO) << "packetize_mode " << result.packetizationMode;

  const char* id_key = std::strstr(value, kProfileLevelIdKey);
  if (id_key == nullptr) return result;
  const char* digits = id_key + sizeof(kProfileLevelIdKey) - 1;
  uint32_t v = 0;
  // Stops at the NUL: a cut value is not a number.
  for (size_t i = 0; i < kProfileLevelIdDigits; ++i) {
    const int digit = HexDigit(digits[i]);
    if (digit < 0) return result;
    v = (v << 4) | static_cast<uint32_t>(digit);
  }
  result.level = static_cast<int32_t>(v & 0xFF);
  result.profile = static_cast<int32_t>((v >> 16) & 0xFF);
  RTC_LOG(LS_INFO) << "profile " << result.profile << " ,level " << result.level;
  return result;
}

}  // namespace ime
