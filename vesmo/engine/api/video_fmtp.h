// The H.264 format parameters a video send codec takes from the SDP fmtp text
// of its codec: packetization mode, profile and level.
#ifndef VESMO_ENGINE_API_VIDEO_FMTP_H_
#define VESMO_ENGINE_API_VIDEO_FMTP_H_

#include <cstdint>

namespace ime {

struct VideoFmtp {
  // The values of "packetization-mode=1;profile-level-id=42001f".
  static constexpr int32_t kDefaultPacketizationMode = 1;
  static constexpr int32_t kDefaultProfile = 66;  // Baseline
  static constexpr int32_t kDefaultLevel = 31;
  static constexpr int32_t kMainProfile = 77;

  int32_t packetizationMode = kDefaultPacketizationMode;
  int32_t profile = kDefaultProfile;
  int32_t level = kDefaultLevel;

  bool MainProfile() const { return profile == kMainProfile; }
};

// Reads "packetization-mode=" (one decimal digit) and, after its value,
// "profile-level-id=" (six hexadecimal digits) from a NUL-terminated text.
// The text may come from a remote answer: a missing, cut or malformed value
// keeps the default, and nothing past the terminating NUL is read. Null
// keeps every default.
VideoFmtp ParseVideoFmtp(const char* fmtp);

}  // namespace ime

#endif  // VESMO_ENGINE_API_VIDEO_FMTP_H_
