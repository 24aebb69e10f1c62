#pragma once

// Ten seconds of synthetic speech for the audio tests, made at test time:
// espeak-ng speaks a fixed text into a WAV file, sox resamples it to the
// asked rate as mono 16-bit samples. Everything is written into the folder
// the test gives (its temporary folder).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vesmo {
namespace test {

class SpeechFixture {
 public:
  static constexpr int kDurationSeconds = 10;

  explicit SpeechFixture(std::filesystem::path folder);
  SpeechFixture(const SpeechFixture&) = delete;
  SpeechFixture& operator=(const SpeechFixture&) = delete;

  // Empty when espeak-ng and sox are on PATH; otherwise the reason to skip,
  // naming the missing program.
  static std::string MissingPrograms();

  // kDurationSeconds x rate mono samples (8000, 16000, 48000 or any rate sox
  // makes), made on first use and kept; empty when a program failed, with
  // error() saying why.
  const std::vector<int16_t>& Speech(int sample_rate_hz);
  // Left and right from the same speech, the right channel 3 dB quieter, so
  // a decoder that swaps or merges channels shows.
  std::vector<int16_t> StereoSpeech(int sample_rate_hz);
  // The speech as a 16-bit WAV file (mono or stereo) for programs that read
  // one; empty path on failure.
  std::filesystem::path SpeechWav(int sample_rate_hz, int channels);

  const std::string& error() const { return error_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  bool MakeSource();

  const std::filesystem::path folder_;
  std::filesystem::path source_wav_;
  std::map<int, std::vector<int16_t>> by_rate_;
  std::string error_;
};

// A temporary folder for one test or suite, removed with everything in it
// when the object goes.
class TemporaryFolder {
 public:
  TemporaryFolder() = default;
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  // Makes "<prefix>-XXXXXX" in the temporary directory; false when it could
  // not.
  bool Make(const std::string& prefix);
  // Empty until made.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a program found on PATH with the arguments, its output and errors
// into log; its exit status, -1 when it could not run.
int RunTestProgram(const std::vector<std::string>& argv, const std::filesystem::path& log);
bool ProgramOnPath(const std::string& name);

// 16-bit PCM WAV files (the canonical 44-byte header when writing; any
// chunk layout when reading).
bool WriteWav(const std::filesystem::path& path, const std::vector<int16_t>& interleaved, int sample_rate_hz,
              int channels);
// The interleaved samples; empty when the file is not 16-bit PCM WAV.
std::vector<int16_t> ReadWav(const std::filesystem::path& path, int* sample_rate_hz = nullptr,
                             int* channels = nullptr);

// One channel of interleaved audio.
std::vector<int16_t> ChannelOf(const std::vector<int16_t>& interleaved, int channels, int channel);

}  // namespace test
}  // namespace vesmo
