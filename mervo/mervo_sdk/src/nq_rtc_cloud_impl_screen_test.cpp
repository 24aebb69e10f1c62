// Screen sharing through the facade on the virtual window server, with a
// capturer behind the share adapter that the test drives: the start's
// refusals, the publication and its parameters, mute, pause and resume, the
// source list and the target, the screen encoder, the sub-audio mix, the
// excluded windows, and the failed device starts the hub reports.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_local_record.h"
#include "mervo/mervo_sdk/src/nq_rtc_local_record_test_support.h"
#include "mervo/modules/core/publish/video_publisher_config.h"
#include "mervo/modules/core/testing/recording_room_manager.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/mac/mac_microphone_source.h"
#include "mervo/modules/media_source/mac/mac_thumbnails.h"
#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/foundation/system_version.h"
#include "platform/screen/image.h"
#include "platform/screen/virtual_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace mervo {
namespace {

namespace ps = platform::screen;
namespace pv = platform::video;
using testing::CountingViewSink;
using testing::MediaLogCapture;
using testing::RecordingRoomManager;
using testing::RoomManagerCall;
using Texts = std::vector<std::string>;

// The ids that ScreenFacade::enter() gives to both the facade and the conference. The recording
// test compares kMe with the user id on each pushed frame, so both sides have to use the same
// constant.
constexpr const char* kRoom = "r1";
constexpr const char* kMe = "me";
// Shows up again as text: selecting this display makes TestCapturer record "select 7", and the
// selection log ends in "Id:7". Changing the number breaks those literal expectations.
constexpr ps::CGDirectDisplayID kDisplay = 7;
// Ties the virtual window to the virtual application: SetUp gives both this pid, and the source
// list then names the window "Editor".
constexpr pid_t kEditorPid = 4242;

// Counts log lines that contain the text as a case-sensitive substring; a line counts once even if
// the text occurs twice in it. The match is literal, so "startScreenCapture Out" does not count
// "startScreenCaptureInLoop Out". The table tests expect exact counts per row, which holds only if
// the capture of each new ScreenFacade begins without the previous row's lines.
int countLines(const std::string& text) {
  int n = 0;
  for (const auto& line : MediaLogCapture::lines())
    if (line.message.find(text) != std::string::npos) ++n;
  return n;
}

// A capturer behind the adapter that records what it is asked and reports
// each state change at once, as a capturer does.
class TestCapturer : public NqMacShareProtocol {
 public:
  void setFrame(int32_t) override {}
  void setPreset(const ps::CGSize&) override {}
  // Like stop, pause and resume, this records the call and then reports the matching state change
  // before it returns. A test therefore sees "started" or "paused" without having to drive the
  // report itself.
  void start() override { act("start", kNqMacShareReportStart); }
  void stop() override { act("stop", kNqMacShareReportStop); }
  void pause() override { act("pause", kNqMacShareReportPause); }
  void resume() override { act("resume", kNqMacShareReportResume); }
  // Recorded without a report, unlike the four state changes above, so the application hears
  // nothing of a release.
  void releaseCapturer() override { record("releaseCapturer"); }
  // Stores the id before recording, so getCaptureWindowId() answers with the latest selection.
  // Selecting display 7 is recorded as "select 7"; the result 0 is returned for any id.
  int32_t selectCaptureWindowWithId(uint32_t id) override {
    id_ = id;
    record("select " + std::to_string(id));
    return 0;
  }
  uint32_t getCaptureWindowId() override { return id_; }
  uint64_t tag() override { return tag_; }
  void setTag(uint64_t tag) override { tag_ = tag; }
  const char* className() const override { return "TestCapturer"; }

  // Plays the part of a frame arriving from the system. The buffer goes through the shared adapter
  // under this capturer's own tag, so the frame takes the adapter's path to the source instead of
  // being handed to it directly. Its contents are never written here; the tests look at the size
  // and the number of frames.
  void deliver(size_t width, size_t height) {
    pv::PixelBufferRef buffer;
    pv::PixelBuffer::create(width, height, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange, &buffer);
    NqMacShareAdapter::sharedInstance()->shareOutputImageBuffer(buffer, tag_);
  }
  // Public so that a test can send a state change nobody asked for, with a reason of its own
  // choosing, such as a pause caused by the window's state.
  void report(int64_t type, int32_t reason) { NqMacShareAdapter::sharedInstance()->screenCaptureCallback(type, reason); }
  // Returns a copy made under the lock, so a test can compare it while another thread goes on
  // calling the capturer.
  Texts calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  // Records first and reports second, so the call is already in the list when the consequences of
  // the report run. record() has released the mutex by then; a report that led back into this
  // capturer with the mutex held would deadlock, as std::mutex is not recursive. The reason is the
  // requested one, which the application hears as 0.
  void act(const std::string& name, int64_t type) {
    record(name);
    report(type, kNqMacShareReasonRequested);
  }
  void record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  Texts calls_;
  uint32_t id_ = 0;
  uint64_t tag_ = 0;
};

// What the application hears, in order. A warning with kMarker marks the
// end of what the test waits for: "api_cb" runs its hops in order.
class ScreenEvents : public NqRTCCloudCallback {
 public:
  // A value no real warning in these tests should carry: onWarning() drops every other code, so a
  // stray warning can't end a wait early.
  static constexpr int32_t kMarker = 987654;

  // Besides the text of the error, this keeps the name of the thread it runs on, which lets a test
  // prove the error came through the hub's callback thread. The inner scope ends before add() is
  // called because add() takes the same non-recursive mutex.
  void onError(MERVOAVError code, const char* message, void*) override {
    char thread[16] = {};
    pthread_getname_np(pthread_self(), thread, sizeof(thread));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      errorThread_ = thread;
    }
    add("error " + std::to_string(code) + " " + message);
  }
  std::string errorThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errorThread_;
  }
  // Markers are counted and not stored as events, so waiting leaves no trace in the lists the
  // tests compare.
  void onWarning(int32_t code, const char*, void*) override {
    if (code != kMarker) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++markers_;
    cond_.notify_all();
  }
  // A null user id is written as the word "null"; the local screen's first frame arrives that way.
  // A frame on stream type 2 thus reads "first frame null 2 1344x768".
  void onFirstVideoFrame(const char* userId, MERVOVideoStreamType type, int32_t width, int32_t height) override {
    add(std::string("first frame ") + (userId ? userId : "null") + " " + std::to_string(static_cast<int>(type)) + " " +
        std::to_string(width) + "x" + std::to_string(height));
  }
  void onScreenCaptureStarted() override { add("started"); }
  void onScreenCapturePaused(int32_t reason) override { add("paused " + std::to_string(reason)); }
  void onScreenCaptureResumed(int32_t reason) override { add("resumed " + std::to_string(reason)); }
  void onScreenCaptureStoped(int32_t reason) override { add("stopped " + std::to_string(reason)); }

  // Everything the hub had queued when the marker was raised.
  Texts after(NqRTCCoreCallback& hub) {
    // The target count is read before the marker is raised. With 3 markers seen so far, the wait
    // is for 4, so an earlier marker can't satisfy it. The lock is dropped around the hub call
    // because onWarning() needs the same mutex to count the marker.
    std::unique_lock<std::mutex> lock(mutex_);
    const int wanted = markers_ + 1;
    lock.unlock();
    hub.onWarning(kMarker, "marker", nullptr);
    lock.lock();
    // The predicate covers a marker that arrived before the wait began, when the notification has
    // already passed. After 20 seconds the expectation fails, yet the events gathered so far are
    // still returned, so the test goes on to show what was missing.
    EXPECT_TRUE(cond_.wait_for(lock, std::chrono::seconds(20), [&] { return markers_ >= wanted; }));
    return events_;
  }
  // Empties the event list alone. The marker count must go on rising, as after() compares against
  // it, and the last error's thread name stays too.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  void add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::mutex mutex_;
  std::condition_variable cond_;
  int markers_ = 0;
  Texts events_;
  std::string errorThread_;
};

// The facade in room r1 as user "me" over a recording room manager; the
// screen's preview draws into counting sinks. Made on the heap: a stack slot
// reused by the next row would look to ThreadSanitizer like the same
// mutexes taken in another order.
class ScreenFacade : public testing::LoopFacade {
 public:
  // The base gets a lambda and not the room manager itself, because room_ is a member of the
  // derived class and does not exist yet while the base is built. The lambda reads room_ when it
  // is called, so it must not run before the first line of this body has assigned it.
  ScreenFacade() : LoopFacade([this] { return room_; }) {
    room_ = std::make_shared<RecordingRoomManager>();
    // Each sink made is also kept in previewSinks, so a test can count how often the facade asked
    // for one and look at the windows, starts and frames of each.
    setScreenPreviewSinkFactory([this] {
      auto sink = std::make_shared<CountingViewSink>();
      previewSinks.push_back(sink);
      return sink;
    });
    setLocalRenderSinkFactory([] { return std::make_shared<CountingViewSink>(); });
    setMicSourceFactory([] { return std::make_shared<MacMicrophoneSource>(); });
    addCallback(&events);
  }
  // The order matters. The callback is taken off first so that no new event reaches the events
  // member, then the work already queued is let through, then the facade is released. This has to
  // happen in this body, since events, previewSinks and room_ are destroyed before the base class
  // destructor runs.
  ~ScreenFacade() override {
    removeCallback(&events);
    drain();
    release();
  }

  // Puts the facade into the room without any exchange with a server: ids, room manager, a
  // conference over the same recording manager, and the room state last, once everything the state
  // implies is in place. It can follow makeRoomManagerOnly(), as in the test of a share started
  // before entry.
  void enter() {
    setEntryIds(kMe, kRoom);
    roomInstance();
    auto conference = std::make_shared<NqRTCConference>(room_, kMe, "");
    conference->setCurrentRoomId(kRoom);
    conference->setViewSinkFactory([] { return std::make_shared<CountingViewSink>(); });
    setConferenceInstance(conference);
    setRoomState(kRoomStateInRoom);
  }
  // The state between creation and entry: a room manager exists and records calls, but the facade
  // is not in a room. A screen started here is not published, while an encoder change still
  // reaches the manager.
  void makeRoomManagerOnly() {
    setEntryIds(kMe, kRoom);
    roomInstance();
  }

  using NqRTCCloudImpl::conferenceInstance;
  using NqRTCCloudImpl::coreCallback;
  using NqRTCCloudImpl::hasScreenPreviewConsumer;
  using NqRTCCloudImpl::localPublication;
  using NqRTCCloudImpl::screenEncoderParams;
  using NqRTCCloudImpl::screenPreviewSink;
  using NqRTCCloudImpl::screenPublishMuted;
  using NqRTCCloudImpl::screenSource;
  using NqRTCCloudImpl::publishAfterSwitchRole;
  using NqRTCCloudImpl::setAnchor;
  using NqRTCCloudImpl::setLocalAudioPublicationIds;
  using NqRTCCloudImpl::unpublishForAudience;

  // What the application heard, once the loop and "api_cb" are through.
  Texts heard() {
    // Two steps, because events take two hops. The drain lets the loop finish its tasks, which may
    // queue callbacks at the hub; the marker then waits for those callbacks. In the other order a
    // callback queued by a late loop task could be missed. The list holds everything since the
    // last clear(), so successive calls return growing lists.
    drain();
    return events.after(*coreCallback());
  }
  // Selects the virtual display with an empty rectangle and no highlight. The selection alone
  // already makes the screen source, so the tests call this before the start and expect the start
  // to use that source.
  void selectDisplay() {
    MERVOScreenCaptureSourceInfo info;
    info.type = MERVOScreenCaptureSourceType_SCREEN;
    info.sourceId = MacThumbnails::sourceIdHandle(kDisplay);
    MERVOScreenCaptureProperty property;
    property.enableHighLight = false;
    selectScreenCaptureTarget(info, RECT{}, property);
  }
  // The room manager's screen calls as "<operation>" or, for the mute and
  // the publication, with their flag.
  std::vector<RoomManagerCall> calls(const std::string& operation) { return room_->calls(operation); }
  // Keeps the operation names in call order and drops the rest of the room's traffic, such as
  // audio calls. Matching is by exact name, including the capital in "MuteLocalScreen"; an
  // operation absent from this set is left out silently. Flags and ids are not part of the result
  // and are read through calls(operation).
  Texts screenCalls() {
    static const std::set<std::string> kScreen = {"publishScreen", "unpublishScreen",   "MuteLocalScreen",
                                                  "pauseScreen",   "resumeScreen",      "updateScreenCodec",
                                                  "setSubAudioMixVolumeRatio"};
    Texts out;
    for (const RoomManagerCall& call : room_->calls())
      if (kScreen.count(call.operation)) out.push_back(call.operation);
    return out;
  }
  // What the user last asked for, read on the loop. It differs from publishMuted(): after a mute,
  // a start and a stop, this one is false again while the publish state is still true.
  bool userScreenMuted() {
    bool muted = false;
    onLoop([&] { muted = localPublication(kRequestScreen).userMuted; });
    return muted;
  }
  // The mute state a next publication would be made with, also read on the loop so that the read
  // follows the slots posted before it.
  bool publishMuted() {
    bool muted = false;
    onLoop([&] { muted = screenPublishMuted(); });
    return muted;
  }
  // Reading on the loop puts this after any setter already posted. The pointer to the fmtp text is
  // cleared in the copy because the copy does not own that text and may outlive it.
  MERVOVideoEncParamExt storedEncoder() {
    MERVOVideoEncParamExt params;
    onLoop([&] { params = screenEncoderParams(); });
    params.fmtp = nullptr;
    return params;
  }

  // Shared by the facade's room factory and the conference made in enter(), so the calls of both
  // land in one list.
  std::shared_ptr<RecordingRoomManager> room_;
  // Made after the facade, which installs its own log sinks.
  MediaLogCapture capture_{kLogInfo};
  std::vector<std::shared_ptr<CountingViewSink>> previewSinks;
  ScreenEvents events;
};

using PublishArgs = std::tuple<std::string, std::shared_ptr<VideoConsumer>, VideoEncodeParam, bool>;
// The cast needs the exact tuple type, otherwise std::any_cast throws std::bad_any_cast. The tests
// use element 1 as the consumer, 2 as the encoder parameters and 3 as the muted flag. The returned
// reference points into the call, so callers keep the vector from calls() in a local variable.
const PublishArgs& publishArgs(const RoomManagerCall& call) { return std::any_cast<const PublishArgs&>(call.tuple); }

// Each test gets a virtual display, one window of one application, and a TestCapturer in the place
// of the adapter's session capturer. The adapter is a process-wide instance, so whatever is set on
// it here has to be undone in TearDown.
class NqRTCCloudImplScreenTest : public testing::FacadeDevicesTest {
 protected:
  void SetUp() override {
    testing::FacadeDevicesTest::SetUp();
    screens_ = ps::VirtualScreenBackend::create();
    scopedScreens_ = std::make_unique<ps::ScopedBackend>(screens_);
    // Frames delivered at this display's size, 1366x768, are reported to the application as
    // 1344x768, while 640x480 arrives unchanged. The expected events depend on that difference.
    screens_->addScreen({kDisplay, {{0, 0}, {1366, 768}}, 1, "Main", 0xFF000000});
    ps::VirtualApplicationSpec editor;
    // The same pid goes to the window below as its owner, which links the two.
    editor.pid = kEditorPid;
    editor.localizedName = "Editor";
    editor.iconRepresentations = {ps::CGImageCreateFilled(32, 32, 0xFFCC3300)};
    screens_->addApplication(editor);
    ps::VirtualWindowSpec window;
    window.ownerPID = kEditorPid;
    window.ownerName = "Editor";
    window.name = "notes.txt";
    window.bounds = {{100, 100}, {400, 300}};
    window.fillColor = 0xFF336699;
    windowNumber_ = screens_->addWindow(window);
    // Access is granted up front so that the tests don't run into the permission check of the
    // virtual screen.
    screens_->setScreenCaptureAccess(true);
    adapter_ = NqMacShareAdapter::sharedInstance();
    // The adapter outlives a single test, so the sharing flag is reset in case an earlier one left
    // it set.
    adapter_->setBSharing(false);
    capturer_ = std::make_shared<TestCapturer>();
    // The tag is set before the adapter gets the capturer. deliver() passes it along with every
    // frame, so it has to name the capture API this capturer stands for.
    capturer_->setTag(kNqMacShareApiAVSession);
    adapter_->setSessionCapturer(capturer_);
  }
  void TearDown() override {
    // The capturer is taken out of the shared adapter first, so nothing of this test stays
    // reachable from it. Then the virtual screens go, and the base class clears up last, mirroring
    // the order in SetUp.
    adapter_->setSessionCapturer(nullptr);
    adapter_->setBSharing(false);
    scopedScreens_.reset();
    testing::FacadeDevicesTest::TearDown();
  }

  // As a member it is in force from the fixture's construction, before SetUp runs, until its
  // destruction, so the whole test sees system version 12.0.0.
  platform::foundation::ScopedOperatingSystemVersion version_{{12, 0, 0}};
  std::shared_ptr<ps::VirtualScreenBackend> screens_;
  std::unique_ptr<ps::ScopedBackend> scopedScreens_;
  ps::CGWindowID windowNumber_ = 0;
  std::shared_ptr<NqMacShareAdapter> adapter_;
  std::shared_ptr<TestCapturer> capturer_;
};

char viewA;
char viewB;

// ---- Starting.

TEST_F(NqRTCCloudImplScreenTest, TheStartRefusesFakeCodecsOnTheCallersThreadAndMakesThePreviewSinkOnlyForAView) {
  struct Row {
    const char* name;
    // An empty value makes the call pass a null parameter pointer, which is a different case from
    // passing a record left at its defaults.
    std::optional<int32_t> subType;  // none: no parameters
    void* view;
    bool posted;
    size_t sinks;
  };
  const Row rows[] = {
      {"sub-type 2 is a fake codec: nothing posted, no sink", 2, &viewA, false, 0},
      {"sub-type 5 is a fake codec too", 5, &viewA, false, 0},
      {"sub-type 98, what the bridge passes, starts with the view's sink", 98, &viewA, true, 1},
      {"no parameters and no view: the preview consumer, no sink", std::nullopt, nullptr, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<ScreenFacade>();
    ScreenFacade& facade = *owned;
    MERVOVideoEncParamExt params;
    if (row.subType) params.subType = *row.subType;
    facade.startScreenCapture(row.view, MERVOVideoStreamType_SUB, row.subType ? &params : nullptr);
    facade.drain();
    // The two outcomes exclude each other. A refused start writes the refusal and neither loop
    // line; an accepted one writes both loop lines and no refusal.
    EXPECT_EQ(countLines("mervo_sdk: screen capture not support fake codec!!!"), row.posted ? 0 : 1);
    EXPECT_EQ(countLines("startScreenCaptureInLoop In"), row.posted ? 1 : 0);
    EXPECT_EQ(countLines("startScreenCapture Out"), row.posted ? 1 : 0);
    EXPECT_EQ(facade.previewSinks.size(), row.sinks);
    // Starts false so that a row without a posted start passes only if the facade really has no
    // consumer. An accepted start has one even without a view; the view decides only whether a
    // sink is made.
    bool consumer = false;
    facade.onLoop([&] { consumer = facade.hasScreenPreviewConsumer(); });
    EXPECT_EQ(consumer, row.posted);
    // No room was entered in these rows, so the source shows that capturing does not depend on
    // being in one.
    EXPECT_EQ(facade.screenSource() != nullptr, row.posted);
    facade.stopScreenCapture();
  }
}

// Starting twice without a stop must not build a second sink: the one sink records both views in
// order and counts two starts. The facade never enters a room here, which leaves the preview as
// the only thing examined.
TEST_F(NqRTCCloudImplScreenTest, ALaterStartWithAnotherViewRetargetsTheOnePreviewSink) {
  auto owned = std::make_unique<ScreenFacade>();
  ScreenFacade& facade = *owned;
  facade.selectDisplay();
  facade.startScreenCapture(&viewA, MERVOVideoStreamType_SUB, nullptr);
  facade.startScreenCapture(&viewB, MERVOVideoStreamType_SUB, nullptr);
  // The starts run on the loop, so frames are delivered only after the drain; earlier ones could
  // arrive before the source and its sink are connected.
  facade.drain();
  ASSERT_EQ(facade.previewSinks.size(), 1u);
  EXPECT_EQ(facade.previewSinks[0]->windows, (std::vector<void*>{&viewA, &viewB}));
  EXPECT_EQ(facade.previewSinks[0]->starts.load(), 2);
  capturer_->deliver(1366, 768);
  EXPECT_EQ(facade.previewSinks[0]->frames.load(), 1);
  facade.stopScreenCapture();
  facade.drain();
  // The stop cuts the frames off but keeps the sink object, so the count stays at 1 after another
  // delivery although the sink is still there to be asked.
  EXPECT_EQ(facade.screenPreviewSink(), facade.previewSinks[0]) << "the sink stays for the facade's life";
  capturer_->deliver(1366, 768);
  EXPECT_EQ(facade.previewSinks[0]->frames.load(), 1) << "a stopped share draws nothing";
}

// The refusal comes on the loop, after the call was accepted, which is why the "Out" line is
// missing while the "network is off" line is there. Leaving early means that no source is made,
// the room is not asked, and the publication id stays -1.
TEST_F(NqRTCCloudImplScreenTest, AStartWhileTheLinkIsDownChangesNothingAndTheApplicationHearsOneError) {
  auto owned = std::make_unique<ScreenFacade>();
  ScreenFacade& facade = *owned;
  facade.enter();
  facade.linkDown();
  facade.startScreenCapture(nullptr, MERVOVideoStreamType_SUB, nullptr);
  EXPECT_EQ(facade.heard(), Texts{"error -1308 network is off"});
  EXPECT_EQ(facade.events.errorThread(), "api_cb") << "the system's name of the callback thread";
  EXPECT_EQ(countLines("startScreenCaptureInLoop network is off, operation failed"), 1);
  EXPECT_EQ(countLines("startScreenCaptureInLoop Out"), 0);
  EXPECT_EQ(facade.screenSource(), nullptr);
  EXPECT_TRUE(facade.screenCalls().empty());
  EXPECT_EQ(facade.getScreenPublicationId(), -1);
}

TEST_F(NqRTCCloudImplScreenTest, StartStopStartMakesANewSourceAndPublicationAndReportsTheFirstFrameOncePerStart) {
  auto owned = std::make_unique<ScreenFacade>();
  ScreenFacade& facade = *owned;
  facade.enter();
  std::vector<int64_t> ids;
  // Holding on to the first source is what makes the later comparison meaningful: were it freed,
  // the second source could be allocated at the same address and look equal.
  std::vector<std::shared_ptr<VideoSource>> sources;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    facade.events.clear();
    facade.selectDisplay();
    facade.startScreenCapture(nullptr, MERVOVideoStreamType_SUB, nullptr);
    facade.drain();
    // Two frames per start, one event: the second frame must not produce another "first frame".
    capturer_->deliver(1366, 768);
    capturer_->deliver(1366, 768);
    EXPECT_EQ(facade.heard(), (Texts{"started", "first frame null 2 1344x768"}));
    ids.push_back(facade.getScreenPublicationId());
    sources.push_back(facade.screenSource());
    ASSERT_NE(sources.back(), nullptr);
    EXPECT_NE(ids.back(), -1);
    // Stays at "requested" because this test never passes an onPublish answer to the facade.
    EXPECT_EQ(facade.localPublication(NqRTCCloudImpl::kRequestScreen).published, NqRTCCloudImpl::kPublishRequested);
    facade.stopScreenCapture();
    // The list still begins with the events from before the stop, as clear() runs only at the top
    // of each round.
    EXPECT_EQ(facade.heard(), (Texts{"started", "first frame null 2 1344x768", "stopped 0"}));
    EXPECT_EQ(facade.screenSource(), nullptr);
    EXPECT_EQ(facade.getScreenPublicationId(), -1);
    EXPECT_EQ(facade.localPublication(NqRTCCloudImpl::kRequestScreen).published, NqRTCCloudImpl::kPublishNone);
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(sources[0], sources[1]);
  EXPECT_EQ(facade.screenCalls(), (Texts{"publishScreen", "unpublishScreen", "publishScreen", "unpublishScreen"}));
  const std::vector<RoomManagerCall> unpublished = facade.calls("unpublishScreen");
  ASSERT_EQ(unpublished.size(), 2u);
  // Each withdrawal has to name the id of its own round. The ids were collected before the stops,
  // since a stop sets the facade's id back to -1.
  EXPECT_EQ(unpublished[0].numbers, std::vector<int64_t>{ids[0]});
  EXPECT_EQ(unpublished[1].numbers, std::vector<int64_t>{ids[1]});
}

// A second start on a running share leaves the publication and the capturer alone but arms the
// first-frame report again. The second frame has another size, 640x480, so its event can't be
// mistaken for a repeat of the first.
TEST_F(NqRTCCloudImplScreenTest, ARepeatedStartMakesNoSecondPublicationAndReArmsTheFirstFrame) {
  auto owned = std::make_unique<ScreenFacade>();
  ScreenFacade& facade = *owned;
  facade.enter();
  facade.selectDisplay();
  facade.startScreenCapture(nullptr, MERVOVideoStreamType_SUB, nullptr);
  facade.drain();
  capturer_->deliver(1366, 768);
  facade.startScreenCapture(nullptr, MERVOVideoStreamType_SUB, nullptr);
  facade.drain();
  capturer_->deliver(640, 480);
  EXPECT_EQ(facade.heard(), (Texts{"started", "first frame null 2 1344x768", "first frame null 2 640x480"}));
  EXPECT_EQ(facade.screenCalls(), Texts{"publishScreen"});
  EXPECT_EQ(capturer_->calls(), (Texts{"select 7", "start"})) << "a started source ignores the second start";
  facade.stopScreenCapture();
}

TEST_F(NqRTCCloudImplScreenTest, TheSharedScreenFeedsTheLocalRecordingUntilItsStopShowsThePlaceHolder) {
  auto owned = std::make_unique<ScreenFacade>();
  ScreenFacade& facade = *owned;
  facade.enter();
  auto log = std::make_shared<testing::RecorderLog>();
  const std::shared_ptr<NqRTCConference> conference = facade.conferenceInstance();
  // The factory is set before initLocalRecord() so that the record it creates writes into this
  // log. The lambda holds its own reference to the log, which keeps the log alive for records that
  // outlast this scope.
  conference->setLocalRecordFactory([log](const std::string& userId) {
    return std::make_shared<NqRTCLocalRecord>(userId, testing::recordingFactory(log));
  });
  conference->initLocalRecord(4, "rec");
  facade.selectDisplay();
  facade.startScreenCapture(nullptr, MERVOVideoStreamType_SUB, nullptr);
  facade.drain();
  capturer_->deliver(1366, 768);
  // Counts the frames pushed for this user with the kind the screen is recorded under, so camera
  // frames or frames of others would not be counted.
  auto screenPushes = [&] {
    int n = 0;
    for (const auto& call : log->of("PushVideoFrame"))
      if (call.userId == kMe && call.kind == 1) ++n;
    return n;
  };
  EXPECT_EQ(screenPushes(), 1);
  facade.stopScreenCapture();
  facade.drain();
  // A frame after the stop must not reach the recording. The count stays at 1, and in its place
  // one place holder is enabled for the same user and kind.
  capturer_->deliver(1366, 768);
  EXPECT_EQ(screenPushes(), 1);
  const auto holders = log->of("EnablePlaceHold");
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].userId, kMe);
  EXPECT_EQ(holders[0].kind, 1);
}

TEST_F(NqRTCCloudImplScreenTest, AShareStartedBeforeEntryStaysLocalOnceEnteredAndItsStopUnpublishesNothing) {
  auto owned = std::make_unique<ScreenFacade>();
  ScreenFacade& facade = *owned;
  // With a room manager present but no room entered, the start captures locally. Entering
  // afterwards does not publish the running capture by itself, so the screen calls stay empty
  // through the stop as well: there is no publication to withdraw.
  facade.makeRoomManagerOnly();
  facade.selectDisplay();
  facade.startScreenCapture(nullptr, MERVOVideoStreamType_SUB, nullptr);
  facade.drain();
  facade.enter();
  facade.drain();
  capturer_->deliver(1366, 768);
  EXPECT_EQ(facade.heard(), (Texts{"started", "first frame null 2 1344x768"}));
  EXPECT_TRUE(facade.screenCalls().empty());
  facade.stopScreenCapture();
  facade.drain();
  EXPECT_TRUE(facade.screenCalls().empty());
  EXPECT_EQ(countLines("mervo_sdk: stop pub screen"), 0);
}

TEST_F(NqRTCCloudImplScreenTest, APublicationTakesTheGivenOrTheStoredParametersOverTheDefaults) {
  struct Encoder {
    int32_t resolution;
    int32_t fps;
    int32_t maxBitrate;
    int32_t minBitrate;
  };
  struct Row {
    const char* name;
    // Parameters set through setSubStreamEncoderParam() before entry. Given parameters win over
    // these, and these win over the defaults 112, 15, 1000, 500. Stored values are corrected on
    // the way: 110 / 0 fps / 100 / 0 is published as 110 / 10 fps / 200 / 200.
    std::optional<Encoder> stored;
    std::optional<Encoder> given;
    Encoder published;
    // Names the branch that was taken, so a row can't pass with the right numbers from the wrong
    // source. Some rows give just a fragment, which is enough for the substring match.
    const char* line;
  };
  const Row rows[] = {
      {"given parameters", std::nullopt, Encoder{114, 20, 2000, 600}, {114, 20, 2000, 600},
       "[request] call publishScreen func of user param in startScreenCaptureInLoop"},
      {"given parameters win over stored ones", Encoder{110, 12, 900, 300}, Encoder{114, 20, 2000, 600},
       {114, 20, 2000, 600}, "of user param"},
      {"none given: the stored ones as corrected", Encoder{110, 0, 100, 0}, std::nullopt, {110, 10, 200, 200},
       "[request] call publishScreen func of screen enc param in startScreenCaptureInLoop"},
      {"none given, none stored: the record's defaults", std::nullopt, std::nullopt, {112, 15, 1000, 500},
       "of screen enc param"},
      {"a given resolution outside the list keeps 112", std::nullopt, Encoder{4242, 25, 1500, 400},
       {112, 25, 1500, 400}, "of user param"},
      {"a stored resolution outside the list keeps 112", Encoder{4242, 25, 1500, 400}, std::nullopt,
       {112, 25, 1500, 400}, "of screen enc param"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<ScreenFacade>();
    ScreenFacade& facade = *owned;
    // Starts from a default record and sets the four fields under test; the sub-type stays at its
    // default, which is why each row expects 98.
    auto record = [](const Encoder& e) {
      MERVOVideoEncParamExt params;
      params.resolution = e.resolution;
      params.fps = e.fps;
      params.maxBitrate = e.maxBitrate;
      params.minBitrate = e.minBitrate;
      return params;
    };
    // Before the first entry: only stored.
    if (row.stored) facade.setSubStreamEncoderParam(record(*row.stored));
    // Lets the setter finish before entry. Run after it, the setter could ask the room for a codec
    // update, and the check below wants none.
    facade.drain();
    facade.enter();
    facade.selectDisplay();
    const MERVOVideoEncParamExt given = row.given ? record(*row.given) : MERVOVideoEncParamExt{};
    facade.startScreenCapture(nullptr, MERVOVideoStreamType_SUB, row.given ? &given : nullptr);
    facade.drain();
    EXPECT_EQ(facade.calls("updateScreenCodec").size(), 0u);
    const std::vector<RoomManagerCall> published = facade.calls("publishScreen");
    ASSERT_EQ(published.size(), 1u);
    // The reference points into the local vector above, which must therefore live through the
    // checks that follow.
    const VideoEncodeParam& encode = std::get<2>(publishArgs(published[0]));
    EXPECT_EQ(encode.resolution, row.published.resolution);
    EXPECT_EQ(encode.frameRate, row.published.fps);
    EXPECT_EQ(encode.bitrate, row.published.maxBitrate);
    EXPECT_EQ(encode.minBitrate, row.published.minBitrate);
    EXPECT_EQ(encode.mainType, 2);
    EXPECT_EQ(encode.subType, 98);
    EXPECT_EQ(countLines(row.line), 1);
    facade.stopScreenCapture();
  }
}

TEST_F(NqRTCCloudImplScreenTest, TheAudienceWithdrawsTheSharedScreenAndTheAnchorPublishesTheRunningCaptureAgainOnce) {
  struct Row {
    const char* name;
    // The two ways to lose a publication while capturing: the role changes to audience, or the
    // room answers the publication with a negative code. Both must end in the same state, so one
    // sequence of checks serves both rows.
    std::function<void(ScreenFacade&)> withdraw;
    Texts calls;
  };
  const Row rows[] = {
      {"switched to the audience", [](ScreenFacade& f) { f.onLoop([&] { f.unpublishForAudience(*f.room_, kRoom); }); },
       {"publishScreen", "unpublishScreen", "publishScreen"}},
      {"a publication the room refused", [](ScreenFacade& f) {
         f.onLoop([&] { f.onPublish(-1, f.getScreenPublicationId()); });
       },
       {"publishScreen", "unpublishScreen", "publishScreen"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<ScreenFacade>();
    ScreenFacade& facade = *owned;
    facade.enter();
    // Muting before the start gives the first publication a state worth carrying over; an unmuted
    // one could not be told from a default.
    facade.muteScreenCapture(true);
    facade.selectDisplay();
    facade.startScreenCapture(nullptr, MERVOVideoStreamType_SUB, nullptr);
    facade.drain();
    const int64_t first = facade.getScreenPublicationId();
    row.withdraw(facade);
    // The publication is gone but the source is not. That gap is what the later publish relies on:
    // it attaches a new publication to the capture already running.
    EXPECT_EQ(facade.getScreenPublicationId(), -1);
    EXPECT_NE(facade.screenSource(), nullptr) << "the capture goes on";
    facade.setAnchor(true);
    // Called twice on purpose. The first call publishes the running capture; the second finds it
    // published and asks nothing, so the room sees publish, unpublish, publish and no fourth call.
    facade.onLoop([&] { facade.publishAfterSwitchRole(true); });
    facade.onLoop([&] { facade.publishAfterSwitchRole(true); });
    EXPECT_EQ(facade.screenCalls(), row.calls);
    const std::vector<RoomManagerCall> published = facade.calls("publishScreen");
    ASSERT_EQ(published.size(), 2u);
    // The id the facade now holds is the one the room manager returned for the second publication,
    // and it differs from the withdrawn one.
    EXPECT_EQ(facade.getScreenPublicationId(), published[1].result);
    EXPECT_NE(published[1].result, first);
    EXPECT_TRUE(std::get<3>(publishArgs(published[1]))) << "the publish mute state carries over";
    // Compares the shared pointers, so it is the same consumer object and not just an equal one.
    EXPECT_EQ(std::get<1>(publishArgs(published[1])), std::get<1>(publishArgs(published[0])))
        << "the same consumer";
    facade.stopScreenCapture();
  }
}

// ---- The screen encoder, the mix and the excluded windows.

TEST_F(NqRTCCloudImplScreenTest, TheScreenEncoderIsCorrectedStoredAndAskedOfTheRoomAndAFakeCodecIsRefused) {
  struct Row {
    const char* name;
    bool roomManager;
    // The correction can be followed in the rows: a maximum of 100 with a minimum of 0 and 0 fps
    // becomes 200, 200 and 10; a maximum of 300 under a minimum of 500 is raised to 500 while the
    // minimum stays. Refused rows expect the defaults, which shows that nothing of the refused
    // record was stored.
    int32_t maxBitrate, minBitrate, fps, subType;
    int32_t storedMax, storedMin, storedFps, storedSubType;  // the record's defaults when refused
    // Zero both without a room manager and for a refused codec; the log lines at the end of the
    // loop tell these two cases apart.
    size_t updates;
  };
  const Row rows[] = {
      {"0 / 100 / 0 give 200 / 200 / 10", true, 100, 0, 0, 98, 200, 200, 10, 98, 1},
      {"a bit rate below the minimum is raised to it", true, 300, 500, 15, 98, 500, 500, 15, 98, 1},
      {"before the room manager: only stored", false, 300, 500, 15, 98, 500, 500, 15, 98, 0},
      {"sub-type 5, a fake codec, is refused like the start", true, 800, 300, 15, 5, 1000, 500, 15, 98, 0},
      {"sub-type 2 is refused too", true, 800, 300, 15, 2, 1000, 500, 15, 98, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<ScreenFacade>();
    ScreenFacade& facade = *owned;
    if (row.roomManager) facade.makeRoomManagerOnly();
    MERVOVideoEncParamExt params;
    params.maxBitrate = row.maxBitrate;
    params.minBitrate = row.minBitrate;
    params.fps = row.fps;
    params.subType = row.subType;
    params.fmtp = "profile-level-id=42e01f";
    facade.setSubStreamEncoderParam(params);
    const MERVOVideoEncParamExt stored = facade.storedEncoder();
    EXPECT_EQ(stored.maxBitrate, row.storedMax);
    EXPECT_EQ(stored.minBitrate, row.storedMin);
    EXPECT_EQ(stored.fps, row.storedFps);
    EXPECT_EQ(stored.subType, row.storedSubType);
    const std::vector<RoomManagerCall> updates = facade.calls("updateScreenCodec");
    ASSERT_EQ(updates.size(), row.updates);
    if (row.updates == 1) {
      const auto& args = std::any_cast<const std::tuple<std::string, int64_t, VideoEncodeParam>&>(updates[0].tuple);
      // No screen has been started, so the update carries -1 as its publication id. The room is
      // asked all the same, with the corrected bit rates and not the ones passed in.
      EXPECT_EQ(std::get<1>(args), -1) << "asked without a screen publication";
      EXPECT_EQ(std::get<2>(args).bitrate, row.storedMax);
      EXPECT_EQ(std::get<2>(args).minBitrate, row.storedMin);
      EXPECT_EQ(std::get<2>(args).fmtp, "profile-level-id=42e01f");
    }
    const bool refused = row.subType == 2 || row.subType == 5;
    EXPECT_EQ(countLines("mervo_sdk: screen capture not support fake codec!!!"), refused ? 1 : 0);
    EXPECT_EQ(countLines("setSubStreamEncoderParamInLoop In"), refused ? 0 : 1);
  }
}

TEST_F(NqRTCCloudImplScreenTest, TheSubAudioMixVolumeBecomesARatioOfTheMicrophonePublication) {
  struct Row {
    const char* name;
    uint32_t volume;
    // The volume divided by 100 and held at 1: 50 gives 0.5, 99 gives 0.99, and 1000 gives 1.0
    // instead of 10.
    std::optional<double> ratio;  // none: nothing asked
    bool roomManager = true;
  };
  const Row rows[] = {
      {"0 is silence", 0, 0.0},     {"50 is half", 50, 0.5},     {"99 is 0.99", 99, 0.99},
      {"100 is full", 100, 1.0},    {"1000 stays full", 1000, 1.0},
      {"without a room manager nothing is asked", 50, std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<ScreenFacade>();
    ScreenFacade& facade = *owned;
    if (row.roomManager) facade.makeRoomManagerOnly();
    // Plants 77 as an audio publication id, so the ratio call can be checked for its target
    // without a microphone being started. It is set on the loop, where the volume slot reads it
    // afterwards.
    facade.onLoop([&] { facade.setLocalAudioPublicationIds(77, -1); });
    facade.setSubStreamMixVolume(row.volume);
    facade.drain();
    const std::vector<RoomManagerCall> calls = facade.calls("setSubAudioMixVolumeRatio");
    ASSERT_EQ(calls.size(), row.ratio ? 1u : 0u);
    if (row.ratio) {
      EXPECT_EQ(calls[0].numbers, std::vector<int64_t>{77});
      ASSERT_EQ(calls[0].values.size(), 1u);
      // Compared with a tolerance, as a ratio like 0.99 has no exact binary form.
      EXPECT_NEAR(calls[0].values[0], *row.ratio, 1e-6);
    }
    // Expected in the row without a room manager too: the slot runs to its end there and just
    // leaves the room out.
    EXPECT_EQ(countLines("setSubStreamMixVolumeInLoop Out"), 1);
  }
}

TEST_F(NqRTCCloudImplScreenTest, ExcludedWindowsRunOnTheCallersThreadAndAnAddBeforeStartMakesTheSourceTheStartUses) {
  auto owned = std::make_unique<ScreenFacade>();
  ScreenFacade& facade = *owned;
  // Nothing is posted: the source is there before the loop ran anything.
  facade.addExcludedShareWindow(windowNumber_);
  // Read without a drain in between. If the call had been posted to the loop, the source might not
  // be there yet.
  const std::shared_ptr<VideoSource> made = facade.screenSource();
  ASSERT_NE(made, nullptr);
  facade.removeExcludedShareWindow(windowNumber_);
  facade.removeAllExcludedShareWindow();
  EXPECT_EQ(countLines("addExcludedShareWindowInLoop Out"), 1);
  EXPECT_EQ(countLines("removeExcludedShareWindowInLoop Out"), 1);
  EXPECT_EQ(countLines("removeAllExcludedShareWindowInLoop Out"), 1);
  // Three calls, two such lines: the add finds no source and makes one, and the two removals then
  // find it in place.
  EXPECT_EQ(countLines("share video source already exited"), 2);
  // The space after the name matters: the text does not match "addExcludedShareWindowInLoop Out",
  // which is present.
  EXPECT_EQ(countLines("addExcludedShareWindow In"), 0) << "no lines of the dispatch rule";
  EXPECT_TRUE(capturer_->calls().empty()) << "made, not started";
  facade.selectDisplay();
  facade.startScreenCapture(nullptr, MERVOVideoStreamType_SUB, nullptr);
  facade.drain();
  // Had the start made a source of its own, windows excluded beforehand would have been set on an
  // object that is never used.
  EXPECT_EQ(facade.screenSource(), made);
  EXPECT_EQ(capturer_->calls(), (Texts{"select 7", "start"}));
  facade.stopScreenCapture();
}

// ---- Mute, pause and resume.

TEST_F(NqRTCCloudImplScreenTest, MuteKeepsTheUsersChoiceForTheNextPublicationAndActsOnTheCurrentOne) {
  struct Row {
    const char* name;
    // Each script leads to exactly one publication, which the loop below asserts; a new row has to
    // keep to that.
    std::function<void(ScreenFacade&)> script;
    Texts calls;            // the room manager's screen calls
    bool publishedMuted;    // the flag the publication was made with
    std::optional<bool> lastMute;  // the last MuteLocalScreen's flag, on the current publication
    bool userMuted;
    bool publishMuted;
  };
  // The drain at the end matters to the scripts that go on to use the publication id, as the id
  // exists only once the loop has run the start.
  auto start = [](ScreenFacade& f) {
    f.selectDisplay();
    f.startScreenCapture(nullptr, MERVOVideoStreamType_SUB, nullptr);
    f.drain();
  };
  const Row rows[] = {
      {"entered, before any publication: the next publication starts muted",
       [&](ScreenFacade& f) {
         // In the room but without a publication, the mute is stored in the publish state as well.
         // The publication is then made muted, and no separate mute call follows.
         f.enter();
         f.muteScreenCapture(true);
         f.drain();
         EXPECT_EQ(countLines("mervo_sdk:screen pub id is invalid, mute:1"), 1);
         start(f);
       },
       {"publishScreen"}, true, std::nullopt, true, true},
      {"before the first entry only the user's flag, applied after the next good publication",
       [&](ScreenFacade& f) {
         // Before entry there is no room manager, so only the user's flag is set. The publication
         // goes out unmuted, and the room's answer of 0 for that id is what makes the facade send
         // the mute.
         f.muteScreenCapture(true);
         f.drain();
         f.enter();
         start(f);
         f.onLoop([&] { f.onPublish(0, f.getScreenPublicationId()); });
       },
       {"publishScreen", "MuteLocalScreen"}, false, true, true, true},
      {"published with the link up: at once",
       [&](ScreenFacade& f) {
         f.enter();
         start(f);
         f.muteScreenCapture(true);
         f.drain();
       },
       {"publishScreen", "MuteLocalScreen"}, false, true, true, true},
      {"while the link is down: held, the last one wins, sent once the link is back",
       [&](ScreenFacade& f) {
         f.enter();
         start(f);
         // Both mutes fall into the time without a link, and the room sees neither. Once the link
         // is back a single call goes out with the later choice, false, which the row expects as
         // flag 0.
         f.linkDown();
         f.muteScreenCapture(true);
         f.muteScreenCapture(false);
         f.drain();
         EXPECT_EQ(f.screenCalls(), Texts{"publishScreen"});
         f.linkUp();
       },
       {"publishScreen", "MuteLocalScreen"}, false, false, false, false},
      {"a stop clears the user's flag and keeps the publish state",
       [&](ScreenFacade& f) {
         f.enter();
         // After the stop the two flags part: the user's choice is reset, while the publish state
         // stays muted for a later publication.
         f.muteScreenCapture(true);
         start(f);
         f.stopScreenCapture();
         f.drain();
       },
       {"publishScreen", "unpublishScreen"}, true, std::nullopt, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<ScreenFacade>();
    ScreenFacade& facade = *owned;
    row.script(facade);
    EXPECT_EQ(facade.screenCalls(), row.calls);
    const std::vector<RoomManagerCall> published = facade.calls("publishScreen");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(std::get<3>(publishArgs(published[0])), row.publishedMuted);
    const std::vector<RoomManagerCall> mutes = facade.calls("MuteLocalScreen");
    if (row.lastMute) {
      ASSERT_EQ(mutes.size(), 1u);
      // The mute has to name the publication the room returned, followed by the flag as 1 or 0.
      EXPECT_EQ(mutes[0].numbers, (std::vector<int64_t>{published[0].result, *row.lastMute ? 1 : 0}));
    }
    EXPECT_EQ(facade.userScreenMuted(), row.userMuted);
    EXPECT_EQ(facade.publishMuted(), row.publishMuted);
    facade.stopScreenCapture();
  }
}

TEST_F(NqRTCCloudImplScreenTest, PauseAndResumeActOnTheSourceAndTellTheRoomOnlyOfAPublication) {
  struct Row {
    const char* name;
    bool entered;
    bool started;
    // The expected calls without the leading "select 7", which the loop adds for the rows that
    // make a selection.
    Texts capturer;  // after the selection
    Texts calls;
    // 2 in the row without a publication: the pause writes one such line and the resume another,
    // while the source itself is still paused and resumed.
    int invalidLines;
  };
  const Row rows[] = {
      {"a publication: paused and resumed in the room as well", true, true, {"start", "pause", "resume"},
       {"publishScreen", "pauseScreen", "resumeScreen"}, 0},
      {"no publication: the source still pauses and resumes", false, true, {"start", "pause", "resume"}, {}, 2},
      {"no source: only the slots' lines", false, false, {}, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<ScreenFacade>();
    ScreenFacade& facade = *owned;
    if (row.entered) facade.enter();
    Texts capturer;
    if (row.started) {
      facade.selectDisplay();
      facade.startScreenCapture(nullptr, MERVOVideoStreamType_SUB, nullptr);
      capturer.push_back("select 7");
    }
    for (const std::string& call : row.capturer) capturer.push_back(call);
    facade.pauseScreenCapture();
    facade.resumeScreenCapture();
    facade.drain();
    EXPECT_EQ(capturer_->calls(), capturer);
    EXPECT_EQ(facade.screenCalls(), row.calls);
    EXPECT_EQ(countLines("invalid screen pub id -1"), row.invalidLines);
    EXPECT_EQ(countLines("pauseScreenCaptureInLoop Out"), 1);
    EXPECT_EQ(countLines("resumeScreenCaptureInLoop Out"), 1);
    // Read before the stop, which would set it back to -1 and make the comparison with the
    // recorded calls fail.
    const int64_t id = facade.getScreenPublicationId();
    for (const char* operation : {"pauseScreen", "resumeScreen"}) {
      for (const RoomManagerCall& call : facade.calls(operation)) EXPECT_EQ(call.numbers, std::vector<int64_t>{id});
    }
    facade.stopScreenCapture();
    // The stop has to reach the old capturer before it is exchanged. The next row needs a new one
    // because the recorded calls can't be cleared, and this row's start, pause, resume and stop
    // would otherwise head its list. The new capturer needs its tag again.
    facade.drain();
    capturer_ = std::make_shared<TestCapturer>();
    capturer_->setTag(kNqMacShareApiAVSession);
    adapter_->setSessionCapturer(capturer_);
  }
}

TEST_F(NqRTCCloudImplScreenTest, ACaptureThatPausesOrResumesByItselfTellsTheRoomAndTheUsersOwnReasonSendsNothingMore) {
  auto owned = std::make_unique<ScreenFacade>();
  ScreenFacade& facade = *owned;
  facade.enter();
  facade.selectDisplay();
  facade.startScreenCapture(nullptr, MERVOVideoStreamType_SUB, nullptr);
  facade.drain();
  // Sent without any call to the facade, as when the captured window changes state. The
  // application hears reason 2, and the facade passes the pause and the resume on to the room
  // itself.
  capturer_->report(kNqMacShareReportPause, kNqMacShareReasonWindowState);
  capturer_->report(kNqMacShareReportResume, kNqMacShareReasonWindowState);
  EXPECT_EQ(facade.heard(), (Texts{"started", "paused 2", "resumed 2"}));
  EXPECT_EQ(facade.screenCalls(), (Texts{"publishScreen", "pauseScreen", "resumeScreen"}));
  // The user's own pause: the slot told the room, the report adds nothing.
  facade.pauseScreenCapture();
  // Reason 0 marks the pause as the user's own. pauseScreenCapture() has already told the room, so
  // the capturer's report is passed to the application but not to the room; a second pauseScreen
  // for it would appear in the list below.
  EXPECT_EQ(facade.heard(), (Texts{"started", "paused 2", "resumed 2", "paused 0"}));
  EXPECT_EQ(facade.screenCalls(), (Texts{"publishScreen", "pauseScreen", "resumeScreen", "pauseScreen"}));
  EXPECT_EQ(countLines("User pause don't send notification in Windows"), 1);
  facade.stopScreenCapture();
}

// ---- Several threads at once.

// The application starts and stops from one thread, works the other slots
// from a second and the capture delivers from a third: whatever the order,
// every publication made is withdrawn and nothing of the share is left.
TEST_F(NqRTCCloudImplScreenTest, SlotsFromSeveralThreadsWhileFramesArriveLeaveNoPublicationAfterTheLastStop) {
  constexpr int kRounds = 30;
  auto owned = std::make_unique<ScreenFacade>();
  ScreenFacade& facade = *owned;
  facade.enter();
  facade.selectDisplay();
  // Ends the frame thread. It is set only after the last stop has been drained, so frames keep
  // arriving during the teardown, which is the moment of interest.
  std::atomic<bool> done{false};
  std::thread frames([&] {
    // Paced, so the slots are not starved under the sanitizer.
    while (!done.load()) {
      capturer_->deliver(64, 64);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread others([&] {
    MERVOScreenCaptureProperty property;
    property.enableHighLight = false;
    for (int i = 0; i < kRounds; ++i) {
      // A listing draws full-size thumbnails: every few rounds is enough.
      NqRTCScreenCaptureSourceList* list =
          i % 6 == 0 ? facade.getScreenCaptureSources(SIZE{320, 200}, SIZE{64, 64}) : nullptr;
      // Begins zeroed because in most rounds there is no list, and the record then stays unused.
      MERVOScreenCaptureSourceInfo chosen{};
      const bool listed = list != nullptr && list->getCount() > 0;
      // The remainder keeps the index inside the list whatever its length; the check for an empty
      // list comes first, so there is no division by zero.
      if (listed) chosen = list->getSourceInfo(i % list->getCount());
      if (list != nullptr) list->release();
      // The name's text belongs to the list, which has just been released, so the pointer is
      // dropped before the record is passed on. The source id remains usable.
      chosen.sourceName = nullptr;
      if (listed) facade.selectScreenCaptureTarget(chosen, RECT{}, property);
      facade.pauseScreenCapture();
      facade.muteScreenCapture(i % 2 == 0);
      // This may create a source when there is none, even just after a stop from the other thread.
      // That is why one more stop is needed after this thread has ended.
      facade.addExcludedShareWindow(windowNumber_);
      facade.resumeScreenCapture();
      facade.removeAllExcludedShareWindow();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    facade.startScreenCapture(i % 2 == 0 ? &viewA : &viewB, MERVOVideoStreamType_SUB, nullptr);
    facade.stopScreenCapture();
  }
  // The join comes before the final stop. The other way round, a late excluded window or selection
  // could make a new source after it, and the check for no source would fail.
  others.join();
  facade.stopScreenCapture();
  facade.drain();
  done.store(true);
  frames.join();
  // A second drain, after the frame thread has ended, lets through whatever its last frames may
  // have queued.
  facade.drain();
  // How many starts got as far as a publication is not fixed, so the numbers are compared with
  // each other and not with a constant.
  EXPECT_EQ(facade.calls("publishScreen").size(), facade.calls("unpublishScreen").size());
  EXPECT_EQ(facade.getScreenPublicationId(), -1);
  EXPECT_EQ(facade.screenSource(), nullptr);
  // Starts true so that the check fails if the loop never runs the read.
  bool consumer = true;
  facade.onLoop([&] { consumer = facade.hasScreenPreviewConsumer(); });
  EXPECT_FALSE(consumer);
  EXPECT_EQ(facade.previewSinks.size(), 1u) << "one preview sink for both views";
}

// ---- The source list and the target.

TEST_F(NqRTCCloudImplScreenTest, TheSourceListIsMadeOnTheCallersThreadWithTheSizesItRecords) {
  // The recorded size follows a rule per side: a thumbnail is at least 320 wide and 200 high, and
  // an icon side of 0 or less becomes 64. So {300, 260} is recorded as {320, 260}, and the icon
  // {-1, 32} as {64, 32}.
  struct Row {
    const char* name;
    SIZE thumb;
    SIZE icon;
    MacThumbnailList::RequestedSize thumbRecorded;
    MacThumbnailList::RequestedSize iconRecorded;
  };
  const Row rows[] = {
      {"a thumbnail narrower than 320 is recorded 320 wide", {300, 260}, {44, 44}, {320, 260}, {44, 44}},
      {"icon sides of 0 become 64", {640, 400}, {0, 0}, {640, 400}, {64, 64}},
      {"a small thumbnail is at least 320 by 200, a negative icon side 64", {100, 100}, {-1, 32}, {320, 200},
       {64, 32}},
  };
  auto owned = std::make_unique<ScreenFacade>();
  ScreenFacade& facade = *owned;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NqRTCScreenCaptureSourceList* list = facade.getScreenCaptureSources(row.thumb, row.icon);
    ASSERT_NE(list, nullptr);
    // The recorded sizes are not part of the public list interface, so the test goes to the
    // concrete class for them.
    auto* thumbnails = dynamic_cast<MacThumbnailList*>(list);
    ASSERT_NE(thumbnails, nullptr);
    EXPECT_EQ(thumbnails->thumbnailSize().width, row.thumbRecorded.width);
    EXPECT_EQ(thumbnails->thumbnailSize().height, row.thumbRecorded.height);
    EXPECT_EQ(thumbnails->iconSize().width, row.iconRecorded.width);
    EXPECT_EQ(thumbnails->iconSize().height, row.iconRecorded.height);
    // Asserted because the next lines index 0 and 1. The display comes first and the window
    // second.
    ASSERT_EQ(list->getCount(), 2u);
    const MERVOScreenCaptureSourceInfo screen = list->getSourceInfo(0);
    const MERVOScreenCaptureSourceInfo window = list->getSourceInfo(1);
    EXPECT_EQ(screen.type, MERVOScreenCaptureSourceType_SCREEN);
    EXPECT_EQ(screen.sourceId, MacThumbnails::sourceIdHandle(kDisplay));
    EXPECT_EQ(window.type, MERVOScreenCaptureSourceType_WINDOW);
    EXPECT_EQ(window.sourceId, MacThumbnails::sourceIdHandle(windowNumber_));
    // The application's name, not the window's own title "notes.txt". The text belongs to the
    // list, so it is compared before the release.
    EXPECT_STREQ(window.sourceName, "Editor");
    // Full size, whatever was asked.
    EXPECT_EQ(screen.thumbBGRA.width, 1366);
    EXPECT_EQ(screen.thumbBGRA.height, 768);
    EXPECT_EQ(window.thumbBGRA.width, 400);
    list->release();
  }
  EXPECT_EQ(countLines("getScreenCaptureSources"), 0) << "the slot writes no line of its own";
  // One facade serves the three rows, so its log holds one such line for each.
  EXPECT_EQ(countLines("MacThumbnails::getScreenCaptureSourceList new MacThumbnailList()"), 3);
}

TEST_F(NqRTCCloudImplScreenTest, ASourceIdStillSelectsOnceItsListIsReleasedAndASelectionBeforeStartIsWhatTheStartUses) {
  auto owned = std::make_unique<ScreenFacade>();
  ScreenFacade& facade = *owned;
  NqRTCScreenCaptureSourceList* list = facade.getScreenCaptureSources(SIZE{320, 200}, SIZE{64, 64});
  ASSERT_NE(list, nullptr);
  ASSERT_GE(list->getCount(), 1u);
  MERVOScreenCaptureSourceInfo chosen = list->getSourceInfo(0);
  list->release();
  // Shows that a source id, unlike the name, stays valid after its list is gone: the selection
  // below succeeds with the copied id.
  chosen.sourceName = nullptr;  // the text went with the list
  MERVOScreenCaptureProperty property;
  property.enableHighLight = false;
  facade.selectScreenCaptureTarget(chosen, RECT{}, property);
  facade.drain();
  // Kept to compare after the start: the same object must come back, or the selection would have
  // been lost with the first source.
  const std::shared_ptr<VideoSource> selected = facade.screenSource();
  ASSERT_NE(selected, nullptr) << "the selection made the source";
  EXPECT_EQ(capturer_->calls(), Texts{"select 7"}) << "selected, not started";
  EXPECT_EQ(countLines("[Mac] windows capture type:1(0window, 1screen) Id:7"), 1);
  facade.startScreenCapture(nullptr, MERVOVideoStreamType_SUB, nullptr);
  facade.drain();
  EXPECT_EQ(facade.screenSource(), selected);
  EXPECT_EQ(capturer_->calls(), (Texts{"select 7", "start"}));
  facade.stopScreenCapture();
}

// ---- Failed device starts, as the hub hands them to the application.

TEST_F(NqRTCCloudImplScreenTest, AFailedMicrophoneLoopbackOrCameraStartReachesTheApplicationOnceAsItsPublicCode) {
  struct Row {
    const char* name;
    // Takes the test as well as the facade, because a row may need the fixture's audio backend to
    // add a device or plan a failure.
    std::function<void(NqRTCCloudImplScreenTest&, ScreenFacade&)> run;
    std::optional<int32_t> code;          // heard exactly once; none: no error at all
    // Left empty for the microphone row, which counts its own code but makes no claim about
    // further errors.
    std::optional<size_t> errors;         // every error heard, when the row knows them all
    bool processingLookedAt;              // the microphone's notice reached the facade
  };
  const Row rows[] = {
      {"the notice a starting microphone sends reaches no application, only its processing",
       [](NqRTCCloudImplScreenTest&, ScreenFacade& f) {
         f.coreCallback()->OnDeviceError(-120040, "Built-in Microphone");
         // Waits for the hub, so that the notice has been handled before the checks. The events
         // are kept, and the later heard() in the loop still sees them.
         f.heard();
       },
       std::nullopt, 0u, true},
      {"a microphone unit that does not start: -1302 once",
       [](NqRTCCloudImplScreenTest& t, ScreenFacade& f) {
         t.backend_->setDefaultDevice(true, t.addUsbMic("USB Headset"));
         platform::audio::VirtualFailure failure;
         failure.kind = platform::audio::HalCallKind::AudioOutputUnitStart;
         // One failure is enough: the test wants a single failed start to become a single error at
         // the application.
         failure.count = 1;
         t.backend_->injectFailure(failure);
         f.startLocalAudio(MERVOAudioQuality(1));
         f.drain();
         f.stopLocalAudio();
       },
       -1302, std::nullopt, false},
      {"a loopback without its device: -1302 once",
       [](NqRTCCloudImplScreenTest&, ScreenFacade& f) {
         MacLoopbackAudioCapture::GetInstance()->setVirtualDeviceUid("no-such-loopback-device");
         f.startSystemAudioLoopback();
         // The drain must come before the uid is put back, otherwise the start could run with the
         // normal device id and not fail. The capture object is shared by the whole process, so
         // the id has to be restored for the tests that follow.
         f.drain();
         MacLoopbackAudioCapture::GetInstance()->setVirtualDeviceUid(MacLoopbackAudioCapture::kDefaultVirtualDeviceUid);
       },
       -1302, 1u, false},
      {"a camera the user denied: -1301 once",
       [](NqRTCCloudImplScreenTest&, ScreenFacade& f) {
         auto cameras = std::static_pointer_cast<pv::VirtualCameraBackend>(pv::currentBackend());
         cameras->setAuthorizationStatus(pv::AuthorizationStatus::Denied);
         f.startLocalPreview(&viewA);
         f.drain();
         f.stopLocalPreview();
       },
       -1301, 1u, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<ScreenFacade>();
    ScreenFacade& facade = *owned;
    facade.enter();
    row.run(*this, facade);
    const Texts heard = facade.heard();
    SCOPED_TRACE(::testing::PrintToString(heard));
    if (row.errors) {
      EXPECT_EQ(heard.size(), *row.errors);
    }
    if (row.code) {
      // Built with a trailing space and matched at the start of the event, so -1302 can't match a
      // longer number or a code quoted inside a message.
      const std::string prefix = "error " + std::to_string(*row.code) + " ";
      int times = 0;
      for (const std::string& event : heard)
        if (event.rfind(prefix, 0) == 0) ++times;
      EXPECT_EQ(times, 1);
    }
    // Only the first row expects the processing to be configured. There it is the proof that the
    // notice did reach the facade although the application heard nothing.
    EXPECT_EQ(countLines("UpdataAudioAPMConfigInLoop In") > 0, row.processingLookedAt);
    // Removes a planned failure that was not used up, so it can't hit the next row's devices.
    backend_->clearFailures();
  }
}

}  // namespace
}  // namespace mervo
