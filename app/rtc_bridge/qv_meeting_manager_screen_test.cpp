/*
 * Drives a QvMeetingManager against a recording SDK and checks what it asks of the SDK, what it
 * logs and what it tells its delegate. The fixture offers source lists through a factory; each
 * list counts its reads and its release in a probe that outlives it. Recorded SDK calls are turned
 * into short text lines, so a test can compare a whole sequence at once. SDK events are raised on
 * the callback thread, and their effects on the share states show after the test has run the main
 * queue. The permission tests add a virtual window server whose windows, screens and failures they
 * set themselves.
 */
#include "app/rtc_bridge/qv_meeting_manager.h"

#include "app/core/qvim_process_helper.h"
#include "app/core/flow_log_test_support.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_screen_share_model.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"
#include "platform/screen/backend.h"
#include "platform/screen/virtual_backend.h"
#include "tests/support/recording_rtc_cloud.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace qv_meeting_manager_screen_test {

using platform::dispatch::ManualClock;
using testsupport::RecordedCall;
using testsupport::ScreenSourceCopy;
using Sources = QvMeetingManager::ScreenShareSources;

// One source as the SDK lists it; images of one colour (premultiplied ARGB).
struct SourceSpec {
  int32_t type = mervo::MERVOScreenCaptureSourceType_WINDOW;
  uintptr_t id = 0;
  std::string name;
  // A size left at 0 x 0 yields no pixels, and the source is then listed without that image.
  int32_t thumbWidth = 0, thumbHeight = 0;
  int32_t iconWidth = 0, iconHeight = 0;
  uint32_t colour = 0xFF336699;
};

// What the lists the SDK handed out saw, kept beyond their release.
struct ListProbe {
  // Equal counts of made and released show that no list was left behind. The counters are atomic
  // because lists are read on a worker thread while the test looks on from the main thread.
  std::atomic<int> made{0};
  std::atomic<int> released{0};
  std::atomic<int> readsOnMain{0};
  std::atomic<int> readsElsewhere{0};
};

// Stands in for the SDK's list, including its ownership rule: it lives on the heap and ends itself
// in release. The records it hands out point into its own strings and pixel vectors, so they hold
// until release and no longer.
class FakeSourceList final : public mervo::NqRTCScreenCaptureSourceList {
 public:
  FakeSourceList(std::vector<SourceSpec> specs, std::shared_ptr<ListProbe> probe)
      : specs_(std::move(specs)), probe_(std::move(probe)) {
    ++probe_->made;
    for (const SourceSpec& spec : specs_) {
      // Pixels are made up front and kept at the same index as their spec, because getSourceInfo
      // hands out bare pointers and needs storage that stays put.
      thumbs_.push_back(pixels(spec.thumbWidth, spec.thumbHeight, spec.colour));
      icons_.push_back(pixels(spec.iconWidth, spec.iconHeight, spec.colour));
    }
  }
  uint32_t getCount() override {
    noteRead();
    return static_cast<uint32_t>(specs_.size());
  }
  mervo::MERVOScreenCaptureSourceInfo getSourceInfo(uint32_t index) override {
    noteRead();
    mervo::MERVOScreenCaptureSourceInfo info;
    // An index past the end gives a default record instead of reading outside the vectors.
    if (index >= specs_.size()) return info;
    const SourceSpec& spec = specs_[index];
    info.type = static_cast<mervo::MERVOScreenCaptureSourceType>(spec.type);
    info.sourceId = reinterpret_cast<void*>(spec.id);
    info.sourceName = spec.name.c_str();
    info.thumbBGRA = image(thumbs_[index], spec.thumbWidth, spec.thumbHeight);
    info.iconBGRA = image(icons_[index], spec.iconWidth, spec.iconHeight);
    return info;
  }
  void release() override {
    // The count goes up before the object is deleted. The probe is shared with the fixture, so the
    // test can still read it afterwards.
    ++probe_->released;
    delete this;
  }

 private:
  // Writes four bytes for each pixel, highest byte first: 0xFF336699 becomes FF 33 66 99. A 300 x
  // 169 thumbnail thus takes 202,800 bytes, just the length that imageOf in the manager requires.
  // A zero side gives an empty vector.
  static std::vector<uint8_t> pixels(int32_t width, int32_t height, uint32_t argb) {
    std::vector<uint8_t> bytes;
    for (int32_t i = 0; i < width * height; ++i) {
      for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<uint8_t>(argb >> shift));
    }
    return bytes;
  }
  static mervo::MERVOImageBuffer image(const std::vector<uint8_t>& bytes, int32_t width, int32_t height) {
    mervo::MERVOImageBuffer out;
    // Without pixels the record keeps its defaults; the tests expect such a source to end up with
    // a null image.
    if (bytes.empty()) return out;
    out.buffer = bytes.data();
    out.length = static_cast<int32_t>(bytes.size());
    out.width = width;
    out.height = height;
    return out;
  }
  // The conditional picks one of the two counters itself, not a copy of its value, so the
  // increment lands in the probe.
  void noteRead() { ++(platform::dispatch::isMainThread() ? probe_->readsOnMain : probe_->readsElsewhere); }

  std::vector<SourceSpec> specs_;
  std::shared_ptr<ListProbe> probe_;
  std::vector<std::vector<uint8_t>> thumbs_, icons_;
};

// Records delegate calls as text, each with the thread it came on, so one string comparison checks
// both the call and its thread. The mutex is there because a call made on the wrong thread must be
// recorded too, not race with the test.
struct ShareEvents : QvMeetingManager_meeting_state_delegete {
  std::mutex mutex;
  std::vector<std::string> seen;  // each with "(main)" or "(other)"
  void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(what + (platform::dispatch::isMainThread() ? " (main)" : " (other)"));
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex);
    // Hands over the record and leaves it empty, so each check sees just the calls made since the
    // last one.
    return std::exchange(seen, {});
  }
  void onRtcMyScreenShareStarted() override { note("my started"); }
  void onRtcMyScreenSharePaused() override { note("my paused"); }
  void onRtcMyScreenShareResumed() override { note("my resumed"); }
  void onRtcMyScreenShareStopped(int32_t reason) override { note("my stopped " + std::to_string(reason)); }
  void onRtcOtherScreenSharePaused() override { note("other paused"); }
  void onRtcOtherScreenShareResumed() override { note("other resumed"); }
};

using testsupport::FlowLogSince;

std::string hex(uintptr_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

// One SDK call in a line: what the share tables compare.
std::string summary(const RecordedCall& call) {
  // The requested image sizes become part of the line, as in "getScreenCaptureSources 300x260
  // 44x44". That tells the picker's query from the one a share start makes, which asks for 0x0.
  if (call.operation == "getScreenCaptureSources") {
    const auto& thumb = call.arg<mervo::SIZE>(0);
    const auto& icon = call.arg<mervo::SIZE>(1);
    return call.operation + " " + std::to_string(thumb.cx) + "x" + std::to_string(thumb.cy) + " " +
           std::to_string(icon.cx) + "x" + std::to_string(icon.cy);
  }
  if (call.operation == "selectScreenCaptureTarget") {
    const auto& source = call.arg<ScreenSourceCopy>(0);
    // The recorded argument is a copy with its own name string, since the list that owned the
    // original has been released by the time the test reads it. A source without a name prints as
    // (null).
    return call.operation + " type=" + std::to_string(source.record.type) + " id=" +
           hex(reinterpret_cast<uintptr_t>(source.record.sourceId)) +
           " name=" + (source.sourceName ? *source.sourceName : "(null)");
  }
  if (call.operation == "startScreenCapture") {
    return call.operation + " view=" + (call.pointer(0) ? "set" : "none") + " stream=" + std::to_string(call.number(1));
  }
  // Other calls, such as pause, resume and stop, are told by their name alone.
  return call.operation;
}

std::vector<std::string> names(const Sources& sources) {
  std::vector<std::string> out;
  for (const auto& source : sources) out.push_back(source->sourceName());
  return out;
}

// The id is enough, because startScreenShare matches by it and takes the name and type from the
// SDK's fresh list.
std::shared_ptr<QvMScreenShareModel> chosen(uintptr_t id) {
  auto model = std::make_shared<QvMScreenShareModel>();
  model->setSourceId(id);
  return model;
}

constexpr uintptr_t kDisplayId = 0x11;
constexpr uintptr_t kNotesId = 0x21;
constexpr uint32_t kDisplayColour = 0xFFCC2200;
constexpr uint32_t kNotesColour = 0xFF00AA44;

// The usual pair of sources: a display with a thumbnail but no icon, and a window with both. The
// colours differ, so an image attached to the wrong source would show in the pixel checks.
const std::vector<SourceSpec>& desktop() {
  static const std::vector<SourceSpec> sources = {
      {mervo::MERVOScreenCaptureSourceType_SCREEN, kDisplayId, "Built-in Display", 300, 169, 0, 0, kDisplayColour},
      {mervo::MERVOScreenCaptureSourceType_WINDOW, kNotesId, "Notes", 300, 200, 44, 44, kNotesColour},
  };
  return sources;
}

// A manager of the test's own on the recording SDK, set up as the process
// does it, so SDK events take the client's own road to it.
class ScreenShareTest : public testing::Test {
 protected:
  ScreenShareTest()
      : clock_(std::make_shared<ManualClock>()),
        scoped_(clock_),
        probe_(std::make_shared<ListProbe>()),
        manager_(QvMeetingManager::createForTesting()),
        events_(std::make_shared<ShareEvents>()) {
    WdSDKFlowLogManager& flowLog = WdSDKFlowLogManager::sharedInstance();
    flowLog.openFileAndStart();
    flowLog.flushForTesting();
    // The manager gets the address of cloud_, a member of this fixture, and so must not outlive
    // it.
    manager_->initRtc(&cloud_);
    manager_->setMeetingStateDelegate(events_);
    offer(desktop());
    // Drops whatever the set-up asked of the SDK, so a test's first sdkCalls starts from an empty
    // record.
    cloud_.clearCalls();
  }
  // First lets the SDK's events finish, which may post more work, then runs the main queue. This
  // happens while the members still exist, because the posted share-state tasks hold a bare
  // pointer to the manager.
  ~ScreenShareTest() override {
    cloud_.waitForEvents();
    platform::dispatch::runMainQueueUntilIdle();
  }

  // What getScreenCaptureSources answers from now on.
  void offer(std::vector<SourceSpec> specs) {
    // A factory rather than one list, since the manager releases each list it gets and the release
    // deletes it. The specs are captured by value and so stay usable for any number of queries.
    cloud_.setScreenSources([specs, probe = probe_] { return new FakeSourceList(specs, probe); });
  }
  // On the SDK's callback thread, through the registered event callback.
  void raise(std::function<void(mervo::NqRTCCloudCallback&)> event) {
    // Returns once the callback has run, but leaves the main queue alone, so a test can look at
    // the moment between the event and its effects.
    cloud_.raise(std::move(event));
    cloud_.waitForEvents();
  }
  // Turns the asynchronous query into a plain return value: it waits for the completion, checks
  // that it came on the main thread, and returns a copy of the list.
  Sources pickerList() {
    bool delivered = false;
    bool onMain = false;
    Sources sources;
    manager_->screenShareSources([&](const Sources& list) {
      delivered = true;
      onMain = platform::dispatch::isMainThread();
      sources = list;
    });
    EXPECT_TRUE(testsupport::waitUntil([&] { return delivered; }));
    EXPECT_TRUE(onMain) << "the completion runs on the main queue";
    return sources;
  }
  std::vector<std::string> sdkCalls() {
    std::vector<std::string> out;
    for (const RecordedCall& call : cloud_.calls()) out.push_back(summary(call));
    // Clearing after reading makes each call return what was asked since the one before, which the
    // step tables rely on.
    cloud_.clearCalls();
    return out;
  }

  // The order of these members matters, as they are built from top to bottom and destroyed in
  // reverse. The scoped clock is built from clock_, and manager_ comes after cloud_ so that it
  // goes first while the SDK object it points to still exists.
  std::shared_ptr<ManualClock> clock_;
  platform::dispatch::ScopedClock scoped_;
  std::shared_ptr<ListProbe> probe_;
  testsupport::RecordingRtcCloud cloud_;
  std::unique_ptr<QvMeetingManager> manager_;
  std::shared_ptr<ShareEvents> events_;
};

TEST_F(ScreenShareTest, PickerLeavesOutScreenshotToolsAndTheClientsOwnWindows) {
  struct Row {
    // A null name stands for the running program's own name, which is not known until the test
    // runs.
    const char* name;
    bool inPicker;
  } rows[] = {
      {"Built-in Display", true},
      {"Screenshot", false},
      {"SCREENSHOT", false},
      {"DUNMERE", false},
      {"Dunmere", false},
      {"dunmere_demo", false},
      {"截屏", false},
      {"Ocular", false},
      {"Notes", true},
      {"Dunmere Notes", true},  // a name that only holds the product's is another application's
      {"", true},
      {nullptr, false},  // this program's own name, whatever it is called
  };
  const std::string program = QCoreApplication::applicationName().toStdString();
  // With an empty program name the last row would be an ordinary untitled source and would stay in
  // the picker, so the test could not hold.
  ASSERT_FALSE(program.empty());
  std::vector<SourceSpec> specs;
  std::vector<std::string> expectedPicker, expectedAll;
  std::vector<std::string> rowNames;
  for (const Row& row : rows) rowNames.push_back(row.name ? row.name : program);
  for (size_t index = 0; index < std::size(rows); ++index) {
    // The size is read before the new element goes in, so the ids run 0x100, 0x101, 0x102 and
    // match the row index. The small images are real, so that the later check for null images
    // shows the manager ignored them.
    specs.push_back({mervo::MERVOScreenCaptureSourceType_WINDOW, 0x100 + specs.size(), rowNames[index], 4, 3, 2, 2});
    expectedAll.push_back(rowNames[index]);
    if (rows[index].inPicker) expectedPicker.push_back(rowNames[index]);
  }
  offer(specs);

  const FlowLogSince log;
  EXPECT_EQ(names(pickerList()), expectedPicker);
  for (size_t index = 0; index < std::size(rows); ++index) {
    // The logged number is the position in the SDK's list, counting the sources left out: "Notes"
    // is logged with 8 although it comes second in the picker.
    const std::string line =
        "[mac-rtc][mac-mervo] " + std::to_string(index) + "、source name:" + rowNames[index] + " 符合共享窗口条件";
    EXPECT_EQ(log.has(line), rows[index].inPicker) << rowNames[index];
  }

  // The same offer goes through the unfiltered query, so the excluded names come back here in
  // their original order.
  const Sources all = manager_->screenShareSourceForCheck();
  EXPECT_EQ(names(all), expectedAll) << "the check keeps every source";
  for (size_t index = 0; index < all.size(); ++index) {
    EXPECT_EQ(all[index]->sourceId(), 0x100 + index);
    EXPECT_EQ(all[index]->type(), mervo::MERVOScreenCaptureSourceType_WINDOW);
    EXPECT_TRUE(all[index]->thumbImg().isNull() && all[index]->iconImg().isNull()) << "the check makes no images";
  }
  EXPECT_EQ(probe_->released.load(), probe_->made.load()) << "every list is released";
  // One list for the picker and one for the check.
  EXPECT_EQ(probe_->made.load(), 2);
}

TEST_F(ScreenShareTest, PickerListIsBuiltOffTheMainThreadWithItsImages) {
  const FlowLogSince log;
  bool delivered = false;
  Sources sources;
  manager_->screenShareSources([&](const Sources& list) {
    delivered = true;
    sources = list;
  });
  // The worker releases the list before it posts the completion, so this wait ends with the list
  // gone and the completion not yet run.
  ASSERT_TRUE(testsupport::waitUntil([&] { return probe_->released.load() == 1; }));
  EXPECT_FALSE(delivered) << "the completion waits for the main queue";
  ASSERT_TRUE(testsupport::waitUntil([&] { return delivered; }));
  // The probe counts reads by thread, so a single getCount or getSourceInfo on the main thread
  // would fail here.
  EXPECT_EQ(probe_->readsOnMain.load(), 0);
  EXPECT_GT(probe_->readsElsewhere.load(), 0);
  EXPECT_EQ(sdkCalls(), std::vector<std::string>{"getScreenCaptureSources 300x260 44x44"});

  ASSERT_EQ(sources.size(), 2u);
  const auto& display = *sources[0];
  const auto& notes = *sources[1];
  EXPECT_EQ(display.sourceId(), kDisplayId);
  EXPECT_EQ(display.type(), mervo::MERVOScreenCaptureSourceType_SCREEN);
  EXPECT_EQ(display.thumbImg().size(), QSize(300, 169));
  // A pixel near the middle is compared with the source's colour, which checks the byte order as
  // well as the size.
  EXPECT_EQ(display.thumbImg().pixel(150, 80), kDisplayColour);
  EXPECT_TRUE(display.iconImg().isNull()) << "a display has no icon";
  EXPECT_EQ(notes.sourceId(), kNotesId);
  EXPECT_EQ(notes.type(), mervo::MERVOScreenCaptureSourceType_WINDOW);
  EXPECT_EQ(notes.thumbImg().size(), QSize(300, 200));
  EXPECT_EQ(notes.iconImg().size(), QSize(44, 44));
  // The last pixel of a 44 x 44 icon, which would differ if rows were cut short or shifted.
  EXPECT_EQ(notes.iconImg().pixel(43, 43), kNotesColour);

  // The getSourceInfo pair and the source line come once per source, in list order, and the
  // closing line comes after both sources.
  EXPECT_TRUE(log.inOrder({
      "[mac-rtc][mac-mervo] getScreenCaptureSources - 即将调用",
      "[mac-rtc][mac-mervo] getScreenCaptureSources - 调用完成",
      "[mac-rtc][mac-mervo] getSourceInfo - 即将调用",
      "[mac-rtc][mac-mervo] getSourceInfo - 调用完成",
      "[mac-rtc][mac-mervo] 0、source name:Built-in Display 符合共享窗口条件",
      "[mac-rtc][mac-mervo] getSourceInfo - 即将调用",
      "[mac-rtc][mac-mervo] getSourceInfo - 调用完成",
      "[mac-rtc][mac-mervo] 1、source name:Notes 符合共享窗口条件",
      "[mac-rtc][mac-mervo] 获取 screenShareSources 完成 - 即将转入主线程",
  }));
}

TEST_F(ScreenShareTest, NoSourcesGiveEmptyListsAndStartNothing) {
  struct Row {
    const char* name;
    bool sdkGivesAList;
  } rows[] = {{"an empty list", true}, {"no list at all", false}};
  // Both rows take the same three paths, picker, check and start, and differ in whether there is a
  // list to release.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int releasedBefore = probe_->released.load();
    if (row.sdkGivesAList) {
      offer({});
    } else {
      // An empty factory makes the SDK answer with no list, unlike offer({}), which makes it
      // answer with a list of zero sources.
      cloud_.setScreenSources({});
    }
    const FlowLogSince log;
    EXPECT_TRUE(pickerList().empty());
    EXPECT_TRUE(manager_->screenShareSourceForCheck().empty());
    manager_->startScreenShare(*chosen(kNotesId));
    // One query for each of the three calls and nothing after them: with no sources, a start
    // neither selects a target nor begins a capture.
    EXPECT_EQ(sdkCalls(), (std::vector<std::string>{"getScreenCaptureSources 300x260 44x44",
                                                    "getScreenCaptureSources 300x260 44x44",
                                                    "getScreenCaptureSources 0x0 0x0"}));
    // Three queries mean three lists to release, or none if the SDK gave none.
    EXPECT_EQ(probe_->released.load() - releasedBefore, row.sdkGivesAList ? 3 : 0);
    EXPECT_FALSE(log.has("获取 screenShareSources 完成"));
    EXPECT_TRUE(log.has("[mac-rtc][mac-mervo] 检验窗口是否符合共享条件 开始 >>>"));
    EXPECT_FALSE(log.has("检验窗口是否符合共享条件 结束 <<<"));
  }
  // The same manager then gets real sources. Had one of the earlier starts set the sharing flag,
  // this one would select the target and leave out startScreenCapture.
  offer(desktop());
  manager_->startScreenShare(*chosen(kNotesId));
  EXPECT_EQ(sdkCalls(), (std::vector<std::string>{"getScreenCaptureSources 0x0 0x0",
                                                  "selectScreenCaptureTarget type=0 id=0x21 name=Notes",
                                                  "startScreenCapture view=none stream=2"}))
      << "an empty list did not count as a share";
}

// The steps run on one manager and build on each other: what a start asks of the SDK depends on
// the flag the steps before it left. Moving or removing a step changes what the later ones should
// expect.
TEST_F(ScreenShareTest, ShareRequestsFollowTheSharingFlag) {
  const std::string sources = "getScreenCaptureSources 0x0 0x0";
  const std::string start = "startScreenCapture view=none stream=2";
  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> calls;
  } steps[] = {
      {"the first start selects the window and starts the capture",
       [&] { manager_->startScreenShare(*chosen(kNotesId)); },
       {sources, "selectScreenCaptureTarget type=0 id=0x21 name=Notes", start}},
      {"a second start during the share only switches the target",
       [&] { manager_->startScreenShare(*chosen(kDisplayId)); },
       {sources, "selectScreenCaptureTarget type=1 id=0x11 name=Built-in Display"}},
      {"pause", [&] { manager_->pauseScreenShare(); }, {"pauseScreenCapture"}},
      {"resume", [&] { manager_->resumeScreenShare(); }, {"resumeScreenCapture"}},
      {"stop ends the capture", [&] { manager_->stopScreenShare(); }, {"stopScreenCapture"}},
      {"a stop without a share calls nothing", [&] { manager_->stopScreenShare(); }, {}},
      {"a source gone since it was chosen is handed on as unknown, and the capture starts",
       [&] { manager_->startScreenShare(*chosen(0x99)); },
       {sources, "selectScreenCaptureTarget type=-1 id=0x0 name=(null)", start}},
      {"the shared window closes (reason 1): nothing asked of the SDK",
       [&] { raise([](mervo::NqRTCCloudCallback& c) { c.onScreenCaptureStoped(1); }); },
       {}},
      {"a start after that only selects: the flag is still set",
       [&] { manager_->startScreenShare(*chosen(kNotesId)); },
       {sources, "selectScreenCaptureTarget type=0 id=0x21 name=Notes"}},
      {"stopScreenShare still stops the capture", [&] { manager_->stopScreenShare(); }, {"stopScreenCapture"}},
      {"and the next start starts it again", [&] { manager_->startScreenShare(*chosen(kDisplayId)); },
       {sources, "selectScreenCaptureTarget type=1 id=0x11 name=Built-in Display", start}},
  };
  for (const Step& step : steps) {
    step.act();
    // Runs what an event step has posted before the calls are compared, so that a call made from
    // the main queue would be caught in its own step and not in the next.
    platform::dispatch::runMainQueueUntilIdle();
    EXPECT_EQ(sdkCalls(), step.calls) << step.name;
  }
  EXPECT_EQ(probe_->released.load(), probe_->made.load()) << "every list is released";
}

TEST_F(ScreenShareTest, ShareStartsWithTheClientsCaptureRecords) {
  const FlowLogSince log;
  manager_->startScreenShare(*chosen(kNotesId));
  // A single start must give exactly one call of each kind; the ASSERTs come before the [0] below,
  // which would otherwise read past an empty vector.
  const auto selects = cloud_.calls("selectScreenCaptureTarget");
  const auto starts = cloud_.calls("startScreenCapture");
  ASSERT_EQ(selects.size(), 1u);
  ASSERT_EQ(starts.size(), 1u);
  const auto& rect = selects[0].arg<mervo::RECT>(1);
  const auto& property = selects[0].arg<mervo::MERVOScreenCaptureProperty>(2);
  // The SDK receives a pointer to a record that is local to startScreenShare and gone by now, so
  // the recorder's copy is read. The optional tells a null pointer from a record.
  const auto& encoder = starts[0].arg<std::optional<testsupport::VideoEncParamCopy>>(2);
  ASSERT_TRUE(encoder.has_value());
  const mervo::MERVOVideoEncParamExt& e = encoder->record;
  struct Row {
    const char* field;
    // Flags, codes and sizes are widened to one integer type so that a single table can hold them;
    // a flag that is set reads as 1.
    int64_t actual, expected;
  } rows[] = {
      {"rect left", rect.left, 0},
      {"rect top", rect.top, 0},
      {"rect right", rect.right, 0},
      {"rect bottom", rect.bottom, 0},
      {"capture the mouse", property.enableCaptureMouse, 1},
      {"highlight", property.enableHighLight, 1},
      {"high performance", property.enableHighPerformance, 0},
      {"highlight colour", property.highLightColor, 0},
      {"highlight width", property.highLightWidth, 0},
      {"child windows", property.enableCaptureChildWindow, 0},
      {"send border", property.enablesendborder, 0},
      {"resolution code", e.resolution, 114},
      {"resolution mode", e.resMode, 0},
      {"frame rate", e.fps, 15},
      {"bit rate", e.maxBitrate, 1500},
      {"minimum bit rate", e.minBitrate, 1000},
      {"first flag", e.reservedFlag, 0},
      {"second flag", e.keepPixelFormat, 0},
      {"codec main type", e.mainType, 2},
      {"codec sub type", e.subType, 98},
      {"GOP", e.gopSize, 300},
      {"no fmtp", encoder->fmtp.has_value(), 0},
  };
  for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.field;
  EXPECT_TRUE(log.inOrder({
      "[mac-rtc][mac-mervo] 共享开始 - 3、startScreenShare 调用",
      "[mac-rtc][mac-mervo] getScreenCaptureSources 调用开始",
      "[mac-rtc][mac-mervo] getScreenCaptureSources 调用完成",
      "[mac-rtc][mac-mervo] selectScreenCaptureTarget 调用开始",
      "[mac-rtc][mac-mervo] selectScreenCaptureTarget 调用完成",
      "[mac-rtc][mac-mervo] startScreenCapture 调用开始",
      "[mac-rtc][mac-mervo] startScreenCapture 调用完成",
      "[mac-rtc][mac-mervo] release 调用完成",
  }));
  // A second log window opens here, so the stop lines cannot be mixed up with those of the start.
  const FlowLogSince stopLog;
  manager_->stopScreenShare();
  EXPECT_TRUE(stopLog.inOrder({"[mac-rtc][mac-mervo] stopScreenCapture 调用开始",
                               "[mac-rtc][mac-mervo] stopScreenCapture 调用完成"}));
}

TEST_F(ScreenShareTest, ShareStateEventsChangeStatesOnTheMainQueue) {
  struct Row {
    const char* name;
    std::function<void(mervo::NqRTCCloudCallback&)> event;
    std::string log;
    // Both states are expected after each event, because the rows build on each other. Pausing the
    // other's share must leave the own state at 1, and closing the own window must leave the
    // other's at 1.
    uint64_t myState;
    int64_t otherState;
    std::string delegateCall;
  } rows[] = {
      {"own share started", [](mervo::NqRTCCloudCallback& c) { c.onScreenCaptureStarted(); },
       "[mac-rtc][mac-mervo] 自己共享开始", 1, 0, "my started (main)"},
      {"own share paused", [](mervo::NqRTCCloudCallback& c) { c.onScreenCapturePaused(0); },
       "[mac-rtc][mac-mervo] 自己共享暂停", 2, 0, "my paused (main)"},
      {"own share resumed", [](mervo::NqRTCCloudCallback& c) { c.onScreenCaptureResumed(0); },
       "[mac-rtc][mac-mervo] 自己共享恢复", 1, 0, "my resumed (main)"},
      {"other's share paused", [](mervo::NqRTCCloudCallback& c) { c.onRemoteScreenCapturePaused("u1"); },
       "[mac-rtc][mac-mervo] 他人共享暂停", 1, 2, "other paused (main)"},
      {"other's share resumed", [](mervo::NqRTCCloudCallback& c) { c.onRemoteScreenCaptureResumed("u1"); },
       "[mac-rtc][mac-mervo] 他人共享恢复", 1, 1, "other resumed (main)"},
      {"own shared window closed", [](mervo::NqRTCCloudCallback& c) { c.onScreenCaptureStoped(1); },
       "[mac-rtc][mac-mervo] 自己共享停止: 1 (0：主动停止；1：窗口关闭)", 0, 1, "my stopped 1 (main)"},
      {"own share started again", [](mervo::NqRTCCloudCallback& c) { c.onScreenCaptureStarted(); },
       "[mac-rtc][mac-mervo] 自己共享开始", 1, 1, "my started (main)"},
      {"own share stopped by the user", [](mervo::NqRTCCloudCallback& c) { c.onScreenCaptureStoped(0); },
       "[mac-rtc][mac-mervo] 自己共享停止: 0 (0：主动停止；1：窗口关闭)", 0, 1, "my stopped 0 (main)"},
  };
  // Read from the manager rather than assumed, then carried from row to row as the value that must
  // still hold until the main queue runs.
  uint64_t myBefore = manager_->myScreenShareState();
  int64_t otherBefore = manager_->otherScreenShareState();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FlowLogSince log;
    raise(row.event);
    // The log line is there before the main queue has run, so it was written by the event handler
    // itself and not by the posted task.
    EXPECT_TRUE(log.has(row.log)) << "logged on the SDK's thread";
    EXPECT_EQ(manager_->myScreenShareState(), myBefore) << "no change before the main queue runs";
    EXPECT_EQ(manager_->otherScreenShareState(), otherBefore);
    EXPECT_TRUE(events_->take().empty());
    platform::dispatch::runMainQueueUntilIdle();
    EXPECT_EQ(manager_->myScreenShareState(), row.myState);
    EXPECT_EQ(manager_->otherScreenShareState(), row.otherState);
    // Comparing with a list of one also rules out a second delegate call, and the "(main)" suffix
    // checks the thread.
    EXPECT_EQ(events_->take(), std::vector<std::string>{row.delegateCall});
    myBefore = row.myState;
    otherBefore = row.otherState;
  }
}

// The window server of the test, its windows as the rows give them.
class ScreenPermissionTest : public ScreenShareTest {
 protected:
  // Declared before scope_, which is built from it; on the way out the scope ends first.
  std::shared_ptr<platform::screen::VirtualScreenBackend> windows_ = platform::screen::VirtualScreenBackend::create();
  platform::screen::ScopedBackend scope_{windows_};
};

// Describes a window whose two signs of being readable, title and sharing state, are chosen by the
// test. The owner's id and name are fixed because the expected console line contains them.
platform::screen::VirtualWindowSpec window(std::optional<std::string> name, int sharingState, bool onScreen = true) {
  platform::screen::VirtualWindowSpec spec;
  spec.ownerPID = 4242;
  spec.ownerName = "Secretive";
  spec.name = std::move(name);
  spec.bounds = {{10, 10}, {200, 100}};
  spec.sharingState = sharingState;
  spec.onScreen = onScreen;
  return spec;
}

TEST_F(ScreenPermissionTest, WindowTestAsksThatEveryWindowOnScreenCanBeRead) {
  using platform::screen::kCGWindowSharingNone;
  using platform::screen::kCGWindowSharingReadOnly;
  struct Row {
    const char* name;
    std::vector<platform::screen::VirtualWindowSpec> windows;
    bool listFails;
    bool permitted;
    // Windows listed, a plus sign, then windows readable. "0+0" appears with both answers: an
    // empty desktop is permitted, a failed list is not.
    std::string counts;
    bool consoleLine;
  } rows[] = {
      {"no windows", {}, false, true, "0+0", false},
      {"a titled window without a sharing state and an untitled one with it",
       {window("Editor", kCGWindowSharingNone), window(std::nullopt, kCGWindowSharingReadOnly)}, false, true, "2+2",
       false},
      {"one window with neither",
       {window("Editor", kCGWindowSharingReadOnly), window(std::nullopt, kCGWindowSharingNone)}, false, false, "2+1",
       true},
      {"such a window off screen does not count",
       {window("Editor", kCGWindowSharingReadOnly), window(std::nullopt, kCGWindowSharingNone, false)}, false, true,
       "1+1", false},
      {"the window list cannot be had", {window("Editor", kCGWindowSharingReadOnly)}, true, false, "0+0", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Windows and failures of the row before are cleared, since either would change the counts of
    // this one.
    for (platform::screen::CGWindowID number : windows_->stackingOrder()) windows_->removeWindow(number);
    for (const auto& spec : row.windows) windows_->addWindow(spec);
    windows_->clearFailures();
    // The row's window is still there when the list fails, so the logged "0+0" shows that the
    // check had no list to count.
    if (row.listFails) windows_->injectFailure({platform::screen::ScreenCallKind::WindowList, -1, -1, 0});
    const FlowLogSince log;
    // The line about an unreadable window goes to stdout through printf, not to the flow log, so
    // it has to be captured here.
    testing::internal::CaptureStdout();
    const bool permitted = manager_->ScreeningRecordPermissionCheck();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(permitted, row.permitted);
    EXPECT_TRUE(log.has("[mac-rtc][mac-mervo] 检测当前可共享(桌面+窗口)数量：" + row.counts));
    EXPECT_EQ(console.find("windowInfo get Fail pid:4242 appName:Secretive") != std::string::npos, row.consoleLine)
        << console;
  }
}

TEST_F(ScreenPermissionTest, EntryChecksTheWindowsAndAsksForTheFirstDisplaysImageOnce) {
  platform::screen::VirtualScreenSpec screen;
  screen.bounds = {{0, 0}, {640, 480}};
  const platform::screen::CGDirectDisplayID display = windows_->addScreen(screen);
  // A second screen to the right of the first, so that the test can tell asking the first display
  // from asking each one.
  windows_->addScreen({0, {{640, 0}, {640, 480}}});
  platform::foundation::UserDefaults& defaults = platform::foundation::UserDefaults::standard();
  struct Row {
    const char* name;
    int sharingState;
    bool permitted;
  } rows[] = {
      {"every window readable", platform::screen::kCGWindowSharingReadOnly, true},
      {"an unreadable window", platform::screen::kCGWindowSharingNone, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The mark is stored in the user defaults and would outlast a row or an earlier test; without
    // this the check on it could pass or fail by leftovers.
    defaults.removeObjectForKey(QvIMProcessHelper::kScreenCaptureRevokedKey);
    // The window has no title, so its sharing state alone decides whether it is readable and thus
    // whether sharing is permitted.
    const platform::screen::CGWindowID number = windows_->addWindow(window(std::nullopt, row.sharingState));
    windows_->clearOperations();
    // Entering the room makes the manager run its permission check, and the result can be read as
    // soon as raise returns, without running the main queue.
    raise([](mervo::NqRTCCloudCallback& c) { c.onEnterRoom(120); });
    EXPECT_EQ(manager_->canScreenShare(), row.permitted);
    int displayImages = 0;
    for (const platform::screen::ScreenCall& call : windows_->operations()) {
      // Other calls, such as reading the window list, are recorded as well and are passed over
      // here.
      if (call.kind != platform::screen::ScreenCallKind::DisplayImage) continue;
      ++displayImages;
      EXPECT_EQ(call.detail, "display=" + std::to_string(display)) << "the first screen's";
    }
    // A grant asks for one display image although there are two screens; a refusal asks for none.
    EXPECT_EQ(displayImages, row.permitted ? 1 : 0);
    EXPECT_EQ(defaults.boolForKey(QvIMProcessHelper::kScreenCaptureRevokedKey), !row.permitted)
        << "the one-time reset follows a refusal";
    // The window goes before the next row adds its own, because one unreadable window left behind
    // is enough for a refusal.
    windows_->removeWindow(number);
  }
  defaults.removeObjectForKey(QvIMProcessHelper::kScreenCaptureRevokedKey);
  // Run here and not left to the base fixture's destructor: by then this class's members, the
  // virtual window server among them, are already destroyed.
  platform::dispatch::runMainQueueUntilIdle();
}

}  // namespace qv_meeting_manager_screen_test
