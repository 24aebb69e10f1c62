/*
 * Exercises the Opus layer in two ways: real round trips through libopus, and handwritten packets
 * whose header bytes are built with Toc. The round trips feed a sine from Tone through the Encoder
 * and Decoder wrappers, which own one instance each and free it at scope end. The handwritten
 * packets drive the duration and redundancy queries, which look at header and flag bits, so their
 * bodies need not be decodable audio. Several tests depend on call order, because a decoder
 * remembers its last frame length and its comfort-noise mark.
 */
#include "vesmo/branch/modules/audio_coding/codecs/opus/opus_interface.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <vector>

namespace vesmo {
namespace {

// TOC byte: configuration (frame length and mode), stereo flag, frame count code.
constexpr uint8_t Toc(int config, bool stereo, int code) {
  // Toc(9, false, 0) is 9 << 3 = 0x48; a stereo flag makes it 0x4c, and code 3 makes the mono one
  // 0x4b, which announces a count byte after it.
  return static_cast<uint8_t>(config << 3 | (stereo ? 4 : 0) | code);
}
// Configurations by mode and frame length.
constexpr int kSilkNb10 = 0, kSilkNb20 = 1, kSilkWb10 = 8, kSilkWb20 = 9, kSilkWb40 = 10, kSilkWb60 = 11;
// Configurations from 16 up are CELT only, and 16 << 3 is 0x80, so the top bit alone tells them
// from SILK and hybrid packets. WebRtcOpus_PacketHasFec relies on that.
constexpr int kHybridSwb20 = 13, kCeltFb20 = 31, kCeltNb2_5 = 16;

// Returns interleaved samples, so the size is per-channel length times channels: 20 ms of stereo
// at 16000 Hz is 320 * 2 = 640 values. The first channel is a 300 Hz sine and the second 400 Hz,
// so the two differ.
std::vector<int16_t> Tone(int sample_rate_hz, size_t channels, int ms) {
  const size_t n = static_cast<size_t>(sample_rate_hz / 1000 * ms);
  std::vector<int16_t> out(n * channels);
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < channels; ++c) {
      out[i * channels + c] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * (300.0 + 100 * c) * i / sample_rate_hz));
    }
  }
  return out;
}

// Should creation fail, inst stays null and the destructor's call merely returns -1. The
// expectation does not stop the test, though, so the body still runs with a null instance.
struct Decoder {
  Decoder(size_t channels, int rate) { EXPECT_EQ(WebRtcOpus_DecoderCreate(&inst, channels, rate), 0); }
  ~Decoder() { WebRtcOpus_DecoderFree(inst); }
  OpusDecInst* inst = nullptr;
};

struct Encoder {
  Encoder(size_t channels, int rate, int application = 0) {
    EXPECT_EQ(WebRtcOpus_EncoderCreate(&inst, channels, application, rate), 0);
  }
  ~Encoder() { WebRtcOpus_EncoderFree(inst); }
  OpusEncInst* inst = nullptr;
};

// Each row sends one 20 ms tone through a fresh pair and checks that the packet query and the
// decoder agree on its length.
TEST(OpusInterface, EncodesAndDecodesAtEachRate) {
  struct Row {
    const char* name;
    int rate;
    size_t channels;
  };
  const Row rows[] = {
      {"48000 Hz mono", 48000, 1},
      {"48000 Hz stereo", 48000, 2},
      {"16000 Hz mono", 16000, 1},
      {"16000 Hz stereo", 16000, 2},
      {"8000 Hz mono", 8000, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Encoder encoder(row.channels, row.rate);
    Decoder decoder(row.channels, row.rate);
    ASSERT_EQ(WebRtcOpus_SetBitRate(encoder.inst, 32000), 0);
    const std::vector<int16_t> audio = Tone(row.rate, row.channels, 20);
    uint8_t packet[1500];
    const int bytes = WebRtcOpus_Encode(encoder.inst, audio.data(), audio.size() / row.channels, sizeof(packet), packet);
    // Two bytes or fewer would be a header-only packet, and the checks below need a coded frame.
    ASSERT_GT(bytes, 2);
    // The packet is a plain Opus packet of one 20 ms frame at any rate.
    EXPECT_EQ(opus_packet_get_nb_samples(packet, bytes, 48000), 960);

    // One fiftieth of a second is 20 ms: 960 samples at 48000 Hz, 160 at 8000 Hz.
    const int per_channel = row.rate / 50;
    EXPECT_EQ(WebRtcOpus_DurationEst(decoder.inst, packet, bytes), per_channel);
    std::vector<int16_t> out(static_cast<size_t>(WebRtcOpus_MaxFrameSizePerChannel(decoder.inst)) * row.channels);
    int16_t type = -1;
    EXPECT_EQ(WebRtcOpus_Decode(decoder.inst, packet, bytes, out.data(), &type), per_channel);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(WebRtcOpus_DecoderChannels(decoder.inst), row.channels);
    EXPECT_EQ(WebRtcOpus_DecoderSampleRate(decoder.inst), row.rate);
  }
}

// A fresh decoder has seen no frame, so its first concealment shows the 20 ms starting length.
TEST(OpusInterface, LimitsAndConcealmentFollowTheRate) {
  struct Row {
    const char* name;
    int rate;
    int max_per_channel;
    int first_concealment;
  };
  const Row rows[] = {
      {"48000 Hz: 120 ms is 5760, 20 ms is 960", 48000, 5760, 960},
      {"16000 Hz: 1920 and 320", 16000, 1920, 320},
      {"8000 Hz: 960 and 160", 8000, 960, 160},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Decoder decoder(1, row.rate);
    EXPECT_EQ(WebRtcOpus_MaxFrameSizePerChannel(decoder.inst), row.max_per_channel);
    EXPECT_EQ(WebRtcOpus_PlcDuration(decoder.inst), row.first_concealment);
    EXPECT_EQ(WebRtcOpus_DurationEst(decoder.inst, nullptr, 0), row.first_concealment);
    std::vector<int16_t> out(static_cast<size_t>(row.max_per_channel));
    int16_t type = -1;
    // This stores its own result as the last frame length, which leaves the value unchanged. The
    // 100 frames requested next therefore far exceed the cap: at 16000 Hz, 100 * 320 against 1920.
    EXPECT_EQ(WebRtcOpus_Decode(decoder.inst, nullptr, 0, out.data(), &type), row.first_concealment);
    // Concealment of many frames stops at 120 ms.
    EXPECT_EQ(WebRtcOpus_DecodePlc(decoder.inst, out.data(), 100), row.max_per_channel);
  }
}

// Uses 40 ms, 640 samples at 16000 Hz, so the result cannot be confused with the 20 ms a new
// decoder starts from.
TEST(OpusInterface, ConcealmentTakesTheLastFrameLength) {
  Encoder encoder(1, 16000);
  Decoder decoder(1, 16000);
  const std::vector<int16_t> audio = Tone(16000, 1, 40);
  uint8_t packet[1500];
  const int bytes = WebRtcOpus_Encode(encoder.inst, audio.data(), audio.size(), sizeof(packet), packet);
  ASSERT_GT(bytes, 2);
  std::vector<int16_t> out(1920);
  int16_t type = -1;
  ASSERT_EQ(WebRtcOpus_Decode(decoder.inst, packet, bytes, out.data(), &type), 640);
  EXPECT_EQ(WebRtcOpus_PlcDuration(decoder.inst), 640);
  EXPECT_EQ(WebRtcOpus_Decode(decoder.inst, nullptr, 0, out.data(), &type), 640);
  // The empty decode above stored 640 again, so two lost frames give 2 * 640 = 1280, below the cap
  // of 1920.
  EXPECT_EQ(WebRtcOpus_DecodePlc(decoder.inst, out.data(), 2), 1280);
}

TEST(OpusInterface, PayloadDurationsBoundedTo120To5760Samples) {
  struct Row {
    const char* name;
    int rate;
    std::vector<uint8_t> payload;
    int expected;
  };
  // Only the first byte, and for code 3 the count byte after it, decide these results; the rest is
  // filler. Six frames of 960 samples give exactly 5760, so the upper bound is inclusive, as 120
  // shows for the lower one.
  const Row rows[] = {
      {"8000 Hz, one 20 ms frame: 160", 8000, {Toc(kSilkNb20, false, 0), 0x11, 0x22}, 160},
      {"8000 Hz, one 10 ms frame: 80 is below 120, unknown", 8000, {Toc(kSilkNb10, false, 0), 0x11}, 0},
      {"16000 Hz, one 60 ms frame: 960", 16000, {Toc(kSilkWb60, false, 0), 0x11}, 960},
      {"48000 Hz, one 10 ms frame: 480", 48000, {Toc(kSilkWb10, false, 0), 0x11}, 480},
      {"48000 Hz, two equal 20 ms frames: 1920", 48000, {Toc(kSilkWb20, false, 1), 0x11, 0x22}, 1920},
      {"48000 Hz, 2.5 ms: 120, the lower bound", 48000, {Toc(kCeltNb2_5, false, 0), 0x11}, 120},
      {"48000 Hz, six 20 ms frames: 5760, the upper bound", 48000, {Toc(kCeltFb20, false, 3), 6, 0, 0, 0, 0, 0, 0},
       5760},
      {"code 3 without its count byte: invalid", 48000, {Toc(kSilkWb20, false, 3)}, 0},
      {"code 3 with no frames: invalid", 48000, {Toc(kSilkWb20, false, 3), 0}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Decoder decoder(1, row.rate);
    EXPECT_EQ(WebRtcOpus_DurationEst(decoder.inst, row.payload.data(), row.payload.size()), row.expected);
  }
}

TEST(OpusInterface, RedundancyFlagAtBitFromTheTopOfTheFirstFrame) {
  struct Row {
    const char* name;
    int rate;
    std::vector<uint8_t> payload;
    bool expected;
  };
  // Most rows end in a spare 0 so that the first frame has two bytes; with one byte the answer
  // would be 0 whatever the flags. In the stereo 20 ms rows the bits from the top are voice,
  // redundancy, voice, redundancy, so 0xa0 sets both voice flags and neither redundancy flag.
  const Row rows[] = {
      {"mono 40 ms: flag 0x20", 16000, {Toc(kSilkWb40, false, 0), 0x20, 0}, true},
      {"mono 40 ms: 0x40 is a voice flag", 16000, {Toc(kSilkWb40, false, 0), 0x40, 0}, false},
      {"mono 20 ms: flag 0x40", 16000, {Toc(kSilkWb20, false, 0), 0x40, 0}, true},
      {"mono 10 ms: flag 0x40", 16000, {Toc(kSilkWb10, false, 0), 0x40, 0}, true},
      {"mono 20 ms: 0x20 is not the flag", 16000, {Toc(kSilkWb20, false, 0), 0x20, 0}, false},
      {"mono 60 ms: flag 0x10", 16000, {Toc(kSilkWb60, false, 0), 0x10, 0}, true},
      {"hybrid 20 ms: flag 0x40", 48000, {Toc(kHybridSwb20, false, 0), 0x40, 0}, true},
      {"top bit set (CELT only): never", 16000, {Toc(kCeltFb20, false, 0), 0xff, 0}, false},
      {"stereo 20 ms: second channel's flag 0x10", 16000, {Toc(kSilkWb20, true, 0), 0x10, 0}, true},
      {"stereo 20 ms: first channel's flag 0x40", 16000, {Toc(kSilkWb20, true, 0), 0x40, 0}, true},
      {"stereo 20 ms: 0x20 and 0x80 are voice flags", 16000, {Toc(kSilkWb20, true, 0), 0xa0, 0}, false},
      {"stereo 40 ms: second channel's flag 0x04", 16000, {Toc(kSilkWb40, true, 0), 0x04, 0}, true},
      {"stereo 60 ms: second channel's flag 0x01", 16000, {Toc(kSilkWb60, true, 0), 0x01, 0}, true},
      {"at 8000 Hz the durations read alike: 40 ms, 0x20", 8000, {Toc(kSilkWb40, false, 0), 0x20, 0}, true},
      {"first frame of one byte: false", 16000, {Toc(kSilkWb20, false, 0), 0xff}, false},
      {"only the TOC byte: false", 16000, {Toc(kSilkWb20, false, 0)}, false},
      {"empty: false", 16000, {}, false},
      {"unparsable (code 3, count 0): false", 16000, {Toc(kSilkWb20, false, 3), 0, 0xff, 0xff}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(WebRtcOpus_PacketHasFec(row.payload.data(), row.payload.size(), row.rate), row.expected ? 1 : 0);
  }
  // The length is nonzero here, so the null pointer alone must give 0.
  EXPECT_EQ(WebRtcOpus_PacketHasFec(nullptr, 5, 16000), 0);
}

TEST(OpusInterface, RedundantFrameDuration) {
  struct Row {
    const char* name;
    int rate;
    std::vector<uint8_t> payload;
    int expected;
  };
  // The 8000 Hz row does carry the flag, so its 0 comes from the length check: 10 ms is 80
  // samples, under 120.
  const Row rows[] = {
      {"20 ms with the flag at 16000 Hz: 320", 16000, {Toc(kSilkWb20, false, 0), 0x40, 0}, 320},
      {"40 ms with the flag at 48000 Hz: one frame, 1920", 48000, {Toc(kSilkWb40, false, 0), 0x20, 0}, 1920},
      {"10 ms at 8000 Hz: 80 is below the bound", 8000, {Toc(kSilkNb10, false, 0), 0x40, 0}, 0},
      {"no flag: 0", 16000, {Toc(kSilkWb20, false, 0), 0x00, 0}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(WebRtcOpus_FecDurationEst(row.payload.data(), row.payload.size(), row.rate), row.expected);
  }
}

// One decoder runs through all the steps, and each expected type depends on the steps before it,
// so their order must stay.
TEST(OpusInterface, OneBytePayloadStartsComfortNoiseUntilSpeech) {
  Encoder encoder(1, 48000);
  Decoder decoder(1, 48000);
  const std::vector<int16_t> audio = Tone(48000, 1, 20);
  uint8_t packet[1500];
  const int bytes = WebRtcOpus_Encode(encoder.inst, audio.data(), audio.size(), sizeof(packet), packet);
  ASSERT_GT(bytes, 2);
  std::vector<int16_t> out(5760);
  const uint8_t header_only[] = {Toc(kSilkWb20, false, 0)};
  struct Step {
    const char* name;
    const uint8_t* payload;
    size_t length;
    int16_t type;
  };
  const Step steps[] = {
      {"empty before any 1-byte payload: speech", nullptr, 0, 0},
      {"1-byte payload: comfort noise", header_only, 1, 2},
      {"empty after it: still comfort noise", nullptr, 0, 2},
      {"a real frame: speech again", packet, static_cast<size_t>(bytes), 0},
      {"empty after speech: speech", nullptr, 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Starts at a value that is no audio type, so a decode that failed to write it would show.
    int16_t type = -1;
    EXPECT_GT(WebRtcOpus_Decode(decoder.inst, step.payload, step.length, out.data(), &type), 0);
    EXPECT_EQ(type, step.type);
  }
}

// Some refusals come from the wrapper's own checks and others from libopus; both must reach the
// caller as -1.
TEST(OpusInterface, RefusesWhatTheLibraryCannotTake) {
  OpusEncInst* enc = nullptr;
  OpusDecInst* dec = nullptr;
  // libopus turns down 44100 Hz, whereas three channels, application 2 and the null output pointer
  // are stopped before it is called.
  EXPECT_EQ(WebRtcOpus_EncoderCreate(&enc, 1, 0, 44100), -1);
  EXPECT_EQ(WebRtcOpus_EncoderCreate(&enc, 3, 0, 48000), -1);
  EXPECT_EQ(WebRtcOpus_EncoderCreate(&enc, 1, 2, 48000), -1);
  EXPECT_EQ(WebRtcOpus_EncoderCreate(nullptr, 1, 0, 48000), -1);
  // Still null after the failures, since an instance is stored only on success.
  EXPECT_EQ(enc, nullptr);
  EXPECT_EQ(WebRtcOpus_DecoderCreate(&dec, 1, 44100), -1);
  EXPECT_EQ(WebRtcOpus_DecoderCreate(&dec, 0, 48000), -1);
  EXPECT_EQ(dec, nullptr);
  EXPECT_EQ(WebRtcOpus_EncoderFree(nullptr), -1);
  EXPECT_EQ(WebRtcOpus_DecoderFree(nullptr), -1);
  EXPECT_EQ(WebRtcOpus_SetBitRate(nullptr, 32000), -1);
  EXPECT_EQ(WebRtcOpus_EnableFec(nullptr), -1);

  Encoder encoder(1, 16000);
  // 80 ms at 16000 Hz is 1280 samples, over the wrapper's limit of 960.
  const std::vector<int16_t> audio = Tone(16000, 1, 80);
  uint8_t packet[1500];
  EXPECT_EQ(WebRtcOpus_Encode(encoder.inst, audio.data(), 1280, sizeof(packet), packet), -1)
      << "80 ms is more than one Opus frame";
  // 240 samples are within that limit, so here the refusal has to come from opus_encode.
  EXPECT_EQ(WebRtcOpus_Encode(encoder.inst, audio.data(), 240, sizeof(packet), packet), -1)
      << "15 ms is no Opus frame length";
  EXPECT_EQ(WebRtcOpus_SetComplexity(encoder.inst, 11), -1);

  Decoder decoder(1, 16000);
  std::vector<int16_t> out(1920);
  int16_t type = -1;
  // Code 3 with a count of zero frames, which libopus rejects as invalid.
  const uint8_t broken[] = {Toc(kSilkWb20, false, 3), 0};
  EXPECT_EQ(WebRtcOpus_Decode(decoder.inst, broken, sizeof(broken), out.data(), &type), -1);
  // 320 is the 20 ms starting length at 16000 Hz, as nothing has been decoded successfully.
  EXPECT_EQ(WebRtcOpus_PlcDuration(decoder.inst), 320) << "a failed decode keeps the last frame length";
}

}  // namespace
}  // namespace vesmo
