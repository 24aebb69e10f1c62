// The facade's system-audio loopback on a PulseAudio daemon of the test's
// own: a tone played to the default sink while the loopback runs is
// published as the local screen audio, reaches the screen-audio frame
// callback at 1 kHz, and is still heard on the real speaker.
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_test_support.h"
#include "mervo/modules/core/testing/recording_room_manager.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "platform/audio/backend.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "tests/support/program.h"
#include "tests/support/pulseaudio_daemon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace loopback_pulse_test {

namespace fs = std::filesystem;
namespace pa = platform::audio;

constexpr int kRate = 48000;
constexpr double kToneHz = 1000;
constexpr int kToneSeconds = 3;
// The test creates a null sink of this name and passes the name to setVirtualDeviceUid, so no real
// loopback device is needed.
constexpr const char* kVirtualUid = "corandel_loopback";
constexpr const char* kSpeaker = "desk_speaker";
constexpr size_t kWindow = 4096;  // about 11.7 Hz per bin at 48 kHz
constexpr int kSafetyRounds = 3000;
constexpr int kPollMs = 10;

// A 16-bit stereo WAV of the tone at half scale.
void writeToneWav(const fs::path& file) {
  // 48000 * 3 = 144000 frames of two 16-bit samples each, which makes 576000 data bytes.
  const uint32_t frames = kRate * kToneSeconds;
  const uint32_t dataBytes = frames * 4;
  std::ofstream out(file, std::ios::binary);
  // Both helpers write in the machine's own byte order. WAV is little-endian, so the header is
  // right only on a little-endian host.
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size counts what follows this field: 36 more header bytes and the data.
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  // The format block is 16 bytes long: PCM, 2 channels, the rate, 192000 bytes per second, 4 bytes
  // per frame and 16 bits per sample. These must agree with the loop below, which writes each
  // value twice, once per channel.
  u32(16);
  u16(1);
  u16(2);
  u32(kRate);
  u32(kRate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(dataBytes);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto value = static_cast<int16_t>(16000 * std::sin(2 * M_PI * kToneHz * i / kRate));
    u16(static_cast<uint16_t>(value));
    u16(static_cast<uint16_t>(value));
  }
}

// The frequency of the strongest bin of a window of samples.
double peakHz(const std::vector<double>& samples) {
  const size_t n = std::min(samples.size(), kWindow);
  double best = 0;
  size_t bestBin = 0;
  for (size_t k = 1; k < n / 2; ++k) {
    std::complex<double> sum = 0;
    for (size_t i = 0; i < n; ++i) sum += samples[i] * std::polar(1.0, -2.0 * M_PI * double(k * i) / double(n));
    if (std::abs(sum) > best) {
      best = std::abs(sum);
      bestBin = k;
    }
  }
  return double(bestBin) * kRate / double(n);
}

// The application's screen-audio callback: mono 48 kHz samples, once the
// tone is there.
class ToneCallback : public NqRTCAudioFramePlayCallback {
 public:
  // Frames arrive while the test thread polls count(), so all the state is kept under the mutex.
  // Kind and user are noted for the quiet frames too, before those are dropped.
  void onAudioFrame(int32_t kind, MERVOAudioFrame* frame, const char* userId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    kinds_.push_back(kind);
    nullUser_ = nullUser_ && userId == nullptr;
    const auto* samples = reinterpret_cast<const int16_t*>(frame->data);
    bool loud = false;
    // `length` is in bytes, two per sample. The limit of 4000 is a quarter of the tone's peak of
    // 16000, so a frame holding a full cycle passes even if the level has dropped by half.
    for (uint32_t i = 0; i < frame->length / 2; ++i) loud = loud || std::abs(samples[i]) > 4000;
    // Once one loud frame has been kept, later ones are stored whatever their level, so the
    // samples stay continuous for peakHz.
    if (!loud && samples_.empty()) return;
    for (uint32_t i = 0; i < frame->length / 2; ++i) samples_.push_back(samples[i]);
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_.size();
  }
  std::vector<double> samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }
  bool onlyScreenKindWithoutUser() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int32_t kind : kinds_)
      if (kind != kMERVOAudioFrameScreen) return false;
    // With no frames at all the answer is false, so a callback that was never called does not
    // pass.
    return nullUser_ && !kinds_.empty();
  }

 private:
  std::mutex mutex_;
  std::vector<int32_t> kinds_;
  bool nullUser_ = true;
  std::vector<double> samples_;
};

class LoopbackFacade : public testing::LoopFacade {
 public:
  // The base class is built before room_, so the lambda copies the pointer while `room` still
  // holds it; the move comes afterwards.
  explicit LoopbackFacade(std::shared_ptr<testing::RecordingRoomManager> room)
      : LoopFacade([room] { return room; }), room_(std::move(room)) {
    // Puts the facade in the state of a user already in a room, so the loopback can publish
    // without a real room entry.
    setEntryIds("me", "r1");
    roomInstance();
    setRoomState(kRoomStateInRoom);
  }
  // Called here and not left to the base destructor, so that room_ still exists while the facade
  // shuts down.
  ~LoopbackFacade() override { release(); }
  testing::RecordingRoomManager& room() { return *room_; }

 private:
  std::shared_ptr<testing::RecordingRoomManager> room_;
};

class NqRTCLoopbackPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::programOnPath("parec")) GTEST_SKIP() << "parec is not installed";
    std::string why;
    daemon_ = testsupport::PulseAudioDaemon::start(&why);
    if (!daemon_) GTEST_SKIP() << why;
    const char* saved = std::getenv("XDG_DATA_HOME");
    // The flag tells an unset variable from one set to an empty string. The value is copied
    // because setenv may invalidate the pointer from getenv.
    hadDataHome_ = saved != nullptr;
    if (saved) savedDataHome_ = saved;
    ::setenv("XDG_DATA_HOME", (daemon_->dir() / "data").c_str(), 1);
  }
  void TearDown() override {
    // The facade goes first because it drives the capture. The capture is shared by the process,
    // so it is stopped and its device ids are put back for later tests before the backend and the
    // daemon go.
    facade_.reset();
    MacLoopbackAudioCapture::GetInstance()->Stop();
    MacLoopbackAudioCapture::GetInstance()->setPlayoutDeviceUid("");
    MacLoopbackAudioCapture::GetInstance()->setVirtualDeviceUid(MacLoopbackAudioCapture::kDefaultVirtualDeviceUid);
    scoped_.reset();
    daemon_.reset();
    if (hadDataHome_) {
      ::setenv("XDG_DATA_HOME", savedDataHome_.c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  std::unique_ptr<testsupport::PulseAudioDaemon> daemon_;
  std::unique_ptr<pa::ScopedBackend> scoped_;
  std::unique_ptr<LoopbackFacade> facade_;
  std::string savedDataHome_;
  bool hadDataHome_ = false;
};

TEST_F(NqRTCLoopbackPulseTest, SystemToneIsPublishedAsScreenAudioReachesItsCallbackAndIsStillHeard) {
  std::string error;
  ASSERT_GE(daemon_->loadNullSink(kSpeaker, {{"device.class", "sound"}, {"device.description", "Desk Speaker"}}, kRate,
                                  2, &error),
            0)
      << error;
  ASSERT_GE(daemon_->loadNullSink(kVirtualUid, {{"device.description", "Loopback"}}, kRate, 2, &error), 0) << error;
  // The real speaker has to be the default before the loopback starts, since the test expects to
  // hear the tone there and to find it as default again after the stop.
  ASSERT_TRUE(daemon_->setDefaultSink(kSpeaker));
  scoped_ = std::make_unique<pa::ScopedBackend>(pa::createPulseAudioBackend());
  MacLoopbackAudioCapture::GetInstance()->setVirtualDeviceUid(kVirtualUid);
  const fs::path wav = daemon_->dir() / "tone.wav";
  writeToneWav(wav);

  auto room = std::make_shared<testing::RecordingRoomManager>();
  facade_ = std::make_unique<LoopbackFacade>(room);
  ToneCallback callback;
  MERVOAudioFrameFormat mono;
  mono.channel = 1;
  ASSERT_EQ(facade_->setLocalScreenAudioFrameCallback(&callback, &mono), 0);
  facade_->startSystemAudioLoopback();
  // The default sink and the publish count are looked at only after drain(), so that work queued
  // by the start has been carried out.
  facade_->drain();
  EXPECT_EQ(daemon_->defaultSink(), kVirtualUid);
  ASSERT_EQ(room->count("publishAudio"), 1u);

  const fs::path heardFile = daemon_->dir() / "heard.f32";
  // The recorder starts before the player, so the beginning of the tone is not missed.
  std::unique_ptr<testsupport::PulseAudioDaemon::Child> recorder =
      daemon_->startRecording(std::string(kSpeaker) + ".monitor", heardFile, kRate, 1);
  ASSERT_NE(recorder, nullptr);
  // To whatever the default sink is: the application does not know about the
  // loopback.
  std::unique_ptr<testsupport::PulseAudioDaemon::Child> player = daemon_->startPlayback("@DEFAULT_SINK@", wav);
  ASSERT_NE(player, nullptr);
  // Waits for one second of mono samples. If the limit of about 30 seconds runs out, the loop just
  // ends and the count check below decides.
  for (int round = 0; round < kSafetyRounds && callback.count() < kRate; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  // The tone plays to its end before the recorder and the loopback stop, so the stop cannot cut it
  // short.
  player->wait();
  recorder->stop();
  facade_->stopSystemAudioLoopback();
  facade_->drain();
  EXPECT_EQ(daemon_->defaultSink(), kSpeaker);
  EXPECT_EQ(room->count("unpublishAudio"), 1u);

  ASSERT_GE(callback.count(), kWindow);
  EXPECT_TRUE(callback.onlyScreenKindWithoutUser());
  // One bin, about 11.7 Hz, is the finest step peakHz can report. The bin nearest the tone lies at
  // most half of that away.
  const double bin = double(kRate) / kWindow;
  EXPECT_NEAR(peakHz(callback.samples()), kToneHz, bin);

  const std::string bytes = testsupport::readFileBytes(heardFile);
  std::vector<double> heard;
  for (size_t i = 0; i + sizeof(float) <= bytes.size(); i += sizeof(float)) {
    float value = 0;
    std::memcpy(&value, bytes.data() + i, sizeof(float));
    // Leading samples below 0.1 are skipped, and once one is kept the rest follow unfiltered. The
    // tone peaks at about 0.49 of full scale, so it crosses the limit early in its first cycle.
    if (heard.empty() && std::fabs(value) < 0.1f) continue;
    heard.push_back(value);
  }
  ASSERT_GE(heard.size(), kWindow);
  EXPECT_NEAR(peakHz(heard), kToneHz, bin);
}

}  // namespace loopback_pulse_test
}  // namespace mervo
