/*
 * Checks the decoder's pictures against ffmpeg's per-frame MD5s, and its results when the callback
 * or format is missing, a session does not start or a frame fails asynchronously. Pictures arrive
 * on the session's thread, so Collect gathers them under a lock, and the tests release, wait or
 * join before comparing. The first suite shares one small stream of 12 units; the two
 * parameterised suites build streams of 90 frames and run H264DecoderImpl on them as well.
 */
#include "vesmo/modules/video_coding/codecs/h264/h264_video_toolbox_decoder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/h264_session.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_encoder_impl.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_test_streams.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace h264_video_toolbox_decoder_test {

using platform::video::Session;

// Pictures from the session's thread, with a wait for a count of them.
class Collect : public DecodedImageCallback {
 public:
  // Fills the four lists under one lock, so index i means the same picture in each. The MD5 is
  // taken at once, since the decoder reuses its output frame for the next picture.
  int32_t Decoded(VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    timestamps_.push_back(frame.timestamp());
    tags_.push_back(frame.frame_tag());
    md5s_.push_back(test::Md5Hex(test::PackI420(*frame.video_frame_buffer())));
    // Kept as an address to compare, not to read through.
    buffers_.push_back(frame.video_frame_buffer().get());
    changed_.notify_all();
    return 0;
  }
  void WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // There is no time limit, so a picture that never comes hangs the test. Pictures that arrived
    // before the call count too.
    changed_.wait(lock, [&] { return md5s_.size() >= count; });
  }
  std::vector<std::string> md5s() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return md5s_;
  }
  std::vector<uint32_t> timestamps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timestamps_;
  }
  std::vector<uint64_t> tags() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tags_;
  }
  std::vector<const void*> buffers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return buffers_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint32_t> timestamps_;
  std::vector<uint64_t> tags_;
  std::vector<std::string> md5s_;
  std::vector<const void*> buffers_;
};

// Waits until a line with the fragment was logged (from any thread).
void WaitForLine(const test::LogCapture& logs, const char* fragment) {
  // OnOutput sets the error flag before it logs a failure, so a test that has seen such a line
  // knows the flag is set.
  while (!logs.Contains(fragment)) {
    std::this_thread::yield();
  }
}

// Puts six bytes in front, so the buffer starts with something other than the parameter sets the
// decoder must find.
std::vector<uint8_t> WithDelimiter(const std::vector<uint8_t>& unit) {
  std::vector<uint8_t> out = {0, 0, 0, 1, 0x09, 0x10};
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

class H264VideoToolboxDecoderTest : public ::testing::Test {
 protected:
  // Made once and shared by the suite's tests, which just read it.
  static void SetUpTestSuite() { stream_.Make("baseline", 64, 48, 12); }
  static void TearDownTestSuite() { stream_.Remove(); }
  void SetUp() override {
    if (!stream_) {
      GTEST_SKIP() << "ffmpeg is missing";
    }
    ASSERT_EQ(stream_->units.size(), 12u);
  }
  // Unit i gets timestamp 3000 * i, so 9000 in a list of timestamps means that unit 3 came out.
  static int DecodeUnit(VideoDecoder& d, size_t i, uint64_t tag = 0) {
    return d.Decode(test::ImageOf(stream_->units[i], static_cast<uint32_t>(3000 * i), tag), false, nullptr);
  }

  static test::SuiteStream stream_;
};
test::SuiteStream H264VideoToolboxDecoderTest::stream_;

TEST_F(H264VideoToolboxDecoderTest, DecodesEveryFrameAsFfmpegWithItsTimestampAndTag) {
  test::LogCapture logs;
  Collect out;
  {
    // The inner scope ends the decoder before the log is counted, so the destructor's line is in
    // it.
    H264VideoToolboxDecoder d;
    EXPECT_EQ(d.InitDecode(nullptr, 1), 0);
    d.RegisterDecodeCompleteCallback(&out);
    for (size_t i = 0; i < stream_->units.size(); ++i) {
      ASSERT_EQ(DecodeUnit(d, i, 100 + i), 0) << i;
    }
    // Release waits for the frames still in the session.
    EXPECT_EQ(d.Release(), 0);
    EXPECT_EQ(out.md5s().size(), stream_->units.size());
  }
  EXPECT_EQ(out.md5s(), stream_->md5s);
  for (size_t i = 0; i < stream_->units.size(); ++i) {
    EXPECT_EQ(out.timestamps()[i], 3000 * i);
    EXPECT_EQ(out.tags()[i], 100 + i);
  }
  const std::vector<std::string> lines = {"H264VideoToolboxDecoder.", "InitDecode.", "ResetDecompressionSession.",
                                          "ConfigureDecompressionSession", "Release.",
                                          "~H264VideoToolboxDecoder."};
  for (const auto& line : lines) {
    // The constructor's line is also part of the destructor's, hence 2. The single
    // ResetDecompressionSession line shows that one session served all 12 frames.
    EXPECT_EQ(logs.Count(line), line == "H264VideoToolboxDecoder." ? 2u : 1u) << line;
  }
}

TEST_F(H264VideoToolboxDecoderTest, RefusesWithoutCallbackOrFormat) {
  test::LogCapture logs;
  H264VideoToolboxDecoder d;
  // The callback is checked before the format, so this unit is turned away without its sps/pps
  // being stored.
  EXPECT_EQ(DecodeUnit(d, 0), -1);
  EXPECT_TRUE(logs.Contains("H264 encode call is null."));
  Collect out;
  d.RegisterDecodeCompleteCallback(&out);
  // Unit 1 brings no sps/pps, and the refused unit 0 left none behind.
  EXPECT_EQ(DecodeUnit(d, 1), -1);
  EXPECT_TRUE(logs.Contains("Missing video format. Frame with sps/pps required."));
  // A key frame led by an access-unit delimiter brings the format.
  auto key = WithDelimiter(stream_->units[0].bytes);
  EncodedImage image(key.data(), key.size(), key.size());
  image.frameType = kVideoFrameKey;
  EXPECT_EQ(d.Decode(image, false, nullptr), 0);
  EXPECT_TRUE(logs.Contains("ConfigureDecompressionSession"));
  EXPECT_EQ(DecodeUnit(d, 1), 0);
  d.Release();
  EXPECT_EQ(out.md5s(), std::vector<std::string>(stream_->md5s.begin(), stream_->md5s.begin() + 2));
}

TEST_F(H264VideoToolboxDecoderTest, AnAsynchronousFailureFailsTheNextDecodeUntilAGoodPicture) {
  test::LogCapture logs;
  Collect out;
  H264VideoToolboxDecoder d;
  d.RegisterDecodeCompleteCallback(&out);
  ASSERT_EQ(DecodeUnit(d, 0), 0);
  // Frames 1 and 2 both fail in the session, so frame 2's own result cannot
  // clear the error before its decode call reads it.
  Session::FailNextDecodeForTesting();
  Session::FailNextDecodeForTesting();
  EXPECT_EQ(DecodeUnit(d, 1), 0);  // accepted; it fails in the session
  WaitForLine(logs, "Failed to decode frame. Status: ");
  // The session takes frame 2, so its status is 0; the -1 comes from the flag that frame 1 set.
  EXPECT_EQ(DecodeUnit(d, 2), -1);
  EXPECT_TRUE(logs.Contains("Failed to decode frame with code: 0,bVideoToolboxDecodeError:1"));
  // Both armed failures must be used up before frame 3, which is meant to succeed.
  while (logs.Count("Failed to decode frame. Status: ") < 2) {
    std::this_thread::yield();
  }
  DecodeUnit(d, 3);  // may still see the error: frame 3 races its own check
  out.WaitFor(2);    // frame 3 still decodes, and its picture clears the error
  EXPECT_EQ(DecodeUnit(d, 4), 0);
  d.Release();
  // Units 0, 3 and 4: the failed units 1 and 2 delivered nothing.
  EXPECT_EQ(out.timestamps(), (std::vector<uint32_t>{0, 9000, 12000}));
}

TEST_F(H264VideoToolboxDecoderTest, InitDecodeFailsWithoutAnH264Decoder) {
  test::LogCapture logs;
  H264VideoToolboxDecoder d;
  Session::SetUnavailableForTesting(true);
  EXPECT_EQ(d.InitDecode(nullptr, 1), -1);
  // The switch sits on Session, not on this decoder, so it has to be set back.
  Session::SetUnavailableForTesting(false);
  EXPECT_TRUE(logs.Contains("InitDecode: no H.264 decompression session on this machine."));
  EXPECT_EQ(d.InitDecode(nullptr, 1), 0);
}

TEST_F(H264VideoToolboxDecoderTest, ASessionThatDoesNotStartFailsTheFrameUntilTheNextFormat) {
  test::LogCapture logs;
  Collect out;
  H264VideoToolboxDecoder d;
  d.RegisterDecodeCompleteCallback(&out);
  // Refuses one start. The format of unit 0 is stored all the same, so Decode finds no session and
  // logs status -3.
  Session::RefuseNextStartForTesting();
  EXPECT_EQ(DecodeUnit(d, 0), -1);
  EXPECT_TRUE(logs.Contains("Failed to decode frame with code: -3,bVideoToolboxDecodeError:0"));
  EXPECT_FALSE(logs.Contains("ConfigureDecompressionSession"));
  // The same parameter sets are no new format: the session stays missing.
  EXPECT_EQ(DecodeUnit(d, 1), -1);
  d.Release();
  EXPECT_EQ(DecodeUnit(d, 0), -1);  // Release dropped the callback
  d.RegisterDecodeCompleteCallback(&out);
  // Release cleared the format too, so the same unit 0 counts as new and starts a session.
  EXPECT_EQ(DecodeUnit(d, 0), 0);
  d.Release();
  EXPECT_EQ(out.md5s(), std::vector<std::string>{stream_->md5s[0]});
}

TEST_F(H264VideoToolboxDecoderTest, TwoDecodersKeepTheirFailuresAndPicturesApart) {
  Collect a_out, b_out;
  H264VideoToolboxDecoder a, b;
  a.RegisterDecodeCompleteCallback(&a_out);
  b.RegisterDecodeCompleteCallback(&b_out);
  test::LogCapture logs;
  for (size_t i = 0; i < stream_->units.size(); ++i) {
    if (i == 4) {
      Session::FailNextDecodeForTesting();
    }
    // The result for a is not checked: once frame 4 fails, the calls for frames 4 and 5 may or may
    // not see the error, depending on the session's thread.
    DecodeUnit(a, i);
    if (i == 4) {
      // Makes sure a has used up the armed failure before b submits the same frame.
      WaitForLine(logs, "Failed to decode frame. Status: ");
    }
    EXPECT_EQ(DecodeUnit(b, i), 0) << i;
  }
  a.Release();
  b.Release();
  EXPECT_EQ(b_out.md5s(), stream_->md5s);
  // Of its 12 frames, a lost frame 4 alone, which leaves 11 pictures.
  EXPECT_EQ(a_out.md5s().size(), stream_->units.size() - 1);
  // Compares b's 12 addresses with a's 11: the two must not share a buffer pool.
  for (const void* buffer : b_out.buffers()) {
    for (const void* other : a_out.buffers()) {
      ASSERT_NE(buffer, other);
    }
  }
}

TEST_F(H264VideoToolboxDecoderTest, TwoDecodersOnTwoThreads) {
  Collect outs[2];
  std::thread threads[2];
  for (int k = 0; k < 2; ++k) {
    // k is captured by value, as the loop goes on changing it. The decoder's destructor waits for
    // pending pictures, so the lists are complete after join without a Release.
    threads[k] = std::thread([&, k] {
      H264VideoToolboxDecoder d;
      d.RegisterDecodeCompleteCallback(&outs[k]);
      for (size_t i = 0; i < stream_->units.size(); ++i) {
        EXPECT_EQ(DecodeUnit(d, i), 0);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(outs[0].md5s(), stream_->md5s);
  EXPECT_EQ(outs[1].md5s(), stream_->md5s);
}

// x264 streams in both profiles against ffmpeg's own per-frame MD5s.
class H264DecoderPeerTest : public ::testing::TestWithParam<const char*> {};

TEST_P(H264DecoderPeerTest, EveryFrameMatchesFfmpeg) {
  if (!test::HaveFfmpeg()) {
    GTEST_SKIP() << "ffmpeg is missing";
  }
  const std::string profile = GetParam();
  test::TempDir dir;
  test::TestStream s = test::MakeX264Stream(dir.path(), profile, 640, 360, 90);
  ASSERT_EQ(s.units.size(), 90u);
  ASSERT_EQ(s.md5s.size(), 90u);
  std::vector<std::unique_ptr<VideoDecoder>> decoders;
  decoders.push_back(std::make_unique<H264VideoToolboxDecoder>());
  decoders.push_back(std::make_unique<H264DecoderImpl>());
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = 640;
  codec.height = 360;
  CodecSpecificInfo info;
  info.codecType = kVideoCodecH264;
  for (auto& d : decoders) {
    // Lives for one turn of the loop, while the decoders live on. The Release below must therefore
    // come before its end, so that no decoder is left holding a pointer to it.
    Collect out;
    ASSERT_EQ(d->InitDecode(&codec, 1), 0);
    d->RegisterDecodeCompleteCallback(&out);
    for (size_t i = 0; i < s.units.size(); ++i) {
      // The timestamps are all 0, as just the pictures are compared here.
      ASSERT_EQ(d->Decode(test::ImageOf(s.units[i], 0), false, nullptr, &info), 0) << d->ImplementationName() << i;
    }
    d->Release();
    const auto md5s = out.md5s();
    // Has to stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(md5s.size(), s.md5s.size()) << d->ImplementationName();
    for (size_t i = 0; i < md5s.size(); ++i) {
      EXPECT_EQ(md5s[i], s.md5s[i]) << d->ImplementationName() << " frame " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(X264, H264DecoderPeerTest, ::testing::Values("baseline", "high"));

// Our encoder's access units, kept with their frame types.
class Keep : public EncodedImageCallback {
 public:
  int32_t Encoded(const EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader*) override {
    test::AccessUnit unit;
    // Copies the bytes, which are written to a file long after this call has returned.
    unit.bytes.assign(image.buffer, image.buffer + image.length);
    unit.key = image.frameType == kVideoFrameKey;
    units.push_back(std::move(unit));
    return 0;
  }
  std::vector<test::AccessUnit> units;
};

// Both decoders on our encoder's output in both content modes, against
// ffmpeg's decoding of the same bytes.
class H264DecoderOwnStreamPeerTest : public ::testing::TestWithParam<int> {};

TEST_P(H264DecoderOwnStreamPeerTest, EveryFrameMatchesFfmpeg) {
  if (!test::HaveFfmpeg()) {
    GTEST_SKIP() << "ffmpeg is missing";
  }
  constexpr int kWidth = 640, kHeight = 360, kFrames = 90;
  test::TempDir dir;
  const std::string raw_path = dir.path() + "/source.yuv";
  const std::string stream_path = dir.path() + "/ours.h264";
  const std::string md5_path = dir.path() + "/ours.md5";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v " +
                         std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo " + raw_path)
                            .c_str()),
            0);
  Keep keep;
  {
    H264EncoderImpl encoder;
    VideoCodec codec;
    codec.codecType = kVideoCodecH264;
    codec.width = kWidth;
    codec.height = kHeight;
    codec.startBitrate = codec.targetBitrate = 800;
    codec.maxBitrate = 1600;
    codec.maxFramerate = 30;
    codec.mode = static_cast<VideoCodecMode>(GetParam());
    ASSERT_EQ(encoder.InitEncode(&codec, 1, 1200), 0);
    encoder.RegisterEncodeCompleteCallback(&keep);
    std::ifstream raw(raw_path, std::ios::binary);
    CodecSpecificInfo info;
    info.codecType = kVideoCodecH264;
    // 640 * 360 * 3 / 2 = 345600 bytes: the Y plane and two chroma planes of a quarter its size.
    const size_t frame_size = kWidth * kHeight * 3 / 2;
    for (int i = 0; i < kFrames; ++i) {
      auto buffer = I420Buffer::Create(kWidth, kHeight);
      // One read fills all three planes, so they must lie one after another with no padding
      // between rows.
      raw.read(reinterpret_cast<char*>(buffer->MutableDataY()), frame_size);
      // At 30 frames a second, a frame lasts 3000 ticks of the 90 kHz RTP clock, or about 33 ms.
      VideoFrame frame(buffer, static_cast<uint32_t>(i * 3000), i * 33, kVideoRotation_0);
      ASSERT_EQ(encoder.Encode(frame, &info, nullptr), 0);
    }
  }
  // A frame dropped by the encoder would shift the comparisons after it by one.
  ASSERT_EQ(keep.units.size(), static_cast<size_t>(kFrames));
  {
    // The end of this scope closes the file, so its bytes are written out before ffmpeg opens it.
    std::ofstream out(stream_path, std::ios::binary);
    for (const auto& u : keep.units) {
      out.write(reinterpret_cast<const char*>(u.bytes.data()), static_cast<std::streamsize>(u.bytes.size()));
    }
  }
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i " + stream_path + " -pix_fmt yuv420p -f framemd5 " + md5_path)
                            .c_str()),
            0);
  std::vector<std::string> expected;
  std::ifstream lines(md5_path);
  for (std::string line; std::getline(lines, line);) {
    // Lines with a leading # are headers. In the others the MD5 is the last field, after a comma
    // and a space, hence + 2: in "a, b, c" the last comma is at 4 and the field starts at 6.
    if (!line.empty() && line[0] != '#') expected.push_back(line.substr(line.rfind(',') + 2));
  }
  ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));

  std::vector<std::unique_ptr<VideoDecoder>> decoders;
  decoders.push_back(std::make_unique<H264VideoToolboxDecoder>());
  decoders.push_back(std::make_unique<H264DecoderImpl>());
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  CodecSpecificInfo info;
  info.codecType = kVideoCodecH264;
  for (auto& d : decoders) {
    Collect out;
    ASSERT_EQ(d->InitDecode(&codec, 1), 0);
    d->RegisterDecodeCompleteCallback(&out);
    for (size_t i = 0; i < keep.units.size(); ++i) {
      ASSERT_EQ(d->Decode(test::ImageOf(keep.units[i], 0), false, nullptr, &info), 0) << d->ImplementationName() << i;
    }
    d->Release();
    const auto md5s = out.md5s();
    ASSERT_EQ(md5s.size(), expected.size()) << d->ImplementationName();
    for (size_t i = 0; i < md5s.size(); ++i) {
      EXPECT_EQ(md5s[i], expected[i]) << d->ImplementationName() << " frame " << i;
    }
  }
}

// The numbers are cast to VideoCodecMode for the encoder; the decoders are not told the mode.
INSTANTIATE_TEST_SUITE_P(ContentModes, H264DecoderOwnStreamPeerTest, ::testing::Values(0, 1));

}  // namespace h264_video_toolbox_decoder_test
}  // namespace vesmo
