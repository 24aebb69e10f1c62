/*
 * Checks the two halves of the encoder factory with tables: codec type to kind, and kind to
 * encoder. The second table also pins the log line of each kind, since a kind without an encoder
 * may warn or stay silent.
 */
#include "vesmo/video/video_encoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "vesmo/modules/video_coding/codecs/h264/h264_encoder_impl.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

// A codec type and the kind it should map to.
struct KindCase {
  const char* name;
  VideoCodecType codec_type;
  VideoEncoderFactory::EncoderType kind;
};
std::ostream& operator<<(std::ostream& os, const KindCase& c) { return os << c.name; }

class EncoderKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(EncoderKindTest, MapsCodecTypeToKind) {
  EXPECT_EQ(GetParam().kind, VideoEncoderFactory::CodecToEncoderType(GetParam().codec_type));
}

// The value 42 is cast in without being a listed codec type, so it lands in the default branch
// like H.265 and I420.
INSTANTIATE_TEST_SUITE_P(
    Table, EncoderKindTest,
    ::testing::Values(KindCase{"Type0IsKind2", kVideoCodecVP8, VideoEncoderFactory::kVp8},
                      KindCase{"Type1IsKind3", kVideoCodecVP9, VideoEncoderFactory::kVp9},
                      KindCase{"H264IsKind0", kVideoCodecH264, VideoEncoderFactory::kH264},
                      KindCase{"H265IsUnsupported", kVideoCodecH265, VideoEncoderFactory::kUnsupportedCodec},
                      KindCase{"I420IsUnsupported", kVideoCodecI420, VideoEncoderFactory::kUnsupportedCodec},
                      KindCase{"UnknownIsUnsupported", static_cast<VideoCodecType>(42),
                               VideoEncoderFactory::kUnsupportedCodec}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// The kind is a plain integer so that 1, which has no enumerator, can be passed.
struct CreateCase {
  const char* name;
  int kind;
  bool creates;
  const char* info_line;     // null: none expected
  const char* warning_line;  // null: none expected
};
std::ostream& operator<<(std::ostream& os, const CreateCase& c) { return os << c.name; }

class EncoderCreateTest : public ::testing::TestWithParam<CreateCase> {};

TEST_P(EncoderCreateTest, CreatesOnlyTheSoftwareH264Encoder) {
  const CreateCase& c = GetParam();
  // Must exist before Create is called, or the lines under test would be missed.
  test::LogCapture log;
  // Takes ownership of the new encoder and deletes it at the end of the test.
  std::unique_ptr<VideoEncoder> encoder(
      VideoEncoderFactory::Create(static_cast<VideoEncoderFactory::EncoderType>(c.kind)));
  EXPECT_EQ(c.creates, encoder != nullptr);
  const size_t h264_lines = log.Count("Create H264 Software Encode.");
  const size_t warnings = log.Count("No internal encode of this type exists.");
  // Each line must come exactly once or not at all, so a wrong extra line fails too.
  EXPECT_EQ(c.info_line ? 1u : 0u, h264_lines);
  EXPECT_EQ(c.warning_line ? 1u : 0u, warnings);
  // Checks the concrete class, not just that something was created.
  if (encoder) { EXPECT_NE(nullptr, dynamic_cast<H264EncoderImpl*>(encoder.get())); }
}

// Kinds 1 to 3 warn and give null; kind 4 gives null without any line.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EncoderCreateTest,
    ::testing::Values(CreateCase{"Kind0IsH264", 0, true, "Create H264 Software Encode.", nullptr},
                      CreateCase{"Kind1HasNone", 1, false, nullptr, "No internal encode of this type exists."},
                      CreateCase{"Kind2HasNone", 2, false, nullptr, "No internal encode of this type exists."},
                      CreateCase{"Kind3HasNone", 3, false, nullptr, "No internal encode of this type exists."},
                      CreateCase{"Kind4IsSilent", 4, false, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesmo
