#include "platform/screen/x11/x11_screen_layout.h"

#include <gtest/gtest.h>

namespace platform::screen::x11 {
namespace {

X11Head head(int32_t x, int32_t y, uint32_t w, uint32_t h, std::string output, uint32_t id, bool primary) {
  return X11Head{RootRect{x, y, w, h}, std::move(output), id, primary};
}

const RootRect kRoot{0, 0, 3840, 1080};

TEST(X11ScreenLayoutTest, OneMonitorIsTheRootNamedAfterItsOutput) {
  const auto screens = chooseScreens({head(0, 0, 1920, 1080, "HDMI-1", 66, true)}, {}, kRoot, "HDMI-1");
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].rect, kRoot);
  EXPECT_EQ(screens[0].displayId, 66u);
  EXPECT_EQ(screens[0].localizedName, "HDMI-1");
}

TEST(X11ScreenLayoutTest, NoHeadsGiveOneScreenWithANonZeroId) {
  const auto screens = chooseScreens({}, {}, kRoot, "");
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].displayId, 1u);
  EXPECT_EQ(screens[0].rect, kRoot);
}

TEST(X11ScreenLayoutTest, MonitorsPutThePrimaryFirst) {
  const auto screens = chooseScreens(
      {head(0, 0, 1920, 1080, "DP-1", 70, false), head(1920, 0, 1920, 1080, "eDP-1", 71, true)},
      {head(0, 0, 10, 10, "", 0, true), head(10, 0, 10, 10, "", 0, false)}, kRoot, "eDP-1");
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].displayId, 71u);
  EXPECT_EQ(screens[0].localizedName, "Built-in Display");
  EXPECT_EQ(screens[0].rect, (RootRect{1920, 0, 1920, 1080}));
  EXPECT_EQ(screens[1].displayId, 70u);
  EXPECT_EQ(screens[1].localizedName, "DP-1");
}

TEST(X11ScreenLayoutTest, XineramaHeadsWhenRandrHasOneMonitor) {
  const auto screens = chooseScreens({head(0, 0, 3840, 1080, "screen", 5, true)},
                                     {head(0, 0, 1920, 1080, "", 0, true), head(1920, 0, 1920, 1080, "", 0, false)},
                                     kRoot, "screen");
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].displayId, 1u);
  EXPECT_EQ(screens[1].displayId, 2u);
  EXPECT_EQ(screens[1].rect, (RootRect{1920, 0, 1920, 1080}));
}

struct NameCase {
  const char* name;
  const char* output;
  const char* shown;
};

class ScreenNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ScreenNameTest, InternalPanelsAreBuiltIn) {
  EXPECT_EQ(screenNameForOutput(GetParam().output), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenNameTest,
                         ::testing::Values(NameCase{"EmbeddedDisplayPort", "eDP-1", "Built-in Display"},
                                           NameCase{"Lvds", "LVDS1", "Built-in Display"},
                                           NameCase{"Dsi", "DSI-1", "Built-in Display"},
                                           NameCase{"ExternalDisplayPort", "DP-2", "DP-2"},
                                           NameCase{"Hdmi", "HDMI-A-1", "HDMI-A-1"},
                                           NameCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::screen::x11
