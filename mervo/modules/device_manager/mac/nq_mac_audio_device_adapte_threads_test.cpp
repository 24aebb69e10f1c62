// Input switches, output switches and restarts from three threads while the
// capture and playout units run; meant for ThreadSanitizer.
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/audio_unit.h"
#include "platform/audio/virtual_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;

// Owns a virtual audio backend with two speakers and two microphones, installed for the length of
// one test. The adapter, capture and player are process-wide objects, so SetUp resets the adapter
// and TearDown destroys all three; otherwise a device choice or a running unit would carry over
// into the next test.
class AdapterThreadsTest : public ::testing::Test {
 protected:
  // A multiple of three, so each of the three cases in a thread's switch runs ten times.
  static constexpr int kRoundsPerThread = 30;

  void SetUp() override {
    savedLevel_ = logLevel();
    logSetLevel(kLogError);  // thousands of routine lines would only slow the run
    backend_ = pa::VirtualBackend::create();
    backend_->setPacing(pa::VirtualBackend::Pacing::Test);
    scoped_ = std::make_unique<pa::ScopedBackend>(backend_);
    spk_ = backend_->addDevice(pa::VirtualDeviceSpec::speaker("spk", "Speaker"));
    usbSpk_ = backend_->addDevice(
        pa::VirtualDeviceSpec::speaker("usb-spk", "USB Speaker", 2, 48000, pa::kAudioDeviceTransportTypeUSB));
    backend_->setDefaultDevice(false, spk_);
    mic_ = backend_->addDevice(pa::VirtualDeviceSpec::microphone("mic", "Built-in Microphone"));
    usbMic_ = backend_->addDevice(
        pa::VirtualDeviceSpec::microphone("usb-mic", "USB Microphone", 2, 48000, pa::kAudioDeviceTransportTypeUSB));
    backend_->setDefaultDevice(true, mic_);
    backend_->setInputSine(mic_, 440, -12);
    backend_->setInputSine(usbMic_, 880, -12);
    MacLoopbackAudioCapture::GetInstance()->setPlayoutDeviceUid("");
    NqMacAudioDeviceAdapte::resetForTesting();
  }
  // The adapter and both shared units go first, while the virtual backend is still installed, so
  // their closing calls reach the backend they were started on. Only then is the scope released.
  void TearDown() override {
    NqMacAudioDeviceAdapte::resetForTesting();
    NqMacAudioCapture::destroySharedIntance();
    NqMacAudioPlayer::destroySharedIntance();
    MacLoopbackAudioCapture::GetInstance()->setPlayoutDeviceUid("");
    scoped_.reset();
    logSetLevel(savedLevel_);
  }

  // The unit life-cycle calls as letters, capture lower case and playout
  // upper case: n new, i initialise (a repeat counted once), s start,
  // t stop, u uninitialise, d dispose; '?' for a unit of neither.
  std::string unitSteps() const {
    // The log is read twice. The first pass covers it from the very beginning, because a unit's
    // role is known only from the callback property set on it, and that may have happened before
    // mark_. The second pass turns the calls from mark_ on into letters.
    const std::vector<pa::HalCall> ops = backend_->operations();
    std::map<pa::UInt32, bool> isCapture;
    for (const pa::HalCall& op : ops) {
      if (op.kind != pa::HalCallKind::AudioUnitSetProperty) continue;
      if (op.unitProperty == pa::kAudioOutputUnitProperty_SetInputCallback) isCapture[op.unit] = true;
      if (op.unitProperty == pa::kAudioUnitProperty_SetRenderCallback) isCapture[op.unit] = false;
    }
    static const std::map<pa::HalCallKind, char> kLetters = {
        {pa::HalCallKind::AudioComponentInstanceNew, 'n'},     {pa::HalCallKind::AudioUnitInitialize, 'i'},
        {pa::HalCallKind::AudioOutputUnitStart, 's'},          {pa::HalCallKind::AudioOutputUnitStop, 't'},
        {pa::HalCallKind::AudioUnitUninitialize, 'u'},         {pa::HalCallKind::AudioComponentInstanceDispose, 'd'},
    };
    std::string steps;
    for (size_t i = mark_; i < ops.size(); ++i) {
      auto letter = kLetters.find(ops[i].kind);
      if (letter == kLetters.end()) continue;
      auto role = isCapture.find(ops[i].unit);
      // Subtracting 32 turns an ASCII lower-case letter into upper case, as 'n' (110) into 'N'
      // (78). A '?' fits no expected sequence, so a unit without a known role fails the test.
      const char c = role == isCapture.end() ? '?' : role->second ? letter->second : static_cast<char>(letter->second - 32);
      // Any letter equal to the one before it is dropped, not just 'i'. Capture and playout differ
      // in case, so 's' followed by 'S' keeps both.
      if (!steps.empty() && steps.back() == c) continue;
      steps.push_back(c);
    }
    return steps;
  }

  int savedLevel_ = 0;
  std::shared_ptr<pa::VirtualBackend> backend_;
  std::unique_ptr<pa::ScopedBackend> scoped_;
  pa::AudioObjectID spk_ = 0;
  pa::AudioObjectID usbSpk_ = 0;
  pa::AudioObjectID mic_ = 0;
  pa::AudioObjectID usbMic_ = 0;
  // Index into the backend's operation log where unitSteps starts to emit letters.
  size_t mark_ = 0;
};

// Length of the whole sequence at the front of `steps`, 0 when none fits.
// With both units running, each adapter operation leaves one of these:
//   an input switch: playout down, capture rebuilt (or kept), playout up;
//   an output switch or a playout restart: playout rebuilt;
//   a restart of both: capture rebuilt, then playout rebuilt.
// Anything else means two operations interleaved.
size_t wholeSequenceAt(const std::string& steps, size_t at) {
  // No entry is the front of another: the first two share "TUD" but go on with 't' and 'N'. At
  // most one can match at a position, so their order here does not matter.
  static const std::vector<std::string> kSequences = {"TUDtudnisNIS", "TUDNIS", "tudnisTUDNIS"};
  for (const std::string& sequence : kSequences) {
    // compare() stops at the end of `steps`, so a cut-off tail such as "TUDN" equals none of the
    // entries and counts as a break.
    if (steps.compare(at, sequence.size(), sequence) == 0) return sequence.size();
  }
  return 0;
}

TEST_F(AdapterThreadsTest, SwitchesAndRestartsFromThreeThreadsNeverInterleave) {
  auto capture = NqMacAudioCapture::sharedInstance();
  // Atomic because the data block may run on the io thread while this thread holds and later reads
  // the counters.
  std::atomic<uint64_t> records{0};
  std::atomic<int> torn{0};
  capture->setAudioDataBlock([&](NqMacCaptureAudioData* data) {
    // Two bytes per sample: 480 frames of two channels must report 1920 bytes. A record caught
    // halfway through a format change would break this relation.
    if (data->frames != 480u || data->length != static_cast<int32_t>(data->frames * data->channels * 2)) ++torn;
    ++records;
  });
  ASSERT_EQ(capture->startAudioCapture(), 0);
  ASSERT_EQ(NqMacAudioPlayer::sharedInstance()->startAudioPlay(), 0);
  // Taken after both starts, so the start-up calls stay out of the string and the first operation
  // begins with both units running.
  mark_ = backend_->operations().size();

  std::atomic<bool> done{false};
  // Keeps audio flowing during the switches, so that the callbacks really compete with units being
  // stopped and disposed.
  std::thread io([&] {
    while (!done.load()) {
      backend_->stepIo(1);
      std::this_thread::yield();
    }
  });
  std::thread input([&] {
    for (int round = 0; round < kRoundsPerThread; ++round) {
      switch (round % 3) {
        case 0: NqMacAudioDeviceAdapte::setInputDeviceId(std::string("usb-mic")); break;
        case 1: NqMacAudioDeviceAdapte::setInputDeviceId(std::nullopt); break;
        // This case sees rounds 2, 5, 8 and so on, whose parity alternates: round 2 picks
        // "usb-mic", round 5 picks "mic".
        case 2: NqMacAudioDeviceAdapte::setInputDeviceIdInner(round % 2 ? "mic" : "usb-mic"); break;
      }
      (void)NqMacAudioDeviceAdapte::getUserSetOutputDeviceId();
    }
  });
  std::thread output([&] {
    for (int round = 0; round < kRoundsPerThread; ++round) {
      switch (round % 3) {
        case 0: NqMacAudioDeviceAdapte::setOutputDeviceId(std::string("usb-spk")); break;
        case 1: NqMacAudioDeviceAdapte::setOutputDeviceId(std::string("")); break;
        case 2: NqMacAudioDeviceAdapte::setOutputDeviceIdInner(round % 2 ? "spk" : "usb-spk"); break;
      }
      (void)NqMacAudioDeviceAdapte::getUserSetInputDeviceId();
    }
  });
  std::thread restarts([&] {
    for (int round = 0; round < kRoundsPerThread; ++round) {
      switch (round % 3) {
        case 0: NqMacAudioDeviceAdapte::restartPlayoutAndCapture(); break;
        case 1: NqMacAudioDeviceAdapte::restartPlayoutOnly(); break;
        case 2: NqMacAudioDeviceAdapte::reStartInputFirst(); break;
      }
      (void)NqMacAudioDeviceAdapte::getUserSetInputDeviceId();
      (void)NqMacAudioDeviceAdapte::getUserSetOutputDeviceId();
    }
  });
  // The io thread is told to finish only after the three drivers have ended, so every switch
  // happens under running I/O. Once it is joined too, the operation log no longer grows from these
  // threads.
  input.join();
  output.join();
  restarts.join();
  done.store(true);
  io.join();

  const std::string steps = unitSteps();
  size_t at = 0;
  size_t sequences = 0;
  // Cuts the string into whole sequences from the front. The assertion also ends the loop on a
  // length of 0, which would otherwise never advance.
  while (at < steps.size()) {
    const size_t length = wholeSequenceAt(steps, at);
    ASSERT_NE(length, 0u) << "interleaved at " << at << ": " << steps.substr(at, 24) << " in " << steps;
    at += length;
    ++sequences;
  }
  // The threads issue 90 operations together, but only 30 sequences are required, so an operation
  // that leaves no unit calls does not fail the test.
  EXPECT_GE(sequences, static_cast<size_t>(kRoundsPerThread));
  EXPECT_EQ(torn.load(), 0);
  std::printf("%zu unit sequences and %llu capture records while three threads drove the adapter\n", sequences,
              static_cast<unsigned long long>(records.load()));

  // Both units still follow a choice made afterwards.
  NqMacAudioDeviceAdapte::setInputDeviceId(std::string("usb-mic"));
  NqMacAudioDeviceAdapte::setOutputDeviceId(std::string("usb-spk"));
  EXPECT_EQ(NqMacAudioCapture::sharedInstance()->getUsingUintAudioDeviceId(), usbMic_);
  EXPECT_EQ(NqMacAudioPlayer::sharedInstance()->getUsingUintAudioDeviceId(), usbSpk_);
  EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetInputDeviceId(), "usb-mic");
  EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetOutputDeviceId(), "usb-spk");
  // With the io thread gone, this thread alone drives the backend, so the counts are exact: two
  // steps give two records and 960 played frames.
  records.store(0);
  backend_->clearPlayed(usbSpk_);
  backend_->stepIo(2);
  EXPECT_EQ(records.load(), 2u);
  EXPECT_EQ(backend_->played(usbSpk_).frames(), 2u * 480u);
  // The block refers to `records` and `torn`, which end with this function, so it is removed
  // before they go.
  capture->setAudioDataBlock(nullptr);
}

}  // namespace
}  // namespace mervo
