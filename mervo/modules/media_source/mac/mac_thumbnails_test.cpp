/*
 * Runs the real list code against a virtual window server, wrapped so that a test can also choose
 * the size of window snapshots. Each test sets up displays, applications and windows first and
 * makes the list afterwards, since the list reads the server once, while it is being made. The
 * checks then cover order, names, handles, pixel bytes, the reasons a window is left out, recorded
 * sizes, log lines and ownership. Lists are mostly held by a small holder that releases them at
 * the end of the test.
 */
#include "mervo/modules/media_source/mac/mac_thumbnails.h"

#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/screen/backend.h"
#include "platform/screen/image.h"
#include "platform/screen/virtual_backend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace ps = platform::screen;

// Icons are looked up by the window's owner process, so a window and its application must share
// this pid for the window to be listed.
constexpr pid_t kAppPid = 500;

// The virtual window server, except that window images come out at a size
// of the test's choosing: a window may shrink between the list and its
// snapshot.
class ResizingSnapshotBackend final : public ps::ScreenBackend {
 public:
  // Apart from windowListImage, the overrides hand the call to inner unchanged, so inner must not
  // be null.
  explicit ResizingSnapshotBackend(std::shared_ptr<ps::VirtualScreenBackend> inner) : inner_(std::move(inner)) {}

  // While unset, snapshots keep the size asked for. It is read at each snapshot, so it has to be
  // set before the list is made.
  std::optional<ps::CGSize> snapshotSize;

  std::string name() const override { return inner_->name(); }
  std::vector<ps::ScreenDescription> screens() override { return inner_->screens(); }
  std::vector<ps::CGDirectDisplayID> onlineDisplays() override { return inner_->onlineDisplays(); }
  std::vector<ps::WindowDescription> windows() override { return inner_->windows(); }
  ps::CGImageRef windowListImage(const ps::CGRect& rect, const std::vector<ps::CGWindowID>& windows,
                                 ps::CGFloat scale) override {
    if (!snapshotSize) return inner_->windowListImage(rect, windows, scale);
    // Only the size is replaced; the origin stays at the window's position.
    ps::CGRect shrunk = rect;
    shrunk.size = *snapshotSize;
    return inner_->windowListImage(shrunk, windows, scale);
  }
  ps::CGImageRef displayImage(ps::CGDirectDisplayID display) override { return inner_->displayImage(display); }
  std::optional<ps::RunningApplicationDescription> runningApplication(pid_t pid) override {
    return inner_->runningApplication(pid);
  }
  bool activateApplication(pid_t pid, uint32_t options) override { return inner_->activateApplication(pid, options); }
  std::optional<ps::CGPoint> pointerLocation() override { return inner_->pointerLocation(); }
  std::optional<ps::CursorDescription> currentCursor() override { return inner_->currentCursor(); }
  std::string executablePath(pid_t pid) override { return inner_->executablePath(pid); }
  ps::CGFloat menuBarHeight() override { return inner_->menuBarHeight(); }
  bool preflightScreenCaptureAccess() override { return inner_->preflightScreenCaptureAccess(); }
  int callStarting(const ps::ScreenCall& call) override { return inner_->callStarting(call); }
  void callEnded(const ps::ScreenCall& call) override { inner_->callEnded(call); }

 private:
  std::shared_ptr<ps::VirtualScreenBackend> inner_;
};

// The bytes of one ARGB pixel of an entry's image.
uint32_t argbAt(const MERVOImageBuffer& image, uint32_t x, uint32_t y) {
  // Rows are exactly width * 4 bytes apart. In a 640 x 400 image, pixel (639, 399) starts at (399
  // * 640 + 639) * 4 = 1023996, the last four of 1024000 bytes. Nothing checks the range, so x and
  // y must lie inside the image.
  const uint8_t* p = image.buffer + (static_cast<size_t>(y) * image.width + x) * 4;
  // Built byte by byte, so the value reads as 0xAARRGGBB whatever the byte order of the machine.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// True only if all four fields have their defaults, so a record with sizes but no buffer does not
// pass as empty.
bool isEmpty(const MERVOImageBuffer& image) {
  return image.buffer == nullptr && image.length == 0 && image.width == 0 && image.height == 0;
}

class MacThumbnailsTest : public ::testing::Test {
 protected:
  // Returns the id that the entry's handle must carry. Bounds are in points: at scale 2, a 320 x
  // 200 screen gives a 640 x 400 image.
  ps::CGDirectDisplayID addScreen(ps::CGRect bounds, const char* name, uint32_t background = 0xFF000000,
                                  ps::CGFloat scale = 1) {
    ps::VirtualScreenSpec spec;
    spec.bounds = bounds;
    spec.localizedName = name;
    spec.backgroundColor = background;
    spec.backingScaleFactor = scale;
    return virtual_->addScreen(spec);
  }

  // A null owner leaves the owner name unset, which the list turns into "". The window's own name
  // differs from the owner names used here, so a list that showed the wrong one of the two would
  // fail the name checks.
  ps::CGWindowID addWindow(pid_t pid, const char* owner, ps::CGRect bounds, uint32_t fill = 0xFFFFFFFF) {
    ps::VirtualWindowSpec spec;
    spec.ownerPID = pid;
    if (owner) spec.ownerName = owner;
    spec.name = "document";
    spec.bounds = bounds;
    spec.fillColor = fill;
    return virtual_->addWindow(spec);
  }

  // An empty icons vector stands for an application that runs but has no icon.
  void addApplication(pid_t pid, std::vector<ps::CGImageRef> icons, ps::CGSize iconSize = {}) {
    ps::VirtualApplicationSpec app;
    app.pid = pid;
    app.localizedName = "App";
    app.iconRepresentations = std::move(icons);
    app.iconSize = iconSize;
    virtual_->addApplication(app);
  }

  // A list that releases itself when the test ends.
  struct ListHolder {
    // Released and not deleted, as a caller of the library would do it. The holder has no guard
    // against copies, so it must stay the only one for its list; makeList returns it without
    // making a copy.
    MacThumbnailList* list = nullptr;
    ~ListHolder() {
      if (list) list->release();
    }
    MacThumbnailList* operator->() const { return list; }
  };

  ListHolder makeList(int64_t thumbW = 0, int64_t thumbH = 0, int64_t iconW = 0, int64_t iconH = 0) {
    return ListHolder{thumbnails_.getScreenCaptureSourceList(thumbW, thumbH, iconW, iconH)};
  }

  // The order of these members matters: each is built from the one before it, and they are
  // destroyed in reverse, so scoped_ goes before the backends it was given.
  std::shared_ptr<ps::VirtualScreenBackend> virtual_ = ps::VirtualScreenBackend::create();
  std::shared_ptr<ResizingSnapshotBackend> backend_ = std::make_shared<ResizingSnapshotBackend>(virtual_);
  ps::ScopedBackend scoped_{backend_};
  MacThumbnails thumbnails_;
};

TEST_F(MacThumbnailsTest, OneDisplayNoWindowHasOneEntryAndNothingPastIt) {
  const ps::CGDirectDisplayID display = addScreen(ps::CGRectMake(0, 0, 640, 480), "DELL U2720Q");
  ListHolder list = makeList();

  ASSERT_EQ(list->getCount(), 1u);
  const MERVOScreenCaptureSourceInfo screen = list->getSourceInfo(0);
  EXPECT_EQ(screen.type, 1);
  EXPECT_EQ(MacThumbnails::sourceIdValue(screen.sourceId), display);
  EXPECT_STREQ(screen.sourceName, "DELL U2720Q");

  // Index 1 is the first one past the end, the nearest case a wrong bounds check would let
  // through.
  const MERVOScreenCaptureSourceInfo past = list->getSourceInfo(1);
  EXPECT_EQ(past.type, -1);
  EXPECT_EQ(past.sourceId, nullptr);
  EXPECT_EQ(past.sourceName, nullptr);
  EXPECT_TRUE(isEmpty(past.thumbBGRA));
  EXPECT_TRUE(isEmpty(past.iconBGRA));
}

TEST_F(MacThumbnailsTest, DisplayEntryHasFullPixelThumbnailAndNoIcon) {
  addScreen(ps::CGRectMake(0, 0, 320, 200), "Built-in Retina Display", 0xFF336699, 2);
  // The sizes asked for match neither the screen's points nor its pixels, so a list that scaled to
  // them would fail below.
  ListHolder list = makeList(300, 260, 44, 44);

  ASSERT_EQ(list->getCount(), 1u);
  const MERVOScreenCaptureSourceInfo screen = list->getSourceInfo(0);
  EXPECT_EQ(screen.thumbBGRA.width, 640);
  EXPECT_EQ(screen.thumbBGRA.height, 400);
  EXPECT_EQ(screen.thumbBGRA.length, 640 * 4 * 400);
  EXPECT_EQ(argbAt(screen.thumbBGRA, 0, 0), 0xFF336699u);
  EXPECT_EQ(argbAt(screen.thumbBGRA, 639, 399), 0xFF336699u);
  EXPECT_TRUE(isEmpty(screen.iconBGRA));
}

TEST_F(MacThumbnailsTest, DisplayWithoutImageKeepsItsEntry) {
  addScreen(ps::CGRectMake(0, 0, 640, 480), "DELL U2720Q");
  // Has to come before makeList, because the display image is taken while the list is being made.
  virtual_->injectFailure({ps::ScreenCallKind::DisplayImage, -1, -1, 0});
  ListHolder list = makeList();

  ASSERT_EQ(list->getCount(), 1u);
  EXPECT_EQ(list->getSourceInfo(0).type, 1);
  EXPECT_TRUE(isEmpty(list->getSourceInfo(0).thumbBGRA));
}

TEST_F(MacThumbnailsTest, WindowEntryHasThumbnailAndApplicationIcon) {
  addScreen(ps::CGRectMake(0, 0, 1280, 800), "DELL U2720Q");
  // Top-left quarter red, the rest blue, so the rows' order shows.
  std::vector<uint8_t> bgra(200 * 4 * 120);
  for (size_t y = 0; y < 120; ++y) {
    for (size_t x = 0; x < 200; ++x) {
      const bool red = x < 100 && y < 60;
      // The source pixels are written B, G, R, A while entries hold A, R, G, B, so the test covers
      // the conversion as well. Red is stored as 00 00 FF FF here and must come back as
      // 0xFFFF0000.
      uint8_t* p = &bgra[(y * 200 + x) * 4];
      p[0] = red ? 0 : 0xFF;
      p[1] = 0;
      p[2] = red ? 0xFF : 0;
      p[3] = 0xFF;
    }
  }
  ps::VirtualWindowSpec spec;
  spec.ownerPID = kAppPid;
  spec.ownerName = "Keynote";
  spec.bounds = ps::CGRectMake(40, 30, 200, 120);
  spec.content = ps::CGImageCreate(200, 120, 200 * 4, ps::kScreenImageBitmapInfo, bgra);
  const ps::CGWindowID window = virtual_->addWindow(spec);
  // A 16-point icon with a 16- and a 128-pixel bitmap: twice its size asks
  // for 32 pixels, and the icon answers with its 128-pixel bitmap.
  addApplication(kAppPid, {ps::CGImageCreateFilled(16, 16, 0xFF00FF00), ps::CGImageCreateFilled(128, 128, 0x80404040)},
                 ps::CGSizeMake(16, 16));
  ListHolder list = makeList();

  ASSERT_EQ(list->getCount(), 2u);
  const MERVOScreenCaptureSourceInfo entry = list->getSourceInfo(1);
  EXPECT_EQ(entry.type, 0);
  EXPECT_EQ(MacThumbnails::sourceIdValue(entry.sourceId), window);
  EXPECT_STREQ(entry.sourceName, "Keynote");
  EXPECT_EQ(entry.thumbBGRA.width, 200);
  EXPECT_EQ(entry.thumbBGRA.height, 120);
  EXPECT_EQ(entry.thumbBGRA.length, 200 * 4 * 120);
  // The samples sit on both sides of the colour edges: (99, 59) is the last red pixel, (100, 0)
  // the first blue one to the right and (0, 60) the first blue one below. With the rows upside
  // down, (0, 0) would be blue.
  EXPECT_EQ(argbAt(entry.thumbBGRA, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(argbAt(entry.thumbBGRA, 99, 59), 0xFFFF0000u);
  EXPECT_EQ(argbAt(entry.thumbBGRA, 100, 0), 0xFF0000FFu);
  EXPECT_EQ(argbAt(entry.thumbBGRA, 0, 60), 0xFF0000FFu);
  EXPECT_EQ(entry.iconBGRA.width, 128);
  EXPECT_EQ(entry.iconBGRA.height, 128);
  EXPECT_EQ(entry.iconBGRA.length, 128 * 4 * 128);
  // The half-transparent grey must come through unchanged, which needs a zero-filled buffer under
  // it and colours that stay premultiplied.
  EXPECT_EQ(argbAt(entry.iconBGRA, 0, 0), 0x80404040u);
  EXPECT_EQ(argbAt(entry.iconBGRA, 127, 127), 0x80404040u);
}

TEST_F(MacThumbnailsTest, DisplaysFirstThenWindowsFrontToBack) {
  const ps::CGDirectDisplayID first = addScreen(ps::CGRectMake(0, 0, 1280, 800), "DELL U2720Q");
  const ps::CGDirectDisplayID second = addScreen(ps::CGRectMake(1280, 0, 1280, 800), "DELL P2419H");
  addApplication(kAppPid, {ps::CGImageCreateFilled(32, 32, 0xFF00FF00)});
  // Added first and therefore behind the next window, so the expected order of the windows is the
  // reverse of their creation.
  const ps::CGWindowID back = addWindow(kAppPid, "Back", ps::CGRectMake(10, 10, 300, 200));
  const ps::CGWindowID front = addWindow(kAppPid, "Front", ps::CGRectMake(50, 50, 300, 200));
  ListHolder list = makeList();

  ASSERT_EQ(list->getCount(), 4u);
  // Pairs of type and id, where type 1 is a display and 0 a window.
  const std::vector<std::pair<int32_t, uint32_t>> expected{{1, first}, {1, second}, {0, front}, {0, back}};
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const MERVOScreenCaptureSourceInfo info = list->getSourceInfo(i);
    EXPECT_EQ(info.type, expected[i].first);
    EXPECT_EQ(MacThumbnails::sourceIdValue(info.sourceId), expected[i].second);
    // The icon must be empty for displays and only for them.
    EXPECT_EQ(isEmpty(info.iconBGRA), info.type == 1);
    EXPECT_FALSE(isEmpty(info.thumbBGRA));
  }
}

// Windows that pass the window list but are left out of the share list.
struct LeftOutRow {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  bool hasApplication;
  bool hasIcon;
  std::optional<ps::CGSize> snapshotSize;
  bool listed;
};

class LeftOutTest : public MacThumbnailsTest, public ::testing::WithParamInterface<LeftOutRow> {};

TEST_P(LeftOutTest, WindowListedOnlyWithIconAndLargeSnapshot) {
  const LeftOutRow& row = GetParam();
  addScreen(ps::CGRectMake(0, 0, 1280, 800), "DELL U2720Q");
  if (row.hasApplication) {
    std::vector<ps::CGImageRef> icons;
    // hasIcon counts only together with hasApplication; without an application there is nothing to
    // attach an icon to.
    if (row.hasIcon) icons.push_back(ps::CGImageCreateFilled(32, 32, 0xFF00FF00));
    addApplication(kAppPid, icons);
  }
  addWindow(kAppPid, "Editor", ps::CGRectMake(10, 10, 400, 300));
  backend_->snapshotSize = row.snapshotSize;
  ListHolder list = makeList();

  // The display is always listed, so 2 means the window was taken and 1 that it was left out.
  EXPECT_EQ(list->getCount(), row.listed ? 2u : 1u);
}

// The first row is the control: with nothing wrong, the window is listed. 150 x 99 and 99 x 150
// each miss the limit on one side only, so a check of a single side would fail one of them, and
// 100 x 100 sits exactly on the limit.
INSTANTIATE_TEST_SUITE_P(
    Windows, LeftOutTest,
    ::testing::Values(LeftOutRow{"Listed", true, true, std::nullopt, true},
                      LeftOutRow{"ProcessWithoutApplication", false, false, std::nullopt, false},
                      LeftOutRow{"ApplicationWithoutIcon", true, false, std::nullopt, false},
                      LeftOutRow{"Snapshot150x99", true, true, ps::CGSizeMake(150, 99), false},
                      LeftOutRow{"Snapshot99x150", true, true, ps::CGSizeMake(99, 150), false},
                      LeftOutRow{"Snapshot100x100", true, true, ps::CGSizeMake(100, 100), true}),
    [](const ::testing::TestParamInfo<LeftOutRow>& info) { return std::string(info.param.name); });

TEST_F(MacThumbnailsTest, WindowWithoutSnapshotIsLeftOut) {
  addScreen(ps::CGRectMake(0, 0, 1280, 800), "DELL U2720Q");
  addApplication(kAppPid, {ps::CGImageCreateFilled(32, 32, 0xFF00FF00)});
  addWindow(kAppPid, "Editor", ps::CGRectMake(10, 10, 400, 300));
  virtual_->injectFailure({ps::ScreenCallKind::WindowListImage, -1, -1, 0});
  ListHolder list = makeList();

  // The one entry left is the display: a failed window snapshot skips that window without ending
  // the list.
  EXPECT_EQ(list->getCount(), 1u);
}

TEST_F(MacThumbnailsTest, TwoListsGiveEqualHandlesThatOutliveTheirList) {
  addScreen(ps::CGRectMake(0, 0, 1280, 800), "DELL U2720Q");
  addApplication(kAppPid, {ps::CGImageCreateFilled(32, 32, 0xFF00FF00)});
  addWindow(kAppPid, "Editor", ps::CGRectMake(10, 10, 400, 300));

  // Held as a plain pointer because the list has to be released in the middle of the test.
  MacThumbnailList* first = thumbnails_.getScreenCaptureSourceList(0, 0, 0, 0);
  ASSERT_EQ(first->getCount(), 2u);
  // After the release only sourceId may still be read from these copies; their names and buffers
  // are gone with the list.
  std::vector<MERVOScreenCaptureSourceInfo> kept{first->getSourceInfo(0), first->getSourceInfo(1)};
  first->release();

  ListHolder second = makeList();
  ASSERT_EQ(second->getCount(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(kept[i].sourceId, second->getSourceInfo(i).sourceId);
    // Rules out that the handles are equal merely because both are null.
    EXPECT_NE(kept[i].sourceId, nullptr);
  }
  EXPECT_NE(kept[0].sourceId, kept[1].sourceId);
}

TEST_F(MacThumbnailsTest, HandleCarriesTheIdInItsValue) {
  // The two largest values check the limits of 31 and 32 bits: an id with its top bit set must not
  // be sign-extended or cut off on its way through the pointer.
  for (uint32_t id : {1u, 1000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(MacThumbnails::sourceIdValue(MacThumbnails::sourceIdHandle(id)), id);
    EXPECT_EQ(MacThumbnails::sourceIdHandle(id), MacThumbnails::sourceIdHandle(id));
  }
}

// The sizes passed in are only recorded; the images stay at full size.
struct SizeRow {
  const char* name;
  int64_t thumbW, thumbH, iconW, iconH;
  // What the list must report for the sizes above, after its minimums and defaults.
  int64_t recordedThumbW, recordedThumbH, recordedIconW, recordedIconH;
};

class RecordedSizeTest : public MacThumbnailsTest, public ::testing::WithParamInterface<SizeRow> {};

TEST_P(RecordedSizeTest, SizesAreRecordedNotApplied) {
  const SizeRow& row = GetParam();
  addScreen(ps::CGRectMake(0, 0, 640, 480), "DELL U2720Q");
  ListHolder list = makeList(row.thumbW, row.thumbH, row.iconW, row.iconH);

  EXPECT_EQ(list->thumbnailSize().width, row.recordedThumbW);
  EXPECT_EQ(list->thumbnailSize().height, row.recordedThumbH);
  EXPECT_EQ(list->iconSize().width, row.recordedIconW);
  EXPECT_EQ(list->iconSize().height, row.recordedIconH);
  EXPECT_EQ(list->getSourceInfo(0).thumbBGRA.width, 640);
  EXPECT_EQ(list->getSourceInfo(0).thumbBGRA.height, 480);
}

// The second row shows that sides are treated separately: 300 is raised to 320 while 260 stays.
// The third shows that -1 and 0 both become an icon side of 64.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RecordedSizeTest,
    ::testing::Values(SizeRow{"ZeroSizes", 0, 0, 0, 0, 320, 200, 64, 64},
                      SizeRow{"MeetingAppSizes", 300, 260, 44, 44, 320, 260, 44, 44},
                      SizeRow{"LargeThumbnailNegativeIcon", 1920, 1080, -1, 0, 1920, 1080, 64, 64}),
    [](const ::testing::TestParamInfo<SizeRow>& info) { return std::string(info.param.name); });

TEST_F(MacThumbnailsTest, LogsEachEntryAndTheRelease) {
  const ps::CGDirectDisplayID display = addScreen(ps::CGRectMake(0, 0, 640, 480), "DELL U2720Q");
  addApplication(kAppPid, {ps::CGImageCreateFilled(32, 32, 0xFF00FF00)});
  const ps::CGWindowID window = addWindow(kAppPid, "Keynote", ps::CGRectMake(10, 10, 400, 300));
  testing::MediaLogCapture logs(kLogInfo);
  // Making and releasing the list in one statement keeps both ends of its life within the capture.
  thumbnails_.getScreenCaptureSourceList(0, 0, 0, 0)->release();

  std::vector<std::string> messages;
  for (const testing::LogLine& line : testing::MediaLogCapture::lines()) {
    EXPECT_EQ(line.level, kLogInfo);
    messages.push_back(line.message);
  }
  // Compares the whole sequence, so an extra, missing or reordered message fails. The code prints
  // ids as int, which agrees with to_string for ids up to 2147483647.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "MacThumbnails::getScreenCaptureSourceList new MacThumbnailList()",
                          "MacThumbnailList::upDateMERVOScreenCaptureSourceInfoList",
                          "MacThumbnailList::GetScreens displayId:" + std::to_string(display) + " name:DELL U2720Q",
                          "MacThumbnailList::GetWindows kCGWindowNumber:" + std::to_string(window) + " name:Keynote",
                          "MacThumbnailList::release",
                      }));
}

TEST_F(MacThumbnailsTest, DestructionLogs) {
  // The object in the inner block is destroyed while the capture is active. The fixture's own
  // MacThumbnails goes only after the test body, so it does not add to the count.
  testing::MediaLogCapture logs(kLogInfo);
  { MacThumbnails thumbnails; }
  EXPECT_EQ(testing::MediaLogCapture::matching("MacThumbnails::~MacThumbnails").size(), 1u);
}

// Under AddressSanitizer these leave nothing behind: release() frees every
// name and image, and so does deleting a list without it.
TEST_F(MacThumbnailsTest, ReleaseAndDeleteFreeEverything) {
  addScreen(ps::CGRectMake(0, 0, 640, 480), "DELL U2720Q");
  // An empty screen name, like the null owner below, covers the smallest name block, a lone
  // terminator.
  addScreen(ps::CGRectMake(640, 0, 640, 480), "");
  addApplication(kAppPid, {ps::CGImageCreateFilled(32, 32, 0xFF00FF00)});
  addWindow(kAppPid, "Editor", ps::CGRectMake(10, 10, 400, 300));
  addWindow(kAppPid, nullptr, ps::CGRectMake(20, 20, 400, 300));

  MacThumbnailList* released = thumbnails_.getScreenCaptureSourceList(0, 0, 0, 0);
  ASSERT_EQ(released->getCount(), 4u);
  // Index 2 follows the two displays and is the frontmost window, the one added last without an
  // owner.
  EXPECT_STREQ(released->getSourceInfo(2).sourceName, "");
  released->release();

  // Held through the base type on purpose: deleting it this way reaches the list's members only
  // because the base destructor is virtual.
  NqRTCScreenCaptureSourceList* deleted = thumbnails_.getScreenCaptureSourceList(0, 0, 0, 0);
  ASSERT_EQ(deleted->getCount(), 4u);
  delete deleted;
}

}  // namespace
}  // namespace mervo
