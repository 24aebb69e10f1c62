/*
 * Plays small WAV files of known samples through the player on a virtual backend and compares what
 * the virtual device recorded, by frame or by level. The fixture installs the backend with a
 * default speaker and makes a folder for the files; a test then opens a file, plays it and
 * advances the I/O by hand with stepIo, so the number of frames played is known. Other tests cover
 * files that must be refused, where a replaced operator new measures the largest allocation made
 * on the way.
 */
#include "platform/audio/file/av_audio_player.h"

#include "platform/audio/backend.h"
#include "platform/audio/file/test_wav.h"
#include "platform/audio/virtual_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// The largest single allocation made through operator new while counting:
// the player's own sample buffer is one.
namespace {
// On only around the creation call in the cap test, so the large sample vectors the tests build
// themselves are not counted.
std::atomic<bool> gCounting{false};
std::atomic<size_t> gLargest{0};
}  // namespace

// Replaces the global operator new of the whole test program. It sees C++ allocations such as
// vector storage, not FFmpeg's own, which do not go through operator new.
void* operator new(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) {
    size_t seen = gLargest.load();
    // Keeps the maximum without a lock: a failed exchange reloads `seen`, and the loop ends once
    // another thread has stored something at least as large.
    while (size > seen && !gLargest.compare_exchange_weak(seen, size)) {
    }
  }
  // malloc(0) may return null, which would look like a failure here, so a size of zero asks for
  // one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both forms of delete must give it
// back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace platform::audio {
namespace {

namespace fs = std::filesystem;
using testing::sineSamples;
using testing::writeFloatWav;

constexpr int kRate = 48000;
constexpr UInt32 kCycle = 512;

class AVAudioPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = VirtualBackend::create();
    backend_->setPacing(VirtualBackend::Pacing::Test);
    scoped_ = std::make_unique<ScopedBackend>(backend_);
    speaker_ = backend_->addDevice(VirtualDeviceSpec::speaker("speaker-a", "Speaker A"));
    backend_->setDefaultDevice(false, speaker_);
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("av_audio_player_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Players are locals of the test bodies, so they are gone before the backend is uninstalled
    // here.
    scoped_.reset();
    fs::remove_all(dir_);
  }

  // A mono ramp of `frames` distinct values.
  fs::path rampFile(size_t frames, const std::string& name = "ramp.wav") {
    std::vector<float> s(frames);
    // Starts at i + 1 so that no sample is zero and silence can be told from the file: 1000 frames
    // run from 0.0005 to 0.5.
    for (size_t i = 0; i < frames; ++i) s[i] = 0.5f * static_cast<float>(i + 1) / static_cast<float>(frames);
    ramp_ = s;
    const fs::path path = dir_ / name;
    EXPECT_TRUE(writeFloatWav(path, s, 1, kRate));
    return path;
  }

  std::shared_ptr<AVAudioPlayer> open(const fs::path& path) {
    AVAudioPlayerError error;
    auto player = AVAudioPlayer::createWithContentsOfFile(path.string(), &error);
    EXPECT_NE(player, nullptr) << error.localizedDescription;
    return player;
  }

  std::shared_ptr<VirtualBackend> backend_;
  std::unique_ptr<ScopedBackend> scoped_;
  AudioObjectID speaker_ = 0;
  fs::path dir_;
  std::vector<float> ramp_;
};

TEST_F(AVAudioPlayerTest, LoopsWithoutEndAtItsVolumeOnEveryChannel) {
  auto player = open(rampFile(1000));
  ASSERT_NE(player, nullptr);
  player->setNumberOfLoops(-1);
  player->setVolume(0.8f);
  ASSERT_TRUE(player->play());
  // The file wraps in the middle of a cycle: frame 1000 lies in the second cycle of 512 and must
  // be ramp_[0] again, and the last frame, 5119, is ramp_[119].
  backend_->stepIo(10);  // 5120 frames: five passes and a part
  const VirtualRecording played = backend_->played(speaker_);
  ASSERT_EQ(played.channels, 2u);
  ASSERT_GE(played.frames(), 5120u);
  for (size_t i = 0; i < 5120; ++i) {
    const float want = 0.8f * ramp_[i % 1000];
    // The mono file has to reach both device channels with the same gain.
    ASSERT_FLOAT_EQ(played.samples[2 * i], want) << "frame " << i;
    ASSERT_FLOAT_EQ(played.samples[2 * i + 1], want) << "frame " << i;
  }
  EXPECT_TRUE(player->isPlaying());
}

TEST_F(AVAudioPlayerTest, NoLoopsPlaysOnceThenSilence) {
  auto player = open(rampFile(1000));
  ASSERT_NE(player, nullptr);
  player->setNumberOfLoops(0);
  ASSERT_TRUE(player->play());
  // Four cycles are 2048 frames: 1000 from the file, then 1048 that must be exactly zero.
  backend_->stepIo(4);
  const VirtualRecording played = backend_->played(speaker_);
  ASSERT_GE(played.frames(), 4 * kCycle);
  EXPECT_FLOAT_EQ(played.samples[2 * 999], ramp_[999]);
  for (size_t i = 1000; i < 4 * kCycle; ++i) ASSERT_EQ(played.samples[2 * i], 0.0f) << "frame " << i;
  EXPECT_FALSE(player->isPlaying());

  // Dropping the first recording makes sample 0 below the first one of the second play.
  backend_->clearPlayed(speaker_);
  ASSERT_TRUE(player->play()) << "a player that played to the end plays again";
  backend_->stepIo(1);
  const VirtualRecording again = backend_->played(speaker_);
  ASSERT_GE(again.frames(), 1u);
  EXPECT_FLOAT_EQ(again.samples[0], ramp_[0]) << "from the top";
}

TEST_F(AVAudioPlayerTest, MetersChannelZeroBeforeThePlayerVolume) {
  // Channel 0 a sine of RMS -20 dBFS, channel 1 silent.
  std::vector<float> s = sineSamples(1000, -20, kRate, 2, kRate);
  // Odd indexes are channel 1 of the interleaved pairs.
  for (size_t i = 1; i < s.size(); i += 2) s[i] = 0;
  ASSERT_TRUE(writeFloatWav(dir_ / "left.wav", s, 2, kRate));
  auto player = open(dir_ / "left.wav");
  ASSERT_NE(player, nullptr);
  player->setNumberOfLoops(-1);
  // If the meter read the signal after this gain, it would show about -26 dBFS instead of -20.
  player->setVolume(0.5f);
  player->setMeteringEnabled(true);
  EXPECT_EQ(player->averagePowerForChannel(0), -160.0f) << "nothing metered yet";
  ASSERT_TRUE(player->play());
  backend_->stepIo(20);
  player->updateMeters();
  EXPECT_NEAR(player->averagePowerForChannel(0), -20.0f, 0.05f);
  EXPECT_EQ(player->averagePowerForChannel(1), -160.0f) << "only channel 0 is metered";
  // No cycle ran since the last update, so the meter's window is empty. PowerMeter::update() alone
  // would turn that into -160, so the player itself has to keep the level while it plays.
  player->updateMeters();
  EXPECT_NEAR(player->averagePowerForChannel(0), -20.0f, 0.05f)
      << "a window without a cycle keeps the level while the file plays";
  player->stop();
  player->updateMeters();
  EXPECT_EQ(player->averagePowerForChannel(0), -160.0f) << "a stopped player plays nothing";
}

TEST_F(AVAudioPlayerTest, PlaysOnTheDeviceOfTheUidNotTheDefault) {
  const AudioObjectID headset = backend_->addDevice(VirtualDeviceSpec::speaker("headset-b", "Headset B"));
  auto player = open(rampFile(1000));
  ASSERT_NE(player, nullptr);
  // The default stays on speaker_, so sound on the headset can only come from the chosen UID.
  ASSERT_TRUE(player->setCurrentDevice("headset-b"));
  ASSERT_TRUE(player->play());
  EXPECT_EQ(player->playingDeviceId(), headset);
  backend_->stepIo(2);
  EXPECT_GT(backend_->played(headset).frames(), 0u);
  EXPECT_EQ(backend_->played(speaker_).frames(), 0u);
}

TEST_F(AVAudioPlayerTest, DoesNotStartWithoutItsDevice) {
  auto player = open(rampFile(1000));
  ASSERT_NE(player, nullptr);
  // Accepted although no such device exists: the player is not playing, so the UID is first looked
  // up by play().
  ASSERT_TRUE(player->setCurrentDevice("gone"));
  EXPECT_FALSE(player->play());
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->playingDeviceId(), kAudioObjectUnknown);
}

TEST_F(AVAudioPlayerTest, StopFreesTheUnit) {
  auto player = open(rampFile(1000));
  ASSERT_NE(player, nullptr);
  ASSERT_TRUE(player->play());
  player->stop();
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->playingDeviceId(), kAudioObjectUnknown);
  // Clears what was recorded before the stop, so a frame found after two more cycles would mean
  // the unit still runs.
  backend_->clearPlayed(speaker_);
  backend_->stepIo(2);
  EXPECT_EQ(backend_->played(speaker_).frames(), 0u);
}

TEST_F(AVAudioPlayerTest, NamesThatLookLikeUrlsAreFilePaths) {
  struct Row {
    const char* proves;
    const char* name;
  };
  const Row rows[] = {
      {"a space", "test sound.wav"},
      {"a percent escape", "test%20sound.wav"},
      {"a question mark and a hash", "test?x=1#y.wav"},
      {"a protocol-like prefix", "http:test.wav"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    auto player = open(rampFile(1000, row.name));
    ASSERT_NE(player, nullptr);
    // 1000 frames at 48000 Hz last about 0.0208 s, which shows that the named file itself was
    // decoded.
    EXPECT_NEAR(player->duration(), 1000.0 / kRate, 1e-6);
  }
}

TEST_F(AVAudioPlayerTest, FilesWithoutAudioGiveAnError) {
  {
    // The inner scope closes the stream, so the text is on disk before the player reads it.
    std::ofstream text(dir_ / "notes.txt");
    text << "not a sound\n";
  }
  ASSERT_TRUE(writeFloatWav(dir_ / "empty.wav", {}, 1, kRate));
  // The samples are an ordinary sine; only the rate in the header is out of range, far above
  // kMaxFileSampleRate.
  ASSERT_TRUE(writeFloatWav(dir_ / "absurd_rate.wav", sineSamples(1000, -20, kRate, 1, 480), 1, 1886351488));
  struct Row {
    const char* proves;
    fs::path path;
  };
  const Row rows[] = {
      {"an empty path", ""},
      {"a missing file", dir_ / "missing.mp3"},
      {"a text file", dir_ / "notes.txt"},
      {"a folder", dir_},
      {"a sound file without samples", dir_ / "empty.wav"},
      {"a header whose sample rate no sound has", dir_ / "absurd_rate.wav"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    AVAudioPlayerError error;
    EXPECT_EQ(AVAudioPlayer::createWithContentsOfFile(row.path.string(), &error), nullptr);
    EXPECT_NE(error.code, 0);
    EXPECT_FALSE(error.localizedDescription.empty());
  }
}

TEST_F(AVAudioPlayerTest, FilesThatWouldOutgrowTheCapAreRefusedWithinIt) {
  // Small on disk, but 2000 samples at 1 Hz would resample to 96,000,000 floats, or 384 MB.
  ASSERT_TRUE(writeFloatWav(dir_ / "one_hz.wav", std::vector<float>(2000, 0.25f), 1, 1));
  // At the lowest rate accepted, more seconds than the cap holds.
  ASSERT_TRUE(writeFloatWav(dir_ / "long_low_rate.wav", sineSamples(100, -20, 1000, 1, 620000), 1, 1000));
  struct Row {
    const char* proves;
    fs::path path;
  };
  const Row rows[] = {
      {"a header rate of 1 Hz", dir_ / "one_hz.wav"},
      {"an APC file with a rate of 1 Hz", fs::path(CORANDEL_SOURCE_DIR) /
                                              "tools/fuzz-seeds/av_audio_player_fuzz/apc_one_hz_rate.apc"},
      {"a low rate whose output passes the cap", dir_ / "long_low_rate.wav"},
  };
  // 300 s * 48000 * 2 channels * 4 bytes = 115,200,000 bytes. A mono file may thus last 600 s, and
  // the low-rate file above, 620000 samples at 1000 Hz, lasts 620 s.
  const size_t capBytes =
      static_cast<size_t>(AVAudioPlayer::kMaxDurationSeconds * AVAudioPlayer::kPlaybackSampleRate) * 2 *
      sizeof(float);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // A missing file would also give null and an error, and the row would pass without testing the
    // cap.
    ASSERT_TRUE(fs::exists(row.path));
    AVAudioPlayerError error;
    gLargest.store(0);
    gCounting.store(true);
    std::shared_ptr<AVAudioPlayer> player = AVAudioPlayer::createWithContentsOfFile(row.path.string(), &error);
    gCounting.store(false);
    EXPECT_EQ(player, nullptr);
    EXPECT_NE(error.code, 0);
    EXPECT_FALSE(error.localizedDescription.empty());
    // The extra 1 MiB leaves room for a buffer that goes slightly past the cap before the file is
    // refused.
    EXPECT_LE(gLargest.load(), capBytes + (1u << 20)) << "bytes in one allocation";
  }
}

TEST_F(AVAudioPlayerTest, PlaysAFileAtTheLowestRateAccepted) {
  const std::vector<float> s(100, 0.25f);
  // The limit itself must be accepted: each input sample becomes 48 output ones, so 100 samples
  // give about 4800 frames, or 0.1 s. The tolerance below allows 480 frames either way.
  ASSERT_TRUE(writeFloatWav(dir_ / "low.wav", s, 1, AVAudioPlayer::kMinFileSampleRate));
  auto player = open(dir_ / "low.wav");
  ASSERT_NE(player, nullptr);
  EXPECT_NEAR(player->duration(), 0.1, 0.01);
}

}  // namespace
}  // namespace platform::audio
