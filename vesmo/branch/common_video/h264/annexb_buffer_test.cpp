/*
 * Builds Annex B buffers from small fixed NAL units and checks format detection, format creation
 * and conversion to length-prefixed samples. AnnexB assembles the input and LengthPrefixed the
 * expected output from the same units, so a case reads as a list of units in and units out. Error
 * paths are recognised by their log lines as well as by the result.
 */
#include "vesmo/branch/common_video/h264/annexb_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

using Bytes = std::vector<uint8_t>;

// The reader looks only at the low five bits of the first byte to tell the types apart: 0x67 gives
// 7, 0x68 gives 8 and 0x09 gives 9.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kAud = {0x09, 0xF0};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x21};
const Bytes kSlice = {0x41, 0x9A, 0x21};
const Bytes kSei = {0x06, 0x05, 0x01};

// With short codes a unit must not end in a zero byte, because the reader would count that zero as
// part of the next start code.
Bytes AnnexB(std::initializer_list<Bytes> units, bool short_codes = false) {
  Bytes out;
  for (const auto& u : units) {
    if (!short_codes) {
      out.push_back(0);
    }
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

// Only the lowest length byte is filled in, so units must be shorter than 256 bytes.
Bytes LengthPrefixed(std::initializer_list<Bytes> units) {
  Bytes out;
  for (const auto& u : units) {
    out.insert(out.end(), {0, 0, 0, static_cast<uint8_t>(u.size())});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

TEST(AnnexBBufferTest, FormatDetectionAndCreation) {
  // Detection and creation can differ. Detection looks no further than the SPS, so a missing PPS
  // or an SPS cut short shows up only in creation. Detection also insists on a 4-byte start code,
  // while creation reads 3-byte codes too.
  struct Case {
    const char* name;
    Bytes buffer;
    bool has_format;
    const char* error;  // of the creation, empty when a format is made
  } cases[] = {
      {"sps_pps_idr", AnnexB({kSps, kPps, kIdr}), true, ""},
      {"aud_then_sps", AnnexB({kAud, kSps, kPps, kIdr}), true, ""},
      {"delta_frame", AnnexB({kSlice}), false, "Failed to read SPS"},
      {"sei_before_sps", AnnexB({kSei, kSps, kPps}), false, "Failed to read SPS"},
      {"aud_then_slice", AnnexB({kAud, kSlice}), false, "Failed to read SPS"},
      {"sps_without_pps", AnnexB({kSps, kIdr}), true, "Failed to read PPS"},
      {"short_sps", AnnexB({Bytes{0x67, 0x42}, kPps}), true, "Failed to create video format description."},
      {"three_byte_start_code", AnnexB({kSps, kPps}, true), false, ""},
      {"start_code_alone", Bytes{0, 0, 0, 1}, false, "Failed to read SPS"},
  };
  for (const auto& c : cases) {
    test::LogCapture logs;
    EXPECT_EQ(H264AnnexBBufferHasVideoFormatDescription(c.buffer.data(), c.buffer.size()), c.has_format) << c.name;
    auto format = CreateVideoFormatDescription(c.buffer.data(), c.buffer.size());
    if (std::string(c.error).empty()) {
      // Has to be an ASSERT, since the next lines dereference the format.
      ASSERT_TRUE(format) << c.name;
      EXPECT_EQ(format->sps(), kSps) << c.name;
      EXPECT_EQ(format->pps(), kPps) << c.name;
    } else {
      EXPECT_FALSE(format) << c.name;
      EXPECT_TRUE(logs.Contains(c.error)) << c.name;
    }
  }
}

TEST(AnnexBBufferTest, SampleHoldsTheUnitsAfterTheParameterSetsWithLengths) {
  struct Case {
    const char* name;
    Bytes buffer;
    Bytes sample;
  } cases[] = {
      {"key_frame", AnnexB({kSps, kPps, kSei, kIdr}), LengthPrefixed({kSei, kIdr})},
      {"key_frame_with_delimiter", AnnexB({kAud, kSps, kPps, kIdr}), LengthPrefixed({kIdr})},
      {"delta_frame_keeps_its_delimiter", AnnexB({kAud, kSlice}), LengthPrefixed({kAud, kSlice})},
      {"three_byte_start_codes", AnnexB({kSlice, kSlice}, true), LengthPrefixed({kSlice, kSlice})},
  };
  for (const auto& c : cases) {
    std::unique_ptr<platform::video::H264Sample> sample;
    ASSERT_TRUE(H264AnnexBBufferToSample(c.buffer.data(), c.buffer.size(), &sample)) << c.name;
    EXPECT_EQ(sample->bytes(), c.sample) << c.name;
  }
}

TEST(AnnexBBufferTest, NothingLeftToDecodeIsNoSample) {
  test::LogCapture logs;
  std::unique_ptr<platform::video::H264Sample> sample;
  // Here both units are skipped as parameter sets, so no bytes remain. The noise below has no
  // start code and so yields no units at all; both end in the same error line.
  const Bytes only_sets = AnnexB({kSps, kPps});
  EXPECT_FALSE(H264AnnexBBufferToSample(only_sets.data(), only_sets.size(), &sample));
  const Bytes noise = {1, 2, 3, 4, 5};
  EXPECT_FALSE(H264AnnexBBufferToSample(noise.data(), noise.size(), &sample));
  EXPECT_FALSE(sample);
  EXPECT_EQ(logs.Count("Failed to create sample buffer."), 2u);
}

}  // namespace
}  // namespace vesmo
