/*
 * Drives an audio stream object through its public slots and compares return codes, log lines,
 * counters and rendered samples with expected values. The fixture gives each test a core of its
 * own on a simulated clock, so rates depend on how far a test advances time and not on how long it
 * runs. Media tests push generated tones into a sending stream, collect its RTP packets in a sink
 * and, where a receiver is involved, hand them on and pull audio back out. Channel ids come from a
 * counter shared by the whole process, which is why exact ids are checked only in fresh processes.
 * The last tests run one list of unusable inputs against both a fake and the real engine.
 */
#include "vesmo/engine/api/IMediaEngineAudioStreamImpl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vesmo/branch/modules/audio_coding/codecs/audio_encoder.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/api/testing/audio_stream_input_cases.h"
#include "vesmo/engine/api/testing/fake_media_engine.h"
#include "vesmo/engine/common/WebRTCMediaEngine.h"
#include "vesmo/engine/common/engine_channel_counter.h"
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannelAPI.h"
#include "vesmo/engine/voice_engine/WebRTCAudioSendChannelAPI.h"
#include "vesmo/engine/voice_engine/WebRTCAudioStream.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver.h"
#include "vesmo/testing/fresh_process.h"
#include "vesmo/testing/log_capture.h"

namespace ime {
namespace {

// Microseconds, so the simulated time begins at 1000 s. No real time passes unless a test advances
// clock_ itself.
constexpr int64_t kStartUs = 1'000'000'000;
constexpr const char* kUnlimited = "this codec rate unlimited";

// Fills the record by position, so the order of the values must follow the order of the fields.
// The name is kept as a pointer: callers pass literals, or null where that is the case under test.
AudioCodecConfig Codec(const char* name, int32_t freq, uint64_t channels, int32_t rate, int32_t pactime,
                       int8_t payloadType = 111) {
  return AudioCodecConfig{0, freq, channels, rate, pactime, payloadType, name, false, false, -1};
}

// The two empty texts are the mode paths. Tests use this record where they need a send channel but
// do not care about the processing switches.
const AudioProcessConfig kProcess{true, true, true, false, false, "", ""};

// What the send channel's encoder was built with.
struct EncoderView {
  // Separates "no encoder" from an encoder that reports zeros; the other fields mean something
  // only when this is true.
  bool present = false;
  int targetBitrate = 0;
  int sampleRate = 0;
  size_t channels = 0;
  size_t framesPerPacket = 0;
};

// Takes a snapshot by value, so callers never hold a pointer into the encoder. Without a send
// channel or an encoder the default view comes back with present false.
EncoderView SendEncoder(IMediaEngineAudioStreamImpl* stream) {
  EncoderView view;
  WebRTCAudioSendChannelAPI* channel = stream->stream()->send_channel();
  if (channel == nullptr) return view;
  // The callback gets the holder of the encoder and only reads from it. It writes to view by
  // reference, which relies on the call having finished when ModifyEncoder returns.
  channel->channel()->coding_module()->ModifyEncoder([&view](std::unique_ptr<vesmo::AudioEncoder>* encoder) {
    if (!*encoder) return;
    view.present = true;
    view.targetBitrate = (*encoder)->GetTargetBitrate();
    view.sampleRate = (*encoder)->SampleRateHz();
    view.channels = (*encoder)->NumChannels();
    view.framesPerPacket = (*encoder)->Num10MsFramesInNextPacket();
  });
  return view;
}

// Whether the receive channel's payload registry holds the payload type with
// this rate: an entry of another non-zero rate refuses the registration.
bool RegistryHoldsRate(IMediaEngineAudioStreamImpl* stream, int32_t channelId, const AudioCodecConfig& codec,
                       int32_t rate) {
  // Holding the shared pointer keeps the channel alive while the raw receiver pointer taken from
  // it is in use.
  std::shared_ptr<WebRTCAudioRecvChannelAPI> channel = stream->stream()->recv_channel(channelId);
  if (!channel) return false;
  vesmo::RtpRtcp* module = nullptr;
  vesmo::RtpReceiver* receiver = nullptr;
  channel->channel()->GetRtpRtcp(&module, &receiver);
  // Zero filled and copied one byte short, so a long name is cut but still terminated. The codec's
  // name must not be null here, because strncpy reads it.
  char name[vesmo::kPayloadNameSize] = {};
  std::strncpy(name, codec.payloadName, sizeof(name) - 1);
  // The probe is itself a registration, so it can add an entry where none fits. Callers therefore
  // try a wrong rate first: with 5000 installed, 6000 must be refused and then 5000 accepted. An
  // empty registry would accept 6000 and give itself away.
  return receiver->RegisterReceivePayload(name, codec.payloadType, static_cast<uint32_t>(codec.payloadFreq),
                                          static_cast<size_t>(codec.payloadChannels),
                                          static_cast<uint32_t>(rate)) == 0;
}

// The SDK's side of a send transport: keeps every RTP packet.
struct PacketSink {
  // The user pointer is the sink passed at registration, so the sink must stay where it is while
  // packets flow. The bytes are copied because the sink keeps them after the call has returned.
  static int32_t Rtp(void* user, const uint8_t* packet, size_t length) {
    auto* self = static_cast<PacketSink*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->rtp.emplace_back(packet, packet + length);
    return 0;
  }
  static int32_t Rtcp(void*, const uint8_t*, size_t) { return 0; }
  // Moving the vector out leaves rtp empty, so each call hands over only the packets that arrived
  // since the previous one. The lock is held until the result has been built.
  std::vector<std::vector<uint8_t>> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(rtp);
  }
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> rtp;
};

// Members are built in the order declared: the log capture first, so that it sees the core come
// and go, then the clock, whose address the core takes.
class AudioStreamInterfaceTest : public ::testing::Test {
 protected:
  ~AudioStreamInterfaceTest() override {
    // The streams go before the core that holds them.
    streams_.clear();
  }

  IMediaEngineAudioStreamImpl* NewStream(int32_t type = 0) {
    // Passing core_ explicitly keeps the stream off the process-wide core, so the counts read from
    // core_ cover this test alone. The raw pointer returned stays valid when the vector grows,
    // since only the owning pointers move.
    streams_.push_back(std::make_unique<IMediaEngineAudioStreamImpl>(type, &core_));
    return streams_.back().get();
  }

  IMediaEngineAudioStreamImpl* ConfiguredStream() {
    IMediaEngineAudioStreamImpl* stream = NewStream();
    // Without this call CreateSendChannel gives -1. Receive channels do not need it, so receiving
    // tests use NewStream directly.
    stream->ConfigAudioProcess(&kProcess);
    return stream;
  }

  vesmo::test::LogCapture log_;
  vesmo::SimulatedClock clock_{kStartUs};
  WebRTCMediaEngine core_{&clock_};
  std::vector<std::unique_ptr<IMediaEngineAudioStreamImpl>> streams_;
};

// The severities of the lines that hold the fragment, in order.
std::vector<vesmo::LoggingSeverity> SeveritiesOf(const vesmo::test::LogCapture& log, const std::string& fragment) {
  std::vector<vesmo::LoggingSeverity> severities;
  for (const vesmo::test::CapturedLine& line : log.lines()) {
    // A plain substring match that adds one entry per line, however often the fragment occurs in
    // it. Comparing the whole vector checks the number of lines and their severities at once.
    if (line.message.find(fragment) != std::string::npos) severities.push_back(line.severity);
  }
  return severities;
}

// Lines of this file with no text: only their source location says anything.
size_t EmptyLinesOfTheInterface(const vesmo::test::LogCapture& log) {
  size_t count = 0;
  for (const vesmo::test::CapturedLine& line : log.lines()) {
    // The file name is part of the condition because other sources, such as the engine's own
    // implementation, log empty info lines too.
    if (line.file == "IMediaEngineAudioStreamImpl.cpp" && line.message.empty() &&
        line.severity == vesmo::LS_INFO) {
      ++count;
    }
  }
  return count;
}

TEST_F(AudioStreamInterfaceTest, TheStreamIsTheCoresAndGoesWithTheInterface) {
  IMediaEngineAudioStreamImpl* stream = NewStream(1);
  ASSERT_NE(stream->stream(), nullptr);
  EXPECT_EQ(stream->stream()->AudioStreamType(), 1);
  EXPECT_THAT(core_.AudioStreams(), ::testing::ElementsAre(stream->stream()));
  // Construction logs one empty line. The log is not cleared in between, so the destructor's line
  // brings the running count to 2.
  EXPECT_EQ(EmptyLinesOfTheInterface(log_), 1u);
  streams_.clear();
  EXPECT_TRUE(core_.AudioStreams().empty());
  EXPECT_EQ(EmptyLinesOfTheInterface(log_), 2u);
}

TEST_F(AudioStreamInterfaceTest, SlotsReachTheStreamWithTheirArgumentsInOrder) {
  IMediaEngineAudioStreamImpl* stream = ConfiguredStream();
  const AudioCodecConfig opus = Codec("opus", 48000, 2, 32000, 20);
  // Other tests in the same process may already have used up ids, so only the lower bound of 2 is
  // certain here.
  ASSERT_GE(stream->CreateSendChannel(&opus, "mic"), 2);

  // The four arguments differ, so a mix-up in forwarding them would show: 0x1234 has to come back
  // as the RTX SSRC and not as one of the payload types.
  EXPECT_EQ(stream->SetSendRtxConfigure(true, 111, 0x1234, 112), 0);
  EXPECT_EQ(stream->stream()->rtp_rtcp()->RtxSsrc(), 0x1234u);
  EXPECT_NE(stream->stream()->rtp_rtcp()->RtxSendStatus(), 0);
  EXPECT_EQ(stream->GetSSRC(), stream->stream()->rtp_rtcp()->SSRC());
  EXPECT_EQ(stream->SetSendRtpHeaderExtension(false, 2, 1), -1) << "disabling an extension";

  // Three different values, so a swap shows.
  EXPECT_EQ(stream->SetChannelInputVolumeScaling(1.25f), 0);
  EXPECT_EQ(stream->SetChannelAuxiliaryInputVolumeScaling(0.5f), 0);
  EXPECT_EQ(stream->SetChannelAuxiliaryMixVolumeRatio(0.75f), 0);
  float value = 0;
  EXPECT_EQ(stream->GetChannelInputVolumeScaling(value), 0);
  EXPECT_EQ(value, 1.25f);
  EXPECT_EQ(stream->GetChannelAuxiliaryInputVolumeScaling(value), 0);
  EXPECT_EQ(value, 0.5f);
  EXPECT_EQ(stream->GetChannelAuxiliaryMixVolumeRatio(value), 0);
  EXPECT_EQ(value, 0.75f);
  // A refused value must not replace the stored one. The 1.25 read at the end of the test shows
  // that it did not.
  EXPECT_EQ(stream->SetChannelInputVolumeScaling(1.6f), -1) << "out of range";
  EXPECT_EQ(stream->SetMixedOutputVolumeScaling(0.25f), 0);
  EXPECT_EQ(stream->GetMixedOutputVolumeScaling(), 0.25f);
  EXPECT_EQ(stream->SetMixedOutputVolumeScaling(1.6f), -1);

  EXPECT_EQ(stream->DeleteSendChannel(), 0);
  EXPECT_EQ(stream->stream()->send_channel(), nullptr);
  EXPECT_EQ(stream->SetSendHowlingSuppressionConfig(true), -1) << "no send channel";
  // The getter fails and still writes its output. Before this call value holds 0.75 from the mix
  // ratio, so finding 1.25 afterwards proves that the stored scaling was delivered along with the
  // -1.
  EXPECT_EQ(stream->GetChannelInputVolumeScaling(value), -1) << "no send channel: the stored value";
  EXPECT_EQ(value, 1.25f);
}

TEST_F(AudioStreamInterfaceTest, SendChannelBeforeTheProcessConfigurationGivesMinusOneAndCreatesNothing) {
  IMediaEngineAudioStreamImpl* stream = NewStream();
  const AudioCodecConfig opus = Codec("opus", 48000, 2, 32000, 20);
  // The live count covers the whole process and may start above zero, so it is compared with
  // itself. The core's own count belongs to this fixture and can be compared with 0.
  const int32_t live = EngineChannelCounter::LiveChannels();

  EXPECT_EQ(stream->CreateSendChannel(&opus, "mic"), -1);
  EXPECT_EQ(stream->stream()->send_channel(), nullptr);
  EXPECT_EQ(EngineChannelCounter::LiveChannels(), live);
  EXPECT_EQ(core_.AudioSendChannelCount(), 0);

  // The earlier refusal does no lasting harm: the same stream accepts the channel once it is
  // configured.
  stream->ConfigAudioProcess(&kProcess);
  EXPECT_GE(stream->CreateSendChannel(&opus, "mic"), 2);
}

// Opus is clamped to 6000..64000, while the AMR and PCM codecs have their rate replaced whatever
// was asked. The name decides which rule applies.
TEST_F(AudioStreamInterfaceTest, SendBitrateIsHeldToWhatTheCodecTakes) {
  struct Row {
    const char* name;
    AudioCodecConfig codec;
    int32_t configured;     // the rate of the codec record and the channel
    size_t framesPerPacket;  // 0: the encoder counts no 10 ms blocks
  };
  // The last number is the packet time divided by 10 ms: 20 gives 2, 40 gives 4 and 30 gives 3.
  // For pcma the requested rate of 0 still becomes 64000, so zero is replaced like any other
  // value.
  const Row rows[] = {
      {"opus below 6000 is raised to 6000", Codec("opus", 48000, 2, 5000, 20), 6000, 2},
      {"opus above 64000 is lowered to 64000", Codec("opus", 48000, 2, 70000, 20), 64000, 2},
      {"opus inside the range keeps its rate", Codec("opus", 48000, 1, 32000, 10), 32000, 1},
      {"opus at 16 kHz takes 16 samples per ms of packet", Codec("opus", 16000, 2, 24000, 40), 24000, 4},
      {"amr-wb is always 24000", Codec("amr-wb", 16000, 1, 12650, 20, 98), 24000, 0},
      {"amr-nb is always 12000", Codec("amr-nb", 8000, 1, 7950, 20, 97), 12000, 0},
      {"pcmu is always 64000", Codec("pcmu", 8000, 1, 48000, 20, 0), 64000, 2},
      {"pcma is always 64000", Codec("pcma", 8000, 1, 0, 30, 8), 64000, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    IMediaEngineAudioStreamImpl* stream = ConfiguredStream();
    // Cleared after configuring the stream, so the warning count at the end of the row covers this
    // creation alone.
    log_.Clear();
    const int32_t id = stream->CreateSendChannel(&row.codec, "mic");
    ASSERT_GE(id, 2);
    ASSERT_NE(stream->stream()->send_channel(), nullptr);
    EXPECT_EQ(stream->stream()->send_channel()->GetChannelId(), id);
    // The channel's record of the rate and the encoder's own target are read separately; the
    // second is compared for opus only, further down.
    EXPECT_EQ(stream->stream()->send_channel()->channel()->ConfiguredBitrate(), row.configured);
    const EncoderView encoder = SendEncoder(stream);
    ASSERT_TRUE(encoder.present);
    EXPECT_EQ(encoder.sampleRate, row.codec.payloadFreq);
    EXPECT_EQ(encoder.channels, row.codec.payloadChannels);
    if (row.framesPerPacket != 0) {
      EXPECT_EQ(encoder.framesPerPacket, row.framesPerPacket);
    }
    if (std::strcmp(row.codec.payloadName, "opus") == 0) {
      EXPECT_EQ(encoder.targetBitrate, row.configured);
    }
    EXPECT_EQ(log_.Count(kUnlimited), 0u);
  }
}

TEST_F(AudioStreamInterfaceTest, SendChannelLogsItsConfiguration) {
  IMediaEngineAudioStreamImpl* stream = ConfiguredStream();
  // The payload type is an 8-bit integer, which a stream prints as a character. 'o' is 111 in
  // ASCII, the usual opus payload type of these tests, so the expected line shows "o" and not
  // "111".
  AudioCodecConfig opus = Codec("opus", 48000, 2, 32000, 20, 'o');
  opus.enableOpusFec = true;
  ASSERT_GE(stream->CreateSendChannel(&opus, "mic"), 2);
  EXPECT_TRUE(log_.Contains("Create audio send channel[mic], Config info:  payload type[o],  payload name[opus],  "
                            "payload freq[48000],  payload channels[2],  codec encodeRate[32000],  codec pactime[20],"
                            "  enable opus fec[1]. "));
}

TEST_F(AudioStreamInterfaceTest, SendCodecTheTableRefusesLeavesNoSendChannel) {
  struct Row {
    const char* name;
    AudioCodecConfig codec;
    size_t unlimitedWarnings;
  };
  // The warning count shows how far each codec got. At 48 samples per ms, 15 ms makes a packet of
  // 720 samples; opus is known to the clamp, so nothing is warned about, yet creation fails.
  // "OPUS" misses the case-sensitive clamp, is warned about once and keeps its 5000, which the
  // encoder then refuses.
  const Row rows[] = {
      {"g722 keeps its rate, is warned about and refused", Codec("g722", 16000, 1, 64000, 20, 9), 1},
      {"a packet time whose packet size opus refuses", Codec("opus", 48000, 2, 32000, 15), 0},
      {"a channel count no codec takes", Codec("opus", 48000, 3, 32000, 20), 0},
      {"upper case is not clamped, and opus refuses 5000", Codec("OPUS", 48000, 2, 5000, 20), 1},
      {"a null payload name is taken as empty", Codec(nullptr, 48000, 2, 32000, 20), 1},
  };
  const AudioCodecConfig opus = Codec("opus", 48000, 2, 32000, 20);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    IMediaEngineAudioStreamImpl* stream = ConfiguredStream();
    // Read again for each row, because a row ends by creating a channel that lives until the
    // fixture is torn down. A baseline taken once before the loop would be wrong from the second
    // row on.
    const int32_t live = EngineChannelCounter::LiveChannels();
    const int32_t sendChannels = core_.AudioSendChannelCount();
    log_.Clear();

    EXPECT_EQ(stream->CreateSendChannel(&row.codec, "mic"), -1);
    EXPECT_EQ(stream->stream()->send_channel(), nullptr);
    EXPECT_EQ(EngineChannelCounter::LiveChannels(), live);
    EXPECT_EQ(core_.AudioSendChannelCount(), sendChannels) << "the core counts no channel that went again";
    // Built from a count and a value: 1 gives a single LS_WARNING and 0 gives an empty list, so a
    // message logged at another severity fails as well.
    EXPECT_EQ(SeveritiesOf(log_, kUnlimited), std::vector<vesmo::LoggingSeverity>(row.unlimitedWarnings,
                                                                                  vesmo::LS_WARNING));

    // As after any deletion of the send channel, a new one needs a new
    // configuration.
    EXPECT_EQ(stream->CreateSendChannel(&opus, "mic"), -1);
    stream->ConfigAudioProcess(&kProcess);
    EXPECT_GE(stream->CreateSendChannel(&opus, "mic"), 2);
  }
}

// The counterpart of the send side: 5000 and 70000 lie outside the opus range applied there and
// are nevertheless installed unchanged when receiving.
TEST_F(AudioStreamInterfaceTest, ReceiveChannelKeepsTheGivenRate) {
  struct Row {
    const char* name;
    AudioCodecConfig codec;
    int32_t packetSamples;
  };
  // The expected packet size is samples per ms times packet time: 48 * 20 = 960, 48 * 60 = 2880,
  // 16 * 20 = 320 and 8 * 20 = 160.
  const Row rows[] = {
      {"opus 5000 is installed as 5000", Codec("opus", 48000, 2, 5000, 20), 960},
      {"opus 70000 is installed as 70000", Codec("opus", 48000, 2, 70000, 60), 2880},
      {"amr-wb 12650 is installed as 12650", Codec("amr-wb", 16000, 1, 12650, 20, 98), 320},
      {"pcmu 48000 is installed as 48000", Codec("pcmu", 8000, 1, 48000, 20, 0), 160},
  };
  IMediaEngineAudioStreamImpl* stream = NewStream();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    log_.Clear();
    const int32_t id = stream->CreateRecvChannel(&row.codec, "remote");
    ASSERT_GE(id, 2);
    std::shared_ptr<WebRTCAudioRecvChannelAPI> channel = stream->stream()->recv_channel(id);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->channel()->RtpTimeStampInterval(), row.packetSamples);
    // The wrong rate goes first, since a registration that succeeded could change what the next
    // probe meets. For the first row this tries 6000 and then 5000.
    EXPECT_FALSE(RegistryHoldsRate(stream, id, row.codec, row.codec.encodeRate + 1000));
    EXPECT_TRUE(RegistryHoldsRate(stream, id, row.codec, row.codec.encodeRate));
    EXPECT_EQ(log_.Count(kUnlimited), 0u);
  }
}

TEST_F(AudioStreamInterfaceTest, ReceiveCodecTheTableRefusesLeavesNoChannel) {
  const struct {
    const char* name;
    AudioCodecConfig codec;
  } rows[] = {
      {"g722 is no codec of the table", Codec("g722", 16000, 1, 64000, 20, 9)},
      {"three channels are more than a decoder takes", Codec("opus", 48000, 3, 32000, 20)},
      {"a null payload name is taken as empty", Codec(nullptr, 48000, 2, 32000, 20)},
  };
  // One stream serves all rows, so a channel left behind by one refusal would also show in the
  // rows that follow.
  IMediaEngineAudioStreamImpl* stream = NewStream();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int32_t live = EngineChannelCounter::LiveChannels();
    EXPECT_EQ(stream->CreateRecvChannel(&row.codec, "remote"), -1);
    EXPECT_EQ(EngineChannelCounter::LiveChannels(), live);
    // started() serves as the check that no channel was kept, as the stream offers no id to look
    // up after a failed creation.
    EXPECT_FALSE(stream->stream()->started()) << "the stream holds no channel";
  }
}

TEST_F(AudioStreamInterfaceTest, ChannelRenderDataRefusesBadFramesWithTheirWarnings) {
  IMediaEngineAudioStreamImpl* stream = NewStream();
  // 1920 samples of 16 bits are 3840 bytes, which is exactly the first length that is refused: the
  // limit itself is excluded.
  std::vector<int16_t> buffer(1920);
  const struct {
    const char* name;
    int16_t* data;
    int32_t length;
    const char* warning;
  } rows[] = {
      {"no data", nullptr, 960, " audioFrame.data == nullptr"},
      {"zero length", buffer.data(), 0, " audioFrame.len error len = 0"},
      {"negative length", buffer.data(), -2, " audioFrame.len error len = -2"},
      {"a whole frame of bytes", buffer.data(), 3840, " audioFrame.len error len = 3840"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    log_.Clear();
    // The sevens are marks, so a field that was written to can be told from one left alone.
    AudioRenderFrame frame{row.data, row.length, 7, 7, 7, {7, 7, 7}, 7};
    // The channel is unknown on purpose. A usable frame gets 0 for such a channel, so the -1 shows
    // that the frame is checked whether or not the channel exists.
    EXPECT_EQ(stream->GetChannelRenderData(interface_cases::kUnknownChannelId, &frame, 0), -1);
    EXPECT_EQ(SeveritiesOf(log_, row.warning), std::vector<vesmo::LoggingSeverity>{vesmo::LS_WARNING});
    EXPECT_EQ(frame.samplesPerChannel, 7) << "a refused frame is left alone";
  }
}

TEST_F(AudioStreamInterfaceTest, ChannelRenderDataTakesEveryLengthUpToOneByteShortOfAFrame) {
  IMediaEngineAudioStreamImpl* stream = NewStream();
  // The two ends of the accepted range, 1 to 3839 bytes. Both are odd, which also shows that the
  // length need not be a whole number of samples.
  for (const int32_t length : {1, 3839}) {
    SCOPED_TRACE(length);
    log_.Clear();
    // The non-zero fill separates bytes set to zero by the call from bytes it never touched. With
    // 3840 bytes, index 3839 is still inside the buffer, so the check past the length holds for
    // the longer case too.
    std::vector<uint8_t> buffer(3840, 0xA5);
    AudioRenderFrame frame{reinterpret_cast<int16_t*>(buffer.data()), length, 7, 7, 7, {7, 7, 7}, 7};
    EXPECT_EQ(stream->GetChannelRenderData(interface_cases::kUnknownChannelId, &frame, 0), 0);
    EXPECT_EQ(log_.Count(" audioFrame.len error len = "), 0u);
    EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + length, 0), length);
    EXPECT_EQ(buffer[static_cast<size_t>(length)], 0xA5) << "nothing past the length";
    EXPECT_EQ(frame.samplesPerChannel, 0);
  }
}

TEST_F(AudioStreamInterfaceTest, ChannelRenderDataFillsTheFirstLengthBytesOfALiveChannel) {
  IMediaEngineAudioStreamImpl* sender = ConfiguredStream();
  IMediaEngineAudioStreamImpl* receiver = NewStream();
  const AudioCodecConfig opus = Codec("opus", 48000, 2, 64000, 20);
  PacketSink sink;
  // Registered before sending starts, so the sink sees the stream's packets from the first one on.
  ASSERT_EQ(sender->RegisterSendTransport(&PacketSink::Rtp, &sink, &PacketSink::Rtcp, &sink), 0);
  ASSERT_GE(sender->CreateSendChannel(&opus, "mic"), 2);
  ASSERT_EQ(sender->StartSend(), 0);
  const int32_t channel = receiver->CreateRecvChannel(&opus, "remote");
  ASSERT_GE(channel, 2);
  ASSERT_EQ(receiver->StartPlayout(channel), 0);

  // A loud 1 kHz tone, 10 ms at a time.
  std::vector<int16_t> tone(960);
  for (int block = 0; block < 40; ++block) {
    for (size_t i = 0; i < 480; ++i) {
      // Time runs on across blocks, so the sine has no jump at a block edge that would add noise
      // to the tone.
      const double t = static_cast<double>(block * 480 + i) / 48000.0;
      const auto v = static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * 1000.0 * t));
      tone[2 * i] = v;
      tone[2 * i + 1] = v;
    }
    // 1920 is the size in bytes: 480 samples * 2 channels * 2 bytes. The next three values repeat
    // the samples per channel, the rate and the channel count, and have to agree with it.
    AudioCaptureFrame frame{tone.data(), 1920, 480, 48000, 2, 0, 0, 100, 0, 0};
    ASSERT_EQ(sender->IncomingCaptureData(&frame), 0);
    clock_.AdvanceTimeMilliseconds(10);
  }
  const std::vector<std::vector<uint8_t>> packets = sink.Take();
  // 40 blocks are 400 ms, or about 20 packets of 20 ms. Half of that is enough here and leaves
  // room for what the encoder holds back.
  ASSERT_GE(packets.size(), 10u);
  for (const std::vector<uint8_t>& packet : packets) {
    ASSERT_EQ(receiver->IncomingRTP(channel, packet.data(), packet.size(), nullptr), 0);
  }

  // An odd length: the last byte is the low half of a sample; what lies
  // beyond it stays the caller's.
  constexpr int32_t kLength = 1001;
  bool heard = false;
  // The first pulls may return quiet audio, so up to 20 of them, 200 ms in all, may pass before
  // the tone has to appear. The loop ends at the first loud sample.
  for (int attempt = 0; attempt < 20 && !heard; ++attempt) {
    std::vector<uint8_t> buffer(1920 * 2, 0xA5);
    AudioRenderFrame frame{reinterpret_cast<int16_t*>(buffer.data()), kLength, 0, 0, 0, {0, 0, 0}, 0};
    ASSERT_EQ(receiver->GetChannelRenderData(channel, &frame, 0), 0);
    EXPECT_EQ(frame.sampleRate, 48000);
    // The format describes the full 10 ms block although only 1001 bytes of it were handed out, so
    // a caller must not work out the filled size from these fields.
    EXPECT_EQ(frame.samplesPerChannel, 480);
    EXPECT_GE(frame.channels, 1);
    for (size_t i = kLength; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << "byte " << i;
    // For 1001 bytes the last step is i = 998, which reads bytes 998 and 999. Byte 1000 is half a
    // sample and is left out.
    for (int32_t i = 0; i + 1 < kLength; i += 2) {
      int16_t sample;
      // Copied rather than cast, because the buffer is an array of bytes and reading it as 16-bit
      // values through a pointer would break the aliasing rules.
      std::memcpy(&sample, buffer.data() + i, sizeof(sample));
      if (std::abs(sample) > 1000) heard = true;
    }
  }
  EXPECT_TRUE(heard) << "the decoded tone reaches the caller";
}

TEST_F(AudioStreamInterfaceTest, NullTextsAreTakenAsEmpty) {
  IMediaEngineAudioStreamImpl* stream = NewStream();
  const AudioCodecConfig opus = Codec("opus", 48000, 2, 32000, 20);

  // A null record counts as no call at all: the stream stays unconfigured and the send channel is
  // refused.
  stream->ConfigAudioProcess(nullptr);
  EXPECT_EQ(stream->CreateSendChannel(&opus, "mic"), -1) << "no record, no configuration";

  const AudioProcessConfig noPaths{true, true, true, false, false, nullptr, nullptr};
  stream->ConfigAudioProcess(&noPaths);
  EXPECT_GE(stream->CreateSendChannel(&opus, nullptr), 2);
  const int32_t channel = stream->CreateRecvChannel(&opus, nullptr);
  EXPECT_GE(channel, 2);
  EXPECT_EQ(stream->EnableReceiveRtpHeaderExtension(channel, nullptr, 1), -1) << "no extension has an empty URI";
  // Returns nothing to compare; the test passes if the call copes with the null text.
  stream->SetSendRTCPCNAME(nullptr);
}

TEST_F(AudioStreamInterfaceTest, ProcessTextsAreTheStreamsOwnCopies) {
  IMediaEngineAudioStreamImpl* stream = NewStream();
  {
    std::string first = "/nonexistent/first.xml";
    std::string second = "/nonexistent/second.xml";
    const AudioProcessConfig config{true, false, true, true, true, first.c_str(), second.c_str()};
    stream->ConfigAudioProcess(&config);
    // Assigning the same number of characters reuses the buffer, so the pointers in config now
    // lead to a run of X. A stream that had kept the pointers would log that run, or read freed
    // memory once the block has ended.
    first.assign(first.size(), 'X');
    second.assign(second.size(), 'X');
  }
  log_.Clear();
  const AudioCodecConfig opus = Codec("opus", 48000, 2, 32000, 20);
  ASSERT_GE(stream->CreateSendChannel(&opus, "mic"), 2);
  // The record has five switches and only the second is false, matching agc as the only 0. The
  // sixth value in the line, hp, does not come from the record.
  EXPECT_TRUE(log_.Contains("ans-enable:1, aec-enable:1, agc-enable:0, ains-enable:1, hp-enable:1, aiaec-enable:1"))
      << "the switches as given, the high-pass filter on";
  EXPECT_TRUE(log_.Contains(", mode1_path:/nonexistent/first.xml"));
  EXPECT_TRUE(log_.Contains(", mode2_path:/nonexistent/second.xml"));
}

TEST_F(AudioStreamInterfaceTest, StatisticsSlotsHandOutTheWindowSinceTheirLastCall) {
  IMediaEngineAudioStreamImpl* stream = ConfiguredStream();
  AudioQOSStatistics send;
  // A pattern no real result would have, so a zero read afterwards was written by the call. The
  // output is thus cleared even when the call fails.
  std::memset(&send, 0x7f, sizeof(send));
  EXPECT_EQ(stream->GetAudioSendQOSStatistics(&send), -1) << "no send channel";
  EXPECT_EQ(send.firstRate, 0);
  EXPECT_EQ(send.quality, 0);

  const AudioCodecConfig opus = Codec("opus", 48000, 1, 32000, 20);
  ASSERT_GE(stream->CreateSendChannel(&opus, "mic"), 2);
  std::vector<int16_t> silence(480);
  // 50 mono frames of 480 samples, 960 bytes each, are counted although sending was never started.
  for (int i = 0; i < 50; ++i) {
    AudioCaptureFrame frame{silence.data(), 960, 480, 48000, 1, 0, 0, 100, 0, 0};
    stream->IncomingCaptureData(&frame);
  }
  // Makes the window exactly one second, so totals and rates per second are the same number: 50
  // frames, and 50 * 960 * 8 / 1000 = 384 kbit/s.
  clock_.AdvanceTimeMilliseconds(1000);
  std::memset(&send, 0x7f, sizeof(send));
  ASSERT_EQ(stream->GetAudioSendQOSStatistics(&send), 0);
  EXPECT_EQ(send.firstRate, 50) << "captured frames per second";
  EXPECT_EQ(send.inputBitrate, 50 * 960 * 8 / 1000) << "captured kbit/s";
  EXPECT_EQ(send.reserved, 0);
  EXPECT_GE(send.quality, 1);
  EXPECT_LE(send.quality, 5);
  // The successful call closed its window at the current time. With the clock standing still the
  // next window has no length, and no rate can be formed from it.
  EXPECT_EQ(stream->GetAudioSendQOSStatistics(&send), -1) << "no time passed since the last call";

  const int32_t channel = stream->CreateRecvChannel(&opus, "remote");
  AudioQOSStatistics recv;
  std::memset(&recv, 0x7f, sizeof(recv));
  EXPECT_EQ(stream->GetAudioRecvQOSStatistics(interface_cases::kUnknownChannelId, &recv), -1);
  EXPECT_EQ(recv.firstRate, 0);
  clock_.AdvanceTimeMilliseconds(1000);
  std::memset(&recv, 0x7f, sizeof(recv));
  ASSERT_EQ(stream->GetAudioRecvQOSStatistics(channel, &recv), 0);
  EXPECT_EQ(recv.firstRate, 0);
  EXPECT_EQ(recv.outputBitrate, 0);
  EXPECT_EQ(recv.rtt, 0);
  EXPECT_EQ(recv.loss, 0.0f);
  EXPECT_EQ(recv.reserved, 0);
  // The clock has moved since the last send statistics, so the -1 here comes from the null pointer
  // and not from an empty window.
  EXPECT_EQ(stream->GetAudioSendQOSStatistics(nullptr), -1);
  EXPECT_EQ(stream->GetAudioRecvQOSStatistics(channel, nullptr), -1);
}

TEST_F(AudioStreamInterfaceTest, SendStatisticsCountWhatLeftThroughTheTransportAndTheSpeechLevels) {
  IMediaEngineAudioStreamImpl* stream = ConfiguredStream();
  PacketSink sink;
  ASSERT_EQ(stream->RegisterSendTransport(&PacketSink::Rtp, &sink, &PacketSink::Rtcp, &sink), 0);
  const AudioCodecConfig opus = Codec("opus", 48000, 1, 32000, 20);
  ASSERT_GE(stream->CreateSendChannel(&opus, "mic"), 2);
  ASSERT_EQ(stream->StartSend(), 0);
  AudioQOSStatistics send;
  // Some time must pass for the next call to have a window to close. That call and the emptied
  // sink then set both sides of the comparison to the same starting point.
  clock_.AdvanceTimeMilliseconds(10);
  stream->GetAudioSendQOSStatistics(&send);  // a new window from here
  sink.Take();

  std::vector<int16_t> tone(480);
  // 100 blocks of 10 ms make a window of 1000 ms, so the packets in the sink can be compared
  // directly with a rate per second.
  for (int block = 0; block < 100; ++block) {
    for (size_t i = 0; i < tone.size(); ++i) {
      const double t = static_cast<double>(block * 480 + i) / 48000.0;
      tone[i] = static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * 440.0 * t));
    }
    AudioCaptureFrame frame{tone.data(), 960, 480, 48000, 1, 0, 0, 100, 0, 0};
    ASSERT_EQ(stream->IncomingCaptureData(&frame), 0);
    clock_.AdvanceTimeMilliseconds(10);
  }
  const std::vector<std::vector<uint8_t>> packets = sink.Take();
  ASSERT_FALSE(packets.empty());
  size_t bytes = 0;
  for (const std::vector<uint8_t>& packet : packets) bytes += packet.size();

  std::memset(&send, 0x7f, sizeof(send));
  ASSERT_EQ(stream->GetAudioSendQOSStatistics(&send), 0);
  EXPECT_EQ(send.firstRate, 100) << "captured frames per second";
  EXPECT_EQ(send.inputBitrate, 100 * 960 * 8 / 1000) << "captured kbit/s";
  EXPECT_EQ(send.secondRate, static_cast<int32_t>(packets.size())) << "RTP packets per second";
  // Whole kbit/s, rounded down as in the expectation: 4100 bytes would be 32800 bits and give 32.
  EXPECT_EQ(send.outputBitrate, static_cast<int32_t>(bytes * 8 / 1000)) << "RTP kbit/s";
  EXPECT_EQ(send.rtt, 0) << "no receiver report yet";
  EXPECT_EQ(send.loss, 0.0f);
  EXPECT_GE(send.quality, 1);
  EXPECT_LE(send.quality, 5);
  EXPECT_EQ(send.reserved, 0);
  // The order of the four levels is recent, loudest, quietest, average. The comparisons below hold
  // for any signal, while this one needs the tone to have been measured.
  EXPECT_GT(send.levels[1], 0) << "the loudest level of a loud tone";
  EXPECT_GE(send.levels[1], send.levels[3]) << "loudest, then average";
  EXPECT_GE(send.levels[3], send.levels[2]) << "average, then quietest";
  EXPECT_GE(send.levels[1], send.levels[0]) << "loudest, then recent";
}

TEST_F(AudioStreamInterfaceTest, ReceiveStatisticsCountWhatCameInAndWhatWasMixed) {
  IMediaEngineAudioStreamImpl* sender = ConfiguredStream();
  IMediaEngineAudioStreamImpl* receiver = NewStream();
  PacketSink sink;
  ASSERT_EQ(sender->RegisterSendTransport(&PacketSink::Rtp, &sink, &PacketSink::Rtcp, &sink), 0);
  const AudioCodecConfig opus = Codec("opus", 48000, 1, 32000, 20);
  ASSERT_GE(sender->CreateSendChannel(&opus, "mic"), 2);
  ASSERT_EQ(sender->StartSend(), 0);
  const int32_t channel = receiver->CreateRecvChannel(&opus, "remote");
  ASSERT_GE(channel, 2);
  ASSERT_EQ(receiver->StartPlayout(channel), 0);
  // The output levels come from the far end's audio level extension.
  ASSERT_EQ(sender->SetSendRtpHeaderExtension(true, vesmo::kRtpExtensionAudioLevel, 1), 0);
  ASSERT_EQ(receiver->EnableReceiveRtpHeaderExtension(channel, "urn:ietf:params:rtp-hdrext:ssrc-audio-level", 1), 0);
  AudioQOSStatistics recv;
  clock_.AdvanceTimeMilliseconds(10);
  ASSERT_EQ(receiver->GetAudioRecvQOSStatistics(channel, &recv), 0);  // a new window from here

  std::vector<int16_t> tone(480);
  std::vector<int16_t> playout(960);
  size_t packets = 0;
  size_t bytes = 0;
  for (int block = 0; block < 100; ++block) {
    for (size_t i = 0; i < tone.size(); ++i) {
      const double t = static_cast<double>(block * 480 + i) / 48000.0;
      tone[i] = static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * 440.0 * t));
    }
    AudioCaptureFrame frame{tone.data(), 960, 480, 48000, 1, 0, 0, 100, 0, 0};
    ASSERT_EQ(sender->IncomingCaptureData(&frame), 0);
    // Packets are delivered in the block that produced them, before the clock moves, so they
    // arrive without simulated delay or loss. The loop keeps the vector returned by Take alive
    // until it ends.
    for (const std::vector<uint8_t>& packet : sink.Take()) {
      ASSERT_EQ(receiver->IncomingRTP(channel, packet.data(), packet.size(), nullptr), 0);
      ++packets;
      bytes += packet.size();
    }
    int32_t samples = 0;
    int32_t channels = 0;
    // This pull is what makes the stream mix its channels; without it secondRate would have
    // nothing to count. 1920 is the size of playout in bytes.
    receiver->GetRenderData(playout.data(), 1920, samples, channels);
    clock_.AdvanceTimeMilliseconds(10);
  }
  ASSERT_GT(packets, 0u);

  std::memset(&recv, 0x7f, sizeof(recv));
  ASSERT_EQ(receiver->GetAudioRecvQOSStatistics(channel, &recv), 0);
  EXPECT_EQ(recv.firstRate, static_cast<int32_t>(packets)) << "RTP packets per second";
  EXPECT_EQ(recv.inputBitrate, static_cast<int32_t>(bytes * 8 / 1000)) << "received kbit/s";
  EXPECT_GT(recv.secondRate, 0) << "frames of this channel mixed per second";
  // There is one pull per block, so at most 100 frames can have been mixed within the second. The
  // first ones may be missing while the receiver still waits for audio.
  EXPECT_LE(recv.secondRate, 100);
  EXPECT_EQ(recv.outputBitrate, 0);
  EXPECT_EQ(recv.loss, 0.0f) << "nothing was lost";
  EXPECT_GE(recv.quality, 0);
  EXPECT_LE(recv.quality, 5);
  EXPECT_EQ(recv.reserved, 0);
  EXPECT_GT(recv.levels[1], 0) << "the loudest output level of a loud tone";
  EXPECT_GE(recv.levels[1], recv.levels[2]) << "loudest, then quietest";
}

// A zero from these slots does not say that the channel exists, so callers cannot use the result
// to detect a stale id.
TEST_F(AudioStreamInterfaceTest, SlotsThatOnlyAcknowledgeGiveZeroForAMissingChannel) {
  IMediaEngineAudioStreamImpl* stream = NewStream();
  const AudioCodecConfig opus = Codec("opus", 48000, 2, 32000, 20);
  const int32_t channel = stream->CreateRecvChannel(&opus, "remote");
  ASSERT_GE(channel, 2);
  EXPECT_EQ(stream->DeleteRecvChannel(channel), 0);
  EXPECT_EQ(stream->DeleteRecvChannel(channel), 0) << "already gone";
  EXPECT_EQ(stream->StartPlayout(channel), 0);
  EXPECT_EQ(stream->StopPlayout(channel), 0);
  EXPECT_EQ(stream->SetRecvRTXConfigure(channel, true, 112, 1, 111), 0);
}

// --- Channel ids through the interface, in a process of their own -------------

TEST(AudioInterfaceIdsFreshProcess, DISABLED_TwoStreamsWithASendAndAReceiveChannelGetTwoToFive) {
  IMediaEngine* engine = IMediaEngine::GetInstance();
  const AudioCodecConfig opus = Codec("opus", 48000, 2, 32000, 20);
  std::vector<IMediaEngineAudioStream*> streams = {engine->CreateAudioStream(0), engine->CreateAudioStream(0)};
  std::vector<int32_t> ids;
  for (IMediaEngineAudioStream* stream : streams) {
    stream->ConfigAudioProcess(&kProcess);
    ids.push_back(stream->CreateSendChannel(&opus, "mic"));
    ids.push_back(stream->CreateRecvChannel(&opus, "remote"));
  }
  // The first stream takes 2 for sending and 3 for receiving, the second goes on with 4 and 5: the
  // sequence does not restart per stream.
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 3, 4, 5}));
  for (IMediaEngineAudioStream* stream : streams) engine->DeleteAudioStream(stream);
}

TEST(AudioInterfaceIdsFreshProcess, DISABLED_AnAudioSendThenAVideoReceiveChannelGetTwoAndThree) {
  IMediaEngine* engine = IMediaEngine::GetInstance();
  IMediaEngineAudioStream* audio = engine->CreateAudioStream(0);
  IMediaEngineVideoStream* video = engine->CreateVideoStream(1);
  audio->ConfigAudioProcess(&kProcess);
  const AudioCodecConfig opus = Codec("opus", 48000, 2, 32000, 20);
  EXPECT_EQ(audio->CreateSendChannel(&opus, "mic"), 2);
  // Zero initialised, so the fields not set below have a defined value.
  VideoCodecConfig h264{};
  h264.codecType = 2;
  h264.startBitrate = 800;
  h264.maxBitrate = 1500;
  h264.minBitrate = 300;
  h264.maxFramerate = 20;
  h264.payloadType = 98;
  h264.payloadName = "H264";
  // The audio channel already took 2, so getting 3 shows that audio and video draw from the same
  // sequence.
  EXPECT_EQ(video->CreateRecvChannel(&h264, "remote video"), 3);
  engine->DeleteVideoStream(video);
  engine->DeleteAudioStream(audio);
}

TEST(AudioInterfaceIdsTest, OneSequenceFromTwoAcrossStreamsAndKinds) {
  // The texts must match suite and test name exactly, so renaming either test means changing them
  // here. Each gets its own process, because both expect the ids to begin at 2.
  EXPECT_TRUE(vesmo::test::PassesInFreshProcess(
      "AudioInterfaceIdsFreshProcess.DISABLED_TwoStreamsWithASendAndAReceiveChannelGetTwoToFive"));
  EXPECT_TRUE(vesmo::test::PassesInFreshProcess(
      "AudioInterfaceIdsFreshProcess.DISABLED_AnAudioSendThenAVideoReceiveChannelGetTwoAndThree"));
}

// The input cases the SDK's tests see from the fake engine: the real engine,
// reached as the SDK reaches it, must give the same.
struct EngineUnderTest {
  const char* name;
  // Creation and deletion are kept as a pair, since a stream must go back to the engine that made
  // it.
  std::function<IMediaEngineAudioStream*()> create;
  std::function<void(IMediaEngineAudioStream*)> destroy;
};

class AudioStreamInputCasesTest : public ::testing::Test {
 protected:
  // The fake engine's functions capture this, so the returned list must not outlive the fixture.
  std::vector<EngineUnderTest> Engines() {
    return {
        {"fake engine", [this] { return fake_.CreateAudioStream(0); },
         [this](IMediaEngineAudioStream* s) { fake_.DeleteAudioStream(s); }},
        {"real engine", [] { return IMediaEngine::GetInstance()->CreateAudioStream(0); },
         [](IMediaEngineAudioStream* s) { IMediaEngine::GetInstance()->DeleteAudioStream(s); }},
    };
  }

  fake::FakeMediaEngine fake_;
};

TEST_F(AudioStreamInputCasesTest, BothEnginesGiveTheSameResultForInputTheyCannotUse) {
  for (const EngineUnderTest& engine : Engines()) {
    for (const interface_cases::AudioInputCase& row : interface_cases::AudioStreamInputCases()) {
      SCOPED_TRACE(std::string(engine.name) + ": " + row.name);
      // A new stream for each case, so that what one call leaves behind cannot change the result
      // of the next.
      IMediaEngineAudioStream* stream = engine.create();
      EXPECT_EQ(row.call(stream), row.expected);
      engine.destroy(stream);
    }
  }
}

TEST_F(AudioStreamInputCasesTest, BothEnginesHandZerosAndNoFormatForAnUnknownChannel) {
  for (const EngineUnderTest& engine : Engines()) {
    SCOPED_TRACE(engine.name);
    IMediaEngineAudioStream* stream = engine.create();
    std::vector<int16_t> buffer(1920, 0x5555);
    // The length is in bytes: 1920 bytes cover the first 960 of the 1920 samples, which makes
    // buffer[960] the first one that must keep its fill.
    AudioRenderFrame frame{buffer.data(), 1920, 9, 9, 9, {0, 0, 0}, 9};
    EXPECT_EQ(stream->GetChannelRenderData(interface_cases::kUnknownChannelId, &frame, 0), 0);
    EXPECT_EQ(frame.samplesPerChannel, 0);
    EXPECT_EQ(frame.sampleRate, 0);
    EXPECT_EQ(frame.channels, 0);
    EXPECT_EQ(frame.rtpTimestamp, 0u);
    EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + 960, 0), 960);
    EXPECT_EQ(buffer[960], 0x5555) << "nothing past the length";
    engine.destroy(stream);
  }
}

}  // namespace
}  // namespace ime
