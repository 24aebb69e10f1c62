/*
 * Checks that status codes print as text, that four-character codes pack into integers, and that
 * buffer lists have the expected sizes.
 */
#include "platform/audio/audio_types.h"

#include <gtest/gtest.h>

namespace platform::audio {
namespace {

TEST(AudioTypesTest, StatusPrintsAsFourCharactersWhenPrintable) {
  struct Row {
    const char* name;
    OSStatus status;
    const char* text;
  } rows[] = {
      {"printable code", kAudioHardwareUnknownPropertyError, "who?"},
      {"zero", 0, "0"},
      {"negative number", -10879, "-10879"},
      {"one unprintable byte", static_cast<OSStatus>(0x61626300), "1633837824"},
  };
  for (const Row& row : rows) EXPECT_EQ(statusText(row.status), row.text) << row.name;
}

TEST(AudioTypesTest, CodesHoldTheFirstCharacterInTheTopByte) {
  EXPECT_EQ(fourCC("dev#"), 0x64657623u);
  EXPECT_EQ(fourCharText(kAudioDeviceTransportTypeUSB), "usb ");
}

TEST(AudioTypesTest, BufferListSizeGrowsByOneBufferEach) {
  EXPECT_EQ(audioBufferListSize(1), 24u);
  // Two more buffers at 16 bytes each: 24 + 32 = 56.
  EXPECT_EQ(audioBufferListSize(3), 56u);
}

}  // namespace
}  // namespace platform::audio
