// The facade's audio frame callbacks on the one frame sink (compatibility,
// formats, the pre-processed microphone's road from registration to frames,
// per-user remote audio, calls from inside a frame callback), the
// system-audio loopback's publication rules, and the audio effect manager
// with its music mix.

#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/include/private/nq_rtc_audio_frame_callback_sink.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_audio_effect_manager.h"
#include "mervo/mervo_sdk/src/nq_rtc_audio_frame_callback_sink_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_entry_extra.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_test_support.h"
#include "mervo/modules/core/room/room.h"
#include "mervo/modules/core/testing/recording_room_manager.h"
#include "mervo/modules/media_consumer/mix_music_consumer.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/mac/mac_microphone_source.h"
#include "mervo/modules/media_source/mac/share_audio_source.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/pre_processed_audio_source.h"
#include "mervo/modules/media_source/remote_audio_source.h"
#include "mervo/modules/media_source/source_callback.h"
#include "mervo/modules/sink/mac/speaker_test_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <map>
#include <tuple>
#include <cmath>
#include <condition_variable>
#include <future>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;
using testing::RecordingPlayCallback;
using testing::RecordingRoomManager;
using testing::RoomManagerCall;
using Texts = std::vector<std::string>;

constexpr const char* kRoom = "r1";
// PreProcessedFeed builds its registry key from this same id, so the tone it feeds belongs to the
// user the facade is entered as.
constexpr const char* kUser = "me";

// The match is on a substring, so an expected text can stop before a part that changes from run to
// run, such as the pointer after "callback: 0x".
bool logged(const std::string& text) {
  for (const auto& line : MediaLogCapture::lines())
    if (line.message.find(text) != std::string::npos) return true;
  return false;
}

// Counts lines, not occurrences: a line that holds the text twice adds one.
size_t loggedCount(const std::string& text) {
  size_t n = 0;
  for (const auto& line : MediaLogCapture::lines())
    if (line.message.find(text) != std::string::npos) ++n;
  return n;
}

// The copies keep the recorded order, so back() on the result is the latest call of that
// operation. The result is empty when there was none, and back() needs at least one.
std::vector<RoomManagerCall> callsOf(RecordingRoomManager& room, const std::string& operation) {
  std::vector<RoomManagerCall> out;
  for (const RoomManagerCall& call : room.calls())
    if (call.operation == operation) out.push_back(call);
  return out;
}

MERVOAudioFrameFormat format(int32_t rate, int32_t channels, int32_t depth = 16) {
  MERVOAudioFrameFormat f;
  f.sample_rate = rate;
  f.channel = channels;
  f.bit_depth = depth;
  return f;
}

// The facade over a recording room manager, its protected state reachable.
// Tests keep it on the heap: the sanitizer would join the lock orders of
// facades that happen to share a stack address.
class FrameFacade : public testing::LoopFacade {
 public:
  // The factory given to the base copies the pointer before room_ takes it over by move, since a
  // base is initialized ahead of the members. The default argument is evaluated anew for each
  // construction, so two facades don't share a recorder unless a test passes one in.
  explicit FrameFacade(bool inRoom, std::shared_ptr<RecordingRoomManager> room = std::make_shared<RecordingRoomManager>())
      : LoopFacade([room] { return room; }), room_(std::move(room)) {
    // In place before enter(), and so before a test can start the microphone on this facade.
    setMicSourceFactory([] { return std::make_shared<MacMicrophoneSource>(); });
    if (inRoom) enter();
  }

  using NqRTCCloudImpl::audioFrameCallbackSink;
  using NqRTCCloudImpl::conferenceInstance;
  using NqRTCCloudImpl::localPublication;
  using NqRTCCloudImpl::loopbackSource;
  using NqRTCCloudImpl::musicConsumer;
  using NqRTCCloudImpl::pendingPublishRequests;
  using NqRTCCloudImpl::preProcessedMicCallback;
  using NqRTCCloudImpl::preProcessedScreenAudioCallback;
  using NqRTCCloudImpl::publicationIdOf;
  using NqRTCCloudImpl::setDeviceErrorTarget;
  using NqRTCCloudImpl::setLoopbackSourceFactory;
  using NqRTCCloudImpl::publishAfterSwitchRole;
  using NqRTCCloudImpl::setAnchor;
  using NqRTCCloudImpl::unpublishForAudience;

  // The reference stays valid for as long as the facade holds its share of the room manager.
  RecordingRoomManager& room() { return *room_; }
  std::shared_ptr<NqRTCCoreCallback> hub() { return coreCallback(); }
  std::thread::id loopThread() { return msgLoop()->getThreadId(); }

  // Returns without waiting for the task. The removal test depends on this: it posts a task that
  // blocks the loop and then goes on itself.
  void post(std::function<void()> task) { msgLoop()->postTask(std::move(task)); }
  // Entered without the entry's steps, with a conference of its own.
  void enter() {
    setEntryIds(kUser, kRoom);
    roomInstance();
    // The conference gets the same recording room manager as the facade, so calls made through
    // either end up in one record.
    auto conference = std::make_shared<NqRTCConference>(room_, kUser, "");
    conference->setCurrentRoomId(kRoom);
    setConferenceInstance(conference);
    // Set last, when ids, room and conference are there: from here on the facade counts as being
    // in the room.
    setRoomState(kRoomStateInRoom);
  }
  // Entered through the enter result, as the hub reports it.
  void enterThroughResult() {
    setEntryIds(kUser, kRoom);
    // The state has to be "entering" before the result arrives, as it would be after a real
    // request. Result 0 then makes the facade take up what was waiting for the entry, for example
    // a loopback started earlier.
    setRoomState(kRoomStateEntering);
    roomInstance();
    onLoop([this] { onEnterRoom(0); });
  }
  void exitNow() {
    // The drain lets the loop finish its share of the exit before the test looks at the outcome.
    exitRoom();
    drain();
  }

 private:
  std::shared_ptr<RecordingRoomManager> room_;
};

// The engine's side of the pre-processed microphone of user "me": while fed,
// the registry's source hands out a 1 kHz tone in 10 ms blocks of 48 kHz
// stereo on its own thread, as it does once acquisition is on.
class PreProcessedFeed {
 public:
  // The source comes from the process-wide registry and not from a facade, so a feed can be made
  // before or after the facade that uses it.
  PreProcessedFeed()
      : source_(std::dynamic_pointer_cast<PreProcessedAudioSource>(
            MediaRegistry::GetInstance().getPreProcessedMicAudioSource(makeMicAudioKey(kUser)))) {
    // A pull already under way when the function is removed still finishes,
    // so the function owns what it touches.
    source_->SetPullDataCb([state = state_](AudioFrame* frame, uint32_t* more) {
      {
        // The lock covers the counter alone. The tone is computed outside it, so a thread in
        // waitForMorePulls is not held up by the sine loop.
        std::lock_guard<std::mutex> lock(state->mutex);
        ++state->pulls;
      }
      state->pulled.notify_all();
      auto* samples = reinterpret_cast<int16_t*>(frame->data_);
      // 480 steps are 10 ms at 48 kHz. Left and right are interleaved and equal: step i fills
      // samples 2i and 2i + 1. One period of the tone is 48 steps, so in the first block step 12
      // is a quarter period and gives the peak of 8000.
      for (int i = 0; i < 480; ++i) {
        const auto value =
            static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * (state->phase + i) / 48000.0));
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
      }
      // A block holds exactly ten periods of 48 samples, so the tone runs on without a jump from
      // one block to the next.
      state->phase += 480;
      // The length is in bytes: 480 steps x 2 channels x 2 bytes = 1920. The buffer behind data_
      // must have room for that much. Rate and channel count are left as the source set them.
      frame->length_ = 1920;
      *more = 0;
    });
    (void)source_->Start();
  }
  ~PreProcessedFeed() {
    (void)source_->Stop();
    source_->RemovePullDataCb();
  }
  // Waits, without a time limit, until n more blocks were handed out.
  void waitForMorePulls(int64_t n) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    // The goal is relative to the count at the time of the call and is read under the lock: with 7
    // pulls so far and n = 5 the wait ends at 12. The predicate covers spurious wakeups and pulls
    // that arrive before the wait starts. The source has to be running, otherwise the wait does
    // not end.
    const int64_t until = state_->pulls + n;
    state_->pulled.wait(lock, [&] { return state_->pulls >= until; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable pulled;
    int64_t pulls = 0;
    int64_t phase = 0;  // only on the source's thread
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<PreProcessedAudioSource> source_;
};

class NqRTCCloudImplFrameCallbackTest : public testing::FacadeDevicesTest {};

// ---- One sink, two generations of callbacks.

enum class Call { Combined, CombinedNull, Mic, MicNull, Screen, Mix, MixNull, User, UserNull, PreMic };

// Every row gets a new facade and walks it through its steps. The return value is checked after
// each step, the sink's mode and identity once at the end, after the loop has been drained.
TEST_F(NqRTCCloudImplFrameCallbackTest, TheCombinedAndThePerSourceCallbacksExcludeEachOtherOnTheOneSink) {
  struct Step {
    Call call;
    int32_t result;
  };
  // A null refusal means that no log line is checked. The mode is a set of bits, and 0 covers both
  // an empty sink and no sink.
  struct Row {
    const char* name;
    std::vector<Step> steps;
    uint32_t modeAfter;   // the sink's mode at the end
    bool sinkReplaced;    // the last step left another sink than the one before it
    const char* refusal;  // the error line of a refused step
  };
  const Row rows[] = {
      {"a null callback on a new facade makes an empty sink that the combined callback then replaces",
       {{Call::MicNull, 0}, {Call::Combined, 0}}, ORIGIN_AUDIOFRAME_CALLBACK, true, nullptr},
      {"the combined callback is refused while a per-source callback is set",
       {{Call::Mic, 0}, {Call::Combined, -1}}, LOCAL_MIC_AUDIOFRAME_CALLBACK, false,
       "setAudioFrameCallback is not support, this is not incompatible with "
       "setLocalAudioFrameCallback/setRemoteUserAudioFrameCallback/setRemoteMixAudioFrameCallback"},
      {"the combined callback is accepted once the local and mix callbacks are removed",
       {{Call::Mic, 0}, {Call::Mix, 0}, {Call::MicNull, 0}, {Call::MixNull, 0}, {Call::Combined, 0}},
       ORIGIN_AUDIOFRAME_CALLBACK, true, nullptr},
      {"a removed per-user callback leaves no bit behind: the combined callback is accepted",
       {{Call::User, 0}, {Call::UserNull, 0}, {Call::Combined, 0}}, ORIGIN_AUDIOFRAME_CALLBACK, true, nullptr},
      {"a per-source callback is refused while the combined one is set",
       {{Call::Combined, 0}, {Call::Screen, -1}}, ORIGIN_AUDIOFRAME_CALLBACK, false,
       "setLocalScreenAudioFrameCallback is not support, this is not incompatible with setAudioFrameCallback"},
      {"the mix is refused while the combined one is set",
       {{Call::Combined, 0}, {Call::Mix, -1}}, ORIGIN_AUDIOFRAME_CALLBACK, false,
       "setRemoteMixAudioFrameCallback this interface is not support, this is not incompatible with "
       "setAudioFrameCallback"},
      {"a null combined callback drops the combined sink and makes none",
       {{Call::Combined, 0}, {Call::CombinedNull, 0}}, 0, true, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto facade = std::make_unique<FrameFacade>(true);
    testing::RecordingCombinedCallback combined;
    RecordingPlayCallback play;
    MediaLogCapture capture(kLogInfo);
    std::shared_ptr<NqRTCAudioFrameCallbackSink> before;
    for (const Step& step : row.steps) {
      // Overwritten at every step, so after the loop it holds the sink as it was just before the
      // last step. In the first row that is the empty sink made by the null microphone callback.
      before = facade->audioFrameCallbackSink();
      int32_t result = 0;
      switch (step.call) {
        case Call::Combined: result = facade->setAudioFrameCallback(&combined); break;
        case Call::CombinedNull: result = facade->setAudioFrameCallback(nullptr); break;
        case Call::Mic: result = facade->setLocalMicAudioFrameCallback(&play, nullptr); break;
        case Call::MicNull: result = facade->setLocalMicAudioFrameCallback(nullptr, nullptr); break;
        case Call::Screen: result = facade->setLocalScreenAudioFrameCallback(&play, nullptr); break;
        case Call::Mix: result = facade->setRemoteMixAudioFrameCallback(&play, nullptr); break;
        case Call::MixNull: result = facade->setRemoteMixAudioFrameCallback(nullptr, nullptr); break;
        case Call::User:
          result = facade->setRemoteUserAudioFrameCallback("u1", MERVOAudioType_MIC, &play, nullptr);
          break;
        case Call::UserNull:
          result = facade->setRemoteUserAudioFrameCallback("u1", MERVOAudioType_MIC, nullptr, nullptr);
          break;
        case Call::PreMic: result = facade->setLocalPreProcessedMicAudioFrameCallback(&play, nullptr); break;
      }
      EXPECT_EQ(result, step.result);
    }
    facade->drain();
    const std::shared_ptr<NqRTCAudioFrameCallbackSink> after = facade->audioFrameCallbackSink();
    EXPECT_EQ(after ? after->callbackTypes() : 0u, row.modeAfter);
    // The test still owns the former sink through "before", so a new sink cannot have been given
    // the same address. Different pointers therefore do mean different sinks.
    EXPECT_EQ(after != before, row.sinkReplaced);
    if (row.refusal) {
      // The capture is made anew for each row, so the count covers this row's steps alone: one
      // refused step, one line.
      EXPECT_EQ(loggedCount(row.refusal), 1u);
    }
  }
}

// ---- The pre-processed microphone.

TEST_F(NqRTCCloudImplFrameCallbackTest, PreProcessedMicCallbackBeforeEntryIsStoredAndItsFramesFollowThePublication) {
  auto facade = std::make_unique<FrameFacade>(false);
  RecordingPlayCallback callback;
  std::atomic<std::thread::id> deliveryThread{};
  // Runs on the thread that delivers the frame, while the test's thread reads the value later,
  // hence the atomic.
  callback.hook = [&](MERVOAudioFrame*) { deliveryThread.store(std::this_thread::get_id()); };
  // The tone is available from the beginning. What keeps frames away until the publication is that
  // the facade has not yet asked for them.
  PreProcessedFeed feed;
  MediaLogCapture capture(kLogInfo);
  const MERVOAudioFrameFormat transcription = format(16000, 1);

  // Before entry: only stored.
  EXPECT_EQ(facade->setLocalPreProcessedMicAudioFrameCallback(&callback, &transcription), 0);
  facade->drain();
  EXPECT_TRUE(logged("setLocalPreProcessedMicAudioFrameCallback, param sample rate: 16000, channel: 1, bitdepth: 16"));
  // The line prints the two things the facade needs, the user id and the publication id. Before
  // entry the user id is blank, and -1 stands for "no publication".
  EXPECT_TRUE(logged("invalid current userid  or local mic audio publication id -1"));
  EXPECT_EQ(facade->audioFrameCallbackSink(), nullptr);
  EXPECT_TRUE(callsOf(facade->room(), "enableAudioProcessedFrameAcquisition").empty());

  // Entered without a microphone: still waiting.
  facade->enterThroughResult();
  // Nobody called the setter again: the enter result itself retried the stored callback. The user
  // id is now known, and just the publication id is still -1.
  EXPECT_TRUE(logged("invalid current userid me or local mic audio publication id -1"));
  EXPECT_EQ(facade->audioFrameCallbackSink(), nullptr);

  // The microphone's publication brings the frames, without a further call.
  facade->startLocalAudio(MERVOAudioQuality(1));
  facade->drain();
  // publicationIdOf gives -1 as long as there is no publication, so the checks below would mean
  // nothing without this one.
  const int64_t micId = facade->publicationIdOf(NqRTCCloudImpl::kRequestMicAudio);
  ASSERT_NE(micId, -1);
  const auto acquisitions = callsOf(facade->room(), "enableAudioProcessedFrameAcquisition");
  ASSERT_EQ(acquisitions.size(), 1u);
  // The numbers of this call are the publication id and the switch, 1 for on and 0 for off.
  // Exactly one call shows that the two earlier attempts did not reach the room manager.
  EXPECT_EQ(acquisitions[0].numbers, (std::vector<int64_t>{micId, 1}));
  EXPECT_TRUE(logged("enableAudioProcessedFrameAcquisition with true of mic audio for "
                     "setLocalPreProcessedMicAudioFrameCallback"));
  // Ten frames rather than one, so that the format is seen to hold over a run of blocks.
  callback.waitFor(10);
  for (const testing::Delivery& d : callback.deliveries()) {
    EXPECT_EQ(d.kind, kMERVOAudioFramePreProcessedMic);
    EXPECT_TRUE(d.nullUser);
    // 10 ms at 16 kHz are 160 samples; with one channel of 2 bytes each that makes 320 bytes, down
    // from the 1920 the feed hands out.
    EXPECT_EQ(d.length, 320u);
    EXPECT_EQ(d.rate, 16000u);
    EXPECT_EQ(d.channels, 1u);
  }
  // Frames arrive neither on the application's thread nor on the facade's loop, so a callback
  // cannot rely on being serialized with work on either of them.
  EXPECT_NE(deliveryThread.load(), std::this_thread::get_id());
  EXPECT_NE(deliveryThread.load(), facade->loopThread());

  // Removal switches the acquisition off and forgets the callback.
  facade->setLocalPreProcessedMicAudioFrameCallback(nullptr, nullptr);
  facade->drain();
  // The last call switches the same publication off: same id, switch 0.
  EXPECT_EQ(callsOf(facade->room(), "enableAudioProcessedFrameAcquisition").back().numbers,
            (std::vector<int64_t>{micId, 0}));
  EXPECT_EQ(facade->preProcessedMicCallback().callback, nullptr);
}


// The application may destroy its callback once the removal has returned,
// even while the loop is still busy with earlier work.
TEST_F(NqRTCCloudImplFrameCallbackTest, NoPreProcessedFrameReachesACallbackAfterItsRemovalReturned) {
  auto facade = std::make_unique<FrameFacade>(true);
  facade->startLocalAudio(MERVOAudioQuality(1));
  facade->drain();
  PreProcessedFeed feed;
  RecordingPlayCallback callback;
  const MERVOAudioFrameFormat transcription = format(16000, 1);
  // Acquisition is already running here, with frames seen, so the removal below meets a source
  // that is really delivering.
  facade->setLocalPreProcessedMicAudioFrameCallback(&callback, &transcription);
  facade->drain();
  callback.waitFor(3);
  std::promise<void> release;
  // A std::function needs a copyable task, and a plain future can only be moved. The shared future
  // is captured by value instead.
  std::shared_future<void> released = release.get_future().share();
  facade->post([released] { released.wait(); });
  // The loop is stuck in the task above, so whatever the facade posts to it cannot run yet. For
  // the frames to end with this call, the callback has to be cut off on the caller's own thread
  // before the method returns.
  EXPECT_EQ(facade->setLocalPreProcessedMicAudioFrameCallback(nullptr, nullptr), 0);
  // Read after the return, not before: a frame may still be delivered while the removal is in
  // progress, but from this point the number must stand still.
  const size_t atRemoval = callback.count();
  // Five more pulls prove that the source kept producing, about 50 ms of sound, while nothing
  // reached the callback. Without the wait an unchanged count could merely mean that no block was
  // due.
  feed.waitForMorePulls(5);
  EXPECT_EQ(callback.count(), atRemoval);
  // Must come before the drain, which would otherwise wait for a loop that is itself waiting for
  // this promise.
  release.set_value();
  facade->drain();
  EXPECT_EQ(callback.count(), atRemoval);
  // The part left to the loop, switching the acquisition off, is done once the loop is free again.
  EXPECT_EQ(callsOf(facade->room(), "enableAudioProcessedFrameAcquisition").back().numbers.back(), 0);
}

// A published microphone with the feed running, ready for the pre-processed callback.
struct PublishedMic {
  // The body runs after both members are constructed, so the feed is already going when the
  // microphone is started.
  PublishedMic() : facade(std::make_unique<FrameFacade>(true)) {
    facade->startLocalAudio(MERVOAudioQuality(1));
    facade->drain();
  }
  // Members are destroyed in reverse order: the feed stops first, and then the facade goes.
  // Swapping the two would leave the tone running while the facade is torn down.
  std::unique_ptr<FrameFacade> facade;
  PreProcessedFeed feed;
};

// The expected length follows from the delivered format: samples in 10 ms x channels x 2 bytes.
// Stereo at 32 kHz gives 320 x 2 x 2 = 1280. Since the sample size stays at 2 bytes, bit depths 8
// and 32 give the same 320 bytes as depth 16.
TEST_F(NqRTCCloudImplFrameCallbackTest, PreProcessedFramesComeInTheAskedRateAndChannelsAndAlways16Bit) {
  struct Row {
    const char* name;
    std::vector<std::optional<MERVOAudioFrameFormat>> calls;  // none: a null pointer
    uint32_t length;
    uint32_t rate;
    uint32_t channels;
    // Can differ from the delivered rate. With 3 channels the frames fall back to 48 kHz stereo,
    // yet the asked 16000 stays stored. In the last row the null format changes the delivery to 48
    // kHz stereo and leaves the 16000 of the first call in place.
    int32_t storedRate;  // the stored format after the calls
  };
  const Row rows[] = {
      {"the meeting client's format: 160 samples of 16 kHz mono", {format(16000, 1)}, 320, 16000, 1, 16000},
      {"bit depth 8 still gives 16-bit samples", {format(16000, 1, 8)}, 320, 16000, 1, 16000},
      {"bit depth 32 still gives 16-bit samples", {format(16000, 1, 32)}, 320, 16000, 1, 16000},
      {"3 channels give the source's own format", {format(16000, 3)}, 1920, 48000, 2, 16000},
      {"stereo at 32 kHz", {format(32000, 2)}, 1280, 32000, 2, 32000},
      {"a null format uses the default once and keeps the stored one", {format(16000, 1), std::nullopt}, 1920, 48000,
       2, 16000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PublishedMic mic;
    RecordingPlayCallback callback;
    for (const auto& given : row.calls) {
      // An absent format becomes a null pointer here, which the facade treats differently from a
      // given one.
      mic.facade->setLocalPreProcessedMicAudioFrameCallback(&callback, given ? &*given : nullptr);
      mic.facade->drain();
    }
    // Taken after the drain, so the last call's format is in force. The wait is for a total, so
    // three more than the count so far makes sure that the frame looked at below is one delivered
    // under that format, even in the row with two calls.
    const size_t before = callback.count();
    callback.waitFor(before + 3);
    const testing::Delivery last = callback.deliveries().back();
    EXPECT_EQ(last.length, row.length);
    EXPECT_EQ(last.rate, row.rate);
    EXPECT_EQ(last.channels, row.channels);
    EXPECT_EQ(mic.facade->preProcessedMicCallback().format.sample_rate, row.storedRate);
    // The callback is declared after the microphone and so is destroyed first. Without the removal
    // the feed, still running, would deliver into an object that no longer exists.
    mic.facade->setLocalPreProcessedMicAudioFrameCallback(nullptr, nullptr);
    mic.facade->drain();
  }
}

TEST_F(NqRTCCloudImplFrameCallbackTest, StoredPreProcessedCallbackFollowsAPublicationReplayedAtRecovery) {
  auto facade = std::make_unique<FrameFacade>(true);
  PreProcessedFeed feed;
  RecordingPlayCallback callback;
  const MERVOAudioFrameFormat transcription = format(16000, 1);
  // In the room but without a microphone: the callback and its format are stored and nothing is
  // acquired.
  facade->setLocalPreProcessedMicAudioFrameCallback(&callback, &transcription);
  facade->drain();
  // Down: the microphone's publish is parked, so there is still nothing to
  // acquire from.
  facade->linkDown();
  facade->startLocalAudio(MERVOAudioQuality(1));
  facade->drain();
  EXPECT_TRUE(callsOf(facade->room(), "enableAudioProcessedFrameAcquisition").empty());
  // At recovery the replayed publication gets the acquisition and the frames
  // without a call of the application.
  facade->linkUp();
  const int64_t micId = facade->publicationIdOf(NqRTCCloudImpl::kRequestMicAudio);
  ASSERT_NE(micId, -1);
  const auto acquisitions = callsOf(facade->room(), "enableAudioProcessedFrameAcquisition");
  ASSERT_EQ(acquisitions.size(), 1u);
  EXPECT_EQ(acquisitions[0].numbers, (std::vector<int64_t>{micId, 1}));
  callback.waitFor(3);
  // 320 bytes is 16 kHz mono. The format was therefore stored along with the callback; the default
  // would have given 1920.
  EXPECT_EQ(callback.deliveries().back().length, 320u);
}

TEST_F(NqRTCCloudImplFrameCallbackTest, RemovingThePreProcessedScreenCallbackKeepsTheMicrophoneOne) {
  PublishedMic mic;
  RecordingPlayCallback micCallback;
  RecordingPlayCallback screenCallback;
  const MERVOAudioFrameFormat transcription = format(16000, 1);
  mic.facade->setLocalPreProcessedMicAudioFrameCallback(&micCallback, &transcription);
  // Set without a format and without a screen-audio publication, next to a microphone callback
  // that is already active. The two are stored apart, and the checks below hold them to that.
  mic.facade->setLocalPreProcessedScreenAudioFrameCallback(&screenCallback, nullptr);
  mic.facade->drain();
  // No screen-audio publication: only stored.
  EXPECT_EQ(mic.facade->preProcessedScreenAudioCallback().callback, &screenCallback);
  mic.facade->setLocalPreProcessedScreenAudioFrameCallback(nullptr, nullptr);
  mic.facade->drain();
  EXPECT_EQ(mic.facade->preProcessedScreenAudioCallback().callback, nullptr);
  EXPECT_EQ(mic.facade->preProcessedMicCallback().callback, &micCallback);
  // Counted after the removal, so the three further frames are ones the microphone callback
  // received without its screen counterpart.
  const size_t delivered = micCallback.count();
  micCallback.waitFor(delivered + 3);
  EXPECT_EQ(screenCallback.count(), 0u);
}

// ---- Calls from inside a frame callback.

TEST_F(NqRTCCloudImplFrameCallbackTest, SlotsCalledFromInsideAFrameCallbackAreRefusedAndFramesGoOn) {
  // A row names a setter, calls it from within a frame delivery and gives the line that refuses
  // it. The call gets one callback of either kind and uses the one its setter takes.
  struct Row {
    const char* name;
    std::function<int32_t(FrameFacade&, NqRTCAudioFramePlayCallback*, NqRTCAudioFrameCallback*)> call;
    const char* line;
  };
  const Row rows[] = {
      {"setAudioFrameCallback", [](FrameFacade& f, auto*, auto* combined) { return f.setAudioFrameCallback(combined); },
       "setAudioFrameCallback called from inside an audio frame callback, refused"},
      {"setLocalMicAudioFrameCallback", [](FrameFacade& f, auto* play, auto*) { return f.setLocalMicAudioFrameCallback(play, nullptr); },
       "setLocalMicAudioFrameCallback called from inside an audio frame callback, refused"},
      {"setLocalScreenAudioFrameCallback", [](FrameFacade& f, auto* play, auto*) { return f.setLocalScreenAudioFrameCallback(play, nullptr); },
       "setLocalScreenAudioFrameCallback called from inside an audio frame callback, refused"},
      {"setRemoteMixAudioFrameCallback", [](FrameFacade& f, auto* play, auto*) { return f.setRemoteMixAudioFrameCallback(play, nullptr); },
       "setRemoteMixAudioFrameCallback called from inside an audio frame callback, refused"},
      {"setRemoteUserAudioFrameCallback",
       [](FrameFacade& f, auto* play, auto*) {
         return f.setRemoteUserAudioFrameCallback("u1", MERVOAudioType_MIC, play, nullptr);
       },
       "setRemoteUserAudioFrameCallback called from inside an audio frame callback, refused"},
      {"the pre-processed microphone callback removing itself",
       [](FrameFacade& f, auto*, auto*) { return f.setLocalPreProcessedMicAudioFrameCallback(nullptr, nullptr); },
       "setLocalPreProcessedMicAudioFrameCallback called from inside an audio frame callback, refused"},
      {"setLocalPreProcessedScreenAudioFrameCallback",
       [](FrameFacade& f, auto* play, auto*) { return f.setLocalPreProcessedScreenAudioFrameCallback(play, nullptr); },
       "setLocalPreProcessedScreenAudioFrameCallback called from inside an audio frame callback, refused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PublishedMic mic;
    MediaLogCapture capture(kLogInfo);
    RecordingPlayCallback callback;
    RecordingPlayCallback other;
    testing::RecordingCombinedCallback combined;
    // Starts at 1, which is neither success (0) nor refusal (-1). If the hook did not run, the
    // check for -1 would fail instead of passing by accident.
    std::atomic<int32_t> result{1};
    std::atomic<bool> once{false};
    callback.hook = [&](MERVOAudioFrame*) {
      // The hook runs for every frame, but just the first one makes the call: exchange returns the
      // old value, false once and true from then on. This is also why the refusal is expected
      // exactly once in the log.
      if (once.exchange(true)) return;
      result.store(row.call(*mic.facade, &other, &combined));
    };
    const MERVOAudioFrameFormat transcription = format(16000, 1);
    mic.facade->setLocalPreProcessedMicAudioFrameCallback(&callback, &transcription);
    mic.facade->drain();
    // The first frame made the refused call; four more show that the delivery neither stopped nor
    // locked up because of it.
    callback.waitFor(5);
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(loggedCount(row.line), 1u);
    mic.facade->drain();
    // The drain comes first so that a change posted in spite of the refusal would show here.
    EXPECT_EQ(mic.facade->preProcessedMicCallback().callback, &callback);
    callback.hook = nullptr;
    // Made from the test's thread this time. It is needed before the row ends, since the callback
    // is destroyed ahead of the microphone and its feed.
    mic.facade->setLocalPreProcessedMicAudioFrameCallback(nullptr, nullptr);
    mic.facade->drain();
  }
}

// ---- Remote users.

TEST_F(NqRTCCloudImplFrameCallbackTest, PerUserCallbackConnectsTheStreamsOfItsUserAndType) {
  // The two flags say which of the user's streams must end up with a model in the sink. The line
  // is a beginning only, because the pointer that follows differs between runs.
  struct Row {
    const char* name;
    const char* userId;
    MERVOAudioType type;
    bool micBound;
    bool screenBound;
    const char* line;
  };
  const Row rows[] = {
      {"one user's microphone audio", "u", MERVOAudioType_MIC, true, false,
       "setRemoteUserAudioFrameCallback In, user id: u, callback: 0x"},
      {"a null user id is everybody's screen audio (type 3)", nullptr, static_cast<MERVOAudioType>(3), false, true,
       "setRemoteUserAudioFrameCallback In, user id: all, callback: 0x"},
      {"an empty user id is everybody's microphone audio", "", MERVOAudioType_MIC, true, false,
       "setRemoteUserAudioFrameCallback In, user id: all, callback: 0x"},
      {"any type but 1 is screen audio", "u", static_cast<MERVOAudioType>(7), false, true,
       "setRemoteUserAudioFrameCallback In, user id: u, callback: 0x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto facade = std::make_unique<FrameFacade>(true);
    MediaLogCapture capture(kLogInfo);
    std::shared_ptr<NqRTCConference> conference = facade->conferenceInstance();
    conference->enableAutoPlayer(false);
    std::vector<std::string> keys;
    // The user has both a microphone and a screen stream, so a row shows the wanted one connected
    // and also the other one left alone.
    for (const auto& [streamId, source] :
         std::vector<std::pair<std::string, AudioSourceType>>{{"mic-u", AudioSourceType::kMic},
                                                              {"sha-u", AudioSourceType::kScreen}}) {
      conference->addOrUpdateParticipantStream(testing::audioStream("u", streamId, source));
      // The key joins the local user with the stream id. The sources go into the process-wide
      // registry, so the keys are kept for taking them out again at the end.
      const std::string key = makeRemoteSourceKey(kUser, streamId);
      MediaRegistry::GetInstance().addRemoteAudioSource(key, std::make_shared<RemoteAudioSource>("u", streamId));
      keys.push_back(key);
    }
    // Subscribed before the callback is set: the setter has to connect streams that are already
    // there, not just later ones.
    ASSERT_EQ(conference->subscribeAudio("u", ""), 0);
    RecordingPlayCallback callback;
    EXPECT_EQ(facade->setRemoteUserAudioFrameCallback(row.userId, row.type, &callback, nullptr), 0);
    facade->drain();
    EXPECT_TRUE(logged(row.line));
    const std::shared_ptr<NqRTCAudioFrameCallbackSink> sink = facade->audioFrameCallbackSink();
    ASSERT_NE(sink, nullptr);
    // Models are looked up with 1 for the microphone and 3 for the screen. In the row with type 7
    // the model is found under 3 as well, so the facade maps the type before it reaches the sink.
    EXPECT_EQ(sink->remoteModel("u", 1) != nullptr, row.micBound);
    EXPECT_EQ(sink->remoteModel("u", 3) != nullptr, row.screenBound);
    if (row.micBound || row.screenBound) callback.waitFor(2);
    // The test holds its own share of the conference, which therefore outlives the facade. Its
    // link to the sink is cut first.
    conference->setRemoteAudioSinkCallback(nullptr);
    // Destroyed by hand, because at the end of the scope the callback would go before the facade.
    // The registry's sources are removed after that, when the facade can no longer use them.
    facade.reset();
    for (const std::string& key : keys) MediaRegistry::GetInstance().removeRemoteAudioSource(key);
  }
}


// ---- System-audio loopback.

// Stands in for the loopback capture: starts as told and records the frame
// entries installed on it.
class StandInLoopback : public AudioSource {
 public:
  Status Start() override {
    starts.fetch_add(1);
    return Status();
  }
  Status Pause() override { return Status(); }
  Status Resume() override { return Status(); }
  Status Stop() override {
    stops.fetch_add(1);
    return Status();
  }
  // Entries are kept by id, so installing one under an id already in use replaces the former
  // callback.
  void SetPushMediaDataCb(AudioFrameCallback callback, const std::string& id) override {
    std::lock_guard<std::mutex> lock(mutex);
    entries[id] = std::move(callback);
  }
  void RemovePushMediaDataCb(const std::string& id) override {
    std::lock_guard<std::mutex> lock(mutex);
    entries.erase(id);
  }
  bool hasEntry(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.count(id) != 0;
  }
  // One 10 ms block of 48 kHz stereo to every entry.
  void push() {
    // 480 steps x 2 channels x 2 bytes = 1920 bytes of silence; the receivers are checked for
    // format and count, not for content.
    std::vector<uint8_t> block(1920, 0);
    AudioFrame frame;
    frame.format_ = 1;
    frame.data_ = block.data();
    frame.length_ = 1920;
    frame.sample_rate_ = 48000;
    frame.channels_ = 2;
    // The callbacks run on the caller's thread and under the lock, so the delivery is complete
    // when push() returns. A callback must not install or remove an entry from inside, as the
    // mutex is not recursive.
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [id, callback] : entries) callback(&frame);
  }
  // Counted on whichever thread starts or stops the source and read by the test, hence atomic.
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::mutex mutex;
  std::map<std::string, AudioFrameCallback> entries;
};

enum class Loop { Start, Stop, LinkDown, LinkUp, Enter, MuteOn, MuteOff };

// Rows drive the loopback, the link and the mute, and then compare the publication calls that
// reached the room manager, in order. While the link is down the facade sends none of them; at
// recovery it sends what the final state requires and not a replay of each step.
TEST_F(NqRTCCloudImplFrameCallbackTest, LoopbackPublishesItsScreenAudioOnceAndParksWhileTheLinkIsDown) {
  // The room manager records other operations too. Those outside this list are dropped before the
  // comparison.
  const Texts kept = {"publishAudio", "unpublishAudio", "updateAudioConsumer", "muteLocalAudio"};
  struct Row {
    const char* name;
    bool inRoom;
    std::vector<Loop> steps;
    Texts calls;
    bool publishedAfter;
    // Whether the last publishAudio itself carried the mute. In the row with stop and restart the
    // mute travels with the second publish, so no second muteLocalAudio appears. In the row with
    // two mutes the publish came earlier and is unmuted.
    bool lastPublishMuted;
  };
  const Row rows[] = {
      {"before entry: captured, nothing published", false, {Loop::Start}, {}, false, false},
      {"started before entry: published once at the enter result", false, {Loop::Start, Loop::Enter},
       {"publishAudio"}, true, false},
      {"entered: a second start publishes no more", true, {Loop::Start, Loop::Start}, {"publishAudio"}, true, false},
      {"started and stopped while down: nothing is sent at recovery", true,
       {Loop::LinkDown, Loop::Start, Loop::Stop, Loop::LinkUp}, {}, false, false},
      {"started while down: one publish at recovery", true, {Loop::LinkDown, Loop::Start, Loop::LinkUp},
       {"publishAudio"}, true, false},
      {"stopped while down after an online publish: one unpublish at recovery", true,
       {Loop::Start, Loop::LinkDown, Loop::Stop, Loop::LinkUp}, {"publishAudio", "unpublishAudio"}, false, false},
      {"stopped and started while down: the publication stays and takes the new consumer", true,
       {Loop::Start, Loop::LinkDown, Loop::Stop, Loop::Start, Loop::LinkUp},
       {"publishAudio", "updateAudioConsumer"}, true, false},
      {"muted, stopped and started: the new publication starts muted", true,
       {Loop::Start, Loop::MuteOn, Loop::Stop, Loop::Start}, {"publishAudio", "muteLocalAudio", "unpublishAudio",
                                                              "publishAudio"},
       true, true},
      {"two mutes while down: only the last is sent", true,
       {Loop::Start, Loop::LinkDown, Loop::MuteOn, Loop::MuteOff, Loop::LinkUp}, {"publishAudio", "muteLocalAudio"},
       true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto facade = std::make_unique<FrameFacade>(row.inRoom);
    auto loopback = std::make_shared<StandInLoopback>();
    // Every start gets the same object, so its counter adds up over a row with several starts.
    facade->setLoopbackSourceFactory([loopback] { return loopback; });
    for (Loop step : row.steps) {
      switch (step) {
        case Loop::Start: facade->startSystemAudioLoopback(); break;
        case Loop::Stop: facade->stopSystemAudioLoopback(); break;
        case Loop::LinkDown: facade->linkDown(); break;
        case Loop::LinkUp: facade->linkUp(); break;
        case Loop::Enter: facade->enterThroughResult(); break;
        case Loop::MuteOn: facade->muteLocalScreenAudio(true); break;
        case Loop::MuteOff: facade->muteLocalScreenAudio(false); break;
      }
      // Draining after each step fixes the order: a step has taken effect on the loop before the
      // next one is issued.
      facade->drain();
    }
    Texts calls;
    for (const std::string& op : facade->room().operations())
      if (std::find(kept.begin(), kept.end(), op) != kept.end()) calls.push_back(op);
    EXPECT_EQ(calls, row.calls);
    EXPECT_GE(loopback->starts.load(), 1);
    EXPECT_EQ(facade->localPublication(NqRTCCloudImpl::kRequestScreenAudio).published != 0, row.publishedAfter);
    const auto publishes = callsOf(facade->room(), "publishAudio");
    for (const RoomManagerCall& publish : publishes) {
      // any_cast needs the exact tuple type that was recorded and throws on any difference, so
      // this type must follow a change in the arguments of publishAudio.
      const auto& args = std::any_cast<const std::tuple<std::string, std::shared_ptr<AudioConsumer>, AudioSourceType,
                                                        AudioEncParam, bool, AudioProcessConfig>&>(publish.tuple);
      EXPECT_EQ(std::get<2>(args), AudioSourceType::kScreen);
      const AudioProcessConfig& apm = std::get<5>(args);
      // The processing settings sent with the screen sound: aec is 1 and the other four are 0.
      EXPECT_EQ(std::vector<int>({apm.ans, apm.agc, apm.aec, apm.aiAns, apm.aiAecAns}),
                std::vector<int>({0, 0, 1, 0, 0}));
    }
    // Rows without a publish have no mute flag to look at.
    if (!publishes.empty()) {
      const auto& last = std::any_cast<const std::tuple<std::string, std::shared_ptr<AudioConsumer>, AudioSourceType,
                                                        AudioEncParam, bool, AudioProcessConfig>&>(
          publishes.back().tuple);
      EXPECT_EQ(std::get<4>(last), row.lastPublishMuted);
    }
  }
}

TEST_F(NqRTCCloudImplFrameCallbackTest, LoopbackVolumeIsARatioUpTo1Point5OfTheScreenAudioPublication) {
  struct Row {
    const char* name;
    uint32_t volume;
    double ratio;
  };
  // The ratio is the volume, at most 150, divided by 100: 149 gives 1.49, while 150 and 1000 both
  // give 1.5. The last row would catch a limit applied after a conversion to a signed type, where
  // the largest value could turn negative.
  const Row rows[] = {
      {"0 is silence", 0, 0.0},
      {"50 is half", 50, 0.5},
      {"149 is just below the cap", 149, 1.49},
      {"150 is the cap", 150, 1.5},
      {"1000 is capped", 1000, 1.5},
      {"the largest unsigned value is capped, not wrapped", std::numeric_limits<uint32_t>::max(), 1.5},
  };
  auto facade = std::make_unique<FrameFacade>(true);
  facade->setLoopbackSourceFactory([] { return std::make_shared<StandInLoopback>(); });
  facade->startSystemAudioLoopback();
  facade->drain();
  const int64_t screenAudioId = facade->publicationIdOf(NqRTCCloudImpl::kRequestScreenAudio);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    facade->setSystemAudioLoopbackVolume(row.volume);
    facade->drain();
    // One facade serves all the rows, so the record grows and the latest call is the one of this
    // row.
    const RoomManagerCall call = callsOf(facade->room(), "setLocalSubAudioVolume").back();
    EXPECT_EQ(call.numbers, (std::vector<int64_t>{screenAudioId}));
    ASSERT_EQ(call.values.size(), 1u);
    EXPECT_NEAR(call.values[0], row.ratio, 1e-6);
  }
}

TEST_F(NqRTCCloudImplFrameCallbackTest, LoopbackFramesReachTheScreenAudioCallbackOnlyWithASink) {
  auto facade = std::make_unique<FrameFacade>(true);
  auto loopback = std::make_shared<StandInLoopback>();
  facade->setLoopbackSourceFactory([loopback] { return loopback; });
  facade->startSystemAudioLoopback();
  facade->drain();
  // A running loopback by itself has no frame entry. It gets one when a screen callback makes the
  // sink.
  EXPECT_FALSE(loopback->hasEntry("ScreenAudioFrameCallback"));
  RecordingPlayCallback callback;
  const MERVOAudioFrameFormat mono = format(48000, 1);
  EXPECT_EQ(facade->setLocalScreenAudioFrameCallback(&callback, &mono), 0);
  facade->drain();
  ASSERT_TRUE(loopback->hasEntry("ScreenAudioFrameCallback"));
  loopback->push();
  // No waiting is needed, because push() delivers on this thread before it returns.
  ASSERT_EQ(callback.count(), 1u);
  const testing::Delivery d = callback.deliveries()[0];
  EXPECT_EQ(d.kind, kMERVOAudioFrameScreen);
  EXPECT_TRUE(d.nullUser);
  // 480 samples x 1 channel x 2 bytes: the stereo block of 1920 bytes arrives as the mono that was
  // asked for.
  EXPECT_EQ(d.length, 960u);
  // The loopback's stop takes the entry off with the source.
  facade->stopSystemAudioLoopback();
  facade->drain();
  EXPECT_FALSE(loopback->hasEntry("ScreenAudioFrameCallback"));
  EXPECT_EQ(loopback->stops.load(), 1);
}

// The shared screen's sound is a publication of its own: the audience gives
// it up with the others, and the anchor sends the running loopback again.
TEST_F(NqRTCCloudImplFrameCallbackTest, TheAudienceWithdrawsTheScreenAudioAndTheAnchorPublishesItAgainOnce) {
  auto facade = std::make_unique<FrameFacade>(true);
  MediaLogCapture capture(kLogInfo);
  facade->setLoopbackSourceFactory([] { return std::make_shared<StandInLoopback>(); });
  facade->startSystemAudioLoopback();
  facade->drain();
  const int64_t first = facade->publicationIdOf(NqRTCCloudImpl::kRequestScreenAudio);
  ASSERT_NE(first, -1);
  // Run on the facade's loop, the thread on which the role change does this work.
  facade->onLoop([&] { facade->unpublishForAudience(facade->room(), kRoom); });
  const std::vector<RoomManagerCall> withdrawn = callsOf(facade->room(), "unpublishAudio");
  ASSERT_EQ(withdrawn.size(), 1u);
  EXPECT_EQ(withdrawn[0].numbers, (std::vector<int64_t>{first}));
  // Both traces of the publication must be gone, the id and the published flag. If either stayed
  // behind, the anchor's step below could take the sound for already published.
  EXPECT_EQ(facade->publicationIdOf(NqRTCCloudImpl::kRequestScreenAudio), -1);
  EXPECT_EQ(facade->localPublication(NqRTCCloudImpl::kRequestScreenAudio).published, 0);
  EXPECT_EQ(loggedCount("[request] call unpublishAudio func with screen audio in switchRoleInLoop"), 1u);
  EXPECT_NE(facade->loopbackSource(), nullptr) << "the loopback goes on";

  // The role is set before publishing; publishAfterSwitchRole is then called twice on purpose. The
  // second call finds the publication of the first and must not add another, which is why the
  // total stays at two.
  facade->setAnchor(true);
  facade->onLoop([&] { facade->publishAfterSwitchRole(true); });
  facade->onLoop([&] { facade->publishAfterSwitchRole(true); });
  const std::vector<RoomManagerCall> published = callsOf(facade->room(), "publishAudio");
  ASSERT_EQ(published.size(), 2u) << "the loopback's own publication, then one again";
  EXPECT_EQ(published[1].numbers, published[0].numbers) << "the screen kind and flags of the first";
  // The new publication has an id of its own, and the facade must have replaced the withdrawn one
  // by it.
  EXPECT_NE(published[1].result, first);
  EXPECT_EQ(facade->publicationIdOf(NqRTCCloudImpl::kRequestScreenAudio), published[1].result);
  EXPECT_EQ(loggedCount("[request] call publishAudio func with screen audio in switchRoleInLoop"), 1u);
  facade->stopSystemAudioLoopback();
  facade->drain();
}

// The real loopback source over the virtual audio backend, which has no
// loopback device: the capture cannot start.
TEST_F(NqRTCCloudImplFrameCallbackTest, LoopbackWithoutItsVirtualDeviceReportsOnceAndPublishesNothing) {
  auto facade = std::make_unique<FrameFacade>(true);
  auto errors = std::make_shared<testing::DeviceErrors>();
  facade->setDeviceErrorTarget(errors);
  // The capture is a process-wide singleton, so this setting would carry over into other tests. It
  // is put back below, but after the drain, because the start that reads it runs on the loop.
  MacLoopbackAudioCapture::GetInstance()->setVirtualDeviceUid("no-such-loopback-device");
  facade->startSystemAudioLoopback();
  facade->drain();
  MacLoopbackAudioCapture::GetInstance()->setVirtualDeviceUid(MacLoopbackAudioCapture::kDefaultVirtualDeviceUid);
  EXPECT_EQ(errors->errors(),
            (std::vector<std::pair<int32_t, std::string>>{{kShareAudioCaptureError, "ShareAudioSource start error"}}));
  EXPECT_TRUE(callsOf(facade->room(), "publishAudio").empty());
  // After the failed start the facade keeps neither the source nor a publication, so no trace of
  // the attempt is left behind.
  EXPECT_EQ(facade->loopbackSource(), nullptr);
  EXPECT_EQ(facade->localPublication(NqRTCCloudImpl::kRequestScreenAudio).published, 0);
}

// ---- The audio effect manager and music.

// A music source made by the test: the table takes it, the mix counts it.
class TestMusic : public MusicSource {
 public:
  Status Start() override { return Status(); }
  Status Pause() override {
    pauses.fetch_add(1);
    return Status();
  }
  Status Resume() override { return Status(); }
  Status Stop() override {
    stops.fetch_add(1);
    return Status();
  }
  // The callback is dropped, so this source yields no sound. The music tests look at calls and
  // counters instead.
  void SetPushMediaDataCb(AudioFrameCallback, const std::string&) override {}
  void RemovePushMediaDataCb(const std::string&) override {}
  bool mixed() const override { return true; }
  void setVolumeOne(int32_t v) override { volumeOne.store(v); }
  void setVolumeTwo(int32_t v) override { volumeTwo.store(v); }
  int64_t query() override { return 42; }
  void seek(int32_t) override {}
  std::atomic<int> pauses{0};
  std::atomic<int> stops{0};
  std::atomic<int32_t> volumeOne{0};
  std::atomic<int32_t> volumeTwo{0};
};

TEST_F(NqRTCCloudImplFrameCallbackTest, EffectManagerIsMadeOnceEvenWhenTwoThreadsAskFirst) {
  auto facade = std::make_unique<FrameFacade>(false);
  NqRTCAudioEffectManager* seen[2] = {nullptr, nullptr};
  // The threads write to different elements, and both are joined before either element is read, so
  // the array needs no lock. The facade is not entered: the manager is available before that.
  std::thread a([&] { seen[0] = facade->getAudioEffectManager(); });
  std::thread b([&] { seen[1] = facade->getAudioEffectManager(); });
  a.join();
  b.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(facade->getAudioEffectManager(), seen[0]);
  EXPECT_NE(facade->getDeviceManager(), nullptr);
  EXPECT_EQ(facade->getDeviceManager(), facade->getDeviceManager());
}

TEST_F(NqRTCCloudImplFrameCallbackTest, EffectManagerReportsEachOperationOnAnEmptyTable) {
  NqRTCLogReport report;
  testing::RecordingCoreLogCallback provider;
  testing::RecordingLogIntake intake;
  report.setLogCallBackProvider(&provider);
  report.setLogIntake(&intake);
  report.setRoomInfo(kRoom, kUser);
  report.onEnterRoom(10, "ruid", kRoom);
  // Entering produces events of its own. Their number is noted here so that the comparison below
  // starts with the manager's first record.
  const size_t entered = provider.events().size();
  // The report lives on the stack, so the shared pointer gets a deleter that does nothing. The
  // report is declared first and so outlives the manager.
  NqRTCAudioEffectManagerImpl manager(nullptr, std::shared_ptr<NqRTCLogReport>(&report, [](NqRTCLogReport*) {}));
  MediaLogCapture capture(kLogInfo);
  MERVOAudioMusicParam withFlag;
  withFlag.id = 3;
  withFlag.path = "/music.mp3";
  withFlag.flag = true;
  MERVOAudioMusicParam noPath;
  noPath.id = 4;
  // Leaves no record: the first one expected below is that of preloadMusic with id 2.
  manager.setEffectOption(1);
  manager.preloadMusic(2);
  manager.startPlayMusic(withFlag);
  manager.startPlayMusic(noPath);
  manager.stopPlayMusic(5);
  manager.pausePlayMusic(6);
  manager.resumePlayMusic(7);
  manager.setAllMusicVolume(80);
  manager.setMusicVolumeOne(8, 10);
  manager.setMusicVolumeTwo(9, 20);
  // An id that is not in the table gives 0, and the request is still reported.
  EXPECT_EQ(manager.queryMusicSource(10), 0);
  manager.seekMusicToPosition(11, 500);
  // Both forms, with a sink and with null, return -1, yet either one leaves its own record: 1143
  // for the first and 1142 for the second.
  EXPECT_EQ(manager.setMusicEventSink(&manager), -1);
  EXPECT_EQ(manager.setMusicEventSink(nullptr), -1);
  manager.sourceEvents()->OnSourceStarted(12, 0);
  manager.sourceEvents()->OnSourceFinished(13, -1);
  Texts records;
  const auto events = provider.events();
  for (size_t i = entered; i < events.size(); ++i) records.push_back(events[i].message.dump());
  // The records stand in the order of the calls above, not in the order of their codes. The two
  // startPlayMusic calls leave different codes, 1133 for id 3 and 1134 for id 4, and the second is
  // recorded even though it has no path.
  EXPECT_EQ(records, (Texts{R"([{"c":1132,"v":"id:2"}])", R"([{"c":1133,"v":"id:3"}])", R"([{"c":1134,"v":"id:4"}])",
                            R"([{"c":1135,"v":"id:5"}])", R"([{"c":1136,"v":"id:6"}])", R"([{"c":1137,"v":"id:7"}])",
                            R"([{"c":1138,"v":"vol:80"}])", R"([{"c":1139,"v":"id:8,vol:10"}])",
                            R"([{"c":1140,"v":"id:9,vol:20"}])", R"([{"c":1141,"v":"id:10"}])",
                            R"([{"c":1144,"v":"id:11,pts:500"}])", R"([{"c":1143}])", R"([{"c":1142}])",
                            R"([{"c":1145,"v":"id:12"}])", R"([{"c":1148,"v":"id:13"}])"}));
  // None of the calls, the two starts included, left a source in the table.
  EXPECT_EQ(manager.musicCount(), 0u);
  EXPECT_EQ(loggedCount("startPlayMusic file path is null"), 1u);
  EXPECT_EQ(loggedCount("music source id 5 not found "), 1u);
}

enum class Music { Add1, Add2, Stop1, Stop2, Enter, Exit };

TEST_F(NqRTCCloudImplFrameCallbackTest, MusicIsMixedIntoTheMicrophonePublicationOnlyWhileEntered) {
  struct Row {
    const char* name;
    bool inRoom;
    std::vector<Music> steps;
    Texts calls;
    bool consumerAfter;
    const char* warning;
  };
  // Mixing follows the change between no music and some: the second music adds no mixSubAudio, and
  // just the last stop brings unmixSubAudio. After that stop the facade's consumer is gone,
  // whereas leaving the room sends the unmix and keeps the consumer. Music added before entry logs
  // a warning and is not picked up later.
  const Row rows[] = {
      {"the first music mixes, the last one's stop unmixes", true, {Music::Add1, Music::Add2, Music::Stop1, Music::Stop2},
       {"mixSubAudio", "unmixSubAudio"}, false, nullptr},
      {"start, stop, start: mixed again", true, {Music::Add1, Music::Stop1, Music::Add1},
       {"mixSubAudio", "unmixSubAudio", "mixSubAudio"}, true, nullptr},
      {"music before entry is not mixed, not even after the entry", false, {Music::Add1, Music::Enter}, {}, false,
       "StartMusicPlay error user has enter room"},
      {"the room's end stops every music and empties the table", true, {Music::Add1, Music::Add2, Music::Exit},
       {"mixSubAudio", "unmixSubAudio"}, true, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto facade = std::make_unique<FrameFacade>(row.inRoom);
    MediaLogCapture capture(kLogInfo);
    // addMusicSource, musicCount and getMusicConsumer are reached through the implementation
    // class, hence the cast from the pointer the facade returns.
    auto* manager = static_cast<NqRTCAudioEffectManagerImpl*>(facade->getAudioEffectManager());
    auto one = std::make_shared<TestMusic>();
    auto two = std::make_shared<TestMusic>();
    // No drain between the music steps: their calls reach the room manager on the calling thread.
    for (Music step : row.steps) {
      switch (step) {
        case Music::Add1: manager->addMusicSource(1, one); break;
        case Music::Add2: manager->addMusicSource(2, two); break;
        case Music::Stop1: manager->stopPlayMusic(1); break;
        case Music::Stop2: manager->stopPlayMusic(2); break;
        case Music::Enter: facade->enterThroughResult(); break;
        case Music::Exit: facade->exitNow(); break;
      }
    }
    Texts calls;
    for (const RoomManagerCall& call : facade->room().calls()) {
      if (call.operation != "mixSubAudio" && call.operation != "unmixSubAudio") continue;
      calls.push_back(call.operation);
      // The last number names the kind of sound mixed in, and it must be the music on both the mix
      // and the unmix.
      EXPECT_EQ(call.numbers.back(), static_cast<int64_t>(SubAudioSource::kMusic)) << call;
    }
    EXPECT_EQ(calls, row.calls);
    EXPECT_EQ(facade->musicConsumer() != nullptr, row.consumerAfter);
    if (row.warning) {
      EXPECT_TRUE(logged(row.warning));
    }
    for (const RoomManagerCall& call : callsOf(facade->room(), "mixSubAudio")) {
      const auto& args = std::any_cast<const std::tuple<std::string, int64_t, SubAudioSource,
                                                        std::shared_ptr<AudioConsumer>>&>(call.tuple);
      // Compared as pointers: the room manager must receive the manager's own consumer and not
      // another one.
      EXPECT_EQ(std::get<3>(args), manager->getMusicConsumer());
    }
    if (std::find(row.steps.begin(), row.steps.end(), Music::Exit) != row.steps.end()) {
      EXPECT_EQ(manager->musicCount(), 0u);
      // Exactly one stop for each source, so the exit does not stop a music twice.
      EXPECT_EQ(one->stops.load(), 1);
      EXPECT_EQ(two->stops.load(), 1);
    }
  }
}


// The music hooks run on the application's thread and read the microphone's
// publication id, which the loop rewrites when the link comes back and
// replays the parked publish. Shows itself under the thread sanitizer.
TEST_F(NqRTCCloudImplFrameCallbackTest, MusicOnTheApplicationThreadWhileTheLoopReplaysTheMicrophonePublish) {
  auto facade = std::make_unique<FrameFacade>(true);
  auto* manager = static_cast<NqRTCAudioEffectManagerImpl*>(facade->getAudioEffectManager());
  auto music = std::make_shared<TestMusic>();
  std::atomic<bool> done{false};
  std::thread app([&] {
    // One id, added and stopped in turn: the table goes from empty to one music and back each
    // time, so every pass reaches the code that mixes and unmixes.
    while (!done.load()) {
      manager->addMusicSource(1, music);
      manager->stopPlayMusic(1);
    }
  });
  // On a loaded machine the application's thread may miss the short window
  // in which the microphone is published, so the rounds go on (bounded)
  // until a music mix has met a replayed publication at least once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // At least 20 rounds are run. After them the loop continues only while no mix has been recorded
  // and the deadline has not passed; if time runs out, the check for a mix below fails.
  for (int round = 0;
       round < 20 || (callsOf(facade->room(), "mixSubAudio").empty() && std::chrono::steady_clock::now() < deadline);
       ++round) {
    facade->linkDown();
    // With the link down this publish is parked, and linkUp() makes the loop replay it and write
    // the new publication id. Between that and stopLocalAudio() lies the window in which the other
    // thread can meet a published microphone.
    facade->startLocalAudio(MERVOAudioQuality(1));
    facade->linkUp();
    facade->stopLocalAudio();
    facade->drain();
  }
  // Must precede the join, since the thread runs until it sees the flag.
  done.store(true);
  app.join();
  EXPECT_FALSE(callsOf(facade->room(), "mixSubAudio").empty());
  // Each round replays one publish, so 20 rounds give at least 20.
  EXPECT_GE(callsOf(facade->room(), "publishAudio").size(), 20u);
}

// ---- Device changes and the loopback device of the entry.

class SilentCallback : public NqRTCCloudCallback {};

TEST_F(NqRTCCloudImplFrameCallbackTest, DeviceChangesReachTheFacadeOnItsLoopBeforeTheApplication) {
  auto facade = std::make_unique<FrameFacade>(false);
  SilentCallback application;
  facade->addCallback(&application);
  MediaLogCapture capture(kLogInfo);
  // The test calls the hub directly, in the place of the engine, and from its own thread.
  std::shared_ptr<NqRTCCoreCallback> hub = facade->hub();
  ASSERT_NE(hub, nullptr);
  hub->OnDeviceChange("usb-mic", 0, MERVODeviceState(1));
  hub->onDefaultDeviceChange("spk-a", "spk-b", 1);
  facade->drain();
  // An "In" and "Out" pair for either event, in the order the events were raised. The other lines
  // in the log are skipped below.
  const Texts expected = {"mervo::NqRTCCloudImpl::OnDeviceChange In", "mervo::NqRTCCloudImpl::OnDeviceChange Out",
                          "mervo::NqRTCCloudImpl::onDefaultDeviceChange In",
                          "mervo::NqRTCCloudImpl::onDefaultDeviceChange Out"};
  Texts seen;
  for (const auto& line : MediaLogCapture::lines()) {
    if (std::find(expected.begin(), expected.end(), line.message) == expected.end()) continue;
    seen.push_back(line.message);
    // The captured line carries the thread that wrote it. This shows that the handler ran on the
    // loop, although the hub was called from the test's thread.
    EXPECT_EQ(line.thread, facade->loopThread()) << line.message;
  }
  EXPECT_EQ(seen, expected);
  // The callback object is declared after the facade and is destroyed first, so it is taken off
  // while both still exist.
  facade->removeCallback(&application);
}

// A device id is accepted as a JSON string. A missing key, a number and text that breaks off
// midway all give an empty optional, and none of them throws, so the caller can keep its default
// in the same way for each.
TEST(NqRTCEntryExtraLoopbackTest, TheLoopbackDeviceIdIsTakenOnlyAsText) {
  struct Row {
    const char* name;
    const char* json;
    std::optional<std::string> uid;
  };
  const Row rows[] = {
      {"a text names the device", R"({"macVirtualAudioDeviceUid":"corandel-loopback"})", "corandel-loopback"},
      {"absent: the built-in default stays", R"({"location":"x"})", std::nullopt},
      {"a number counts as absent", R"({"macVirtualAudioDeviceUid":7})", std::nullopt},
      {"text that does not parse", R"({"macVirtualAudioDeviceUid":)", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(readEntryExtra(row.json).macVirtualAudioDeviceUid, row.uid);
  }
}

}  // namespace
}  // namespace mervo
