/*
 * Tests AudioStream against a fake engine that records its calls as text and lets a test plant
 * results. Most tests build a wrapper on the fixture's MediaEngine, drive it through its public
 * methods, then read the fake stream's call log, stored records or captured frames. Parameterized
 * tables cover the rules that vary by input, such as SSRCs, codec kinds, publisher counts and
 * plain forwards. Further tests cover packet callbacks on an engine thread, wrappers destroyed on
 * several threads and an engine that makes no stream.
 */
#include "mervo/modules/core/media_engine/audio_stream.h"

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
#include "mervo/modules/media_source/media_log_capture.h"
#include "vesmo/engine/api/testing/fake_media_engine.h"
#include "vesmo/engine/api/testing/instance/fake_engine_instance.h"

namespace mervo {
namespace {

using ime::fake::FakeAudioStream;
using testing::MediaLogCapture;

// Borrowed pointer to the fake behind a wrapper. It is null when the wrapper has no engine stream,
// so the test without one never calls this.
FakeAudioStream* fakeOf(const AudioStream& stream) {
  return dynamic_cast<FakeAudioStream*>(stream.engineStream().get());
}

// Positional, so the values must follow the field order of AudioChannelConfig: kind 0, 48000 Hz, 2
// channels, 32000 bit/s, 20 ms, payload type 111, name, FEC on.
AudioChannelConfig opus() { return AudioChannelConfig{0, 48000, 2, 32000, 20, 111, "opus", true}; }

// The switches alternate 1, 0, 1, 0, 1, so swapping two neighbours in the conversion would show up
// in the checks.
AudioProcessConfig processing() { return AudioProcessConfig{1, 0, 1, 0, 1, "/models/aec.bin"}; }

// Position of the first call that starts with prefix, or calls.size() if there is none. A missing
// call therefore sorts after every real one.
size_t indexOf(const std::vector<std::string>& calls, const std::string& prefix) {
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].rfind(prefix, 0) == 0) return i;
  return calls.size();
}

class AudioStreamTest : public ::testing::Test {
 protected:
  // Belongs to the fixture, so it outlives the wrappers made in a test body, whose destructors may
  // call it.
  MediaEngine engine_;
};

TEST_F(AudioStreamTest, CnameIsHandedToTheEngineOnceAndLaterOnesAreRefused) {
  MediaLogCapture logs;
  AudioStream stream(&engine_, AudioSourceType::kMic, true);
  stream.setCNAME("first");
  stream.setCNAME("second");
  // Compares the whole list of such calls, so a second hand-over would fail here even if the name
  // stayed "first".
  EXPECT_EQ(fakeOf(stream)->Log().CallsOf("SetSendRTCPCNAME"), std::vector<std::string>{"SetSendRTCPCNAME(first)"});
  EXPECT_EQ(fakeOf(stream)->Cname(), "first");
  // The refusal line names the rejected value, so a reader of the log can tell which CNAME was
  // dropped.
  ASSERT_EQ(logs.matching("setCNAME: second failed, already set").size(), 1u);
  EXPECT_EQ(logs.matching("setCNAME: first").size(), 1u);
}

struct SsrcCase {
  std::string name;
  uint32_t engineSsrc;
  // Whether getRtxSsrc is called before getSsrc; both orders have to fill the same cache.
  bool rtxFirst;
  uint32_t expectedRtx;
};

class AudioSsrcTest : public AudioStreamTest, public ::testing::WithParamInterface<SsrcCase> {};

TEST_P(AudioSsrcTest, SsrcIsReadOnceAndRtxIsSsrcPlusOne) {
  const SsrcCase& row = GetParam();
  AudioStream stream(&engine_, AudioSourceType::kMic, false);
  // Has to come before the first getter, since the wrapper keeps the first SSRC it reads.
  fakeOf(stream)->SetSsrc(row.engineSsrc);
  if (row.rtxFirst) {
    EXPECT_EQ(stream.getRtxSsrc(), row.expectedRtx);
    EXPECT_EQ(stream.getSsrc(), row.engineSsrc);
  } else {
    EXPECT_EQ(stream.getSsrc(), row.engineSsrc);
    EXPECT_EQ(stream.getRtxSsrc(), row.expectedRtx);
  }
  // A second round through both getters, which must be answered without the engine.
  EXPECT_EQ(stream.getRtxSsrc(), row.expectedRtx);
  EXPECT_EQ(stream.getSsrc(), row.engineSsrc);
  // Three or more getter calls, one engine read. This also holds when the RTX SSRC is 0 and is
  // computed anew on each call, because it is then built from the cached SSRC.
  EXPECT_EQ(fakeOf(stream)->Log().CallsOf("GetSSRC").size(), 1u);
}

// 0x12345678 + 1 gives 0x12345679. In the last row 0xFFFFFFFF + 1 wraps to 0, the value the
// wrapper also uses for "not computed yet".
INSTANTIATE_TEST_SUITE_P(Rules, AudioSsrcTest,
                         ::testing::Values(SsrcCase{"SsrcThenRtx", 0x12345678u, false, 0x12345679u},
                                           SsrcCase{"RtxBeforeSsrcAsksTheEngineOnce", 0x12345678u, true, 0x12345679u},
                                           SsrcCase{"LastSsrcGivesRtxZero", 0xFFFFFFFFu, true, 0u}),
                         [](const auto& info) { return info.param.name; });

struct ExtensionCase {
  std::string name;
  uint8_t id;
  // The engine calls expected, written as (enable, type, id); empty when the id must be ignored.
  std::vector<std::string> expected;
};

class AudioSendExtensionTest : public AudioStreamTest, public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(AudioSendExtensionTest, OnlyTheTwoAudioIdsReachTheEngine) {
  AudioStream stream(&engine_, AudioSourceType::kMic, false);
  stream.enableSendRtpHeaderExtension(GetParam().id);
  EXPECT_EQ(fakeOf(stream)->Log().CallsOf("SetSendRtpHeaderExtension"), GetParam().expected);
}

// For the audio level, type 2 and id 1 differ, so (1,2,1) would expose swapped arguments. Id 2 is
// in the table because it equals that type without being a known id.
INSTANTIATE_TEST_SUITE_P(
    Ids, AudioSendExtensionTest,
    ::testing::Values(ExtensionCase{"Id240SwitchesRetransmissionAsRed", 240, {"SetSendRtpHeaderExtension(1,240,240)"}},
                      ExtensionCase{"Id1IsTheAudioLevelUnderId1", 1, {"SetSendRtpHeaderExtension(1,2,1)"}},
                      ExtensionCase{"Id5DoesNothing", 5, {}}, ExtensionCase{"Id2DoesNothing", 2, {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(AudioStreamTest, SendChannelConfiguresProcessingFirstWithTheModelPathTwice) {
  MediaLogCapture logs;
  AudioStream stream(&engine_, AudioSourceType::kMic, false);
  stream.createSendChannel(opus(), processing(), "mic audio");

  const std::vector<std::string> calls = fakeOf(stream)->Log().Calls();
  // If ConfigAudioProcess were missing, its index would be calls.size() and this would fail. If
  // only CreateSendChannel were missing it would pass, which is why the next check is needed.
  EXPECT_LT(indexOf(calls, "ConfigAudioProcess("), indexOf(calls, "CreateSendChannel("));
  ASSERT_LT(indexOf(calls, "CreateSendChannel("), calls.size());
  const auto process = fakeOf(stream)->ProcessConfig();
  ASSERT_TRUE(process.has_value());
  EXPECT_TRUE(process->config.ans_enable);
  EXPECT_FALSE(process->config.agc_enable);
  EXPECT_TRUE(process->config.aec_enable);
  EXPECT_FALSE(process->config.ains_enable);
  EXPECT_TRUE(process->config.aiaec_enable);
  // The config passed in was a temporary that ended with the createSendChannel statement, so the
  // path is read from the fake's mode1Path and not through the record's char pointer.
  EXPECT_EQ(process->mode1Path, "/models/aec.bin");
  EXPECT_EQ(process->mode2Path, "/models/aec.bin");

  const auto codec = fakeOf(stream)->SendCodec();
  ASSERT_TRUE(codec.has_value());
  EXPECT_EQ(codec->config.codecKind, 0);
  EXPECT_EQ(codec->config.payloadFreq, 48000);
  EXPECT_EQ(codec->config.payloadChannels, 2u);
  EXPECT_EQ(codec->config.encodeRate, 32000);
  EXPECT_EQ(codec->config.pactime, 20);
  // 111 fits the engine's signed 8-bit field unchanged.
  EXPECT_EQ(codec->config.payloadType, 111);
  EXPECT_TRUE(codec->config.enableOpusFec);
  EXPECT_EQ(codec->payloadName, "opus");
  EXPECT_EQ(codec->channelName, "mic audio");
  EXPECT_EQ(logs.matching("createSendChannel: mic audio").size(), 1u);
}

struct KindCase {
  std::string name;
  int kind;
  int expected;
};

class AudioSendKindTest : public AudioStreamTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(AudioSendKindTest, KindsAboveOtherBecomeOther) {
  // A wrapper per row, so SendCodec can only come from this row's createSendChannel.
  AudioStream stream(&engine_, AudioSourceType::kMic, false);
  AudioChannelConfig codec = opus();
  codec.codecKind = GetParam().kind;
  stream.createSendChannel(codec, processing(), "mic audio");
  const auto sent = fakeOf(stream)->SendCodec();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->config.codecKind, GetParam().expected);
}

// 5 is the last kind passed through and 6 the first one replaced, so the two rows pin the boundary
// from both sides; 9 shows that the rule goes on above it.
INSTANTIATE_TEST_SUITE_P(Kinds, AudioSendKindTest,
                         ::testing::Values(KindCase{"OpusKept", 0, 0}, KindCase{"PcmaKept", 4, 4},
                                           KindCase{"OtherKept", 5, 5}, KindCase{"Kind9BecomesOther", 9, 5},
                                           KindCase{"Kind6BecomesOther", 6, 5}),
                         [](const auto& info) { return info.param.name; });

struct ReceiveRateCase {
  std::string name;
  AudioChannelConfig codec;
  int expectedRate;
};

class AudioReceiveRateTest : public AudioStreamTest, public ::testing::WithParamInterface<ReceiveRateCase> {};

TEST_P(AudioReceiveRateTest, EncodeRateComesFromTheKindNotTheCaller) {
  AudioStream stream(&engine_, AudioSourceType::kMic, true);
  const int id = stream.createReceiveChannel(GetParam().codec, "remote audio");
  // Fatal, because the id is the key for the lookup that follows and -1 names no channel.
  ASSERT_GE(id, 0);
  const auto codec = fakeOf(stream)->RecvCodec(id);
  ASSERT_TRUE(codec.has_value());
  // The rate depends on the kind alone, while the clock rate, channels, packet time, payload type
  // and name below must arrive as the caller gave them.
  EXPECT_EQ(codec->config.encodeRate, GetParam().expectedRate);
  // Most rows ask for FEC, so this shows it being switched off and not merely left at its default.
  EXPECT_FALSE(codec->config.enableOpusFec);
  EXPECT_EQ(codec->config.payloadFreq, GetParam().codec.clockRate);
  EXPECT_EQ(codec->config.payloadChannels, static_cast<uint64_t>(GetParam().codec.channels));
  EXPECT_EQ(codec->config.pactime, GetParam().codec.packetTime);
  EXPECT_EQ(codec->config.payloadType, static_cast<int8_t>(GetParam().codec.payloadType));
  EXPECT_EQ(codec->payloadName, GetParam().codec.payloadName);
}

// 1234 is a rate no kind maps to, so it could not be mistaken for a table value. The PCMA row
// passes 8000 and still expects 64000.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AudioReceiveRateTest,
    ::testing::Values(ReceiveRateCase{"Opus32000", {0, 48000, 2, 1234, 20, 111, "opus", true}, 32000},
                      ReceiveRateCase{"AmrNb12000", {1, 8000, 1, 1234, 20, 96, "amr-nb", true}, 12000},
                      ReceiveRateCase{"AmrWb24000", {2, 16000, 1, 1234, 20, 97, "amr-wb", true}, 24000},
                      ReceiveRateCase{"Pcmu64000", {3, 8000, 1, 1234, 10, 0, "pcmu", true}, 64000},
                      ReceiveRateCase{"Pcma64000WhateverTheCallersRate", {4, 8000, 1, 8000, 10, 8, "pcma", false},
                                      64000}),
    [](const auto& info) { return info.param.name; });

struct CountCase {
  std::string name;
  AudioSourceType source;
  bool subscribing;
  // The publisher count expected while the one wrapper exists; after it is gone every row expects
  // 0.
  int countWhileAlive;
};

class AudioPublisherCountTest : public AudioStreamTest, public ::testing::WithParamInterface<CountCase> {};

// The inner block ends the wrapper's life before the last check, so construction and destruction
// are each checked. A row that counted on one side only would leave the total off 0.
TEST_P(AudioPublisherCountTest, OnlyAPublishingMicrophoneMovesTheCount) {
  {
    AudioStream stream(&engine_, GetParam().source, GetParam().subscribing);
    EXPECT_EQ(engine_.audioPublisherCount(), GetParam().countWhileAlive);
  }
  EXPECT_EQ(engine_.audioPublisherCount(), 0);
}

// Of the four combinations of source and direction only the publishing microphone counts. The
// other rows would go wrong if the destructor released a count that was never taken.
INSTANTIATE_TEST_SUITE_P(Wrappers, AudioPublisherCountTest,
                         ::testing::Values(CountCase{"MicrophonePublication", AudioSourceType::kMic, false, 1},
                                           CountCase{"ScreenAudioPublication", AudioSourceType::kScreen, false, 0},
                                           CountCase{"Subscription", AudioSourceType::kMic, true, 0},
                                           CountCase{"ScreenAudioSubscription", AudioSourceType::kScreen, true, 0}),
                         [](const auto& info) { return info.param.name; });

TEST_F(AudioStreamTest, StreamsFollowTheReuseRuleAndTheHeldStreamComesBack) {
  // Raw pointer for comparing identity only; the engine keeps the held stream alive.
  auto held = engine_.heldAudioStream().get();
  auto sub1 = std::make_unique<AudioStream>(&engine_, AudioSourceType::kMic, true);
  auto sub2 = std::make_unique<AudioStream>(&engine_, AudioSourceType::kMic, true);
  auto mic1 = std::make_unique<AudioStream>(&engine_, AudioSourceType::kMic, false);
  auto mic2 = std::make_unique<AudioStream>(&engine_, AudioSourceType::kMic, false);
  auto screen = std::make_unique<AudioStream>(&engine_, AudioSourceType::kScreen, false);
  EXPECT_EQ(sub1->engineStream().get(), held);
  EXPECT_EQ(sub2->engineStream().get(), held);
  // The first microphone publication shares the held stream with both subscriptions. The second
  // one, made while the first is alive, gets a stream of its own.
  EXPECT_EQ(mic1->engineStream().get(), held);
  EXPECT_NE(mic2->engineStream().get(), held);
  // Screen audio has its own stream however many publications exist, and the fake reports it as
  // type 1 against 0 for the microphone.
  EXPECT_NE(screen->engineStream().get(), held);
  EXPECT_NE(screen->engineStream().get(), mic2->engineStream().get());
  EXPECT_EQ(fakeOf(*screen)->type(), 1);
  EXPECT_EQ(fakeOf(*mic2)->type(), 0);
  // mic1 and mic2; neither the subscriptions nor the screen publication add to it.
  EXPECT_EQ(engine_.audioPublisherCount(), 2);

  // Both have to go before the count is back at 0. The subscriptions and the screen stream stay
  // alive and do not stop mic3 from getting the held stream.
  mic1.reset();
  mic2.reset();
  auto mic3 = std::make_unique<AudioStream>(&engine_, AudioSourceType::kMic, false);
  EXPECT_EQ(mic3->engineStream().get(), held);
}

TEST_F(AudioStreamTest, WrappersLetGoOnThreeThreadsLeaveTheCountRight) {
  // 3 threads of 20 make 60 wrappers, all publishing microphones, so the count starts at 60.
  constexpr int kPerThread = 20;
  std::vector<std::unique_ptr<AudioStream>> streams;
  for (int i = 0; i < 3 * kPerThread; ++i)
    streams.push_back(std::make_unique<AudioStream>(&engine_, AudioSourceType::kMic, false));
  ASSERT_EQ(engine_.audioPublisherCount(), 3 * kPerThread);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&streams, t] {
      // Thread t resets slots t * 20 to t * 20 + 19, so thread 1 has 20 to 39. The ranges do not
      // overlap and the vector is not resized, which leaves the engine's count as the state under
      // contention.
      for (int i = 0; i < kPerThread; ++i) streams[static_cast<size_t>(t * kPerThread + i)].reset();
    });
  }
  // All threads must be finished before the count is read, and a joinable std::thread that is
  // destroyed ends the process.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(engine_.audioPublisherCount(), 0);
  // A consequence of the count being exactly 0: a new microphone publication is the first again
  // and gets the held stream.
  AudioStream next(&engine_, AudioSourceType::kMic, false);
  EXPECT_EQ(next.engineStream().get(), engine_.heldAudioStream().get());
}

// Packets the engine emits on a thread of its own, and the thread name the
// receiving function logged under.
struct PacketSink {
  // Guards packets, which the engine's thread fills and the test's thread counts.
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> packets;
  // The returned function captures this sink and the what pointer without copying either, so the
  // sink must stay in place and alive while packets can arrive, and what should be a string
  // literal.
  std::function<void(const uint8_t*, uint64_t)> function(const char* what) {
    return [this, what](const uint8_t* data, uint64_t length) {
      // Logged on the calling thread, so the line carries the name that thread was registered
      // under. The cast makes the 64-bit length match %llu on every platform.
      MERVO_LOG_INFO("%s packet of %llu bytes", what, static_cast<unsigned long long>(length));
      std::lock_guard<std::mutex> lock(mutex);
      packets.emplace_back(data, data + length);
    };
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return packets.size();
  }
};

TEST_F(AudioStreamTest, OwnSendTransportTakesTheStreamsPacketsFromTheAdapter) {
  net::loop_test::LogCapture logs(kLogInfo);
  PacketSink adapterRtp, adapterRtcp, ownRtp, ownRtcp;
  // The engine-wide route, installed first so that the stream starts out delivering to it.
  engine_.audioRtpSendFunction = adapterRtp.function("adapter rtp");
  engine_.audioRtcpSendFunctions.push_back(adapterRtcp.function("adapter rtcp"));
  AudioStream stream(&engine_, AudioSourceType::kMic, true);
  FakeAudioStream* fake = fakeOf(stream);
  // Both packets are 4 bytes long, which the log texts searched for below rely on.
  const std::vector<uint8_t> rtp = {0x80, 111, 0, 1};
  const std::vector<uint8_t> rtcp = {0x80, 200, 0, 6};

  fake->EmitRtpFromEngineThread(rtp);
  // Shows that the adapter's route works before the override; without it the unchanged count later
  // would prove nothing.
  EXPECT_EQ(adapterRtp.count(), 1u);

  stream.setRtpRtcpDataNeedSendCallback(ownRtp.function("own rtp"), ownRtcp.function("own rtcp"));
  EXPECT_EQ(fake->EmitRtpFromEngineThread(rtp), 0);
  EXPECT_EQ(fake->EmitRtcpFromEngineThread(rtcp), 0);
  // Still 1 from the packet sent before the switch: the second RTP packet did not reach the
  // adapter as well.
  EXPECT_EQ(adapterRtp.count(), 1u);
  EXPECT_EQ(adapterRtcp.count(), 0u);
  // Fatal, since the content checks below index the first packet.
  ASSERT_EQ(ownRtp.count(), 1u);
  ASSERT_EQ(ownRtcp.count(), 1u);
  EXPECT_EQ(ownRtp.packets[0], rtp);
  EXPECT_EQ(ownRtcp.packets[0], rtcp);
  EXPECT_EQ(logs.count("setRtpRtcpDataNeedSendCallback this"), 1u);
  // The trampolines registered the engine's thread as a media thread.
  for (const char* text : {"own rtp packet of 4 bytes", "own rtcp packet of 4 bytes"}) {
    const auto lines = logs.matching(text);
    ASSERT_EQ(lines.size(), 1u) << text;
    // The name can come only from the registration in the trampoline, which has to happen before
    // the send function is called and logs.
    EXPECT_NE(lines[0].find(" mtid"), std::string::npos) << lines[0];
  }
}

TEST_F(AudioStreamTest, TrampolinesWithoutFunctionsDropThePacket) {
  AudioStream stream(&engine_, AudioSourceType::kScreen, false);
  // Null functions still register the trampolines, so the engine has somewhere to deliver and the
  // trampolines' own checks must stop the call.
  stream.setRtpRtcpDataNeedSendCallback(nullptr, nullptr);
  EXPECT_EQ(fakeOf(stream)->EmitRtp({0x80, 111, 0, 1}), 0);
  EXPECT_EQ(fakeOf(stream)->EmitRtcp({0x80, 200, 0, 6}), 0);
}

TEST_F(AudioStreamTest, DecodedFramePullPassesTheLastTimestampAndReturnsTheNewOne) {
  AudioStream stream(&engine_, AudioSourceType::kMic, true);
  const int channel = stream.createReceiveChannel(opus(), "remote audio");
  ASSERT_GE(channel, 0);
  ime::fake::AudioBlock block;
  // 2 samples in each of 2 channels are 4 values, or 8 bytes, the size passed to the pull.
  block.samples = {1, -2, 3, -4};
  block.samplesPerChannel = 2;
  block.sampleRate = 48000;
  block.channels = 2;
  block.rtpTimestamp = 4321;
  fakeOf(stream)->SetChannelRenderBlock(channel, block);

  std::vector<int16_t> buffer(4, 0);
  // -1 is a value the pull cannot leave by accident, so a forgotten output would be noticed.
  int32_t samples = -1, channels = -1;
  // Goes in as the last timestamp taken, 1000, and comes out as the new frame's, 4321.
  uint32_t timestamp = 1000;
  EXPECT_EQ(stream.getRecvAudioFrame(channel, reinterpret_cast<uint8_t*>(buffer.data()), 8, &samples, &channels,
                                     &timestamp),
            0);
  EXPECT_EQ(fakeOf(stream)->Log().CallsOf("GetChannelRenderData").back(),
            "GetChannelRenderData(" + std::to_string(channel) + ",&,1000)");
  EXPECT_EQ(buffer, block.samples);
  EXPECT_EQ(samples, 2);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(timestamp, 4321u);

  // A size the engine refuses leaves every output at 0.
  EXPECT_EQ(stream.getRecvAudioFrame(channel, reinterpret_cast<uint8_t*>(buffer.data()), 0, &samples, &channels,
                                     &timestamp),
            -1);
  // 2, 2 and 4321 were left from the first pull, so the zeros show that a failed pull overwrites
  // the outputs and does not keep stale values.
  EXPECT_EQ(samples, 0);
  EXPECT_EQ(channels, 0);
  EXPECT_EQ(timestamp, 0u);
}

TEST_F(AudioStreamTest, SuccessivePullsWalkThroughTheTimestampWrap) {
  AudioStream stream(&engine_, AudioSourceType::kMic, true);
  const int channel = stream.createReceiveChannel(opus(), "remote audio");
  ASSERT_GE(channel, 0);
  // 0xFFFFFE20 lies 480 below 2^32, and each block advances the clock by 480, so the three blocks
  // are stamped 0xFFFFFE20, 0 and 480.
  const auto blocks = FakeAudioStream::MakeDecodedAudio(3, 48000, 2, 0xFFFFFE20u);
  for (const auto& block : blocks) fakeOf(stream)->QueueDecodedAudio(channel, block);

  // Declared outside the loop because each pull must hand in the timestamp the one before it
  // returned.
  uint32_t timestamp = 0;
  std::vector<uint32_t> seen;
  // 480 samples in 2 channels are 960 values, which is the 1920 bytes passed as the size.
  std::vector<int16_t> buffer(960, 0);
  for (int i = 0; i < 3; ++i) {
    int32_t samples = 0, channels = 0;
    ASSERT_EQ(stream.getRecvAudioFrame(channel, reinterpret_cast<uint8_t*>(buffer.data()), 1920, &samples, &channels,
                                       &timestamp),
              0);
    EXPECT_EQ(samples, 480);
    EXPECT_EQ(channels, 2);
    seen.push_back(timestamp);
  }
  // The second frame's own timestamp is 0, the same value that means "none taken yet". The third
  // pull therefore passes 0 and must still go on to 480.
  EXPECT_EQ(seen, (std::vector<uint32_t>{0xFFFFFE20u, 0u, 480u}));
}

struct CaptureCase {
  std::string name;
  // Picks the input method under test; the record it produces is checked by the same code for all
  // three.
  std::function<int(AudioStream&, const AudioFrame&)> input;
  int32_t inputKind;
  // True for the microphone alone: its capture volume comes back through the frame's callback.
  bool carriesVolume;
};

class AudioCaptureInputTest : public AudioStreamTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(AudioCaptureInputTest, FrameBecomesTheEnginesCaptureRecord) {
  AudioStream stream(&engine_, AudioSourceType::kMic, false);
  // Makes the fake answer with a level other than the frame's 33, so the feedback shows which of
  // the two was passed on.
  fakeOf(stream)->SetMicLevelOut(77);
  // 480 samples for each of 2 channels: 960 values, 1920 bytes, and 1920 / (2 * 2) gives the 480
  // expected below.
  std::vector<int16_t> pcm(480 * 2, 5);
  std::vector<uint32_t> feedback;
  AudioFrame frame;
  frame.data_ = reinterpret_cast<uint8_t*>(pcm.data());
  frame.length_ = static_cast<int32_t>(pcm.size() * sizeof(int16_t));
  frame.sample_rate_ = 48000;
  frame.channels_ = 2;
  // Set in every row, so the auxiliary and music rows show that a volume present in the frame is
  // ignored.
  frame.extra_ = 33;
  frame.callback_ = [&feedback](uint32_t level) { feedback.push_back(level); };

  GetParam().input(stream, frame);
  const auto captured = fakeOf(stream)->CapturedFrames();
  ASSERT_EQ(captured.size(), 1u);
  const ime::AudioCaptureFrame& record = captured[0].frame;
  EXPECT_EQ(record.byteLength, 1920u);
  EXPECT_EQ(record.samplesPerChannel, 480);
  EXPECT_EQ(record.sampleRate, 48000);
  EXPECT_EQ(record.channels, 2);
  EXPECT_EQ(record.inputKind, GetParam().inputKind);
  EXPECT_EQ(captured[0].samples, pcm);
  // The microphone row expects 77, the engine's answer. In the others the record's level stays 0
  // and the callback is never called, although the frame has one.
  if (GetParam().carriesVolume) {
    EXPECT_EQ(feedback, std::vector<uint32_t>{77});  // as gain control left it
  } else {
    EXPECT_EQ(record.micLevel, 0);
    EXPECT_TRUE(feedback.empty());
  }
}

// The lambdas give the three methods one signature, and the number beside each is the kind the
// engine must see.
INSTANTIATE_TEST_SUITE_P(
    Inputs, AudioCaptureInputTest,
    ::testing::Values(
        CaptureCase{"MicrophoneKind0WithVolumeFeedback",
                    [](AudioStream& s, const AudioFrame& f) { return s.inputAudioData(f); }, 0, true},
        CaptureCase{"AuxiliaryKind1WithoutVolume",
                    [](AudioStream& s, const AudioFrame& f) { return s.inputAuxiliaryAudioData(f); }, 1, false},
        CaptureCase{"MusicKind2WithoutVolume",
                    [](AudioStream& s, const AudioFrame& f) { return s.inputMusicAudioData(f); }, 2, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(AudioStreamTest, MicrophoneInputPassesTheCaptureVolumeIn) {
  AudioStream stream(&engine_, AudioSourceType::kMic, false);
  std::vector<int16_t> pcm(160, 0);
  std::vector<uint32_t> feedback;
  AudioFrame frame;
  frame.data_ = reinterpret_cast<uint8_t*>(pcm.data());
  // 160 mono samples of 2 bytes each.
  frame.length_ = 320;
  frame.sample_rate_ = 16000;
  frame.channels_ = 1;
  frame.extra_ = 33;
  frame.callback_ = [&feedback](uint32_t level) { feedback.push_back(level); };
  stream.inputAudioData(frame);
  ASSERT_EQ(fakeOf(stream)->CapturedFrames().size(), 1u);
  // The volume on its way in, taken from extra_. With no new level set on the fake the same 33
  // comes back, and the callback is called even though nothing changed.
  EXPECT_EQ(fakeOf(stream)->CapturedFrames()[0].frame.micLevel, 33);
  EXPECT_EQ(feedback, std::vector<uint32_t>{33});  // the engine left it alone
}

TEST_F(AudioStreamTest, LocalRecordDataIsTrueOnlyWhenTheEngineHandsAudioOut) {
  AudioStream stream(&engine_, AudioSourceType::kMic, false);
  std::vector<int16_t> buffer(8, 0);
  AudioFrame frame;
  frame.data_ = reinterpret_cast<uint8_t*>(buffer.data());
  // Capacity of the buffer in bytes: 8 samples of 2 bytes.
  frame.length_ = 16;
  frame.sample_rate_ = 16000;
  frame.channels_ = 1;
  int32_t more = -1;
  // The engine was asked and refused, so the result is false even though a stream exists.
  EXPECT_FALSE(stream.getLocalRecordData(&frame, &more));  // no send channel yet

  stream.createSendChannel(opus(), processing(), "mic audio");
  ime::fake::AudioBlock block;
  // 4 samples, 8 bytes: less than the buffer holds, so length_ has to shrink from 16 to 8.
  block.samples = {9, 8, 7, 6};
  fakeOf(stream)->SetLocalRecordBlock(block, 3);
  EXPECT_TRUE(stream.getLocalRecordData(&frame, &more));
  EXPECT_EQ(frame.length_, 8);
  EXPECT_EQ(more, 3);
  EXPECT_EQ(std::vector<int16_t>(buffer.begin(), buffer.begin() + 4), block.samples);
  // The last argument is the capacity of the second call. It is still 16, so the refused first
  // call did not shorten the frame's length.
  EXPECT_EQ(fakeOf(stream)->Log().CallsOf("GetLocalRecordData").back(), "GetLocalRecordData(ptr,16000,1,16)");
}

struct ForwardCase {
  std::string name;
  // Returns int so that one type fits all rows; void methods are wrapped to return 0.
  std::function<int(AudioStream&)> call;
  std::string expectedCall;
  std::string expectedLog;  // empty: the forward writes no line
};

class AudioForwardTest : public AudioStreamTest, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(AudioForwardTest, EachForwardCallsItsEngineSlotOnce) {
  MediaLogCapture logs;
  AudioStream stream(&engine_, AudioSourceType::kMic, false);
  // Leaves only the calls made from here on, so the log can be compared as a whole.
  fakeOf(stream)->Log().Clear();
  // The result is not looked at. Several rows name channel 3, which was never created, and only
  // the forwarded call and its arguments matter here.
  GetParam().call(stream);
  // Equality with a one-element list rules out extra calls as well as wrong ones.
  EXPECT_EQ(fakeOf(stream)->Log().Calls(), std::vector<std::string>{GetParam().expectedCall});
  if (!GetParam().expectedLog.empty()) {
    EXPECT_EQ(logs.matching(GetParam().expectedLog).size(), 1u);
  }
}

// Only its address and length matter: the fake writes a non-null pointer as ptr and a null one as
// null.
const uint8_t kPacket[4] = {0x80, 0x6f, 0, 1};

// Arguments differ within a row wherever a swap is possible. In the RTX rows 0xABC appears as
// 2748, and the receive row expects 112 before 111 with the media SSRC 999 nowhere in the call.
INSTANTIATE_TEST_SUITE_P(
    Forwards, AudioForwardTest,
    ::testing::Values(
        ForwardCase{"StartSend", [](AudioStream& s) { return s.startSendChannel(); }, "StartSend()",
                    "] startSendChannel"},
        ForwardCase{"StopSend", [](AudioStream& s) { return s.stopSendChannel(); }, "StopSend()", "] stopSendChannel"},
        ForwardCase{"DestroySend", [](AudioStream& s) { return s.destroySendChannel(); }, "DeleteSendChannel()",
                    "] destroySendChannel"},
        ForwardCase{"StartRecvIsPlayout", [](AudioStream& s) { return s.startRecvChannel(3); }, "StartPlayout(3)",
                    "] startRecvChannel: 3"},
        ForwardCase{"StopRecvIsPlayout", [](AudioStream& s) { return s.stopRecvChannel(3); }, "StopPlayout(3)",
                    "] stopRecvChannel: 3"},
        ForwardCase{"DestroyRecv", [](AudioStream& s) { return s.destroyRecvChannel(3); }, "DeleteRecvChannel(3)",
                    "] destroyRecvChannel: 3"},
        ForwardCase{"SendRtxEnabled", [](AudioStream& s) { return s.setSendRtxConfigure(111, 0xABCu, 112); },
                    "SetSendRtxConfigure(1,111,2748,112)", ""},
        ForwardCase{"RecvRtxRtxTypeFirstMediaSsrcDropped",
                    [](AudioStream& s) { return s.setRecvRtxConfigure(3, 111, 999, 0xABCu, 112); },
                    "SetRecvRTXConfigure(3,1,112,2748,111)", ""},
        ForwardCase{"ReceiveExtension",
                    [](AudioStream& s) { return s.enableReceiveRtpHeaderExtension(3, "urn:ietf:audio-level", 1); },
                    "EnableReceiveRtpHeaderExtension(3,urn:ietf:audio-level,1)", ""},
        ForwardCase{"Rtcp", [](AudioStream& s) { return s.incomingRtcp(kPacket, 4); }, "IncomingRTCP(ptr,4)", ""},
        ForwardCase{"Rtp", [](AudioStream& s) { return s.incomingRtp(3, kPacket, 4, nullptr); },
                    "IncomingRTP(3,ptr,4,null)", ""},
        ForwardCase{"ChannelOutputVolume", [](AudioStream& s) { return s.setOutputVolumeScaling(3, 0.5f); },
                    "SetOutputVolumeScaling(3,0.5)", ""},
        ForwardCase{"RecvLevel",
                    [](AudioStream& s) {
                      // A real variable is needed, as a null level would return -1 before the
                      // engine is called.
                      int level = 0;
                      return s.getRecvAudioLevel(3, &level);
                    },
                    "GetRecvAudioLevel(3)", ""},
        ForwardCase{"InputVolume", [](AudioStream& s) { return s.setChannelInputVolumeScaling(1.25f); },
                    "SetChannelInputVolumeScaling(1.25)", ""},
        ForwardCase{"AuxiliaryInputVolume",
                    [](AudioStream& s) { return s.setChannelAuxiliaryInputVolumeScaling(0.75f); },
                    "SetChannelAuxiliaryInputVolumeScaling(0.75)", ""},
        ForwardCase{"AuxiliaryMixRatio", [](AudioStream& s) { return s.setChannelAuxiliaryMixVolumeRatio(0.25f); },
                    "SetChannelAuxiliaryMixVolumeRatio(0.25)", ""},
        ForwardCase{"MixedOutputVolume", [](AudioStream& s) { return s.setMixedOutputVolumeScaling(1.5f); },
                    "SetMixedOutputVolumeScaling(1.5)", ""},
        ForwardCase{"SendMute",
                    [](AudioStream& s) {
                      // setSendMute returns nothing, so the row supplies a 0 to fit the table.
                      s.setSendMute(true);
                      return 0;
                    },
                    "SetSendMute(1)", ""},
        ForwardCase{"LocalRecordStatus",
                    [](AudioStream& s) {
                      s.setLocalRecordStatus(true);
                      return 0;
                    },
                    "SetLocalRecordStatus(1)", ""},
        ForwardCase{"ProcessingAlone", [](AudioStream& s) { return s.configAudioProcess(processing()); },
                    "ConfigAudioProcess(&)", ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(AudioStreamTest, VolumeAndLevelReadsComeBackFromTheEngine) {
  AudioStream stream(&engine_, AudioSourceType::kMic, false);
  stream.createSendChannel(opus(), processing(), "mic audio");
  ASSERT_EQ(stream.setChannelInputVolumeScaling(1.25f), 0);
  // Starts at a value other than 1.25, so the read has to come from the engine.
  float scaling = 0.0f;
  EXPECT_EQ(stream.getChannelInputVolumeScaling(&scaling), 0);
  EXPECT_FLOAT_EQ(scaling, 1.25f);
  // The wrapper checks no range itself; the engine's refusal comes through as the result.
  EXPECT_EQ(stream.setChannelInputVolumeScaling(2.0f), -1);  // the engine's range

  fakeOf(stream)->SetSpeechInputLevel(42);
  uint32_t speech = 0;
  EXPECT_EQ(stream.getSpeechInputLevel(&speech), 0);
  EXPECT_EQ(speech, 42u);

  const int channel = stream.createReceiveChannel(opus(), "remote audio");
  // The level belongs to one receive channel, so the channel has to exist and its id be known
  // first.
  fakeOf(stream)->SetRecvAudioLevel(channel, 17);
  int level = 0;
  EXPECT_EQ(stream.getRecvAudioLevel(channel, &level), 0);
  EXPECT_EQ(level, 17);
}

TEST_F(AudioStreamTest, StatisticsAreCopiedWholeForBothSides) {
  AudioStream stream(&engine_, AudioSourceType::kMic, false);
  stream.createSendChannel(opus(), processing(), "mic audio");
  const int channel = stream.createReceiveChannel(opus(), "remote audio");
  // Positional: first rate, input bitrate, second rate, output bitrate, rtt, loss, quality, a
  // member that is not copied, then the four levels.
  const ime::AudioQOSStatistics send{50, 31, 50, 33, 120, 0.25f, 2, 0, {10, 20, 5, 12}};
  // The two rates differ here, 48 and 47, where the send record has 50 twice. This record is
  // therefore the one that would reveal them swapped.
  const ime::AudioQOSStatistics recv{48, 30, 47, 0, 80, 0.5f, 4, 0, {1, 2, 3, 4}};
  fakeOf(stream)->SetSendStatistics(send);
  fakeOf(stream)->SetRecvStatistics(channel, recv);

  StreamStatistics out;
  ASSERT_EQ(stream.getSendQosStatistics(&out), 0);
  EXPECT_EQ(out.inRate, 50);
  EXPECT_EQ(out.inBitrate, 31);
  EXPECT_EQ(out.outRate, 50);
  EXPECT_EQ(out.outBitrate, 33);
  EXPECT_EQ(out.rtt, 120);
  EXPECT_FLOAT_EQ(out.loss, 0.25f);
  EXPECT_EQ(out.quality, 2);
  EXPECT_EQ(std::vector<int32_t>(std::begin(out.levels), std::end(out.levels)), (std::vector<int32_t>{10, 20, 5, 12}));

  // Reuses out on purpose: the send figures must be replaced whole, with nothing left over.
  ASSERT_EQ(stream.getRecvQosStatistics(channel, &out), 0);
  EXPECT_EQ(out.inRate, 48);
  EXPECT_EQ(out.outRate, 47);
  EXPECT_EQ(out.rtt, 80);
  EXPECT_FLOAT_EQ(out.loss, 0.5f);
  EXPECT_EQ(out.quality, 4);
  EXPECT_EQ(out.levels[3], 4);
}

TEST_F(AudioStreamTest, DecodeSwitchesOnlyWarn) {
  MediaLogCapture logs;
  AudioStream stream(&engine_, AudioSourceType::kMic, true);
  // Clears what was logged earlier, so the emptiness check covers just the two calls below.
  fakeOf(stream)->Log().Clear();
  stream.disableDecode();
  stream.enableDecode();
  EXPECT_TRUE(fakeOf(stream)->Log().Calls().empty());
  ASSERT_EQ(logs.matching("AudioStream::disableDecode Not implemented").size(), 1u);
  ASSERT_EQ(logs.matching("AudioStream::enableDecode Not implemented").size(), 1u);
  EXPECT_EQ(logs.matching("AudioStream::disableDecode Not implemented")[0].level, kLogWarn);
}

// Not built on the fixture, whose engine would already exist before the failure could be switched
// on. Here the engine and both wrappers are made while stream creation fails.
TEST(AudioStreamWithoutEngineStreamTest, OperationsDoNothingAndLocalRecordIsFalse) {
  ime::fake::Instance().SetStreamCreationFails(true);
  MediaEngine engine;
  AudioStream subscription(&engine, AudioSourceType::kMic, true);
  AudioStream publication(&engine, AudioSourceType::kMic, false);
  // The fake instance is shared by the whole test program, so the switch goes back at once, before
  // a fatal check can leave the test early and spoil later ones.
  ime::fake::Instance().SetStreamCreationFails(false);
  // Fatal: if a stream existed after all, the results below would say nothing about the null case.
  ASSERT_EQ(subscription.engineStream(), nullptr);
  ASSERT_EQ(publication.engineStream(), nullptr);

  // Calls without a result have nothing to compare; getting past them without a crash is the
  // check.
  publication.setSendMute(true);
  publication.setLocalRecordStatus(true);
  std::vector<int16_t> buffer(8, 0);
  AudioFrame frame;
  frame.data_ = reinterpret_cast<uint8_t*>(buffer.data());
  frame.length_ = 16;
  int32_t more = 0;
  EXPECT_FALSE(publication.getLocalRecordData(&frame, &more));
  publication.setCNAME("cname");
  publication.createSendChannel(opus(), processing(), "mic audio");
  publication.enableSendRtpHeaderExtension(240);
  // The frame has no callback, so the volume feedback after the failed input must be skipped too.
  EXPECT_EQ(publication.inputAudioData(frame), -1);
  EXPECT_EQ(publication.startSendChannel(), -1);
  EXPECT_EQ(subscription.createReceiveChannel(opus(), "remote audio"), -1);
  int32_t samples = 0, channels = 0;
  uint32_t timestamp = 0;
  // With no stream the zeroed frame record supplies the outputs, and the result is -1.
  EXPECT_EQ(subscription.getRecvAudioFrame(0, frame.data_, 16, &samples, &channels, &timestamp), -1);
  StreamStatistics statistics;
  EXPECT_EQ(subscription.getRecvQosStatistics(0, &statistics), -1);
}

TEST_F(AudioStreamTest, LifeLinesNameTheWrapper) {
  // Created before the wrapper, or the constructor's line would be missed. The wrapper sits in its
  // own block so that its destructor has logged before the checks.
  MediaLogCapture logs;
  { AudioStream stream(&engine_, AudioSourceType::kMic, true); }
  EXPECT_EQ(logs.matching("AudioStream ctor[").size(), 1u);
  EXPECT_EQ(logs.matching("AudioStream dtor[").size(), 1u);
}

}  // namespace
}  // namespace mervo
