#pragma once

// Test support: a strict reader of 16-bit PCM WAV files, for the audio fed
// into publications and the audio that independent peers write back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mervo::testing {

struct WavAudio {
  int32_t sampleRate = 0;
  int32_t channels = 0;
  // Interleaved.
  std::vector<int16_t> samples;

  size_t sampleFrames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
};

struct WavReadResult {
  std::optional<WavAudio> audio;
  // Why the file was refused; empty when audio is set.
  std::string error;

  bool ok() const { return audio.has_value(); }
};

class WavReader {
 public:
  // Rates must split into whole 10 ms frames.
  static constexpr int32_t kMinSampleRate = 8000;
  static constexpr int32_t kMaxSampleRate = 192000;
  static constexpr int32_t kMaxChannels = 2;
  // About six minutes of 48 kHz stereo; anything larger is a broken header
  // or not a test file.
  static constexpr uint32_t kMaxDataBytes = 64u * 1024u * 1024u;
  static constexpr uint64_t kMaxFileBytes = kMaxDataBytes + 1024u * 1024u;

  // The whole file in memory. Chunks other than "fmt " and "data" are
  // skipped; bytes after the RIFF chunk are ignored.
  static WavReadResult parse(const uint8_t* data, size_t size);
  static WavReadResult readFile(const std::string& path);
};

}  // namespace mervo::testing
