// The sample-by-sample encoders and decoders: G.711 both laws and L16.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "vesmo/branch/modules/audio_coding/codecs/g711/audio_decoder_pcm.h"
#include "vesmo/branch/modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "vesmo/branch/modules/audio_coding/codecs/g711/g711.h"
#include "vesmo/branch/modules/audio_coding/codecs/pcm16b/audio_decoder_pcm16b.h"
#include "vesmo/branch/modules/audio_coding/codecs/pcm16b/audio_encoder_pcm16b.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

using Factory = std::function<std::unique_ptr<AudioEncoder>(int frame_ms, size_t channels)>;

// One encoder under test with the figures the expected packet sizes and bit rates are worked out
// from, so that the same test body serves all the codecs.
struct Codec {
  const char* name;
  Factory make;
  int sample_rate_hz;
  size_t bytes_per_sample;
};

const Codec kCodecs[] = {
    {"PCMU",
     [](int frame_ms, size_t channels) {
       return std::make_unique<AudioEncoderPcmU>(AudioEncoderPcm::Config{frame_ms, channels, 0});
     },
     8000, 1},
    {"PCMA",
     [](int frame_ms, size_t channels) {
       return std::make_unique<AudioEncoderPcmA>(AudioEncoderPcm::Config{frame_ms, channels, 8});
     },
     8000, 1},
    {"L16 16 kHz",
     [](int frame_ms, size_t channels) {
       AudioEncoderPcm16B::Config config;
       config.frame_size_ms = frame_ms;
       config.num_channels = channels;
       config.payload_type = 108;
       config.sample_rate_hz = 16000;
       return std::make_unique<AudioEncoderPcm16B>(config);
     },
     16000, 2},
};

// A ramp in steps of 37, so neighbouring samples differ; samples counts all the channels together.
std::vector<int16_t> Block(size_t samples, int16_t first) {
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(first + 37 * static_cast<int>(i));
  return out;
}

// Runs each codec through two full packets, so the second shows that the buffer and the timestamp
// start afresh. For L16 at 30 ms stereo a block is 320 samples and a packet 3 * 320 * 2 = 1920
// octets; packets come at k = 2 and k = 5, stamped 1000 and 1000 + 3 * 160 = 1480.
TEST(AudioPcmEncoderTest, APacketComesOnceItsBlocksAreInStampedWithTheFirst) {
  struct Case {
    const char* name;
    int frame_ms;
    size_t channels;
  };
  const Case cases[] = {
      {"10 ms mono: every block", 10, 1},
      {"20 ms mono: every second block", 20, 1},
      {"30 ms stereo: every third block", 30, 2},
  };
  for (const Codec& codec : kCodecs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(codec.name) + ", " + c.name);
      auto encoder = codec.make(c.frame_ms, c.channels);
      const size_t block = codec.sample_rate_hz / 100 * c.channels;
      // The RTP clock counts samples per channel, so unlike the block size the step leaves the
      // channel count out.
      const uint32_t step = codec.sample_rate_hz / 100;
      const size_t blocks_per_packet = c.frame_ms / 10;
      EXPECT_EQ(encoder->Num10MsFramesInNextPacket(), blocks_per_packet);
      EXPECT_EQ(encoder->Max10MsFramesInAPacket(), blocks_per_packet);
      EXPECT_EQ(encoder->GetTargetBitrate(),
                static_cast<int>(8 * codec.bytes_per_sample * codec.sample_rate_hz * c.channels));
      std::vector<uint8_t> out;
      const uint32_t first = 1000;
      for (size_t k = 0; k < 2 * blocks_per_packet; ++k) {
        // Cleared before each call because Encode appends; the size afterwards is then what this
        // call alone produced.
        out.clear();
        const auto info = encoder->Encode(first + static_cast<uint32_t>(k) * step, Block(block, 1), &out);
        const bool completes = (k + 1) % blocks_per_packet == 0;
        EXPECT_EQ(info.encoded_bytes, completes ? blocks_per_packet * block * codec.bytes_per_sample : 0u) << k;
        EXPECT_EQ(out.size(), info.encoded_bytes);
        if (completes) {
          EXPECT_EQ(info.encoded_timestamp, first + (k + 1 - blocks_per_packet) * step);
          EXPECT_TRUE(info.speech);
        }
      }
    }
  }
}

// The two octets put in first must survive, and the payload must begin at index 2. The first input
// sample is 0, which mu-law encodes as 0xff.
TEST(AudioPcmEncoderTest, EncodedPayloadsAreAppendedBehindWhatTheBufferHolds) {
  AudioEncoderPcmU encoder(AudioEncoderPcm::Config{10, 1, 0});
  std::vector<uint8_t> out = {0xAB, 0xCD};
  const std::vector<int16_t> block = Block(80, 0);
  const auto info = encoder.Encode(0, block, &out);
  ASSERT_EQ(info.encoded_bytes, 80u);
  ASSERT_EQ(out.size(), 82u);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[2], LinearToMuLaw(block[0]));
  EXPECT_EQ(info.payload_type, 0);
}

// Without Reset the block stamped 80 would complete the packet begun at 0. With it, that block
// starts a new packet, which the block stamped 160 completes: 2 * 80 octets, stamped 80.
TEST(AudioPcmEncoderTest, ResetDropsTheUnfinishedPacket) {
  AudioEncoderPcmA encoder(AudioEncoderPcm::Config{20, 1, 8});
  std::vector<uint8_t> out;
  EXPECT_EQ(encoder.Encode(0, Block(80, 1), &out).encoded_bytes, 0u);
  encoder.Reset();
  EXPECT_EQ(encoder.Encode(80, Block(80, 2), &out).encoded_bytes, 0u);
  const auto info = encoder.Encode(160, Block(80, 3), &out);
  EXPECT_EQ(info.encoded_bytes, 160u);
  EXPECT_EQ(info.encoded_timestamp, 80u);
}

// The first three cases have a configuration that is refused at construction, the last a valid
// encoder given a block one sample short. The block sizes of the first three match their rate and
// channels, so the size check is not what stops them.
TEST(AudioPcmEncoderTest, RefusesWhatItCannotEncode) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<AudioEncoder>()> make;
    size_t block;
    const char* log;
  };
  // With no channels a packet would be 0 samples long, and an empty block would count as
  // completing it if the configuration were not checked first. The rate 44100 divides by 100, so
  // it passes the base constructor's own test of the rate.
  const Case cases[] = {
      {"a packet of 15 ms", [] { return std::make_unique<AudioEncoderPcmU>(AudioEncoderPcm::Config{15, 1, 0}); }, 80,
       "Invalid PCM encoder configuration"},
      {"no channels", [] { return std::make_unique<AudioEncoderPcmU>(AudioEncoderPcm::Config{20, 0, 0}); }, 0,
       "Invalid PCM encoder configuration"},
      {"L16 at 44100 Hz",
       [] {
         AudioEncoderPcm16B::Config config;
         config.sample_rate_hz = 44100;
         config.frame_size_ms = 10;
         return std::make_unique<AudioEncoderPcm16B>(config);
       },
       441, "Invalid PCM encoder configuration"},
      {"a block of the wrong size", [] { return std::make_unique<AudioEncoderPcmU>(AudioEncoderPcm::Config{10, 1, 0}); },
       79, "Check failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to exist before the encoder is made, since a bad configuration is logged in the
    // constructor.
    test::LogCapture log;
    auto encoder = c.make();
    std::vector<uint8_t> out;
    // Four blocks are more than the packet lengths in the table need, so an encoder that was
    // merely still collecting would be found out.
    for (uint32_t k = 0; k < 4; ++k) {
      const auto info = encoder->Encode(k * 80, std::vector<int16_t>(c.block, 1), &out);
      EXPECT_EQ(info.encoded_bytes, 0u);
      EXPECT_FALSE(info.send_even_if_empty);
    }
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.Contains(c.log));
  }
}

TEST(AudioPcmEncoderTest, CodecRecordGivesPacketTimeChannelsAndPayloadType) {
  CodecInst pcmu;
  pcmu.pltype = 110;
  pcmu.plfreq = 8000;
  // Packet size is per channel: 240 samples at 8 per ms are 30 ms, or three blocks, and the two
  // channels do not halve that.
  pcmu.pacsize = 240;
  pcmu.channels = 2;
  // PcmConfigFrom does not read the rate; it has no influence on the encoder.
  pcmu.rate = 64000;
  AudioEncoderPcmU encoder(pcmu);
  EXPECT_EQ(encoder.Num10MsFramesInNextPacket(), 3u);
  EXPECT_EQ(encoder.NumChannels(), 2u);

  CodecInst l16;
  l16.pltype = 109;
  l16.plfreq = 32000;
  // 640 samples at 32 per ms are 20 ms, so two blocks of 320 fill the packet, and two octets per
  // sample make 1280.
  l16.pacsize = 640;
  l16.channels = 1;
  AudioEncoderPcm16B wide(l16);
  EXPECT_EQ(wide.SampleRateHz(), 32000);
  EXPECT_EQ(wide.Num10MsFramesInNextPacket(), 2u);
  std::vector<uint8_t> out;
  wide.Encode(0, Block(320, 0), &out);
  const auto info = wide.Encode(320, Block(320, 0), &out);
  EXPECT_EQ(info.payload_type, 109);
  EXPECT_EQ(info.encoded_bytes, 1280u);
}

// L16 on the wire is the input itself, each sample high octet first.
TEST(AudioPcm16BTest, PayloadIsTheInputSamplesBigEndian) {
  AudioEncoderPcm16B::Config config;
  config.frame_size_ms = 10;
  config.num_channels = 2;
  config.sample_rate_hz = 8000;
  AudioEncoderPcm16B encoder(config);
  std::vector<int16_t> input(160);
  // Steps of 411 take the 160 samples across nearly the whole 16-bit range, up to 159 * 411 -
  // 32768 = 32581, so both octets and both signs are exercised.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<int16_t>(i * 411 - 32768);
  input[0] = 0x1234;
  input[1] = -2;  // 0xfffe
  std::vector<uint8_t> out;
  ASSERT_EQ(encoder.Encode(0, input, &out).encoded_bytes, 320u);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[1], 0x34);
  EXPECT_EQ(out[2], 0xff);
  EXPECT_EQ(out[3], 0xfe);
  for (size_t i = 0; i < input.size(); ++i) {
    ASSERT_EQ(static_cast<int16_t>(out[2 * i] << 8 | out[2 * i + 1]), input[i]) << i;
  }

  AudioDecoderPcm16B decoder(8000, 2);
  std::vector<int16_t> decoded(160);
  // Starts as comfort noise so that the kSpeech expected below must have been set by the decoder.
  AudioDecoder::SpeechType type = AudioDecoder::kComfortNoise;
  // The room is given in bytes, 320 here, while the result counts samples of both channels
  // together.
  ASSERT_EQ(decoder.Decode(out.data(), out.size(), 8000, decoded.size() * 2, decoded.data(), &type), 160);
  EXPECT_EQ(decoded, input);
  EXPECT_EQ(type, AudioDecoder::kSpeech);
}

// The jitter buffer sizes its output by the packet duration; a payload with
// a part frame at its end must not write past that.
TEST(AudioPcmDecoderTest, APartFrameAtTheEndIsNeitherCountedNorWritten) {
  // Duration is in samples per channel and samples is the total written. Ten octets of stereo L16
  // hold two whole frames of 4 octets, so the duration is 2, the total is 4, and 2 octets are left
  // over.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<AudioDecoder>()> make;
    size_t payload;
    int duration;
    int samples;
  };
  const Case cases[] = {
      {"PCMU stereo, 7 octets", [] { return std::make_unique<AudioDecoderPcmU>(2); }, 7, 3, 6},
      {"PCMA stereo, 7 octets", [] { return std::make_unique<AudioDecoderPcmA>(2); }, 7, 3, 6},
      {"PCMU mono, 7 octets", [] { return std::make_unique<AudioDecoderPcmU>(1); }, 7, 7, 7},
      {"L16 mono, 7 octets", [] { return std::make_unique<AudioDecoderPcm16B>(16000, 1); }, 7, 3, 3},
      {"L16 stereo, 10 octets", [] { return std::make_unique<AudioDecoderPcm16B>(16000, 2); }, 10, 2, 4},
      {"empty payload", [] { return std::make_unique<AudioDecoderPcmU>(1); }, 0, 0, 0},
  };
  constexpr int16_t kGuard = 0x5a5a;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoder = c.make();
    // Octets of 0x11 decode to -15484 in mu-law, -2624 in A-law and 4369 in L16, none of which can
    // be mistaken for the guard value.
    const std::vector<uint8_t> payload(c.payload, 0x11);
    EXPECT_EQ(decoder->PacketDuration(payload.data(), payload.size()), c.duration);
    const size_t room = static_cast<size_t>(c.duration) * decoder->Channels();
    // Four guard samples follow the room the duration promises; a decoder that wrote the part
    // frame would overwrite the first of them.
    std::vector<int16_t> out(room + 4, kGuard);
    AudioDecoder::SpeechType type;
    EXPECT_EQ(decoder->Decode(payload.data(), payload.size(), 16000, room * sizeof(int16_t), out.data(), &type),
              c.samples);
    for (size_t i = room; i < out.size(); ++i) EXPECT_EQ(out[i], kGuard) << "written past the duration at " << i;
  }
}

// Tests both sides of the limit: 160 octets expand to 320 bytes, so room for 318 is refused with
// -1 and room for exactly 320 is accepted.
TEST(AudioPcmDecoderTest, RefusesAPayloadLongerThanTheOutputRoom) {
  AudioDecoderPcmU decoder(1);
  const std::vector<uint8_t> payload(160, 0xff);
  std::vector<int16_t> out(160);
  AudioDecoder::SpeechType type;
  EXPECT_EQ(decoder.Decode(payload.data(), payload.size(), 8000, 159 * sizeof(int16_t), out.data(), &type), -1);
  EXPECT_EQ(decoder.Decode(payload.data(), payload.size(), 8000, 160 * sizeof(int16_t), out.data(), &type), 160);
}

// Covers every possible octet, so a wrong entry anywhere in either law shows up. The room of 512
// bytes is exactly 256 samples.
TEST(AudioPcmDecoderTest, G711DecodersExpandEachOctetByTheirLaw) {
  std::vector<uint8_t> payload(256);
  for (int i = 0; i < 256; ++i) payload[i] = static_cast<uint8_t>(i);
  std::vector<int16_t> out(256);
  AudioDecoder::SpeechType type;
  AudioDecoderPcmU mu(1);
  ASSERT_EQ(mu.Decode(payload.data(), 256, 8000, 512, out.data(), &type), 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(out[i], MuLawToLinear(static_cast<uint8_t>(i)));
  AudioDecoderPcmA a(1);
  ASSERT_EQ(a.Decode(payload.data(), 256, 8000, 512, out.data(), &type), 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(out[i], ALawToLinear(static_cast<uint8_t>(i)));
  // The mu-law decoder overrides neither query, so these are the base class's answers: no
  // concealment of its own and no FEC in the payload.
  EXPECT_FALSE(mu.HasDecodePlc());
  EXPECT_FALSE(mu.PacketHasFec(payload.data(), 256));
}

}  // namespace
}  // namespace vesmo
