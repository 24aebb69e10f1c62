/*
 * Produces speech samples by running espeak-ng and sox as child processes, and reads and writes
 * 16-bit WAV files. A request for a rate first makes sure the source WAV exists, then has sox turn
 * it into raw samples, which are kept by rate for later requests. The stereo and WAV forms are
 * derived from those mono samples. When a program fails, the reason with the start of its log goes
 * to error_, the caller gets an empty result, and the next request tries again.
 */
#include "vesmo/testing/speech_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace vesmo {
namespace test {

namespace {

// Long enough for more than ten seconds at espeak-ng's default speed, so the
// cut lands inside speech and every second holds some.
constexpr char kText[] =
    "The quick brown fox jumps over the lazy dog, while seven bright violins play a gentle melody. "
    "Every morning the baker opens his shop and sells warm bread to the people of the village. "
    "Numbers such as one hundred and twenty three are spoken clearly, and the meeting begins at nine. "
    "Please remember to bring your notes, a pencil and a glass of water to the afternoon session.";

// A log that cannot be opened reads as empty text.
std::string ReadLog(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() > 400) text.resize(400);
  return text;
}

void PutLe16(std::string* out, uint16_t value) {
  out->push_back(static_cast<char>(value & 0xff));
  out->push_back(static_cast<char>(value >> 8));
}

// Low half first, so 0x12345678 is written as 78 56 34 12.
void PutLe32(std::string* out, uint32_t value) {
  PutLe16(out, static_cast<uint16_t>(value & 0xffff));
  PutLe16(out, static_cast<uint16_t>(value >> 16));
}

// Goes through uint8_t because char may be signed: a byte of 0xff would otherwise widen to
// 0xffffffff and overwrite the higher bytes. The caller must make sure that four bytes exist from
// `at`.
uint32_t Le32(const std::string& data, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(data[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(data[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(data[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(data[at + 3])) << 24;
}

uint16_t Le16(const std::string& data, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8);
}

}  // namespace

// Blocks until the program ends and returns its exit status. -1 stands for an empty argv, a failed
// start or wait, or an end by signal. A program that cannot be executed may also show up as status
// 127, so callers test for anything but 0.
int RunTestProgram(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the call; the cast is there because
  // posix_spawnp takes non-const char pointers.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order added, so stderr joins stdout after that has been opened on the
  // log. Added earlier, it would follow the parent's stdout.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // A signal handler can interrupt the wait; giving up then would leave the child unreaped and its
  // status unknown.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry, which a shell takes as the current directory, is skipped.
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool WriteWav(const std::filesystem::path& path, const std::vector<int16_t>& interleaved, int sample_rate_hz,
              int channels) {
  if (channels < 1 || sample_rate_hz <= 0) return false;
  const uint32_t data_bytes = static_cast<uint32_t>(interleaved.size() * sizeof(int16_t));
  std::string out;
  out += "RIFF";
  // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the fmt chunk and 8
  // for the data header make 36. For 100 stereo frames the data is 400 bytes and this field 436.
  PutLe32(&out, 36 + data_bytes);
  out += "WAVEfmt ";
  PutLe32(&out, 16);
  PutLe16(&out, 1);  // PCM
  PutLe16(&out, static_cast<uint16_t>(channels));
  PutLe32(&out, static_cast<uint32_t>(sample_rate_hz));
  // Bytes per second, then bytes per frame: 48000 Hz stereo gives 192000 and 4.
  PutLe32(&out, static_cast<uint32_t>(sample_rate_hz * channels * 2));
  PutLe16(&out, static_cast<uint16_t>(channels * 2));
  PutLe16(&out, 16);
  out += "data";
  PutLe32(&out, data_bytes);
  for (int16_t sample : interleaved) PutLe16(&out, static_cast<uint16_t>(sample));
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

// Walks the chunks until it meets the data. The fmt chunk has to come first, since the samples
// cannot be read without it; other chunks are skipped. The output parameters may be null and are
// written only on success.
std::vector<int16_t> ReadWav(const std::filesystem::path& path, int* sample_rate_hz, int* channels) {
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0) return {};
  int rate = 0;
  int count = 0;
  bool pcm16 = false;
  size_t at = 12;
  while (at + 8 <= data.size()) {
    const std::string id = data.substr(at, 4);
    // Held in 64 bits, so adding a size near 0xffffffff to the offset does not wrap.
    uint64_t size = Le32(data, at + 4);
    const size_t body = at + 8;
    if (id == "fmt " && size >= 16 && body + 16 <= data.size()) {
      const uint16_t format = Le16(data, body);
      count = Le16(data, body + 2);
      rate = static_cast<int>(Le32(data, body + 4));
      // 0xfffe is the extensible format tag, accepted when the sample width is 16 bits.
      pcm16 = (format == 1 || format == 0xfffe) && Le16(data, body + 14) == 16;
    } else if (id == "data") {
      if (!pcm16 || count < 1) return {};
      // A stream writer may leave the size open: the data runs to the end.
      if (size == 0 || size == 0xffffffffu || body + size > data.size()) size = data.size() - body;
      // An odd last byte is dropped by the division.
      std::vector<int16_t> samples(size / 2);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(Le16(data, body + 2 * i));
      if (sample_rate_hz != nullptr) *sample_rate_hz = rate;
      if (channels != nullptr) *channels = count;
      return samples;
    }
    // Chunks are padded to an even length: a body of 5 bytes is followed by one pad byte, so the
    // walk moves on by 6.
    at = body + size + (size & 1);
  }
  return {};
}

// Channel 1 of {1, 2, 3, 4} with two channels is {2, 4}. A channel out of range gives an empty
// result.
std::vector<int16_t> ChannelOf(const std::vector<int16_t>& interleaved, int channels, int channel) {
  std::vector<int16_t> out;
  if (channels < 1 || channel < 0 || channel >= channels) return out;
  out.reserve(interleaved.size() / channels);
  for (size_t i = static_cast<size_t>(channel); i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
  return out;
}

SpeechFixture::SpeechFixture(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::string SpeechFixture::MissingPrograms() {
  std::string missing;
  for (const char* program : {"espeak-ng", "sox"}) {
    if (ProgramOnPath(program)) continue;
    missing.append(missing.empty() ? "not on PATH: " : ", ").append(program);
  }
  return missing;
}

bool SpeechFixture::MakeSource() {
  if (!source_wav_.empty()) return true;
  // Not checked here: without the folder the log cannot be opened, and the run below fails.
  std::error_code ignored;
  std::filesystem::create_directories(folder_, ignored);
  const std::filesystem::path wav = folder_ / "speech_source.wav";
  const std::filesystem::path log = folder_ / "espeak-ng.log";
  if (RunTestProgram({"espeak-ng", "-w", wav.string(), kText}, log) != 0) {
    error_ = "espeak-ng failed: " + ReadLog(log);
    return false;
  }
  // Set only after success, which is what lets a failed run be repeated.
  source_wav_ = wav;
  return true;
}

const std::vector<int16_t>& SpeechFixture::Speech(int sample_rate_hz) {
  static const std::vector<int16_t> kNone;
  auto found = by_rate_.find(sample_rate_hz);
  if (found != by_rate_.end()) return found->second;
  if (sample_rate_hz <= 0 || !MakeSource()) return kNone;
  const std::string rate = std::to_string(sample_rate_hz);
  const std::filesystem::path raw = folder_ / ("speech_" + rate + ".raw");
  const std::filesystem::path log = folder_ / ("sox_" + rate + ".log");
  // No dither, so every run gives the same samples; normalised to -3 dBFS
  // after resampling, so nothing clips; padded and cut to the exact length.
  const std::string seconds = std::to_string(kDurationSeconds);
  // The padding adds a full duration of silence at the end, so even a short source reaches the
  // point where trim cuts. The raw output has no header, so its layout is fixed here as mono,
  // 16-bit and little-endian, matching the Le16 reads below.
  if (RunTestProgram({"sox", "-D", source_wav_.string(), "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", "-c",
                      "1", raw.string(), "rate", "-h", rate, "gain", "-n", "-3", "pad", "0", seconds, "trim", "0",
                      seconds},
                     log) != 0) {
    error_ = "sox failed: " + ReadLog(log);
    return kNone;
  }
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t expected = static_cast<size_t>(sample_rate_hz) * kDurationSeconds;
  // Two bytes per sample, so one second at 16000 Hz must be 32000 bytes.
  if (bytes.size() != expected * 2) {
    error_ = "sox gave " + std::to_string(bytes.size() / 2) + " samples, not " + std::to_string(expected);
    return kNone;
  }
  std::vector<int16_t> samples(expected);
  for (size_t i = 0; i < expected; ++i) samples[i] = static_cast<int16_t>(Le16(bytes, 2 * i));
  return by_rate_.emplace(sample_rate_hz, std::move(samples)).first->second;
}

// The right channel is the quieter one, so swapped channels can be told apart: 10000 on the left
// becomes 7079 on the right. If the speech is missing, the result is empty too.
std::vector<int16_t> SpeechFixture::StereoSpeech(int sample_rate_hz) {
  const std::vector<int16_t>& mono = Speech(sample_rate_hz);
  std::vector<int16_t> stereo(2 * mono.size());
  for (size_t i = 0; i < mono.size(); ++i) {
    stereo[2 * i] = mono[i];
    stereo[2 * i + 1] = static_cast<int16_t>(std::lround(mono[i] * 0.7079457843841379));  // -3 dB
  }
  return stereo;
}

// An empty path means failure. The file is written again on every successful call, under a name
// made from rate and channel count.
std::filesystem::path SpeechFixture::SpeechWav(int sample_rate_hz, int channels) {
  if (channels != 1 && channels != 2) return {};
  const std::vector<int16_t> samples = channels == 1 ? Speech(sample_rate_hz) : StereoSpeech(sample_rate_hz);
  if (samples.empty()) return {};
  const std::filesystem::path path =
      folder_ / ("speech_" + std::to_string(sample_rate_hz) + "_" + std::to_string(channels) + ".wav");
  if (!WriteWav(path, samples, sample_rate_hz, channels)) {
    error_ = "cannot write " + path.string();
    return {};
  }
  return path;
}

TemporaryFolder::~TemporaryFolder() {
  // path_ is set only once Make() has succeeded, so only a folder created there is removed.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool TemporaryFolder::Make(const std::string& prefix) {
  std::string dir = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
  // name.
  if (::mkdtemp(dir.data()) == nullptr) return false;
  path_ = dir;
  return true;
}

}  // namespace test
}  // namespace vesmo
