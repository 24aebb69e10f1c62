#include "vesmo/modules/audio_coding/codecs/opus/audio_encoder_opus.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vesmo/modules/audio_coding/codecs/opus/audio_decoder_opus.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

CodecInst Opus(int pltype, int plfreq, int pacsize, size_t channels, int rate, int pactime) {
  CodecInst inst;
  inst.pltype = pltype;
  std::strncpy(inst.plname, "opus", sizeof(inst.plname) - 1);
  inst.plfreq = plfreq;
  inst.pacsize = pacsize;
  inst.channels = channels;
  inst.rate = rate;
  inst.pactime = pactime;
  return inst;
}

// Syllables of a vowel: a pulse train (pitch gliding around 120 Hz) through
// two formant resonators, four syllables a second, so the encoder's voice
// detection sees speech.
std::vector<int16_t> Vowel(int sample_rate_hz, int ms) {
  const size_t n = static_cast<size_t>(sample_rate_hz / 1000 * ms);
  std::vector<int16_t> out(n);
  struct Resonator {
    double a1, a2, y1 = 0, y2 = 0;
  };
  auto make = [sample_rate_hz](double f, double bw) {
    const double r = std::exp(-M_PI * bw / sample_rate_hz);
    return Resonator{2 * r * std::cos(2 * M_PI * f / sample_rate_hz), -r * r};
  };
  Resonator f1 = make(700, 130), f2 = make(1220, 70);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / sample_rate_hz;
    phase += (120 + 20 * std::sin(2 * M_PI * 1.5 * t)) / sample_rate_hz;
    double x = 0;
    if (phase >= 1) {
      phase -= 1;
      x = std::abs(std::sin(2 * M_PI * 2 * t));  // syllable envelope
    }
    double y = f1.a1 * f1.y1 + f1.a2 * f1.y2 + x;
    f1.y2 = f1.y1;
    f1.y1 = y;
    double z = f2.a1 * f2.y1 + f2.a2 * f2.y2 + y;
    f2.y2 = f2.y1;
    f2.y1 = z;
    out[i] = static_cast<int16_t>(std::clamp(z * 600.0, -32000.0, 32000.0));
  }
  return out;
}

// One call of the encoder: what came out.
struct Out {
  size_t bytes;
  uint32_t timestamp;
  bool sent;  // a packet to send: bytes, or an empty packet the encoder asks to send
};

Out Feed(AudioEncoderOpus& encoder, uint32_t timestamp, const std::vector<int16_t>& block,
         std::vector<uint8_t>* payload = nullptr) {
  std::vector<uint8_t> local;
  std::vector<uint8_t>* out = payload ? payload : &local;
  out->clear();
  const AudioEncoder::EncodedInfo info = encoder.Encode(timestamp, block, out);
  return {info.encoded_bytes, info.encoded_timestamp, info.encoded_bytes > 0 || info.send_even_if_empty};
}

std::vector<int16_t> Block(const std::vector<int16_t>& signal, size_t index, size_t samples) {
  const size_t start = (index * samples) % (signal.size() - samples);
  return std::vector<int16_t>(signal.begin() + start, signal.begin() + start + samples);
}

TEST(AudioEncoderOpus, ConfigurationFromTheCodecRecord) {
  struct Row {
    const char* name;
    CodecInst record;
    int frame_size_ms;
    AudioEncoderOpus::ApplicationMode application;
    int packet_align_ms;
  };
  const Row rows[] = {
      {"row 120, stereo at 48000 Hz, 20 ms", Opus(120, 48000, 960, 2, 64000, 20), 20, AudioEncoderOpus::kAudio, 20},
      {"row 121, mono at 16000 Hz, 320 samples, 20 ms", Opus(121, 16000, 320, 1, 32000, 20), 20,
       AudioEncoderOpus::kVoip, 20},
      {"row 122, mono at 8000 Hz, 160 samples", Opus(122, 8000, 160, 1, 24000, 20), 20, AudioEncoderOpus::kVoip, 20},
      {"16000 Hz, 640 samples, packet time 40", Opus(121, 16000, 640, 1, 32000, 40), 40, AudioEncoderOpus::kVoip, 10},
      {"8000 Hz, 80 samples, packet time 10", Opus(122, 8000, 80, 1, 24000, 10), 10, AudioEncoderOpus::kVoip, 10},
      {"48000 Hz, 2880 samples: 60 ms", Opus(120, 48000, 2880, 1, 32000, 60), 60, AudioEncoderOpus::kVoip, 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const AudioEncoderOpus::Config config = AudioEncoderOpus::CreateConfig(row.record);
    EXPECT_EQ(config.frame_size_ms, row.frame_size_ms);
    EXPECT_EQ(config.num_channels, row.record.channels);
    EXPECT_EQ(config.payload_type, row.record.pltype);
    EXPECT_EQ(config.bitrate_bps, row.record.rate);
    EXPECT_EQ(config.application, row.application);
    EXPECT_EQ(config.max_playback_rate_hz, 48000);
    EXPECT_EQ(config.complexity, 9);
    EXPECT_FALSE(config.fec_enabled);
    EXPECT_FALSE(config.dtx_enabled);
    EXPECT_EQ(config.sample_rate, row.record.plfreq);
    EXPECT_EQ(config.packet_align_ms, row.packet_align_ms);

    AudioEncoderOpus encoder(row.record);
    EXPECT_TRUE(encoder.has_instance());
    EXPECT_EQ(encoder.SampleRateHz(), row.record.plfreq);
    EXPECT_EQ(encoder.RtpTimestampRateHz(), row.record.plfreq);
    EXPECT_EQ(encoder.NumChannels(), row.record.channels);
    EXPECT_EQ(encoder.Num10MsFramesInNextPacket(), static_cast<size_t>(row.frame_size_ms / 10));
    EXPECT_EQ(encoder.Max10MsFramesInAPacket(), static_cast<size_t>(row.frame_size_ms / 10));
    EXPECT_EQ(encoder.GetTargetBitrate(), row.record.rate);
  }
}

TEST(AudioEncoderOpus, Row121MakesOne20MsPacketPer320Samples) {
  AudioEncoderOpus encoder(Opus(121, 16000, 320, 1, 32000, 20));
  const std::vector<int16_t> speech = Vowel(16000, 200);
  AudioDecoderOpus decoder(1, 16000);
  std::vector<uint32_t> stamps;
  for (uint32_t k = 0; k < 10; ++k) {
    std::vector<uint8_t> payload;
    const Out out = Feed(encoder, k * 160, Block(speech, k, 160), &payload);
    if (!out.sent) continue;
    stamps.push_back(out.timestamp);
    // One 20 ms Opus frame: 320 samples at the decoder's rate.
    EXPECT_EQ(opus_packet_get_nb_samples(payload.data(), static_cast<opus_int32>(payload.size()), 16000), 320);
    EXPECT_EQ(decoder.PacketDuration(payload.data(), payload.size()), 320);
  }
  EXPECT_EQ(stamps, (std::vector<uint32_t>{0, 320, 640, 960, 1280}));
}

TEST(AudioEncoderOpus, PacketsFollowTheBlockPairsOfTheTimestamp) {
  struct Row {
    const char* name;
    CodecInst record;
    std::vector<uint32_t> timestamps;
    // Per call: -1 nothing to send, else the timestamp of the packet sent.
    std::vector<int64_t> expected;
  };
  const Row rows[] = {
      {"aligned at 16000 Hz: packets after the second and the fourth block", Opus(121, 16000, 320, 1, 32000, 20),
       {0, 160, 320, 480},
       {-1, 0, -1, 320}},
      {"packet time 40: no alignment, a packet after every fourth block", Opus(121, 16000, 640, 1, 32000, 40),
       {0, 160, 320, 480, 640, 800, 960, 1120},
       {-1, -1, -1, 0, -1, -1, -1, 640}},
      {"unaligned 20 ms from an odd block: pairs as they come", Opus(121, 16000, 320, 1, 32000, 0),
       {160, 320, 480, 640},
       {-1, 160, -1, 480}},
      {"aligned 20 ms from an odd block: the odd block is dropped once", Opus(121, 16000, 320, 1, 32000, 20),
       {160, 320, 480, 640, 800},
       {-1, -1, 320, -1, 640}},
      {"aligned at 48000 Hz: stamps are multiples of 960", Opus(120, 48000, 960, 1, 32000, 20),
       {480, 960, 1440, 1920, 2400},
       {-1, -1, 960, -1, 1920}},
      {"aligned at 8000 Hz: multiples of 160", Opus(122, 8000, 160, 1, 24000, 20),
       {0, 80, 160, 240},
       {-1, 0, -1, 160}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AudioEncoderOpus encoder(row.record);
    const size_t samples = static_cast<size_t>(row.record.plfreq / 100);
    const std::vector<int16_t> speech = Vowel(row.record.plfreq, 200);
    std::vector<int64_t> got;
    for (size_t i = 0; i < row.timestamps.size(); ++i) {
      const Out out = Feed(encoder, row.timestamps[i], Block(speech, i, samples));
      got.push_back(out.sent ? static_cast<int64_t>(out.timestamp) : -1);
    }
    EXPECT_EQ(got, row.expected);
  }
}

TEST(AudioEncoderOpus, EvenBlockWithFullBufferSendsNothingAndCarriesItsTimestamp) {
  AudioEncoderOpus encoder(Opus(121, 16000, 320, 1, 32000, 20));
  const std::vector<int16_t> block(160, 100);
  std::vector<uint8_t> payload;
  encoder.Encode(160, block, &payload);
  const AudioEncoder::EncodedInfo info = encoder.Encode(320, block, &payload);
  EXPECT_EQ(info.encoded_bytes, 0u);
  EXPECT_EQ(info.encoded_timestamp, 320u);
  EXPECT_EQ(info.payload_type, 121);
  EXPECT_FALSE(info.send_even_if_empty);
  EXPECT_FALSE(info.speech);
  EXPECT_TRUE(payload.empty());
}

TEST(AudioEncoderOpus, RebuildDropsTheUnfinishedPacket) {
  struct Row {
    const char* name;
    int pactime;
    std::vector<int64_t> expected;  // per block 0, 160, ... 800; the rebuild after the first
    size_t dropped_blocks_logged;
  };
  const Row rows[] = {
      // Block 0 is lost with the rebuild; the next packet starts with block 1.
      {"unaligned: the next packet starts with the next block", 0, {-1, -1, 160, -1, 480, -1}, 0},
      // Block 0 is lost; block 1 starts a packet on an odd block, so it is
      // dropped at block 2 and the pairs (2, 3) and (4, 5) follow.
      {"aligned: back on the pairs after one dropped block", 20, {-1, -1, -1, 320, -1, 640}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::LogCapture log;
    AudioEncoderOpus encoder(Opus(121, 16000, 320, 1, 32000, row.pactime));
    AudioDecoderOpus decoder(1, 16000);
    const std::vector<int16_t> speech = Vowel(16000, 200);
    std::vector<int64_t> got;
    for (uint32_t k = 0; k < 6; ++k) {
      std::vector<uint8_t> payload;
      const Out out = Feed(encoder, k * 160, Block(speech, k, 160), &payload);
      got.push_back(out.sent ? static_cast<int64_t>(out.timestamp) : -1);
      if (out.sent) {
        // The buffer never holds more than one packet: each one is 20 ms.
        EXPECT_EQ(decoder.PacketDuration(payload.data(), payload.size()), 320);
      }
      if (k == 0) {
        ASSERT_TRUE(encoder.SetFec(true));
      }
    }
    EXPECT_EQ(got, row.expected);
    EXPECT_EQ(log.Count("Opus packet not aligned to 20 ms"), row.dropped_blocks_logged);
    EXPECT_EQ(log.Count("Check failed"), 0u);
  }
}

TEST(AudioEncoderOpus, OutputLimitFromBitrateAndFrameLength) {
  struct Row {
    const char* name;
    int bitrate_bps;
    int frame_size_ms;
    size_t expected;
  };
  const Row rows[] = {
      {"32 kbit/s, 20 ms: (4 + 1) x 2 x 20", 32000, 20, 200},
      {"6 kbit/s, 60 ms: (0 + 1) x 6 x 20", 6000, 60, 120},
      {"64 kbit/s, 10 ms: (8 + 1) x 1 x 20", 64000, 10, 180},
      {"512 kbit/s, 120 ms: (64 + 1) x 12 x 20", 512000, 120, 15600},
      {"512 kbit/s, 300 ms: capped at 32767", 512000, 300, 32767},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AudioEncoderOpus::Config config;
    config.bitrate_bps = row.bitrate_bps;
    config.frame_size_ms = row.frame_size_ms;
    AudioEncoderOpus encoder(config);
    EXPECT_EQ(encoder.SufficientOutputBufferSize(), row.expected);
  }
}

TEST(AudioEncoderOpus, ProjectedLossStepsWithHysteresis) {
  struct Row {
    const char* name;
    double fraction;
    double expected;
  };
  // One encoder through all rows: each row starts where the one before ended.
  const Row rows[] = {
      {"0.5 %: 0", 0.005, 0.0},
      {"1 %: 1 %", 0.01, 0.01},
      {"5 % from below needs 6 %: 1 %", 0.05, 0.01},
      {"7 %: 5 %", 0.07, 0.05},
      {"4.5 % from 5 % keeps 5 %", 0.045, 0.05},
      {"3.5 % falls to 1 %", 0.035, 0.01},
      {"10 % from below needs 11 %: 5 %", 0.10, 0.05},
      {"12 %: 10 %", 0.12, 0.10},
      {"9.5 % from 10 % keeps 10 %", 0.095, 0.10},
      {"21 % from below needs 22 %: 10 %", 0.21, 0.10},
      {"25 %: 20 %", 0.25, 0.20},
      {"19 % from 20 % keeps 20 %", 0.19, 0.20},
      {"17 % falls to 10 %", 0.17, 0.10},
      {"above 1 counts as 1: 20 %", 1.5, 0.20},
      {"negative counts as 0", -0.5, 0.0},
  };
  test::LogCapture log;
  AudioEncoderOpus encoder(AudioEncoderOpus::Config{});
  EXPECT_EQ(encoder.packet_loss_rate(), 0.0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    encoder.SetProjectedPacketLossRate(row.fraction);
    EXPECT_NEAR(encoder.packet_loss_rate(), row.expected, 1e-6);
  }
  EXPECT_EQ(log.Count("Check failed"), 0u);
}

TEST(AudioEncoderOpus, InvalidConfigurationChangesNothing) {
  struct Row {
    const char* name;
    void (*change)(AudioEncoderOpus::Config&);
    bool valid;
  };
  const Row rows[] = {
      {"frame 0 ms", [](AudioEncoderOpus::Config& c) { c.frame_size_ms = 0; }, false},
      {"frame 25 ms", [](AudioEncoderOpus::Config& c) { c.frame_size_ms = 25; }, false},
      {"frame -20 ms", [](AudioEncoderOpus::Config& c) { c.frame_size_ms = -20; }, false},
      {"no channels", [](AudioEncoderOpus::Config& c) { c.num_channels = 0; }, false},
      {"three channels", [](AudioEncoderOpus::Config& c) { c.num_channels = 3; }, false},
      {"499 bit/s", [](AudioEncoderOpus::Config& c) { c.bitrate_bps = 499; }, false},
      {"512001 bit/s", [](AudioEncoderOpus::Config& c) { c.bitrate_bps = 512001; }, false},
      {"complexity 11", [](AudioEncoderOpus::Config& c) { c.complexity = 11; }, false},
      {"complexity -1", [](AudioEncoderOpus::Config& c) { c.complexity = -1; }, false},
      {"500 bit/s", [](AudioEncoderOpus::Config& c) { c.bitrate_bps = 500; }, true},
      {"512000 bit/s", [](AudioEncoderOpus::Config& c) { c.bitrate_bps = 512000; }, true},
      {"complexity 10, 60 ms, stereo", [](AudioEncoderOpus::Config& c) {
         c.complexity = 10;
         c.frame_size_ms = 60;
         c.num_channels = 2;
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AudioEncoderOpus::Config base = AudioEncoderOpus::CreateConfig(Opus(121, 16000, 320, 1, 32000, 20));
    AudioEncoderOpus encoder(base);
    AudioEncoderOpus::Config changed = base;
    row.change(changed);
    EXPECT_EQ(changed.IsOk(), row.valid);
    EXPECT_EQ(encoder.RecreateEncoderInstance(changed), row.valid);
    const AudioEncoderOpus::Config& now = encoder.config();
    EXPECT_EQ(now.frame_size_ms, (row.valid ? changed : base).frame_size_ms);
    EXPECT_EQ(now.bitrate_bps, (row.valid ? changed : base).bitrate_bps);
    EXPECT_EQ(now.num_channels, (row.valid ? changed : base).num_channels);
  }
}

TEST(AudioEncoderOpus, FailedLibraryStepKeepsThePreviousInstance) {
  test::LogCapture log;
  AudioEncoderOpus encoder(Opus(121, 16000, 320, 1, 32000, 20));
  const std::vector<int16_t> block(160, 500);
  std::vector<uint8_t> payload;
  encoder.Encode(0, block, &payload);

  AudioEncoderOpus::Config bad = encoder.config();
  bad.sample_rate = 44100;  // a valid record, but no Opus rate
  bad.fec_enabled = true;
  EXPECT_FALSE(encoder.RecreateEncoderInstance(bad));
  bool logged = false;
  for (const test::CapturedLine& line : log.lines()) {
    if (line.message.find("Check failed: 0 == WebRtcOpus_EncoderCreate(") == 0) {
      logged = true;
      EXPECT_EQ(line.severity, LS_ERROR);
    }
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(encoder.config().sample_rate, 16000);
  EXPECT_FALSE(encoder.config().fec_enabled);
  // The unfinished packet survives too: the next block completes it.
  const Out out = Feed(encoder, 160, block);
  EXPECT_TRUE(out.sent);
  EXPECT_GT(out.bytes, 0u);
  EXPECT_EQ(out.timestamp, 0u);
}

TEST(AudioEncoderOpus, ConstructionThatFailsLeavesAnEncoderThatEncodesNothing) {
  struct Row {
    const char* name;
    void (*change)(AudioEncoderOpus::Config&);
  };
  const Row rows[] = {
      {"invalid configuration", [](AudioEncoderOpus::Config& c) { c.frame_size_ms = 15; }},
      {"rate the library refuses", [](AudioEncoderOpus::Config& c) { c.sample_rate = 44100; }},
      {"three channels at 16000 Hz", [](AudioEncoderOpus::Config& c) {
         c.num_channels = 3;
         c.sample_rate = 16000;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::LogCapture log;
    AudioEncoderOpus::Config config;
    row.change(config);
    AudioEncoderOpus encoder(config);
    EXPECT_FALSE(encoder.has_instance());
    EXPECT_TRUE(log.Contains("Check failed: RecreateEncoderInstance(config)"));
    const std::vector<int16_t> block(static_cast<size_t>(encoder.SampleRateHz() / 100) * encoder.NumChannels(), 9);
    for (uint32_t k = 0; k < 6; ++k) {
      EXPECT_FALSE(Feed(encoder, k * 480, block).sent);
    }
    // Settings on the missing instance are harmless.
    encoder.SetTargetBitrate(20000);
    encoder.SetProjectedPacketLossRate(0.3);
    EXPECT_TRUE(log.Contains("Opus encoder has no codec instance"));
    // A rebuild tries the asked configuration again, not the defaults: the
    // encoder still refuses, at the rate it was asked for.
    EXPECT_EQ(encoder.SampleRateHz(), config.sample_rate);
    EXPECT_FALSE(encoder.SetFec(true));
    encoder.Reset();
    EXPECT_FALSE(encoder.SetApplication(AudioEncoder::Application::kAudio));
    EXPECT_FALSE(encoder.has_instance());
    for (uint32_t k = 6; k < 12; ++k) {
      EXPECT_FALSE(Feed(encoder, k * 480, block).sent);
    }
  }
}

TEST(AudioEncoderOpus, SettingsReachTheEncoder) {
  AudioEncoderOpus encoder(Opus(120, 48000, 960, 1, 32000, 20));
  encoder.SetTargetBitrate(100);
  EXPECT_EQ(encoder.GetTargetBitrate(), 500);
  encoder.SetTargetBitrate(600000);
  EXPECT_EQ(encoder.GetTargetBitrate(), 512000);
  encoder.SetTargetBitrate(24000);
  EXPECT_EQ(encoder.GetTargetBitrate(), 24000);

  EXPECT_TRUE(encoder.SetDtx(true));
  EXPECT_TRUE(encoder.GetDtx());
  EXPECT_TRUE(encoder.SetApplication(AudioEncoder::Application::kAudio));
  EXPECT_EQ(encoder.config().application, AudioEncoderOpus::kAudio);
  EXPECT_TRUE(encoder.config().dtx_enabled) << "a rebuild keeps the other settings";

  // A lower playback rate narrows the coded band, seen in the packets' TOC.
  encoder.SetMaxPlaybackRate(8000);
  EXPECT_EQ(encoder.config().max_playback_rate_hz, 8000);
  const std::vector<int16_t> speech = Vowel(48000, 200);
  std::vector<uint8_t> payload;
  int packets = 0;
  for (uint32_t k = 0; k < 20; ++k) {
    if (Feed(encoder, k * 480, Block(speech, k, 480), &payload).bytes > 2) {
      EXPECT_EQ(opus_packet_get_bandwidth(payload.data()), OPUS_BANDWIDTH_NARROWBAND);
      ++packets;
    }
  }
  EXPECT_GT(packets, 0);
}

TEST(AudioEncoderOpus, FecWithProjectedLossPutsRedundancyInThePackets) {
  struct Row {
    const char* name;
    bool fec;
    double loss;
    bool expect_redundancy;
  };
  const Row rows[] = {
      {"FEC on, 10 % loss", true, 0.10, true},
      {"FEC on, no loss", true, 0.0, false},
      {"FEC off, 10 % loss", false, 0.10, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AudioEncoderOpus encoder(Opus(120, 48000, 960, 1, 32000, 20));
    AudioDecoderOpus decoder(1, 48000);
    ASSERT_EQ(encoder.SetFec(row.fec), true);
    encoder.SetProjectedPacketLossRate(row.loss);
    const std::vector<int16_t> speech = Vowel(48000, 1000);
    int with = 0, packets = 0;
    for (uint32_t k = 0; k < 100; ++k) {
      std::vector<uint8_t> payload;
      if (Feed(encoder, k * 480, Block(speech, k, 480), &payload).bytes > 0) {
        ++packets;
        if (decoder.PacketHasFec(payload.data(), payload.size())) ++with;
      }
    }
    EXPECT_EQ(packets, 50);
    if (row.expect_redundancy) {
      // Redundancy goes with active speech: the voiced part of the syllables.
      EXPECT_GE(with, 15);
    } else {
      EXPECT_EQ(with, 0);
    }
  }
}

}  // namespace
}  // namespace vesmo
