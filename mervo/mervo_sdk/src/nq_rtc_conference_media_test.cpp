/*
 * Checks how a conference connects remote camera, screen and audio sources to views, render
 * callbacks, the audio mixer and per-user audio callbacks. The video tests offer a stream,
 * subscribe to it, push frames into the returned source by hand and read counters at the far end;
 * what was asked of the room core is read back from the manager's call log. Return values,
 * consumer identities and reference counts show when a wiring is kept, replaced or released. The
 * threaded tests run the same entry points concurrently, and the last one destroys the conference
 * while decoder threads are still pushing.
 */
#include "mervo/mervo_sdk/include/private/nq_rtc_audio_frame_callback_sink.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_audio_frame_callback_sink_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_video_render_callback_sink.h"
#include "mervo/modules/filter/video_ffmpeg_filter.h"
#include "mervo/modules/media_consumer/mervo_video_consumer.h"
#include "mervo/modules/sink/multi_audio_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using Info = NqRTCConference::ParticipantStreamInfo;
using testing::audioStream;
using testing::CountingRenderCallback;

class ConferenceVideoTest : public testing::ConferenceFixture {};

// Each view counts the frames of one stream, while the single callback counts both streams. Two
// camera frames and one screen frame therefore give 2, 1 and 3.
TEST_F(ConferenceVideoTest, RemoteFramesReachTheViewAndTheRenderCallbackUntilMuted) {
  auto camera = offerCamera("u", "cam");
  auto screen = offerScreen("u", "scr");
  CountingRenderCallback callback;
  // Registered before there is any subscription, so the subscriptions below have to pick the
  // callback up from the stored settings.
  conference->setRemoteVideoRenderCallback("u", 1, 1, 0, &callback);
  int cameraView = 0;
  int screenView = 0;
  conference->startRemoteVideoSink("u", &cameraView, false);
  conference->startRemoteScreenSink("u", &screenView, false);
  ASSERT_EQ(conference->subscribeVideo("u", "l"), 0);
  ASSERT_EQ(conference->subscribeScreen("u"), 0);
  // Sinks are listed in the order the views were started: index 0 is the camera's and index 1 the
  // screen's. The assertion also guards the indexing that follows.
  ASSERT_EQ(viewSinks.size(), 2u);

  pushI420(*camera);
  pushI420(*camera);
  pushI420(*screen);
  EXPECT_EQ(viewSinks[0]->frames.load(), 2);
  EXPECT_EQ(viewSinks[1]->frames.load(), 1);
  EXPECT_EQ(callback.frames.load(), 3);

  // Mask 5 mutes both consumers of both streams; the subscriptions stay.
  manager->clear();
  conference->muteRemoteStream("u", 5, true, "");
  pushI420(*camera);
  pushI420(*screen);
  EXPECT_EQ(viewSinks[0]->frames.load(), 2);
  EXPECT_EQ(viewSinks[1]->frames.load(), 1);
  EXPECT_EQ(callback.frames.load(), 3);
  // The empty log shows that muting with this mask asks nothing of the room core: the frames stop
  // inside the conference, and unmuting needs no new subscription.
  EXPECT_TRUE(manager->calls().empty());
  EXPECT_EQ(conference->subscriptions().size(), 2u);

  // Clearing the mask for everybody also undoes a mute that was set for one user. One camera frame
  // then takes its view from 2 to 3 and the callback from 3 to 4.
  conference->muteAllRemoteStream(5, false);
  pushI420(*camera);
  EXPECT_EQ(viewSinks[0]->frames.load(), 3);
  EXPECT_EQ(callback.frames.load(), 4);
  // The camera was subscribed with layer "l", which the callback sees as the small stream type.
  EXPECT_EQ(callback.lastStreamType.load(), MERVOVideoStreamType_SMALL);
}

// One sink serves the user's camera view through every start. Default parameters are applied when
// it is made and not again on a later start, so a rebind does not overwrite what was set in
// between.
TEST_F(ConferenceVideoTest, ViewsGetDefaultParametersOnceAndRebindOnUpdate) {
  int first = 0;
  int second = 0;
  // A null window creates no sink, so the first real window below is also the first entry in the
  // list.
  conference->startRemoteVideoSink("u", nullptr, false);
  EXPECT_TRUE(viewSinks.empty());
  conference->startRemoteVideoSink("u", &first, false);
  // The only start with its last argument true, which matches the single stop counted among three
  // starts. The plain start after it rebinds the window without a stop.
  conference->startRemoteVideoSink("u", &second, true);
  conference->startRemoteVideoSink("u", &first, false);
  ASSERT_EQ(viewSinks.size(), 1u);
  const auto& sink = *viewSinks[0];
  ASSERT_EQ(sink.params.size(), 1u);
  EXPECT_EQ(sink.params[0].rotation, 0);
  EXPECT_EQ(sink.params[0].fillMode, 1);
  EXPECT_EQ(sink.params[0].mirrorType, 2);
  EXPECT_EQ(sink.params[0].colorSpace, 3);
  EXPECT_EQ(sink.windows, (std::vector<void*>{&first, &second, &first}));
  EXPECT_EQ(sink.starts.load(), 3);
  EXPECT_EQ(sink.stops.load(), 1);
  // Explicit parameters reach the existing sink as a second entry after the defaults. The same
  // call for an unknown user has to be harmless and must not leave a stream entry behind.
  conference->setRemoteVideoSinkParams("u", 0, {MERVOVideoRotation_90, 0, 1, MERVOColorSpace_BT601_FULL});
  conference->setRemoteVideoSinkParams("nobody", 2, {MERVOVideoRotation_90, 0, 1, MERVOColorSpace_BT601_FULL});
  EXPECT_EQ(viewSinks[0]->params.size(), 2u);
  EXPECT_FALSE(conference->remoteScreenStream("nobody").has_value());
}

// Follows the identity of the view consumer: a repeated request keeps it, while an unsubscribe
// followed by a new request replaces it.
TEST_F(ConferenceVideoTest, WiringOfNewAndRepeatedRequests) {
  auto camera = offerCamera("u", "cam");
  ASSERT_EQ(conference->subscribeVideo("u", "h"), 0);
  // This copy keeps the first consumer alive to the end of the test, so a later consumer cannot
  // reuse its address and the inequality check further down is reliable.
  const auto consumer = conference->remoteVideoStream("u")->viewConsumer;
  ASSERT_NE(consumer, nullptr);
  // A view started after the first request is connected by the repeat, on
  // the same consumer.
  int view = 0;
  conference->startRemoteVideoSink("u", &view, false);
  ASSERT_EQ(conference->subscribeVideo("u", "h"), 0);
  EXPECT_EQ(conference->remoteVideoStream("u")->viewConsumer, consumer);
  pushI420(*camera);
  EXPECT_EQ(viewSinks[0]->frames.load(), 1);
  // A new request after an unsubscribe replaces the consumer.
  conference->unsubscribeVideo("u");
  ASSERT_EQ(conference->subscribeVideo("u", "h"), 0);
  EXPECT_NE(conference->remoteVideoStream("u")->viewConsumer, consumer);
  // Without a registered source the request stands but reports -1.
  conference->addOrUpdateParticipantStream(testing::cameraStream("w", "cam-w", {1}));
  EXPECT_EQ(conference->subscribeVideo("w", "h"), -1);
  // A result of -1 speaks only of the wiring. The stream is still marked as subscribed, so a
  // caller must not take -1 to mean that no subscription exists.
  EXPECT_EQ(state("w", &Info::video), 1);
  // Four successful or failed requests follow the first offer, but the repeated one for "u" is
  // answered inside the conference. Only its first request, the one after the unsubscribe and the
  // one for "w" reach the manager.
  EXPECT_EQ(manager->count("subscribeVideo"), 3u);
}

// Changing the layer must not rebuild the callback path: the same sink object stays and only the
// stream type it reports changes, here from middle to small.
TEST_F(ConferenceVideoTest, RepeatedRequestWithAnotherLayerRetypesTheRenderCallbackSink) {
  auto camera = offerCamera("u", "cam");
  CountingRenderCallback callback;
  conference->setRemoteVideoRenderCallback("all", 1, 1, 0, &callback);
  ASSERT_EQ(conference->subscribeVideo("u", "m"), 0);
  auto sink = conference->remoteVideoStream("u")->callbackSink;
  ASSERT_NE(sink, nullptr);
  pushI420(*camera);
  EXPECT_EQ(callback.lastStreamType.load(), MERVOVideoStreamType_MIDDLE);
  ASSERT_EQ(conference->subscribeVideo("u", "l"), 0);
  EXPECT_EQ(conference->remoteVideoStream("u")->callbackSink, sink);
  pushI420(*camera);
  EXPECT_EQ(callback.lastStreamType.load(), MERVOVideoStreamType_SMALL);
  // Two frames pushed and two delivered: the repeated request did not attach the callback consumer
  // a second time, which would have counted the second frame twice.
  EXPECT_EQ(callback.frames.load(), 2);
  // Only an "all" entry without a callback: no render-callback wiring.
  offerCamera("w", "cam-w");
  conference->setRemoteVideoRenderCallback("all", 1, 1, 0, nullptr);
  ASSERT_EQ(conference->subscribeVideo("w", "h"), 0);
  EXPECT_EQ(conference->remoteVideoStream("w")->callbackSink, nullptr);
  EXPECT_EQ(conference->remoteVideoStream("w")->callbackConsumer, nullptr);
}

// Each subscription of the room core registers a source of its own under
// the stream's key: a camera turned off and on again comes back on a new one.
TEST_F(ConferenceVideoTest, ResubscribedStreamIsShownFromItsNewSource) {
  // The rows cross camera and screen with the two moments at which the replacement source can
  // appear, before or after the new request.
  struct Row {
    const char* name;
    bool screen;
    bool sourceBeforeSubscribe;  // else registered after it, then asked again
  };
  const Row rows[] = {
      {"camera, source found by the new request", false, true},
      {"camera, source found by a repeated request", false, false},
      {"screen, source found by the new request", true, true},
      {"screen, source found by a repeated request", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // GoogleTest has already run SetUp before this body and runs TearDown after it, so both must
    // bear being called again. Each row starts from a fresh conference this way.
    SetUp();
    const char* stream = row.screen ? "scr" : "cam";
    // Bit 1 stands for the camera and bit 4 for the screen; together they make the 5 that other
    // tests pass to reach both.
    const int32_t mask = row.screen ? 4 : 1;
    auto subscribe = [&] { return row.screen ? conference->subscribeScreen("u") : conference->subscribeVideo("u", "h"); };
    auto offer = [&] {
      return row.screen ? offerScreen("u", stream) : offerCamera("u", stream);
    };
    CountingRenderCallback callback;
    conference->setRemoteVideoRenderCallback("u", 1, 1, 0, &callback);
    int view = 0;
    if (row.screen)
      conference->startRemoteScreenSink("u", &view, false);
    else
      conference->startRemoteVideoSink("u", &view, false);
    // The view just started is the last in the list. Holding this one sink lets its count be
    // followed across the resubscription, which must go on feeding the same view.
    const std::shared_ptr<testing::CountingViewSink> viewSink = viewSinks.back();
    auto first = offer();
    ASSERT_EQ(subscribe(), 0);
    pushI420(*first);
    ASSERT_EQ(viewSink->frames.load(), 1);
    ASSERT_EQ(callback.frames.load(), 1);

    // The publisher stops the stream; its subscription and source go.
    conference->streamUnavailable("u", stream, static_cast<uint32_t>(mask));
    // The registry key pairs the local user with the stream id, not the publisher with it. The old
    // source has to go, or the request made before the new source exists would find it instead of
    // returning -1.
    MediaRegistry::GetInstance().removeRemoteVideoSource(makeRemoteSourceKey(kLocalUser, stream));
    std::shared_ptr<RemoteVideoSource> second;
    if (row.sourceBeforeSubscribe) {
      second = offer();
      EXPECT_EQ(subscribe(), 0);
    } else {
      // The stream is announced again but has no source yet, so the first request stands with -1.
      // Once the source is registered, the repeated request finds it and returns 0.
      conference->addOrUpdateParticipantStream(row.screen ? testing::screenStream("u", stream)
                                                          : testing::cameraStream("u", stream, {1, 2, 3}));
      EXPECT_EQ(subscribe(), -1);
      second = addVideoSource("u", stream);
      EXPECT_EQ(subscribe(), 0);
    }
    pushI420(*second);
    // Only the new source is pushed, so a consumer still attached to the old one would leave its
    // count at 1. Both the view and the callback must move to 2.
    EXPECT_EQ(viewSink->frames.load(), 2);
    EXPECT_EQ(callback.frames.load(), 2);
    TearDown();
  }
}

TEST_F(ConferenceVideoTest, UsersOwnRenderCallbackWinsOverAllInTheWiring) {
  auto camera = offerCamera("u", "cam");
  CountingRenderCallback everyone;
  CountingRenderCallback own;
  conference->setRemoteVideoRenderCallback("all", 1, 1, 0, &everyone);
  // The two registrations use different formats on purpose: format 100 shows up as 1 in the last
  // logged number and format 1 as 0, so the log tells whose format was chosen.
  conference->setRemoteVideoRenderCallback("u", 100, 1, 0, &own);
  ASSERT_EQ(conference->subscribeVideo("u", "h"), 0);
  // Decoded for the user's own format and delivered to the user's own
  // callback: one choice for both.
  EXPECT_EQ(manager->calls("subscribeVideo").at(0).numbers.back(), 1);
  pushI420(*camera);
  EXPECT_EQ(own.frames.load(), 1);
  EXPECT_EQ(everyone.frames.load(), 0);
}

// The stream is subscribed before any callback is registered, so each change here has to be
// applied to a live stream instead of being picked up at subscription.
TEST_F(ConferenceVideoTest, RemovingAUsersOwnRenderCallbackHandsItsLiveStreamBackToAll) {
  auto camera = offerCamera("u", "cam");
  CountingRenderCallback everyone;
  CountingRenderCallback own;
  ASSERT_EQ(conference->subscribeVideo("u", "h"), 0);
  // The facade's pair of calls for each registration.
  auto registerCallback = [this](const char* who, int32_t format, NqRTCVideoRenderCallback* callback) {
    // The settings are stored first, so that the decode update after them can go by the callback
    // that applies once this registration is in place.
    conference->setRemoteVideoRenderCallback(who, format, 1, 0, callback);
    conference->updateDecodePixelFormatForAll(who, format);
  };
  registerCallback("all", 100, &everyone);
  // The user's own entry takes the stream over from "all": the next frame counts for own alone.
  registerCallback("u", 1, &own);
  pushI420(*camera);
  EXPECT_EQ(own.frames.load(), 1);
  EXPECT_EQ(everyone.frames.load(), 0);

  manager->clear();
  // Removal still passes format 1, but the callback that applies afterwards is the one of "all",
  // registered with format 100. The logged decode number is therefore 1, where format 1 itself
  // would give 0.
  registerCallback("u", 1, nullptr);
  pushI420(*camera);
  EXPECT_EQ(own.frames.load(), 1);
  // Own stays at 1 while everyone moves to 1: a frame goes to one of the two callbacks, not to
  // both.
  EXPECT_EQ(everyone.frames.load(), 1);
  // Decoded for the format of the callback that now applies, as a new
  // subscription would be.
  ASSERT_EQ(manager->count("updateVideoDecodeType"), 1u);
  EXPECT_EQ(manager->calls("updateVideoDecodeType")[0].numbers.back(), 1);
}

TEST_F(ConferenceVideoTest, RenderCallbackSettingsAreCachedWholeAndAppliedToLiveStreams) {
  CountingRenderCallback first;
  CountingRenderCallback second;
  conference->setRemoteVideoRenderCallback("u", 1, 1, 15, &first);
  // The second registration differs from the first in all four values, so any value left over from
  // the first one would show in the checks below.
  conference->setRemoteVideoRenderCallback("u", 100, 2, 5, &second);
  auto settings = conference->renderCallbackSettings("u");
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->pixelFormat, 100);
  EXPECT_EQ(settings->bufferType, 2);
  EXPECT_EQ(settings->fps, 5);
  EXPECT_EQ(settings->callback, &second);

  // A subscription made afterwards decodes for the format now asked and its
  // sink delivers to the callback now asked.
  auto camera = offerCamera("u", "cam");
  ASSERT_EQ(conference->subscribeVideo("u", "h"), 0);
  // Format 100 gives 1 here. Had the first registration's format 1 been kept, the number would be
  // 0, as the decode switches at the end of this test show.
  EXPECT_EQ(manager->calls("subscribeVideo").at(0).numbers.back(), 1);
  EXPECT_EQ(conference->remoteVideoStream("u")->callbackSink->fps(), 5);

  // "all" with a callback nulls the per-user callbacks; with none it empties
  // the cache and keeps only its own entry.
  conference->setRemoteVideoRenderCallback("all", 1, 1, 0, &first);
  // An entry without a callback is not the same as no entry. Here the optional still holds a
  // value, whereas after the next call it is empty, so callers must check both.
  EXPECT_EQ(conference->renderCallbackSettings("u")->callback, nullptr);
  conference->setRemoteVideoRenderCallback("all", 1, 1, 0, nullptr);
  EXPECT_FALSE(conference->renderCallbackSettings("u").has_value());
  ASSERT_TRUE(conference->renderCallbackSettings("all").has_value());

  // The decode type switch reaches the live camera subscription.
  manager->clear();
  conference->updateDecodePixelFormatForAll("all", 101);
  conference->updateDecodePixelFormatForAll("u", 1);
  // Naming "all" and naming the user each reach the one live camera subscription, with one call
  // apiece. Format 101 gives 1 and format 1 gives 0.
  ASSERT_EQ(manager->count("updateVideoDecodeType"), 2u);
  EXPECT_EQ(manager->calls("updateVideoDecodeType")[0].numbers.back(), 1);
  EXPECT_EQ(manager->calls("updateVideoDecodeType")[1].numbers.back(), 0);
}

// Uses the reference count of the filter to see who holds it, since every consumer it is added to
// keeps a shared reference. A new holder anywhere changes these numbers.
TEST_F(ConferenceVideoTest, ScreenWatermarkFilterIsAddedOncePerConsumerAndRemoved) {
  auto screen = offerScreen("u", "scr");
  CountingRenderCallback callback;
  conference->setRemoteVideoRenderCallback("u", 1, 1, 0, &callback);
  // Switched on before the screen is subscribed, so the setting must be remembered and applied
  // when the consumers are made.
  conference->enableWatermark(true, "ext");
  ASSERT_EQ(conference->subscribeScreen("u"), 0);
  std::shared_ptr<VideoFFmpegFilter> filter = conference->getWatermarkFilter("u");
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter, conference->getWatermarkFilter("u"));
  // Held by the filter map, the view consumer, the callback consumer and us.
  EXPECT_EQ(filter.use_count(), 4);
  conference->enableWatermark(true, "ext");
  // Enabling again must not add the filter to consumers that already have it: a further reference
  // held by either of them would raise the count above 4.
  EXPECT_EQ(filter.use_count(), 4);
  conference->enableWatermark(false, "");
  // Only the local variable is left, so the map and both consumers have let the filter go.
  EXPECT_EQ(filter.use_count(), 1);
  EXPECT_EQ(conference->getWatermarkFilter("u"), nullptr);
  // The camera never gets one.
  auto camera = offerCamera("v", "cam-v");
  conference->enableWatermark(true, "");
  ASSERT_EQ(conference->subscribeVideo("v", "h"), 0);
  // The count of 2 is made up of the filter map and the pointer returned by this very call. A
  // camera consumer holding the filter would make it 3.
  EXPECT_EQ(conference->getWatermarkFilter("v").use_count(), 2);
}

TEST_F(ConferenceVideoTest, LeavingUserReleasesItsConsumersAndSinks) {
  auto camera = offerCamera("u", "cam");
  auto screen = offerScreen("u", "scr");
  CountingRenderCallback callback;
  conference->setRemoteVideoRenderCallback("u", 1, 1, 0, &callback);
  int view = 0;
  conference->startRemoteVideoSink("u", &view, false);
  conference->startRemoteScreenSink("u", &view, false);
  ASSERT_EQ(conference->subscribeVideo("u", "h"), 0);
  ASSERT_EQ(conference->subscribeScreen("u"), 0);
  // Weak pointers watch the objects without keeping them alive; a shared copy here would make the
  // later expiry checks fail.
  std::weak_ptr<MERVOVideoConsumer> consumer = conference->remoteVideoStream("u")->viewConsumer;
  std::weak_ptr<NqRTCVideoRenderCallbackSink> sink = conference->remoteScreenStream("u")->callbackSink;
  // Makes sure the consumer existed to begin with, as a weak pointer that was never filled would
  // also count as expired below.
  ASSERT_FALSE(consumer.expired());
  conference->removeAllStreamByUserId("u");
  EXPECT_TRUE(consumer.expired());
  EXPECT_TRUE(sink.expired());
  EXPECT_EQ(viewSinks[0]->stops.load(), 1);
  // The test still owns the source, so it can push after the user has left. No frame was sent
  // earlier, so any count but 0 means a consumer remained attached.
  pushI420(*camera);
  EXPECT_EQ(callback.frames.load(), 0);
}

// ---- Remote audio.

class ConferenceAudioTest : public testing::ConferenceFixture {};

// Walks through the preconditions one by one: without a room, and then with a room but no mixed
// source, the setup returns -1 and leaves no mixer behind, so it can simply be tried again later.
TEST_F(ConferenceAudioTest, MixIsSetUpOnlyOnceTheRoomAndItsMixedSourceExist) {
  testing::RecordingPlayCallback mixCallback;
  auto sink = std::make_shared<NqRTCAudioFrameCallbackSink>();
  sink->SetMixAudioFrameDataPushDataCb(&mixCallback, testing::param(48000, 2));

  auto early = std::make_unique<NqRTCConference>(manager, kLocalUser, "");
  // With automatic playing off, no player joins the mixer. That leaves the mix callback as its
  // only consumer, which the checks further down depend on.
  early->enableAutoPlayer(false);
  early->setRemoteAudioSinkCallback(sink);
  EXPECT_EQ(early->doMultiAudioSink(), -1);
  EXPECT_EQ(early->multiAudioSink(), nullptr);
  early->setCurrentRoomId(kRoom);
  EXPECT_EQ(early->doMultiAudioSink(), -1);  // no mixed source yet
  EXPECT_EQ(early->multiAudioSink(), nullptr);
  addAudioSource(kRoom, "", kRoom);
  EXPECT_EQ(early->doMultiAudioSink(), 0);
  // A plain pointer into the conference, so the checks that use it have to come before the
  // conference is reset at the end.
  MultiAudioSink* mixer = early->multiAudioSink();
  ASSERT_NE(mixer, nullptr);
  // The mix callback is its only consumer: the run state is refreshed and
  // the mixer runs its own thread; nothing plays.
  EXPECT_TRUE(mixer->hasUserCallback());
  EXPECT_FALSE(mixer->hasPlayer());
  EXPECT_TRUE(mixer->running());
  ASSERT_NE(sink->mixModel(), nullptr);
  EXPECT_EQ(sink->mixModel()->running.load(), 1);
  // Leaving the room detaches the callback sink and the thread stops.
  early->setRemoteAudioSinkCallback(nullptr);
  EXPECT_FALSE(mixer->hasUserCallback());
  EXPECT_FALSE(mixer->running());
  early.reset();
}

// The facade's callback sink outlives the conference: its readers go on
// pulling while the conference and its mixer go away.
TEST_F(ConferenceAudioTest, ConferenceGoesAwayWhileTheMixAndPerUserReadersPull) {
  testing::RecordingPlayCallback mixCallback;
  testing::RecordingPlayCallback userCallback;
  // The readers deliver for as long as they run, so these callbacks only count calls and do not
  // pile up samples.
  mixCallback.keepSamples = false;
  userCallback.keepSamples = false;
  auto sink = std::make_shared<NqRTCAudioFrameCallbackSink>();
  sink->SetMixAudioFrameDataPushDataCb(&mixCallback, testing::param(48000, 2));
  sink->SetRemoteAudioFrameDataPushDataCb("all", 1, &userCallback, testing::param(48000, 2));
  conference->enableAutoPlayer(false);
  conference->setRemoteAudioSinkCallback(sink);
  addAudioSource(kRoom, "", kRoom);
  ASSERT_EQ(conference->doMultiAudioSink(), 0);
  conference->addOrUpdateParticipantStream(audioStream("u", "mic"));
  addAudioSource("u", "mic");
  ASSERT_EQ(conference->subscribeAudio("u", "mic"), 0);
  // Both readers must be delivering before the conference is dropped, or the teardown would not
  // overlap with any pull.
  mixCallback.waitFor(2);
  userCallback.waitFor(2);
  conference.reset();
  // Counted after the conference is gone, so the two further calls awaited next can only come from
  // a reader that outlived it.
  const size_t mixed = mixCallback.count();
  mixCallback.waitFor(mixed + 2);
  // The callbacks were declared before the sink and are still alive here, which the sink needs
  // because it was given plain pointers to them.
  sink.reset();
}

TEST_F(ConferenceAudioTest, AllWithScreenAudioBindsOnlyScreenAudioStreams) {
  conference->addOrUpdateParticipantStream(audioStream("u", "mic-u"));
  conference->addOrUpdateParticipantStream(audioStream("u", "sha-u", AudioSourceType::kScreen));
  conference->addOrUpdateParticipantStream(audioStream("v", "mic-v"));
  // The sources are registered under a user that matches neither publisher, and the subscriptions
  // below still return 0: the stream id is what finds them.
  for (const char* id : {"mic-u", "sha-u", "mic-v"}) addAudioSource("x", id);
  // An empty stream id asks for all audio streams of the user, so "u" makes two requests and "v"
  // one.
  ASSERT_EQ(conference->subscribeAudio("u", ""), 0);
  ASSERT_EQ(conference->subscribeAudio("v", ""), 0);

  // The workers pull on the steady clock: stopping one joins it.
  testing::RecordingPlayCallback callback;
  auto sink = std::make_shared<NqRTCAudioFrameCallbackSink>();
  sink->SetRemoteAudioFrameDataPushDataCb("all", 1, &callback, testing::param(48000, 2));
  sink->SetRemoteAudioFrameDataPushDataCb("all", 3, &callback, testing::param(48000, 2));
  // Callbacks for types 1 and 3 are both stored in the sink, yet with 8 only type 3 is bound, and
  // only for the user who has a screen-audio stream.
  conference->setRemoteUserAudioFrameCallback("all", 8, sink);
  EXPECT_NE(sink->remoteModel("u", 3), nullptr);
  EXPECT_EQ(sink->remoteModel("u", 1), nullptr);
  EXPECT_EQ(sink->remoteModel("v", 1), nullptr);
  // Muting the user's audio unsubscribes it and stops its callback.
  conference->muteRemoteStream("u", 2, true, "");
  EXPECT_EQ(manager->count("unsubscribeAudio"), 2u);
  EXPECT_TRUE(sink->remoteModel("u", 3) == nullptr || sink->remoteModel("u", 3)->running.load() == 0);
  conference->muteRemoteStream("u", 2, false, "");
  // Three requests at the start plus two when "u" is unmuted make five. Unlike the video mute with
  // mask 5, muting audio really goes through the room core.
  EXPECT_EQ(manager->count("subscribeAudio"), 5u);
  // The conference belongs to the fixture and outlives this body, while the callback is a local.
  // Detaching the sink here keeps the conference from holding on to something that points to a
  // dead object.
  conference->setRemoteAudioSinkCallback(nullptr);
}

// Which slots get bound follows from the streams the request covers: a named stream binds its own
// type, an empty id binds both, and a missing source ends the wiring early.
TEST_F(ConferenceAudioTest, AudioSubscriptionsBindThePerUserCallbacksOfTheirSlots) {
  struct Row {
    const char* name;
    const char* streamId;
    bool micSource;
    int32_t result;
    bool micBound;
    bool screenBound;
  };
  const Row rows[] = {
      {"the screen-audio stream named: only type 3", "sha", true, 0, false, true},
      {"every stream of the user: types 1 and 3", "", true, 0, true, true},
      {"the microphone's source missing: -1, screen audio not looked at", "", false, -1, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    conference->addOrUpdateParticipantStream(audioStream("u", "mic"));
    conference->addOrUpdateParticipantStream(audioStream("u", "sha", AudioSourceType::kScreen));
    if (row.micSource) addAudioSource("u", "mic");
    addAudioSource("u", "sha");
    testing::RecordingPlayCallback callback;
    auto sink = std::make_shared<NqRTCAudioFrameCallbackSink>();
    sink->SetRemoteAudioFrameDataPushDataCb("all", 1, &callback, testing::param(48000, 2));
    sink->SetRemoteAudioFrameDataPushDataCb("all", 3, &callback, testing::param(48000, 2));
    // Stored for the subscriptions to come; nothing of the user's is bound yet.
    conference->setRemoteUserAudioFrameCallback("u", 2, sink);
    EXPECT_EQ(sink->remoteModel("u", 1), nullptr);
    EXPECT_EQ(conference->subscribeAudio("u", row.streamId), row.result);
    EXPECT_EQ(sink->remoteModel("u", 1) != nullptr, row.micBound);
    EXPECT_EQ(sink->remoteModel("u", 3) != nullptr, row.screenBound);
    // The request itself stands whatever the wiring found.
    EXPECT_EQ(manager->count("subscribeAudio"), *row.streamId ? 1u : 2u);
    // Called inside the loop body, while the row's callback and sink still exist.
    TearDown();
  }
}

TEST_F(ConferenceAudioTest, VolumesAreLevelsTimesTenWithTheLocalMixLast) {
  struct Row {
    const char* user;
    uint32_t level;
  };
  const Row rows[] = {{"a", 3}, {"b", 5}, {"c", 0}};
  for (const Row& row : rows) {
    const std::string streamId = std::string("mic-") + row.user;
    conference->addOrUpdateParticipantStream(audioStream(row.user, streamId));
    ASSERT_EQ(conference->subscribeAudio(row.user, streamId), 0);
    // Code 0 confirms the subscription, as the room core would after a successful request.
    conference->onSubscribeResult(0, row.user, streamId, 2);
    // Levels are looked up by subscription id, which is the result the manager gave for the latest
    // subscribeAudio call.
    manager->scriptRemoteAudioLevel(manager->calls("subscribeAudio").back().result, row.level);
  }
  // Subscribed without a subscription id: skipped, the others still count.
  conference->addOrUpdateParticipantStream(audioStream("0-lost", "mic-lost"));
  // This name sorts ahead of "a", so in an ordered walk the entry without an id comes first, and
  // giving up there would lose the other three.
  ASSERT_EQ(conference->subscribeAudio("0-lost", "mic-lost"), 0);
  conference->onSubscribeResult(0, "0-lost", "mic-lost", 2);
  conference->eraseSubId(manager->calls("subscribeAudio").back().result);
  manager->scriptLocalMixedAudioLevel(2);

  int32_t average = -1;
  int32_t count = -1;
  const MERVOVolumeInfoExt* volumes = conference->collectAudioVolumes(&average, &count);
  ASSERT_EQ(count, 4);
  // The volumes are 30, 50 and 0 for the users and 20 for the local mix, so the average is 100 / 4
  // = 25. A silent user counts in the divisor; the skipped one does not.
  EXPECT_EQ(average, 25);
  ASSERT_NE(volumes, nullptr);
  EXPECT_STREQ(volumes[0].userId, "a");
  EXPECT_EQ(volumes[0].volume, 30u);
  EXPECT_STREQ(volumes[1].userId, "b");
  EXPECT_EQ(volumes[1].volume, 50u);
  EXPECT_STREQ(volumes[2].userId, "c");
  EXPECT_EQ(volumes[2].volume, 0u);
  // The local mix has no user id: a null id in the last entry marks it, so readers of the array
  // must check for null before using the text.
  EXPECT_EQ(volumes[3].userId, nullptr);
  EXPECT_EQ(volumes[3].volume, 20u);
  // The texts outlive the participants until the next collection.
  conference->removeAllStream();
  EXPECT_STREQ(volumes[1].userId, "b");
  conference->collectAudioVolumes(&average, &count);
  // With all participants gone, the local mix is the one entry that remains.
  EXPECT_EQ(count, 1);

  // Without a room manager there is not even a local mix. Both outputs must still be written,
  // replacing the -1 they start with, and an empty list gives an average of 0.
  auto lonely = std::make_unique<NqRTCConference>(nullptr, kLocalUser, "");
  average = -1;
  count = -1;
  lonely->collectAudioVolumes(&average, &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(average, 0);
}

// Holds the volume thread inside its query to the room core and checks that other calls on the
// conference still complete. If the collection kept the conference lock during that query, they
// would block.
TEST_F(ConferenceAudioTest, VolumeCollectionWaitsForTheRoomCoreWithoutTheConferenceLock) {
  conference->addOrUpdateParticipantStream(audioStream("a", "mic-a"));
  ASSERT_EQ(conference->subscribeAudio("a", "mic-a"), 0);
  conference->onSubscribeResult(0, "a", "mic-a", 2);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  manager->setListener([&](const testing::RoomManagerCall& call) {
    // The exchange returns true once, so only the first level query blocks and later ones pass
    // straight through.
    if (call.operation == "getRemoteAudioLevel" && first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  });
  std::thread volumes([&] {
    int32_t average = 0;
    int32_t count = 0;
    conference->collectAudioVolumes(&average, &count);
  });
  // Waits until the collecting thread is really inside the room core; starting the other work
  // earlier could let it finish before the overlap begins.
  entered.get_future().wait();
  // The loop's work goes on while the room core has not answered.
  std::packaged_task<int32_t()> loopWork([&] {
    int view = 0;
    conference->startRemoteVideoSink("a", &view, false);
    conference->addOrUpdateParticipantStream(audioStream("b", "mic-b"));
    return conference->subscribeAudio("b", "mic-b");
  });
  std::future<int32_t> loopDone = loopWork.get_future();
  std::thread loopThread(std::move(loopWork));
  // The wait is bounded so that a blocked loop shows up as a failed check after ten seconds and
  // not as a hanging test.
  const bool ranAlongside = loopDone.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Released whatever the outcome, since neither join could return if the two threads were still
  // blocked.
  release.set_value();
  volumes.join();
  loopThread.join();
  // Checked only after both joins: leaving the body with a joinable std::thread would terminate
  // the whole program.
  EXPECT_TRUE(ranAlongside);
  EXPECT_EQ(loopDone.get(), 0);
}

// Threads as the facade uses them: the message loop subscribes and
// unsubscribes, the volume thread collects, an application thread binds and
// stops views.
TEST_F(ConferenceAudioTest, LoopVolumeThreadAndViewCallsRunTogether) {
  constexpr int kRounds = 200;
  for (int i = 0; i < 4; ++i) {
    const std::string user = "u" + std::to_string(i);
    offerCamera(user, "cam-" + user, {1, 2, 3});
    conference->addOrUpdateParticipantStream(audioStream(user, "mic-" + user));
  }
  MsgLoop loop;
  loop.init();
  std::atomic<bool> done{false};
  std::thread volumes([&] {
    while (!done.load()) {
      int32_t average = 0;
      int32_t count = 0;
      conference->collectAudioVolumes(&average, &count);
    }
  });
  std::thread views([&] {
    int view = 0;
    while (!done.load()) {
      conference->startRemoteVideoSink("u1", &view, false);
      std::vector<std::string> video;
      std::vector<std::string> screen;
      conference->stopAllRemoteViews(5, video, screen);
      conference->setRemoteVideoRenderCallback("u2", 1, 1, 0, nullptr);
    }
  });
  std::promise<void> finished;
  for (int round = 0; round < kRounds; ++round) {
    loop.postTask([this, round] {
      const std::string user = "u" + std::to_string(round % 4);
      conference->subscribeVideo(user, round % 2 ? "h" : "l");
      conference->subscribeAudio(user, "");
      // Completes the subscription at once, so that the volume thread has confirmed streams to
      // query.
      conference->onSubscribeResult(0, user, "mic-" + user, 2);
      if (round % 3 == 0) conference->unsubscribeAudio(user, "");
      if (round % 5 == 0) conference->unsubscribeVideo(user);
      // Rounds 0, 7 and 14 pass false and rounds 3, 10 and 17 pass true, so the caching mode keeps
      // flipping between the subscriptions.
      if (round % 7 == 0) conference->doCacheSubscribeRequests(false);
      if (round % 7 == 3) conference->doCacheSubscribeRequests(true);
    });
  }
  // Queued behind all the rounds, so once it has run, their work is done.
  loop.postTask([&] { finished.set_value(); });
  finished.get_future().wait();
  // The helper threads are stopped and joined before the loop is released and the locals they
  // refer to go out of scope.
  done.store(true);
  volumes.join();
  views.join();
  loop.release();
  // The volume thread must have reached the room core at least once. Beyond that, the test passes
  // by finishing without a crash or a deadlock.
  EXPECT_GT(manager->count("getLocalMixedAudioLevel"), 0u);
}

// Decoding threads push frames through the consumers while the loop
// subscribes, resets and unsubscribes, an application thread changes render
// callbacks and the watermark, and the conference goes away under them.
TEST_F(ConferenceVideoTest, FramesFlowWhileStreamsChangeAndTheConferenceIsDestroyed) {
  constexpr int kRounds = 60;
  // These shared references keep the sources alive after the conference is gone, so the decoders
  // always have something valid to push into.
  std::vector<std::shared_ptr<RemoteVideoSource>> sources;
  for (int i = 0; i < 3; ++i) {
    const std::string user = "u" + std::to_string(i);
    sources.push_back(offerCamera(user, "cam-" + user));
    sources.push_back(offerScreen(user, "scr-" + user));
  }
  CountingRenderCallback everyone;
  CountingRenderCallback own;
  std::atomic<bool> done{false};
  std::atomic<bool> applicationDone{false};
  std::vector<std::thread> decoders;
  for (const auto& source : sources) {
    // The source is captured by value, giving each thread its own reference; the stop flag is
    // shared by reference and outlives the threads, which are joined below.
    decoders.emplace_back([&done, source] {
      while (!done.load()) {
        pushI420(*source, 16, 16);
        std::this_thread::yield();
      }
    });
  }
  std::thread application([&] {
    int view = 0;
    for (int i = 0; !applicationDone.load(); ++i) {
      conference->startRemoteVideoSink("u1", &view, i % 2 == 0);
      conference->startRemoteScreenSink("u2", &view, false);
      // Every third pass targets "all", the others "u0", and the callback alternates. The next
      // line removes the user's own entry again, so the wiring keeps switching between the two.
      conference->setRemoteVideoRenderCallback(i % 3 ? "u0" : "all", 1, 1, 0, i % 2 ? &own : &everyone);
      conference->setRemoteVideoRenderCallback("u0", 1, 1, 0, nullptr);
      // On in one pass out of sixteen and off in the other fifteen, so filters come and go while
      // frames pass through the consumers.
      conference->enableWatermark(i % 16 == 0, "ext");
    }
  });
  MsgLoop loop;
  loop.init();
  std::promise<void> finished;
  for (int round = 0; round < kRounds; ++round) {
    loop.postTask([this, round] {
      const std::string user = "u" + std::to_string(round % 3);
      conference->subscribeVideo(user, round % 2 ? "h" : "m");
      conference->subscribeScreen(user);
      conference->muteRemoteStream(user, 5, round % 4 == 0, "");
      // The user is also picked by round % 3, so the screen unsubscription always falls on "u0".
      // The reset every fifth round and the camera unsubscription every seventh move across all
      // three users.
      if (round % 3 == 0) conference->unsubscribeScreen(user);
      if (round % 5 == 0) conference->resetRemoteVideoSinks({user});
      if (round % 7 == 0) conference->unsubscribeVideo(user);
    });
  }
  loop.postTask([&] { finished.set_value(); });
  finished.get_future().wait();
  // The facade's own lock keeps the application's calls off a conference it
  // drops; the decoders know nothing of it.
  applicationDone.store(true);
  application.join();
  // The conference is destroyed on the loop thread, where its subscriptions were made, while the
  // decoders are still pushing frames.
  loop.postTask([this] { conference.reset(); });
  // The posted reset has to run before the loop ends, which the final null check confirms.
  loop.release();
  // The decoders stop only now, so frames keep arriving before, during and after the destruction.
  done.store(true);
  for (std::thread& decoder : decoders) decoder.join();
  EXPECT_EQ(conference, nullptr);
}

}  // namespace
}  // namespace mervo
