// A receive channel's playout recording read by ffprobe: whatever the
// channel plays (48000 Hz stereo Opus here), the file is 8000 Hz mono 16-bit
// PCM in WAV; a size cap ends the recording with RecordFileEnded and clears
// the recording flag, and the file it leaves still reads.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/media_peer_support.h"
#include "tests/engine/voice_stream_sdk.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannel.h"
#include "vesmo/testing/log_capture.h"

namespace corandel::engine_test {
namespace {

constexpr int kRate = 48000;
// Samples per channel in one 10 ms step: 48000 / 100 = 480. The capture pushes, the clock and the
// playout pulls all move by this step.
constexpr int kBlock = kRate / 100;
constexpr int kBlocks = 200;  // 2 s
// 8000 Hz, 16 bits, mono.
constexpr size_t kBytesPerSecond = 16000;
// 8000 bytes is half a second of recording, so the cap is met about 50 pulls into the 200 and the
// rest run with the recording already over.
constexpr size_t kCapBytes = kBytesPerSecond / 2;

// ffprobe's key=value lines of the file's first audio stream; empty when it fails.
std::map<std::string, std::string> Probe(const std::filesystem::path& file, std::string* why) {
  // Written next to the recording, so it goes away with the test's folder.
  const std::filesystem::path out = file.string() + ".ffprobe";
  // Without the section wrappers the stream's and the format's entries come out as plain lines and
  // share one map; no key is asked for in both.
  const int status = RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                 "stream=codec_name,sample_rate,channels,bits_per_sample:format=format_name,duration",
                                 "-of", "default=noprint_wrappers=1", file.string()},
                                out);
  std::map<std::string, std::string> values;
  if (status != 0) {
    *why = "ffprobe exited with " + std::to_string(status) + ": " + ReadText(out);
    return values;
  }
  std::stringstream text(ReadText(out));
  for (std::string line; std::getline(text, line);) {
    // Split at the first '=', so a value may itself contain one; lines without any are skipped.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// A tone with a little movement, at full band.
std::vector<int16_t> Tone() {
  std::vector<int16_t> tone(kBlock * kBlocks);
  // The sign flips every 48 samples (1 ms), which makes a 500 Hz square wave, low enough for its
  // fundamental to survive an 8000 Hz recording. A block holds five whole periods, so blocks join
  // without a jump.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(((i / 48) % 2 == 0) ? 8000 : -8000);
  return tone;
}

class VoiceRecordingFfprobeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FindProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed (Debian package ffmpeg)";
    std::string dir = (std::filesystem::temp_directory_path() / "corandel-voice-rec-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the local string; dir_ is set only once the folder
    // exists.
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    std::error_code ignored;
    // TearDown also runs after a skipped or failed SetUp, when dir_ is still empty.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // A publishing stream feeding the shared stream's one receive channel
  // directly; the recording runs over the playout of kBlocks pulls.
  void RunRecording(const ime::RecordingParameters& parameters, int32_t* start_result, bool* recording_after) {
    // The clock counts in microseconds and is declared before the streams, which hold a pointer to
    // it and so must go first.
    vesmo::SimulatedClock clock(int64_t{1'700'000'000'000'000});
    auto sender = std::make_unique<ime::WebRTCAudioStream>(0, &clock);
    auto receiver = std::make_unique<ime::WebRTCAudioStream>(0, &clock);
    int32_t id = -1;
    VoicePacketSink out;
    // Captures id by reference: it is -1 until the receive channel is set up below, and audio is
    // pushed only after that. No RTCP handler is set, so no reports cross between the streams.
    out.SetRtpHandler([&](const uint8_t* packet, size_t length) { receiver->IncomingRTP(id, packet, length, nullptr); });
    out.RegisterWith(sender.get());
    VoicePacketSink quiet;
    quiet.RegisterWith(receiver.get());
    // A failed ASSERT leaves only this helper, so callers preset start_result to -1 and check it
    // afterwards.
    ASSERT_NE(SetUpVoiceSend(sender.get(), VoiceSendSetup{}), nullptr);
    id = SetUpVoiceRecv(receiver.get(), VoiceRecvSetup{});
    ASSERT_GE(id, 0);
    std::shared_ptr<ime::WebRTCAudioRecvChannelAPI> channel = receiver->recv_channel(id);
    ASSERT_TRUE(channel);
    *start_result = channel->StartRecordingPlayout(&parameters);
    const std::vector<int16_t> tone = Tone();
    RenderBlock block;
    for (int k = 0; k < kBlocks; ++k) {
      PushCapture(sender.get(), tone.data() + k * kBlock, kRate, 1);
      clock.AdvanceTimeMilliseconds(10);
      PullRender(receiver.get(), &block);
    }
    *recording_after = channel->channel()->IsRecordingPlayout();
    // The flag is read before this call; afterwards a recording ended by its cap could not be told
    // from one that was still running.
    channel->StopRecordingPlayout();
  }

  std::filesystem::path dir_;
};

TEST_F(VoiceRecordingFfprobeTest, RecordingIs8000HzMono16BitWav) {
  vesmo::test::LogCapture log(vesmo::LS_INFO);
  ime::RecordingParameters parameters;
  parameters.file_name = (dir_ / "playout.wav").string();
  int32_t started = -1;
  bool recording = false;
  // Both streams are gone when this returns, so nothing writes to the file while ffprobe reads it.
  RunRecording(parameters, &started, &recording);
  ASSERT_EQ(started, 0);
  EXPECT_TRUE(recording);
  std::string why;
  const auto values = Probe(parameters.file_name, &why);
  ASSERT_FALSE(values.empty()) << why;
  EXPECT_EQ(values.at("format_name"), "wav");
  EXPECT_EQ(values.at("codec_name"), "pcm_s16le");
  EXPECT_EQ(values.at("sample_rate"), "8000");
  EXPECT_EQ(values.at("channels"), "1");
  EXPECT_EQ(values.at("bits_per_sample"), "16");
  // 200 pulls of 10 ms make 2.0 s; the tolerance of 0.05 s is five pulls.
  const double duration = std::stod(values.at("duration"));
  std::printf("[ figures  ] recording of %d pulls: %.3f s, %ju bytes\n", kBlocks, duration,
              static_cast<uintmax_t>(std::filesystem::file_size(parameters.file_name)));
  // Every pull went into the file (the first frames may be silence).
  EXPECT_NEAR(duration, kBlocks / 100.0, 0.05);
  EXPECT_FALSE(log.Contains("RecordFileEnded"));
}

TEST_F(VoiceRecordingFfprobeTest, SizeCapEndsTheRecordingWithRecordFileEnded) {
  vesmo::test::LogCapture log(vesmo::LS_INFO);
  ime::RecordingParameters parameters;
  parameters.file_name = (dir_ / "capped.wav").string();
  parameters.max_size_bytes = kCapBytes;
  int32_t started = -1;
  // Starts as the opposite of the expected value, so the check below cannot pass unless the run
  // really wrote it.
  bool recording = true;
  RunRecording(parameters, &started, &recording);
  ASSERT_EQ(started, 0);
  EXPECT_FALSE(recording) << "the recording flag stays set after the cap";
  // Exactly one, although some 150 pulls follow the cap.
  EXPECT_EQ(log.Count("RecordFileEnded"), 1u);
  // 44 bytes is the size of a plain PCM WAV header, allowed on top of the audio.
  EXPECT_LE(std::filesystem::file_size(parameters.file_name), kCapBytes + 44);
  std::string why;
  const auto values = Probe(parameters.file_name, &why);
  ASSERT_FALSE(values.empty()) << why;
  EXPECT_EQ(values.at("codec_name"), "pcm_s16le");
  EXPECT_EQ(values.at("sample_rate"), "8000");
  EXPECT_EQ(values.at("channels"), "1");
  const double duration = std::stod(values.at("duration"));
  std::printf("[ figures  ] capped at %zu bytes: %.3f s\n", kCapBytes, duration);
  // 8000 bytes at 16000 per second are 0.5 s, plus one 10 ms pull; the lower bound catches a
  // recording that ended well before its cap.
  EXPECT_LE(duration, 0.5 + 0.01);
  EXPECT_GT(duration, 0.4);
}

}  // namespace
}  // namespace corandel::engine_test
