/*
 * Writes small PAM image files to the temp directory and checks which of them the generic icon
 * loader accepts and which pixels it produces. The pam helper builds the file contents, a table
 * pairs each file with its expected outcome, and one parameterized body runs them all. A separate
 * test loads the icon that the path lookup finds.
 */
#include "platform/screen/x11/x11_screen_backend.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace platform::screen::x11 {
namespace {

// The header states four channels whatever the tuple type, so pixelBytes alone decides whether the
// data is complete: 2x2 needs 2 * 2 * 4 = 16 bytes, and 15 leaves the last pixel short.
std::string pam(const std::string& tupleType, int width, int height, size_t pixelBytes) {
  std::string file = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                     "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE " + tupleType + "\nENDHDR\n";
  // One red pixel at half alpha, then opaque blue ones.
  const char first[] = {'\xFF', 0, 0, '\x80'};
  for (size_t i = 0; i < pixelBytes; ++i) file.push_back(i < 4 ? first[i] : (i % 4 == 2 || i % 4 == 3 ? '\xFF' : 0));
  return file;
}

struct IconFileCase {
  const char* name;
  std::string contents;
  bool loads;
};

class GenericIconFileTest : public ::testing::TestWithParam<IconFileCase> {};

TEST_P(GenericIconFileTest, LoadsOnlyACompleteRgbAlphaPam) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("corandel-icon-" + std::to_string(getpid()) + ".pam");
  {
    // The inner scope closes the stream, so the contents are flushed before the loader opens the
    // path.
    std::ofstream out(path, std::ios::binary);
    out << GetParam().contents;
  }
  const CGImageRef image = loadGenericApplicationIcon(path);
  // Removed before the assertions, because a failed ASSERT returns from the body at once.
  std::filesystem::remove(path);
  ASSERT_EQ(image != nullptr, GetParam().loads);
  if (!image) return;
  EXPECT_EQ(CGImageGetWidth(image), 2u);
  EXPECT_EQ(CGImageGetHeight(image), 2u);
  // Premultiplied on the way in.
  EXPECT_EQ(CGImageGetPixel(image, 0, 0), 0x80800000u);
  EXPECT_EQ(CGImageGetPixel(image, 1, 1), 0xFF0000FFu);
}

INSTANTIATE_TEST_SUITE_P(Cases, GenericIconFileTest,
                         ::testing::Values(IconFileCase{"Complete", pam("RGB_ALPHA", 2, 2, 16), true},
                                           IconFileCase{"ShortPixelData", pam("RGB_ALPHA", 2, 2, 15), false},
                                           IconFileCase{"NoAlpha", pam("RGB", 2, 2, 16), false},
                                           IconFileCase{"ZeroWidth", pam("RGB_ALPHA", 0, 2, 16), false},
                                           IconFileCase{"NotAPam", "P6\n2 2\n255\n", false},
                                           IconFileCase{"Empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GenericIconFileTest, TheShippedIconIsFoundAndLoads) {
  const std::filesystem::path path = genericApplicationIconPath();
  ASSERT_FALSE(path.empty());
  const CGImageRef image = loadGenericApplicationIcon(path);
  ASSERT_TRUE(image != nullptr);
  EXPECT_EQ(CGImageGetWidth(image), 64u);
  EXPECT_TRUE(loadGenericApplicationIcon({}) == nullptr);
}

}  // namespace
}  // namespace platform::screen::x11
