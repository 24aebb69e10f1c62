#pragma once

#include <cstdint>
#include <string>

// Avatar colours and letters shared by the room-state records. Colours are
// hexadecimal RGB texts.
struct QvMeetingAvatarPalette {
  static constexpr int64_t kLocalUserIndex = -1;
  // Indexes 0..6 have a colour; the automatic assignment only hands out 0..5.
  static constexpr int64_t kColorCount = 7;
  static constexpr int64_t kAutoColorCount = 6;
  static constexpr const char* kLocalUserColor = "1E64FF";

  // An index of kColorCount or more counts as 0; -1 is the local user.
  static int64_t normalizedIndex(int64_t index);
  // The colour of a normalized index; "" for an index below -1.
  static std::string colorForIndex(int64_t index);
  // The waiting room's list of eight: the local-user colour, then indexes 0..6.
  static std::string waitRoomColorForIndex(int64_t index);
};

// One or two letters for an avatar, from a display name.
std::string QvMeetingAvatarLetter(const std::string& name);
