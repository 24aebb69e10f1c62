// Our encoder's streams read by ffprobe and ffmpeg: profile, IDR placement,
// bitrate and picture quality against the source.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vesmo/modules/video_coding/codecs/h264/h264_encoder_impl.h"

namespace vesmo {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFrameRate = 30;
// Size and rate have to agree with the constants above: Encode cuts the raw output into pictures
// of kWidth x kHeight and takes its timestamps from kFrameRate.
constexpr char kSource[] = "testsrc2=size=640x360:rate=30";

bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Output of a command the test composed itself (fixed programs, paths in its
// own temporary folder).
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  // The exit status is dropped as well, so callers can judge a command by its output alone.
  if (!pipe) return output;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, n);
  pclose(pipe);
  return output;
}

// Encode declares the writer before the encoder, so the encoder, which holds a registration of it,
// is destroyed first. The stream is closed when Encode returns, so the file is complete before
// ffprobe or ffmpeg opens it.
class FileWriter : public EncodedImageCallback {
 public:
  explicit FileWriter(const std::string& path) : out_(path, std::ios::binary) {}
  int32_t Encoded(const EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader*) override {
    out_.write(reinterpret_cast<const char*>(image.buffer), static_cast<std::streamsize>(image.length));
    ++images;
    return 0;
  }
  int images = 0;

 private:
  std::ofstream out_;
};

// The defaults give 20 s of video, 600 frames at 30 a second. No frame has index -1, so no key
// frame is asked for.
struct EncodeRun {
  int mode = 0;
  int frames = 600;
  uint32_t bitrate_kbps = 800;
  int force_key_at = -1;
};

class H264EncoderPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp leaves out the test body but TearDown still runs, which is why it checks for
    // an empty dir_.
    if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg or ffprobe missing";
    char dir_template[] = "/tmp/h264_encoder_peer_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Raw I420 from ffmpeg's test source through our encoder into a file;
  // returns its path.
  std::string Encode(const EncodeRun& run, const std::string& name) {
    const std::string path = dir_ + "/" + name + ".h264";
    FileWriter writer(path);
    H264EncoderImpl encoder;
    VideoCodec codec;
    codec.codecType = kVideoCodecH264;
    codec.width = kWidth;
    codec.height = kHeight;
    codec.startBitrate = run.bitrate_kbps;
    codec.targetBitrate = run.bitrate_kbps;
    codec.maxBitrate = run.bitrate_kbps * 2;
    codec.maxFramerate = kFrameRate;
    codec.mode = static_cast<VideoCodecMode>(run.mode);
    // Encode returns a string, so the fatal ASSERT macros, which need a void function, cannot be
    // used; a failed check is recorded and the run goes on.
    EXPECT_EQ(encoder.InitEncode(&codec, 1, 1200), 0);
    encoder.RegisterEncodeCompleteCallback(&writer);

    const std::string command = "ffmpeg -v error -f lavfi -i " + std::string(kSource) + " -frames:v " +
                                std::to_string(run.frames) + " -pix_fmt yuv420p -f rawvideo -";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (!pipe) return path;
    CodecSpecificInfo info;
    info.codecType = kVideoCodecH264;
    const std::vector<FrameType> key{kVideoFrameKey};
    // A full luma plane and two quarter-size chroma planes: 230400 + 2 * 57600 = 345600 bytes.
    const size_t frame_size = kWidth * kHeight * 3 / 2;
    std::vector<uint8_t> raw(frame_size);
    int index = 0;
    while (fread(raw.data(), 1, frame_size, pipe) == frame_size) {
      auto buffer = I420Buffer::Create(kWidth, kHeight);
      // One copy from the start of Y fills all three planes, so it relies on U and V following
      // directly, with no padding in the rows.
      std::memcpy(buffer->MutableDataY(), raw.data(), frame_size);
      // Multiplying before dividing keeps rounding errors from adding up: the 90 kHz clock moves
      // 3000 ticks a frame, and the milliseconds run 0, 33, 66, 100.
      VideoFrame frame(buffer, static_cast<uint32_t>(index * 90000 / kFrameRate), index * 1000 / kFrameRate,
                       kVideoRotation_0);
      frame.set_ntp_time_ms(index * 1000 / kFrameRate);
      EXPECT_EQ(encoder.Encode(frame, &info, index == run.force_key_at ? &key : nullptr), 0) << index;
      ++index;
    }
    pclose(pipe);
    // A short read ends the loop without an error, so this count is what shows that ffmpeg stopped
    // early; the next one fails when the encoder drops a frame.
    EXPECT_EQ(index, run.frames);
    EXPECT_EQ(writer.images, run.frames);
    return path;
  }

  std::string Profile(const std::string& path) {
    std::string profile = RunCommand("ffprobe -v error -select_streams v:0 -show_streams '" + path + "'");
    const size_t at = profile.find("profile=");
    if (at == std::string::npos) return "";
    // 8 is the length of "profile=", so the line profile=High gives High.
    return profile.substr(at + 8, profile.find('\n', at) - at - 8);
  }

  // Indices of the frames ffprobe's decoder marks as key frames (IDR).
  std::vector<int> KeyFrames(const std::string& path, int* frames) {
    std::istringstream lines(RunCommand(
        "ffprobe -v error -select_streams v:0 -show_frames -show_entries frame=key_frame -of csv=p=0 '" + path + "'"));
    std::vector<int> keys;
    std::string line;
    int index = 0;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      // ffprobe prints one line per frame, starting with 1 for a key frame, so the line count is
      // also the frame count.
      if (line[0] == '1') keys.push_back(index);
      ++index;
    }
    *frames = index;
    return keys;
  }

  std::string dir_;
};

TEST_F(H264EncoderPeerTest, CameraStreamIsBaselineWithAnIdrEvery300Frames) {
  const std::string path = Encode(EncodeRun{}, "camera");
  const std::string profile = Profile(path);
  // profile_idc 66: ffprobe names it Baseline, or Constrained Baseline
  // when the constraint flag is set.
  EXPECT_TRUE(profile == "Baseline" || profile == "Constrained Baseline") << profile;
  int frames = 0;
  // The next key frame would be due at 600, one past the last index.
  EXPECT_EQ(KeyFrames(path, &frames), (std::vector<int>{0, 300}));
  EXPECT_EQ(frames, 600);
}

TEST_F(H264EncoderPeerTest, AskedForKeyFrameIsAnIdr) {
  EncodeRun run;
  // 200 frames stay below the 300-frame interval, so a second key frame can only be the one asked
  // for.
  run.frames = 200;
  run.force_key_at = 100;
  const std::string path = Encode(run, "forced");
  int frames = 0;
  EXPECT_EQ(KeyFrames(path, &frames), (std::vector<int>{0, 100}));
  EXPECT_EQ(frames, 200);
}

TEST_F(H264EncoderPeerTest, ScreenStreamIsHighProfile) {
  EncodeRun run;
  run.mode = 1;
  run.frames = 60;
  const std::string path = Encode(run, "screen");
  EXPECT_EQ(Profile(path), "High");
  int frames = 0;
  // Called for its count alone, which shows that all 60 frames came out of ffprobe's decoder.
  KeyFrames(path, &frames);
  EXPECT_EQ(frames, 60);
}

TEST_F(H264EncoderPeerTest, CameraStreamKeepsItsBitrateAndQuality) {
  const std::string path = Encode(EncodeRun{}, "rate");
  // Bytes of all packets as ffprobe's demuxer splits them, over the 20 s.
  std::istringstream sizes(RunCommand(
      "ffprobe -v error -select_streams v:0 -show_packets -show_entries packet=size -of csv=p=0 '" + path + "'"));
  long long bytes = 0;
  std::string line;
  while (std::getline(sizes, line)) {
    if (!line.empty()) bytes += std::stoll(line);
  }
  // At this length 2,000,000 bytes are exactly 800 kbit/s; the tolerance below accepts 680 to 920.
  const double kbps = static_cast<double>(bytes) * 8 / 20 / 1000;
  RecordProperty("bitrate_kbps", std::to_string(kbps));
  EXPECT_NEAR(kbps, 800, 800 * 0.15);

  // Y-PSNR of the decoded stream against the same test source.
  const std::string psnr = RunCommand("ffmpeg -hide_banner -nostats -r 30 -i '" + path + "' -f lavfi -i " + kSource +
                               ",format=yuv420p -frames:v 600 -lavfi '[0:v][1:v]psnr' -f null - 2>&1");
  // The psnr filter logs its summary to stderr, so the command needs 2>&1 for it to be found here.
  // stod starts behind the 7 characters of the label and stops at the space after the figure.
  const size_t at = psnr.find("PSNR y:");
  ASSERT_NE(at, std::string::npos) << psnr;
  const double y = std::stod(psnr.substr(at + 7));
  RecordProperty("psnr_y", std::to_string(y));
  std::printf("bitrate %.1f kbit/s, Y-PSNR %.2f dB\n", kbps, y);
  EXPECT_GE(y, 36.0);
}

}  // namespace
}  // namespace vesmo
