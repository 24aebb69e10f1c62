/*
 * Runs the loopback source against a virtual audio backend whose I/O cycles the tests step by
 * hand, so the number of delivered blocks is exact. The fixture provides a speaker as default
 * output and leaves the loopback device to each test, which lets one of them start without it.
 * Results are read from three sides: the source's state and status, the capture and default
 * output, and the log of what the callbacks saw. The fixture also serves as the parameter of the
 * shared push-callback cases.
 */
#include "mervo/modules/media_source/mac/share_audio_source.h"

#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/mac/source_push_callback_cases.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/audio/virtual_backend.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;

constexpr const char* kVirtualUid = "corandel-test-loopback";
constexpr const char* kSpeakerUid = "BuiltInSpeakerDevice";

// Adds the block's address and the format to the fields every source is checked for. The address
// is kept for comparison only, as the block may be gone once the callback has returned.
struct Delivered : DeliveredFrame {
  const uint8_t* data = nullptr;
  int32_t format = -1;
};

class Deliveries : public DeliveryLog<Delivered> {
 public:
  AudioFrameCallback callback(const std::string& name) {
    return [this, name](const AudioFrame* frame) {
      Delivered d;
      d.read(name, *frame);
      d.data = frame->data_;
      d.format = frame->format_;
      add(d);
    };
  }
};

class ShareAudioSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's directory.
    dataHome_ = std::filesystem::temp_directory_path() /
                ("share_audio_source_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dataHome_);
    ::setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
    backend_ = pa::VirtualBackend::create();
    backend_->setPacing(pa::VirtualBackend::Pacing::Test);
    scoped_ = std::make_unique<pa::ScopedBackend>(backend_);
    speaker_ = backend_->addDevice(pa::VirtualDeviceSpec::speaker(kSpeakerUid, "Built-in Speaker"));
    // Starting the source moves the default output to the loopback device, so a known speaker must
    // be the default beforehand for the tests to see it restored.
    backend_->setDefaultDevice(false, speaker_);
    // The capture is a singleton that outlives each test, so its device settings are set afresh
    // every time.
    capture()->setVirtualDeviceUid(kVirtualUid);
    capture()->setPlayoutDeviceUid("");
  }
  void TearDown() override {
    // The capture is stopped while the virtual backend is still installed, so it lets go of the
    // devices on the backend it started with.
    capture()->Stop();
    capture()->setPlayoutDeviceUid("");
    scoped_.reset();
    // The overload with an error code does not throw, so a failed cleanup cannot fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(dataHome_, ignored);
  }

  static MacLoopbackAudioCapture* capture() { return MacLoopbackAudioCapture::GetInstance(); }

  // Must run before Start(), since the capture looks for the device by this uid; without it
  // Start() fails.
  pa::AudioObjectID addVirtualDevice() {
    virtual_ = backend_->addDevice(pa::VirtualDeviceSpec::loopbackDevice(kVirtualUid, "Loopback 2ch"));
    backend_->setInputSine(virtual_, 440, -12);
    return virtual_;
  }
  using Source = ShareAudioSource;
  // This and stepIo are the hooks, with Source and deliveries_, that the shared push-callback
  // cases call by name.
  void addSourceDevice() { addVirtualDevice(); }
  void stepIo(uint32_t cycles) { backend_->stepIo(cycles); }

  pa::AudioObjectID defaultOutput() const { return backend_->defaultDevice(false); }

  std::filesystem::path dataHome_;
  std::shared_ptr<pa::VirtualBackend> backend_;
  std::unique_ptr<pa::ScopedBackend> scoped_;
  pa::AudioObjectID speaker_ = 0;
  pa::AudioObjectID virtual_ = 0;
  Deliveries deliveries_;
};

TEST_F(ShareAudioSourceTest, SecondStartIsIgnoredAndLeavesTheCaptureAlone) {
  addVirtualDevice();
  ShareAudioSource source;
  ASSERT_TRUE(source.Start().ok());
  ASSERT_TRUE(capture()->running());
  // Forgets the device operations of the first Start(), so the empty list checked below speaks for
  // the second one alone.
  backend_->clearOperations();
  testing::MediaLogCapture logs(kLogInfo);

  EXPECT_TRUE(source.Start().ok());

  EXPECT_EQ(logs.matching("[Mac] [AU] Loopback screen Audio Source has started, ignore this operation").size(), 1u);
  EXPECT_TRUE(backend_->operations().empty());
  EXPECT_EQ(source.getState(), MediaState::Started);
}

TEST_F(ShareAudioSourceTest, ResumeOnAStartedSourceFails) {
  addVirtualDevice();
  ShareAudioSource source;
  ASSERT_TRUE(source.Start().ok());
  // Resume has no "already running" branch, so the call is refused and the state stays as it was.
  const Status status = source.Resume();
  EXPECT_EQ(status.code(), kShareAudioStopError);
  EXPECT_EQ(status.message(), "ShareAudioSource::Resume error");
  EXPECT_EQ(source.getState(), MediaState::Started);
}

TEST_F(ShareAudioSourceTest, PauseRestoresTheDefaultOutputAndResumeSwitchesBack) {
  addVirtualDevice();
  ShareAudioSource source;
  ASSERT_TRUE(source.Start().ok());
  EXPECT_EQ(defaultOutput(), virtual_);

  ASSERT_TRUE(source.Pause().ok());
  EXPECT_EQ(source.getState(), MediaState::Pased);
  // Pausing gives the user's speaker back at once, not only when the source is stopped.
  EXPECT_EQ(defaultOutput(), speaker_);
  EXPECT_FALSE(capture()->running());

  ASSERT_TRUE(source.Resume().ok());
  EXPECT_EQ(source.getState(), MediaState::Started);
  EXPECT_EQ(defaultOutput(), virtual_);
  EXPECT_TRUE(capture()->running());
}

TEST_F(ShareAudioSourceTest, EveryBlockReachesEveryCallbackInNameOrder) {
  addVirtualDevice();
  ShareAudioSource source;
  // Registered in reverse order on purpose: alpha coming first below can then only be due to the
  // names, not to the order of registration.
  source.SetPushMediaDataCb(deliveries_.callback("zeta"), "zeta");
  source.SetPushMediaDataCb(deliveries_.callback("alpha"), "alpha");
  ASSERT_TRUE(source.Start().ok());

  backend_->stepIo(3);

  const std::vector<Delivered> all = deliveries_.all();
  // Three cycles with two callbacks give six deliveries, logged in pairs: entries 0 and 1 belong
  // to the first block, 2 and 3 to the second, 4 and 5 to the third.
  ASSERT_EQ(all.size(), 6u);
  for (size_t i = 0; i < all.size(); i += 2) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].name, "alpha");
    EXPECT_EQ(all[i + 1].name, "zeta");
    // Both point at the capture block itself, no copy.
    EXPECT_EQ(all[i].data, all[i + 1].data);
    EXPECT_EQ(all[i].length, all[i + 1].length);
    EXPECT_GT(all[i].length, 0);
    // A two-channel frame of 16-bit samples takes 4 bytes, so no block may end in the middle of
    // one.
    EXPECT_EQ(all[i].length % 4, 0);
    EXPECT_EQ(all[i].sampleRate, 48000);
    EXPECT_EQ(all[i].channels, 2);
    EXPECT_EQ(all[i].format, 0);
    EXPECT_FALSE(all[i].volumeFeedback);
  }
}

TEST_F(ShareAudioSourceTest, RemovingTheOnlyCallbackStopsSourceAndCapture) {
  addVirtualDevice();
  ShareAudioSource source;
  source.SetPushMediaDataCb(deliveries_.callback("only"), "only");
  ASSERT_TRUE(source.Start().ok());

  // No Stop() is called here; taking away the last callback has to stop the source, the capture
  // and the output switch by itself.
  source.RemovePushMediaDataCb("only");

  EXPECT_EQ(source.getState(), MediaState::Stopped);
  EXPECT_FALSE(capture()->running());
  EXPECT_EQ(defaultOutput(), speaker_);
}

TEST_F(ShareAudioSourceTest, SameNameTwiceRemovedOnceKeepsRunning) {
  addVirtualDevice();
  ShareAudioSource source;
  source.SetPushMediaDataCb(deliveries_.callback("twice"), "twice");
  source.SetPushMediaDataCb(deliveries_.callback("twice"), "twice");
  ASSERT_TRUE(source.Start().ok());

  // Two registrations were counted and one is taken back, so the count does not reach zero and the
  // source runs on, although no callback of that name is called any more.
  source.RemovePushMediaDataCb("twice");

  EXPECT_EQ(source.getState(), MediaState::Started);
  EXPECT_TRUE(capture()->running());
  backend_->stepIo(1);
  EXPECT_EQ(deliveries_.count("twice"), 0u);
}

TEST_F(ShareAudioSourceTest, RemovalOnAnEmptyTableReturnsAtOnce) {
  addVirtualDevice();
  ShareAudioSource source;
  ASSERT_TRUE(source.Start().ok());

  source.RemovePushMediaDataCb("nobody");

  // No callback was ever counted, so nothing stops.
  EXPECT_EQ(source.getState(), MediaState::Started);
  EXPECT_TRUE(capture()->running());
}

TEST_F(ShareAudioSourceTest, MissingVirtualDeviceFailsStartButLeavesItStarted) {
  ShareAudioSource source;
  testing::MediaLogCapture logs(kLogInfo);
  // The loopback device was not added, so the capture's start fails. The caller gets the error,
  // yet the state is Started and the default output has not moved.
  const Status status = source.Start();
  EXPECT_EQ(status.code(), kShareAudioCaptureError);
  EXPECT_EQ(status.message(), "ShareAudioSource start error");
  EXPECT_EQ(source.getState(), MediaState::Started);
  EXPECT_EQ(logs.matching("[Mac] [AU] Loopback ShareAudioSource started error -1327").size(), 1u);
  EXPECT_EQ(defaultOutput(), speaker_);
}

TEST_F(ShareAudioSourceTest, StopOnANeverStartedSourceFails) {
  ShareAudioSource source;
  const Status status = source.Stop();
  EXPECT_EQ(status.code(), kShareAudioStopError);
  EXPECT_EQ(status.message(), "ShareAudioSource::Stop error");
  // The failed Stop leaves the source in Created, not Stopped, so a Stop that comes too early does
  // not pass for a real one.
  EXPECT_EQ(source.getState(), MediaState::Created);
}

TEST_F(ShareAudioSourceTest, StartAfterStopCapturesAgain) {
  addVirtualDevice();
  ShareAudioSource source;
  source.SetPushMediaDataCb(deliveries_.callback("cb"), "cb");
  ASSERT_TRUE(source.Start().ok());
  ASSERT_TRUE(source.Stop().ok());
  EXPECT_EQ(defaultOutput(), speaker_);

  ASSERT_TRUE(source.Start().ok());
  EXPECT_EQ(defaultOutput(), virtual_);
  // The callback registered before the first Start() is still in place: stopping does not clear
  // registrations, and two cycles bring two blocks.
  backend_->stepIo(2);
  EXPECT_EQ(deliveries_.count("cb"), 2u);
}

// Runs the shared cases for removing and replacing callbacks during a delivery on this source and
// fixture.
INSTANTIATE_TYPED_TEST_SUITE_P(ShareAudioSource, SourcePushCallbackCases, ::testing::Types<ShareAudioSourceTest>);

TEST_F(ShareAudioSourceTest, DestroyedSourceLeavesTheNewerSourceItsFrames) {
  addVirtualDevice();
  auto older = std::make_unique<ShareAudioSource>();
  ShareAudioSource newer;
  newer.SetPushMediaDataCb(deliveries_.callback("newer"), "newer");
  // The newer source has already taken over the capture's callback, so the older one's destructor
  // must leave it there. The older was never started, so its Stop() is refused and does not touch
  // the capture.
  older.reset();

  ASSERT_TRUE(newer.Start().ok());
  backend_->stepIo(2);
  EXPECT_EQ(deliveries_.count("newer"), 2u);
}

TEST_F(ShareAudioSourceTest, CaptureStartedAfterTheSourceIsGoneCallsNoOne) {
  addVirtualDevice();
  {
    ShareAudioSource source;
    source.SetPushMediaDataCb(deliveries_.callback("gone"), "gone");
  }
  // The capture is started directly, with no source alive. Had the destructor left its callback
  // behind, the next cycle would call into a destroyed object.
  ASSERT_EQ(capture()->Start(), 0);
  backend_->stepIo(2);
  EXPECT_EQ(deliveries_.count("gone"), 0u);
}

// No device is added because the setters neither check their value nor reach the capture; each
// getter returns just what was stored.
TEST_F(ShareAudioSourceTest, FormatSettersStoreAnyValue) {
  ShareAudioSource source;
  EXPECT_TRUE(source.SetSampleRate(96000).ok());
  EXPECT_TRUE(source.SetChannels(6).ok());
  EXPECT_TRUE(source.SetBitsPerSample(24).ok());
  EXPECT_EQ(source.GetSampleRate(), 96000);
  EXPECT_EQ(source.GetChannels(), 6);
  EXPECT_EQ(source.GetBitsPerSample(), 24);
}

}  // namespace
}  // namespace mervo
