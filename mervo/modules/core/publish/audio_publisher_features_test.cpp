#include "mervo/modules/core/publish/audio_publisher.h"

#include <gtest/gtest.h>

#include "mervo/modules/core/publish/audio_publisher_test_support.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/media_consumer/audio_consumer.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/pre_processed_audio_source.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace audio_publisher_features_test {

using testing::AudioPublisherFixture;
using testing::AudioPublisherTestAccess;
using Access = AudioPublisherTestAccess;

constexpr int32_t kSamplesPerChannel = kAudioUnitSampleRate / 100;

// 10 ms of 48 kHz stereo whose samples count up from `first`.
struct TestFrame {
  explicit TestFrame(int16_t first = 1) : samples(static_cast<size_t>(kSamplesPerChannel) * kAudioUnitChannels) {
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(first + static_cast<int>(i));
    frame.format_ = kAudioFormatPcm16;
    frame.data_ = reinterpret_cast<uint8_t*>(samples.data());
    frame.length_ = kAudioUnitLength;
    frame.sample_rate_ = kAudioUnitSampleRate;
    frame.channels_ = kAudioUnitChannels;
  }
  std::vector<int16_t> samples;
  AudioFrame frame;
};

// A consumer the test drives by hand. Replacing its callback does not wait
// for a frame being delivered, as nothing in the consumer base promises.
class ManualConsumer : public AudioConsumer {
 public:
  void SetCallback(AudioFrameCallback callback) override {
    auto next = callback ? std::make_shared<AudioFrameCallback>(std::move(callback)) : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    callback_.swap(next);
  }
  void OnAudioFrame(const AudioFrame*) override {}
  void ConnectSource() override {}

  // Delivers through the callback held now; false when none is held.
  bool push(const AudioFrame& frame) {
    const std::shared_ptr<AudioFrameCallback> callback = current();
    if (callback) (*callback)(&frame);
    return callback != nullptr;
  }
  std::shared_ptr<AudioFrameCallback> current() {
    std::lock_guard<std::mutex> lock(mutex_);
    return callback_;
  }
  bool attached() { return current() != nullptr; }

 private:
  std::mutex mutex_;
  std::shared_ptr<AudioFrameCallback> callback_;
};

// The engine's send channel, as the stream set-up makes it.
void createSendChannel(AudioPublisher& publisher) {
  const AudioCodecInfo codec = MediaEngine::matchAudioCodec(0);
  AudioChannelConfig config;
  config.codecKind = codec.kind;
  config.clockRate = codec.clockRate;
  config.channels = codec.channels;
  config.packetTime = codec.packetTime;
  config.encodeRate = 32000;
  config.payloadType = AudioPublisher::kOfferPayloadType;
  config.payloadName = codec.name;
  Access::audioStream(publisher)->createSendChannel(config, AudioProcessConfig{}, "mic audio");
}

// Publishing then Published, with the send channel the reply would have made.
void makePublished(AudioPublisherFixture& fixture, AudioPublisher& publisher) {
  fixture.onRoomLoop([&] {
    ASSERT_TRUE(publisher.changeState(StreamPublisherState::Publishing));
    ASSERT_TRUE(publisher.changeState(StreamPublisherState::Published));
  });
  createSendChannel(publisher);
}

std::vector<std::string> callsOf(AudioPublisher& publisher, const std::string& slot) {
  ime::fake::FakeAudioStream* stream = AudioPublisherFixture::fakeStreamOf(publisher);
  return stream ? stream->Log().CallsOf(slot) : std::vector<std::string>{};
}

// ---------------------------------------------------------------------------
// Mute

// Publishes the fixture's publish id on the signalling client directly, as
// the publication's own publish would; returns the stream id.
std::string publishOnSignalling(AudioPublisherFixture& fixture) {
  auto streamId = std::make_shared<std::string>();
  auto mutex = std::make_shared<std::mutex>();
  auto published = [streamId, mutex](const std::string&, const std::string& id, const Status& status,
                                     const std::string&) {
    std::lock_guard<std::mutex> lock(*mutex);
    if (status.ok()) *streamId = id;
  };
  crovik::PublishAudioParams params;
  params.sdp = "v=0 offer";
  fixture.signalling()->publishStream(AudioPublisherFixture::kRoomId, StreamType::kForward, StreamKind::kAudio,
                                      AudioPublisherFixture::kPublishId, params, published, published);
  net::loop_test::waitUntil([&] {
    std::lock_guard<std::mutex> lock(*mutex);
    return !streamId->empty();
  });
  std::lock_guard<std::mutex> lock(*mutex);
  return *streamId;
}

// The "controlCommand" types the service received, once everything sent
// before the call has arrived: a later request on the same link is answered.
std::vector<std::string> controlCommandsReceived(AudioPublisherFixture& fixture, const std::string& streamId) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  fixture.signalling()->switchPermission(AudioPublisherFixture::kRoomId, {true, true, true, true, false},
                                         [answered](const std::string&, bool) { answered->store(true); });
  EXPECT_TRUE(net::loop_test::waitUntil([&] { return answered->load(); }));
  std::vector<std::string> types;
  for (const nlohmann::json& request : fixture.requestsOf("controlCommand")) {
    const nlohmann::json& params = request["json"]["params"];
    EXPECT_EQ(params.value("streamId", ""), streamId);
    EXPECT_EQ(params.value("member", ""), AudioPublisherFixture::kUserId);
    types.push_back(params.value("type", ""));
  }
  return types;
}

TEST(AudioPublisherFeaturesTest, MuteTellsTheServiceAndTheEngineOncePerChange) {
  struct Case {
    const char* name;
    bool startMuted;
    std::vector<bool> calls;
    std::vector<std::string> commands;
    std::vector<std::string> engine;
  };
  const Case cases[] = {
      {"mute twice", false, {true, true}, {"mute"}, {"SetSendMute(1)"}},
      {"mute then unmute twice", false, {true, false, false}, {"mute", "unmute"}, {"SetSendMute(1)", "SetSendMute(0)"}},
      {"unmute while unmuted", false, {false}, {}, {}},
      {"unmute a publication that started muted", true, {false}, {"unmute"}, {"SetSendMute(0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioPublisherFixture fixture;
    ASSERT_TRUE(fixture.enterSignallingRoom());
    const std::string streamId = publishOnSignalling(fixture);
    ASSERT_FALSE(streamId.empty());
    AudioPublisherConfig config = fixture.config();
    config.startMuted = c.startMuted;
    auto publisher = fixture.create(config);
    fixture.onRoomLoop([&] { Access::setStreamId(*publisher, streamId); });

    for (bool mute : c.calls) fixture.onRoomLoop([&] { publisher->mute(mute); });

    EXPECT_EQ(controlCommandsReceived(fixture, streamId), c.commands);
    EXPECT_EQ(callsOf(*publisher, "SetSendMute"), c.engine);
    EXPECT_EQ(Access::currentMute(*publisher), c.calls.back());
    EXPECT_EQ(fixture.logs().count(" AudioPublisher::mute "), c.calls.size());
  }
}

// ---------------------------------------------------------------------------
// Consumers and captured frames

TEST(AudioPublisherFeaturesTest, CapturedFramesGoToTheInputOfTheSourceTypeAndItsCounters) {
  struct Case {
    const char* name;
    AudioSourceType type;
    int inputKind;  // -1: nothing reaches the engine
    size_t bytesCounter;
    size_t framesCounter;
  };
  const Case cases[] = {
      {"microphone: main capture input", AudioSourceType::kMic, 0, 1, 2},
      {"screen audio: auxiliary input", AudioSourceType::kScreen, 1, 3, 5},
      {"file: dropped with an error", AudioSourceType::kFile, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioPublisherFixture fixture;
    auto publisher = fixture.create(fixture.config(c.type));
    createSendChannel(*publisher);
    auto consumer = std::make_shared<ManualConsumer>();
    fixture.onRoomLoop([&] { publisher->updateAudioConsumer(consumer); });

    const TestFrame first(100);
    const TestFrame second(-300);
    ASSERT_TRUE(consumer->push(first.frame));
    ASSERT_TRUE(consumer->push(second.frame));

    ime::fake::FakeAudioStream* stream = AudioPublisherFixture::fakeStreamOf(*publisher);
    ASSERT_NE(stream, nullptr);
    const std::vector<ime::fake::AudioCaptureFrameCopy> captured = stream->CapturedFrames();
    if (c.inputKind < 0) {
      EXPECT_TRUE(captured.empty());
      EXPECT_EQ(fixture.logs().count("not support source type in onAudioDataInput"), 2u);
      for (size_t counter = 1; counter < 7; ++counter) EXPECT_EQ(Access::counter(*publisher, counter), 0);
      continue;
    }
    ASSERT_EQ(captured.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const TestFrame& sent = i == 0 ? first : second;
      EXPECT_EQ(captured[i].frame.inputKind, c.inputKind);
      EXPECT_EQ(captured[i].frame.sampleRate, kAudioUnitSampleRate);
      EXPECT_EQ(captured[i].frame.channels, kAudioUnitChannels);
      EXPECT_EQ(captured[i].frame.samplesPerChannel, kSamplesPerChannel);
      EXPECT_EQ(captured[i].samples, sent.samples);
    }
    EXPECT_EQ(Access::counter(*publisher, c.bytesCounter), 2 * kAudioUnitLength);
    EXPECT_EQ(Access::counter(*publisher, c.framesCounter), 2);
    int32_t others = 0;
    for (size_t counter = 0; counter < 7; ++counter)
      if (counter != c.bytesCounter && counter != c.framesCounter) others += Access::counter(*publisher, counter);
    EXPECT_EQ(others, 0);
  }
}

TEST(AudioPublisherFeaturesTest, WithoutAnEngineStreamCapturedFramesAreDroppedUncounted) {
  AudioPublisherFixture fixture;
  auto publisher = fixture.create(fixture.config());
  auto consumer = std::make_shared<ManualConsumer>();
  fixture.onRoomLoop([&] { publisher->updateAudioConsumer(consumer); });
  Access::releaseAudioStream(*publisher);
  ASSERT_TRUE(consumer->push(TestFrame().frame));
  EXPECT_EQ(Access::counter(*publisher, 1), 0);
  EXPECT_EQ(Access::counter(*publisher, 2), 0);
}

TEST(AudioPublisherFeaturesTest, ReplacingTheConsumerDetachesTheOldOneAtOnce) {
  AudioPublisherFixture fixture;
  auto first = std::make_shared<ManualConsumer>();
  AudioPublisherConfig config = fixture.config();
  config.consumer = first;
  auto publisher = fixture.create(config);
  createSendChannel(*publisher);
  fixture.onRoomLoop([&] { publisher->updateAudioConsumer(first); });
  ASSERT_TRUE(first->attached());
  // What the first consumer's delivery thread may still hold after the swap.
  const std::shared_ptr<AudioFrameCallback> stale = first->current();

  // An empty one changes nothing.
  fixture.onRoomLoop([&] { publisher->updateAudioConsumer(nullptr); });
  EXPECT_EQ(fixture.logs().count("change audio consumer failed(consumer is empty)!!!"), 1u);
  EXPECT_TRUE(first->attached());
  EXPECT_EQ(Access::inputConsumer(*publisher), first);

  auto second = std::make_shared<ManualConsumer>();
  fixture.onRoomLoop([&] { publisher->updateAudioConsumer(second); });
  EXPECT_FALSE(first->attached());
  EXPECT_TRUE(second->attached());
  EXPECT_EQ(Access::inputConsumer(*publisher), second);
  EXPECT_EQ(fixture.logs().count("audio consumer changed!!!"), 2u);

  const TestFrame frame;
  (*stale)(&frame.frame);
  EXPECT_EQ(Access::counter(*publisher, 2), 0) << "a frame of the replaced consumer arrived";
  ASSERT_TRUE(second->push(frame.frame));
  EXPECT_EQ(Access::counter(*publisher, 2), 1);
}

// ---------------------------------------------------------------------------
// Processed-frame acquisition

TEST(AudioPublisherFeaturesTest, ProcessedFrameAcquisitionIsCountedAndRunsOnlyWhilePublished) {
  struct Case {
    const char* name;
    bool published;
    std::vector<bool> calls;
    std::vector<std::string> recordStatus;
    size_t starts;
    size_t stops;
    int32_t count;
    bool wanted;
  };
  const Case cases[] = {
      {"enable, enable, disable, disable, disable", true, {true, true, false, false, false},
       {"SetLocalRecordStatus(1)", "SetLocalRecordStatus(0)"}, 1, 1, 0, false},
      {"a disable that leaves users keeps it running", true, {true, true, false}, {"SetLocalRecordStatus(1)"}, 1, 0,
       1, true},
      {"a disable without an enable does nothing", true, {false}, {}, 0, 0, 0, false},
      {"before Published only the count moves", false, {true, true, false}, {}, 0, 0, 1, true},
      {"before Published the last disable clears wanted", false, {true, false}, {}, 0, 0, 0, false},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioPublisherFixture fixture;
    AudioPublisherConfig config = fixture.config();
    // A registry source of its own for each row.
    config.userId = "acquiring-user-" + std::to_string(row++);
    auto publisher = fixture.create(config);
    if (c.published) makePublished(fixture, *publisher);
    const std::shared_ptr<AudioSource> source =
        MediaRegistry::GetInstance().getPreProcessedMicAudioSource(makeMicAudioKey(config.userId));

    for (bool enable : c.calls) fixture.onRoomLoop([&] { publisher->enableAudioProcessedFrameAcquisition(enable); });

    EXPECT_EQ(callsOf(*publisher, "SetLocalRecordStatus"), c.recordStatus);
    EXPECT_EQ(fixture.logs().count("PreProcessedAudioSource start 0x"), c.starts);
    EXPECT_EQ(fixture.logs().count("PreProcessedAudioSource stop 0x"), c.stops);
    EXPECT_EQ(Access::processedFrameUseCount(*publisher), c.count);
    EXPECT_EQ(Access::processedFrameWanted(*publisher), c.wanted);
    EXPECT_EQ(Access::preProcessedSource(*publisher) != nullptr, c.starts > c.stops);
    if (c.starts > c.stops) {
      EXPECT_EQ(Access::preProcessedSource(*publisher), source);
    }
  }
}

TEST(AudioPublisherFeaturesTest, ScreenAudioAcquiresTheScreenAudioSourceOfTheUser) {
  AudioPublisherFixture fixture;
  AudioPublisherConfig config = fixture.config(AudioSourceType::kScreen);
  config.userId = "screen-acquiring-user";
  auto publisher = fixture.create(config);
  makePublished(fixture, *publisher);
  fixture.onRoomLoop([&] { publisher->enableAudioProcessedFrameAcquisition(true); });
  EXPECT_EQ(Access::preProcessedSource(*publisher),
            MediaRegistry::GetInstance().getPreProcessedScreenAudioSource(makeShareAudioKey(config.userId)));
  EXPECT_NE(Access::preProcessedSource(*publisher),
            MediaRegistry::GetInstance().getPreProcessedMicAudioSource(makeMicAudioKey(config.userId)));
}

TEST(AudioPublisherFeaturesTest, APullFillsTheFrameFromTheEngineOrEmptiesIt) {
  struct Case {
    const char* name;
    bool block;
    bool engineFails;
    bool stream;
    int32_t length;
  };
  const Case cases[] = {
      {"processed audio of the engine", true, false, true, kAudioUnitLength},
      {"the engine has none", false, false, true, 0},
      {"the engine refuses", true, true, true, 0},
      {"no engine stream", true, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioPublisherFixture fixture;
    auto publisher = fixture.create(fixture.config());
    createSendChannel(*publisher);
    ime::fake::FakeAudioStream* stream = AudioPublisherFixture::fakeStreamOf(*publisher);
    const TestFrame processed(7);
    if (c.block) {
      ime::fake::AudioBlock block;
      block.samples = processed.samples;
      block.samplesPerChannel = kSamplesPerChannel;
      block.sampleRate = kAudioUnitSampleRate;
      block.channels = kAudioUnitChannels;
      stream->SetLocalRecordBlock(block, 2);
    }
    if (c.engineFails) stream->Log().SetResult("GetLocalRecordData", -1);
    if (!c.stream) Access::releaseAudioStream(*publisher);

    TestFrame pulled(0);
    std::fill(pulled.samples.begin(), pulled.samples.end(), 0);
    uint32_t more = 0;
    publisher->onProcessedFrameRequest(&pulled.frame, &more);
    EXPECT_EQ(pulled.frame.length_, c.length);
    if (c.length == kAudioUnitLength) {
      EXPECT_EQ(pulled.samples, processed.samples);
      EXPECT_EQ(more, 2u);
    }
  }
}

TEST(AudioPublisherFeaturesTest, ThePreProcessedSourcePushesTheEnginesProcessedAudio) {
  AudioPublisherFixture fixture;
  AudioPublisherConfig config = fixture.config();
  config.userId = "pushing-user";
  auto publisher = fixture.create(config);
  makePublished(fixture, *publisher);
  const TestFrame processed(-20);
  ime::fake::AudioBlock block;
  block.samples = processed.samples;
  block.samplesPerChannel = kSamplesPerChannel;
  block.sampleRate = kAudioUnitSampleRate;
  block.channels = kAudioUnitChannels;
  AudioPublisherFixture::fakeStreamOf(*publisher)->SetLocalRecordBlock(block, 0);

  struct Pushed {
    std::mutex mutex;
    std::vector<int32_t> lengths;
    bool sameSamples = true;
  };
  auto pushed = std::make_shared<Pushed>();
  const std::shared_ptr<AudioSource> source =
      MediaRegistry::GetInstance().getPreProcessedMicAudioSource(makeMicAudioKey(config.userId));
  source->SetPushMediaDataCb(
      [pushed, expected = processed.samples](const AudioFrame* frame) {
        std::lock_guard<std::mutex> lock(pushed->mutex);
        pushed->lengths.push_back(frame->length_);
        if (std::memcmp(frame->data_, expected.data(), kAudioUnitLength) != 0) pushed->sameSamples = false;
      },
      "features-test");

  fixture.onRoomLoop([&] { publisher->enableAudioProcessedFrameAcquisition(true); });
  EXPECT_TRUE(net::loop_test::waitUntil([&] {
    std::lock_guard<std::mutex> lock(pushed->mutex);
    return pushed->lengths.size() >= 3;
  }));
  fixture.onRoomLoop([&] { publisher->enableAudioProcessedFrameAcquisition(false); });
  source->RemovePushMediaDataCb("features-test");

  std::lock_guard<std::mutex> lock(pushed->mutex);
  for (int32_t length : pushed->lengths) EXPECT_EQ(length, kAudioUnitLength);
  EXPECT_TRUE(pushed->sameSamples);
  const std::vector<std::string> pulls = callsOf(*publisher, "GetLocalRecordData");
  ASSERT_FALSE(pulls.empty());
  EXPECT_EQ(pulls.front(), "GetLocalRecordData(ptr,48000,2,1920)");
}

// ---------------------------------------------------------------------------
// Music as sub audio

TEST(AudioPublisherFeaturesTest, OneMusicConsumerIsMixedIntoAPublication) {
  enum Step { kMixMusic, kMixOtherMusic, kMixScreenAudio, kMixUnknown, kUnmixMusic, kUnmixScreenAudio, kUnmixUnknown };
  struct Case {
    const char* name;
    AudioSourceType type;
    std::vector<Step> steps;
    bool musicAttached;       // the first music consumer
    bool otherAttached;       // a second one
    const char* line;         // logged once
  };
  const Case cases[] = {
      {"music into a microphone publication", AudioSourceType::kMic, {kMixMusic}, true, false,
       "update add music_consumer_ finished!"},
      {"music into a screen-audio publication", AudioSourceType::kScreen, {kMixMusic}, true, false,
       "update add music_consumer_ finished!"},
      {"a second music consumer is refused", AudioSourceType::kMic, {kMixMusic, kMixOtherMusic}, true, false,
       "music_consumer_ is already exsit,add failed"},
      {"screen audio is not mixed", AudioSourceType::kMic, {kMixScreenAudio}, false, false,
       "mix screen audio not support!"},
      {"screen audio is not mixed into screen audio", AudioSourceType::kScreen, {kMixScreenAudio}, false, false,
       "mix screen audio not support!"},
      {"an unknown kind is an error", AudioSourceType::kMic, {kMixUnknown}, false, false,
       "unknown sub audio source type:9"},
      {"unmixing detaches and releases", AudioSourceType::kMic, {kMixMusic, kUnmixMusic}, false, false,
       "update remove one music audio finished!"},
      {"unmixing without music only warns", AudioSourceType::kMic, {kUnmixMusic}, false, false,
       "can not found input music consumer,remove failed!"},
      {"unmixing screen audio changes nothing", AudioSourceType::kMic, {kMixMusic, kUnmixScreenAudio}, true, false,
       "unmix screen audio not support!"},
      {"unmixing an unknown kind is an error", AudioSourceType::kMic, {kMixMusic, kUnmixUnknown}, true, false,
       "unknown sub audio source type:9"},
      {"after unmixing another music consumer is taken", AudioSourceType::kMic,
       {kMixMusic, kUnmixMusic, kMixOtherMusic}, false, true, "update remove one music audio finished!"},
  };
  const auto unknown = static_cast<SubAudioSource>(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioPublisherFixture fixture;
    auto publisher = fixture.create(fixture.config(c.type));
    createSendChannel(*publisher);
    auto music = std::make_shared<ManualConsumer>();
    auto other = std::make_shared<ManualConsumer>();
    for (Step step : c.steps) {
      fixture.onRoomLoop([&] {
        switch (step) {
          case kMixMusic: return publisher->mixSubAudio(SubAudioSource::kMusic, music);
          case kMixOtherMusic: return publisher->mixSubAudio(SubAudioSource::kMusic, other);
          case kMixScreenAudio: return publisher->mixSubAudio(SubAudioSource::kScreenAudio, music);
          case kMixUnknown: return publisher->mixSubAudio(unknown, music);
          case kUnmixMusic: return publisher->unmixSubAudio(SubAudioSource::kMusic);
          case kUnmixScreenAudio: return publisher->unmixSubAudio(SubAudioSource::kScreenAudio);
          case kUnmixUnknown: return publisher->unmixSubAudio(unknown);
        }
      });
    }
    EXPECT_EQ(fixture.logs().count(c.line), 1u);
    EXPECT_EQ(music->attached(), c.musicAttached);
    EXPECT_EQ(other->attached(), c.otherAttached);
    const std::shared_ptr<AudioConsumer> held = Access::musicConsumer(*publisher);
    EXPECT_EQ(held, c.musicAttached ? music : c.otherAttached ? other : nullptr);

    // Whatever either consumer still delivers counts only while it is mixed.
    const TestFrame frame;
    music->push(frame.frame);
    other->push(frame.frame);
    const int32_t mixed = (c.musicAttached || c.otherAttached) ? 1 : 0;
    EXPECT_EQ(Access::counter(*publisher, 4), mixed * kAudioUnitLength);
    EXPECT_EQ(Access::counter(*publisher, 6), mixed);
    const std::vector<ime::fake::AudioCaptureFrameCopy> captured =
        AudioPublisherFixture::fakeStreamOf(*publisher)->CapturedFrames();
    ASSERT_EQ(captured.size(), static_cast<size_t>(mixed));
    if (mixed) {
      EXPECT_EQ(captured[0].frame.inputKind, 2);
      EXPECT_EQ(captured[0].samples, frame.samples);
    }
    EXPECT_EQ(Access::counter(*publisher, 1) + Access::counter(*publisher, 3), 0);
  }
}

TEST(AudioPublisherFeaturesTest, MusicWithoutAnEngineStreamIsCountedButNotMixed) {
  AudioPublisherFixture fixture;
  auto publisher = fixture.create(fixture.config());
  auto music = std::make_shared<ManualConsumer>();
  fixture.onRoomLoop([&] { publisher->mixSubAudio(SubAudioSource::kMusic, music); });
  ime::fake::FakeAudioStream* stream = AudioPublisherFixture::fakeStreamOf(*publisher);
  Access::releaseAudioStream(*publisher);
  ASSERT_TRUE(music->push(TestFrame().frame));
  EXPECT_EQ(Access::counter(*publisher, 4), kAudioUnitLength);
  EXPECT_EQ(Access::counter(*publisher, 6), 1);
  // The microphone publication's stream is the room's held one: still there.
  EXPECT_TRUE(stream->CapturedFrames().empty());
}

// ---------------------------------------------------------------------------
// Audio processing and pass-throughs

TEST(AudioPublisherFeaturesTest, ChangeApmConfigIsKeptAndGivenToTheEngine) {
  AudioPublisherFixture fixture;
  auto publisher = fixture.create(fixture.config());
  AudioProcessConfig config;
  config.ans = 1;
  config.agc = 0;
  config.aec = 1;
  config.aiAns = 1;
  config.aiAecAns = 0;
  config.modelPath = "/models/denoise.bin";
  fixture.onRoomLoop([&] { publisher->changeApmConfig(config); });

  EXPECT_EQ(fixture.logs().count("changeApmConfig for audio[7] in room: room-1, AEC: 1, AGC: 0, ANS: 1, AIANS: 1, "
                                 "AIAECANS: 0, model path: /models/denoise.bin"),
            1u);
  const AudioProcessConfig kept = Access::audioProcessConfig(*publisher);
  EXPECT_EQ(kept.modelPath, config.modelPath);
  EXPECT_EQ(kept.aiAns, 1);
  const std::optional<ime::fake::AudioProcessConfigCopy> applied =
      AudioPublisherFixture::fakeStreamOf(*publisher)->ProcessConfig();
  ASSERT_TRUE(applied);
  EXPECT_TRUE(applied->config.ans_enable);
  EXPECT_FALSE(applied->config.agc_enable);
  EXPECT_TRUE(applied->config.aec_enable);
  EXPECT_TRUE(applied->config.ains_enable);
  EXPECT_EQ(applied->mode1Path, config.modelPath);

  // Without a stream it is only kept, for the send channel made later.
  Access::releaseAudioStream(*publisher);
  config.agc = 1;
  fixture.onRoomLoop([&] { publisher->changeApmConfig(config); });
  EXPECT_EQ(Access::audioProcessConfig(*publisher).agc, 1);
}

TEST(AudioPublisherFeaturesTest, PassThroughsReachTheEngineStreamOnlyWhileThereIsOne) {
  for (bool withStream : {true, false}) {
    SCOPED_TRACE(withStream ? "with an engine stream" : "without one");
    AudioPublisherFixture fixture;
    auto publisher = fixture.create(fixture.config());
    createSendChannel(*publisher);
    ime::fake::FakeAudioStream* stream = AudioPublisherFixture::fakeStreamOf(*publisher);
    stream->SetSpeechInputLevel(17);
    ime::AudioQOSStatistics engineStatistics{};
    engineStatistics.rtt = 42;
    engineStatistics.loss = 0.25f;
    stream->SetSendStatistics(engineStatistics);
    if (!withStream) Access::releaseAudioStream(*publisher);
    stream->Log().Clear();

    publisher->setChannelInputVolumeScaling(0.5f);
    publisher->setChannelAuxiliaryMixVolumeRatio(0.25f);
    publisher->setChannelAuxiliaryInputVolumeScaling(1.25f);
    publisher->setMixedOutputVolumeScaling(0.75f);
    float scaling = -1.0f;
    publisher->getChannelInputVolumeScaling(&scaling);
    uint32_t level = 99;
    publisher->getSpeechInputLevel(&level);
    StreamStatistics statistics;
    statistics.rtt = -1;
    publisher->getSendQosStatistics(&statistics);

    if (!withStream) {
      EXPECT_TRUE(stream->Log().Calls().empty());
      EXPECT_EQ(scaling, -1.0f);
      EXPECT_EQ(level, 99u);
      EXPECT_EQ(statistics.rtt, -1);
      continue;
    }
    EXPECT_EQ(stream->Log().Calls(),
              (std::vector<std::string>{"SetChannelInputVolumeScaling(0.5)", "SetChannelAuxiliaryMixVolumeRatio(0.25)",
                                        "SetChannelAuxiliaryInputVolumeScaling(1.25)",
                                        "SetMixedOutputVolumeScaling(0.75)", "GetChannelInputVolumeScaling()",
                                        "GetSpeechInputLevel()", "GetAudioSendQOSStatistics(&)"}));
    EXPECT_EQ(scaling, 0.5f);
    EXPECT_EQ(level, 17u);
    EXPECT_EQ(statistics.rtt, 42);
    EXPECT_EQ(statistics.loss, 0.25f);
  }
}

// ---------------------------------------------------------------------------
// No frame after the end

// Pushes 10 ms frames on its own thread, one after another, as a capture
// thread would. Replacing its callback does not wait for a frame being
// delivered, so only the publication can keep a frame out once it has let
// go of the consumer.
class PushingConsumer : public AudioConsumer {
 public:
  static constexpr std::chrono::microseconds kPause{300};

  PushingConsumer() {
    // Called from inside the publication's capture input (the engine
    // stream's capture-volume feedback), on the pushing thread.
    frame_.frame.callback_ = [this](uint32_t) {
      if (epoch_.load() != deliveringEpoch_) ++late_;
      ++arrived_;
    };
    thread_ = std::thread([this] { run(); });
  }
  ~PushingConsumer() override {
    running_ = false;
    thread_.join();
  }

  void SetCallback(AudioFrameCallback callback) override {
    auto next = callback ? std::make_shared<AudioFrameCallback>(std::move(callback)) : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    callback_.swap(next);
    ++epoch_;
  }
  void OnAudioFrame(const AudioFrame*) override {}
  void ConnectSource() override {}

  int64_t pushed() const { return pushed_.load(); }
  // A push has begun and not yet returned.
  bool delivering() const { return pushed_.load() > finished_.load(); }
  int64_t arrived() const { return arrived_.load(); }
  // Frames found inside the publication after their callback was replaced.
  int64_t late() const { return late_.load(); }
  int64_t epoch() const { return epoch_.load(); }

 private:
  void run() {
    while (running_) {
      std::shared_ptr<AudioFrameCallback> callback;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        callback = callback_;
        deliveringEpoch_ = epoch_.load();
      }
      ++pushed_;
      if (callback) (*callback)(&frame_.frame);
      ++finished_;
      // Far faster than real time, yet the engine keeps few copies.
      std::this_thread::sleep_for(kPause);
    }
  }

  TestFrame frame_;
  std::mutex mutex_;
  std::shared_ptr<AudioFrameCallback> callback_;
  std::atomic<int64_t> epoch_{0};
  // Pushing thread only.
  int64_t deliveringEpoch_ = 0;
  std::atomic<int64_t> pushed_{0};
  std::atomic<int64_t> finished_{0};
  std::atomic<int64_t> arrived_{0};
  std::atomic<int64_t> late_{0};
  std::atomic<bool> running_{true};
  std::thread thread_;
};

TEST(AudioPublisherFeaturesTest, NoFrameReachesThePublicationOnceUnpublishOrTheDestructorLetGoOfItsConsumers) {
  constexpr int kRounds = 50;
  constexpr int kFramesPerRound = 10;
  constexpr int kHoldMs = 20;
  AudioPublisherFixture fixture(kLogWarn);
  PushingConsumer microphone;
  PushingConsumer music;
  auto sharedMicrophone = std::shared_ptr<PushingConsumer>(&microphone, [](PushingConsumer*) {});
  auto sharedMusic = std::shared_ptr<PushingConsumer>(&music, [](PushingConsumer*) {});

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto publisher = fixture.create(fixture.config());
    fixture.publish(publisher);
    fixture.onRoomLoop([&] {
      publisher->updateAudioConsumer(sharedMicrophone);
      publisher->mixSubAudio(SubAudioSource::kMusic, sharedMusic);
    });
    const int64_t before = microphone.arrived();
    ASSERT_TRUE(net::loop_test::waitUntil([&] { return microphone.arrived() >= before + kFramesPerRound; }));
    const std::weak_ptr<AudioPublisher> weak = publisher;
    fixture.drop(publisher);

    if (round % 2 == 0) {
      // Unpublish, then destruction, while both consumers push.
      fixture.unpublish(publisher, true);
      fixture.onRoomLoop([&] { publisher.reset(); });
    } else {
      // Destruction of a publication still publishing, with a microphone
      // frame on its way in: it waits for the stream lock held here. The
      // destructor either waits for that frame or lets go of the consumer
      // first, which the frame then sees from inside.
      std::unique_lock<std::mutex> streamLock = Access::lockStream(*publisher);
      ASSERT_TRUE(net::loop_test::waitUntil([&] { return microphone.delivering(); }));
      const int64_t epoch = microphone.epoch();
      auto destroyed = std::make_shared<std::atomic<bool>>(false);
      fixture.roomLoop()->runInLoop([owner = std::move(publisher), destroyed]() mutable {
        owner.reset();
        destroyed->store(true);
      });
      for (int waited = 0; waited < kHoldMs && microphone.epoch() == epoch; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      streamLock.unlock();
      ASSERT_TRUE(net::loop_test::waitUntil([&] { return destroyed->load(); }));
    }
    ASSERT_TRUE(weak.expired());
  }
  EXPECT_EQ(microphone.late(), 0);
  EXPECT_GE(music.pushed(), kRounds);
  fixture.shutDown();
}

}  // namespace audio_publisher_features_test
}  // namespace mervo
