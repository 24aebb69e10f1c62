/*
 * Drives the decoder with a real five-picture H.264 stream and compares each result with the
 * return code, the log line and the pixel digest it should give. The fixture makes the stream once
 * for its whole suite, and those tests are skipped when it could not be made. Decoded pictures
 * come back through a collecting callback, so a test can also show that a refused picture
 * delivered nothing. The plane copy, the failing start and the factory are tested without the
 * stream; the failing start runs on a fake OpenH264 instance steered through globals.
 */
#include "vesmo/modules/video_coding/codecs/h264/h264_decoder_impl.h"

#include <gtest/gtest.h>
#include <wels/codec_api.h>

#include <string>
#include <vector>

#include "vesmo/modules/video_coding/codecs/h264/h264.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_test_streams.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

// The digest is taken inside the callback, so it describes the pixels as they were delivered, even
// if the pooled buffer is used again for a later picture.
struct Collect : public DecodedImageCallback {
  int32_t Decoded(VideoFrame& frame) override {
    frames.push_back(frame);
    md5s.push_back(test::Md5Hex(test::PackI420(*frame.video_frame_buffer())));
    return 0;
  }
  std::vector<VideoFrame> frames;
  std::vector<std::string> md5s;
};

CodecSpecificInfo H264Info() {
  CodecSpecificInfo info;
  info.codecType = kVideoCodecH264;
  return info;
}

class H264DecoderImplTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { stream_.Make("baseline", 64, 48, 5); }
  static void TearDownTestSuite() { stream_.Remove(); }
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test touches the units of a
    // stream that was never made.
    if (!stream_) {
      GTEST_SKIP() << "ffmpeg is missing";
    }
    // The tests index the units directly and rely on unit 0 being the key picture; an assertion
    // here stops them before a wrong index could.
    ASSERT_EQ(stream_->units.size(), 5u);
    ASSERT_TRUE(stream_->units[0].key);
    codec_.width = 64;
    codec_.height = 48;
  }
  // The timestamp and tag go in with the encoded image and are expected again on the decoded
  // frame, which is how a test tells which input a frame came from.
  int DecodeUnit(H264DecoderImpl& d, size_t i, uint32_t ts = 0, uint64_t tag = 0) {
    const CodecSpecificInfo info = H264Info();
    return d.Decode(test::ImageOf(stream_->units[i], ts, tag), false, nullptr, &info);
  }

  static test::SuiteStream stream_;
  VideoCodec codec_;
};
test::SuiteStream H264DecoderImplTest::stream_;

TEST_F(H264DecoderImplTest, AnIdrComesFirstAfterEveryInitDecode) {
  test::LogCapture logs;
  SimulatedClock clock(1000000);
  Collect out;
  {
    // The inner scope ends the decoder's life while the log capture and the clock still exist,
    // because the summary line checked at the end is written on destruction.
    H264DecoderImpl d(&clock);
    d.RegisterDecodeCompleteCallback(&out);
    ASSERT_EQ(d.InitDecode(&codec_, 1), 0);
    EXPECT_EQ(DecodeUnit(d, 1), -1);
    EXPECT_TRUE(logs.Contains("Decode:  first Frame must be IDR frame"));
    EXPECT_EQ(DecodeUnit(d, 0, 90, 7), 0);
    EXPECT_EQ(DecodeUnit(d, 1, 3090, 8), 0);
    ASSERT_EQ(out.frames.size(), 2u);
    EXPECT_EQ(out.frames[1].timestamp(), 3090u);
    EXPECT_EQ(out.frames[1].frame_tag(), 8u);
    // The count goes in once the frame was handed on: the next one sees it.
    EXPECT_EQ(out.frames[1].receive_count(), 2u);
    // The same OpenH264 decoder, waiting for an IDR again.
    ASSERT_EQ(d.InitDecode(&codec_, 1), 0);
    // Unit 2 would follow on from unit 1, which was just decoded, so only the renewed wait for an
    // IDR can explain this refusal.
    EXPECT_EQ(DecodeUnit(d, 2), -1);
    EXPECT_EQ(DecodeUnit(d, 0), 0);
    // 2500 ms are reported as 2 whole seconds, and 3 decoded pictures over 2 seconds give the
    // integer rate 1.
    clock.AdvanceTimeMilliseconds(2500);
  }
  EXPECT_EQ(out.md5s[0], stream_->md5s[0]);
  EXPECT_EQ(out.md5s[1], stream_->md5s[1]);
  // Five Decode calls were made, with units 1, 0, 1, 2 and 0. The first and fourth were discarded
  // while waiting for an IDR, which leaves three decoded, two of them IDRs.
  EXPECT_TRUE(logs.Contains("mTotalRecvCnt:5, mDiscardCnt:2, mDecodeCnt:3, mIDRCnt:2, mDecodedCnt:3, "
                            "deltaTimeSec:2, average framte rate:1"));
}

// Each decoder lacks at most one thing, so a refusal can only come from the check under test.
// Several cases share a result code, such as -7 for both a missing initialisation and a missing
// callback, and only the log line tells them apart.
TEST_F(H264DecoderImplTest, RefusalsAndTheirLines) {
  Collect out;
  H264DecoderImpl ready;
  ASSERT_EQ(ready.InitDecode(&codec_, 1), 0);
  ready.RegisterDecodeCompleteCallback(&out);
  H264DecoderImpl uninitialised;
  uninitialised.RegisterDecodeCompleteCallback(&out);
  H264DecoderImpl no_callback;
  ASSERT_EQ(no_callback.InitDecode(&codec_, 1), 0);
  CodecSpecificInfo h264 = H264Info();
  CodecSpecificInfo vp9;
  vp9.codecType = kVideoCodecVP9;
  EncodedImage good = test::ImageOf(stream_->units[0], 0);
  EncodedImage null_buffer = good;
  null_buffer.buffer = nullptr;
  struct Case {
    const char* name;
    H264DecoderImpl* decoder;
    const EncodedImage* image;
    const CodecSpecificInfo* info;
    int result;
    const char* line;
  } cases[] = {
      {"not_initialised", &uninitialised, &good, &h264, -7, "Decode:  decoder is not initialized."},
      {"no_callback", &no_callback, &good, &h264, -7, "Decode:  decode complete call back is not set"},
      {"null_buffer", &ready, &null_buffer, &h264, -4, "Decode:  null buffer"},
      {"no_codec_info", &ready, &good, nullptr, -1, "Decode:  no codec info"},
      {"other_codec", &ready, &good, &vp9, -1, "Decode:  non h264 codec[1]."},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps a line logged by an earlier case from satisfying this
    // one.
    test::LogCapture logs;
    EXPECT_EQ(c.decoder->Decode(*c.image, false, nullptr, c.info), c.result) << c.name;
    EXPECT_TRUE(logs.Contains(c.line)) << c.name;
  }
  EXPECT_TRUE(out.frames.empty());
  EXPECT_EQ(ready.InitDecode(nullptr, 1), -4);
}

TEST_F(H264DecoderImplTest, AKeyFrameOpenH264CannotDecodeIsAnError) {
  test::LogCapture logs;
  Collect out;
  H264DecoderImpl d;
  ASSERT_EQ(d.InitDecode(&codec_, 1), 0);
  d.RegisterDecodeCompleteCallback(&out);
  // A slice without any parameter set before it.
  std::vector<uint8_t> slice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xA0};
  EncodedImage image(slice.data(), slice.size(), slice.size());
  // Marked as a key frame, the image gets past the wait for an IDR, so the error comes from
  // OpenH264 itself. The log shows this type as 3 and the nine bytes as length 9.
  image.frameType = kVideoFrameKey;
  image.timestamp = 1234;
  const CodecSpecificInfo info = H264Info();
  EXPECT_EQ(d.Decode(image, false, nullptr, &info), -1);
  EXPECT_TRUE(logs.Contains("Decode:  openH264 decoding fails with error : "));
  EXPECT_TRUE(logs.Contains(", buffer status : 0, frameType : 3, length : 9, _timeStamp:1234, mTotalRecvCnt1"));
  EXPECT_TRUE(out.frames.empty());
}

TEST_F(H264DecoderImplTest, InitDecodeDumpsItsParameters) {
  test::LogCapture logs;
  codec_.maxFramerate = 30;
  codec_.startBitrate = 600;
  codec_.maxBitrate = 1200;
  H264DecoderImpl d;
  ASSERT_EQ(d.InitDecode(&codec_, 1), 0);
  const std::string hashes(61, '#');
  // Pads the label to 50 columns before the colon. A label must not be longer than that, since the
  // unsigned subtraction would wrap.
  auto row = [](std::string label, std::string value) { return label + std::string(50 - label.size(), ' ') + ": " + value; };
  const std::vector<std::string> expected = {
      "InitDecode: ", " ", hashes, "#          H264 Decoding Parameter Setting:                 #", hashes,
      row("DqLayer", "255"), row("VideoBsType", "1"), row("Width", "64"), row("Height", "48"),
      row("FrameRate", "30"), row("StartBitRate", "600"), row("MaxBitRate", "1200"), hashes, hashes, " "};
  std::vector<std::string> got = logs.messages();
  ASSERT_GE(got.size(), expected.size());
  // Lines logged earlier, such as those from construction, are cut off so that only the tail is
  // compared. The size check before it keeps the iterator from going in front of the first
  // message.
  got.erase(got.begin(), got.end() - expected.size());
  EXPECT_EQ(got, expected);
}

TEST(H264DecoderImplWriteYuvTest, OddSizesCopyTheLastColumnAndRow) {
  // Chroma rounds up: (641 + 1) / 2 = 321 and (361 + 1) / 2 = 181. The source strides of 700 and
  // 352 are wider than the rows, so a copy that ignored them would shift every row after the
  // first.
  const int w = 641, h = 361, cw = 321, ch = 181;
  std::vector<uint8_t> sy(700 * h), su(352 * ch), sv(352 * ch);
  for (size_t i = 0; i < sy.size(); ++i) sy[i] = static_cast<uint8_t>(i * 7);
  // The two chroma planes get different patterns, so swapping them would show up in the
  // last-sample checks.
  for (size_t i = 0; i < su.size(); ++i) su[i] = static_cast<uint8_t>(i * 3), sv[i] = static_cast<uint8_t>(i * 5);
  std::vector<uint8_t> y(w * h), u(cw * ch), v(cw * ch);
  EXPECT_EQ(H264DecoderImpl::WriteYUV(y.data(), w * h, u.data(), cw * ch, v.data(), cw * ch, sy.data(), su.data(),
                                      sv.data(), 700, 352, w, h),
            w * h + 2 * cw * ch);
  EXPECT_EQ(y[(h - 1) * w + w - 1], sy[(h - 1) * 700 + w - 1]);
  EXPECT_EQ(u[(ch - 1) * cw + cw - 1], su[(ch - 1) * 352 + cw - 1]);
  EXPECT_EQ(v[(ch - 1) * cw + cw - 1], sv[(ch - 1) * 352 + cw - 1]);

  test::LogCapture logs;
  // One byte short in the last plane: 231401 + 58101 + 58100 = 347602 against the required 347603.
  // The luma plane is refilled with a marker value to show that the lengths are checked before
  // anything is copied.
  std::vector<uint8_t> short_v(cw * ch - 1, 0xEE);
  std::fill(y.begin(), y.end(), 0xEE);
  EXPECT_EQ(H264DecoderImpl::WriteYUV(y.data(), w * h, u.data(), cw * ch, short_v.data(), cw * ch - 1, sy.data(),
                                      su.data(), sv.data(), 700, 352, w, h),
            -1);
  EXPECT_TRUE(logs.Contains("WriteYUV:  dst len is not equal with require len, (ylen + ulen + vlen) : 347602, "
                            "req_size : 347603"));
  EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](uint8_t b) { return b == 0xEE; }));
}

// An OpenH264 decoder whose Initialize answers what the test says; it
// decodes nothing.
long g_fake_initialize_result = 0;
// The create and destroy hooks are plain function pointers without a context argument, so the
// fake's state has to be global, and a test must reset it before use.
int g_fake_destroyed = 0;

// Every decode call reports success, so an error seen by a test cannot have come from a frame that
// reached this fake.
class FakeOpenH264Decoder : public ISVCDecoder {
 public:
  long Initialize(const SDecodingParam*) override { return g_fake_initialize_result; }
  long Uninitialize() override { return 0; }
  DECODING_STATE DecodeFrame(const unsigned char*, const int, unsigned char**, int*, int&, int&) override {
    return dsErrorFree;
  }
  DECODING_STATE DecodeFrameNoDelay(const unsigned char*, const int, unsigned char**, SBufferInfo*) override {
    return dsErrorFree;
  }
  DECODING_STATE DecodeFrame2(const unsigned char*, const int, unsigned char**, SBufferInfo*) override {
    return dsErrorFree;
  }
  DECODING_STATE FlushFrame(unsigned char**, SBufferInfo*) override { return dsErrorFree; }
  DECODING_STATE DecodeParser(const unsigned char*, const int, SParserBsInfo*) override { return dsErrorFree; }
  DECODING_STATE DecodeFrameEx(const unsigned char*, const int, unsigned char*, int, int&, int&, int&,
                               int&) override {
    return dsErrorFree;
  }
  long SetOption(DECODER_OPTION, void*) override { return 0; }
  long GetOption(DECODER_OPTION, void*) override { return 0; }
};

long FakeCreateDecoder(ISVCDecoder** decoder) {
  *decoder = new FakeOpenH264Decoder();
  return 0;
}
void FakeDestroyDecoder(ISVCDecoder* decoder) {
  ++g_fake_destroyed;
  delete static_cast<FakeOpenH264Decoder*>(decoder);
}

TEST(H264DecoderImplInitTest, AFailedSecondInitDecodeLeavesTheDecoderUninitialised) {
  test::LogCapture logs;
  SimulatedClock clock(1000000);
  g_fake_initialize_result = 0;
  g_fake_destroyed = 0;
  H264DecoderImpl d(&clock, OpenH264DecoderApi{&FakeCreateDecoder, &FakeDestroyDecoder});
  Collect out;
  d.RegisterDecodeCompleteCallback(&out);
  VideoCodec codec;
  ASSERT_EQ(d.InitDecode(&codec, 1), 0);
  // The first start has to succeed so that the second one meets an instance that already exists
  // and then fails on it.
  g_fake_initialize_result = 1;
  EXPECT_EQ(d.InitDecode(&codec, 1), -1);
  EXPECT_TRUE(logs.Contains("InitDecode: ret_val:1"));
  // Checked while the decoder is still alive, which shows that the failed InitDecode destroyed the
  // instance and not the destructor.
  EXPECT_EQ(g_fake_destroyed, 1);
  // Its OpenH264 instance is gone: a frame is refused, not handed to it.
  const uint8_t idr[] = {0, 0, 0, 1, 0x65, 0x88};
  EncodedImage image(const_cast<uint8_t*>(idr), sizeof(idr), sizeof(idr));
  image.frameType = kVideoFrameKey;
  const CodecSpecificInfo info = H264Info();
  EXPECT_EQ(d.Decode(image, false, nullptr, &info), -7);
  EXPECT_TRUE(logs.Contains("Decode:  decoder is not initialized."));
  EXPECT_TRUE(out.frames.empty());
}

// Only 0 selects the software decoder; any other value tried here, the negative one included,
// gives VideoToolbox. The caller owns the returned pointer.
TEST(H264DecoderFactoryTest, SelectionPicksTheDecoder) {
  struct Case {
    int selected;
    const char* line;
    const char* implementation;
  } cases[] = {{0, "Creating OpenH264DecoderImpl", "unknown"},
               {1, "Creating H264VideoToolboxDecoder.", "VideoToolbox"},
               {-3, "Creating H264VideoToolboxDecoder.", "VideoToolbox"}};
  for (const auto& c : cases) {
    test::LogCapture logs;
    std::unique_ptr<VideoDecoder> d(createH264Decoder(c.selected));
    EXPECT_TRUE(logs.Contains(c.line)) << c.selected;
    EXPECT_STREQ(d->ImplementationName(), c.implementation) << c.selected;
    EXPECT_TRUE(d->PrefersLateDecoding());
  }
}

}  // namespace
}  // namespace vesmo
