// A recording's way to disk and back: the recording encoders' packets in the
// writer's files, decoded by the ffmpeg tool and compared with what went in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "brisko/record/aac_audio_codec.h"
#include "brisko/record/av_record_video_codec.h"
#include "brisko/record/i420_picture.h"
#include "brisko/record/mp3_audio_codec.h"
#include "brisko/record/record_test_support.h"
#include "brisko/record/record_writer.h"
#include "tests/support/ffmpeg_reference.h"
#include "tests/support/program.h"

namespace brisko {
namespace record_round_trip_peer_test {

namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kChunkSamples = 1024;  // what the recorder hands an audio encoder
constexpr int64_t kToneSamples = 10 * kRate;
constexpr double kToneHz = 1000.0;
// Half of the 16-bit full scale, which leaves room for decoded samples that overshoot the
// original.
constexpr double kAmplitude = 0.5 * 32767;
constexpr double kMinCorrelation = 0.99;
constexpr int kAACFrame = 1024;
constexpr int kMP3Frame = 1152;
constexpr int kMaxLag = 8192;
constexpr int kVideoWidth = 1920;
constexpr int kVideoHeight = 1080;
// At 67 ms apiece 150 pictures last 10050 ms, and a group of 75 puts forced key pictures at 0 and
// 75.
constexpr int kPictures = 150;
constexpr int kVideoKbps = 1500;
constexpr int kGop = 75;
constexpr int64_t kTickMs = 67;  // the recorder's video timer
constexpr double kMinPsnr = 32.0;

using recordtest::Packet;

// Left channel of a stereo tone (both channels carry it).
std::vector<int16_t> Tone() {
  std::vector<int16_t> tone(static_cast<size_t>(kToneSamples));
  for (int64_t i = 0; i < kToneSamples; ++i) {
    tone[static_cast<size_t>(i)] =
        static_cast<int16_t>(std::lround(kAmplitude * std::sin(2.0 * M_PI * kToneHz * i / kRate)));
  }
  return tone;
}

// Correlates count reference samples, beginning at from, with the decoded ones lag places later.
// Dividing by the energy of both sides makes the result 1 for the same shape at any volume; a
// silent side gives 0. Decoded samples past the end count as 0, so a missing tail lowers the
// result and nothing is read beyond the vector.
double Correlation(const std::vector<int16_t>& reference, size_t from, size_t count,
                   const std::vector<int16_t>& decoded, size_t lag) {
  double xy = 0;
  double xx = 0;
  double yy = 0;
  for (size_t i = from; i < from + count; ++i) {
    const double x = reference[i];
    const double y = i + lag < decoded.size() ? decoded[i + lag] : 0.0;
    xy += x * y;
    xx += x * x;
    yy += y * y;
  }
  return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

// The tone repeats every 48 samples, so the lag comes from its onset first
// (the first sample past half the amplitude, 3 before the tone's own) and is
// then refined within one period on a second of steady tone.
size_t Lag(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
  size_t onset = 0;
  while (onset < decoded.size() && std::abs(decoded[onset]) < kAmplitude / 2) ++onset;
  size_t best = 0;
  // Below the lowest possible correlation of -1, so the first lag tried is taken.
  double best_correlation = -2;
  // Clamped at 0, since size_t would wrap below it.
  const size_t guess = onset >= 3 ? onset - 3 : 0;
  // 24 samples to either side span one period of 48; a wider window would admit further lags that
  // fit the steady tone equally well. If a long decoding has no onset, guess lies near its end and
  // kMaxLag keeps the loop from running, so the lag is 0.
  for (size_t lag = guess >= 24 ? guess - 24 : 0; lag <= guess + 24 && lag < kMaxLag; ++lag) {
    const double c = Correlation(reference, kRate, kRate, decoded, lag);  // past the encoder's start
    if (c > best_correlation) {
      best_correlation = c;
      best = lag;
    }
  }
  return best;
}

// Holds the writer and what its callbacks report: the path of the started recording goes to file_,
// error codes to errors_. A test starts the writer, pushes the encoder's packets, drained ones
// included, and stops it; only then do ffprobe and ffmpeg read the file.
class RecordRoundTripPeerTest : public recordtest::ScratchTest<> {
 protected:
  void SetUp() override {
    MakeScratch("brisko_round_trip", {"ffmpeg", "ffprobe"});
    if (Stopped()) return;
    writer_.SetOnStartCallback([this](const std::string& path) { file_ = path; });
    writer_.SetOnErrorCallback([this](int32_t code, const std::string&) { errors_.push_back(code); });
  }
  void TearDown() override {
    // A test that ended early may have left the writer started, so it is stopped before the base
    // class cleans up. After a complete test this is a second Stop, whose result is ignored.
    writer_.Stop();
    ScratchTest::TearDown();
  }

  // The tests pass format 3 with type 2 and expect an H.264 and an AAC stream, or 0 with 0 and
  // expect a lone MP3 stream.
  AVRecordWriteConfig Config(int32_t format, int32_t type) const {
    AVRecordWriteConfig config;
    config.format = format;
    config.type = type;
    config.name = "room1";
    config.path = (dir_ / "rec").string();
    config.max_record_minutes = 100000;
    config.bitrate = 1500;
    config.width = 1920;
    config.height = 1080;
    config.gop = 75;
    return config;
  }

  // The output options drop section names and keys, so only values remain, one to a line, and two
  // streams read as h264 and aac on separate lines. A failed ffprobe gives an empty string, which
  // then fails the caller's comparison.
  std::string Probe(const std::string& entries) {
    int code = -1;
    std::string out = testsupport::programOutput(
        {"ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=nw=1:nk=1", file_}, &code);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return code == 0 ? out : "";
  }

  // The left channel ffmpeg decodes from the recording.
  std::vector<int16_t> DecodeLeft() {
    const fs::path raw = dir_ / "decoded.s16";
    std::vector<int16_t> left;
    // A failed decoding returns an empty vector, which CheckTone rejects first.
    if (!Ffmpeg({"-i", file_, "-map", "0:a:0", "-f", "s16le", "-ac", "2", "-ar", "48000", raw.string()})) return left;
    const std::string bytes = testsupport::readFileBytes(raw);
    const int16_t* samples = reinterpret_cast<const int16_t*>(bytes.data());
    // The samples alternate left and right, so every second one is taken. bytes.size() / 2 counts
    // 16-bit samples, and i + 1 must stay below it, which leaves out an incomplete pair.
    for (size_t i = 0; i + 1 < bytes.size() / 2; i += 2) left.push_back(samples[i]);
    return left;
  }

  // The tone through an encoder into the writer, chunk by chunk as the
  // recorder does, its drained packets last; the number of packets written.
  int EncodeTone(AVRecordCodec* codec) {
    const std::vector<int16_t> tone = Tone();
    std::vector<int16_t> chunk(kChunkSamples * kChannels);
    Packet packet(av_packet_alloc());
    int written = 0;
    for (int64_t at = 0; at < kToneSamples; at += kChunkSamples) {
      for (int i = 0; i < kChunkSamples; ++i) {
        const int64_t n = at + i;
        // The tone is no whole number of chunks: 480000 / 1024 = 468.75, so chunk 469 holds its
        // last 768 samples and 256 zeros for each channel.
        const int16_t s = n < kToneSamples ? tone[static_cast<size_t>(n)] : 0;
        chunk[2 * i] = s;
        chunk[2 * i + 1] = s;
      }
      // Another result than 0 is not counted as a failure, because a chunk need not complete a
      // frame: an MP3 frame takes 1152 samples and a chunk brings 1024.
      if (codec->EncodeAudio(reinterpret_cast<const uint8_t*>(chunk.data()),
                             static_cast<int32_t>(chunk.size() * sizeof(int16_t)), packet.get()) == 0) {
        EXPECT_EQ(writer_.PushAudio(packet.get()), 0);
        ++written;
      }
    }
    // The encoder still holds the end of the tone when the input is over. Drain hands it out
    // packet by packet until it returns something other than 0, and this must happen before Close
    // here and before the caller stops the writer.
    for (int32_t ret; (ret = codec->Drain(packet.get())) == 0;) {
      EXPECT_EQ(writer_.PushAudio(packet.get()), 0);
      ++written;
      ++drained_;
    }
    codec->Close();
    return written;
  }

  // Correlation of the whole tone and of its last frame with ffmpeg's
  // decoding; the number of samples decoded.
  void CheckTone(int frame) {
    const std::vector<int16_t> tone = Tone();
    const std::vector<int16_t> decoded = DecodeLeft();
    ASSERT_FALSE(decoded.empty());
    const size_t lag = Lag(tone, decoded);
    const double whole = Correlation(tone, 0, tone.size(), decoded, lag);
    // The last frame is judged alone because its loss would hardly show in the whole: without 1024
    // of 480000 samples the correlation would still be about 0.999, above the 0.99 required.
    const double end = Correlation(tone, tone.size() - frame, frame, decoded, lag);
    const int64_t extra = static_cast<int64_t>(decoded.size()) - kToneSamples;
    std::printf(
        "decoded %zu samples (%+ld against 10 s, %.2f frames), lag %zu, correlation %.5f, last frame %.5f, "
        "%d drained packets\n",
        decoded.size(), extra, static_cast<double>(extra) / frame, lag, whole, end, drained_);
    EXPECT_GE(whole, kMinCorrelation);
    EXPECT_GE(end, kMinCorrelation);  // the drained tail is in the file
    // Encoder delay and padding change the length a little, so two frames either way are allowed,
    // 2048 samples for AAC and 2304 for MP3.
    EXPECT_LE(std::abs(extra), 2 * frame);
    // Had nothing been drained, the check of the last frame would say nothing about Drain.
    EXPECT_GT(drained_, 0);
    EXPECT_TRUE(errors_.empty());
  }

  // The steady clock given to writer_ is this value, which stands still until a test moves it.
  // Timestamps therefore follow the test's steps and not the speed of the encoder.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  AVRecordWriteImpl writer_{[this] { return now_; }, [] { return std::time(nullptr); }};
  std::string file_;
  std::vector<int32_t> errors_;
  int drained_ = 0;
};

TEST_F(RecordRoundTripPeerTest, AacToneInMatroskaDecodesWholeWithItsTail) {
  AACAudioCodec codec;
  ASSERT_EQ(codec.InitAudio(AVRecordAudioConfig{64, kRate, kChannels}), 0);
  ASSERT_EQ(writer_.Start(Config(3, 2)), 0);
  const int packets = EncodeTone(&codec);
  ASSERT_EQ(writer_.Stop(), 0);
  // This configuration gives the file both streams, although the test pushes audio only.
  EXPECT_EQ(Probe("stream=codec_name"), "h264\naac");
  const double duration = std::atof(Probe("format=duration").c_str());
  std::printf("%d packets, container duration %.3f s\n", packets, duration);
  // Two AAC frames of tolerance are 2 * 1024 / 48000 = 0.043 s.
  EXPECT_NEAR(duration, 10.0, 2.0 * kAACFrame / kRate);
  CheckTone(kAACFrame);
}

// A raw MP3 has no exact duration header: the decoded sample count is it.
TEST_F(RecordRoundTripPeerTest, Mp3ToneAsRawMp3DecodesWholeWithItsTail) {
  MP3AudioCodec codec;
  ASSERT_EQ(codec.InitAudio(AVRecordAudioConfig{}), 0);
  ASSERT_EQ(writer_.Start(Config(0, 0)), 0);
  EncodeTone(&codec);
  ASSERT_EQ(writer_.Stop(), 0);
  EXPECT_EQ(Probe("stream=codec_name"), "mp3");
  EXPECT_EQ(fs::path(file_).extension(), ".mp3");
  CheckTone(kMP3Frame);
}

// 150 pictures of ffmpeg's testsrc2 through the H.264 encoder stamped by the
// writer's clock, one every video tick, and back through ffmpeg.
class RecordRoundTripPeerVideoTest : public RecordRoundTripPeerTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(RecordRoundTripPeerVideoTest, TestPatternInMatroskaDecodesAlikeWithIncreasingPts) {
  const int32_t encode_type = GetParam();
  const fs::path source = dir_ / "source.yuv";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=15", "-frames:v", std::to_string(kPictures),
                      "-pix_fmt", "yuv420p", "-f", "rawvideo", source.string()}));
  // One full plane of luma and two chroma planes of a quarter each make 1.5 bytes per pixel: 1920
  // * 1080 * 3 / 2 = 3110400 bytes.
  const size_t picture_bytes = static_cast<size_t>(kVideoWidth) * kVideoHeight * 3 / 2;
  ASSERT_EQ(fs::file_size(source), picture_bytes * kPictures);

  ASSERT_EQ(writer_.Start(Config(3, 2)), 0);
  writer_.UpdateTimer();
  AVRecordVideoCodec codec;
  // The encoder asks writer_ for its timestamps through this callback, and writer_ takes its time
  // from now_, so the loop below spaces the pictures by moving now_.
  ASSERT_EQ(codec.InitVideo(AVRecordVideoConfig{kVideoKbps, kVideoWidth, kVideoHeight, kGop, 15, encode_type},
                            [this] { return writer_.CurrentTimestamp(); }),
            0);
  I420Picture picture;
  ASSERT_EQ(picture.Alloc(kVideoWidth, kVideoHeight), 0);
  std::ifstream in(source, std::ios::binary);
  Packet packet(av_packet_alloc());
  int written = 0;
  for (int i = 0; i < kPictures; ++i) {
    // The raw picture is read in one piece, which relies on the planes of the picture's buffer
    // following each other without padding, as they do in the source file.
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(picture.buffer), static_cast<std::streamsize>(picture_bytes)));
    // Without this step the clock would give all pictures the same time.
    now_ += std::chrono::milliseconds(kTickMs);
    if (codec.EncodeVideo(picture, packet.get(), i % kGop == 0) == 0) {
      EXPECT_EQ(writer_.PushVideo(packet.get()), 0);
      ++written;
    }
  }
  // Pictures the encoder still holds come out here; any left behind would make written fall short
  // of 150.
  for (; codec.Drain(packet.get()) == 0; ++drained_) {
    EXPECT_EQ(writer_.PushVideo(packet.get()), 0);
    ++written;
  }
  codec.Close();
  ASSERT_EQ(writer_.Stop(), 0);
  EXPECT_EQ(written, kPictures);
  EXPECT_EQ(Probe("stream=codec_name"), "h264\naac");

  // No audio was pushed, so the packets listed are the video's, one for each picture.
  std::istringstream lines(Probe("packet=pts"));
  std::vector<int64_t> pts;
  for (std::string line; std::getline(lines, line);) pts.push_back(std::atoll(line.c_str()));
  ASSERT_EQ(static_cast<int>(pts.size()), kPictures);
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_GT(pts[i], pts[i - 1]) << i;

  const fs::path decoded = dir_ / "decoded.yuv";
  // With passthrough ffmpeg neither repeats nor drops pictures to even out their times, so decoded
  // picture i can be compared with source picture i.
  ASSERT_TRUE(Ffmpeg({"-i", file_, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                      decoded.string()}));
  ASSERT_EQ(fs::file_size(decoded), picture_bytes * kPictures);
  std::ifstream a(source, std::ios::binary);
  std::ifstream b(decoded, std::ios::binary);
  std::vector<uint8_t> x(picture_bytes);
  std::vector<uint8_t> y(picture_bytes);
  double sum = 0;
  double worst = 1000;
  for (int i = 0; i < kPictures; ++i) {
    ASSERT_TRUE(a.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(picture_bytes)));
    ASSERT_TRUE(b.read(reinterpret_cast<char*>(y.data()), static_cast<std::streamsize>(picture_bytes)));
    const double db = testsupport::psnr(x.data(), y.data(), picture_bytes);
    sum += db;
    worst = std::min(worst, db);
  }
  const double mean = sum / kPictures;
  // Bits divided by milliseconds are kbit/s, here over 150 * 67 = 10050 ms.
  std::printf("encode_type %d: %d pictures, pts %ld ... %ld (1/1000), %.1f kbit/s, PSNR mean %.2f dB, worst %.2f dB\n",
              encode_type, kPictures, pts.front(), pts.back(),
              8.0 * static_cast<double>(fs::file_size(file_)) / (kPictures * kTickMs), mean, worst);
  // The mean alone decides; the worst picture is only printed.
  EXPECT_GE(mean, kMinPsnr);
  EXPECT_TRUE(errors_.empty());
}

// 0 quality (the recorder's default), 1 constant bit rate.
INSTANTIATE_TEST_SUITE_P(EncodeTypes, RecordRoundTripPeerVideoTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           // The name becomes part of the test's name, where GoogleTest takes
                           // letters, digits and underscores.
                           return std::string(info.param == 0 ? "quality" : "constant_bit_rate");
                         });

}  // namespace record_round_trip_peer_test
}  // namespace brisko
