/*
 * Runs the decoder wrapper and its callback against a fake decoder that holds timestamps until the
 * test flushes them. A frame goes in through the wrapper's Decode, the fake keeps its timestamp,
 * and Flush hands a bare picture to the callback, which finds the recorded timing data and passes
 * the picture on to Rendered. Frames decoded before a flush are pending together, and this lets
 * the tests check matching, eviction and removal after a failed decode. The fixture wires this
 * chain in its constructor, while the ownership test builds wrappers of its own.
 */
#include "vesmo/modules/video_coding/generic_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vesmo/branch/modules/video_coding/encoded_frame.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/video_coding/timing.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace generic_decoder_test {

// Sets just the metadata the tests look at and attaches no payload, since the fake decoder reads
// nothing but the timestamp.
class TestFrame : public VCMEncodedFrame {
 public:
  TestFrame(uint32_t ts, int64_t render_time_ms, VideoRotation rot = kVideoRotation_0, int64_t ntp_time_ms = 0) {
    timestamp = ts;
    render_time_ms_ = render_time_ms;
    // The qualified name picks the EncodedImage field, whatever a class in between declares under
    // the same name.
    vesmo::EncodedImage::rotation = rot;
    ntpTimeMs = ntp_time_ms;
  }
};

// Keeps the timestamps it is given and answers with a set result; pictures
// come out only when the test says so, as from a decoder's own thread.
class HoldingDecoder : public VideoDecoder {
 public:
  // The flag, when given, must outlive this object, because the destructor writes to it.
  explicit HoldingDecoder(bool* deleted = nullptr) : deleted_(deleted) {}
  ~HoldingDecoder() override {
    if (deleted_) *deleted_ = true;
  }
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*, const CodecSpecificInfo*,
                 int64_t) override {
    // The timestamp is held whatever the result, so even a decode that reports failure yields a
    // picture at the next flush.
    held.push_back(image.timestamp);
    return result;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* c) override {
    callback = c;
    return 0;
  }
  int32_t Release() override {
    ++releases;
    return 0;
  }
  bool PrefersLateDecoding() const override { return false; }
  const char* ImplementationName() const override { return "holding"; }

  // The held pictures come out, oldest first.
  void Flush(int64_t decode_time_ms = -1) {
    // A callback must be registered by now, as it is used without a null check. It must not start
    // another decode from inside the call either, since that would grow the vector being walked.
    for (uint32_t ts : held) {
      // The picture carries its timestamp and otherwise neutral values, so a render time or
      // rotation seen later must come from the recorded frame data.
      VideoFrame picture(nullptr, ts, 0, kVideoRotation_0);
      callback->Decoded(picture, decode_time_ms);
    }
    held.clear();
  }

  int32_t result = 0;
  std::vector<uint32_t> held;
  DecodedImageCallback* callback = nullptr;
  int releases = 0;

 private:
  bool* deleted_;
};

// The four vectors grow together, so one index means the same picture in each of them.
class Rendered : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(VideoFrame& frame) override {
    timestamps.push_back(frame.timestamp());
    render_times.push_back(frame.render_time_ms());
    ntp_times.push_back(frame.ntp_time_ms());
    rotations.push_back(frame.rotation());
    return 0;
  }
  int32_t ReceivedDecodedReferenceFrame(const uint64_t picture_id) override {
    reference = picture_id;
    // An unusual value, so a test can tell that this very answer was passed back.
    return 7;
  }
  void OnDecoderImplementationName(const char* name) override { implementation = name; }

  std::vector<uint32_t> timestamps;
  std::vector<int64_t> render_times;
  std::vector<int64_t> ntp_times;
  std::vector<VideoRotation> rotations;
  uint64_t reference = 0;
  std::string implementation;
};

// Members are built in declaration order, so the clock and timing exist before the callback that
// points to them, and the fake before its wrapper. The wrapper is told the fake is external, since
// the fixture owns it.
class GenericDecoderTest : public ::testing::Test {
 protected:
  GenericDecoderTest() : clock_(1000000), timing_(&clock_), callback_(&timing_, &clock_) {
    callback_.SetUserReceiveCallback(&rendered_);
    decoder_.RegisterDecodeCompleteCallback(&callback_);
  }

  // GetTimings fills seven outputs at once, of which the tests need the decode time alone.
  int DecodeTimeMs() {
    int decode, max_decode, current, target, jitter, min_playout, render;
    timing_.GetTimings(&decode, &max_decode, &current, &target, &jitter, &min_playout, &render);
    return decode;
  }

  SimulatedClock clock_;
  VCMTiming timing_;
  VCMDecodedFrameCallback callback_;
  HoldingDecoder fake_;
  VCMGenericDecoder decoder_{&fake_, true};
  Rendered rendered_;
};

TEST_F(GenericDecoderTest, APictureGetsItsFramesRenderTimeRotationAndDecodeTime) {
  ASSERT_EQ(decoder_.Decode(TestFrame(3000, 1234, kVideoRotation_90), clock_.TimeInMilliseconds()), 0);
  clock_.AdvanceTimeMilliseconds(6);
  fake_.Flush();
  EXPECT_EQ(rendered_.timestamps, std::vector<uint32_t>{3000});
  EXPECT_EQ(rendered_.render_times, std::vector<int64_t>{1234});
  EXPECT_EQ(rendered_.rotations, std::vector<VideoRotation>{kVideoRotation_90});
  EXPECT_EQ(DecodeTimeMs(), 6);  // measured from the decode start
  EXPECT_EQ(rendered_.implementation, "holding");

  // The clock stands still between this decode and the flush, so a measured time would be 0 and
  // the 11 can come only from the argument.
  decoder_.Decode(TestFrame(6000, 1267), clock_.TimeInMilliseconds());
  fake_.Flush(11);  // the decoder's own figure wins
  EXPECT_EQ(DecodeTimeMs(), 11);
}

// Decoders hand back only the RTP timestamp; the capture time the frame's
// packets carried must still reach the picture.
TEST_F(GenericDecoderTest, APictureCarriesItsFramesNtpTime) {
  // Both frames are inside before either picture comes out, so remembering just the latest NTP
  // time would give the first picture the wrong one.
  ASSERT_EQ(decoder_.Decode(TestFrame(3000, 1234, kVideoRotation_0, 987654), clock_.TimeInMilliseconds()), 0);
  ASSERT_EQ(decoder_.Decode(TestFrame(6000, 1267, kVideoRotation_0, 987687), clock_.TimeInMilliseconds()), 0);
  fake_.Flush();
  EXPECT_EQ(rendered_.timestamps, (std::vector<uint32_t>{3000, 6000}));
  EXPECT_EQ(rendered_.ntp_times, (std::vector<int64_t>{987654, 987687}));
}

// Frames 0 to 40 go in with no picture coming out, so recording the last one pushes out timestamp
// 0. The flush still delivers 41 pictures: the first finds no entry and is dropped with one
// warning, and 3000 to 120000 are rendered.
TEST_F(GenericDecoderTest, MoreThanFortyFramesInsideLoseTheOldest) {
  test::LogCapture logs;
  for (uint32_t i = 0; i < 41; ++i) {
    decoder_.Decode(TestFrame(i * 3000, i), clock_.TimeInMilliseconds());
  }
  fake_.Flush();
  EXPECT_EQ(logs.Count("Too many frames backed up in the decoder, dropping this one."), 1u);
  ASSERT_EQ(rendered_.timestamps.size(), 40u);
  EXPECT_EQ(rendered_.timestamps.front(), 3000u);
  EXPECT_EQ(rendered_.timestamps.back(), 40u * 3000);
  // Each picture still has its own frame's data, not a reused entry's.
  for (size_t i = 0; i < rendered_.render_times.size(); ++i) {
    // Frame i was given render time i, and frame 0 is gone, so position 0 must show 1 and position
    // 39 must show 40.
    EXPECT_EQ(rendered_.render_times[i], static_cast<int64_t>(i + 1));
  }
  for (const auto& line : logs.lines()) {
    if (line.message.find("Too many frames") != std::string::npos) {
      EXPECT_EQ(line.severity, LS_WARNING);
    }
  }
}

// Any result but 0 must remove the frame's entry at once, and a negative one must also log the
// timestamp and code. The flush after each decode shows whether the entry survived, because a
// picture without one ends in the warning about backed-up frames.
TEST_F(GenericDecoderTest, ResultsThatForgetTheFrame) {
  struct Case {
    const char* name;
    int32_t result;
    bool rendered;
    bool failure_line;
  } cases[] = {
      {"decoded: the picture comes", 0, true, false},
      {"no output: entry removed", 1, false, false},
      {"slice loss wanted: entry removed", 2, false, false},
      {"failure: warned and removed", -1, false, true},
      {"failure wanting a slice loss: warned and removed", -12, false, true},
  };
  uint32_t ts = 0;
  for (const auto& c : cases) {
    // A fresh capture for each case, so a line logged by an earlier one cannot satisfy the checks.
    test::LogCapture logs;
    rendered_.timestamps.clear();
    fake_.result = c.result;
    // Each case has its own timestamp; the first failure, fourth in the table, is logged with
    // 12000 and -1.
    ts += 3000;
    EXPECT_EQ(decoder_.Decode(TestFrame(ts, 0), 0), c.result) << c.name;
    fake_.Flush();  // a picture that comes anyway finds no entry
    EXPECT_EQ(rendered_.timestamps.size(), c.rendered ? 1u : 0u) << c.name;
    EXPECT_EQ(logs.Contains("Too many frames backed up"), !c.rendered) << c.name;
    const std::string line = "Failed to decode frame with timestamp " + std::to_string(ts) +
                             ", error code: " + std::to_string(c.result);
    EXPECT_EQ(logs.Contains(line), c.failure_line) << c.name;
  }
}

TEST_F(GenericDecoderTest, CallbackNoticesAndQueries) {
  EXPECT_EQ(callback_.ReceivedDecodedReferenceFrame(42), 7);
  EXPECT_EQ(rendered_.reference, 42u);
  EXPECT_EQ(callback_.ReceivedDecodedFrame(77), 0);
  EXPECT_EQ(callback_.LastReceivedPictureID(), 77u);
  EXPECT_EQ(callback_.Pop(123), VCM_GENERAL_ERROR);
  EXPECT_EQ(callback_.UserReceiveCallback(), &rendered_);

  // From here the callback has no receiver: a reference notice answers -1, and a decoded picture
  // goes nowhere without a crash.
  callback_.SetUserReceiveCallback(nullptr);
  EXPECT_EQ(callback_.ReceivedDecodedReferenceFrame(1), -1);
  decoder_.Decode(TestFrame(3000, 0), 0);
  fake_.Flush();  // decoded, with nobody to render it
  EXPECT_TRUE(rendered_.timestamps.empty());

  EXPECT_TRUE(decoder_.External());
  EXPECT_FALSE(decoder_.PrefersLateDecoding());
  decoder_.Release();
  EXPECT_EQ(fake_.releases, 1);
}

// Both wrappers end with their scope, before the flags are read. The flags are declared ahead of
// the external decoder, so they still exist when its own destructor sets one at the end of the
// test.
TEST(GenericDecoderOwnershipTest, OnlyADecoderThatIsNotExternalIsDeleted) {
  test::LogCapture logs;
  bool internal_deleted = false;
  bool external_deleted = false;
  HoldingDecoder* internal = new HoldingDecoder(&internal_deleted);
  HoldingDecoder external(&external_deleted);
  { VCMGenericDecoder wrapper(internal); }
  { VCMGenericDecoder wrapper(&external, true); }
  EXPECT_TRUE(internal_deleted);
  EXPECT_FALSE(external_deleted);
  size_t ctor = 0, dtor = 0;
  for (const auto& line : logs.lines()) {
    if (line.message == "VCMGenericDecoder ctor" && line.severity == LS_VERBOSE) ++ctor;
    if (line.message == "~VCMGenericDecoder dtor" && line.severity == LS_VERBOSE) ++dtor;
  }
  EXPECT_EQ(ctor, 2u);
  EXPECT_EQ(dtor, 2u);
}

}  // namespace generic_decoder_test
}  // namespace vesmo
