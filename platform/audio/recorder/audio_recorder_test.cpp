/*
 * Tests the recorder end to end against a simulated audio system: a fixture installs a
 * VirtualBackend, adds microphones with known signals, and hands out recorders writing into a
 * temporary directory of its own. Time moves only when a test calls stepIo, each cycle feeding 480
 * frames (10 ms) through the recorder, so durations, levels and file sizes can be checked without
 * waiting. The first group checks the file's life, device choice, the meter and the duration
 * limit. A second fixture builds on the first and reads the finished or growing file with ffprobe
 * and ffmpeg.
 */
#include "platform/audio/recorder/audio_recorder.h"

#include "platform/audio/audio_hardware.h"
#include "platform/audio/backend.h"
#include "platform/audio/virtual_backend.h"
#include "tests/support/program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::audio {
namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;
constexpr UInt32 kCycleFrames = 480;  // 10 ms at 48 kHz

// Interleaved sines, one frequency per channel, `rms` dBFS each.
VirtualRecording sines(const std::vector<double>& frequencies, double rms, double seconds, double rate = 48000) {
  VirtualRecording r;
  r.sampleRate = rate;
  r.channels = static_cast<UInt32>(frequencies.size());
  // A sine's peak is its RMS times the square root of two: for -20 dBFS that is 0.1 * 1.414 =
  // 0.1414.
  const double peak = std::pow(10.0, rms / 20.0) * std::sqrt(2.0);
  // The tests ask for one second of whole-hertz tones, so a looped recording ends on a whole
  // period and joins its start without a jump that would disturb level or frequency.
  const auto frames = static_cast<size_t>(seconds * rate);
  for (size_t i = 0; i < frames; ++i) {
    for (double f : frequencies) r.samples.push_back(static_cast<float>(peak * std::sin(2 * kPi * f * i / rate)));
  }
  return r;
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = VirtualBackend::create();
    // Set before any recorder starts, because a session reads the pacing once, at its start. Under
    // Test pacing no timer is made and stepIo alone runs cycles.
    backend_->setPacing(VirtualBackend::Pacing::Test);
    scoped_ = std::make_unique<ScopedBackend>(backend_);
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // the literal.
    char pattern[] = "/tmp/recorder-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ / "take.aac";
  }
  // Google Test calls this even when a derived SetUp skipped before the base one ran; scoped_ is
  // then null and dir_ empty, and both steps do nothing. The error_code overload keeps a failed
  // removal from throwing.
  void TearDown() override {
    scoped_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  AudioObjectID addMic(const std::string& uid, UInt32 channels = 1, bool makeDefault = false) {
    VirtualDeviceSpec spec = VirtualDeviceSpec::microphone(uid, uid, channels, 48000);
    spec.bufferFrameSize = kCycleFrames;
    const AudioObjectID id = backend_->addDevice(spec);
    // The backend makes the first device with an input the default by itself, so the flag only
    // changes anything for a later microphone.
    if (makeDefault) backend_->setDefaultDevice(true, id);
    return id;
  }

  // Metering is switched on here because a new recorder has it off. An empty uid selects the
  // default input. A refused creation is reported and gives null, so callers assert on the result
  // before using it.
  std::unique_ptr<AudioRecorder> recorder(const std::string& uid) {
    std::string error;
    auto made = AudioRecorder::create(path_, AudioRecorderSettings{}, &error);
    EXPECT_TRUE(made) << error;
    if (made) {
      made->setCurrentDevice(uid);
      made->setMeteringEnabled(true);
    }
    return made;
  }

  static int modeOf(const fs::path& path) {
    struct stat info {};
    // lstat looks at the path itself, so a link would show its own mode and not its target's. The
    // -1 of a missing file equals no real permission value.
    if (::lstat(path.c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 0777);
  }

  std::shared_ptr<VirtualBackend> backend_;
  std::unique_ptr<ScopedBackend> scoped_;
  fs::path dir_;
  fs::path path_;
};

TEST_F(RecorderTest, WritesTheFileOnlyBetweenRecordAndStop) {
  const AudioObjectID mic = addMic("mic", 1, true);
  backend_->setInputSine(mic, 1000, -20);
  auto rec = recorder("mic");
  ASSERT_TRUE(rec);
  EXPECT_FALSE(fs::exists(path_)) << "made before any recording";

  ASSERT_TRUE(rec->record()) << rec->lastError();
  EXPECT_TRUE(rec->isRecording());
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(modeOf(path_), 0600);
  // 50 cycles of 480 frames are 24000 frames, which at 48 kHz is exactly the 0.5 s expected below.
  backend_->stepIo(50);
  EXPECT_DOUBLE_EQ(rec->currentTime(), 0.5);
  rec->stop();
  EXPECT_FALSE(rec->isRecording());
  EXPECT_GT(fs::file_size(path_), 1000u) << "half a second of AAC";

  // After the stop no cycle reaches the file.
  const auto size = fs::file_size(path_);
  backend_->stepIo(20);
  EXPECT_EQ(fs::file_size(path_), size);
  EXPECT_TRUE(rec->deleteRecording());
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(RecorderTest, AnOlderFileOfTheNameIsRestrictedAndReplaced) {
  const AudioObjectID mic = addMic("mic", 1, true);
  backend_->setInputSine(mic, 1000, -20);
  { std::ofstream(path_) << std::string(100000, 'x'); }
  // The mode a new file gets depends on the process umask, so it is set explicitly to one that
  // differs from the 0600 expected later.
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  auto rec = recorder("");
  ASSERT_TRUE(rec->record()) << rec->lastError();
  EXPECT_EQ(modeOf(path_), 0600);
  backend_->stepIo(10);
  rec->stop();
  // A tenth of a second of AAC is far smaller than the 100000 bytes written before, so a smaller
  // file shows that the old content was dropped and not just overwritten at its start.
  EXPECT_LT(fs::file_size(path_), 100000u);
}

TEST_F(RecorderTest, ALinkAtThePathIsNotFollowed) {
  addMic("mic", 1, true);
  const fs::path target = dir_ / "elsewhere";
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, path_);
  auto rec = recorder("mic");
  EXPECT_FALSE(rec->record());
  EXPECT_FALSE(rec->isRecording());
  EXPECT_NE(rec->lastError().find("cannot open"), std::string::npos) << rec->lastError();
  // Reading the target back shows that the refused open neither emptied it nor wrote to it through
  // the link.
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}

// The meter hears the device named by UID, not the default input.
TEST_F(RecorderTest, RecordsFromTheDeviceItIsGivenNotTheDefault) {
  const AudioObjectID a = addMic("mic-a", 1, true);
  const AudioObjectID b = addMic("mic-b", 1);
  // The two microphones play the same tone 20 dB apart, so the meter reading alone tells which one
  // is being recorded.
  backend_->setInputSamples(a, sines({1000}, -10, 1.0), true);
  backend_->setInputSamples(b, sines({1000}, -30, 1.0), true);
  auto rec = recorder("mic-b");
  ASSERT_TRUE(rec->record()) << rec->lastError();
  // 10 cycles are 4800 frames, exactly 100 periods of 1 kHz. The mean square over whole periods is
  // that of the ideal sine, which allows a tolerance as tight as 0.05 dB.
  backend_->stepIo(10);
  rec->updateMeters();
  EXPECT_NEAR(rec->averagePowerForChannel(0), -30.0, 0.05);
  rec->stop();

  // Empty: the default input.
  rec->setCurrentDevice("");
  ASSERT_TRUE(rec->record());
  backend_->stepIo(10);
  rec->updateMeters();
  EXPECT_NEAR(rec->averagePowerForChannel(0), -10.0, 0.05);
}

TEST_F(RecorderTest, MetersChannelZeroSinceTheLastUpdate) {
  const AudioObjectID mic = addMic("stereo", 2, true);
  // Channel 0 at -40 dBFS, channel 1 much louder: only channel 0 counts.
  VirtualRecording loud = sines({1000, 1000}, -40, 1.0);
  // Odd indices are channel 1 of the interleaved pair. A factor of 50 adds about 34 dB, putting it
  // near -6 dBFS, so any leak into the channel 0 reading would exceed the tolerance.
  for (size_t i = 1; i < loud.samples.size(); i += 2) loud.samples[i] *= 50.0f;
  backend_->setInputSamples(mic, loud, true);
  auto rec = recorder("stereo");
  EXPECT_FLOAT_EQ(rec->averagePowerForChannel(0), -160.0f) << "before any update";
  ASSERT_TRUE(rec->record());
  backend_->stepIo(10);
  rec->updateMeters();
  EXPECT_NEAR(rec->averagePowerForChannel(0), -40.0, 0.05);
  EXPECT_FLOAT_EQ(rec->averagePowerForChannel(1), -160.0f);

  // A window without input reads as silence; a silent input too.
  rec->updateMeters();
  // No cycle ran between the two updates, so the window just closed is empty and the -40 dB of the
  // one before must not linger.
  EXPECT_FLOAT_EQ(rec->averagePowerForChannel(0), -160.0f);
  backend_->setInputSilence(mic);
  backend_->stepIo(10);
  rec->updateMeters();
  EXPECT_FLOAT_EQ(rec->averagePowerForChannel(0), -160.0f);

  // Metering off: nothing is measured.
  backend_->setInputSamples(mic, loud, true);
  rec->setMeteringEnabled(false);
  backend_->stepIo(10);
  rec->updateMeters();
  EXPECT_FLOAT_EQ(rec->averagePowerForChannel(0), -160.0f);
}

TEST_F(RecorderTest, EndsByItselfAfterTheMaximumDuration) {
  const AudioObjectID mic = addMic("mic", 1, true);
  backend_->setInputSine(mic, 1000, -20);
  auto rec = recorder("mic");
  ASSERT_TRUE(rec->recordForDuration(0.25));
  // 20 cycles are 0.2 s, still short of the limit. The 25th cycle of the next batch reaches 0.25 s
  // (12000 frames), so cycles 26 to 30 arrive after the end and must add nothing to time or file.
  backend_->stepIo(20);
  EXPECT_TRUE(rec->isRecording());
  backend_->stepIo(10);
  EXPECT_FALSE(rec->isRecording());
  EXPECT_DOUBLE_EQ(rec->currentTime(), 0.25);
  const auto size = fs::file_size(path_);
  backend_->stepIo(20);
  EXPECT_EQ(fs::file_size(path_), size) << "the file grew past its duration";
  // The recording has already ended by itself, so this stop must not write a second tail.
  rec->stop();
  EXPECT_EQ(fs::file_size(path_), size);
}

TEST_F(RecorderTest, ARecordingThatCannotStartLeavesNoFile) {
  struct Row {
    const char* name;
    std::string uid;
    bool injectStartFailure;
    const char* error;
  };
  const Row rows[] = {
      {"UnknownUid", "nobody", false, "no input device nobody"},
      {"UnitDoesNotStart", "mic", true, "start:"},
  };
  // The microphone exists and is the default in both rows, so an unknown UID has to fail by itself
  // and may not fall back to the default input.
  addMic("mic", 1, true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Injected failures stay in the backend until cleared, and the backend is shared by the rows.
    backend_->clearFailures();
    if (row.injectStartFailure) {
      // Only the kind is filled in. The filters left unset match any unit, so the test need not
      // know the unit's number.
      VirtualFailure failure;
      failure.kind = HalCallKind::AudioOutputUnitStart;
      backend_->injectFailure(failure);
    }
    auto rec = recorder(row.uid);
    EXPECT_FALSE(rec->record());
    EXPECT_FALSE(rec->isRecording());
    EXPECT_NE(rec->lastError().find(row.error), std::string::npos) << rec->lastError();
    EXPECT_FALSE(fs::exists(path_));
  }
}

TEST(AudioRecorderSettingsTest, RefusesWhatTheEncoderCannotTake) {
  struct Row {
    const char* name;
    AudioRecorderSettings settings;
    bool made;
  };
  AudioRecorderSettings pcm;
  pcm.formatId = kAudioFormatLinearPCM;
  AudioRecorderSettings threeChannels;
  threeChannels.numberOfChannels = 3;
  AudioRecorderSettings oddRate;
  // AAC has a fixed list of sample rates; 44100 and 48000 are in it, 44000 is not.
  oddRate.sampleRate = 44000;
  AudioRecorderSettings mono48k;
  mono48k.numberOfChannels = 1;
  mono48k.sampleRate = 48000;
  const Row rows[] = {
      {"TheMicrophoneTestsSettings", AudioRecorderSettings{}, true},
      {"MonoAt48k", mono48k, true},
      {"LinearPcmIsNoAac", pcm, false},
      {"ThreeChannels", threeChannels, false},
      {"RateWithoutAnAacTable", oddRate, false},
  };
  for (const Row& row : rows) {
    std::string error;
    auto rec = AudioRecorder::create("/tmp/never-written.aac", row.settings, &error);
    EXPECT_EQ(rec != nullptr, row.made) << row.name << ": " << error;
    // The message must be set exactly when creation is refused, so an accepted row also proves
    // that no stray text is left.
    EXPECT_EQ(error.empty(), row.made) << row.name;
  }
}

// ---------------------------------------------------------------------------
// The file as FFmpeg's own programs read it.

class AudioRecorderFfmpegTest : public RecorderTest {
 protected:
  void SetUp() override {
    // Checked before the base SetUp, so a skipped test creates neither a backend nor a directory.
    // GTEST_SKIP returns from this function.
    if (!testsupport::programOnPath("ffprobe") || !testsupport::programOnPath("ffmpeg")) {
      GTEST_SKIP() << "ffprobe and ffmpeg are needed";
    }
    RecorderTest::SetUp();
  }

  std::map<std::string, std::string> probe() {
    auto found = testsupport::probeEntries(path_, "stream=codec_name,sample_rate,channels:format=format_name",
                                           dir_ / "probe.txt");
    EXPECT_FALSE(found.empty()) << "ffprobe failed: " << testsupport::readFileBytes(dir_ / "probe.txt");
    return found;
  }

  // ffmpeg's decode: interleaved float at 44.1 kHz, two channels.
  std::vector<float> decode() {
    const fs::path raw = dir_ / "decoded.f32";
    // ffmpeg is told the channel count and rate, so the layout that shape() relies on holds
    // whatever the file contains.
    EXPECT_EQ(testsupport::runProgram({"ffmpeg", "-v", "error", "-y", "-i", path_.string(), "-f", "f32le", "-ac", "2",
                                       "-ar", "44100", raw.string()},
                                      dir_ / "ffmpeg.txt"),
              0)
        << testsupport::readFileBytes(dir_ / "ffmpeg.txt");
    const std::string bytes = testsupport::readFileBytes(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    // The bytes are copied as they are, which fits hosts whose floats are little-endian like the
    // f32le output. The integer division above leaves out an incomplete last sample.
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

  struct ChannelShape {
    double rmsDb = -160;
    double frequency = 0;
  };
  // Level and frequency (rising zero crossings) of one channel, without the
  // first and last tenth of a second (encoder delay and tail).
  static ChannelShape shape(const std::vector<float>& interleaved, int channel) {
    const size_t frames = interleaved.size() / 2;
    const size_t skip = 4410;
    ChannelShape s;
    // With nothing left between the two skipped ends the defaults are returned, which fail the
    // level and frequency checks instead of dividing by zero.
    if (frames <= 2 * skip + 1) return s;
    double sum = 0;
    int crossings = 0;
    for (size_t i = skip; i < frames - skip; ++i) {
      const double x = interleaved[i * 2 + channel];
      sum += x * x;
      // The first sample looked at has no predecessor inside the range and cannot count. Each
      // counted pair is one period: about 1800 for 1 kHz over the 1.8 s kept, so one miscount
      // shifts the result by roughly 0.56 Hz, well inside the 5 Hz allowed.
      if (i > skip && interleaved[(i - 1) * 2 + channel] < 0 && x >= 0) ++crossings;
    }
    const size_t n = frames - 2 * skip;
    s.rmsDb = 10 * std::log10(sum / n);
    s.frequency = crossings * 44100.0 / n;
    return s;
  }
};

TEST_F(AudioRecorderFfmpegTest, ProbesAsAacAt44k1InTwoChannelsWhileItGrows) {
  const AudioObjectID mic = addMic("mic", 1, true);
  backend_->setInputSine(mic, 1000, -20);
  auto rec = recorder("mic");
  ASSERT_TRUE(rec->record());
  // Half a second is enough for several complete ADTS frames; each carries its own header, so the
  // file can be probed before it is closed.
  backend_->stepIo(50);
  // Read while the recording still runs.
  auto found = probe();
  EXPECT_EQ(found["format_name"], "aac");
  EXPECT_EQ(found["codec_name"], "aac");
  EXPECT_EQ(found["sample_rate"], "44100");
  EXPECT_EQ(found["channels"], "2");
  rec->stop();
}

TEST_F(AudioRecorderFfmpegTest, AMonoDeviceFillsBothChannelsAtItsLevel) {
  const AudioObjectID mic = addMic("mic", 1, true);
  backend_->setInputSamples(mic, sines({1000}, -20, 1.0), true);
  auto rec = recorder("mic");
  ASSERT_TRUE(rec->record());
  // 200 cycles are two seconds, so the one-second signal is played twice through its loop.
  backend_->stepIo(200);
  rec->stop();
  const std::vector<float> decoded = decode();
  // Two seconds of 44.1 kHz, give or take the encoder's frame of priming.
  EXPECT_NEAR(static_cast<double>(decoded.size() / 2), 88200.0, 2048.0);
  for (int channel = 0; channel < 2; ++channel) {
    const ChannelShape s = shape(decoded, channel);
    EXPECT_NEAR(s.rmsDb, -20.0, 0.5) << "channel " << channel;
    EXPECT_NEAR(s.frequency, 1000.0, 5.0) << "channel " << channel;
  }
}

TEST_F(AudioRecorderFfmpegTest, AStereoDeviceKeepsItsChannelsApart) {
  const AudioObjectID mic = addMic("stereo", 2, true);
  // Each side has its own frequency, so swapped channels or a copy of one into both would show in
  // the decoded file.
  backend_->setInputSamples(mic, sines({500, 3000}, -20, 1.0), true);
  auto rec = recorder("stereo");
  ASSERT_TRUE(rec->record());
  backend_->stepIo(200);
  rec->stop();
  const std::vector<float> decoded = decode();
  EXPECT_NEAR(shape(decoded, 0).frequency, 500.0, 5.0);
  EXPECT_NEAR(shape(decoded, 1).frequency, 3000.0, 5.0);
}

}  // namespace
}  // namespace platform::audio
