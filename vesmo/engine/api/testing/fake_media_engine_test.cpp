/*
 * Drives a fake media engine through its abstract interfaces and checks what it records, what it
 * returns and what it passes to registered callbacks. Tests make a stream or resampler through the
 * interface, then take the same object back from the fake's own lists to read its call log, script
 * a result or emit something from the engine's side. The first group walks tables of calls, one
 * row per interface slot; the later tests each pin down one rule, such as channel numbering,
 * refused codecs, timestamp wrap or the thread a callback runs on. An audio send channel can be
 * made only after ConfigAudioProcess, so that call comes first wherever one is expected to
 * succeed.
 */
#include "vesmo/engine/api/testing/fake_media_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/branch/common_audio/resampler/push_resampler.h"
#include "vesmo/engine/api/testing/instance/fake_engine_instance.h"

namespace ime {
namespace fake {
namespace {

using ::testing::ElementsAre;

// One slot called through the interface: what the fake must have recorded
// and what the call must have returned.
struct SlotCall {
  // The line as the log prints it: method name, then arguments. In these tables "ptr" stands for a
  // pointer that is set, "null" for one that is not, and "&" for a struct or object passed by
  // address. Flags print as 0 or 1.
  std::string expectedCall;
  // The wide return type lets one table hold calls with different results: status codes go through
  // as they are, comparisons become 0 or 1, and void calls are wrapped to return 0LL.
  std::function<long long()> call;
  // For rows that wrap a comparison, such as "is not null" or "is greater than the earlier id", 1
  // means that the comparison held.
  long long expectedResult;
};

// Rows run in the given order on the same object, so state left by one row is seen by the next. A
// row that needs a channel must stand before the row that deletes it.
void ExpectEachSlotReached(CallLog& log, const std::vector<SlotCall>& rows) {
  for (const SlotCall& row : rows) {
    SCOPED_TRACE(row.expectedCall);
    // Drops what the set-up and the preceding row logged, so that the match below sees this row's
    // call alone.
    log.Clear();
    EXPECT_EQ(row.call(), row.expectedResult);
    // ElementsAre with one element demands exactly one line. A slot that logs twice, or logs a
    // second call it makes internally, fails here just as a silent one does.
    EXPECT_THAT(log.Calls(), ElementsAre(row.expectedCall));
  }
}

// These do-nothing functions give the registration slots a valid, non-null address to take. The
// address of LogNothing is also compared later, to tell which callback the fake has kept.
int32_t SendNothing(void*, const uint8_t*, size_t) { return 0; }
void RenderNothing(void*, const VideoRenderFrame*) {}
void SetBitrateNothing(void*, uint32_t) {}
void ForceIntraNothing(void*) {}
void LogNothing(int32_t, const char*, int32_t) {}

// GoogleTest builds a new fixture for each test, so channel ids, logs, refused codecs and the log
// set-up start afresh and tests do not depend on their order.
class FakeMediaEngineTest : public ::testing::Test {
 protected:
  FakeMediaEngine fake_;
  // The same object as fake_, seen as the interface. Calls through it go by virtual dispatch, as a
  // real caller's would, while fake_ gives access to the inspection methods.
  IMediaEngine* engine_ = &fake_;
};

TEST_F(FakeMediaEngineTest, EveryEngineSlotReachesTheFakeWithItsArguments) {
  // These three objects are made before the table so that the delete rows have something to
  // delete. The create rows make further objects and check only that they are not null.
  IMediaEngineAudioStream* audio = engine_->CreateAudioStream(0);
  IMediaEngineVideoStream* video = engine_->CreateVideoStream(1);
  IAudioResampler* resampler = engine_->CreateResampler();
  int32_t value = 0;
  // The lambdas capture by reference and run later, inside ExpectEachSlotReached. The locals they
  // name must therefore stay alive until that call returns.
  const std::vector<SlotCall> rows = {
      {"InitLog(ptr,3,/tmp/logs/)", [&] { return engine_->InitLog(&LogNothing, 3, "/tmp/logs/"); }, 0},
      {"CreateAudioStream(1)", [&] { return engine_->CreateAudioStream(1) != nullptr; }, 1},
      {"DeleteAudioStream(&)", [&] { return engine_->DeleteAudioStream(audio); }, 0},
      {"CreateVideoStream(1)", [&] { return engine_->CreateVideoStream(1) != nullptr; }, 1},
      {"DeleteVideoStream(&)", [&] { return engine_->DeleteVideoStream(video); }, 0},
      {"CreateResampler()", [&] { return engine_->CreateResampler() != nullptr; }, 1},
      {"DeleteResampler(&)", [&] { return engine_->DeleteResampler(resampler); }, 0},
      {"GetVersion()", [&] { return std::string(engine_->GetVersion()) == "5.2024.6.0_00_hotfix1"; }, 1},
      {"NoOperation()", [&] { engine_->NoOperation(); return 0LL; }, 0},
      {"SetEngineFlag(1)", [&] { return engine_->SetEngineFlag(1); }, 0},
      {"QueryConstantA(7,ptr)", [&] { return engine_->QueryConstantA(7, &value) * 10 + value; }, 2},
      {"QueryConstantB(7,ptr)", [&] { return engine_->QueryConstantB(7, &value) * 10 + value; }, 5},
  };
  // The number is written by hand: a slot added to the interface needs both a new row and a new
  // count here.
  EXPECT_EQ(rows.size(), 12u) << "one row per engine slot";
  ExpectEachSlotReached(fake_.Log(), rows);
  // The log line shows the callback only as "ptr", so its identity has to be checked through the
  // accessor. The same goes for the checks after it, which show that the arguments were stored and
  // not just logged.
  EXPECT_EQ(fake_.InstalledLogCallback(), &LogNothing);
  EXPECT_EQ(fake_.LogPath(), "/tmp/logs/");
  EXPECT_EQ(fake_.EngineFlag(), 1);
}

TEST_F(FakeMediaEngineTest, EveryResamplerSlotReachesTheFake) {
  IAudioResampler* resampler = engine_->CreateResampler();
  // One 10 ms block counted over both channels: 48000 / 100 = 480 samples per channel, times 2
  // gives 960. At 16000 Hz the same time takes 160 x 2 = 320, which is the size of the destination
  // and the result expected from Resample.
  std::vector<int16_t> source(960, 7);
  std::vector<int16_t> destination(320);
  // Initialization has to be the first row, because Resample checks its lengths against the rates
  // and channel count set there.
  const std::vector<SlotCall> rows = {
      {"InitializeIfNeeded(48000,16000,2)", [&] { return resampler->InitializeIfNeeded(48000, 16000, 2); }, 0},
      {"Resample(ptr,960,ptr,320)",
       [&] { return resampler->Resample(source.data(), source.size(), destination.data(), destination.size()); },
       320},
  };
  // A resampler has a log of its own, separate from the engine's. The one created above is the
  // only one in this fake, hence the front of the list.
  ExpectEachSlotReached(fake_.Resamplers().front()->Log(), rows);
}

TEST_F(FakeMediaEngineTest, EveryAudioStreamSlotReachesTheFakeWithItsArguments) {
  IMediaEngineAudioStream* audio = engine_->CreateAudioStream(0);
  FakeAudioStream* fake = fake_.AudioStreams().front();
  const AudioProcessConfig process{true, false, true, false, true, "model.xml", "model.xml"};
  const AudioCodecConfig codec{0, 48000, 2, 32000, 10, 111, "opus", false, true, -1};
  // Needed before the send channel below; without it the creation returns -1 and the rows that
  // depend on a send channel fail.
  audio->ConfigAudioProcess(&process);
  const int32_t sendId = audio->CreateSendChannel(&codec, "mic");
  const int32_t recvId = audio->CreateRecvChannel(&codec, "remote");
  std::vector<int16_t> samples(960);
  // The second field is a length in bytes: 960 samples of two bytes are 1920. The third counts
  // samples per channel, 960 / 2 = 480.
  AudioCaptureFrame capture{samples.data(), 1920, 480, 48000, 2, 0, 0, 100, 0, 0};
  // 3840 samples leave room for the lengths of 1920 used below, whether a slot counts them in
  // bytes or in samples.
  std::vector<int16_t> buffer(3840);
  AudioRenderFrame render{buffer.data(), 1920, 0, 0, 0, {0, 0, 0}, 0};
  AudioQOSStatistics statistics{};
  // A minimal RTP packet: 12 bytes is the length of the fixed header, 0x80 marks version 2 without
  // extras, and 111 is the payload type. The remaining bytes are zero.
  const uint8_t packet[12] = {0x80, 111};
  uint32_t length = 1920;
  int32_t more = 0, samplesPerChannel = 0, channels = 0, level = 0;
  float scaling = 0;
  // Ids are handed out by the fake, so the expected lines are built from the actual id instead of
  // a fixed number.
  const std::string recv = std::to_string(recvId);

  // Numbers are logged in decimal, so 0x1234 appears as 4660 and 0x1235 as 4661.
  // DeleteRecvChannel(99) names a channel that was never made and still returns 0.
  // DeleteSendChannel stands last because the volume getters return -1 on a stream without a send
  // channel.
  const std::vector<SlotCall> rows = {
      {"ConfigAudioProcess(&)", [&] { audio->ConfigAudioProcess(&process); return 0LL; }, 0},
      {"CreateSendChannel(&,mic)", [&] { return audio->CreateSendChannel(&codec, "mic") > sendId; }, 1},
      {"SetSendHowlingSuppressionConfig(1)", [&] { return audio->SetSendHowlingSuppressionConfig(true); }, 0},
      {"SetSendRtxConfigure(1,111,4660,112)", [&] { return audio->SetSendRtxConfigure(true, 111, 0x1234, 112); }, 0},
      {"SetSendRtpHeaderExtension(1,240,240)", [&] { return audio->SetSendRtpHeaderExtension(true, 240, 240); }, 0},
      {"IncomingCaptureData(&)", [&] { return audio->IncomingCaptureData(&capture); }, 0},
      {"SetLocalRecordStatus(1)", [&] { audio->SetLocalRecordStatus(true); return 0LL; }, 0},
      {"GetLocalRecordData(ptr,16000,1,1920)",
       [&] { return audio->GetLocalRecordData(buffer.data(), 16000, 1, length, more); }, -1},  // nothing set
      {"GetAudioSendQOSStatistics(&)", [&] { return audio->GetAudioSendQOSStatistics(&statistics); }, 0},
      {"StartSend()", [&] { return audio->StartSend(); }, 0},
      {"StopSend()", [&] { return audio->StopSend(); }, 0},
      {"SetSendMute(1)", [&] { return audio->SetSendMute(true); }, 0},
      {"SetRenderMute(0)", [&] { return audio->SetRenderMute(false); }, 0},
      {"CreateRecvChannel(&,other)", [&] { return audio->CreateRecvChannel(&codec, "other") > recvId; }, 1},
      {"DeleteRecvChannel(99)", [&] { return audio->DeleteRecvChannel(99); }, 0},
      {"SetRecvRTXConfigure(" + recv + ",1,112,4661,111)",
       [&] { return audio->SetRecvRTXConfigure(recvId, true, 112, 0x1235, 111); }, 0},
      {"IncomingRTCP(ptr,12)", [&] { return audio->IncomingRTCP(packet, sizeof(packet)); }, 0},
      {"IncomingRTP(" + recv + ",ptr,12,null)", [&] { return audio->IncomingRTP(recvId, packet, 12, nullptr); }, 0},
      {"GetRenderData(ptr,1920)", [&] { return audio->GetRenderData(buffer.data(), 1920, samplesPerChannel, channels); },
       0},
      {"GetChannelRenderData(" + recv + ",&,0)", [&] { return audio->GetChannelRenderData(recvId, &render, 0); }, 0},
      {"GetAudioRecvQOSStatistics(" + recv + ",&)",
       [&] { return audio->GetAudioRecvQOSStatistics(recvId, &statistics); }, 0},
      {"EnableReceiveRtpHeaderExtension(" + recv + ",urn:ietf:params:rtp-hdrext:ssrc-audio-level,1)",
       [&] { return audio->EnableReceiveRtpHeaderExtension(recvId, "urn:ietf:params:rtp-hdrext:ssrc-audio-level", 1); },
       0},
      {"StartPlayout(" + recv + ")", [&] { return audio->StartPlayout(recvId); }, 0},
      {"StopPlayout(" + recv + ")", [&] { return audio->StopPlayout(recvId); }, 0},
      {"RegisterSendTransport(ptr,ptr,ptr,null)",
       [&] { return audio->RegisterSendTransport(&SendNothing, this, &SendNothing, nullptr); }, 0},
      {"GetSSRC()", [&] { return audio->GetSSRC() != 0; }, 1},
      {"SetSendRTCPCNAME(abcdefghijklmnop)", [&] { return audio->SetSendRTCPCNAME("abcdefghijklmnop"); }, 0},
      {"SetChannelInputVolumeScaling(1.25)", [&] { return audio->SetChannelInputVolumeScaling(1.25f); }, 0},
      {"SetChannelAuxiliaryInputVolumeScaling(0.5)",
       [&] { return audio->SetChannelAuxiliaryInputVolumeScaling(0.5f); }, 0},
      {"SetChannelAuxiliaryMixVolumeRatio(0.25)", [&] { return audio->SetChannelAuxiliaryMixVolumeRatio(0.25f); }, 0},
      {"GetChannelInputVolumeScaling()",
       [&] { return audio->GetChannelInputVolumeScaling(scaling) * 100 + static_cast<long long>(scaling * 100); }, 125},
      {"GetChannelAuxiliaryInputVolumeScaling()",
       [&] {
         return audio->GetChannelAuxiliaryInputVolumeScaling(scaling) * 100 + static_cast<long long>(scaling * 100);
       },
       50},
      {"GetChannelAuxiliaryMixVolumeRatio()",
       [&] { return audio->GetChannelAuxiliaryMixVolumeRatio(scaling) * 100 + static_cast<long long>(scaling * 100); },
       25},
      {"GetSpeechInputLevel()", [&] { return audio->GetSpeechInputLevel(level); }, 0},
      {"SetOutputVolumeScaling(" + recv + ",1.5)", [&] { return audio->SetOutputVolumeScaling(recvId, 1.5f); }, 0},
      {"SetMixedOutputVolumeScaling(0.75)", [&] { return audio->SetMixedOutputVolumeScaling(0.75f); }, 0},
      {"GetMixedOutputVolumeScaling()",
       [&] { return static_cast<long long>(audio->GetMixedOutputVolumeScaling() * 100); }, 75},
      {"GetRecvAudioLevel(" + recv + ")", [&] { return audio->GetRecvAudioLevel(recvId, level); }, 0},
      {"DeleteSendChannel()", [&] { return audio->DeleteSendChannel(); }, 0},
  };
  EXPECT_EQ(rows.size(), 39u) << "one row per audio stream slot";
  ExpectEachSlotReached(fake->Log(), rows);
}

TEST_F(FakeMediaEngineTest, EveryVideoStreamSlotReachesTheFakeWithItsArguments) {
  IMediaEngineVideoStream* video = engine_->CreateVideoStream(1);
  FakeVideoStream* fake = fake_.VideoStreams().front();
  // The fields are filled by position. After the first come width, height, then the start, maximum
  // and minimum bitrate in that order (800, 1500, 300), and the frame rate. Swapping two bitrates
  // would compile without a complaint.
  const VideoCodecConfig codec{2,    1280, 720, 800, 1500, 300, 30, 0,    99, nullptr,
                               0,    1,    98,  "H264", 1, 0,  127, 125, 1};
  const int32_t sendId = video->CreateSendChannel(&codec, "camera video");
  const int32_t recvId = video->CreateRecvChannel(&codec, "remote");
  // An I420 picture has a full-size luma plane and two quarter-size chroma planes: 256 + 64 + 64 =
  // 384 bytes for 16 x 16.
  std::vector<uint8_t> picture(16 * 16 * 3 / 2);
  const VideoCaptureFrame capture{picture.data(), static_cast<int32_t>(picture.size()), 16, 16, 0, 90000, 0, 90, 0,
                                  0.5};
  VideoQOSStatistics statistics{};
  const uint8_t packet[12] = {0x80, 98};
  const std::string recv = std::to_string(recvId);

  // SetVideoRID takes a character and the log prints its code, so 'h' shows as 104. The capture
  // row stands before DeleteSendChannel because an unmuted frame is answered with -1 once the send
  // channel is gone.
  const std::vector<SlotCall> rows = {
      {"CreateSendChannel(&,screen video)", [&] { return video->CreateSendChannel(&codec, "screen video") > sendId; },
       1},
      {"UpdateSendBiratebps(300000,800000,1500000)",
       [&] { return video->UpdateSendBiratebps(300000, 800000, 1500000); }, 0},
      {"UpdateSendChannel(&)", [&] { return video->UpdateSendChannel(&codec); }, 0},
      {"IncomingCaptureData(&)", [&] { return video->IncomingCaptureData(&capture); }, 0},
      {"GetVideoQOSStatistics(&)", [&] { return video->GetVideoQOSStatistics(&statistics); }, 0},
      {"SetVideoRID(104)", [&] { return video->SetVideoRID('h'); }, 0},
      {"SetSendRtpHeaderExtension(1,6,5)", [&] { return video->SetSendRtpHeaderExtension(true, 6, 5); }, 0},
      {"SetSendRtxConfigure(1,98,4660,99)", [&] { return video->SetSendRtxConfigure(true, 98, 0x1234, 99); }, 0},
      {"StartSend()", [&] { return video->StartSend(); }, 0},
      {"StopSend()", [&] { return video->StopSend(); }, 0},
      {"SetMute(1)", [&] { return video->SetMute(true); }, 0},
      {"CreateRecvChannel(&,other)", [&] { return video->CreateRecvChannel(&codec, "other") > recvId; }, 1},
      {"DeleteRecvChannel(99)", [&] { return video->DeleteRecvChannel(99); }, 0},
      {"EnableRecvRtpHeaderExtension(" + recv + ",urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id,5)",
       [&] { return video->EnableRecvRtpHeaderExtension(recvId, "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id", 5); },
       0},
      {"SetRecvRTXConfigure(" + recv + ",1,98,4661,99)",
       [&] { return video->SetRecvRTXConfigure(recvId, true, 98, 0x1235, 99); }, 0},
      {"IncomingRTP(" + recv + ",ptr,12,0)", [&] { return video->IncomingRTP(recvId, packet, 12, 0); }, 0},
      {"IncomingRTCP(ptr,12)", [&] { return video->IncomingRTCP(packet, sizeof(packet)); }, 0},
      {"RegisterRenderFrameCallbak(" + recv + ",ptr,ptr)",
       [&] { return video->RegisterRenderFrameCallbak(recvId, &RenderNothing, this); }, 0},
      {"RegisteExternalEncoderCallbak(ptr,ptr,null)",
       [&] { return video->RegisteExternalEncoderCallbak(&SetBitrateNothing, &ForceIntraNothing, nullptr); }, 0},
      {"GetVideoRecvQOSStatistics(" + recv + ",&)",
       [&] { return video->GetVideoRecvQOSStatistics(recvId, &statistics); }, 0},
      {"StartRecv(" + recv + ")", [&] { return video->StartRecv(recvId); }, 0},
      {"StopRecv(" + recv + ")", [&] { return video->StopRecv(recvId); }, 0},
      {"SetRecvCodecPayload(" + recv + ",&)", [&] { return video->SetRecvCodecPayload(recvId, &codec); }, 0},
      {"RequestRemoteKeyFrame(" + recv + ")", [&] { return video->RequestRemoteKeyFrame(recvId); }, 0},
      {"RegisterSendTransport(ptr,null,ptr,ptr)",
       [&] { return video->RegisterSendTransport(&SendNothing, nullptr, &SendNothing, this); }, 0},
      {"GetSSRC()", [&] { return video->GetSSRC() != 0; }, 1},
      {"Reserved()", [&] { return video->Reserved(); }, 0},
      {"SetSendRTCPCNAME(abcdefghijklmnop)", [&] { return video->SetSendRTCPCNAME("abcdefghijklmnop"); }, 0},
      {"DeleteSendChannel()", [&] { return video->DeleteSendChannel(); }, 0},
  };
  // Like the other counts, this one is kept by hand and changes together with the interface.
  EXPECT_EQ(rows.size(), 29u) << "one row per video stream slot";
  ExpectEachSlotReached(fake->Log(), rows);
}

// The counter belongs to the engine, not to a stream: audio and video, send and receive draw from
// it in the order of the calls. An id therefore identifies a channel across the engine, and a test
// must not assume that a stream's first channel is 0.
TEST_F(FakeMediaEngineTest, ChannelIdsComeFromOneSequenceForEveryStreamFromZero) {
  const AudioCodecConfig audioCodec{0, 48000, 2, 32000, 10, 111, "opus", false, true, -1};
  const VideoCodecConfig videoCodec{2, 0, 0, 1000, 1000, 1000, 20, 0, 3, nullptr, 0, 1, 98, "H264", 1, 0, 255, 255, 0};
  IMediaEngineAudioStream* first = engine_->CreateAudioStream(0);
  IMediaEngineAudioStream* second = engine_->CreateAudioStream(1);
  IMediaEngineVideoStream* video = engine_->CreateVideoStream(1);
  // Only the first stream is configured, as it alone makes a send channel. The second makes just a
  // receive channel, which needs no processing configuration.
  const AudioProcessConfig process{true, true, true, false, false, "", ""};
  first->ConfigAudioProcess(&process);
  EXPECT_EQ(first->CreateSendChannel(&audioCodec, "mic"), 0);
  EXPECT_EQ(second->CreateRecvChannel(&audioCodec, "remote"), 1);
  EXPECT_EQ(video->CreateRecvChannel(&videoCodec, "remote video"), 2);
  EXPECT_EQ(first->CreateRecvChannel(&audioCodec, "remote"), 3);
}

TEST_F(FakeMediaEngineTest, RecordsKeepTheirTextsAfterTheCallerFreesThem) {
  IMediaEngineVideoStream* video = engine_->CreateVideoStream(1);
  FakeVideoStream* fake = fake_.VideoStreams().front();
  {
    std::string name = "H264";
    std::string fmtp = "packetization-mode=1;profile-level-id=4d0028";
    std::string channel = "camera video";
    const VideoCodecConfig codec{2, 640, 360, 500, 800, 300, 15, 0, 0, fmtp.c_str(), 0, 1, 98, name.c_str(), 1, 0, 0, 0,
                                 0};
    ASSERT_GE(video->CreateSendChannel(&codec, channel.c_str()), 0);
    // A copy that kept the caller's pointers would now see these texts, and after the closing
    // brace would point to destroyed strings. Only a copy that owns its strings passes the checks
    // below.
    name.assign("XXXX");
    fmtp.assign("garbage");
    channel.assign("garbage");
  }
  // The value is optional because a stream has no send codec until a send channel has been
  // accepted.
  const std::optional<VideoCodecConfigCopy> copy = fake->SendCodec();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->payloadName, "H264");
  EXPECT_EQ(copy->fmtp, "packetization-mode=1;profile-level-id=4d0028");
  EXPECT_EQ(copy->channelName, "camera video");
  EXPECT_EQ(copy->config.width, 640);
  // The raw pointer inside the copied struct is cleared, so nobody can follow it into the caller's
  // memory. The text is found in the payloadName string next to the struct.
  EXPECT_EQ(copy->config.payloadName, nullptr);
}

// A scripted result is set by method name alone, so it holds for later calls of that method
// whatever their arguments, until ClearResult. A scripted failure also suppresses the effect: no
// channel comes into being. It leaves the processing configuration usable, as the second creation
// succeeds without another ConfigAudioProcess.
TEST_F(FakeMediaEngineTest, ScriptedResultsReplaceTheDefaultsUntilCleared) {
  IMediaEngineAudioStream* audio = engine_->CreateAudioStream(0);
  FakeAudioStream* fake = fake_.AudioStreams().front();
  const AudioCodecConfig codec{0, 48000, 2, 32000, 10, 111, "opus", false, true, -1};
  const AudioProcessConfig process{true, true, true, false, false, "", ""};
  audio->ConfigAudioProcess(&process);
  fake->Log().SetResult("CreateSendChannel", -1);
  EXPECT_EQ(audio->CreateSendChannel(&codec, "mic"), -1);
  EXPECT_EQ(fake->SendChannelId(), -1) << "a refused creation leaves no channel";
  fake->Log().ClearResult("CreateSendChannel");
  EXPECT_GE(audio->CreateSendChannel(&codec, "mic"), 0);
}

// Receiver for the send functions. These are plain function pointers with a user pointer, so the
// methods are static and find their sink through that pointer.
struct PacketSink {
  std::vector<std::string> seen;
  // Notes the kind, the length and the second byte, for example "rtp:1200:98". The second byte is
  // read without a length check, so packets sent to this sink need at least two bytes.
  static int32_t Rtp(void* user, const uint8_t* data, size_t length) {
    static_cast<PacketSink*>(user)->seen.push_back("rtp:" + std::to_string(length) + ":" + std::to_string(data[1]));
    return 0;
  }
  static int32_t Rtcp(void* user, const uint8_t* data, size_t length) {
    static_cast<PacketSink*>(user)->seen.push_back("rtcp:" + std::to_string(length) + ":" + std::to_string(data[1]));
    // Differs from the 0 that Rtp returns, so the test can tell that the result it gets back came
    // from this function.
    return 3;
  }
};

TEST_F(FakeMediaEngineTest, EmittedPacketsReachTheRegisteredSendFunctionsWithTheirUserPointers) {
  IMediaEngineVideoStream* video = engine_->CreateVideoStream(1);
  FakeVideoStream* fake = fake_.VideoStreams().front();
  EXPECT_EQ(fake->EmitRtp({0x80, 98}), -1) << "nothing registered yet";
  // Two separate sinks: if the fake mixed up the two functions or their user pointers, a packet
  // would turn up in the wrong one.
  PacketSink rtpSink, rtcpSink;
  video->RegisterSendTransport(&PacketSink::Rtp, &rtpSink, &PacketSink::Rtcp, &rtcpSink);
  EXPECT_EQ(fake->EmitRtp(std::vector<uint8_t>(1200, 98)), 0);
  EXPECT_EQ(fake->EmitRtcp({0x80, 200, 0, 6}), 3) << "the send function's result goes back to the engine";
  EXPECT_THAT(rtpSink.seen, ElementsAre("rtp:1200:98"));
  EXPECT_THAT(rtcpSink.seen, ElementsAre("rtcp:4:200"));
}

TEST_F(FakeMediaEngineTest, EngineSideCallbacksReachWhatTheCallerRegistered) {
  IMediaEngineVideoStream* video = engine_->CreateVideoStream(1);
  FakeVideoStream* fake = fake_.VideoStreams().front();
  const VideoCodecConfig codec{2, 0, 0, 1000, 1000, 1000, 20, 0, 3, nullptr, 0, 1, 98, "H264", 1, 0, 255, 255, 0};
  const int32_t channel = video->CreateRecvChannel(&codec, "remote");

  // Events of the three callbacks go into one list, so the final check covers their order as well
  // as their content.
  struct Seen {
    std::vector<std::string> events;
  } seen;
  // A lambda without captures converts to the plain function pointer the interface asks for; its
  // state has to arrive through the user argument.
  auto render = [](void* user, const VideoRenderFrame* frame) {
    static_cast<Seen*>(user)->events.push_back("frame " + std::to_string(frame->width) + "x" +
                                               std::to_string(frame->height));
  };
  auto bitrate = [](void* user, uint32_t kbps) {
    static_cast<Seen*>(user)->events.push_back("bitrate " + std::to_string(kbps));
  };
  auto intra = [](void* user) { static_cast<Seen*>(user)->events.push_back("intra"); };

  // The channel exists, but no render callback has been registered for it, so the frame reaches
  // nobody and the result is false.
  EXPECT_FALSE(fake->DeliverFrame(channel, VideoRenderFrame{}));
  // Unlike DeleteRecvChannel, which accepts an unknown id with 0, registering a callback for one
  // is an error.
  EXPECT_EQ(video->RegisterRenderFrameCallbak(channel + 100, render, &seen), -1) << "unknown channel";
  ASSERT_EQ(video->RegisterRenderFrameCallbak(channel, render, &seen), 0);
  video->RegisteExternalEncoderCallbak(bitrate, intra, &seen);
  // 4 x 2 pixels at one and a half bytes each make 12 bytes, the length given in the frame below.
  std::vector<uint8_t> picture(4 * 2 * 3 / 2);
  EXPECT_TRUE(fake->DeliverFrame(channel, VideoRenderFrame{picture.data(), 12, 4, 2, 0, 0, {0, 0, 0}}));
  EXPECT_TRUE(fake->RequestEncoderBitrate(640));
  EXPECT_TRUE(fake->RequestEncoderIntraFrame());
  EXPECT_THAT(seen.events, ElementsAre("frame 4x2", "bitrate 640", "intra"));
}

TEST_F(FakeMediaEngineTest, LogLinesReachTheInstalledCallback) {
  // The log callback takes no user pointer, so the lambda can reach only variables with static
  // storage. Statics outlive a test, hence the clear, which keeps a repeated run in one process
  // from seeing old lines.
  static std::vector<std::string> lines;
  lines.clear();
  EXPECT_FALSE(fake_.EmitLog(2, "before"));
  engine_->InitLog([](int32_t severity, const char* text, int32_t length) {
    // Builds the string from the given length instead of looking for a terminator, so a wrong
    // length from the fake shows up in the comparison.
    lines.push_back(std::to_string(severity) + " " + std::string(text, static_cast<size_t>(length)));
  }, 2, "");
  EXPECT_TRUE(fake_.EmitLog(3, "(jitter_buffer.cc:12): warning"));
  EXPECT_THAT(lines, ElementsAre("3 (jitter_buffer.cc:12): warning"));

  // As in the engine, the log is set up once: a later call changes nothing.
  EXPECT_EQ(engine_->InitLog(&LogNothing, 4, "/tmp/other/"), 0);
  // The second InitLog returned 0 although it was ignored, so its result does not tell the caller
  // whether the set-up took effect. The line emitted below still arrives at the first callback.
  EXPECT_EQ(fake_.LogLevel(), 2);
  EXPECT_EQ(fake_.LogPath(), "");
  EXPECT_TRUE(fake_.EmitLog(4, "(rtp_sender.cc:7): error"));
  EXPECT_THAT(lines, ElementsAre("3 (jitter_buffer.cc:12): warning", "4 (rtp_sender.cc:7): error"));
}

// IncomingCaptureData both reads and writes the caller's frame: the samples are copied out, and a
// microphone level may be written back into the same struct. That is why the frame here is not
// const.
TEST_F(FakeMediaEngineTest, CaptureKeepsTheSamplesAndWritesTheRecommendedLevelBack) {
  IMediaEngineAudioStream* audio = engine_->CreateAudioStream(0);
  FakeAudioStream* fake = fake_.AudioStreams().front();
  const AudioCodecConfig codec{0, 48000, 1, 32000, 10, 111, "opus", false, true, -1};
  const AudioProcessConfig process{true, true, true, false, false, "", ""};
  audio->ConfigAudioProcess(&process);
  ASSERT_GE(audio->CreateSendChannel(&codec, "mic"), 0);
  std::vector<int16_t> samples(480);
  // A ramp gives each sample its own value, so lost, repeated or shifted samples show up when the
  // copy is compared.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i);
  AudioCaptureFrame frame{samples.data(), 960, 480, 48000, 1, 0, 0, 120, 0, 0};

  EXPECT_EQ(audio->IncomingCaptureData(&frame), 0);
  EXPECT_EQ(frame.micLevel, 120) << "unchanged unless a level is scripted";
  fake->SetMicLevelOut(80);
  EXPECT_EQ(audio->IncomingCaptureData(&frame), 0);
  EXPECT_EQ(frame.micLevel, 80);

  const std::vector<AudioCaptureFrameCopy> captured = fake->CapturedFrames();
  ASSERT_EQ(captured.size(), 2u);
  EXPECT_EQ(captured[0].samples, samples);
  EXPECT_EQ(captured[0].frame.micLevel, 120);
  // The recorded frame does not keep the caller's buffer address; the samples live in the vector
  // beside it and remain valid after the buffer is gone.
  EXPECT_EQ(captured[0].frame.data, nullptr);
}

TEST_F(FakeMediaEngineTest, ChannelRenderDataRefusesWhatTheEngineRefusesAndZeroesAnEmptyChannel) {
  IMediaEngineAudioStream* audio = engine_->CreateAudioStream(0);
  FakeAudioStream* fake = fake_.AudioStreams().front();
  // Filled with ones so that the zeros written for an empty channel can be told from an untouched
  // buffer. 1920 samples are 3840 bytes, enough for the longest length tried below.
  std::vector<int16_t> buffer(1920, 1);
  struct Row {
    const char* name;
    int16_t* data;
    int32_t length;
    int32_t expected;
  };
  // The length is in bytes and must be above 0 and below 3840; 3839 is the largest value accepted.
  // That row comes last, and it is the one that fills the buffer with the zeros checked after the
  // loop.
  for (const Row& row : {Row{"null data", nullptr, 960, -1}, Row{"zero length", buffer.data(), 0, -1},
                         Row{"3840 bytes", buffer.data(), 3840, -1}, Row{"3839 bytes", buffer.data(), 3839, 0}}) {
    SCOPED_TRACE(row.name);
    AudioRenderFrame frame{row.data, row.length, 9, 9, 9, {0, 0, 0}, 9};
    EXPECT_EQ(audio->GetChannelRenderData(42, &frame, 0), row.expected);
  }
  EXPECT_EQ(buffer[0], 0) << "an unknown channel yields zeros";

  // A render block can be set for an id without creating a channel first. This one holds 480
  // samples for each of 2 channels, 960 in total or 1920 bytes, which is exactly the length of the
  // frame that fetches it.
  fake->SetChannelRenderBlock(42, AudioBlock{std::vector<int16_t>(960, 5), 480, 48000, 2, 4800});
  AudioRenderFrame frame{buffer.data(), 1920, 0, 0, 0, {0, 0, 0}, 0};
  EXPECT_EQ(audio->GetChannelRenderData(42, &frame, 0), 0);
  EXPECT_EQ(frame.samplesPerChannel, 480);
  EXPECT_EQ(frame.sampleRate, 48000);
  EXPECT_EQ(frame.channels, 2);
  EXPECT_EQ(frame.rtpTimestamp, 4800u);
  // Index 959 is the last sample of the block, so this also shows that the copy was not cut short.
  EXPECT_EQ(buffer[959], 5);
}

// Lengths and capacities count samples over all channels, and one call takes exactly 10 ms. From
// 16 kHz stereo to 48 kHz that is 160 x 2 = 320 in and 480 x 2 = 960 out. One sample too few at
// the source, or one too little room at the destination, gives -1.
TEST_F(FakeMediaEngineTest, ResamplerChecksTenMillisecondBlocks) {
  IAudioResampler* resampler = engine_->CreateResampler();
  struct Row {
    const char* name;
    int32_t from, to;
    size_t channels, sourceLength, capacity;
    int32_t expected;
  };
  std::vector<int16_t> source(960);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<int16_t>(i);
  std::vector<int16_t> destination(960);
  for (const Row& row : {Row{"48 kHz mono to 16 kHz", 48000, 16000, 1, 480, 160, 160},
                         Row{"16 kHz stereo to 48 kHz", 16000, 48000, 2, 320, 960, 960},
                         Row{"short source", 48000, 16000, 1, 479, 160, -1},
                         Row{"small destination", 48000, 16000, 1, 480, 159, -1}}) {
    SCOPED_TRACE(row.name);
    // The same resampler is set up anew for each row, so this also shows that a later valid set-up
    // replaces the earlier one.
    ASSERT_EQ(resampler->InitializeIfNeeded(row.from, row.to, row.channels), 0);
    EXPECT_EQ(resampler->Resample(source.data(), row.sourceLength, destination.data(), row.capacity), row.expected);
  }
  EXPECT_EQ(resampler->InitializeIfNeeded(48000, 16000, 3), -1);
  EXPECT_EQ(resampler->InitializeIfNeeded(0, 16000, 1), -1);
}

// Set-up and conversion are judged separately. At 22050 Hz a 10 ms block would be 220.5 samples,
// so the rate is accepted by InitializeIfNeeded but 220 samples are still refused. At 44100 Hz
// stereo the block is whole: 441 x 2 = 882 in, 960 out.
TEST_F(FakeMediaEngineTest, ResamplerKeepsTheEngineContractForEveryTriple) {
  struct Row {
    const char* name;
    int32_t from, to;
    size_t channels;
    int32_t initResult;
    size_t sourceLength, capacity;
    int32_t resampleResult;
  };
  // Sized for the largest block in the table, 192 kHz stereo: 1920 x 2 = 3840 samples.
  std::vector<int16_t> source(3840, 100);
  std::vector<int16_t> destination(3840);
  for (const Row& row : {
           Row{"44.1 kHz stereo to 48 kHz", 44100, 48000, 2, 0, 882, 960, 960},
           Row{"96 kHz mono to 48 kHz", 96000, 48000, 1, 0, 960, 480, 480},
           Row{"192 kHz stereo to 48 kHz", 192000, 48000, 2, 0, 3840, 960, 960},
           Row{"equal rates copy", 48000, 48000, 2, 0, 960, 960, 960},
           Row{"a rate without a whole 10 ms block is taken but never converted", 22050, 48000, 1, 0, 220, 480, -1},
           Row{"one sample too many", 16000, 48000, 1, 0, 161, 480, -1},
           Row{"capacity one short", 16000, 48000, 2, 0, 320, 959, -1},
       }) {
    SCOPED_TRACE(row.name);
    // A new resampler for each row, so a result cannot come from the set-up of the row before.
    IAudioResampler* resampler = engine_->CreateResampler();
    EXPECT_EQ(resampler->InitializeIfNeeded(row.from, row.to, row.channels), row.initResult);
    // Repeating the same rates and channel count must give the same answer, since callers may do
    // this before each block.
    EXPECT_EQ(resampler->InitializeIfNeeded(row.from, row.to, row.channels), row.initResult) << "already set up";
    EXPECT_EQ(resampler->Resample(source.data(), row.sourceLength, destination.data(), row.capacity),
              row.resampleResult);
    engine_->DeleteResampler(resampler);
  }
}

TEST_F(FakeMediaEngineTest, RefusedResamplerTriplesKeepThePreviousSetUp) {
  IAudioResampler* resampler = engine_->CreateResampler();
  ASSERT_EQ(resampler->InitializeIfNeeded(16000, 48000, 2), 0);
  struct Row {
    const char* name;
    int32_t from, to;
    size_t channels;
  };
  std::vector<int16_t> source(320, 5);
  std::vector<int16_t> destination(960);
  // Each refused set-up is followed by a conversion with the old one: 320 samples of 16 kHz stereo
  // still give 960. Six channels are refused even at equal rates, so the limit on channels does
  // not depend on whether a conversion is needed.
  for (const Row& row : {Row{"no channel", 16000, 48000, 0}, Row{"three channels", 16000, 48000, 3},
                         Row{"six channels", 48000, 48000, 6}, Row{"zero source rate", 0, 48000, 2},
                         Row{"negative destination rate", 16000, -48000, 2}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(resampler->InitializeIfNeeded(row.from, row.to, row.channels), -1);
    EXPECT_EQ(resampler->Resample(source.data(), 320, destination.data(), 960), 960) << "16 kHz stereo still set up";
  }
}

TEST_F(FakeMediaEngineTest, ResamplerConvertsAsTheEnginesPushResamplerDoes) {
  // The engine's resampler is the branch's push resampler at its default
  // quality: the fake's output must be the same samples, block after block.
  IAudioResampler* resampler = engine_->CreateResampler();
  // The reference, driven directly with the same set-up and the same input as the fake.
  vesmo::PushResampler<int16_t> engineSetUp;
  ASSERT_EQ(resampler->InitializeIfNeeded(44100, 48000, 2), 0);
  ASSERT_EQ(engineSetUp.InitializeIfNeeded(44100, 48000, 2), 0);
  std::vector<int16_t> block(882);
  std::vector<int16_t> fromFake(960), fromEngine(960);
  int64_t energy = 0;
  // A resampling filter carries samples over from one block to the next. Running twenty blocks
  // through the same pair of objects would reveal a fake that starts afresh each time, which a
  // single block could not show.
  for (int n = 0; n < 20; ++n) {
    for (size_t i = 0; i < 441; ++i) {
      // A sawtooth between -10000 and 9999 that runs on across block borders, as n * 441 + i
      // counts frames from the start. The largest product, 8819 * 37 = 326303, fits an int, and
      // the negated value for the other channel fits 16 bits.
      const int16_t value = static_cast<int16_t>(((n * 441 + static_cast<int>(i)) * 37) % 20000 - 10000);
      block[2 * i] = value;
      // The second channel is the inverse of the first, so swapped or mixed channels do not go
      // unnoticed; mixing the two would cancel the signal.
      block[2 * i + 1] = static_cast<int16_t>(-value);
    }
    ASSERT_EQ(resampler->Resample(block.data(), 882, fromFake.data(), 960), 960);
    ASSERT_EQ(engineSetUp.Resample(block.data(), 882, fromEngine.data(), 960), 960);
    EXPECT_EQ(fromFake, fromEngine) << "block " << n;
    // Two resamplers that both put out silence would compare equal, so the sum proves that there
    // was a signal to compare.
    for (int16_t sample : fromFake) energy += std::abs(sample);
  }
  EXPECT_GT(energy, 0) << "the signal came through";
}

TEST_F(FakeMediaEngineTest, DeletingReleasesTheObjectAndIgnoresNullAndForeignPointers) {
  IMediaEngineAudioStream* audio = engine_->CreateAudioStream(0);
  IMediaEngineVideoStream* video = engine_->CreateVideoStream(1);
  IAudioResampler* resampler = engine_->CreateResampler();
  // Audio streams, video streams and resamplers are counted together: one of each makes 3.
  EXPECT_EQ(fake_.LiveObjects(), 3u);
  FakeMediaEngine other;
  IMediaEngineAudioStream* foreign = other.CreateAudioStream(0);
  // Deleting another engine's stream returns 0, just like a real deletion. The result cannot tell
  // them apart, which is why the other engine's object count is checked.
  EXPECT_EQ(engine_->DeleteAudioStream(foreign), 0);
  EXPECT_EQ(other.LiveObjects(), 1u) << "not this engine's stream: left alone";
  EXPECT_EQ(engine_->DeleteAudioStream(nullptr), 0);
  EXPECT_EQ(engine_->DeleteVideoStream(nullptr), 0);
  EXPECT_EQ(engine_->DeleteResampler(nullptr), 0);
  EXPECT_EQ(engine_->DeleteAudioStream(audio), 0);
  EXPECT_EQ(engine_->DeleteVideoStream(video), 0);
  EXPECT_EQ(engine_->DeleteResampler(resampler), 0);
  EXPECT_EQ(fake_.LiveObjects(), 0u);
}

TEST_F(FakeMediaEngineTest, RefusedChannelsUseUpTheirIdsAsInTheEngine) {
  // The engine makes the channel before it finds the codec unusable; a
  // stream without processing configuration makes none.
  const AudioCodecConfig opus{0, 48000, 2, 32000, 20, 111, "opus", false, false, -1};
  const AudioCodecConfig g722{0, 16000, 1, 64000, 20, 9, "g722", false, false, -1};
  const AudioProcessConfig process{true, true, true, false, false, "", ""};
  VideoCodecConfig h265{3, 0, 0, 1000, 1000, 1000, 20, 0, 99, nullptr, 0, 0, 98, "H265", 1, 0, 0, 0, 0};
  IMediaEngineAudioStream* audio = engine_->CreateAudioStream(0);
  IMediaEngineVideoStream* video = engine_->CreateVideoStream(1);
  FakeAudioStream* fakeAudio = fake_.AudioStreams().front();
  FakeVideoStream* fakeVideo = fake_.VideoStreams().front();

  // This call fails before a channel is made and takes nothing from the id counter. The four
  // refusals below each use up an id, 0 to 3, so the first channel that succeeds gets 4.
  EXPECT_EQ(audio->CreateSendChannel(&opus, "mic"), -1) << "not configured: no id";
  audio->ConfigAudioProcess(&process);
  EXPECT_EQ(audio->CreateSendChannel(&g722, "mic"), -1) << "id 0";
  EXPECT_EQ(audio->CreateRecvChannel(&g722, "remote"), -1) << "id 1";
  EXPECT_EQ(video->CreateSendChannel(&h265, "camera video"), -1) << "id 2";
  EXPECT_EQ(video->CreateRecvChannel(&h265, "remote video"), -1) << "id 3";
  // Given again before the creation that is to succeed, so the result does not depend on whether
  // the earlier configuration outlives a refused creation.
  audio->ConfigAudioProcess(&process);
  EXPECT_EQ(audio->CreateSendChannel(&opus, "mic"), 4);

  EXPECT_TRUE(fakeAudio->RecvChannelIds().empty());
  EXPECT_FALSE(fakeVideo->SendCodec().has_value()) << "a refused codec is not the send codec";
  EXPECT_TRUE(fakeVideo->RecvChannelIds().empty());
  // CallsOf picks the lines of one method, so the CreateRecvChannel call in between does not
  // appear here.
  EXPECT_THAT(fakeVideo->Log().CallsOf("CreateSendChannel"), ElementsAre("CreateSendChannel(&,camera video)"))
      << "refused calls are recorded all the same";
}

TEST_F(FakeMediaEngineTest, AudioValuesWithoutASendChannelAreKeptAndHandedOutWithMinusOne) {
  IMediaEngineAudioStream* audio = engine_->CreateAudioStream(0);
  FakeAudioStream* fake = fake_.AudioStreams().front();
  // Set before a send channel exists. The value must not be handed out until there is one, which
  // the checks on level below show.
  fake->SetSpeechInputLevel(7);
  struct Row {
    const char* name;
    std::function<int32_t(float)> set;
    std::function<int32_t(float&)> get;
    // What the getter hands out at first, a value the setter accepts, and one outside its range.
    // For the input volume: read 1.0, store 1.2, have 1.6 refused, and read 1.2 again.
    float initial, kept, refused;
  };
  const Row rows[] = {
      {"input volume", [&](float v) { return audio->SetChannelInputVolumeScaling(v); },
       [&](float& v) { return audio->GetChannelInputVolumeScaling(v); }, 1.0f, 1.2f, 1.6f},
      {"auxiliary input volume", [&](float v) { return audio->SetChannelAuxiliaryInputVolumeScaling(v); },
       [&](float& v) { return audio->GetChannelAuxiliaryInputVolumeScaling(v); }, 1.0f, 0.3f, -0.1f},
      {"auxiliary mix ratio", [&](float v) { return audio->SetChannelAuxiliaryMixVolumeRatio(v); },
       [&](float& v) { return audio->GetChannelAuxiliaryMixVolumeRatio(v); }, 0.5f, 0.8f, 1.1f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Outside the range of the three settings, so the check shows that the getter writes its
    // output even while returning -1. Callers cannot take -1 to mean that the variable is
    // untouched.
    float value = -9;
    EXPECT_EQ(row.get(value), -1);
    EXPECT_EQ(value, row.initial) << "the stored value is handed out";
    // The setter succeeds without a send channel, although the getter reports -1 in the same
    // state.
    EXPECT_EQ(row.set(row.kept), 0);
    EXPECT_EQ(row.set(row.refused), -1);
    EXPECT_EQ(row.get(value), -1);
    EXPECT_EQ(value, row.kept) << "a refused value is not stored";
  }
  // The speech level behaves the other way round from the volumes: without a send channel the call
  // returns 0 but writes nothing, so -3 must survive.
  int32_t level = -3;
  EXPECT_EQ(audio->GetSpeechInputLevel(level), 0);
  EXPECT_EQ(level, -3) << "left as the caller set it";

  const AudioProcessConfig process{true, true, true, false, false, "", ""};
  const AudioCodecConfig opus{0, 48000, 2, 32000, 20, 111, "opus", false, false, -1};
  audio->ConfigAudioProcess(&process);
  ASSERT_GE(audio->CreateSendChannel(&opus, "mic"), 0);
  float value = 0;
  EXPECT_EQ(audio->GetChannelInputVolumeScaling(value), 0);
  EXPECT_EQ(value, 1.2f) << "the new send channel starts with the kept value";
  EXPECT_EQ(audio->GetSpeechInputLevel(level), 0);
  EXPECT_EQ(level, 7);
  EXPECT_EQ(audio->SetMixedOutputVolumeScaling(1.6f), -1);
  // The mixed output volume belongs to the stream and its getter returns the value directly, with
  // no status. After the refused 1.6 it is still at 1.0.
  EXPECT_EQ(audio->GetMixedOutputVolumeScaling(), 1.0f);
}

TEST_F(FakeMediaEngineTest, VideoKeepsWhatTheEngineRefusesOutOfItsState) {
  IMediaEngineVideoStream* video = engine_->CreateVideoStream(1);
  FakeVideoStream* fake = fake_.VideoStreams().front();
  const VideoCodecConfig codec{2, 640, 360, 500, 800, 300, 15, 0, 0, nullptr, 0, 0, 98, "H264", 1, 0, 0, 0, 0};
  EXPECT_EQ(video->SetSendRTCPCNAME("early"), -1);
  EXPECT_EQ(fake->Cname(), "") << "no send channel took it";

  ASSERT_GE(video->CreateSendChannel(&codec, "camera video"), 0);
  EXPECT_EQ(video->SetSendRTCPCNAME("cname"), 0);
  // RTCP stores the length of a CNAME in one byte, so 255 characters are the most it can carry and
  // 256 are refused. The name set before must stay.
  EXPECT_EQ(video->SetSendRTCPCNAME(std::string(256, 'c').c_str()), -1);
  EXPECT_EQ(fake->Cname(), "cname");
  VideoCodecConfig update = codec;
  update.codecSelected = 5;
  // Changed along with the field that causes the refusal, to show that a refused update is dropped
  // as a whole and not applied in part.
  update.width = 1280;
  EXPECT_EQ(video->UpdateSendChannel(&update), -1);
  EXPECT_EQ(fake->SendCodec()->config.width, 640) << "a refused update keeps the send codec";

  // Muted frames still reach the fake: they are what the caller handed in.
  video->DeleteSendChannel();
  std::vector<uint8_t> picture(16 * 16 * 3 / 2);
  const VideoCaptureFrame frame{picture.data(), static_cast<int32_t>(picture.size()), 16, 16, 0, 90000, 0, 0, 0, 0.0};
  // With no send channel, a frame is accepted with 0 while muted and refused with -1 once unmuted.
  // Both frames are recorded, so the number of captured frames says nothing about how many were
  // accepted.
  ASSERT_EQ(video->SetMute(true), 0);
  EXPECT_EQ(video->IncomingCaptureData(&frame), 0);
  ASSERT_EQ(video->SetMute(false), 0);
  EXPECT_EQ(video->IncomingCaptureData(&frame), -1);
  EXPECT_EQ(fake->CapturedFrames().size(), 2u);
}

// An update is merged into the send codec: picture size, bitrates, frame rate and codecSelected
// come from the update, while payload name and type, FEC and RED types and the preference stay as
// the channel was created. The raw update is kept in a separate list.
TEST_F(FakeMediaEngineTest, VideoUpdateKeepsTheSendChannelsPayload) {
  IMediaEngineVideoStream* video = engine_->CreateVideoStream(1);
  FakeVideoStream* fake = fake_.VideoStreams().front();
  const VideoCodecConfig codec{2, 640, 360, 500, 800, 300, 15, 7, 0, nullptr, 1, 1, 102, "H264", 1, 1, 118, 117, 1};
  ASSERT_GE(video->CreateSendChannel(&codec, "camera video"), 0);
  // An update names no payload: the engine re-applies the channel's own.
  const VideoCodecConfig update{2, 1280, 720, 900, 1500, 400, 30, 3, 1, nullptr, 0, 1, 0, nullptr, 0, 0, 0, 0, 0};
  ASSERT_EQ(video->UpdateSendChannel(&update), 0);

  const std::optional<VideoCodecConfigCopy> sent = fake->SendCodec();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->config.width, 1280);
  EXPECT_EQ(sent->config.height, 720);
  EXPECT_EQ(sent->config.startBitrate, 900u);
  EXPECT_EQ(sent->config.maxBitrate, 1500u);
  EXPECT_EQ(sent->config.minBitrate, 400u);
  EXPECT_EQ(sent->config.maxFramerate, 30);
  EXPECT_EQ(sent->config.codecSelected, 1);
  EXPECT_EQ(sent->payloadName, "H264");
  EXPECT_EQ(sent->channelName, "camera video");
  EXPECT_EQ(sent->config.payloadType, 102);
  EXPECT_EQ(sent->config.enableNack, 1);
  EXPECT_EQ(sent->config.enableFec, 1);
  EXPECT_EQ(sent->config.payloadTypeFec, 118);
  EXPECT_EQ(sent->config.payloadTypeRed, 117);
  EXPECT_EQ(sent->config.preference, 1);

  const std::vector<VideoCodecConfigCopy> updates = fake->SendCodecUpdates();
  // Only UpdateSendChannel adds to this list; the creation of the channel does not.
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].payloadName, "") << "the update is kept as it came";
  EXPECT_EQ(updates[0].config.extraByte, 3);

  // The channel is still H.264 after the update, so refusing it holds.
  fake_.RefuseCodec("h264");
  EXPECT_EQ(video->UpdateSendChannel(&update), -1);
  fake_.AcceptAllCodecs();
  // The refused update is in the list too, as it holds what was asked for and not what was
  // applied.
  EXPECT_EQ(fake->SendCodecUpdates().size(), 2u);
}

// Keeps the id of the thread each send function ran on. There is no lock: the emitting call
// returns the function's own result, so the function has finished by the time the test reads these
// fields.
struct ThreadSink {
  std::thread::id rtpThread;
  std::thread::id rtcpThread;
  static int32_t Rtp(void* user, const uint8_t*, size_t) {
    static_cast<ThreadSink*>(user)->rtpThread = std::this_thread::get_id();
    return 0;
  }
  static int32_t Rtcp(void* user, const uint8_t*, size_t) {
    static_cast<ThreadSink*>(user)->rtcpThread = std::this_thread::get_id();
    return 7;
  }
};

TEST_F(FakeMediaEngineTest, PacketsFromTheEngineThreadArriveOffTheCallersThread) {
  IMediaEngineAudioStream* audio = engine_->CreateAudioStream(0);
  FakeAudioStream* fake = fake_.AudioStreams().front();
  EXPECT_EQ(fake->EmitRtpFromEngineThread({0x80, 111}), -1) << "nothing registered yet";
  ThreadSink sink;
  audio->RegisterSendTransport(&ThreadSink::Rtp, &sink, &ThreadSink::Rtcp, &sink);
  EXPECT_EQ(fake->EmitRtpFromEngineThread({0x80, 111}), 0);
  EXPECT_EQ(fake->EmitRtcpFromEngineThread({0x80, 200, 0, 1}), 7);
  // A default-constructed id stands for no thread, so this shows that the function ran at all.
  // Without it the next check would also pass on a field never written. For RTCP the returned 7
  // proves the same.
  EXPECT_NE(sink.rtpThread, std::thread::id());
  EXPECT_NE(sink.rtpThread, std::this_thread::get_id());
  EXPECT_NE(sink.rtcpThread, std::this_thread::get_id());
}

TEST_F(FakeMediaEngineTest, CountingOnlyKeepsNeitherPacketsNorCallLinesButTheCountAndTheResults) {
  IMediaEngineAudioStream* audio = engine_->CreateAudioStream(0);
  IMediaEngineVideoStream* video = engine_->CreateVideoStream(1);
  FakeAudioStream* fakeAudio = fake_.AudioStreams().front();
  FakeVideoStream* fakeVideo = fake_.VideoStreams().front();
  const AudioCodecConfig audioCodec{0, 48000, 2, 32000, 10, 111, "opus", false, true, -1};
  const VideoCodecConfig videoCodec{2, 1280, 720, 800, 1500, 300, 30, 0, 99, nullptr, 0, 1, 98, "H264", 1, 0, 127, 125, 1};
  const int32_t audioChannel = audio->CreateRecvChannel(&audioCodec, "remote");
  const int32_t videoChannel = video->CreateRecvChannel(&videoCodec, "remote");
  const uint8_t packet[12] = {0x80, 111};
  audio->IncomingRTP(audioChannel, packet, sizeof(packet), nullptr);
  video->IncomingRTP(videoChannel, packet, sizeof(packet), 0);
  // A receiver report of 8 bytes. The length field in bytes three and four counts 32-bit words
  // minus one, so 1 means two words.
  const uint8_t report[8] = {0x80, 201, 0, 1};
  video->IncomingRTCP(report, sizeof(report));

  // Switched on only after one packet of each kind has been recorded normally, so the checks can
  // tell "no longer added" from "never recorded". What was kept before stays.
  fakeAudio->SetCountReceivedOnly(true);
  fakeVideo->SetCountReceivedOnly(true);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(audio->IncomingRTP(audioChannel, packet, sizeof(packet), nullptr), 0);
    EXPECT_EQ(video->IncomingRTP(videoChannel, packet, sizeof(packet), 0), 0);
    EXPECT_EQ(video->IncomingRTCP(report, sizeof(report)), 0);
  }
  EXPECT_EQ(audio->IncomingRTP(audioChannel + 100, packet, sizeof(packet), nullptr), -1) << "unknown channel";
  fakeAudio->Log().SetResult("IncomingRTP", 5);
  EXPECT_EQ(audio->IncomingRTP(audioChannel, packet, sizeof(packet), nullptr), 5) << "scripted results still hold";

  EXPECT_EQ(fakeAudio->ReceivedCount(), 5u);
  // Video took 1 + 3 RTP packets, and the RTCP reports are not part of this count.
  // ReceivedPackets, in contrast, holds both kinds, so the two numbers cannot be compared
  // directly.
  EXPECT_EQ(fakeVideo->ReceivedCount(), 4u);
  EXPECT_EQ(fakeAudio->ReceivedPackets().size(), 1u);
  EXPECT_EQ(fakeVideo->ReceivedPackets().size(), 2u) << "one RTP, one RTCP";
  EXPECT_EQ(fakeAudio->Log().CallsOf("IncomingRTP").size(), 1u);
  EXPECT_EQ(fakeVideo->Log().CallsOf("IncomingRTP").size(), 1u);
  EXPECT_EQ(fakeVideo->Log().CallsOf("IncomingRTCP").size(), 1u);
}

TEST_F(FakeMediaEngineTest, DecodedFramesOfEachKindReachTheRenderCallbackFromADecodingThread) {
  IMediaEngineVideoStream* video = engine_->CreateVideoStream(1);
  FakeVideoStream* fake = fake_.VideoStreams().front();
  const VideoCodecConfig codec{2, 0, 0, 1000, 1000, 1000, 20, 0, 3, nullptr, 0, 1, 98, "H264", 1, 0, 255, 255, 0};
  const int32_t channel = video->CreateRecvChannel(&codec, "remote");
  struct Seen {
    VideoRenderFrame frame{};
    std::vector<uint8_t> bytes;
    std::thread::id thread;
  } seen;
  auto render = [](void* user, const VideoRenderFrame* frame) {
    auto* s = static_cast<Seen*>(user);
    // Copies the struct, including its data pointer. The bytes are copied separately while the
    // callback runs, so the test does not rely on that memory afterwards.
    s->frame = *frame;
    s->bytes.assign(frame->data, frame->data + frame->length);
    s->thread = std::this_thread::get_id();
  };
  EXPECT_FALSE(fake->DeliverDecodedFrame(channel, 0, 4, 2)) << "no callback yet";
  ASSERT_EQ(video->RegisterRenderFrameCallbak(channel, render, &seen), 0);
  struct Row {
    const char* name;
    int32_t type;
    int32_t expectedLength;
  };
  // For 8 x 4 = 32 pixels, one and a half bytes each give 48 and four bytes each give 128. The
  // length depends on the kind as well as the size, so a new kind needs its own rule and its own
  // row.
  for (const Row& row : {Row{"I420 is width x height x 3 / 2", 0, 48}, Row{"kind 5 has four bytes a pixel", 5, 128},
                         Row{"kind 14 has four bytes a pixel", 14, 128}, Row{"native kind 94", 94, 48},
                         Row{"native kind 98", 98, 48}}) {
    SCOPED_TRACE(row.name);
    // The callback runs on another thread, yet seen is read right after this line without a lock.
    // DeliverDecodedFrame therefore must not return before the callback has finished.
    ASSERT_TRUE(fake->DeliverDecodedFrame(channel, row.type, 8, 4, 1234));
    EXPECT_EQ(seen.frame.type, row.type);
    EXPECT_EQ(seen.frame.length, row.expectedLength);
    EXPECT_EQ(seen.frame.width, 8);
    EXPECT_EQ(seen.frame.height, 4);
    EXPECT_EQ(seen.frame.renderTime, 1234);
    // DecodedFrameBytes gives the same bytes each time for the same kind and size, so a test can
    // work out the expected picture instead of storing one.
    EXPECT_EQ(seen.bytes, FakeVideoStream::DecodedFrameBytes(row.type, 8, 4));
    EXPECT_NE(seen.thread, std::this_thread::get_id());
  }
  EXPECT_NE(FakeVideoStream::DecodedFrameBytes(0, 8, 4), FakeVideoStream::DecodedFrameBytes(98, 8, 4))
      << "kinds are told apart by their bytes";
}

TEST_F(FakeMediaEngineTest, AudioPullTakesTheFirstBlockNewerThanTheHintAcrossTheTimestampWrap) {
  IMediaEngineAudioStream* audio = engine_->CreateAudioStream(0);
  FakeAudioStream* fake = fake_.AudioStreams().front();
  const AudioCodecConfig opus{0, 48000, 2, 32000, 10, 111, "opus", false, true, -1};
  const int32_t channel = audio->CreateRecvChannel(&opus, "remote");
  ASSERT_GE(channel, 0);
  // Four blocks whose RTP timestamps cross 2^32 after the second one.
  const std::vector<AudioBlock> blocks = FakeAudioStream::MakeDecodedAudio(4, 48000, 2, 0xFFFFFFFFu - 959u, 32000);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[1].rtpTimestamp, 0xFFFFFFFFu - 479u);
  EXPECT_EQ(blocks[2].rtpTimestamp, 0u);
  EXPECT_EQ(blocks[3].rtpTimestamp, 480u);
  EXPECT_EQ(blocks[0].samples.size(), 960u);
  EXPECT_EQ(blocks[0].samples.front(), 32000);
  // The samples count up from 32000 over both channels together: sample 768 would be 32768, one
  // above the 16-bit maximum, and becomes -32768.
  EXPECT_EQ(blocks[0].samples[768], -32768) << "samples count up and wrap at 2^16";
  for (const AudioBlock& block : blocks) fake->QueueDecodedAudio(channel, block);

  std::vector<int16_t> buffer(960);
  // Each pull starts from a frame with zeroed format fields, so values seen afterwards were
  // written by that call. The sample buffer is shared and overwritten by the next pull.
  auto pull = [&](uint32_t hint) {
    AudioRenderFrame frame{buffer.data(), 1920, 0, 0, 0, {0, 0, 0}, 0};
    EXPECT_EQ(audio->GetChannelRenderData(channel, &frame, hint), 0);
    return frame;
  };
  AudioRenderFrame frame = pull(0);
  EXPECT_EQ(frame.rtpTimestamp, blocks[0].rtpTimestamp) << "no hint takes the first";
  EXPECT_EQ(buffer, blocks[0].samples);
  // The hint is the timestamp of the second block, so that block is passed over and the third is
  // taken. In 32-bit arithmetic 0 lies 480 beyond 2^32 - 480, whereas a plain comparison would
  // call it older and find nothing.
  frame = pull(blocks[1].rtpTimestamp);
  EXPECT_EQ(frame.rtpTimestamp, 0u) << "0 is newer than 2^32 - 480: the wrap is allowed for";
  EXPECT_EQ(frame.samplesPerChannel, 480);
  EXPECT_EQ(frame.sampleRate, 48000);
  EXPECT_EQ(frame.channels, 2);
  EXPECT_EQ(buffer, blocks[2].samples);
  audio->SetRenderMute(true);
  // A pull removes the blocks it passes over as well as the one it takes. Without a hint this call
  // gets the fourth block, not the second, which was skipped above.
  frame = pull(0);
  EXPECT_EQ(frame.rtpTimestamp, 480u) << "muted playout still takes the frame";
  EXPECT_EQ(buffer, std::vector<int16_t>(960, 0)) << "but hands silence";
  audio->SetRenderMute(false);
  frame = pull(480);
  // The queue is empty by now. The call itself still returns 0, so a caller recognizes missing
  // audio by the channel count of 0, not by the result.
  EXPECT_EQ(frame.rtpTimestamp, 0u) << "nothing newer: silence and an empty format";
  EXPECT_EQ(frame.channels, 0);
}

TEST_F(FakeMediaEngineTest, RefusedCodecsMakeEveryChannelSlotFailUntilAccepted) {
  IMediaEngineAudioStream* audio = engine_->CreateAudioStream(0);
  IMediaEngineVideoStream* video = engine_->CreateVideoStream(1);
  const AudioCodecConfig opus{0, 48000, 2, 32000, 10, 111, "opus", false, true, -1};
  const VideoCodecConfig h264{2, 0, 0, 1000, 1000, 1000, 20, 0, 3, nullptr, 0, 1, 98, "H264", 1, 0, 255, 255, 0};
  const AudioProcessConfig process{true, true, true, false, false, "", ""};
  audio->ConfigAudioProcess(&process);
  // Both video channels must exist before the codec is refused. Otherwise the update and the
  // payload change below could fail for want of a channel, and the test would prove nothing about
  // the codec.
  ASSERT_GE(video->CreateSendChannel(&h264, "camera"), 0);
  const int32_t recv = video->CreateRecvChannel(&h264, "remote");
  ASSERT_GE(recv, 0);

  // Names are matched without regard to case: "OPUS" refuses a configuration that says "opus", and
  // the query with "Opus" agrees.
  fake_.RefuseCodec("OPUS");
  fake_.RefuseCodec("h264");
  EXPECT_TRUE(fake_.IsCodecRefused("Opus"));
  EXPECT_EQ(audio->CreateSendChannel(&opus, "mic"), -1);
  EXPECT_EQ(audio->CreateRecvChannel(&opus, "remote"), -1);
  EXPECT_EQ(video->CreateRecvChannel(&h264, "remote"), -1);
  EXPECT_EQ(video->UpdateSendChannel(&h264), -1);
  EXPECT_EQ(video->SetRecvCodecPayload(recv, &h264), -1);
  fake_.AcceptAllCodecs();
  audio->ConfigAudioProcess(&process);
  EXPECT_GE(audio->CreateSendChannel(&opus, "mic"), 0);
  // The receive channel made before the refusal is still there and usable; refusing a codec does
  // not remove existing channels.
  EXPECT_EQ(video->SetRecvCodecPayload(recv, &h264), 0);
}

// The fake keeps two things apart: the history of calls, including later ones and a null callback,
// and the set-up in force, which the first call fixes.
TEST_F(FakeMediaEngineTest, EveryInitLogCallIsKeptWithItsCallback) {
  engine_->InitLog(&LogNothing, 2, "/tmp/a/");
  engine_->InitLog(nullptr, 5, "/tmp/b/");
  const std::vector<FakeMediaEngine::InitLogCall> calls = fake_.InitLogCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].callback, &LogNothing);
  EXPECT_EQ(calls[1].callback, nullptr);
  EXPECT_EQ(calls[1].level, 5);
  EXPECT_EQ(calls[1].path, "/tmp/b/");
  EXPECT_EQ(fake_.LogLevel(), 2) << "the engine still keeps only the first";
}

TEST(FakeEngineInstanceTest, GetInstanceIsTheOneFakeEngine) {
  // This engine belongs to the process, not to the fixture, so its state carries over to anything
  // else in the program that uses it. The stream made here is therefore deleted at the end.
  IMediaEngine* engine = IMediaEngine::GetInstance();
  EXPECT_EQ(engine, IMediaEngine::GetInstance());
  // The cast makes both sides interface pointers, so the comparison is about the same object
  // whatever the layout of the fake class.
  EXPECT_EQ(engine, static_cast<IMediaEngine*>(&Instance()));
  IMediaEngineAudioStream* stream = engine->CreateAudioStream(0);
  // The newest stream is at the back. Taking the front would be wrong on a shared engine, where
  // others may have created streams before.
  EXPECT_EQ(Instance().AudioStreams().back(), stream);
  engine->DeleteAudioStream(stream);
}

}  // namespace
}  // namespace fake
}  // namespace ime
