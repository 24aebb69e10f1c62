// Screen sharing through the facade on an Xvfb of the suite's own with
// openbox: the source list of the screen and two test windows, a window
// selected by an id whose list was released, and the share ended by
// closing that window with wmctrl.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_callback.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "mervo/modules/core/testing/recording_room_manager.h"
#include "mervo/modules/media_source/mac/mac_thumbnails.h"
#include "mervo/modules/media_source/mac/x11/openbox_xvfb_test_fixture.h"
#include "tests/support/program.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_test_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mervo {
namespace {

using testsupport::programOutput;
using Texts = std::vector<std::string>;

// What the application hears, in order.
class ShareEvents : public NqRTCCloudCallback {
 public:
  // Turns the call into one comparable text, such as "first frame null 2 320x224". A null userId
  // is spelled out because appending a null pointer to a string is undefined; the test expects it
  // for the local share.
  void onFirstVideoFrame(const char* userId, MERVOVideoStreamType type, int32_t width, int32_t height) override {
    add(std::string("first frame ") + (userId ? userId : "null") + " " + std::to_string(static_cast<int>(type)) + " " +
        std::to_string(width) + "x" + std::to_string(height));
  }
  void onScreenCaptureStarted() override { add("started"); }
  void onScreenCaptureStoped(int32_t reason) override { add("stopped " + std::to_string(reason)); }
  void onError(MERVOAVError code, const char* message, void*) override {
    add("error " + std::to_string(code) + " " + message);
  }
  // Returns a copy made under the lock, so the test can poll it while callbacks are still adding
  // events.
  Texts events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  void add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::mutex mutex_;
  Texts events_;
};

// Builds the facade with a factory for the recording room manager, so no real room service is
// needed to share a screen.
class X11Facade : public NqRTCCloudImpl {
 public:
  X11Facade() : NqRTCCloudImpl([] { return std::make_shared<testing::RecordingRoomManager>(); }) {}
  // Released here, while the derived object is still whole, before the base destructor starts.
  ~X11Facade() override { release(); }
};

// Finds the first entry with both the type and the numeric id, or nullopt. The result is a copy of
// the struct, but its name and image pointers still belong to the list and end with it.
std::optional<MERVOScreenCaptureSourceInfo> entryFor(NqRTCScreenCaptureSourceList& list, int32_t type, uint32_t id) {
  for (uint32_t i = 0; i < list.getCount(); ++i) {
    const MERVOScreenCaptureSourceInfo info = list.getSourceInfo(i);
    if (info.type == type && MacThumbnails::sourceIdValue(info.sourceId) == id) return info;
  }
  return std::nullopt;
}

using NqRTCCloudImplScreenX11Test = testing::OpenboxXvfbTest;

TEST_F(NqRTCCloudImplScreenX11Test, TheListedWindowSharedByItsIdAfterTheListWentEndsWhenTheWindowIsClosed) {
  // The two windows differ in size, so 320x224 in an entry or a first frame can only mean the left
  // one.
  auto left = open("Left pattern", "320x224+40+40", 51);
  auto right = open("Right pattern", "256x192+420+80", 52);
  // Held by pointer so the facade can be destroyed at a chosen point, before events, which is
  // declared later and would otherwise go first.
  auto owned = std::make_unique<X11Facade>();
  X11Facade& facade = *owned;
  ShareEvents events;
  facade.addCallback(&events);

  // The list: the screen, then both windows with their names, each
  // thumbnail at its full size whatever was asked.
  NqRTCScreenCaptureSourceList* list = facade.getScreenCaptureSources(SIZE{160, 100}, SIZE{0, 0});
  ASSERT_NE(list, nullptr);
  // A lower bound, because the screen and two windows are required but further entries do no harm.
  ASSERT_GE(list->getCount(), 3u);
  const MERVOScreenCaptureSourceInfo screen = list->getSourceInfo(0);
  EXPECT_EQ(screen.type, MERVOScreenCaptureSourceType_SCREEN);
  EXPECT_EQ(screen.thumbBGRA.width, 1280);
  EXPECT_EQ(screen.thumbBGRA.height, 800);
  const auto leftEntry = entryFor(*list, MERVOScreenCaptureSourceType_WINDOW, left->window());
  const auto rightEntry = entryFor(*list, MERVOScreenCaptureSourceType_WINDOW, right->window());
  ASSERT_TRUE(leftEntry.has_value());
  ASSERT_TRUE(rightEntry.has_value());
  // Checked before the names reach printf and the string comparison below.
  ASSERT_NE(leftEntry->sourceName, nullptr);
  ASSERT_NE(rightEntry->sourceName, nullptr);
  std::printf("listed: screen \"%s\", windows \"%s\" and \"%s\"\n", screen.sourceName, leftEntry->sourceName,
              rightEntry->sourceName);
  // The owner's name: the test program's class.
  EXPECT_STREQ(leftEntry->sourceName, "CorandelTest");
  EXPECT_STREQ(rightEntry->sourceName, "CorandelTest");
  EXPECT_EQ(leftEntry->thumbBGRA.width, 320);
  EXPECT_EQ(leftEntry->thumbBGRA.height, 224);
  EXPECT_EQ(rightEntry->thumbBGRA.width, 256);
  EXPECT_EQ(rightEntry->thumbBGRA.height, 192);
  EXPECT_GT(leftEntry->iconBGRA.width, 0);
  // Copied before the release, since the id must outlive the list for the selection that follows.
  MERVOScreenCaptureSourceInfo chosen = *leftEntry;
  list->release();
  chosen.sourceName = nullptr;  // it went with the list
  // Emptied so that the selection has just the type and id to go by, with no pointer into the
  // released list.
  chosen.thumbBGRA = MERVOImageBuffer{};
  chosen.iconBGRA = MERVOImageBuffer{};

  MERVOScreenCaptureProperty property;
  property.enableHighLight = false;
  property.enableHighPerformance = false;
  facade.selectScreenCaptureTarget(chosen, RECT{}, property);
  // The SUB stream type is the 2 in the expected first-frame text.
  facade.startScreenCapture(nullptr, MERVOVideoStreamType_SUB, nullptr);
  // Waits for a count, then compares the whole sequence, so a wrong order or an extra event shows
  // up as well.
  ASSERT_TRUE(testsupport::waitUntil([&] { return events.events().size() >= 2; }));
  EXPECT_EQ(events.events(), (Texts{"started", "first frame null 2 320x224"}));

  // With -i wmctrl takes the window as a number instead of a title, and -c asks it to close as a
  // user would.
  programOutput({"wmctrl", "-i", "-c", std::to_string(left->window())});
  // The window's program must be gone first; a missing stop event then points at the capturer, not
  // at a window still open.
  ASSERT_TRUE(left->waitForExit());
  ASSERT_TRUE(testsupport::waitUntil([&] { return events.events().size() >= 3; }));
  // Reason 1: the capturer stopped for its source.
  EXPECT_EQ(events.events(), (Texts{"started", "first frame null 2 320x224", "stopped 1"}));
  // The share has already ended by itself; this covers a stop that comes after it.
  facade.stopScreenCapture();
  facade.removeCallback(&events);
  owned.reset();
}

}  // namespace
}  // namespace mervo
