/*
 * Drives the MediaEngine adapter against a fake engine and checks both what callers get back and
 * which calls reach the engine. The fixture clears the fake's call log and notes its live object
 * count before a test, then compares the count afterwards, so a lost stream fails the test that
 * lost it. Tests make calls through the adapter or through AudioStream and VideoStream wrappers,
 * find the fake behind a stream by its address, and read the logs. The engine, the log level, the
 * log callback and the hardware switches are process-wide, so a test that changes one of these
 * settings puts it back.
 */
#include "mervo/modules/core/media_engine/media_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/core/media_engine/audio_stream.h"
#include "mervo/modules/core/media_engine/video_stream.h"
#include "vesmo/engine/api/testing/instance/fake_engine_instance.h"

namespace mervo {
namespace {

using ::testing::ElementsAre;
using net::loop_test::LogCapture;

// The one fake shared by the whole process; what a test leaves in it is still there for the next
// one.
ime::fake::FakeMediaEngine& fakeEngine() { return ime::fake::Instance(); }

// The live fake behind an engine stream; null once the engine deleted it.
ime::fake::FakeAudioStream* fakeOf(const ime::IMediaEngineAudioStream* stream) {
  // Only addresses are compared and the argument is never dereferenced, so a test may ask about a
  // stream the engine has already deleted.
  for (ime::fake::FakeAudioStream* fake : fakeEngine().AudioStreams())
    if (fake == stream) return fake;
  return nullptr;
}

ime::fake::FakeVideoStream* fakeOf(const ime::IMediaEngineVideoStream* stream) {
  // Same search in the video list; the argument's type picks the overload.
  for (ime::fake::FakeVideoStream* fake : fakeEngine().VideoStreams())
    if (fake == stream) return fake;
  return nullptr;
}

// Each test starts from a clean engine call log and leaves no engine stream behind.
class MediaEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The count is a baseline rather than an assumed zero, so objects that were alive before this
    // test are not blamed on it.
    liveBefore_ = fakeEngine().LiveObjects();
    fakeEngine().Log().Clear();
  }
  // Runs after the locals of the test body are gone, so wrappers and adapters declared there have
  // already given their streams back.
  void TearDown() override { EXPECT_EQ(fakeEngine().LiveObjects(), liveBefore_) << "an engine stream leaked"; }

 private:
  size_t liveBefore_ = 0;
};

// Row order is part of what is checked, and it is not the order of the kinds: pcma (4) stands
// before pcmu (3), and h264 (2) leads the video table. The first row also matters because it is
// the fallback for an unknown kind.
TEST_F(MediaEngineTest, CodecTablesListTheRowsInOfferOrder) {
  std::vector<std::string> audio;
  // Each row is flattened into one string, so one matcher covers the fields and the order
  // together. A codec with an empty fmtp leaves a trailing space, as in "1 amr-nb 1 8000 16 20 ".
  for (const AudioCodecInfo& codec : MediaEngine::getAudioCodecs())
    audio.push_back(std::to_string(codec.kind) + " " + codec.name + " " + std::to_string(codec.channels) + " " +
                    std::to_string(codec.clockRate) + " " + std::to_string(codec.sampleBits) + " " +
                    std::to_string(codec.packetTime) + " " + codec.fmtp);
  EXPECT_THAT(audio, ElementsAre("0 opus 2 48000 16 10 minptime=10;useinbandfec=1;sprop-stereo=1",
                                 "1 amr-nb 1 8000 16 20 ", "2 amr-wb 1 16000 16 20 ", "4 pcma 1 8000 16 10 ",
                                 "3 pcmu 1 8000 16 10 "));
  std::vector<std::string> video;
  for (const VideoCodecInfo& codec : MediaEngine::getVideoCodecs())
    video.push_back(std::to_string(codec.kind) + " " + codec.name + " " + codec.fmtp);
  EXPECT_THAT(video, ElementsAre("2 h264 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
                                 "3 h265 profile-id=2", "0 vp8 ", "1 vp9 "));
}

// The two ways of looking up a codec fail differently. A search by kind always yields a codec,
// warning and using the first row when the kind is unknown, while a search by name yields an empty
// optional. Kind 3 also shows that the kind is matched and not used as an index: index 3 would be
// pcma, but the result is pcmu.
TEST_F(MediaEngineTest, CodecLookupsFallBackOrRefuseAsTheirKindSays) {
  struct Row {
    const char* name;
    std::function<std::string()> lookup;
    std::string expected;  // "" for an empty result
    const char* logLine;   // nullptr when none is expected
  };
  // Turns an empty optional into "", so that refusals and hits fit the same expected column.
  auto audioName = [](const std::optional<AudioCodecInfo>& c) { return c ? c->name : std::string(); };
  auto videoName = [](const std::optional<VideoCodecInfo>& c) { return c ? c->name : std::string(); };
  const Row rows[] = {
      {"kind 3 is pcmu, the fifth row", [] { return MediaEngine::matchAudioCodec(3).name; }, "pcmu", nullptr},
      {"kind 4 is pcma", [] { return MediaEngine::matchAudioCodec(4).name; }, "pcma", nullptr},
      {"unknown audio kind 7 warns and gives opus", [] { return MediaEngine::matchAudioCodec(7).name; }, "opus",
       "audio codec mismatched, use first codec!"},
      {"video kind 1 is vp9", [] { return MediaEngine::matchVideoCodec(1).name; }, "vp9", nullptr},
      {"unknown video kind 9 warns and gives h264", [] { return MediaEngine::matchVideoCodec(9).name; }, "h264",
       "video codec mismatched, use first codec!"},
      {"H264 is found ignoring case", [&] { return videoName(MediaEngine::findVideoCodecByName("H264")); }, "h264",
       nullptr},
      {"av1 is refused", [&] { return videoName(MediaEngine::findVideoCodecByName("av1")); }, "",
       "video codec mismatched!!!"},
      {"an empty video name matches nothing", [&] { return videoName(MediaEngine::findVideoCodecByName("")); }, "",
       "video codec mismatched!!!"},
      {"a prefix is no match", [&] { return videoName(MediaEngine::findVideoCodecByName("h26")); }, "",
       "video codec mismatched!!!"},
      {"AMR-WB is found ignoring case", [&] { return audioName(MediaEngine::findAudioCodecByName("AMR-WB")); },
       "amr-wb", nullptr},
      {"g722 is refused", [&] { return audioName(MediaEngine::findAudioCodecByName("g722")); }, "",
       "audio codec mismatched!!!"},
      {"an empty audio name matches nothing", [&] { return audioName(MediaEngine::findAudioCodecByName("")); }, "",
       "audio codec mismatched!!!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new capture for each row keeps the counts apart; a warning from an earlier row can't
    // satisfy or spoil this one.
    LogCapture capture(kLogInfo);
    EXPECT_EQ(row.lookup(), row.expected);
    if (row.logLine) {
      EXPECT_EQ(capture.count(row.logLine), 1u);
    } else {
      // The fallback and refusal messages for audio and video share this word, so a single count
      // rules them all out.
      EXPECT_EQ(capture.count("mismatched"), 0u);
    }
  }
}

// Decode type 1 selects a special sub type for two codecs only: 5 for H.265 and 2 for H.264. The
// other decode types tried, and VP8 or VP9 even with type 1, end at 98.
TEST_F(MediaEngineTest, DecodeSubTypeFollowsTheDecodeTypeOnlyForH264AndH265) {
  struct Row {
    const char* name;
    VideoCodecMainType mainType;
    VideoDecodeType decodeType;
    VideoCodecSubType expected;
  };
  for (const Row& row : {Row{"H.265 with decode type 1 is 5", VideoCodecMainType::kH265, 1, 5},
                         Row{"H.265 with decode type 0 is the default", VideoCodecMainType::kH265, 0, 98},
                         Row{"H.264 with decode type 1 is 2", VideoCodecMainType::kH264, 1, 2},
                         Row{"H.264 with decode type 2 is the default", VideoCodecMainType::kH264, 2, 98},
                         Row{"VP8 with decode type 1 is the default", VideoCodecMainType::kVp8, 1, 98},
                         Row{"VP9 with decode type 1 is the default", VideoCodecMainType::kVp9, 1, 98}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MediaEngine::getVideoDecodeSubType(row.mainType, row.decodeType), row.expected);
  }
}

// The two scales run in opposite directions, so the engine level is 5 minus the SDK level: 1
// becomes 4 and 3 becomes 2. SDK levels above 5 would go negative and are expected to give 5
// instead, as 6 and 9 show.
TEST_F(MediaEngineTest, InitLogHandsTheEngineFiveMinusTheSdkLevel) {
  const int previous = xlogGetLevel();
  struct Row {
    const char* name;
    int sdkLevel;
    bool useCallback;
    int32_t expectedEngineLevel;
  };
  for (const Row& row : {Row{"error level 1 is engine 4", 1, true, 4}, Row{"info level 3 is engine 2", 3, false, 2},
                         Row{"trace level 5 is engine 0", 5, true, 0}, Row{"level 0 is engine 5", 0, false, 5},
                         Row{"level 6 is engine 5", 6, true, 5}, Row{"level 9 is engine 5", 9, false, 5}}) {
    SCOPED_TRACE(row.name);
    xlogSetLevel(row.sdkLevel);
    // The level argument is 1 in each row while the expected result changes, which proves that the
    // level set through xlogSetLevel decides.
    MediaEngine::initLog("/tmp/engine-logs/", 1, row.useCallback);
    // Restored before the checks, because a failing ASSERT leaves the function at once and would
    // otherwise keep the changed level for later tests.
    xlogSetLevel(previous);
    // The fake keeps adding to this list from row to row, so only the last entry belongs to the
    // current row.
    const auto calls = fakeEngine().InitLogCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().level, row.expectedEngineLevel) << "the requested level plays no part";
    EXPECT_EQ(calls.back().path, "/tmp/engine-logs/");
    EXPECT_EQ(calls.back().callback != nullptr, row.useCallback);
  }
}

// Collects lines in static storage because the log callback is a plain function pointer with no
// user argument to carry an object.
struct BridgedLines {
  static std::vector<std::string>& lines() {
    static std::vector<std::string> seen;
    return seen;
  }
  static void callback(int level, const char* data, int length) {
    // Builds the text from pointer and length, so it holds exactly the bytes announced and does
    // not depend on a terminator.
    lines().push_back(std::to_string(level) + " " + std::string(data, static_cast<size_t>(length)));
  }
};

// Covers the opposite direction to initLog: lines come from the engine and go to the SDK's
// callback, with the level turned round by the same rule, so engine level 1 arrives as 4.
TEST_F(MediaEngineTest, LogBridgeHandsEngineLinesToTheSdkCallbackAtFiveMinusTheirLevel) {
  MediaEngine::initLog("", 3, true);
  // The bridge is reached the way the engine reaches it, through the function pointer handed over
  // by initLog.
  const ime::LogCallback bridge = fakeEngine().InitLogCalls().back().callback;
  ASSERT_NE(bridge, nullptr);
  bridge(1, "without a callback", 18);  // nothing installed: dropped

  // The list is static and would keep lines from an earlier run of this test in the same process.
  BridgedLines::lines().clear();
  xlogSetCallback(&BridgedLines::callback);
  // The length 8 is shorter than the text, so only "(rtp_sen" may arrive. A bridge that read up to
  // the terminator would deliver the whole line and fail.
  for (int32_t engineLevel : {0, 1, 2, 3, 4, 5}) bridge(engineLevel, "(rtp_sender.cc:7): line", 8);
  // Uninstalled before the checks, so lines logged later no longer land in the static list.
  xlogSetCallback(nullptr);
  EXPECT_THAT(BridgedLines::lines(), ElementsAre("5 (rtp_sen", "4 (rtp_sen", "3 (rtp_sen", "2 (rtp_sen", "1 (rtp_sen",
                                                 "0 (rtp_sen"))
      << "the text and its length pass unchanged";
}

TEST_F(MediaEngineTest, VersionIsTheEnginesCopied) {
  EXPECT_EQ(MediaEngine::getVersion(), ime::fake::FakeMediaEngine::kVersion);
}

// The messages name both the old and the new value, so the test counts on both switches being off
// when it starts. It turns them off again at the end, which other tests need because the codec
// conversions read them.
TEST_F(MediaEngineTest, HardwareSwitchesLogTheirChangeAndAreProcessWide) {
  LogCapture capture(kLogInfo);
  MediaEngine::enableHardEncode(true);
  MediaEngine::enableHardDecode(true);
  EXPECT_TRUE(MediaEngine::isHardEncodeEnabled());
  EXPECT_TRUE(MediaEngine::isHardDecodeEnabled());
  MediaEngine::enableHardEncode(false);
  MediaEngine::enableHardDecode(false);
  EXPECT_FALSE(MediaEngine::isHardEncodeEnabled());
  EXPECT_EQ(capture.count("MediaEngine::enableHardEncode from 0 to 1"), 1u);
  EXPECT_EQ(capture.count("MediaEngine::enableHardEncode from 1 to 0"), 1u);
  EXPECT_EQ(capture.count("MediaEngine::enableHardDecode from 0 to 1"), 1u);
  EXPECT_EQ(capture.count("MediaEngine::enableHardDecode from 1 to 0"), 1u);
}

// The adapter creates one audio and one video stream as soon as it is built and registers a send
// transport on each. These held streams are the ones wrappers share later.
TEST_F(MediaEngineTest, ConstructionMakesTheHeldStreamsAndRoutesTheirPacketsToTheAdapter) {
  LogCapture capture(kLogInfo);
  {
    // The inner scope ends the adapter's life before the capture is read, so the destructor's
    // lines can be counted.
    MediaEngine engine;
    EXPECT_THAT(fakeEngine().Log().Calls(), ElementsAre("CreateAudioStream(0)", "CreateVideoStream(1)"));
    EXPECT_THAT(fakeOf(engine.heldAudioStream().get())->Log().Calls(), ElementsAre("RegisterSendTransport(ptr,ptr,ptr,ptr)"));
    EXPECT_THAT(fakeOf(engine.heldVideoStream().get())->Log().Calls(), ElementsAre("RegisterSendTransport(ptr,ptr,ptr,ptr)"));
    EXPECT_EQ(capture.count("MediaEngine ctor["), 1u);
  }
  EXPECT_EQ(capture.count("MediaEngine dtor["), 1u);
  EXPECT_EQ(capture.count("MediaEngine destroyAudioStream "), 1u);
  EXPECT_EQ(capture.count("MediaEngine destroyVideoStream "), 1u);
}

// Shows who shares the held audio stream. Subscriptions take it whatever their source, and so does
// a microphone publisher while no other one exists. A second microphone and screen audio get
// streams of their own, and only microphones move the publisher count.
TEST_F(MediaEngineTest, AudioSubscriptionsAndTheFirstMicrophoneShareTheHeldStream) {
  LogCapture capture(kLogInfo);
  auto engine = std::make_unique<MediaEngine>();
  const auto held = engine->heldAudioStream();
  auto firstSubscription = std::make_unique<AudioStream>(engine.get(), AudioSourceType::kMic, true);
  auto secondSubscription = std::make_unique<AudioStream>(engine.get(), AudioSourceType::kScreen, true);
  auto microphone = std::make_unique<AudioStream>(engine.get(), AudioSourceType::kMic, false);
  EXPECT_EQ(firstSubscription->engineStream(), held);
  EXPECT_EQ(secondSubscription->engineStream(), held);
  EXPECT_EQ(microphone->engineStream(), held);
  EXPECT_EQ(engine->audioPublisherCount(), 1);

  // Cleared so that the check below sees just the streams made for the next two wrappers; the held
  // ones were created earlier.
  fakeEngine().Log().Clear();
  auto secondMicrophone = std::make_unique<AudioStream>(engine.get(), AudioSourceType::kMic, false);
  auto screenAudio = std::make_unique<AudioStream>(engine.get(), AudioSourceType::kScreen, false);
  EXPECT_NE(secondMicrophone->engineStream(), held);
  EXPECT_NE(screenAudio->engineStream(), held);
  EXPECT_NE(screenAudio->engineStream(), secondMicrophone->engineStream());
  EXPECT_THAT(fakeEngine().Log().Calls(), ElementsAre("CreateAudioStream(0)", "CreateAudioStream(1)"));
  EXPECT_EQ(engine->audioPublisherCount(), 2) << "screen audio does not move the count";
  // Two subscriptions, one of them for screen audio, give two lines; the publishing cases log one
  // line each.
  EXPECT_EQ(capture.count("MediaEngine createAudioStream: sub audio reuse existed stream"), 2u);
  EXPECT_EQ(capture.count("MediaEngine createAudioStream: pub audio reuse existed stream"), 1u);
  EXPECT_EQ(capture.count("MediaEngine createAudioStream: pub audio return new stream"), 1u);
  EXPECT_EQ(capture.count("MediaEngine createAudioStream: pub audio return new screen audio stream"), 1u);

  // A raw pointer on purpose: a shared one would keep the stream alive, and the deletion expected
  // below would not happen.
  ime::IMediaEngineAudioStream* own = secondMicrophone->engineStream().get();
  fakeEngine().Log().Clear();
  secondMicrophone.reset();
  screenAudio.reset();
  EXPECT_EQ(engine->audioPublisherCount(), 1);
  EXPECT_EQ(fakeEngine().Log().CallsOf("DeleteAudioStream").size(), 2u) << "own streams go back at once";
  EXPECT_EQ(fakeOf(own), nullptr);

  // This was the last counted microphone, so the count drops from 1 to 0 and the next microphone
  // may take the held stream again.
  microphone.reset();
  EXPECT_EQ(engine->audioPublisherCount(), 0);
  auto nextMicrophone = std::make_unique<AudioStream>(engine.get(), AudioSourceType::kMic, false);
  EXPECT_EQ(nextMicrophone->engineStream(), held) << "the held stream is free again";
  // Still the two deletions from before; a third would mean that releasing the microphone had
  // destroyed the stream the subscriptions use.
  EXPECT_TRUE(fakeEngine().Log().CallsOf("DeleteAudioStream").size() == 2u) << "the held stream stays";
  nextMicrophone.reset();
  firstSubscription.reset();
  secondSubscription.reset();
}

// The same sharing rules for video, where the constructor's flags are subscribing and then screen.
// Both subscriptions and the first camera share the held stream, while the second camera and the
// published screen get their own.
TEST_F(MediaEngineTest, CamerasReuseTheHeldVideoStreamAndScreensGetTheirOwn) {
  LogCapture capture(kLogInfo);
  // Declared before the wrappers so that it is destroyed after them; a camera wrapper's destructor
  // still calls the adapter to lower the count.
  MediaEngine engine;
  const auto held = engine.heldVideoStream();
  auto subscription = std::make_unique<VideoStream>(&engine, true, false);
  auto screenSubscription = std::make_unique<VideoStream>(&engine, true, true);
  auto camera = std::make_unique<VideoStream>(&engine, false, false);
  auto secondCamera = std::make_unique<VideoStream>(&engine, false, false);
  auto screen = std::make_unique<VideoStream>(&engine, false, true);
  EXPECT_EQ(subscription->engineStream(), held);
  EXPECT_EQ(screenSubscription->engineStream(), held);
  EXPECT_EQ(camera->engineStream(), held);
  EXPECT_NE(secondCamera->engineStream(), held);
  EXPECT_NE(screen->engineStream(), held);
  // Five wrappers exist, but only the two cameras count.
  EXPECT_EQ(engine.videoPublisherCount(), 2);
  EXPECT_EQ(capture.count("MediaEngine createVideoStream: sub video/screen reuse existed stream"), 2u);
  EXPECT_EQ(capture.count("MediaEngine createVideoStream: pub video reuse existed stream ,pub_count: 1"), 1u);
  EXPECT_EQ(capture.count("MediaEngine createVideoStream: pub video return new stream, pub_count: 2"), 1u);
  EXPECT_EQ(capture.count("MediaEngine createVideoStream: pub screen return new stream"), 1u);

  camera.reset();
  secondCamera.reset();
  screen.reset();
  EXPECT_EQ(engine.videoPublisherCount(), 0);
  auto nextCamera = std::make_unique<VideoStream>(&engine, false, false);
  EXPECT_EQ(nextCamera->engineStream(), held);
  // The shorter text matches both times a camera found the count at zero: the first camera, and
  // this one after the releases.
  EXPECT_EQ(capture.count("pub video reuse existed stream ,pub_count: 1"), 2u);
}

// Checks that publisher counts survive releases from several threads. A lost decrement would leave
// a count above zero, and the next microphone or camera would then be refused the held stream.
TEST_F(MediaEngineTest, WrappersReleasedOnThreeThreadsAtOnceLeaveTheCountsRight) {
  constexpr int kPerThread = 30;
  constexpr int kThreads = 3;
  MediaEngine engine;
  std::vector<std::vector<std::unique_ptr<AudioStream>>> audio(kThreads);
  std::vector<std::vector<std::unique_ptr<VideoStream>>> video(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      // The two remainders mix the cases. For i from 0 to 29, 10 are screens, 6 are subscriptions
      // and 2 are both, which leaves 16 counted publishers per thread, or 48 over three threads.
      // The video line below gives the same numbers.
      audio[t].push_back(std::make_unique<AudioStream>(&engine, i % 3 == 0 ? AudioSourceType::kScreen : AudioSourceType::kMic, i % 5 == 0));
      video[t].push_back(std::make_unique<VideoStream>(&engine, i % 5 == 0, i % 3 == 0));
    }
  }
  const int audioPublishers = engine.audioPublisherCount();
  const int videoPublishers = engine.videoPublisherCount();
  // Only a lower bound, enough to show that the threads really have several counted publishers
  // each to release.
  EXPECT_GT(audioPublishers, kThreads);
  EXPECT_GT(videoPublishers, kThreads);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it. Each thread resets only
    // its own row, so what the threads contend for is the adapter and the engine behind it.
    threads.emplace_back([&audio, &video, t] {
      for (int i = 0; i < kPerThread; ++i) {
        audio[t][i].reset();
        video[t][i].reset();
      }
    });
  }
  // Joined before the counts are read; until then releases may still be running.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(engine.audioPublisherCount(), 0);
  EXPECT_EQ(engine.videoPublisherCount(), 0);
  // A second check on the counts through behaviour: these wrappers get the held streams only if
  // the adapter believes that no publisher is left.
  AudioStream microphone(&engine, AudioSourceType::kMic, false);
  VideoStream camera(&engine, false, false);
  EXPECT_EQ(microphone.engineStream(), engine.heldAudioStream());
  EXPECT_EQ(camera.engineStream(), engine.heldVideoStream());
}

// Streams are handed out as shared pointers, and the one that goes last returns the stream to the
// engine. That has to work even when the adapter is already gone, so the release can't depend on
// it.
TEST_F(MediaEngineTest, StreamSharesOutlivingTheAdapterStillGoBackToTheEngine) {
  std::shared_ptr<ime::IMediaEngineAudioStream> kept;
  {
    MediaEngine engine;
    kept = engine.heldAudioStream();
  }
  EXPECT_TRUE(fakeEngine().Log().CallsOf("DeleteAudioStream").empty());
  // Nobody kept the video stream, so it went back together with the adapter, while the audio
  // stream waits for its last share.
  EXPECT_EQ(fakeEngine().Log().CallsOf("DeleteVideoStream").size(), 1u);
  kept.reset();
  EXPECT_EQ(fakeEngine().Log().CallsOf("DeleteAudioStream").size(), 1u);
}

// What a room's send function saw.
struct Received {
  std::mutex mutex;
  std::vector<std::string> packets;
  std::vector<std::string> threadNames;
  std::vector<std::thread::id> threads;

  MediaEngine::PacketSendFunction function(const std::string& tag) {
    return [this, tag](const uint8_t* packet, uint64_t length) {
      std::lock_guard<std::mutex> lock(mutex);
      // Writes tag, length and second byte, so 1100 bytes of 97 become "rtp:1100:97". Reading that
      // byte means a test packet needs at least two bytes.
      packets.push_back(tag + ":" + std::to_string(length) + ":" + std::to_string(packet[1]));
      threadNames.push_back(logThreadName());
      threads.push_back(std::this_thread::get_id());
    };
  }
};

// RTP has a single function per medium, RTCP a list that is called in the order of insertion.
// Without any function a packet is dropped and the engine is still told 0.
TEST_F(MediaEngineTest, HeldStreamPacketsReachTheRoomsFunctionsFromTheEngineThread) {
  struct Row {
    const char* name;
    bool video;
  };
  for (const Row& row : {Row{"audio", false}, Row{"video", true}}) {
    SCOPED_TRACE(row.name);
    MediaEngine engine;
    ime::fake::FakeAudioStream* audio = fakeOf(engine.heldAudioStream().get());
    ime::fake::FakeVideoStream* video = fakeOf(engine.heldVideoStream().get());
    // Picks the medium at call time, which lets the same steps run for audio and for video.
    auto emitRtp = [&](const std::vector<uint8_t>& p) {
      return row.video ? video->EmitRtpFromEngineThread(p) : audio->EmitRtpFromEngineThread(p);
    };
    auto emitRtcp = [&](const std::vector<uint8_t>& p) {
      return row.video ? video->EmitRtcpFromEngineThread(p) : audio->EmitRtcpFromEngineThread(p);
    };
    Received received;
    EXPECT_EQ(emitRtp({0x80, 96, 0, 1}), 0) << "no RTP function yet: dropped, still success";
    EXPECT_EQ(emitRtcp({0x80, 200, 0, 1}), 0) << "no RTCP function: success";
    EXPECT_TRUE(received.packets.empty());

    (row.video ? engine.videoRtpSendFunction : engine.audioRtpSendFunction) = received.function("rtp");
    auto& rtcpList = row.video ? engine.videoRtcpSendFunctions : engine.audioRtcpSendFunctions;
    rtcpList.push_back(received.function("rtcp-first"));
    rtcpList.push_back(received.function("rtcp-second"));
    EXPECT_EQ(emitRtp(std::vector<uint8_t>(1100, 97)), 0);
    EXPECT_EQ(emitRtcp({0x80, 201, 0, 7, 1, 2, 3, 4}), 0);
    // Also checks the routing: the RTP packet went to neither RTCP function, and the RTCP packet
    // went to both, first one first.
    EXPECT_THAT(received.packets, ElementsAre("rtp:1100:97", "rtcp-first:8:201", "rtcp-second:8:201"));
    for (size_t i = 0; i < received.threads.size(); ++i) {
      // Delivery happens on the engine's thread and not on the caller's, so a room's send function
      // has to be ready for that.
      EXPECT_NE(received.threads[i], std::this_thread::get_id());
      // Finding the text at position 0 is a prefix test; the rest of the thread name may vary.
      EXPECT_EQ(std::string(received.threadNames[i]).rfind("mtid", 0), 0u) << received.threadNames[i];
    }
    // The other medium's functions see nothing.
    Received other;
    (row.video ? engine.audioRtpSendFunction : engine.videoRtpSendFunction) = other.function("other");
    EXPECT_EQ(emitRtp({0x80, 96}), 0);
    EXPECT_TRUE(other.packets.empty());
  }
}

// Each operation must cause exactly one call on the held stream, with its arguments unchanged and
// the engine's result passed back.
TEST_F(MediaEngineTest, PlayoutAndVolumeOperationsGoToTheHeldAudioStream) {
  MediaEngine engine;
  ime::fake::FakeAudioStream* held = fakeOf(engine.heldAudioStream().get());
  // Four 16-bit samples make 8 bytes, which is the size of the buffer requested below.
  held->SetRenderBlock(ime::fake::AudioBlock{std::vector<int16_t>(4, 9), 2, 48000, 2, 0});
  std::vector<uint8_t> buffer(8);
  // The outputs start at values the engine is not expected to produce, so an output left unwritten
  // shows up in the final checks.
  int32_t rate = -1;
  int32_t channels = -1;
  float scaling = 0;
  uint32_t level = 99;
  struct Row {
    const char* name;
    std::function<int()> call;
    const char* expectedCall;
    int expectedResult;
  };
  // The order matters: 0.5 is accepted, 2.0 is refused, and the read that follows must still find
  // 0.5.
  const Row rows[] = {
      {"render mute", [&] { engine.setRenderMute(true); return 0; }, "SetRenderMute(1)", 0},
      {"input scaling in range", [&] { return engine.setChannelInputVolumeScaling(0.5f); },
       "SetChannelInputVolumeScaling(0.5)", 0},
      {"input scaling out of range is the engine's -1", [&] { return engine.setChannelInputVolumeScaling(2.0f); },
       "SetChannelInputVolumeScaling(2)", -1},
      {"input scaling read back", [&] { return engine.getChannelInputVolumeScaling(&scaling); },
       "GetChannelInputVolumeScaling()", -1},
      {"auxiliary input scaling", [&] { return engine.setChannelAuxiliaryInputVolumeScaling(1.2f); },
       "SetChannelAuxiliaryInputVolumeScaling(1.2)", 0},
      {"auxiliary mix ratio", [&] { return engine.setChannelAuxiliaryMixVolumeRatio(0.25f); },
       "SetChannelAuxiliaryMixVolumeRatio(0.25)", 0},
      {"mixed output scaling", [&] { return engine.setMixedOutputVolumeScaling(1.5f); },
       "SetMixedOutputVolumeScaling(1.5)", 0},
      {"speech level", [&] { return engine.getSpeechInputLevel(&level); }, "GetSpeechInputLevel()", 0},
      {"mixed playout", [&] { return engine.getRenderData(buffer.data(), 8, &rate, &channels); },
       "GetRenderData(ptr,8)", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Drops the registration made by the constructor and the calls of earlier rows, so the exact
    // match below holds.
    held->Log().Clear();
    EXPECT_EQ(row.call(), row.expectedResult);
    EXPECT_THAT(held->Log().Calls(), ElementsAre(row.expectedCall));
  }
  // The value arrives although the call returned -1, so the output is filled in independently of
  // the result.
  EXPECT_FLOAT_EQ(scaling, 0.5f) << "kept by the engine without a send channel";
  EXPECT_EQ(level, 0u) << "without a send channel the engine leaves the local 0, not the caller's 99";
  EXPECT_EQ(rate, 2) << "the engine's first output";
  EXPECT_EQ(channels, 2);
}

TEST_F(MediaEngineTest, WithoutHeldStreamsTheForwardsDoNothing) {
  // Creation fails only while the adapter is being built. It is allowed again right after, so the
  // null streams further down come from the adapter having nothing to share and not from the fake.
  fakeEngine().SetStreamCreationFails(true);
  MediaEngine engine;
  fakeEngine().SetStreamCreationFails(false);
  ASSERT_EQ(engine.heldAudioStream(), nullptr);
  ASSERT_EQ(engine.heldVideoStream(), nullptr);
  fakeEngine().Log().Clear();

  engine.setRenderMute(true);
  float scaling = 0.75f;
  uint32_t level = 42;
  std::vector<uint8_t> buffer(8);
  int32_t rate = 0;
  int32_t channels = 0;
  EXPECT_EQ(engine.setChannelInputVolumeScaling(0.5f), -1);
  EXPECT_EQ(engine.getChannelInputVolumeScaling(&scaling), -1);
  EXPECT_EQ(engine.setChannelAuxiliaryInputVolumeScaling(0.5f), -1);
  EXPECT_EQ(engine.setChannelAuxiliaryMixVolumeRatio(0.5f), -1);
  EXPECT_EQ(engine.setMixedOutputVolumeScaling(0.5f), -1);
  EXPECT_EQ(engine.getSpeechInputLevel(&level), -1);
  EXPECT_EQ(engine.getRenderData(buffer.data(), 8, &rate, &channels), -1);
  // The caller's variables keep their starting values, so a failed read does not overwrite them
  // with zeros.
  EXPECT_FLOAT_EQ(scaling, 0.75f);
  EXPECT_EQ(level, 42u);
  EXPECT_EQ(engine.createAudioStream(true, AudioSourceType::kMic), nullptr) << "no held stream to share";
  EXPECT_EQ(engine.createVideoStream(true, false), nullptr);
  EXPECT_TRUE(fakeEngine().Log().Calls().empty()) << "nothing reaches the engine";
}

}  // namespace
}  // namespace mervo
