#include "vesmo/engine/voice_engine/FileRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace vesmo {
namespace {

CodecInst L16At8000() {
  CodecInst codec;
  codec.pltype = 100;
  std::strcpy(codec.plname, "L16");
  codec.plfreq = 8000;
  codec.pacsize = 80;
  codec.channels = 1;
  codec.rate = 80000;
  return codec;
}

class EndCounter : public FileCallback {
 public:
  void PlayNotification(int32_t, uint32_t) override {}
  void RecordNotification(int32_t, uint32_t) override {}
  void PlayFileEnded(int32_t) override {}
  void RecordFileEnded(int32_t id) override {
    ++ended;
    last_id = id;
  }
  int ended = 0;
  int32_t last_id = -1;
};

void FillTone(AudioFrame* frame, int n) {
  frame->UpdateFrame(0, static_cast<uint32_t>(480 * n), nullptr, 480, 48000, AudioFrame::kNormalSpeech,
                     AudioFrame::kVadActive, 2);
  int16_t* d = frame->mutable_data();
  for (size_t i = 0; i < 480; ++i) {
    const int16_t v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * (480.0 * n + i) / 48000.0));
    d[2 * i] = v;
    d[2 * i + 1] = v;
  }
}

std::string RunCommand(const std::string& command) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

TEST(FileRecorderTest, FfprobeReadsAnEightKilohertzMonoSixteenBitWav) {
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe missing";
  const std::string path = ::testing::TempDir() + "/file_recorder_probe.wav";
  auto recorder = FileRecorder::Create(1030, FileFormat::kWav, 0);
  ASSERT_NE(nullptr, recorder);
  ASSERT_EQ(0, recorder->StartRecordingAudioFile(path, L16At8000()));
  auto frame = std::make_unique<AudioFrame>();
  for (int n = 0; n < 100; ++n) {  // one second of 48 kHz stereo
    FillTone(frame.get(), n);
    ASSERT_EQ(0, recorder->RecordAudioToFile(*frame));
  }
  ASSERT_EQ(0, recorder->StopRecording());
  const std::string probe = RunCommand(
      "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts -of default=nw=1 '" + path +
      "'");
  EXPECT_NE(std::string::npos, probe.find("codec_name=pcm_s16le")) << probe;
  EXPECT_NE(std::string::npos, probe.find("sample_rate=8000")) << probe;
  EXPECT_NE(std::string::npos, probe.find("channels=1")) << probe;
  EXPECT_NE(std::string::npos, probe.find("duration_ts=8000")) << probe;
}

TEST(FileRecorderTest, SizeCapClosesTheFileAndTellsTheCallbackOnce) {
  const std::string path = ::testing::TempDir() + "/file_recorder_cap.wav";
  EndCounter callback;
  auto recorder = FileRecorder::Create(7, FileFormat::kWav, 480);  // three frames at 8 kHz mono
  recorder->RegisterCallback(&callback);
  ASSERT_EQ(0, recorder->StartRecordingAudioFile(path, L16At8000()));
  auto frame = std::make_unique<AudioFrame>();
  for (int n = 0; n < 3; ++n) {
    FillTone(frame.get(), n);
    ASSERT_EQ(0, recorder->RecordAudioToFile(*frame));
  }
  EXPECT_TRUE(recorder->IsRecording());
  EXPECT_EQ(0, callback.ended);
  ASSERT_EQ(0, recorder->RecordAudioToFile(*frame));
  EXPECT_FALSE(recorder->IsRecording());
  EXPECT_EQ(1, callback.ended);
  EXPECT_EQ(7, callback.last_id);
  EXPECT_EQ(-1, recorder->RecordAudioToFile(*frame));
  EXPECT_EQ(1, callback.ended);
  EXPECT_EQ(-1, recorder->StopRecording());
}

struct RefusalCase {
  const char* name;
  const char* codec_name;
  int rate_hz;
  size_t channels;
};

class FileRecorderRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FileRecorderRefusalTest, RefusesWhatAWavOfLinearSamplesCannotHold) {
  CodecInst codec = L16At8000();
  std::strcpy(codec.plname, GetParam().codec_name);
  codec.plfreq = GetParam().rate_hz;
  codec.channels = GetParam().channels;
  auto recorder = FileRecorder::Create(1, FileFormat::kWav, 0);
  EXPECT_EQ(-1, recorder->StartRecordingAudioFile(::testing::TempDir() + "/refused.wav", codec));
  EXPECT_FALSE(recorder->IsRecording());
}

INSTANTIATE_TEST_SUITE_P(Codecs, FileRecorderRefusalTest,
                         ::testing::Values(RefusalCase{"compressed_codec", "opus", 48000, 2},
                                           RefusalCase{"zero_rate", "L16", 0, 1},
                                           RefusalCase{"three_channels", "L16", 8000, 3}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(FileRecorderTest, OnlyTheWavFormatIsMade) {
  EXPECT_EQ(nullptr, FileRecorder::Create(1, FileFormat::kCompressed, 0));
}

}  // namespace
}  // namespace vesmo
