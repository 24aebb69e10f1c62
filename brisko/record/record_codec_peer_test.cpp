// What the recording encoders make, decoded by the ffmpeg tool.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "brisko/base/av_log_capture.h"
#include "brisko/record/aac_audio_codec.h"
#include "brisko/record/av_record_video_codec.h"
#include "brisko/record/i420_picture.h"
#include "brisko/record/mp3_audio_codec.h"
#include "brisko/record/record_test_support.h"
#include "tests/support/program.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace brisko {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kChunkSamples = 1024;
// 1024 samples * 2 channels * 2 bytes = 4096 bytes per chunk.
constexpr int kChunkBytes = kChunkSamples * kChannels * 2;
// 10 s in whole 4096-byte chunks, the way the recorder reads its buffer.
constexpr int kChunks = (10 * kRate + kChunkSamples - 1) / kChunkSamples;
// 480000 samples are 468.75 chunks, rounded up to 469, which makes 480256 samples per channel.
constexpr int64_t kInputSamples = static_cast<int64_t>(kChunks) * kChunkSamples;
// Samples per channel in one encoded frame of each format; they bound the padding allowed at the
// end.
constexpr int kAACFrame = 1024;
constexpr int kMP3Frame = 1152;
// Correlation is normalised, so a change in volume does not lower it; a change in waveform does.
constexpr double kMinCorrelation = 0.99;

using recordtest::Packet;

class CodecFfmpegPeerTest : public recordtest::ScratchTest<> {
 protected:
  void SetUp() override { MakeScratch("brisko_codec_peer", {"ffmpeg", "ffprobe"}); }

  // Stereo samples ffmpeg decodes from the file, interleaved.
  std::vector<int16_t> Decode(const fs::path& file) {
    const fs::path raw = dir_ / "decoded.s16";
    std::vector<int16_t> samples;
    // Fixing two channels at 48000 Hz lets decoded sample indices be compared directly with the
    // input's. When ffmpeg fails, the result is empty, which the caller asserts against.
    if (!Ffmpeg({"-i", file.string(), "-f", "s16le", "-ac", "2", "-ar", "48000", raw.string()})) return samples;
    const std::string bytes = testsupport::readFileBytes(raw);
    // Two bytes make one sample. The copy below takes the s16le bytes as they are, so it relies on
    // a little-endian host.
    samples.resize(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

};

// A 1 kHz tone, both channels alike.
std::vector<int16_t> ToneSamples() {
  std::vector<int16_t> samples(static_cast<size_t>(kInputSamples) * kChannels);
  for (int64_t i = 0; i < kInputSamples; ++i) {
    // 1000 Hz at 48000 samples per second repeats every 48 samples, and a peak of 12000 stays far
    // below the 16-bit limit of 32767.
    const auto value = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / kRate));
    samples[2 * i] = value;
    samples[2 * i + 1] = value;
  }
  return samples;
}

// Where the left channel first reaches half the tone's amplitude.
int64_t Onset(const std::vector<int16_t>& samples) {
  // Stepping by two looks at the left channel alone, and i / 2 turns the index into a sample
  // position. In the clean tone, sample 4 is at 30 degrees and does not exceed 6000, while sample
  // 5 reaches about 7305, so the onset is 5.
  for (size_t i = 0; i < samples.size(); i += 2) {
    if (std::abs(samples[i]) > 6000) return static_cast<int64_t>(i / 2);
  }
  // Reached when nothing is louder than the threshold, as with silence or an empty vector.
  return -1;
}

// The normalised correlation of the input's left channel with the decoded
// left channel at the lag the encoder delayed it by. A tone repeats every
// 48 samples, so the lag is found near the onsets, within half a period.
double Correlation(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, int64_t* lag_out) {
  // A first guess at the delay: if the decoded onset is 1029 and the input's is 5, the guess is
  // 1024 and lags 1000 to 1048 are tried.
  const int64_t onset_lag = Onset(decoded) - Onset(input);
  const int64_t frames_in = static_cast<int64_t>(input.size()) / 2;
  const int64_t frames_out = static_cast<int64_t>(decoded.size()) / 2;
  double best = -1;
  // The lower bound of 0 keeps the index i + lag into decoded from going negative.
  for (int64_t lag = std::max<int64_t>(0, onset_lag - 24); lag <= onset_lag + 24; ++lag) {
    // Compares the overlap alone, so a decoded stream that lost its end can still correlate well.
    // A larger lag only shortens the overlap, hence the break once nothing is left.
    const int64_t n = std::min(frames_in, frames_out - lag);
    if (n <= 0) break;
    double xy = 0, xx = 0, yy = 0;
    for (int64_t i = 0; i < n; ++i) {
      const double x = input[2 * i];
      const double y = decoded[2 * (i + lag)];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    // The energies are zero for silence; 0 then stands in for a division by zero.
    const double c = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
    // lag_out is written only when a lag improves on the best so far; if no lag overlaps, it keeps
    // the caller's value and the result stays -1.
    if (c > best) {
      best = c;
      *lag_out = lag;
    }
  }
  return best;
}

// One encoder run: mp3 chooses between the two codecs, and drain decides whether Drain is called
// before Close.
struct AudioRow {
  const char* name;
  bool mp3;
  bool drain;
};
void PrintTo(const AudioRow& row, std::ostream* os) { *os << row.name; }

// The base fixture is not parameterised, so the parameter comes in through WithParamInterface.
class AudioCodecFfmpegPeerTest : public CodecFfmpegPeerTest, public ::testing::WithParamInterface<AudioRow> {};

// The encoders' output as a file: raw MP3, or AAC in ADTS frames.
TEST_P(AudioCodecFfmpegPeerTest, ToneDecodesWholeAndAlike) {
  const AudioRow& row = GetParam();
  AVLogCapture log;
  const std::vector<int16_t> input = ToneSamples();
  std::unique_ptr<AVRecordCodec> codec;
  if (row.mp3) {
    codec = std::make_unique<MP3AudioCodec>();
  } else {
    codec = std::make_unique<AACAudioCodec>();
  }
  ASSERT_EQ(codec->InitAudio(AVRecordAudioConfig{64, kRate, kChannels}), 0);

  // The ADTS header's fields come from a context opened like the encoder's.
  const AVCodec* aac = avcodec_find_encoder_by_name("aac");
  ASSERT_NE(aac, nullptr);
  AVCodecContext* described = avcodec_alloc_context3(aac);
  described->sample_rate = kRate;
  described->sample_fmt = AV_SAMPLE_FMT_FLTP;
  // FFmpeg counts bits per second, while AVRecordAudioConfig counts kbit/s: this is the same rate
  // as the 64 passed to InitAudio.
  described->bit_rate = 64000;
  av_channel_layout_default(&described->ch_layout, kChannels);
  ASSERT_GE(avcodec_open2(described, aac, nullptr), 0);

  const fs::path file = dir_ / (row.mp3 ? "tone.mp3" : "tone.aac");
  std::ofstream out(file, std::ios::binary);
  // Raw AAC packets carry no framing of their own, so each gets an ADTS header built from its
  // size. MP3 frames already begin with a header and are written as they come.
  auto put = [&](const AVPacket* packet) {
    if (!row.mp3) {
      uint8_t header[AACAudioCodec::kADTSHeaderBytes];
      AACAudioCodec::AddADTSHeader(described, header, packet->size);
      out.write(reinterpret_cast<const char*>(header), sizeof(header));
    }
    out.write(reinterpret_cast<const char*>(packet->data), packet->size);
  };
  Packet packet(av_packet_alloc());
  for (int i = 0; i < kChunks; ++i) {
    // A non-zero result is not an error in itself, since a chunk need not complete a frame: MP3
    // needs 1152 samples and a chunk brings 1024. A real failure would show later as missing or
    // differing samples.
    if (codec->EncodeAudio(reinterpret_cast<const uint8_t*>(input.data()) + static_cast<size_t>(i) * kChunkBytes,
                           kChunkBytes, packet.get()) == 0) {
      put(packet.get());
    }
    av_packet_unref(packet.get());
  }
  if (row.drain) {
    while (codec->Drain(packet.get()) == 0) {
      put(packet.get());
      av_packet_unref(packet.get());
    }
  }
  EXPECT_EQ(codec->Close(), 0);
  // Closed before ffprobe and ffmpeg open the file, so that no bytes are left in the stream's
  // buffer.
  out.close();
  avcodec_free_context(&described);

  const std::map<std::string, std::string> probed = testsupport::probeEntries(
      file, "stream=codec_name,sample_rate,channels", dir_ / "ffprobe.log");
  // Looking the key up with count first turns a missing entry into a failed comparison instead of
  // an exception from at().
  EXPECT_EQ(probed.count("codec_name") ? probed.at("codec_name") : "", row.mp3 ? "mp3" : "aac");
  EXPECT_EQ(probed.count("sample_rate") ? probed.at("sample_rate") : "", "48000");
  EXPECT_EQ(probed.count("channels") ? probed.at("channels") : "", "2");

  const std::vector<int16_t> decoded = Decode(file);
  ASSERT_FALSE(decoded.empty());
  int64_t lag = 0;
  const double correlation = Correlation(input, decoded, &lag);
  const int64_t decoded_samples = static_cast<int64_t>(decoded.size()) / kChannels;
  const int frame = row.mp3 ? kMP3Frame : kAACFrame;
  // The decoder plays the encoder's priming: the decoded stream is the
  // input delayed by `lag`; its length beyond that is the padding of the
  // last frame.
  const int64_t beyond = decoded_samples - lag - kInputSamples;
  std::printf("%s: correlation %.5f at lag %lld, %lld samples decoded for %lld, %lld beyond the input\n", row.name,
              correlation, static_cast<long long>(lag), static_cast<long long>(decoded_samples), static_cast<long long>(kInputSamples),
              static_cast<long long>(beyond));
  EXPECT_GE(correlation, kMinCorrelation);
  if (row.drain) {
    EXPECT_GE(beyond, 0) << "the end of the input is missing";
    // At most two frames of padding: 2048 samples for AAC, 2304 for MP3.
    EXPECT_LE(beyond, 2 * frame);
  } else {
    // Without the drain the end is lost: what Close alone leaves.
    EXPECT_LT(beyond, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioCodecFfmpegPeerTest,
                         ::testing::Values(AudioRow{"aac_drained", false, true}, AudioRow{"aac_closed_only", false, false},
                                           AudioRow{"mp3_drained", true, true}, AudioRow{"mp3_closed_only", true, false}),
                         [](const ::testing::TestParamInfo<AudioRow>& info) { return std::string(info.param.name); });

class VideoCodecFfmpegPeerTest : public CodecFfmpegPeerTest {};

// 150 pictures of ffmpeg's test pattern at the recorder's settings, decoded
// by ffmpeg and compared by its psnr filter with what went in.
TEST_F(VideoCodecFfmpegPeerTest, TestPatternDecodesWithPsnrAbove32) {
  constexpr int kWidth = 1920;
  constexpr int kHeight = 1080;
  constexpr int kPictures = 150;
  constexpr double kMinPsnr = 32.0;
  // One I420 picture is 3110400 bytes, so the 150 raw pictures take 466560000 bytes on disk.
  constexpr size_t kBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
  AVLogCapture log;
  const fs::path input = dir_ / "testsrc2.yuv";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=15", "-frames:v", std::to_string(kPictures), "-f",
                      "rawvideo", "-pix_fmt", "yuv420p", input.string()}));

  // The clock lambda holds a reference to this variable, so it is declared before the codec and
  // outlives it.
  int64_t now_ms = 0;
  AVRecordVideoCodec codec;
  // In field order: 1500 kbit/s, the picture size, 75 frames between key frames, 15 fps and encode
  // type 0, quality.
  ASSERT_EQ(codec.InitVideo(AVRecordVideoConfig{1500, kWidth, kHeight, 75, 15, 0}, [&now_ms] { return now_ms; }), 0);
  I420Picture picture;
  ASSERT_EQ(picture.Alloc(kWidth, kHeight), 0);
  std::ifstream in(input, std::ios::binary);
  const fs::path stream = dir_ / "ours.h264";
  std::ofstream out(stream, std::ios::binary);
  Packet packet(av_packet_alloc());
  std::vector<int64_t> pts;
  int keys = 0;
  for (int i = 0; i < kPictures; ++i) {
    // Reads a whole picture through the first plane's pointer, which relies on Alloc laying the
    // three planes out back to back.
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(picture.planes[0]), static_cast<std::streamsize>(kBytes))) << i;
    // 1000 / 15 is 66.7 ms, rounded up.
    now_ms += 67;  // the recorder's video tick
    // Each picture must yield its packet at once, since a result other than 0 ends the test. A key
    // frame is asked for at pictures 0 and 75, which gives the two keys expected below.
    ASSERT_EQ(codec.EncodeVideo(picture, packet.get(), i % 75 == 0), 0) << i;
    pts.push_back(packet->pts);
    keys += (packet->flags & AV_PKT_FLAG_KEY) != 0 ? 1 : 0;
    out.write(reinterpret_cast<const char*>(packet->data), packet->size);
    av_packet_unref(packet.get());
  }
  while (codec.Drain(packet.get()) == 0) {
    out.write(reinterpret_cast<const char*>(packet->data), packet->size);
    av_packet_unref(packet.get());
  }
  EXPECT_EQ(codec.Close(), 0);
  out.close();
  in.close();
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_GT(pts[i], pts[i - 1]) << i;
  // The clock already reads 67 at the first picture, so this expects stamps that start from zero
  // and not the raw clock value.
  EXPECT_EQ(pts.front(), 0);
  EXPECT_EQ(keys, 2);

  const std::map<std::string, std::string> probed =
      testsupport::probeEntries(stream, "stream=codec_name,profile,width,height", dir_ / "ffprobe.log");
  EXPECT_EQ(probed.count("codec_name") ? probed.at("codec_name") : "", "h264");
  // Matched as a substring because ffprobe may report the profile as Constrained Baseline.
  EXPECT_NE((probed.count("profile") ? probed.at("profile") : "").find("Baseline"), std::string::npos);
  EXPECT_EQ(probed.count("width") ? probed.at("width") : "", "1920");
  EXPECT_EQ(probed.count("height") ? probed.at("height") : "", "1080");

  const fs::path stats = dir_ / "psnr.log";
  // A raw H.264 stream has no timestamps of its own. Setting each input's time to its frame number
  // makes psnr pair picture N with picture N, and passthrough keeps ffmpeg from dropping or
  // repeating frames.
  ASSERT_TRUE(Ffmpeg({"-i", stream.string(), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1920x1080", "-i",
                      input.string(), "-lavfi",
                      "[0:v]settb=1/15,setpts=N[a];[1:v]settb=1/15,setpts=N[b];[a][b]psnr=stats_file=" + stats.string(), "-fps_mode", "passthrough", "-f", "null", "-"}));
  fs::remove(input);
  std::ifstream lines(stats);
  std::string line;
  int frames = 0;
  double sum = 0, lowest = 1e9;
  while (std::getline(lines, line)) {
    const size_t at = line.find("psnr_avg:");
    if (at == std::string::npos) continue;
    // The label is 9 characters long; stod reads the number after it and stops at the following
    // space.
    const double db = std::stod(line.substr(at + 9));
    sum += db;
    lowest = std::min(lowest, db);
    ++frames;
  }
  // Catches lost or extra pictures and, by ending the test, keeps the averages below from dividing
  // by zero.
  ASSERT_EQ(frames, kPictures);
  std::printf("1920x1080 at 1500 kbit/s: %d frames, PSNR average %.2f dB, lowest %.2f dB, %lld bytes\n", frames,
              sum / frames, lowest, static_cast<long long>(fs::file_size(stream)));
  // The limit applies to the average; the lowest picture is printed but not checked.
  EXPECT_GE(sum / frames, kMinPsnr);
}

}  // namespace
}  // namespace brisko
