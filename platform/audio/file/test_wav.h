#pragma once

// Test support: writes interleaved float samples as a 32-bit float WAV file,
// so tests hand the player files of exactly known content.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace platform::audio::testing {

inline bool writeFloatWav(const std::filesystem::path& path, const std::vector<float>& interleaved, int channels,
                          int rate) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  const auto u32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t data = static_cast<uint32_t>(interleaved.size() * sizeof(float));
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(static_cast<uint16_t>(channels));
  u32(static_cast<uint32_t>(rate));
  // Unsigned: a test header may claim a rate whose byte rate wraps.
  u32(static_cast<uint32_t>(rate) * static_cast<uint32_t>(channels) * 4u);
  u16(static_cast<uint16_t>(channels * 4));
  u16(32);
  out.write("data", 4);
  u32(data);
  out.write(reinterpret_cast<const char*>(interleaved.data()), data);
  return static_cast<bool>(out);
}

// A sine whose RMS is `dbfs` on every channel.
inline std::vector<float> sineSamples(double frequency, double dbfs, int rate, int channels, size_t frames) {
  const double amplitude = std::sqrt(2.0) * std::pow(10.0, dbfs / 20.0);
  std::vector<float> s(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    const float v = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * double(i) / rate));
    for (int c = 0; c < channels; ++c) s[i * channels + c] = v;
  }
  return s;
}

}  // namespace platform::audio::testing
