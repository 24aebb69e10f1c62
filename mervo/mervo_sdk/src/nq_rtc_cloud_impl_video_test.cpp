// The local camera through the facade (preview, publication while the link
// is up or down, mute), remote views and layers, encoder, QoS and layer
// parameters, the role switch's publications, the remote screen watermark
// and the first local frame events.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "brisko/overlay/filter_setting.h"
#include "mervo/mervo_sdk/include/nq_rtc_video_frame_process_callback.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"
#include "mervo/mervo_sdk/src/nq_rtc_video_render_callback_sink.h"
#include "mervo/modules/core/testing/recording_room_manager.h"
#include "mervo/modules/filter/video_ffmpeg_filter.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/media_source/media_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace mervo {
namespace {

using testing::CountingViewSink;
using testing::MediaLogCapture;
using testing::RecordingRoomManager;
using testing::RoomManagerCall;
using Texts = std::vector<std::string>;

// The fixture builds remote source keys from kMe as well, so offer() and a test that looks a
// source up must use this same id to meet at one registry entry.
constexpr const char* kRoom = "r1";
constexpr const char* kMe = "me";

// Copies only the message text of the captured lines. The capture is read through a static call,
// so the helper needs no facade: VideoFacade carries a capture as a member, and the first-frame
// test declares its own.
Texts messages() {
  Texts out;
  for (const auto& line : MediaLogCapture::lines()) out.push_back(line.message);
  return out;
}

// Counts matching lines, not matches: a line holding the text twice still adds one. The match is
// by substring, so a text ending in "type 1" would also match "type 10", and callers pass enough
// of the line to tell it apart.
int countLines(const std::string& text) {
  int n = 0;
  for (const std::string& line : messages())
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

// The facade in room r1 as user "me" over a recording room manager, with a
// conference whose views and the local preview draw into counting sinks.
// Tests make it on the heap: a stack slot reused by the next row would look
// to ThreadSanitizer like the same mutexes taken in another order.
class VideoFacade : public testing::LoopFacade {
 public:
  // The base class is constructed before room_ exists, so it gets a lambda that reads the member
  // when called rather than the pointer's present value. Calling it during the base constructor
  // would read a member not yet constructed.
  VideoFacade() : LoopFacade([this] { return room_; }) {
    room_ = std::make_shared<RecordingRoomManager>();
    // Every sink the facade asks for is recorded, so localSinks.size() tells how often a new one
    // was made and index 0 is the oldest. The shared ownership keeps a sink's counters readable
    // after the facade has released it.
    setLocalRenderSinkFactory([this] {
      auto sink = std::make_shared<CountingViewSink>();
      localSinks.push_back(sink);
      return sink;
    });
  }
  // Queued loop work can still reach the sink lists, room_ and the overridden role-switch steps.
  // These are gone once the base destructor runs, so the loop is emptied here, while this part of
  // the object still exists.
  ~VideoFacade() override {
    drain();
    release();
  }

  // In the room with a conference, or only with the room manager made (the
  // state of a facade between rooms or before entry).
  void enter() {
    // The ids are in place before the room manager is made. The conference is then built on the
    // same recording manager, so calls made by the facade and by the conference land in one
    // record, in one order.
    setEntryIds(kMe, kRoom);
    roomInstance();
    auto conference = std::make_shared<NqRTCConference>(room_, kMe, "");
    conference->setCurrentRoomId(kRoom);
    conference->setViewSinkFactory([this] {
      auto sink = std::make_shared<CountingViewSink>();
      // The list follows creation order. Tests that start the camera view first and the screen
      // view second rely on this when they read index 0 as camera and index 1 as screen.
      viewSinks.push_back(sink);
      return sink;
    });
    setConferenceInstance(conference);
    // The state comes last, so the facade counts as being in the room only when manager and
    // conference are both there.
    setRoomState(kRoomStateInRoom);
  }
  void makeRoomManagerOnly() {
    // No conference is set and the room state is left as it was. Tests that need a particular
    // state set it themselves afterwards.
    setEntryIds(kMe, kRoom);
    roomInstance();
  }

  using NqRTCCloudImpl::cameraEncoderParams;
  using NqRTCCloudImpl::conferenceInstance;
  using NqRTCCloudImpl::coreCallback;
  using NqRTCCloudImpl::keepPixelFormat;
  using NqRTCCloudImpl::localPublication;
  using NqRTCCloudImpl::localRenderCallbackSink;
  using NqRTCCloudImpl::localVideoSource;
  using NqRTCCloudImpl::pendingPublishRequests;
  using NqRTCCloudImpl::publishAfterSwitchRole;
  using NqRTCCloudImpl::remoteScreenWatermarkEnabled;
  using NqRTCCloudImpl::remoteScreenWatermarkText;
  using NqRTCCloudImpl::resolutionSize;
  using NqRTCCloudImpl::setAnchor;
  using NqRTCCloudImpl::setRoomState;


  // The room manager's camera-publication calls, by name.
  Texts cameraCalls() {
    // Subscriptions, encoder updates and other room calls are left out, so a test can compare the
    // whole camera sequence exactly without listing unrelated traffic. The order of the calls is
    // kept.
    static const std::set<std::string> kCamera = {"publishVideo", "unpublishVideo", "updateVideoConsumer",
                                                  "muteLocalVideo"};
    Texts out;
    for (const RoomManagerCall& call : room_->calls())
      if (kCamera.count(call.operation)) out.push_back(call.operation);
    return out;
  }

  // The role switch's steps, in the order they ran.
  Texts steps;
  // These four overrides replace the real publishing steps with a name in the list. The camera
  // step is not overridden: the role-switch test adds "camera" from a room listener when the real
  // publishVideo call arrives, so all five share one order.
  void publishCustomImageAfterSwitchRole() override { steps.push_back("custom image"); }
  void publishMicAfterSwitchRole() override { steps.push_back("microphone"); }
  void publishScreenAfterSwitchRole() override { steps.push_back("screen"); }
  void mixMusicAfterSwitchRole() override { steps.push_back("music"); }

  // Shared with the base class's factory and with the conference made in enter(), so a test reads
  // here what either of them asked of the room.
  std::shared_ptr<RecordingRoomManager> room_;
  // Made after the facade, which installs its own log sinks.
  MediaLogCapture capture_{kLogInfo};
  std::vector<std::shared_ptr<CountingViewSink>> localSinks;
  std::vector<std::shared_ptr<CountingViewSink>> viewSinks;
};

// Fixture for the facade tests that touch the process-wide MediaRegistry. It remembers each remote
// source key it registers, so that no source outlives its test.
class NqRTCCloudImplVideoTest : public testing::FacadeDevicesTest {
 protected:
  void TearDown() override {
    // The registry is a singleton, so a source left behind would still be found by the next test
    // under the same key. The keys are removed before the base fixture takes down its own part.
    for (const std::string& key : videoKeys_) MediaRegistry::GetInstance().removeRemoteVideoSource(key);
    testing::FacadeDevicesTest::TearDown();
  }
  // A remote user's stream known to the conference, with its source.
  void offer(VideoFacade& facade, const Stream& stream) {
    // Needs a conference, so enter() must have run first. The stream is made known to the
    // conference and its source to the registry; a view needs the first to subscribe, and the test
    // needs the second to push frames.
    facade.conferenceInstance()->addOrUpdateParticipantStream(stream);
    const std::string key = makeRemoteSourceKey(kMe, stream.streamId);
    MediaRegistry::GetInstance().addRemoteVideoSource(key,
                                                      std::make_shared<RemoteVideoSource>(stream.userId, stream.streamId));
    videoKeys_.push_back(key);
  }

  // May hold duplicates: a table test offers the same streams for each row. Four rows with "cam"
  // and "scr" leave eight entries for two distinct keys, so the teardown removes a key more than
  // once.
  std::vector<std::string> videoKeys_;
};

// Only the addresses matter. They stand as opaque window handles, and the counting sinks record
// them without drawing; two separate objects guarantee two different handles.
char viewA;
char viewB;

// ---- Local preview and its publication.

TEST_F(NqRTCCloudImplVideoTest, ResolutionCodesGiveTheCaptureSizeAndUnlistedOnes640x360) {
  struct Row {
    const char* name;
    int32_t code;
    std::pair<int32_t, int32_t> size;
  };
  const Row rows[] = {
      {"108 is not in the table: 640 x 360", 108, {640, 360}},
      {"114 captures 1920 x 1080", 114, {1920, 1080}},
      {"112, the default, 1280 x 720", 112, {1280, 720}},
      {"1 is the smallest square", 1, {120, 120}},
      {"an unknown code: 640 x 360", 4242, {640, 360}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<VideoFacade>();
    VideoFacade& facade = *owned;
    MERVOVideoEncParamExt params;
    params.resolution = row.code;
    // The code is set before the preview starts, because the start is what opens the camera with
    // the size belonging to it. No room is needed for this, so nothing is entered here.
    facade.setVideoEncoderParam(params);
    facade.startLocalPreview(&viewA);
    facade.drain();
    // Width sits in the low 32 bits and height in the high 32. For code 112 the value is
    // 0x000002D000000500: the low half 0x500 is 1280 and the high half 0x2D0 is 720.
    const uint64_t size = VideoFacade::resolutionSize(row.code);
    EXPECT_EQ(static_cast<int32_t>(size & 0xffffffffu), row.size.first);
    EXPECT_EQ(static_cast<int32_t>(size >> 32), row.size.second);
    // The camera source belongs to the registry, not to the facade, so it outlives a row. Each row
    // therefore stops the preview and drains before the next facade asks for another size.
    std::shared_ptr<VideoSource> camera = MediaRegistry::GetInstance().getCameraSource();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetResolution(), row.size);
    facade.stopLocalPreview();
    facade.drain();
  }
}

TEST_F(NqRTCCloudImplVideoTest, CameraPublicationFollowsRoomStateAndTheLinkWithRequestsParkedWhileItIsDown) {
  // The script drives the facade and may check on the way. cameraCalls is the complete expected
  // sequence, not a subset, and pendingAfter is the number of requests still parked when the
  // script ends.
  struct Row {
    const char* name;
    std::function<void(VideoFacade&)> script;
    Texts cameraCalls;
    size_t pendingAfter;
  };
  // Both helpers drain, so the loop's part of a start or stop is finished before the script takes
  // its next step or checks anything.
  auto start = [](VideoFacade& f) {
    f.startLocalPreview(&viewA);
    f.drain();
  };
  auto stop = [](VideoFacade& f) {
    f.stopLocalPreview();
    f.drain();
  };
  const Row rows[] = {
      {"in room: one publish for two starts with views A then B",
       [&](VideoFacade& f) {
         f.enter();
         start(f);
         f.startLocalPreview(&viewB);
         f.drain();
         // An ASSERT inside a lambda returns from the lambda only. The script ends early, but the
         // row's checks after it still run. One sink for two starts shows that the second start
         // moved the existing sink to view B.
         ASSERT_EQ(f.localSinks.size(), 1u);
         EXPECT_EQ(f.localSinks[0]->windows, (std::vector<void*>{&viewA, &viewB}));
         EXPECT_EQ(f.localSinks[0]->starts.load(), 2);
       },
       {"publishVideo"}, 0},
      {"in room, stop: the publication is withdrawn",
       [&](VideoFacade& f) {
         f.enter();
         start(f);
         stop(f);
         // -1 is what the id reads once the publication has been withdrawn.
         EXPECT_EQ(f.getVideoPublicationId(), -1);
       },
       {"publishVideo", "unpublishVideo"}, 0},
      {"link down: the publish is parked and sent at recovery",
       [&](VideoFacade& f) {
         f.enter();
         f.linkDown();
         start(f);
         // The camera runs, but with the link down the room hears nothing yet; the publish waits
         // under the video request until linkUp() sends it. The row's expected call is thus made
         // only by the recovery.
         EXPECT_TRUE(f.room_->calls("publishVideo").empty());
         EXPECT_TRUE(f.pendingPublishRequests()[NqRTCCloudImpl::kRequestVideo].publish != nullptr);
         f.linkUp();
       },
       {"publishVideo"}, 0},
      {"link down: a stop before recovery removes the parked publish",
       [&](VideoFacade& f) {
         f.enter();
         f.linkDown();
         start(f);
         stop(f);
         // The room never learned of this publication, so there is nothing to unpublish. Dropping
         // the parked request cancels both sides, and the recovery that follows makes no camera
         // call at all.
         EXPECT_TRUE(f.pendingPublishRequests().empty());
         f.linkUp();
       },
       {}, 0},
      {"link down: stop then start turns the parked unpublish into an update",
       [&](VideoFacade& f) {
         // The first start publishes while the link is up. The later stop only parks an unpublish,
         // so the room still holds the publication when the second start comes. Recovery then
         // sends updateVideoConsumer for it instead of an unpublish followed by a new publish.
         f.enter();
         start(f);
         f.linkDown();
         stop(f);
         EXPECT_TRUE(f.pendingPublishRequests()[NqRTCCloudImpl::kRequestVideo].unpublish != nullptr);
         start(f);
         f.linkUp();
       },
       {"publishVideo", "updateVideoConsumer"}, 0},
      {"link down, stopped twice: one unpublish parked",
       [&](VideoFacade& f) {
         f.enter();
         start(f);
         f.linkDown();
         stop(f);
         stop(f);
         // The second stop finds the unpublish already parked and adds no other. The script never
         // brings the link back, which is why one request is still pending at its end.
         EXPECT_EQ(countLines("[request] caching unpublishVideo func in stopLocalPreview"), 1);
       },
       {"publishVideo"}, 1},
      {"link down: a mute after the parked publish is carried by it at recovery",
       [&](VideoFacade& f) {
         f.enter();
         f.linkDown();
         start(f);
         // With the publish still parked there is no publication to mute, so muteLocalVideo does
         // not appear among the room calls. The flag travels as the last number of publishVideo
         // instead, and the stream starts muted.
         f.muteLocalVideo(true);
         f.drain();
         f.linkUp();
         const auto published = f.room_->calls("publishVideo");
         ASSERT_EQ(published.size(), 1u);
         EXPECT_EQ(published[0].numbers.back(), 1) << published[0];  // start-muted
       },
       {"publishVideo"}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<VideoFacade>();
    VideoFacade& facade = *owned;
    row.script(facade);
    // Both checks come before the clean-up below, because that stop can itself withdraw a
    // publication or change the parked requests.
    EXPECT_EQ(facade.cameraCalls(), row.cameraCalls);
    EXPECT_EQ(facade.pendingPublishRequests().size(), row.pendingAfter);
    facade.stopLocalPreview();
    facade.drain();
  }
}

TEST_F(NqRTCCloudImplVideoTest, PreviewBeforeEntryPublishesNothingUntilTheEnterResultThenStartMuted) {
  auto owned = std::make_unique<VideoFacade>();
  VideoFacade& facade = *owned;
  facade.makeRoomManagerOnly();
  facade.setRoomState(NqRTCCloudImpl::kRoomStateIdle);
  // There is no publication yet, so the mute logs the invalid id and is remembered. It shows up
  // again as the start-muted flag of the publish made on entry.
  facade.muteLocalVideo(true);
  // A null view gives the preview no window to draw into, yet the camera still starts. That is
  // what makes it available for publishing when the enter result arrives.
  facade.startLocalPreview(nullptr);
  facade.drain();
  EXPECT_EQ(countLines("mervo_sdk:video pub id is invalid, mute:1"), 1);
  EXPECT_EQ(countLines("mervo_sdk: can not get consume or sink"), 1);
  EXPECT_EQ(countLines("mervo_sdk: current video sink is null."), 1);
  EXPECT_TRUE(facade.cameraCalls().empty());

  facade.setRoomState(NqRTCCloudImpl::kRoomStateEntering);
  // The result 0 reports a successful entry and is handled on the loop, as onLoop() runs it there.
  // This step publishes the camera that was started before the room existed.
  facade.onLoop([&] { facade.onEnterRoom(0); });
  const auto published = facade.room_->calls("publishVideo");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].numbers.back(), 1) << published[0];  // start-muted
  // The id the facade reports is the one the recording manager returned from publishVideo, so
  // later calls for this publication carry the room's own id.
  EXPECT_EQ(facade.getVideoPublicationId(), published[0].result);
  facade.stopLocalPreview();
}

TEST_F(NqRTCCloudImplVideoTest, UpdateLocalViewMovesThePreviewAndANullViewOnlyStopsIt) {
  auto owned = std::make_unique<VideoFacade>();
  VideoFacade& facade = *owned;
  facade.startLocalPreview(&viewA);
  facade.drain();
  facade.updateLocalView(&viewB);
  facade.updateLocalView(nullptr);
  facade.drain();
  ASSERT_EQ(facade.localSinks.size(), 1u);
  // The reference stays valid when localSinks grows: the vector moves its shared pointers, not the
  // sink they own. The counters of the first sink can therefore be read after a second one is
  // made.
  const auto& sink = *facade.localSinks[0];
  // The null view adds a stop but neither a window nor a start: views A and B account for the two
  // windows and the two starts.
  EXPECT_EQ(sink.windows, (std::vector<void*>{&viewA, &viewB}));
  EXPECT_EQ(sink.starts.load(), 2);
  EXPECT_EQ(sink.stops.load(), 2);
  EXPECT_EQ(countLines("rendView is null , updateLocalView SINK Stop"), 1);
  EXPECT_EQ(countLines("updateLocalView Out"), 2);
  facade.stopLocalPreview();
  facade.drain();
  // The stop released the sink: the next view gets a new one.
  facade.startLocalPreview(&viewA);
  facade.drain();
  EXPECT_EQ(facade.localSinks.size(), 2u);
  // The stop of the preview ended the old sink once more, from 2 to 3. The preview started
  // afterwards uses the second sink and leaves this count alone.
  EXPECT_EQ(sink.stops.load(), 3);
  facade.stopLocalPreview();
}

TEST_F(NqRTCCloudImplVideoTest, FakeCodecSubTypeOpensNoCamera) {
  auto owned = std::make_unique<VideoFacade>();
  VideoFacade& facade = *owned;
  facade.enter();
  MERVOVideoEncParamExt params;
  // This sub type makes the preview step end early on the loop. Although the facade is in the
  // room, where a start otherwise publishes, neither a camera start nor a publish follows.
  params.subType = 5;
  facade.setVideoEncoderParam(params);
  facade.startLocalPreview(&viewA);
  facade.drain();
  EXPECT_EQ(countLines("mervo_sdk: local preview not support fake codec!!!"), 1);
  EXPECT_EQ(countLines("[Mac] MacCameraSource::Start"), 0);
  EXPECT_TRUE(facade.cameraCalls().empty());
  // The view's sink was still bound on the caller's thread.
  ASSERT_EQ(facade.localSinks.size(), 1u);
}

TEST_F(NqRTCCloudImplVideoTest, ACameraThatFailsToStartIsReportedOnceToTheHubsDeviceErrorEntry) {
  // The cast is unchecked, so it relies on the device fixture having installed a
  // VirtualCameraBackend as the current backend.
  auto backend = std::static_pointer_cast<platform::video::VirtualCameraBackend>(platform::video::currentBackend());
  // Access is denied before the preview starts, so the start itself fails and the error takes the
  // path from the loop to the hub.
  backend->setAuthorizationStatus(platform::video::AuthorizationStatus::Denied);
  auto owned = std::make_unique<VideoFacade>();
  VideoFacade& facade = *owned;
  struct Quiet : NqRTCCloudCallback {} callback;
  // Adding a callback makes the hub. Without it there would be no device error entry for the
  // failure to reach.
  facade.addCallback(&callback);
  facade.enter();
  facade.startLocalPreview(&viewA);
  facade.drain();
  EXPECT_EQ(countLines("mervo_sdk: camera start failed, code -120011"), 1);
  EXPECT_EQ(countLines("OnDeviceError In"), 1);
  facade.stopLocalPreview();
  facade.drain();
  // The callback is declared after the facade and so is destroyed before it. It is taken out while
  // both exist, or the hub would keep a pointer to a dead object.
  facade.removeCallback(&callback);
}

// ---- Remote views, mutes and layers.

TEST_F(NqRTCCloudImplVideoTest, RemoteViewTypesSubscribeTheirLayerOrTheScreen) {
  struct Row {
    const char* name;
    MERVOVideoStreamType type;
    const char* operation;
    int64_t simulcast;  // the layer asked of the room, or -1
  };
  // The application's type numbers and the room's layer numbers do not run in parallel: type 1 is
  // the small layer and asks for 3, while type 3 is the middle layer and asks for 2. Passing the
  // type through unchanged would swap the two.
  const Row rows[] = {
      {"type 0: big layer, rid h", MERVOVideoStreamType_BIG, "subscribeVideo", 1},
      {"type 1: small layer, rid l", MERVOVideoStreamType_SMALL, "subscribeVideo", 3},
      {"type 3: middle layer, rid m", MERVOVideoStreamType_MIDDLE, "subscribeVideo", 2},
      {"type 2: the screen share", MERVOVideoStreamType_SUB, "subscribeScreen", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<VideoFacade>();
    VideoFacade& facade = *owned;
    facade.enter();
    // All three layers are offered, so each row gets exactly the layer it asks for and no fallback
    // to another one can hide a wrong mapping.
    offer(facade, testing::cameraStream("u", "cam", {1, 2, 3}));
    offer(facade, testing::screenStream("u", "scr"));
    facade.startRemoteView("u", row.type, &viewA);
    facade.drain();
    const auto calls = facade.room_->calls(row.operation);
    ASSERT_EQ(calls.size(), 1u);
    if (row.simulcast >= 0) {
      EXPECT_EQ(calls[0].numbers.at(0), row.simulcast) << calls[0];
    }
    EXPECT_EQ(facade.room_->count("RefreashRemoteKeyFrame"), 0u);  // no RTMP forwarding
    ASSERT_EQ(facade.viewSinks.size(), 1u);
    EXPECT_EQ(facade.viewSinks[0]->windows, std::vector<void*>{&viewA});
  }
}

TEST_F(NqRTCCloudImplVideoTest, AViewBoundBeforeTheUserPublishesIsSubscribedByTheNextStart) {
  auto owned = std::make_unique<VideoFacade>();
  VideoFacade& facade = *owned;
  facade.enter();
  facade.startRemoteView("u", MERVOVideoStreamType_BIG, &viewA);
  facade.drain();
  // The view is bound and its sink started although the user has no stream yet; only the
  // subscription has to wait.
  ASSERT_EQ(facade.viewSinks.size(), 1u);
  EXPECT_EQ(facade.viewSinks[0]->starts.load(), 1);
  EXPECT_EQ(facade.room_->count("subscribeVideo"), 0u);

  offer(facade, testing::cameraStream("u", "cam", {1, 3}));
  facade.startRemoteView("u", MERVOVideoStreamType_BIG, &viewA);
  facade.drain();
  // Starting the same view again once the stream is known makes the one subscription. The sink
  // count stays at 1, so the binding from the first start was reused.
  EXPECT_EQ(facade.room_->count("subscribeVideo"), 1u);
  EXPECT_EQ(facade.viewSinks.size(), 1u);
}

TEST_F(NqRTCCloudImplVideoTest, StopAllRemoteViewDropsCameraAndScreenButNotAudio) {
  auto owned = std::make_unique<VideoFacade>();
  VideoFacade& facade = *owned;
  facade.enter();
  Stream camera = testing::cameraStream("u", "cam", {1});
  camera.hasAudio = true;
  camera.audioSource = AudioSourceType::kMic;
  offer(facade, camera);
  offer(facade, testing::screenStream("u", "scr"));
  // An audio subscription has to exist first. Otherwise the later check for zero unsubscribeAudio
  // calls would hold even if the stop dropped audio too.
  facade.conferenceInstance()->subscribeAudio("u", "cam");
  facade.startRemoteView("u", MERVOVideoStreamType_BIG, &viewA);
  facade.startRemoteView("u", MERVOVideoStreamType_SUB, &viewB);
  facade.drain();
  // The record is emptied here so that the counts below cover only what stopAllRemoteView causes.
  facade.room_->clear();
  facade.stopAllRemoteView();
  facade.drain();
  EXPECT_EQ(facade.room_->count("unsubscribeVideo"), 1u);
  EXPECT_EQ(facade.room_->count("unsubscribeScreen"), 1u);
  EXPECT_EQ(facade.room_->count("unsubscribeAudio"), 0u);
  EXPECT_EQ(facade.viewSinks.at(0)->stops.load(), 1);
  EXPECT_EQ(facade.viewSinks.at(1)->stops.load(), 1);
}

TEST_F(NqRTCCloudImplVideoTest, RemoteRenderParametersReachTheCameraOrTheScreenView) {
  struct Row {
    const char* name;
    MERVOVideoStreamType type;
    size_t cameraParams, screenParams;  // records each view got after its own first one
  };
  const Row rows[] = {
      {"type 2: the screen view", MERVOVideoStreamType_SUB, 0, 1},
      {"type 0: the camera view", MERVOVideoStreamType_BIG, 1, 0},
      {"type 3: the camera view as well", MERVOVideoStreamType_MIDDLE, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<VideoFacade>();
    VideoFacade& facade = *owned;
    facade.enter();
    offer(facade, testing::cameraStream("u", "cam", {1, 2}));
    offer(facade, testing::screenStream("u", "scr"));
    facade.startRemoteView("u", MERVOVideoStreamType_BIG, &viewA);
    facade.startRemoteView("u", MERVOVideoStreamType_SUB, &viewB);
    facade.drain();
    ASSERT_EQ(facade.viewSinks.size(), 2u);
    // A view already receives render parameters when it starts. Taking the sizes after the drain
    // and comparing the growth leaves those out, so a row with 0 means that setRemoteRenderParams
    // did not touch that view.
    const size_t cameraBefore = facade.viewSinks[0]->params.size();
    const size_t screenBefore = facade.viewSinks[1]->params.size();
    facade.setRemoteRenderParams("u", row.type, MERVORenderParams{MERVOVideoRotation_90, 2, 1, MERVOColorSpace{}});
    facade.drain();
    EXPECT_EQ(facade.viewSinks[0]->params.size() - cameraBefore, row.cameraParams);
    EXPECT_EQ(facade.viewSinks[1]->params.size() - screenBefore, row.screenParams);
  }
}

TEST_F(NqRTCCloudImplVideoTest, RemoteViewOperationsOutsideARoomOnlyLog) {
  struct Row {
    const char* name;
    std::function<void(NqRTCCloud&)> call;
    const char* line;
  };
  const Row rows[] = {
      {"startRemoteView", [](NqRTCCloud& c) { c.startRemoteView("u", MERVOVideoStreamType_BIG, &viewA); },
       "mervo_sdk: startRemoteView, not in room"},
      {"updateRemoteView", [](NqRTCCloud& c) { c.updateRemoteView("u", MERVOVideoStreamType_BIG, &viewA); },
       "mervo_sdk: updateRemoteView, not in room"},
      {"stopRemoteView", [](NqRTCCloud& c) { c.stopRemoteView("u", MERVOVideoStreamType_BIG); },
       "mervo_sdk: stopRemoteView, not in room"},
      {"stopAllRemoteView", [](NqRTCCloud& c) { c.stopAllRemoteView(); }, "mervo_sdk: stopAllRemoteView, not in room"},
      {"startRemoteView with an empty id", [](NqRTCCloud& c) { c.startRemoteView("", MERVOVideoStreamType_BIG, &viewA); },
       "userId is null."},
      {"muteRemoteVideoStream", [](NqRTCCloud& c) { c.muteRemoteVideoStream("u", true); },
       "mervo_sdk: muteRemoteVideoStream, not in room"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<VideoFacade>();
    VideoFacade& facade = *owned;
    // A room manager exists but no conference, so a call that slipped past the check would show up
    // in the record. The zero size at the end proves that it stopped at the log line.
    facade.makeRoomManagerOnly();
    row.call(facade);
    facade.drain();
    EXPECT_EQ(countLines(row.line), 1);
    EXPECT_EQ(facade.room_->size(), 0u);
  }
}

TEST_F(NqRTCCloudImplVideoTest, MutingARemoteUserStopsCameraAndScreenFramesAndKeepsTheSubscriptions) {
  auto owned = std::make_unique<VideoFacade>();
  VideoFacade& facade = *owned;
  facade.enter();
  offer(facade, testing::cameraStream("u", "cam", {1}));
  offer(facade, testing::screenStream("u", "scr"));
  facade.startRemoteView("u", MERVOVideoStreamType_BIG, &viewA);
  facade.startRemoteView("u", MERVOVideoStreamType_SUB, &viewB);
  facade.drain();
  ASSERT_EQ(facade.viewSinks.size(), 2u);
  // Sends one 64 x 48 I420 picture into a user's source: 3072 luma bytes and 1536 chroma bytes,
  // 4608 in all. Callers read the sink counts straight afterwards without a drain, so this relies
  // on the frame being delivered before onFrame returns.
  auto push = [](const std::string& streamId) {
    auto source = MediaRegistry::GetInstance().getRemoteVideoSource(makeRemoteSourceKey(kMe, streamId));
    ASSERT_NE(source, nullptr);
    std::vector<uint8_t> picture(64 * 48 * 3 / 2, 0x80);
    source->onFrame(picture.data(), static_cast<int32_t>(picture.size()), 64, 48, 0);
  };
  // Adds up both views, so one picture pushed to each stream raises the sum by 2. The test moves
  // from 2 to 2 while muted, then to 4.
  auto frames = [&] { return facade.viewSinks[0]->frames.load() + facade.viewSinks[1]->frames.load(); };
  push("cam");
  push("scr");
  const int shown = frames();
  EXPECT_EQ(shown, 2);

  facade.muteRemoteVideoStream("u", true);
  facade.drain();
  push("cam");
  push("scr");
  EXPECT_EQ(frames(), shown);
  // The mute holds frames back locally. Because the subscriptions stay, unmuting brings the
  // pictures back without a new request to the room.
  EXPECT_EQ(facade.room_->count("unsubscribeVideo") + facade.room_->count("unsubscribeScreen"), 0u);

  facade.muteRemoteVideoStream("u", false);
  facade.drain();
  push("cam");
  push("scr");
  EXPECT_EQ(frames(), shown + 2);
}

TEST_F(NqRTCCloudImplVideoTest, RemoteStreamTypeSwitchesTheLayerAndRefusesTheScreenType) {
  auto owned = std::make_unique<VideoFacade>();
  VideoFacade& facade = *owned;
  facade.enter();
  offer(facade, testing::cameraStream("u", "cam", {1, 3}));  // no middle layer
  facade.startRemoteView("u", MERVOVideoStreamType_BIG, &viewA);
  facade.drain();
  facade.room_->clear();

  // The screen is not a layer of the camera stream, so this type is refused with a log line and
  // the room sees no call.
  facade.setRemoteVideoStreamType("u", MERVOVideoStreamType_SUB);
  facade.drain();
  EXPECT_EQ(countLines("not suppport video stream type 2"), 1);
  EXPECT_EQ(facade.room_->size(), 0u);

  facade.setRemoteVideoStreamType("u", MERVOVideoStreamType_MIDDLE);
  facade.drain();
  // The conference falls back to a published layer: the subscription moves
  // (or stays), it is not dropped.
  EXPECT_EQ(facade.room_->count("unsubscribeVideo"), 0u);
  // The refused call also runs to the end of its loop step, so both calls log the closing line.
  EXPECT_EQ(countLines("setRemoteVideoStreamTypeInLoop Out"), 2);
}

// ---- Encoder, QoS and layer parameters.

TEST_F(NqRTCCloudImplVideoTest, EncoderParametersAreNormalisedStoredAndSentForTheBigLayer) {
  struct Row {
    const char* name;
    int32_t fps, maxBitrate, minBitrate;
    int32_t wantFps, wantMax, wantMin;
  };
  // The minimum is settled before the maximum is compared with it. In the first row 0 becomes 200,
  // and only then is the maximum of 100 found too low and raised to 200; in the second, 300 is
  // below 400 and becomes 400.
  const Row rows[] = {
      {"minimum 0 becomes 200 and lifts the maximum", 15, 100, 0, 15, 200, 200},
      {"a maximum below the minimum is raised to it", 20, 300, 400, 20, 400, 400},
      {"fps 0 becomes 10", 0, 900, 300, 10, 900, 300},
      {"sound values stay", 30, 1500, 600, 30, 1500, 600},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<VideoFacade>();
    VideoFacade& facade = *owned;
    facade.enter();
    MERVOVideoEncParamExt params;
    params.fps = row.fps;
    params.maxBitrate = row.maxBitrate;
    params.minBitrate = row.minBitrate;
    facade.setVideoEncoderParam(params);
    facade.drain();
    // The stored values are the normalised ones, the same as those sent, so a later reader of the
    // facade's settings and the room agree.
    const MERVOVideoEncParamExt stored = facade.cameraEncoderParams();
    EXPECT_EQ(std::tie(stored.fps, stored.maxBitrate, stored.minBitrate),
              std::tie(row.wantFps, row.wantMax, row.wantMin));
    const auto calls = facade.room_->calls("updateVideoCodec");
    ASSERT_EQ(calls.size(), 1u);
    // any_cast throws unless the tuple type matches the recorded one exactly, including int64_t
    // for the id. A change in the recorder's tuple has to be repeated here.
    const auto& args = std::any_cast<const std::tuple<std::string, int64_t, VideoEncodeParam, SimulcastType>&>(
        calls[0].tuple);
    const VideoEncodeParam& sent = std::get<2>(args);
    EXPECT_EQ(std::tie(sent.frameRate, sent.bitrate, sent.minBitrate),
              std::tie(row.wantFps, row.wantMax, row.wantMin));
    EXPECT_EQ(std::get<3>(args), SimulcastType::kBig);
  }
}

TEST_F(NqRTCCloudImplVideoTest, KeepPixelFormatOnceSetStaysSet) {
  auto owned = std::make_unique<VideoFacade>();
  VideoFacade& facade = *owned;
  MERVOVideoEncParamExt params;
  EXPECT_FALSE(facade.keepPixelFormat());
  params.keepPixelFormat = true;
  facade.setVideoEncoderParam(params);
  // The same parameters are sent again with the flag cleared. The second call does not undo the
  // first: once a caller has asked to keep the pixel format, it stays on for this facade.
  params.keepPixelFormat = false;
  facade.setVideoEncoderParam(params);
  facade.drain();
  EXPECT_TRUE(facade.keepPixelFormat());
  // Before any room: stored, nothing sent.
  EXPECT_EQ(facade.room_->size(), 0u);
}

TEST_F(NqRTCCloudImplVideoTest, NetworkQosPreferenceOneOrTwoReachesTheRoom) {
  struct Row {
    const char* name;
    bool roomManager;
    int32_t preference;
    size_t sent;
    bool errorLine;
    bool outLine;
  };
  const Row rows[] = {
      {"preference 3 in a room: refused, no Out line", true, 3, 0, true, false},
      {"preference 2 in a room: sent", true, 2, 1, false, true},
      {"preference 1 in a room: sent", true, 1, 1, false, true},
      {"preference 2 before any room: lost", false, 2, 0, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<VideoFacade>();
    VideoFacade& facade = *owned;
    // Without enter() there is no room manager to pass the value to. The call still runs to its
    // Out line, but nothing is sent.
    if (row.roomManager) facade.enter();
    MERVONetworkQosParam qos;
    qos.preference = row.preference;
    facade.setNetworkQosParam(qos);
    facade.drain();
    EXPECT_EQ(facade.room_->count("setSendNetworkQosParam"), row.sent);
    // Exactly one line counts as true; none or several read as false. A refused preference logs
    // the error and leaves before the Out line, so the two flags are opposite in each row.
    EXPECT_EQ(countLines("error preference type.") == 1, row.errorLine);
    EXPECT_EQ(countLines("setNetworkQosParamInLoop Out") == 1, row.outLine);
  }
}

TEST_F(NqRTCCloudImplVideoTest, SmallAndMiddleLayersReachTheRoomWithNormalisedParameters) {
  struct Row {
    const char* name;
    bool roomManager;
    bool preview;
    int32_t repeat;
    size_t smallCalls, middleCalls;
  };
  const Row rows[] = {
      {"before entry: only log lines", false, false, 1, 0, 0},
      {"after entry, before the preview: the room keeps them", true, false, 1, 1, 1},
      {"twice, with the camera published: each call reaches the room", true, true, 2, 2, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<VideoFacade>();
    VideoFacade& facade = *owned;
    if (row.roomManager) facade.enter();
    if (row.preview) {
      facade.startLocalPreview(&viewA);
      facade.drain();
    }
    for (int32_t i = 0; i < row.repeat; ++i) {
      MERVOVideoEncParamExt params;
      // The resolution differs from call to call, 104 then 106, so the second call brings changed
      // parameters and is not a plain repetition of the first.
      params.resolution = 104 + 2 * i;
      params.fps = 0;
      params.minBitrate = 0;
      params.maxBitrate = 100;
      facade.enableMiddleVideoStream(true, params);
      facade.enableSmallVideoStream(true, params);
    }
    facade.drain();
    const auto small = facade.room_->calls("enableSmallVideo");
    const auto middle = facade.room_->calls("enableMiddleVideo");
    ASSERT_EQ(small.size(), row.smallCalls);
    ASSERT_EQ(middle.size(), row.middleCalls);
    for (const auto& call : small) {
      const auto& args = std::any_cast<
          const std::tuple<std::string, int64_t, VideoEncodeParam, std::shared_ptr<VideoConsumer>>&>(call.tuple);
      // The layer belongs to the camera's publication, so it must carry the id the facade reports,
      // whether or not the camera has been published by then.
      EXPECT_EQ(std::get<1>(args), facade.getVideoPublicationId());
      const VideoEncodeParam& layer = std::get<2>(args);
      // The layers follow the same normalisation as the main encoder: fps 0 becomes 10, the
      // minimum of 0 becomes 200, and the maximum of 100 is lifted to that 200.
      EXPECT_EQ(std::tie(layer.frameRate, layer.bitrate, layer.minBitrate), std::make_tuple(10, 200, 200));
    }
    facade.stopLocalPreview();
    facade.drain();
  }
}

// ---- Role switch and the remote screen watermark.

TEST_F(NqRTCCloudImplVideoTest, SwitchToThePublishingRolePublishesInOrderOnlyWhenAnchorAndAllowed) {
  struct Row {
    const char* name;
    bool anchor;
    bool mayPublish;
    Texts steps;
  };
  const Row rows[] = {
      {"anchor and allowed: custom image, camera, microphone, screen, music", true, true,
       {"custom image", "camera", "microphone", "screen", "music"}},
      {"argument false: nothing", true, false, {}},
      {"still audience: nothing", false, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An audience member's camera: previewed, never published.
    auto owned = std::make_unique<VideoFacade>();
    VideoFacade& facade = *owned;
    facade.makeRoomManagerOnly();
    facade.startLocalPreview(&viewA);
    facade.drain();
    // The state is set only after the preview has started outside the room. This leaves a running
    // camera with no publication, which the next check confirms before the role switch is tried.
    facade.setRoomState(NqRTCCloudImpl::kRoomStateInRoom);
    ASSERT_EQ(facade.room_->count("publishVideo"), 0u);
    // The listener puts the real publish into the same list as the overridden steps. That is how
    // the table can show the camera going out after the custom image and before the microphone.
    facade.room_->setListener([&](const RoomManagerCall& call) {
      if (call.operation == "publishVideo") facade.steps.push_back("camera");
    });
    facade.setAnchor(row.anchor);
    facade.onLoop([&] { facade.publishAfterSwitchRole(row.mayPublish); });
    // Removed before the second run, which is judged by the number of publishVideo calls. The
    // listener also refers to this row's facade, so it must not stay set beyond the row.
    facade.room_->setListener(nullptr);
    EXPECT_EQ(facade.steps, row.steps);
    // A second run finds the camera published and leaves it.
    facade.steps.clear();
    facade.onLoop([&] { facade.publishAfterSwitchRole(row.mayPublish); });
    // The count covers both runs. An anchor who may publish has 1 after the second run as well,
    // because the camera already has its publication.
    EXPECT_EQ(facade.room_->count("publishVideo"), row.steps.empty() ? 0u : 1u);
    facade.stopLocalPreview();
    facade.drain();
  }
}

// The hub's granted permission switch runs the publishing step on the loop
// before the application hears of the switch, whatever became of the last
// publication: the camera with a source and no publication goes out. A
// refusal runs nothing.
TEST_F(NqRTCCloudImplVideoTest, AGrantedPermissionSwitchPublishesTheCameraWhateverTheLastPublicationDid) {
  struct Row {
    const char* name;
    bool lastPublicationFailed;
    Status switched;
    size_t published;
  };
  const Row rows[] = {
      {"granted after a failed publication: the camera goes out", true, Status::OK(), 1},
      {"granted after a good one: the camera goes out too", false, Status::OK(), 1},
      {"refused: nothing", true, Status(-110001, "refused"), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = std::make_unique<VideoFacade>();
    VideoFacade& facade = *owned;
    class Application final : public NqRTCCloudCallback {
    } application;
    facade.addCallback(&application);  // makes the hub
    facade.makeRoomManagerOnly();
    facade.startLocalPreview(&viewA);
    facade.drain();
    facade.setRoomState(NqRTCCloudImpl::kRoomStateInRoom);
    facade.setAnchor(true);
    // The hub exists because a callback was added above. The test holds it to play the room's part
    // and report results to it directly.
    const std::shared_ptr<NqRTCCoreCallback> hub = facade.coreCallback();
    ASSERT_TRUE(hub);
    // The result of an earlier publication is reported first, good or failed. It must not
    // influence the switch that follows: the first two rows differ only here and both expect one
    // publish.
    hub->onPublish(row.lastPublicationFailed ? Status(-110013, "failed") : Status::OK(), 99);
    hub->onSwitchPermission(row.switched);
    // The publishing step runs on the loop, so the count is final only after the drain.
    facade.drain();
    EXPECT_EQ(facade.room_->count("publishVideo"), row.published);
    facade.stopLocalPreview();
    facade.drain();
    facade.removeCallback(&application);
  }
}

// The watermark's settings, parsed as the overlay filter reads them.
brisko::FilterSetting watermarkSetting(NqRTCConference& conference) {
  std::shared_ptr<VideoFFmpegFilter> filter = conference.getWatermarkFilter("u");
  // With no filter the result is an empty setting. A caller that looks for the text then fails its
  // comparison instead of following a null pointer.
  if (!filter) return {};
  return brisko::ParseFilterSetting(filter->options()[VideoFFmpegFilter::kWatermarkKey]);
}

TEST_F(NqRTCCloudImplVideoTest, WatermarkSetBeforeEntryReachesTheConferenceAndItsTextIsDrawnAsWritten) {
  // The second text is made of characters that have a meaning in filter option strings, such as
  // the colon, quote, backslash, comma and brackets. Unescaped, they would end the text early or
  // add options; parsed back, it must equal what was passed in.
  const char* const texts[] = {"plain", "a:b'c\\d%e,f=g[in]"};
  brisko::FilterSetting plain;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto owned = std::make_unique<VideoFacade>();
    VideoFacade& facade = *owned;
    facade.makeRoomManagerOnly();
    // There is no conference yet, so the facade stores the switch and the text. The conference
    // made while the enter result is handled takes them over.
    facade.enableRemoteScreenWatermark(true, text);
    EXPECT_TRUE(facade.remoteScreenWatermarkEnabled());
    facade.setRoomState(NqRTCCloudImpl::kRoomStateEntering);
    facade.onLoop([&] { facade.onEnterRoom(0); });
    std::shared_ptr<NqRTCConference> conference = facade.conferenceInstance();
    ASSERT_NE(conference, nullptr);
    brisko::FilterSetting setting = watermarkSetting(*conference);
    EXPECT_EQ(setting["text"], text);
    // Nothing else of the settings changes with the text.
    setting.erase("text");
    // The first text fills the reference with its remaining settings; the second is compared with
    // it. An escaping error that leaked part of the text into another option would make the two
    // differ.
    if (plain.empty()) {
      plain = setting;
      EXPECT_EQ(setting.count("xenable"), 1u);
    } else {
      EXPECT_EQ(setting, plain);
    }
  }
}

TEST_F(NqRTCCloudImplVideoTest, WatermarkSwitchedOffInARoomRemovesTheFilter) {
  auto owned = std::make_unique<VideoFacade>();
  VideoFacade& facade = *owned;
  facade.enter();
  facade.enableRemoteScreenWatermark(true, "w");
  EXPECT_NE(facade.conferenceInstance()->getWatermarkFilter("u"), nullptr);
  // Switching off accepts a null text, and the stored text becomes empty. The checks follow
  // without a drain, so the change has to be complete when the call returns.
  facade.enableRemoteScreenWatermark(false, nullptr);
  EXPECT_EQ(facade.conferenceInstance()->getWatermarkFilter("u"), nullptr);
  EXPECT_EQ(facade.remoteScreenWatermarkText(), "");
  EXPECT_EQ(countLines("enableRemoteScreenWatermark from 1 to 0"), 1);
}

// ---- The camera and custom video share one source slot.

// One I420 picture of 32 x 16, black.
struct BlackPicture {
  // I420 needs one byte per pixel for luma and half as many again for chroma: 512 + 256 = 768
  // bytes. All are first set to 16, the luma value of black in video range.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(32 * 16 * 3 / 2, 16);
  MERVOVideoFrame frame() {
    // The chroma bytes start at offset 512 and need 128, which means no colour; left at 16 they
    // would tint the picture.
    std::fill(bytes.begin() + 32 * 16, bytes.end(), 128);
    MERVOVideoFrame out;
    out.pixelFormat = MERVOVideoPixelFormat_I420;
    out.bufferType = MERVOVideoBufferType_MEMORY;
    // The frame points into this object's buffer without owning it, so the BlackPicture must
    // outlive every use of the frame.
    out.data = bytes.data();
    out.length = static_cast<int32_t>(bytes.size());
    out.width = 32;
    out.height = 16;
    return out;
  }
};

TEST_F(NqRTCCloudImplVideoTest, CustomVideoTakesTheCameraSlotAndTheCameraComesBackOnlyIntoAnEmptySlot) {
  auto owned = std::make_unique<VideoFacade>();
  VideoFacade& facade = *owned;
  // Taken from the registry beforehand, so the checks below compare identity: the slot must hold
  // this very camera source, not just some video source.
  const std::shared_ptr<VideoSource> camera = MediaRegistry::GetInstance().getCameraSource();
  facade.enter();
  facade.startLocalPreview(&viewA);
  facade.drain();
  EXPECT_EQ(facade.localVideoSource(), camera);

  facade.enableCustomVideoCapture(true);
  facade.drain();
  const std::shared_ptr<VideoSource> custom = facade.localVideoSource();
  ASSERT_NE(custom, nullptr);
  EXPECT_NE(custom, camera);
  // The camera is published, then withdrawn as custom video takes the slot, and custom video is
  // published in its place.
  EXPECT_EQ(facade.cameraCalls(), (Texts{"publishVideo", "unpublishVideo", "publishVideo"}));

  // A preview started while custom video runs renders the custom frames and
  // neither takes the camera nor publishes again.
  facade.startLocalPreview(&viewB);
  facade.drain();
  EXPECT_EQ(facade.localVideoSource(), custom);
  BlackPicture picture;
  MERVOVideoFrame frame = picture.frame();
  facade.sendCustomVideoData(&frame);
  facade.sendCustomVideoData(&frame);
  ASSERT_EQ(facade.localSinks.size(), 2u);  // the custom video's stop released the first
  EXPECT_EQ(facade.localSinks[1]->frames.load(), 2);
  // The first sink saw no custom frame, since it was released by the switch. Both pictures went to
  // the sink that the second preview start made.
  EXPECT_EQ(facade.localSinks[0]->frames.load(), 0);
  EXPECT_EQ(facade.cameraCalls().size(), 3u);

  facade.enableCustomVideoCapture(false);
  facade.drain();
  // Ending custom video empties the slot and does not bring the camera back by itself; that takes
  // the next preview start.
  EXPECT_EQ(facade.localVideoSource(), nullptr);
  facade.startLocalPreview(&viewA);
  facade.drain();
  EXPECT_EQ(facade.localVideoSource(), camera);
  EXPECT_EQ(facade.cameraCalls(),
            (Texts{"publishVideo", "unpublishVideo", "publishVideo", "unpublishVideo", "publishVideo"}));
  facade.stopLocalPreview();
  facade.drain();
  EXPECT_EQ(facade.localVideoSource(), nullptr);
}

// Paints the destination white and counts its runs. Only the destination is written, and its
// length is taken as the number of bytes. The counter is atomic because the test's thread reads it
// while the call may come from another.
struct Whitener : NqRTCVideoFrameProcessCallback {
  std::atomic<int> calls{0};
  void onProcessVideoFrame(MERVOVideoFrame*, MERVOVideoFrame* destination) override {
    std::fill(destination->data, destination->data + destination->length, 0xff);
    ++calls;
  }
};

TEST_F(NqRTCCloudImplVideoTest, AProcessCallbackInstalledBeforeThePreviewProcessesThePreviewsFrames) {
  auto owned = std::make_unique<VideoFacade>();
  VideoFacade& facade = *owned;
  MERVOVideoEncParamExt params;
  params.keepPixelFormat = true;  // the filter works on 32-bit pictures only then
  facade.setVideoEncoderParam(params);
  Whitener whitener;
  ASSERT_EQ(facade.setCustomVideoCaptureFormat(MERVOVideoPixelFormat_BGRA32, MERVOVideoBufferType_MEMORY, &whitener),
            0);
  facade.enableCustomVideoCapture(true);
  facade.drain();  // its stop would release a preview sink made before it ran
  facade.startLocalPreview(&viewA);  // builds the camera consumer after the filter
  facade.drain();
  BlackPicture picture;
  MERVOVideoFrame frame = picture.frame();
  // The picture sent is I420 although the callback was installed for BGRA32. One picture still
  // gives one callback run and one frame in the preview's sink.
  facade.sendCustomVideoData(&frame);
  EXPECT_EQ(whitener.calls.load(), 1);
  ASSERT_EQ(facade.localSinks.size(), 1u);
  EXPECT_EQ(facade.localSinks[0]->frames.load(), 1);
  // The whitener is declared after the facade and is destroyed first, so it is uninstalled while
  // it still exists.
  facade.setCustomVideoCaptureFormat(MERVOVideoPixelFormat_BGRA32, MERVOVideoBufferType_MEMORY, nullptr);
  facade.stopLocalPreview();
  facade.drain();
}

TEST_F(NqRTCCloudImplVideoTest, TheCameraRebuildsTheRenderCallbackSinkWithTheRequestedFrameRate) {
  struct Quiet : NqRTCVideoRenderCallback {
    void onRenderVideoFrame(const char*, int32_t, MERVOVideoFrame*) override {}
  } callback;
  auto owned = std::make_unique<VideoFacade>();
  VideoFacade& facade = *owned;
  MERVOVideoRenderFormat format;
  format.pixelFormat = MERVOVideoPixelFormat_BGRA32;
  format.bufferType = MERVOVideoBufferType_MEMORY;
  // An unusual rate, so that finding 7 on the rebuilt sink shows it came from the stored format.
  format.maxFps = 7;
  facade.setLocalVideoRenderCallback(&format, &callback);
  facade.startLocalPreview(&viewA);
  facade.drain();
  // Holding the first sink keeps its address in use. Otherwise the rebuilt sink could be placed at
  // the same address and the check that the two differ would prove nothing.
  const std::shared_ptr<NqRTCVideoRenderCallbackSink> first = facade.localRenderCallbackSink();
  ASSERT_NE(first, nullptr);
  facade.stopLocalPreview();
  facade.drain();
  EXPECT_EQ(facade.localRenderCallbackSink(), nullptr);  // the stop releases it

  facade.startLocalPreview(&viewA);
  facade.drain();
  const std::shared_ptr<NqRTCVideoRenderCallbackSink> rebuilt = facade.localRenderCallbackSink();
  // The render callback was registered once, yet the second start makes a new sink. The
  // registration thus outlives the stop, and only the sink is released.
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_NE(rebuilt, first);
  EXPECT_EQ(rebuilt->fps(), 7);
  // Unregisters the callback, a local of this test, before the facade is stopped and destroyed.
  facade.setLocalVideoRenderCallback(nullptr, nullptr);
  facade.stopLocalPreview();
  facade.drain();
}

// ---- First local frames, through the hub.

TEST(NqRTCCoreCallbackFirstLocalFrameTest, LayersBecomeStreamTypesAndReportEventsEvenWhenStopped) {
  struct Row {
    const char* name;
    std::function<void(NqRTCCoreCallback&)> raise;
    const char* loopLine;        // the loop hop's opening line, with the layer as received
    nlohmann::json record;       // what the log report queues
    int32_t streamType;          // what the application receives; -1 none
  };
  using nlohmann::json;
  // Layers 1, 2 and 3 become stream types 0, 3 and 1. Layer 9 falls back to type 0 and its event
  // 1116, while the log line still shows the 9 received. The middle layer has no event number, so
  // its queued record is null.
  const Row rows[] = {
      {"big layer 1 is stream type 0, event 1116", [](auto& h) { h.onSendFirstLocalVideoFrame(SimulcastType::kBig); },
       "onSendFirstLocalVideoFrameInLoop In,userid (),type 1", json::parse(R"([{"c":1116}])"), 0},
      {"middle layer 2 is stream type 3", [](auto& h) { h.onSendFirstLocalVideoFrame(SimulcastType::kMiddle); },
       "onSendFirstLocalVideoFrameInLoop In,userid (),type 2", json::parse("[null]"), 3},
      {"small layer 3 is stream type 1, event 1117", [](auto& h) { h.onSendFirstLocalVideoFrame(SimulcastType::kSmall); },
       "onSendFirstLocalVideoFrameInLoop In,userid (),type 3", json::parse(R"([{"c":1117}])"), 1},
      {"layer 9 is stream type 0 after the error line",
       [](auto& h) { h.onSendFirstLocalVideoFrame(static_cast<SimulcastType>(9)); },
       "onSendFirstLocalVideoFrameInLoop In,userid (),type 9", json::parse(R"([{"c":1116}])"), 0},
      {"the screen's first frame is stream type 2, event 1118", [](auto& h) { h.onSendFirstLocalScreenFrame(); },
       "onSendFirstLocalScreenFrameInLoop In,userid()", json::parse(R"([{"c":1118}])"), 2},
      {"the microphone's first frame, event 1119", [](auto& h) { h.onSendFirstLocalAudioFrame(); },
       "onSendFirstLocalAudioFrameInLoop In,userid()", json::parse(R"([{"c":1119}])"), -1},
  };
  struct Receiver : NqRTCCloudCallback {
    void onSendFirstLocalVideoFrame(MERVOVideoStreamType type) override { types.push_back(type); }
    std::vector<int32_t> types;
  };
  // Each row runs twice, the second time with the hub stopped between raising the event and its
  // loop step. The log line and the report are expected both times; only the application's call
  // depends on the hub still running.
  for (bool stopped : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (stopped ? ", loop hop after the stop" : ""));
      auto ownedFacade = std::make_unique<testing::StandInHubFacade>();
      testing::StandInHubFacade& facade = *ownedFacade;
      auto report = std::make_shared<NqRTCLogReport>();
      auto hub = NqRTCCoreCallback::create(&facade, report);
      Receiver receiver;
      hub->addCallBack(&receiver);
      MediaLogCapture capture(kLogInfo);
      std::promise<void> held;
      std::promise<void> go;
      if (stopped) {
        // Parks the loop on a task that waits for go. Whatever row.raise() posts then queues up
        // behind it and cannot run before the stop.
        facade.loop().postTask([&] {
          held.set_value();
          go.get_future().wait();
        });
        // Waits until the loop has really entered the blocking task; only then is it certain that
        // the raised event stays queued.
        held.get_future().wait();
      }
      row.raise(*hub);
      if (stopped) {
        hub->StopCoreCallback(true);
        // Must come before the drain, which would otherwise wait for a loop that is itself waiting
        // for this promise.
        go.set_value();
      }
      facade.drain();
      EXPECT_EQ(countLines(row.loopLine), 1);
      EXPECT_EQ(report->queuedEvents(), std::vector<nlohmann::json>{row.record});
      // Nothing is expected after a stop, nor for the microphone row, whose -1 marks an event
      // without a stream type.
      const std::vector<int32_t> expected =
          stopped || row.streamType < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{row.streamType};
      EXPECT_EQ(receiver.types, expected);
      // Runs in both variants, so a stopped hub is stopped a second time here. The receiver is
      // destroyed before the hub, so the stop and the drain make sure that no queued step still
      // calls it.
      hub->StopCoreCallback(true);
      facade.drain();
    }
  }
}

}  // namespace
}  // namespace mervo
