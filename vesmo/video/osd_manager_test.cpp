#include "vesmo/video/osd_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/video/osd_test_frame.h"

namespace vesmo {
namespace {

using test::GuardedI420Frame;
using test::SolidI420;

constexpr OSDColor kWhite = {255, 255, 255};
constexpr OSDColor kBlack = {0, 0, 0};

struct DrawCase {
  const char* name;
  bool null_plane;
  size_t length;
  int width;
  int height;
  int32_t expected;
};

class OSDManagerDrawCheckTest : public ::testing::TestWithParam<DrawCase> {};

TEST_P(OSDManagerDrawCheckTest, ChecksItsArguments) {
  const DrawCase& c = GetParam();
  OSDManager manager;
  const std::vector<uint8_t> picture = SolidI420(4, 4, 200, 10, 20);
  ASSERT_EQ(0, manager.AddPicture(picture.data(), picture.size(), 4, 4, "logo", 0.25f, 0.0f, 0.0f));
  GuardedI420Frame frame(16, 16);

  EXPECT_EQ(c.expected, manager.Draw(c.null_plane ? nullptr : frame.data(), c.length, c.width, c.height));
  EXPECT_EQ(c.expected == 0 ? 16 : 0, frame.ChangedLuma());
  EXPECT_TRUE(frame.GuardsIntact());
}

// 16 x 16 x 3 / 2 = 384.
INSTANTIATE_TEST_SUITE_P(Rows, OSDManagerDrawCheckTest,
                         ::testing::Values(DrawCase{"NullPlane", true, 384, 16, 16, -1},
                                           DrawCase{"ZeroLength", false, 0, 16, 16, -1},
                                           DrawCase{"ZeroWidth", false, 384, 0, 16, -1},
                                           DrawCase{"NegativeHeight", false, 384, 16, -1, -1},
                                           DrawCase{"OneByteBelowThreeHalvesOfTheArea", false, 383, 16, 16, -1},
                                           DrawCase{"ExactlyThreeHalvesOfTheArea", false, 384, 16, 16, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OSDManagerTest, DrawWithoutOverlaysSucceedsAndChangesNothing) {
  OSDManager manager;
  GuardedI420Frame frame(16, 16);
  const std::vector<uint8_t> before = frame.bytes();

  EXPECT_EQ(0, manager.Draw(frame.data(), frame.length(), 16, 16));
  EXPECT_EQ(before, frame.bytes());
}

TEST(OSDManagerTest, DrawsInTheOrderOfAdding) {
  OSDManager manager;
  const std::vector<uint8_t> first = SolidI420(4, 4, 100, 10, 20);
  const std::vector<uint8_t> second = SolidI420(4, 4, 200, 11, 21);
  ASSERT_EQ(0, manager.AddPicture(first.data(), first.size(), 4, 4, "first", 0.25f, 0.0f, 0.0f));
  ASSERT_EQ(0, manager.AddPicture(second.data(), second.size(), 4, 4, "second", 0.25f, 0.0f, 0.0f));
  GuardedI420Frame frame(16, 16);

  ASSERT_EQ(0, manager.Draw(frame.data(), frame.length(), 16, 16));
  EXPECT_EQ(200, frame.Y(0, 0)) << "the later overlay lies on top";
  EXPECT_EQ(11, frame.U(0, 0));

  ASSERT_EQ(0, manager.Remove("second"));
  GuardedI420Frame again(16, 16);
  ASSERT_EQ(0, manager.Draw(again.data(), again.length(), 16, 16));
  EXPECT_EQ(100, again.Y(0, 0));
}

TEST(OSDManagerTest, StopsAtTheFirstOverlayThatFailsAndStillSucceeds) {
  OSDManager manager;
  const std::vector<uint8_t> picture = SolidI420(4, 4, 200, 10, 20);
  // A picture without a drawable size fails to draw.
  ASSERT_EQ(0, manager.AddPicture(picture.data(), picture.size(), 4, 4, "broken", 0.0f, 0.0f, 0.0f));
  ASSERT_EQ(0, manager.AddPicture(picture.data(), picture.size(), 4, 4, "logo", 0.25f, 0.0f, 0.0f));
  GuardedI420Frame frame(16, 16);

  EXPECT_EQ(0, manager.Draw(frame.data(), frame.length(), 16, 16));
  EXPECT_EQ(0, frame.ChangedLuma()) << "the overlay after the failed one is not drawn";
}

struct AddPictureCase {
  const char* name;
  bool null_data;
  size_t length;
  int width;
  int height;
  const char* overlay_name;
  int32_t expected;
};

class OSDManagerAddPictureTest : public ::testing::TestWithParam<AddPictureCase> {};

TEST_P(OSDManagerAddPictureTest, ChecksItsArguments) {
  const AddPictureCase& c = GetParam();
  OSDManager manager;
  const std::vector<uint8_t> picture = SolidI420(4, 4, 200, 10, 20);

  EXPECT_EQ(c.expected, manager.AddPicture(c.null_data ? nullptr : picture.data(), c.length, c.width, c.height,
                                           c.overlay_name, 0.25f, 0.0f, 0.0f));
  EXPECT_EQ(c.expected == 0 ? 1u : 0u, manager.Count());
}

// 4 x 4 x 3 / 2 = 24.
INSTANTIATE_TEST_SUITE_P(Rows, OSDManagerAddPictureTest,
                         ::testing::Values(AddPictureCase{"Valid", false, 24, 4, 4, "logo", 0},
                                           AddPictureCase{"NullData", true, 24, 4, 4, "logo", -1},
                                           AddPictureCase{"ZeroWidth", false, 24, 0, 4, "logo", -1},
                                           AddPictureCase{"NegativeHeight", false, 24, 4, -4, "logo", -1},
                                           AddPictureCase{"LengthOneBelowThreeHalvesOfTheArea", false, 23, 4, 4,
                                                          "logo", -1},
                                           AddPictureCase{"EmptyName", false, 24, 4, 4, "", -1},
                                           AddPictureCase{"NullName", false, 24, 4, 4, nullptr, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AddTextCase {
  const char* name;
  const char* text;
  const char* overlay_name;
  const char* font_name;
  float ratio;
  float x;
  float y;
  int32_t expected;
};

class OSDManagerAddTextTest : public ::testing::TestWithParam<AddTextCase> {};

TEST_P(OSDManagerAddTextTest, ChecksItsArguments) {
  const AddTextCase& c = GetParam();
  OSDManager manager;

  EXPECT_EQ(c.expected,
            manager.AddText(c.text, c.overlay_name, c.font_name, 24, kWhite, 1, kBlack, c.ratio, c.x, c.y));
  EXPECT_EQ(c.expected == 0 ? 1u : 0u, manager.Count());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OSDManagerAddTextTest,
    ::testing::Values(AddTextCase{"Valid", "time", "clock", "Sans", 0.1f, 0.0f, 0.0f, 0},
                      AddTextCase{"BoundsOfTheUnitRange", "time", "clock", "Sans", 1.0f, 1.0f, 1.0f, 0},
                      AddTextCase{"RatioZero", "time", "clock", "Sans", 0.0f, 0.5f, 0.5f, 0},
                      AddTextCase{"HorizontalMinusHalfCentres", "time", "clock", "Sans", 0.1f, -0.5f, 0.0f, 0},
                      AddTextCase{"NoFontName", "time", "clock", nullptr, 0.1f, 0.0f, 0.0f, 0},
                      AddTextCase{"RatioAboveOne", "time", "clock", "Sans", 1.01f, 0.0f, 0.0f, -1},
                      AddTextCase{"RatioBelowZero", "time", "clock", "Sans", -0.1f, 0.0f, 0.0f, -1},
                      AddTextCase{"RatioNotANumber", "time", "clock", "Sans", std::nanf(""), 0.0f, 0.0f, -1},
                      AddTextCase{"HorizontalMinusPointFour", "time", "clock", "Sans", 0.1f, -0.4f, 0.0f, -1},
                      AddTextCase{"HorizontalAboveOne", "time", "clock", "Sans", 0.1f, 1.5f, 0.0f, -1},
                      AddTextCase{"VerticalMinusHalf", "time", "clock", "Sans", 0.1f, 0.0f, -0.5f, -1},
                      AddTextCase{"VerticalAboveOne", "time", "clock", "Sans", 0.1f, 0.0f, 1.1f, -1},
                      AddTextCase{"EmptyText", "", "clock", "Sans", 0.1f, 0.0f, 0.0f, -1},
                      AddTextCase{"NullText", nullptr, "clock", "Sans", 0.1f, 0.0f, 0.0f, -1},
                      AddTextCase{"EmptyName", "time", "", "Sans", 0.1f, 0.0f, 0.0f, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OSDManagerTest, RemoveDeletesEveryOverlayOfTheName) {
  OSDManager manager;
  const std::vector<uint8_t> picture = SolidI420(4, 4, 200, 10, 20);
  ASSERT_EQ(0, manager.AddPicture(picture.data(), picture.size(), 4, 4, "logo", 0.25f, 0.0f, 0.0f));
  ASSERT_EQ(0, manager.AddText("time", "logo", "", 24, kWhite, 1, kBlack, 0.1f, 0.0f, 0.0f));
  ASSERT_EQ(0, manager.AddText("time", "clock", "", 24, kWhite, 1, kBlack, 0.1f, 0.0f, 0.0f));
  ASSERT_EQ(3u, manager.Count());

  EXPECT_EQ(0, manager.Remove("logo"));
  EXPECT_EQ(1u, manager.Count());
  EXPECT_EQ(0, manager.Remove("unknown")) << "nothing of that name is no failure";
  EXPECT_EQ(1u, manager.Count());
  EXPECT_EQ(-1, manager.Remove(""));
  EXPECT_EQ(-1, manager.Remove(nullptr));
  EXPECT_EQ(1u, manager.Count());
}

TEST(OSDManagerTest, TextOverlaysChangeNoPixel) {
  OSDManager manager;
  ASSERT_EQ(0, manager.AddText("time", "clock", "Sans", 24, kWhite, 1, kBlack, 0.5f, -0.5f, 0.5f));
  GuardedI420Frame frame(32, 16);
  const std::vector<uint8_t> before = frame.bytes();

  EXPECT_EQ(0, manager.Draw(frame.data(), frame.length(), 32, 16));
  EXPECT_EQ(before, frame.bytes());
}

// A control thread adds and removes while the encoder thread draws.
TEST(OSDManagerTest, AddAndRemoveWhileDrawing) {
  OSDManager manager;
  const std::vector<uint8_t> picture = SolidI420(8, 8, 200, 10, 20);
  constexpr int kRounds = 500;
  std::thread control([&] {
    for (int i = 0; i < kRounds; ++i) {
      manager.AddPicture(picture.data(), picture.size(), 8, 8, "logo", 0.25f, (i % 3) * 0.5f, 1.0f);
      manager.AddText("time", "clock", "", 24, kWhite, 1, kBlack, 0.1f, 0.0f, 0.0f);
      manager.Remove(i % 2 == 0 ? "logo" : "clock");
    }
  });
  GuardedI420Frame frame(32, 32);
  for (int i = 0; i < kRounds; ++i) ASSERT_EQ(0, manager.Draw(frame.data(), frame.length(), 32, 32));
  control.join();

  EXPECT_EQ(1u, manager.Count()) << "the last round leaves its picture";
  EXPECT_TRUE(frame.GuardsIntact());
}

}  // namespace
}  // namespace vesmo
