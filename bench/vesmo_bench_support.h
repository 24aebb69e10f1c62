#pragma once

// What the engine's benchmarks share: the speech they run on, the product's
// model file beside the binary, and libopus set up the way our Opus wrapper
// sets it up (the bare library is the yardstick).
#include <opus.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "vesmo/testing/speech_fixture.h"

namespace vesmo_bench {

// The samples make() takes from the speech fixture, made in a folder of this
// process's own that is removed again; empty with *error saying why when a
// program is missing or failed.
inline std::vector<int16_t> MakeSpeech(const std::string& name,
                                       const std::function<std::vector<int16_t>(vesmo::test::SpeechFixture&)>& make,
                                       std::string* error) {
  const std::string missing = vesmo::test::SpeechFixture::MissingPrograms();
  if (!missing.empty()) {
    *error = missing;
    return {};
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<int16_t> samples;
  {
    vesmo::test::SpeechFixture fixture(dir);
    samples = make(fixture);
    if (samples.empty()) *error = fixture.error();
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return samples;
}

// The model file the product installs, found from this binary.
inline std::filesystem::path ProductModel() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return {};
  self[n] = '\0';
  return std::filesystem::path(self).parent_path() / ".." / "share" / "corandel" / "model.xml";
}

// Bare libopus with the settings our wrapper gives it: no in-band FEC, no
// DTX, full band, no expected loss.
inline OpusEncoder* WrapperLikeOpusEncoder(int rate, int channels, int application, int bitrate, int complexity) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(rate, channels, application, &error);
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(0));
  opus_encoder_ctl(encoder, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
  opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(complexity));
  opus_encoder_ctl(encoder, OPUS_SET_DTX(0));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(0));
  return encoder;
}

}  // namespace vesmo_bench
