/*
 * Drives the one process-wide loopback capture against a virtual audio backend, so device
 * switches, volumes, start failures and played sound can be checked without hardware. Device tests
 * add a loopback device, start the capture, step the I/O by hand and then look at the default
 * output, the speaker's recording and the log. Pull tests skip the units: they hand 16-bit blocks
 * straight to the capture callback and take float blocks from the playout callback. The capture
 * instance and its file with the saved default output outlive a test, so the fixture resets both
 * before and after.
 */
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"

#include "mervo/modules/media_source/mac/mac_audio_unit.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/audio/backend.h"
#include "platform/audio/virtual_backend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;
using testing::MediaLogCapture;

// Tests that need the device to be missing set this uid on the capture without adding a device for
// it.
constexpr const char* kVirtualUid = "vloop-uid";
// What a pull's size field holds after the playout callback found too little to play; a served
// pull holds its byte count instead.
constexpr uint32_t kNothing = 0xFFFFFFFFu;

// Reads the first line without its line end, so a stored uid compares equal with or without a
// trailing newline. A file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The virtual backend with a hook run as each call starts, to place another
// caller at an exact point inside an operation.
class HookedBackend : public pa::Backend {
 public:
  explicit HookedBackend(std::shared_ptr<pa::VirtualBackend> inner) : inner_(std::move(inner)) {}
  // May be left unset; callStarting tests it first. Whatever it does happens in the middle of the
  // operation that made the call.
  std::function<void(const pa::HalCall&)> hook;

  std::string name() const override { return inner_->name(); }
  bool hasProperty(pa::AudioObjectID object, const pa::AudioObjectPropertyAddress& address) override {
    return inner_->hasProperty(object, address);
  }
  pa::OSStatus isPropertySettable(pa::AudioObjectID object, const pa::AudioObjectPropertyAddress& address,
                                  bool* settable) override {
    return inner_->isPropertySettable(object, address, settable);
  }
  pa::OSStatus getProperty(pa::AudioObjectID object, const pa::AudioObjectPropertyAddress& address,
                           pa::PropertyValue* value) override {
    return inner_->getProperty(object, address, value);
  }
  pa::OSStatus setProperty(pa::AudioObjectID object, const pa::AudioObjectPropertyAddress& address,
                           const pa::PropertyValue& value) override {
    return inner_->setProperty(object, address, value);
  }
  // The session is opened by the inner backend, so stepping and recording through the fixture's
  // backend_ still work while this wrapper is installed.
  pa::OSStatus openIo(const pa::IoRequest& request, pa::IoClient* client,
                      std::unique_ptr<pa::IoSession>* session) override {
    return inner_->openIo(request, client, session);
  }
  pa::OSStatus callStarting(const pa::HalCall& call) override {
    // The hook comes before the inner backend hears of the call, so a hook on a default-device
    // switch acts while the old default is still in place.
    if (hook) hook(call);
    return inner_->callStarting(call);
  }
  void callEnded(const pa::HalCall& call) override { inner_->callEnded(call); }

 private:
  std::shared_ptr<pa::VirtualBackend> inner_;
};

class LoopbackTest : public ::testing::Test {
 protected:
  // Also called by hand between the rows of some tests, after TearDown, to give each row a new
  // backend, a reset capture and no saved file. Anything a row needs on disk must therefore be
  // written after this call.
  void SetUp() override {
    backend_ = pa::VirtualBackend::create();
    backend_->setPacing(pa::VirtualBackend::Pacing::Test);
    // The scope comes before the reset, so any device call the reset makes meets this test's
    // backend.
    scoped_ = std::make_unique<pa::ScopedBackend>(backend_);
    capture()->ResetForTesting();
    // A file left by an earlier run would read as the mark of a process that died while capturing,
    // and would steer which device a repair picks.
    std::filesystem::remove(MacLoopbackAudioCapture::savedDefaultFilePath());
    spk_ = backend_->addDevice(pa::VirtualDeviceSpec::speaker("spk", "Speaker", 2, 48000, pa::kAudioDeviceTransportTypeUSB));
    // The speaker is the real default from the start, so a test expecting the default to come back
    // can compare with spk_.
    backend_->setDefaultDevice(false, spk_);
  }
  void TearDown() override {
    // Stop puts the default output back, which needs the backend still installed; that is why the
    // scope goes last.
    if (capture()->running()) capture()->Stop();
    capture()->ResetForTesting();
    std::filesystem::remove(MacLoopbackAudioCapture::savedDefaultFilePath());
    scoped_.reset();
  }

  static MacLoopbackAudioCapture* capture() { return MacLoopbackAudioCapture::GetInstance(); }

  // Points the capture at the new device's uid and adds the device, but leaves the system default
  // alone. Tests about a default stuck on the virtual device set that themselves.
  pa::AudioObjectID addVirtual(pa::UInt32 channels = 2, double rate = 48000) {
    capture()->setVirtualDeviceUid(kVirtualUid);
    pa::VirtualDeviceSpec spec = pa::VirtualDeviceSpec::loopbackDevice(kVirtualUid, "Loopback", channels, rate);
    // The input side carries the test's signal (what the system plays); the
    // output side only records, so playing into it shows up in played().
    spec.loopback = false;
    return backend_->addDevice(spec);
  }

  // One 10 ms block of 16-bit PCM as the capture unit hands it over.
  static void feed(const std::vector<int16_t>& samples, int channels, int rate) {
    MacAudioData block;
    // The block takes a pointer to writable bytes while the samples come in as const, so a copy is
    // handed over. It lives only until the callback returns.
    std::vector<int16_t> copy = samples;
    block.data = reinterpret_cast<uint8_t*>(copy.data());
    block.size = static_cast<uint32_t>(copy.size() * 2);
    // One frame is a sample for each channel: 960 samples in stereo are 480 frames and 1920 bytes.
    block.frames = static_cast<uint32_t>(copy.size() / channels);
    block.channels = channels;
    block.sampleRate = rate;
    capture()->OnCaptureAudioEvent(&block);
  }

  // One pull of the playout unit: 480 frames of stereo float at 48 kHz.
  static MacAudioData pull(std::vector<float>& out) {
    // -9 lies far outside the -1 to 1 range of float PCM, so a sample the callback did not write
    // can be told from silence.
    out.assign(480 * 2, -9.0f);
    MacAudioData request;
    request.data = reinterpret_cast<uint8_t*>(out.data());
    // 960 floats of 4 bytes make 3840 bytes, the size a fully served pull is expected to report.
    request.size = static_cast<uint32_t>(out.size() * sizeof(float));
    request.frames = 480;
    request.channels = 2;
    request.sampleRate = 48000;
    // The callback answers in the request itself, by its size field and the samples behind its
    // pointer, so the request is returned for the caller to check.
    capture()->OnPlayoutAudioEvent(&request);
    return request;
  }

  static size_t lines(const std::string& text) { return MediaLogCapture::matching(text).size(); }

  // Declared first and so destroyed last, after the scope and the backend.
  MediaLogCapture log_;
  std::shared_ptr<pa::VirtualBackend> backend_;
  std::unique_ptr<pa::ScopedBackend> scoped_;
  pa::AudioObjectID spk_ = 0;
};

TEST_F(LoopbackTest, MissingVirtualDeviceFailsAndChangesNoDeviceSetting) {
  capture()->setVirtualDeviceUid(kVirtualUid);
  // Drops the calls made by the fixture, so the loop below judges those of Start alone.
  backend_->clearOperations();
  EXPECT_EQ(capture()->Start(), -1327);
  EXPECT_EQ(lines("[MAC] [AU] Loopback Start out, not found device:vloop-uid"), 1u);
  for (const pa::HalCall& call : backend_->operations()) {
    EXPECT_NE(call.kind, pa::HalCallKind::AudioObjectSetPropertyData) << call.toString();
    EXPECT_NE(call.kind, pa::HalCallKind::AudioComponentInstanceNew) << call.toString();
  }
  // Checked apart from the loop, because switching the default is a call of another kind,
  // AudioHardwareSetProperty, which the loop does not look for.
  EXPECT_EQ(backend_->defaultDevice(false), spk_);
  EXPECT_FALSE(capture()->running());
  EXPECT_FALSE(std::filesystem::exists(MacLoopbackAudioCapture::savedDefaultFilePath()));
}

// The share source stays Started after a failed start and stops later: that
// Stop must put back the device in use at the failed Start, not one an
// earlier capture stored.
TEST_F(LoopbackTest, StopAfterAMissingVirtualDeviceKeepsTheDefaultOfThatStart) {
  const pa::AudioObjectID virt = addVirtual();
  // This full capture makes the speaker the stored default. It is the stale value that the later
  // Stop must not bring back.
  ASSERT_EQ(capture()->Start(), 0);
  capture()->Stop();
  ASSERT_EQ(backend_->defaultDevice(false), spk_);
  const pa::AudioObjectID headset =
      backend_->addDevice(pa::VirtualDeviceSpec::speaker("headset", "Headset", 2, 48000, pa::kAudioDeviceTransportTypeUSB));
  backend_->setDefaultDevice(false, headset);
  // With the virtual device gone the next Start fails, but by then the headset is the default, and
  // that is what it must have stored.
  backend_->removeDevice(virt);

  EXPECT_EQ(capture()->Start(), -1327);
  EXPECT_EQ(backend_->defaultDevice(false), headset);
  EXPECT_EQ(capture()->Stop(), 0);
  EXPECT_EQ(backend_->defaultDevice(false), headset);
  EXPECT_EQ(capture()->getSavedDefaultOutputUid(), "headset");
}

// An empty uid is a request for the built-in device, so the getter answers that device's uid and
// not the empty string that was set.
TEST_F(LoopbackTest, EmptyVirtualUidSelectsTheBuiltInDefault) {
  capture()->setVirtualDeviceUid("my-loopback");
  EXPECT_EQ(capture()->getVirtualDeviceUid(), "my-loopback");
  capture()->setVirtualDeviceUid("");
  EXPECT_EQ(capture()->getVirtualDeviceUid(), "BlackHole2ch_UID_PELLISTER");
  EXPECT_EQ(lines("[MAC] [AU] Loopback virtual audio device uid change from my-loopback to "), 1u);
  EXPECT_EQ(lines("[MAC] [AU] Loopback virtual audio device is empty, we use inner default virtual device"), 1u);
}

TEST_F(LoopbackTest, StartMakesTheVirtualDeviceDefaultAndStopPutsTheSpeakerBack) {
  const pa::AudioObjectID virt = addVirtual();
  ASSERT_EQ(capture()->Start(), 0);
  EXPECT_TRUE(capture()->running());
  EXPECT_EQ(backend_->defaultDevice(false), virt);
  EXPECT_EQ(capture()->getSavedDefaultOutputUid(), "spk");
  EXPECT_EQ(capture()->getPlayoutDeviceUid(), "spk");
  // The file must exist during the capture, since a process that dies here gets no chance to run
  // Stop. Stop removes it again, so a file found later means a capture that did not end properly.
  EXPECT_EQ(readFile(MacLoopbackAudioCapture::savedDefaultFilePath()), "spk") << "kept on disk while capturing";

  EXPECT_EQ(capture()->Stop(), 0);
  EXPECT_EQ(backend_->defaultDevice(false), spk_);
  EXPECT_FALSE(std::filesystem::exists(MacLoopbackAudioCapture::savedDefaultFilePath()));
  EXPECT_EQ(lines("[MAC] [AU] Loopback Stop out, set default to spk:" + std::to_string(spk_)), 1u);
}

TEST_F(LoopbackTest, CapturedSoundReachesTheConsumerAndTheSpeaker) {
  const pa::AudioObjectID virt = addVirtual();
  backend_->setInputSine(virt, 440, -6);
  std::vector<MacAudioData> blocks;
  std::vector<int16_t> captured;
  capture()->SetAudioDataCallback([&](MacAudioData* data) {
    // Copies the block's fields, not its samples. Later checks read only the format from these
    // copies, as the data pointer need not stay valid after the callback; the samples are copied
    // out below.
    blocks.push_back(*data);
    const int16_t* pcm = reinterpret_cast<const int16_t*>(data->data);
    captured.insert(captured.end(), pcm, pcm + data->size / 2);
  });
  ASSERT_EQ(capture()->Start(), 0);
  backend_->stepIo(20);
  capture()->Stop();
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks[0].floatFlag, 0) << "16-bit PCM";
  EXPECT_EQ(blocks[0].channels, 2);
  EXPECT_EQ(blocks[0].sampleRate, 48000);
  int16_t peak = 0;
  for (int16_t s : captured) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(s)));
  // 10000 of 32767 is about 0.31 of full scale, close to the 0.3 asked of the speaker's float
  // samples below, so both paths must carry the tone at a similar level.
  EXPECT_GT(peak, 10000);
  const pa::VirtualRecording played = backend_->played(spk_);
  float playedPeak = 0;
  for (float s : played.samples) playedPeak = std::max(playedPeak, std::fabs(s));
  EXPECT_GT(playedPeak, 0.3f) << "the user still hears it";
}

// What the user hears lags the capture by the blocks the playout holds in
// hand, nothing else.
TEST_F(LoopbackTest, ReplayLagsTheCaptureByTheBlocksBuffered) {
  const pa::AudioObjectID virt = addVirtual();
  // Ten blocks of 480 frames plus 123. Being off a block boundary, the click also shows a shift of
  // less than a block.
  constexpr size_t kClickFrame = 4800 + 123;
  pa::VirtualRecording input;
  input.sampleRate = 48000;
  input.channels = 2;
  input.samples.assign(48000 * 2, 0.0f);
  input.samples[kClickFrame * 2] = input.samples[kClickFrame * 2 + 1] = 0.5f;
  backend_->setInputSamples(virt, input);
  std::vector<int16_t> captured;
  capture()->SetAudioDataCallback([&](MacAudioData* data) {
    const int16_t* pcm = reinterpret_cast<const int16_t*>(data->data);
    captured.insert(captured.end(), pcm, pcm + data->size / 2);
  });
  ASSERT_EQ(capture()->Start(), 0);
  backend_->stepIo(40);
  capture()->Stop();
  // The callback refers to the local vector above, so it is taken out before that vector is used
  // for the result and goes away.
  capture()->SetAudioDataCallback(nullptr);
  // Gives the frame, not the sample index, of the loudest value on the first channel of stereo
  // data. The first of equal peaks wins, so pure silence gives frame 0; the level check on the
  // played click rules that case out.
  auto loudest = [](const auto& samples) {
    size_t at = 0;
    for (size_t i = 0; i < samples.size(); i += 2) {
      if (std::fabs(static_cast<double>(samples[i])) > std::fabs(static_cast<double>(samples[at]))) at = i;
    }
    return at / 2;
  };
  const size_t capturedAt = loudest(captured);
  // The click must sit at its own input frame, which shows that the capture began at frame 0 and
  // lost nothing before it. Otherwise the difference below would not be the replay lag.
  ASSERT_EQ(capturedAt, kClickFrame);
  const pa::VirtualRecording played = backend_->played(spk_);
  ASSERT_EQ(played.channels, 2u);
  const size_t playedAt = loudest(played.samples);
  ASSERT_GT(std::fabs(played.samples[playedAt * 2]), 0.4f);
  // The played record starts with the playout unit, which starts with the
  // capture; lead-in silence counts as delay the user would hear too.
  ASSERT_GE(playedAt, capturedAt);
  const size_t lag = playedAt - capturedAt;
  // Two blocks: the playout begins once it holds two requests.
  EXPECT_EQ(lag, 2u * 480u);
  std::printf("replay lag on the virtual backend: %zu frames (%zu blocks)\n", lag, lag / 480);
}

TEST_F(LoopbackTest, AUnitThatFailsToStartPutsTheDefaultBackAndStartStillSucceeds) {
  struct Row {
    const char* name;
    pa::UInt32 unit;  // serial: the capture unit is made first
    const char* error;
    bool speakerPlays;
  } const rows[] = {
      {"capture unit", 1, "MacLoopbackAudioCapture start capture unit failed! err:-1302", true},
      {"playout unit", 2, "MacLoopbackAudioCapture start playout unit failed! err:-1321", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new backend for each row lets the unit numbers in the table hold: 1 is the capture unit
    // and 2 the playout unit of the first Start on it.
    TearDown();
    SetUp();
    addVirtual();
    pa::VirtualFailure failure;
    failure.kind = pa::HalCallKind::AudioOutputUnitStart;
    failure.unit = row.unit;
    backend_->injectFailure(failure);
    // A unit that does not start is reported in the log, not by the result. The capture then
    // counts as running with the default already put back, and still has to be stopped.
    EXPECT_EQ(capture()->Start(), 0);
    EXPECT_EQ(lines(row.error), 1u);
    EXPECT_EQ(backend_->defaultDevice(false), spk_) << "the stored default is put back";
    EXPECT_TRUE(capture()->running());
    capture()->Stop();
  }
}

// The real speaker is raised only to the minimum, 0.2 to 0.4, while the virtual device goes to
// full volume.
TEST_F(LoopbackTest, StartRaisesThePlayoutAndVirtualVolumes) {
  const pa::AudioObjectID virt = addVirtual();
  backend_->setVolume(spk_, pa::kAudioObjectPropertyScopeOutput, pa::kAudioObjectPropertyElementMain, 0.2f);
  backend_->setVolume(virt, pa::kAudioObjectPropertyScopeOutput, pa::kAudioObjectPropertyElementMain, 0.5f);
  ASSERT_EQ(capture()->Start(), 0);
  EXPECT_NEAR(*backend_->volume(spk_, pa::kAudioObjectPropertyScopeOutput, pa::kAudioObjectPropertyElementMain), 0.4f, 1e-6);
  EXPECT_NEAR(*backend_->volume(virt, pa::kAudioObjectPropertyScopeOutput, pa::kAudioObjectPropertyElementMain), 1.0f, 1e-6);
  EXPECT_EQ(lines("[MAC] [AU] Loopback player:spk volume is 0.200000 we set to 0.400000"), 1u);
  EXPECT_EQ(lines("[MAC] [AU] Loopback virtual player:vloop-uid volume is 0.500000 we set to 1.0"), 1u);
  capture()->Stop();
}

// --- The playout pull -----------------------------------------------------

TEST_F(LoopbackTest, VirtualDeviceAt44100ReadsFourHundredFortyOneFramesAndPlaysFourHundredEighty) {
  std::vector<int16_t> block(441 * 2, 8000);
  feed(block, 2, 44100);  // the start-up fill: playout begins with two blocks in hand
  for (int i = 0; i < 8; ++i) {
    // Each round adds a block before it takes one, so two blocks are in hand at every pull. 441
    // stereo frames are 1764 bytes and become 480 frames, both being 10 ms.
    feed(block, 2, 44100);
    std::vector<float> out;
    MacAudioData request = pull(out);
    ASSERT_NE(request.size, kNothing) << "pull " << i;
    EXPECT_EQ(request.size, 480u * 2 * 4);
    if (i == 7) {
      EXPECT_NEAR(out[480 * 2 - 1], 8000 / 32767.0, 0.01) << "steady after the resampler's warm-up";
      EXPECT_NE(out[0], -9.0f);
    }
  }
  EXPECT_EQ(lines("[MAC] [AU] Loopback MacLoopbackAudioCapture need resample. capture:44100 lastplayer:48000 curplayer:48000"),
            1u)
      << "one resampler for all pulls";
}

// The instance and its resampler outlive a capture; a later one on a virtual
// device set to another rate or channel count must still be heard.
TEST_F(LoopbackTest, VirtualDeviceChangingRateOrChannelsBetweenCapturesIsStillResampled) {
  struct Step {
    int rate;
    int channels;
  } const steps[] = {{44100, 2}, {32000, 2}, {32000, 1}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.rate) + " Hz, " + std::to_string(step.channels) + " channels");
    std::vector<float> out;
    // The step before left one block behind, five fed and four pulled. It is drained before the
    // format changes, because the capture keeps one current rate and channel count and would read
    // the old bytes as the new format.
    while (pull(out).size != kNothing) {
    }
    // A hundredth of a second: 882 samples for 44.1 kHz stereo, 640 for 32 kHz stereo and 320 for
    // mono.
    const std::vector<int16_t> block(static_cast<size_t>(step.rate / 100) * step.channels, 8000);
    feed(block, step.channels, step.rate);
    for (int i = 0; i < 4; ++i) {
      feed(block, step.channels, step.rate);
      ASSERT_EQ(pull(out).size, 480u * 2 * 4) << "pull " << i;
    }
    EXPECT_NEAR(out[480 * 2 - 1], 8000 / 32767.0, 0.01);
    // The last frame's left sample, next to the right one above; in the mono step both must carry
    // the single captured channel.
    EXPECT_NEAR(out[480 * 2 - 2], 8000 / 32767.0, 0.01);
  }
  EXPECT_EQ(lines("MacLoopbackAudioCapture resample error!"), 0u);
}

// Counts the bytes taken by how many pulls two blocks can serve. If 44.1 kHz mono were read as
// stereo, the first pull would take 1764 bytes, both blocks at once, and the second would starve.
TEST_F(LoopbackTest, PullTakesExactlyTheCaptureFramesOfOneRequest) {
  struct Row {
    const char* name;
    int rate;
    int channels;
    uint32_t framesRead;
  } const rows[] = {
      {"48 kHz stereo reads 480 frames", 48000, 2, 480},
      {"44.1 kHz stereo reads 441 frames", 44100, 2, 441},
      {"44.1 kHz mono reads 441 frames", 44100, 1, 441},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    capture()->ResetForTesting();
    // Two blocks of 441 or 480 frames leave one block behind after a pull.
    std::vector<int16_t> block(static_cast<size_t>(row.framesRead) * row.channels, 100);
    feed(block, row.channels, row.rate);
    feed(block, row.channels, row.rate);
    std::vector<float> out;
    ASSERT_NE(pull(out).size, kNothing);
    // What is left is exactly one block: the next pull works, the third starves.
    ASSERT_NE(pull(out).size, kNothing);
    EXPECT_EQ(pull(out).size, kNothing);
  }
}

TEST_F(LoopbackTest, MonoCaptureIsPlayedOnBothChannels) {
  std::vector<int16_t> ramp(480);
  // Runs from -12000 to 11950, within 16 bits and different in each frame, so a repeated or
  // misplaced frame would show.
  for (int i = 0; i < 480; ++i) ramp[i] = static_cast<int16_t>(i * 50 - 12000);
  feed(ramp, 1, 48000);
  feed(ramp, 1, 48000);  // the start-up fill
  std::vector<float> out;
  ASSERT_NE(pull(out).size, kNothing);
  for (int i = 0; i < 480; ++i) {
    const float expected = static_cast<float>(ramp[i] / 32767.0);
    // Equality is exact because 48 kHz needs no resampling: each sample is just divided by 32767.
    ASSERT_EQ(out[2 * i], expected) << i;
    ASSERT_EQ(out[2 * i + 1], expected) << i;
  }
}

TEST_F(LoopbackTest, TooLittleCachedAnswersNothingWithTheNeedAndCachedWarning) {
  // 100 stereo frames are 400 bytes, while one request at 48 kHz needs 480 frames of 4 bytes,
  // 1920.
  feed(std::vector<int16_t>(100 * 2, 1), 2, 48000);
  std::vector<float> out;
  EXPECT_EQ(pull(out).size, kNothing);
  EXPECT_EQ(lines("[MAC] [AU] Loopback MacLoopbackAudioCapture OnPlayoutAudioEvent abnormal, need:1920bytes cached:400bytes."),
            1u);
  EXPECT_EQ(out[0], -9.0f) << "nothing written";
}

TEST_F(LoopbackTest, BlocksQueueOnlyWhileAtMost3840BytesWait) {
  const std::vector<int16_t> block(480 * 2, 1);  // 1920 bytes
  for (int i = 0; i < 5; ++i) feed(block, 2, 48000);
  // 0, 1920 and 3840 bytes waiting admit a block; 5760 does not.
  std::vector<float> out;
  int pulls = 0;
  while (pull(out).size != kNothing) ++pulls;
  // The limit is tested before a block is added, so the queue can pass it by one block: the third
  // is let in at 3840 and makes 5760. The fourth and fifth are dropped.
  EXPECT_EQ(pulls, 3);
}

// Capture and playout cycles that come in bursts against each other: once
// the sound has begun, every pull plays the next 10 ms of it, without a gap
// or a skip. 'c' is one captured block, 'p' one playout pull.
TEST_F(LoopbackTest, JitterBetweenCaptureAndPlayoutCyclesLosesNothing) {
  // The gaps between the string pieces only set the groups apart; the pieces join into one event
  // string.
  struct Row {
    const char* name;
    std::string jitter;
  } const rows[] = {
      {"a capture cycle one cycle late", "p" "ccp"},
      {"two playout cycles back to back", "cpp" "c"},
      {"two capture cycles back to back stay under the limit", "ccp" "p"},
      {"a late capture cycle, then two pulls at once", "p" "cc" "pp" "cc"},
  };
  // The first pull finds one block and starves, as playout waits for two; the second begins the
  // sound. From then on one block stays in hand after each pair, which lets the jitter start with
  // a pull. In the last row the queue goes 1, 0, 2, 0, 2 and then carries one block more, still
  // under the limit.
  std::string steady;
  for (int i = 0; i < 8; ++i) steady += "cp";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    capture()->ResetForTesting();
    // One value per frame. The longest row feeds 20 blocks, so the count ends at 9600 and cannot
    // overflow 16 bits.
    int16_t next = 0;  // the signal: a running sample count
    int16_t expected = 0;
    bool begun = false;
    int gaps = 0;
    int skips = 0;
    std::vector<float> out;
    for (char event : steady + row.jitter + steady) {
      if (event == 'c') {
        std::vector<int16_t> block(480 * 2);
        for (size_t i = 0; i < block.size(); i += 2) block[i] = block[i + 1] = next++;
        feed(block, 2, 48000);
        continue;
      }
      if (pull(out).size == kNothing) {
        // A starved pull before the sound begins is the start-up fill and not a gap.
        if (begun) ++gaps;
        continue;
      }
      // Undoes the division by 32767, rounding so that float error cannot move the count by one.
      const int16_t first = static_cast<int16_t>(std::lround(out[0] * 32767.0));
      if (begun && first != expected) ++skips;
      begun = true;
      // Taken from what was really played, so one dropped block counts as one skip and not as a
      // skip in each later pull.
      expected = static_cast<int16_t>(first + 480);
    }
    EXPECT_TRUE(begun);
    EXPECT_EQ(gaps, 0) << "silence inside the sound";
    EXPECT_EQ(skips, 0) << "blocks dropped";
  }
}

// --- Playout device choice -------------------------------------------------

TEST_F(LoopbackTest, EmptyPlayoutChoiceWhileNoRealDefaultIsKnownChangesNothing) {
  const pa::AudioObjectID virt = addVirtual();
  backend_->setDefaultDevice(false, virt);
  // No device has this uid; the plain setter keeps it all the same, which gives the test a value
  // that must survive the empty choice.
  capture()->setPlayoutDeviceUid("other");
  std::string uid;
  EXPECT_EQ(capture()->SetPlayoutDeviceUid(uid), 0);
  EXPECT_EQ(uid, "other") << "the argument comes back as the playout uid";
  EXPECT_EQ(capture()->getPlayoutDeviceUid(), "other");
  EXPECT_EQ(backend_->defaultDevice(false), virt);
  EXPECT_EQ(lines("user set playout device to nil(default), but default is virtual device:vloop-uid ,we do nothing."), 1u);
}

TEST_F(LoopbackTest, RealPlayoutChoiceWhileStoppedOnlyChangesTheUidAndTheNextStartPlaysThere) {
  const pa::AudioObjectID virt = addVirtual();
  const pa::AudioObjectID other =
      backend_->addDevice(pa::VirtualDeviceSpec::speaker("other", "Other", 2, 48000, pa::kAudioDeviceTransportTypeUSB));
  backend_->setInputSine(virt, 440, -6);
  // From here on only the choice itself is recorded: while stopped it may neither set a device
  // property nor create a unit.
  backend_->clearOperations();
  std::string uid = "other";
  EXPECT_EQ(capture()->SetPlayoutDeviceUid(uid), 0);
  EXPECT_EQ(capture()->getPlayoutDeviceUid(), "other");
  EXPECT_EQ(backend_->defaultDevice(false), spk_);
  for (const pa::HalCall& call : backend_->operations()) {
    EXPECT_NE(call.kind, pa::HalCallKind::AudioObjectSetPropertyData) << call.toString();
    EXPECT_NE(call.kind, pa::HalCallKind::AudioComponentInstanceNew) << call.toString();
  }
  ASSERT_EQ(capture()->Start(), 0);
  backend_->stepIo(20);
  capture()->Stop();
  // The chosen device plays although the speaker was the default at Start, so the choice outranks
  // the stored default.
  EXPECT_GT(backend_->played(other).frames(), 0u);
  EXPECT_EQ(backend_->played(spk_).frames(), 0u);
}

TEST_F(LoopbackTest, HeadsetMadeDefaultWhileRunningIsStoredAndTheVirtualDeviceIsDefaultAgain) {
  const pa::AudioObjectID virt = addVirtual();
  ASSERT_EQ(capture()->Start(), 0);
  const pa::AudioObjectID headset =
      backend_->addDevice(pa::VirtualDeviceSpec::speaker("headset", "Headset", 2, 48000, pa::kAudioDeviceTransportTypeUSB));
  // Stands for the user or the system changing the default during a capture. The report on the
  // next line is how the capture learns of it.
  backend_->setDefaultDevice(false, headset);
  capture()->SetPlayoutDefaultDeviceUid("headset");
  EXPECT_EQ(backend_->defaultDevice(false), virt);
  EXPECT_EQ(capture()->getSavedDefaultOutputUid(), "headset");
  EXPECT_EQ(readFile(MacLoopbackAudioCapture::savedDefaultFilePath()), "headset");
  EXPECT_EQ(lines("[MAC] [AU] Loopback detect default change to headset, we store it and reset it to vloop-uid"), 1u);
  capture()->Stop();
  // Stop must restore the headset, the newer default, and not the speaker that was in use at
  // Start.
  EXPECT_EQ(backend_->defaultDevice(false), headset);
}

// --- A default left on the virtual device ----------------------------------

TEST_F(LoopbackTest, DefaultLeftOnTheVirtualDeviceWhileStoppedIsRepaired) {
  struct Row {
    const char* name;
    std::vector<std::string> outputs;
    const char* persisted;  // what a dead capturing process left on disk
    const char* expected;   // "" = the default stays on the virtual device
  } const rows[] = {
      {"headphones over the speaker",
       {"BuiltInHeadphoneA", "BuiltInSpeakerDevice", "BuiltInHeadphoneB"}, "", "BuiltInHeadphoneB"},
      {"the last built-in speaker without headphones", {"BuiltInSpeakerDevice1", "BuiltInSpeakerDevice2"}, "",
       "BuiltInSpeakerDevice2"},
      {"neither: nothing is set", {"usb-dac"}, "", ""},
      {"the persisted default of a dead process first", {"BuiltInHeadphone", "usb-dac"}, "usb-dac", "usb-dac"},
      {"a persisted device that is gone falls back", {"BuiltInSpeakerDevice"}, "gone-dac", "BuiltInSpeakerDevice"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    // These come on top of the fixture's speaker, a real output too. The row that sets nothing
    // thus also shows that the repair does not settle for just any real device.
    for (const std::string& uid : row.outputs) backend_->addDevice(pa::VirtualDeviceSpec::speaker(uid, uid));
    const pa::AudioObjectID virt = addVirtual();
    backend_->setDefaultDevice(false, virt);
    if (*row.persisted) {
      // The file's folder may not exist yet, and opening the stream would not create it.
      std::filesystem::create_directories(std::filesystem::path(MacLoopbackAudioCapture::savedDefaultFilePath()).parent_path());
      std::ofstream(MacLoopbackAudioCapture::savedDefaultFilePath()) << row.persisted << '\n';
    }
    // Reports the virtual device as the default while no capture runs, which is what sets off the
    // repair. A persisted uid is tried first, then built-in headphones, then built-in speakers,
    // the last match winning.
    capture()->SetPlayoutDefaultDeviceUid(kVirtualUid);
    if (*row.expected) {
      EXPECT_EQ(backend_->defaultDevice(false), backend_->deviceId(row.expected));
    } else {
      EXPECT_EQ(backend_->defaultDevice(false), virt);
    }
  }
}

// During a capture the virtual device is meant to be the default, so the report that triggers a
// repair while stopped must change nothing here.
TEST_F(LoopbackTest, DefaultOnTheVirtualDeviceWhileRunningIsLeftAlone) {
  const pa::AudioObjectID virt = addVirtual();
  ASSERT_EQ(capture()->Start(), 0);
  backend_->clearOperations();
  capture()->SetPlayoutDefaultDeviceUid(kVirtualUid);
  EXPECT_EQ(backend_->defaultDevice(false), virt);
  for (const pa::HalCall& call : backend_->operations()) {
    EXPECT_NE(call.kind, pa::HalCallKind::AudioObjectSetPropertyData) << call.toString();
  }
}

TEST_F(LoopbackTest, StartWithTheDefaultOnTheVirtualDeviceNeverPlaysIntoIt) {
  struct Row {
    const char* name;
    const char* persisted;
    bool realOutput;
    const char* playsOn;  // "" = no playout unit
  } const rows[] = {
      {"the persisted default", "BuiltInSpeakerDevice", true, "BuiltInSpeakerDevice"},
      {"else the preferred real output", "", true, "spk"},
      {"else no playout unit", "", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    // With the speaker gone the virtual device is the sole output, leaving nothing to play on.
    if (!row.realOutput) backend_->removeDevice(spk_);
    // A built-in speaker would be the repair's own choice; only the
    // persisted row has one, to show the file wins over the preferred device.
    if (*row.persisted) backend_->addDevice(pa::VirtualDeviceSpec::speaker("BuiltInSpeakerDevice", "Internal"));
    const pa::AudioObjectID virt = addVirtual();
    backend_->setInputSine(virt, 440, -6);
    backend_->setDefaultDevice(false, virt);
    if (*row.persisted) {
      std::filesystem::create_directories(std::filesystem::path(MacLoopbackAudioCapture::savedDefaultFilePath()).parent_path());
      std::ofstream(MacLoopbackAudioCapture::savedDefaultFilePath()) << row.persisted << '\n';
    }
    // The rows share one log, so it is emptied to count just the lines of this Start.
    MediaLogCapture::clear();
    ASSERT_EQ(capture()->Start(), 0);
    // Wherever the playout goes, the virtual device has to be the default once Start returns, or
    // there would be no system sound to capture.
    EXPECT_EQ(backend_->defaultDevice(false), virt);
    backend_->stepIo(10);
    EXPECT_EQ(backend_->played(virt).frames(), 0u) << "nothing played back into the capture";
    if (*row.playsOn) {
      EXPECT_EQ(capture()->getPlayoutDeviceUid(), row.playsOn);
      EXPECT_GT(backend_->played(backend_->deviceId(row.playsOn)).frames(), 0u);
    } else {
      EXPECT_EQ(lines("[MAC] [AU] Loopback MacLoopbackAudioCapture no real output device, playout not started"), 1u);
    }
    capture()->Stop();
    // The device found for playout also serves as the stored default, so Stop moves the system off
    // the virtual device it was stuck on.
    if (*row.playsOn) { EXPECT_EQ(backend_->defaultDevice(false), backend_->deviceId(row.playsOn)); }
  }
}

// A playout unit whose device is not found opens on the system default, which
// is the virtual device while capturing: the capture would hear itself.
TEST_F(LoopbackTest, AChosenPlayoutDeviceThatIsGoneNeverPlaysIntoTheVirtualDevice) {
  struct Row {
    const char* name;
    bool whileRunning;
  } const rows[] = {
      {"chosen while stopped, gone at Start", false},
      {"chosen while running, not there", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    const pa::AudioObjectID virt = addVirtual();
    backend_->setInputSine(virt, 440, -6);
    if (row.whileRunning) {
      ASSERT_EQ(capture()->Start(), 0);
      std::string uid = "gone";
      // The uid names no device at all. The playout has to fall back to the stored default, since
      // the system default is the virtual device by now.
      capture()->SetPlayoutDeviceUid(uid);
    } else {
      const pa::AudioObjectID other =
          backend_->addDevice(pa::VirtualDeviceSpec::speaker("other", "Other", 2, 48000, pa::kAudioDeviceTransportTypeUSB));
      std::string uid = "other";
      capture()->SetPlayoutDeviceUid(uid);
      // Removed after the choice was accepted, so Start holds a uid that no longer leads to a
      // device.
      backend_->removeDevice(other);
      ASSERT_EQ(capture()->Start(), 0);
    }
    // Only sound from after the choice or the Start counts; earlier playing could hide a playout
    // that has gone silent.
    backend_->clearPlayed(spk_);
    backend_->stepIo(10);
    EXPECT_EQ(backend_->played(virt).frames(), 0u) << "nothing played back into the capture";
    EXPECT_GT(backend_->played(spk_).frames(), 0u) << "the stored default plays instead";
    capture()->Stop();
    EXPECT_EQ(backend_->defaultDevice(false), spk_);
  }
}

// The automatic device choice runs on its own thread: a speaker chosen while
// Start is under way must be where the playout plays, not only the uid kept.
TEST_F(LoopbackTest, PlayoutChoiceMadeDuringStartIsWhereThePlayoutPlays) {
  const pa::AudioObjectID virt = addVirtual();
  backend_->setInputSine(virt, 440, -6);
  const pa::AudioObjectID other =
      backend_->addDevice(pa::VirtualDeviceSpec::speaker("other", "Other", 2, 48000, pa::kAudioDeviceTransportTypeUSB));
  auto hooked = std::make_shared<HookedBackend>(backend_);
  // Ends the old scope first. The assignment alone would build the new scope before destroying the
  // old one.
  scoped_.reset();
  scoped_ = std::make_unique<pa::ScopedBackend>(hooked);
  bool chosen = false;
  // Start has read the playout uid and switches the default to the virtual
  // device when the choice comes in.
  hooked->hook = [&](const pa::HalCall& call) {
    // The choice may make device calls of its own that come back through this hook. The flag, set
    // before the choice is made, keeps it to a single run.
    if (chosen || call.kind != pa::HalCallKind::AudioHardwareSetProperty ||
        call.address.mSelector != pa::kAudioHardwarePropertyDefaultOutputDevice) {
      return;
    }
    chosen = true;
    std::string uid = "other";
    // Runs nested inside Start's own device call, so a plain mutex that Start held at this point
    // and the choice also takes would deadlock.
    capture()->SetPlayoutDeviceUid(uid);
  };
  ASSERT_EQ(capture()->Start(), 0);
  // Without this the test could pass its Start with the hook never reached and prove nothing about
  // the overlap.
  ASSERT_TRUE(chosen);
  backend_->stepIo(10);
  EXPECT_EQ(capture()->getPlayoutDeviceUid(), "other");
  EXPECT_GT(backend_->played(other).frames(), 0u);
  EXPECT_EQ(backend_->played(spk_).frames(), 0u);
  capture()->Stop();
}

TEST_F(LoopbackTest, AbnormalPlayoutStopsThePlayoutUnit) {
  const pa::AudioObjectID virt = addVirtual();
  backend_->setInputSine(virt, 440, -6);
  ASSERT_EQ(capture()->Start(), 0);
  backend_->stepIo(5);
  capture()->StopAbnormalPlayout();
  EXPECT_EQ(lines("[MAC] [AU] Loopback play device:spk in abnormal status, maybe plugout"), 1u);
  backend_->clearPlayed(spk_);
  backend_->stepIo(5);
  // After the recording is cleared, five more steps must add no frame, which shows the unit has
  // stopped and not merely been reported.
  EXPECT_EQ(backend_->played(spk_).frames(), 0u);
  // Stop has to succeed with the playout unit already gone.
  EXPECT_EQ(capture()->Stop(), 0);
}

}  // namespace
}  // namespace mervo
