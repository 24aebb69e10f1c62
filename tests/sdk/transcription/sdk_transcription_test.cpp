// The transcription upload end to end on the app's side: ten seconds of
// speech handed to the SDK's pre-processed microphone (on the real engine)
// reach the meeting client's frame receiver in 16 kHz mono, and its uploader
// sends them to the reference meeting service as one Speex message per
// 40 ms: about 250 per 10 s.
#include "app/signalling/meeting_service_test_fixture.h"
#include "app/signalling/qvm_audio_transmission.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_test_support.h"
#include "mervo/modules/core/testing/recording_room_manager.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/pre_processed_audio_source.h"
#include "platform/audio/backend.h"
#include "platform/audio/virtual_backend.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"
#include "tests/support/program.h"
#include "vesmo/testing/speech_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sdk_transcription_test {

namespace fs = std::filesystem;

// That is 48000 / 100 = 480 sample pairs of 2 channels and 2 bytes each. The pull callback uses it
// as a byte count, and halved (960) as a count of samples.
constexpr uint32_t kBlockBytes = 1920;  // 10 ms of 48 kHz stereo
constexpr int kSeconds = 10;
constexpr size_t kFramesPerSecond = 100;
constexpr size_t kFramesPerBlock = 4;  // 40 ms of 10 ms frames

// The meeting client's receiver, counting what it was handed.
class CountingReceiver : public mervo::NqRTCAudioFramePlayCallback {
 public:
  // 320 bytes are 160 samples of 2 bytes, 10 ms at 16 kHz. A frame of another shape is not counted
  // but still goes to the uploader, so good() can fall behind what was uploaded.
  void onAudioFrame(int32_t kind, mervo::MERVOAudioFrame* frame, const char* userId) override {
    if (frame && frame->length == 320 && frame->sample_rate == 16000 && frame->channel == 1) good_.fetch_add(1);
    receiver_.onAudioFrame(kind, frame, userId);
  }
  size_t good() const { return good_.load(); }

 private:
  QvLocalAudioCallback receiver_;
  // Atomic because good() is read from the test's thread while frames may arrive on another.
  std::atomic<size_t> good_{0};
};

// The real cloud implementation over a recording room manager: the constructor sets the in-room
// state directly, so the test needs no RTC service to enter a room.
class TranscriptionFacade : public mervo::NqRTCCloudImpl {
 public:
  explicit TranscriptionFacade(std::shared_ptr<mervo::testing::RecordingRoomManager> room)
      : NqRTCCloudImpl([room] { return room; }) {
    // The user id must be the "me" of the microphone key the test looks its source up by.
    setEntryIds("me", "r1");
    roomInstance();
    setRoomState(kRoomStateInRoom);
  }
  ~TranscriptionFacade() override { release(); }
  // Waits up to 20 s for an empty task on the message loop, so that work posted before it has run.
  // A failed ASSERT here returns from drain() only; the calling test goes on.
  void drain() {
    ASSERT_TRUE(mervo::testing::runOnLoopAndWait(*msgLoop(), [] {}, std::chrono::seconds(20)));
  }
};

class SdkTranscriptionTest : public testsupport::MeetingServiceTest {
 protected:
  void SetUp() override {
    if (!vesmo::test::SpeechFixture::MissingPrograms().empty()) {
      GTEST_SKIP() << vesmo::test::SpeechFixture::MissingPrograms();
    }
    MeetingServiceTest::SetUp();
    ASSERT_TRUE(folder_.Make("sdk-transcription"));
    speech_ = std::make_unique<vesmo::test::SpeechFixture>(folder_.path());
    audio_ = std::make_unique<platform::audio::ScopedBackend>(platform::audio::VirtualBackend::create());
    // Both virtual backends stay without devices: the speech enters through the source's pull
    // callback, not through a microphone.
    cameras_ = std::make_unique<platform::video::ScopedBackend>(platform::video::VirtualCameraBackend::create());
  }
  void TearDown() override {
    // The facade goes first, while the backends it was built on are still installed.
    facade_.reset();
    cameras_.reset();
    audio_.reset();
    MeetingServiceTest::TearDown();
  }

  vesmo::test::TemporaryFolder folder_;
  std::unique_ptr<vesmo::test::SpeechFixture> speech_;
  std::unique_ptr<platform::audio::ScopedBackend> audio_;
  std::unique_ptr<platform::video::ScopedBackend> cameras_;
  std::unique_ptr<TranscriptionFacade> facade_;
};

TEST_F(SdkTranscriptionTest, TenSecondsOfPreProcessedSpeechReachTheMeetingServiceAsAbout250SpeexMessages) {
  const std::vector<int16_t> stereo = speech_->StereoSpeech(48000);
  ASSERT_FALSE(stereo.empty()) << speech_->error();
  ASSERT_TRUE(connectMeetingSocket());
  // The meeting socket has to be connected by now, or there is none to take.
  auto upload = QvMAudioTransmission::create();  // takes the room's meeting socket
  QvMeetingCrtRoomInfoMgr::shared().setAudioTransmission(upload);

  // The engine's side: exactly ten seconds of 10 ms blocks, then nothing.
  auto source = std::dynamic_pointer_cast<mervo::PreProcessedAudioSource>(
      mervo::MediaRegistry::GetInstance().getPreProcessedMicAudioSource(mervo::makeMicAudioKey("me")));
  ASSERT_NE(source, nullptr);
  // 10 s of 100 blocks each: 1000 blocks.
  const size_t totalBlocks = kSeconds * kFramesPerSecond;
  std::atomic<size_t> handed{0};
  std::atomic<bool> feeding{false};
  // Runs whenever the source pulls. A length of 0 means no audio, which is the answer before
  // feeding starts and after the last block. It captures the test's locals by reference, so it
  // must be removed before they go.
  source->SetPullDataCb([&](mervo::AudioFrame* frame, uint32_t* more) {
    *more = 0;
    frame->length_ = 0;
    if (!feeding.load() || handed.load() >= totalBlocks) return;
    // An index in samples, not bytes: block 3 starts at 3 * 1920 / 2 = 2880.
    const size_t at = handed.load() * kBlockBytes / 2;
    // Zeroing first leaves silence after the speech's end, so speech shorter than ten seconds
    // still yields full blocks.
    std::memset(frame->data_, 0, kBlockBytes);
    // With 500 samples left, min(960, 500) * 2 copies 1000 bytes and the other 920 stay zero.
    if (at < stereo.size()) std::memcpy(frame->data_, stereo.data() + at, std::min<size_t>(kBlockBytes / 2, stereo.size() - at) * 2);
    handed.fetch_add(1);
    frame->length_ = kBlockBytes;
  });

  auto room = std::make_shared<mervo::testing::RecordingRoomManager>();
  facade_ = std::make_unique<TranscriptionFacade>(room);
  facade_->startLocalAudio(mervo::MERVOAudioQuality(1));
  facade_->drain();
  CountingReceiver receiver;
  mervo::MERVOAudioFrameFormat transcription;
  transcription.sample_rate = 16000;
  transcription.channel = 1;
  // The receiver is a local handed over by pointer, so it has to be unregistered before the test
  // returns.
  facade_->setLocalPreProcessedMicAudioFrameCallback(&receiver, &transcription);
  facade_->drain();
  (void)source->Start();
  const auto started = std::chrono::steady_clock::now();
  // Pulls before this got empty frames, so no block is used up before the clock starts.
  feeding.store(true);
  ASSERT_TRUE(testsupport::waitUntil([&] { return handed.load() >= totalBlocks; }, 30000));
  const double fedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  (void)source->Stop();
  // Unregistering and then draining lets the loop finish with the receiver before its count is
  // read.
  facade_->setLocalPreProcessedMicAudioFrameCallback(nullptr, nullptr);
  facade_->drain();
  source->RemovePullDataCb();

  // One delivered frame per block handed in: none lost, doubled or reshaped on the way.
  EXPECT_EQ(receiver.good(), totalBlocks);
  // 1000 frames / 4 per message = 250.
  const int expected = static_cast<int>(receiver.good() / kFramesPerBlock);
  // The messages arrive over the socket in their own time, so the service is asked until the count
  // is reached.
  ASSERT_TRUE(testsupport::waitUntil([&] {
    const auto all = server_->call("GET", "ws/connections");
    return !all.empty() && all.back()["binary_frames"].get<int>() >= expected;
  }));
  const auto last = server_->call("GET", "ws/connections").back();
  const int messages = last["binary_frames"].get<int>();
  std::printf("%d Speex messages from %zu frames in %.2f s\n", messages, receiver.good(), fedSeconds);
  EXPECT_NEAR(messages, 250, 2);
  // The room manager is shared by the process and would otherwise keep this test's uploader.
  QvMeetingCrtRoomInfoMgr::shared().setAudioTransmission(nullptr);
}

}  // namespace sdk_transcription_test
