/*
 * Checks the Opus decoder's sample counts, speech types and refusals at 8000, 16000 and 48000 Hz.
 * Two sources of payloads feed it: hand-built bytes, where only the header or flag bits matter,
 * and packets from a real libopus encoder, where audio must decode. Durations are expected per
 * channel and decode results as totals over the channels. Several tests depend on call order,
 * because concealment follows the length and type of what the same decoder handled last.
 */
#include "vesmo/modules/audio_coding/codecs/opus/audio_decoder_opus.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <memory>
#include <vector>

#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace audio_decoder_opus_test {

// Builds the first byte of an Opus packet: config (0 to 31) in the top five bits, the stereo flag
// in bit 2, the frame count code (0 to 3) in the low two. Toc(9, false, 0) is 0x48 and Toc(31,
// true, 0) is 0xfc.
constexpr uint8_t Toc(int config, bool stereo, int code) {
  return static_cast<uint8_t>(config << 3 | (stereo ? 4 : 0) | code);
}
constexpr int kSilkNb10 = 0, kSilkNb20 = 1, kSilkWb10 = 8, kSilkWb20 = 9, kSilkWb40 = 10, kCeltFb20 = 31;

// Packets made by libopus itself, so the decoder is not read back against
// our own encoder.
class RawOpus {
 public:
  RawOpus(int rate, int channels, int bitrate = 32000) : rate_(rate), channels_(channels) {
    int error = 0;
    encoder_ = opus_encoder_create(rate, channels, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitrate));
  }
  ~RawOpus() { opus_encoder_destroy(encoder_); }
  // Both settings are needed: libopus adds redundancy only when in-band FEC is on and the expected
  // loss is above zero, and even then it decides packet by packet.
  void EnableFec(int loss_percent) {
    opus_encoder_ctl(encoder_, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(encoder_, OPUS_SET_PACKET_LOSS_PERC(loss_percent));
  }

  // The next packet of ms milliseconds of a voiced tone.
  std::vector<uint8_t> Packet(int ms) {
    // Samples per channel: 20 ms at 16000 Hz is 320. The buffer holds n for each channel,
    // interleaved.
    const int n = rate_ / 1000 * ms;
    std::vector<int16_t> pcm(static_cast<size_t>(n * channels_));
    // t_ runs on across packets, so the tone has no phase jump at packet borders. The two sines
    // peak at 9000 together at most, well inside int16_t.
    for (int i = 0; i < n; ++i, ++t_) {
      const double v = 6000 * std::sin(2 * M_PI * 180 * t_ / rate_) + 3000 * std::sin(2 * M_PI * 540 * t_ / rate_);
      for (int c = 0; c < channels_; ++c) pcm[static_cast<size_t>(i * channels_ + c)] = static_cast<int16_t>(v);
    }
    std::vector<uint8_t> out(1500);
    const int bytes = opus_encode(encoder_, pcm.data(), n, out.data(), static_cast<opus_int32>(out.size()));
    // An encoder error gives an empty vector, not a negative size.
    out.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
    return out;
  }

 private:
  OpusEncoder* encoder_ = nullptr;
  const int rate_;
  const int channels_;
  long t_ = 0;
};

TEST(AudioDecoderOpus, At8000HzConcealsTheDefault20MsAndDecodesAtMost960) {
  AudioDecoderOpus decoder(1, 8000);
  EXPECT_EQ(decoder.SampleRateHz(), 8000);
  EXPECT_EQ(decoder.Channels(), 1u);
  EXPECT_EQ(decoder.MaxFrameSizePerChannel(), 960u);
  EXPECT_TRUE(decoder.HasDecodePlc());
  // With nothing decoded yet, an empty payload stands for 20 ms: 8000 / 1000 * 20 = 160.
  EXPECT_EQ(decoder.PacketDuration(nullptr, 0), 160);
  std::vector<int16_t> out(960);
  // Starts as the value not expected, so the check below shows that Decode wrote it.
  AudioDecoder::SpeechType type = AudioDecoder::kComfortNoise;
  EXPECT_EQ(decoder.Decode(nullptr, 0, 8000, out.size() * sizeof(int16_t), out.data(), &type), 160);
  EXPECT_EQ(type, AudioDecoder::kSpeech);
}

TEST(AudioDecoderOpus, PacketDurationsAtTheDecodersRate) {
  struct Row {
    const char* name;
    int rate;
    size_t channels;
    std::vector<uint8_t> payload;
    int expected;
  };
  // The first byte and the decoder's rate settle the duration; the 1 and 2 after it are filler.
  // The stereo flag does not double the result. In the last row, code 3 calls for a frame count
  // byte that the one-byte payload lacks.
  const Row rows[] = {
      {"8000 Hz, 20 ms: 160", 8000, 1, {Toc(kSilkNb20, false, 0), 1, 2}, 160},
      {"8000 Hz, 10 ms: 80 is unknown, 0", 8000, 1, {Toc(kSilkNb10, false, 0), 1, 2}, 0},
      {"16000 Hz, 40 ms: 640", 16000, 1, {Toc(kSilkWb40, false, 0), 1, 2}, 640},
      {"16000 Hz stereo, 10 ms: 160 per channel", 16000, 2, {Toc(kSilkWb10, true, 0), 1, 2}, 160},
      {"48000 Hz, 20 ms: 960", 48000, 2, {Toc(kCeltFb20, true, 0), 1, 2}, 960},
      {"invalid: 0", 48000, 1, {Toc(kSilkWb20, false, 3)}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AudioDecoderOpus decoder(row.channels, row.rate);
    EXPECT_EQ(decoder.PacketDuration(row.payload.data(), row.payload.size()), row.expected);
  }
}

TEST(AudioDecoderOpus, RedundancyFlagsAt16000Hz) {
  struct Row {
    const char* name;
    size_t channels;
    std::vector<uint8_t> payload;
    bool fec;
    int redundant_duration;
  };
  // In a SILK payload each channel starts with one voice flag per 20 ms (one for 10 ms), then its
  // redundancy flag, from the top bit down. Mono 40 ms has voice at 0x80 and 0x40, redundancy at
  // 0x20. Stereo 20 ms has 0x80 and 0x40 for the first channel, 0x20 and 0x10 for the second, so
  // 0xa0 is voice only. The "top bit set" row means the first byte: that is CELT, which carries no
  // such flags, so 0x7f counts for nothing.
  const Row rows[] = {
      {"mono, one 40 ms frame: 0x20", 1, {Toc(kSilkWb40, false, 0), 0x20, 0}, true, 640},
      {"mono, one 40 ms frame: 0x40 alone is no flag", 1, {Toc(kSilkWb40, false, 0), 0x40, 0}, false, 0},
      {"mono, 20 ms: 0x40", 1, {Toc(kSilkWb20, false, 0), 0x40, 0}, true, 320},
      {"mono, 10 ms: 0x40", 1, {Toc(kSilkWb10, false, 0), 0x40, 0}, true, 160},
      {"top bit set: false", 1, {Toc(kCeltFb20, false, 0), 0x7f, 0}, false, 0},
      {"stereo, 20 ms: second channel 0x10", 2, {Toc(kSilkWb20, true, 0), 0x10, 0}, true, 320},
      {"stereo, 20 ms: first channel 0x40", 2, {Toc(kSilkWb20, true, 0), 0x40, 0}, true, 320},
      {"stereo, 40 ms: second channel 0x04", 2, {Toc(kSilkWb40, true, 0), 0x04, 0}, true, 640},
      {"stereo, 20 ms: voice flags only", 2, {Toc(kSilkWb20, true, 0), 0xa0, 0}, false, 0},
      {"empty: false", 1, {}, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AudioDecoderOpus decoder(row.channels, 16000);
    EXPECT_EQ(decoder.PacketHasFec(row.payload.data(), row.payload.size()), row.fec);
    EXPECT_EQ(decoder.PacketDurationRedundant(row.payload.data(), row.payload.size()), row.redundant_duration);
  }
}

TEST(AudioDecoderOpus, DecodesAtItsRateAndConcealsTheLastFrameLength) {
  struct Row {
    const char* name;
    int rate;
    int channels;
    int ms;
  };
  const Row rows[] = {
      {"48000 Hz stereo, 20 ms", 48000, 2, 20},
      {"16000 Hz mono, 40 ms", 16000, 1, 40},
      {"16000 Hz stereo, 60 ms", 16000, 2, 60},
      {"8000 Hz mono, 10 ms", 8000, 1, 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawOpus source(row.rate, row.channels);
    AudioDecoderOpus decoder(static_cast<size_t>(row.channels), row.rate);
    std::vector<int16_t> out(decoder.MaxFrameSizePerChannel() * static_cast<size_t>(row.channels));
    const size_t room = out.size() * sizeof(int16_t);
    const int per_channel = row.rate / 1000 * row.ms;
    AudioDecoder::SpeechType type;
    for (int i = 0; i < 3; ++i) {
      const std::vector<uint8_t> packet = source.Packet(row.ms);
      ASSERT_FALSE(packet.empty());
      EXPECT_EQ(decoder.Decode(packet.data(), packet.size(), row.rate, room, out.data(), &type),
                per_channel * row.channels);
      EXPECT_EQ(type, AudioDecoder::kSpeech);
    }
    // The length now comes from the last packet, no longer from the 20 ms default; the 40, 60 and
    // 10 ms rows tell the two apart.
    EXPECT_EQ(decoder.PacketDuration(nullptr, 0), per_channel);
    EXPECT_EQ(decoder.Decode(nullptr, 0, row.rate, room, out.data(), &type), per_channel * row.channels);
    // DecodePlc takes no buffer size, so two frames must fit in out. The 60 ms stereo row fills it
    // exactly: 2 * 960 * 2 = 3840 samples. A longer frame in a new row would write past the end.
    EXPECT_EQ(decoder.DecodePlc(2, out.data()), static_cast<size_t>(2 * per_channel * row.channels));
  }
}

TEST(AudioDecoderOpus, RedundantDecodeGivesOneFrameOfThePacketBefore) {
  RawOpus source(16000, 1);
  source.EnableFec(20);
  AudioDecoderOpus decoder(1, 16000);
  std::vector<int16_t> out(1920);
  const size_t room = out.size() * sizeof(int16_t);
  AudioDecoder::SpeechType type;
  int with_fec = 0;
  for (int i = 0; i < 50; ++i) {
    const std::vector<uint8_t> packet = source.Packet(20);
    if (!decoder.PacketHasFec(packet.data(), packet.size())) {
      // Without redundancy the payload decodes as itself.
      EXPECT_EQ(decoder.DecodeRedundant(packet.data(), packet.size(), 16000, room, out.data(), &type), 320);
      continue;
    }
    ++with_fec;
    EXPECT_EQ(decoder.PacketDurationRedundant(packet.data(), packet.size()), 320);
    // Redundant decode goes before the packet's own decode, the order a receiver uses to fill the
    // gap ahead of it. Only the lengths are compared, not the audio.
    EXPECT_EQ(decoder.DecodeRedundant(packet.data(), packet.size(), 16000, room, out.data(), &type), 320);
    EXPECT_EQ(decoder.Decode(packet.data(), packet.size(), 16000, room, out.data(), &type), 320);
  }
  // Keeps the test from passing on the fallback branch alone, should the encoder stop adding
  // redundancy.
  EXPECT_GE(with_fec, 15);
}

TEST(AudioDecoderOpus, OneBytePayloadIsComfortNoise) {
  AudioDecoderOpus decoder(1, 48000);
  std::vector<int16_t> out(5760);
  const size_t room = out.size() * sizeof(int16_t);
  AudioDecoder::SpeechType type = AudioDecoder::kSpeech;
  // A header with no frame data after it. The config still gives the length: 20 ms at 48000 Hz is
  // 960.
  const uint8_t header_only[] = {Toc(kSilkWb20, false, 0)};
  EXPECT_EQ(decoder.Decode(header_only, 1, 48000, room, out.data(), &type), 960);
  EXPECT_EQ(type, AudioDecoder::kComfortNoise);
  // Comfort noise lasts through concealment until the state is reset.
  EXPECT_EQ(decoder.Decode(nullptr, 0, 48000, room, out.data(), &type), 960);
  EXPECT_EQ(type, AudioDecoder::kComfortNoise);
  decoder.Reset();
  EXPECT_EQ(decoder.Decode(nullptr, 0, 48000, room, out.data(), &type), 960);
  EXPECT_EQ(type, AudioDecoder::kSpeech) << "a reset ends comfort noise";
}

TEST(AudioDecoderOpus, RefusesWhatItCannotDecode) {
  // Declared ahead of the decoders so that messages logged by their constructors are captured too.
  test::LogCapture log;
  RawOpus source(16000, 1);
  AudioDecoderOpus decoder(1, 16000);
  std::vector<int16_t> out(1920);
  AudioDecoder::SpeechType type;
  const std::vector<uint8_t> packet = source.Packet(40);
  // 40 ms at 16000 Hz is 640 samples, so this room is one sample short.
  EXPECT_EQ(decoder.Decode(packet.data(), packet.size(), 16000, 639 * sizeof(int16_t), out.data(), &type), -1)
      << "640 samples do not fit";
  EXPECT_EQ(decoder.Decode(packet.data(), packet.size(), 48000, out.size() * 2, out.data(), &type), -1);
  EXPECT_TRUE(log.Contains("Check failed: sample_rate_hz == sample_rate_hz_"));
  // Code 3 with a count byte of zero frames is not a valid packet.
  const uint8_t broken[] = {Toc(kSilkWb20, false, 3), 0};
  EXPECT_EQ(decoder.Decode(broken, sizeof(broken), 16000, out.size() * 2, out.data(), &type), -1);

  // At 8000 Hz a 10 ms payload has an unknown duration (80 is below 120), so
  // it needs room for 120 ms, not for what it turns out to hold.
  RawOpus narrow(8000, 1);
  AudioDecoderOpus decoder8k(1, 8000);
  const std::vector<uint8_t> short_packet = narrow.Packet(10);
  ASSERT_EQ(decoder8k.PacketDuration(short_packet.data(), short_packet.size()), 0);
  std::vector<int16_t> small(41, 0x5555);  // 40 samples of room and a guard
  EXPECT_EQ(decoder8k.Decode(short_packet.data(), short_packet.size(), 8000, 40 * sizeof(int16_t), small.data(),
                             &type),
            -1);
  EXPECT_EQ(small[40], 0x5555);
  // The redundant path must respect the room as well, including when it falls back to decoding the
  // payload itself.
  EXPECT_EQ(decoder8k.DecodeRedundant(short_packet.data(), short_packet.size(), 8000, 40 * sizeof(int16_t),
                                      small.data(), &type),
            -1);
  EXPECT_EQ(small[40], 0x5555);
  std::vector<int16_t> room(960);
  EXPECT_EQ(decoder8k.Decode(short_packet.data(), short_packet.size(), 8000, room.size() * sizeof(int16_t),
                             room.data(), &type),
            80);

  // Opus has no 44100 Hz rate, so creation fails and dec_state_ stays null. The calls below check
  // that such a decoder returns errors or zeros.
  AudioDecoderOpus unusable(1, 44100);
  EXPECT_TRUE(log.Contains("Check failed: 0 == WebRtcOpus_DecoderCreate("));
  EXPECT_EQ(unusable.Decode(packet.data(), packet.size(), 44100, out.size() * 2, out.data(), &type), -1);
  EXPECT_EQ(unusable.PacketDuration(packet.data(), packet.size()), 0);
  EXPECT_EQ(unusable.DecodePlc(1, out.data()), 0u);
  // No result to compare: the call only has to return with a null state.
  unusable.Reset();
}

}  // namespace audio_decoder_opus_test
}  // namespace vesmo
