#pragma once

// The settings window's speaker test: the test file in a loop on the speaker
// the call uses, its level 0-100 every 100 ms, and that speaker's volume.
// Called from one thread at a time; the level callback runs on the tester's
// queue "com.mervo.mac.speaker.test.queue".

#include "mervo/modules/device_manager/mac/nq_mac_speaker_tester.h"

#include <functional>
#include <memory>
#include <mutex>

namespace mervo {

class SpeakerTest {
 public:
  using VolumeCallback = std::function<void(int level)>;

  static constexpr int kStateIdle = 0;
  static constexpr int kStateRunning = 1;
  static constexpr int kVolumeReadFailed = 10000;

  SpeakerTest();
  // Stops the test; once it returns no level report is under way or comes.
  ~SpeakerTest();
  SpeakerTest(const SpeakerTest&) = delete;
  SpeakerTest& operator=(const SpeakerTest&) = delete;

  // A report already under way may still reach the callback it replaced;
  // every later one reaches the new one (none when empty).
  void SetVolumeCallback(VolumeCallback callback);
  // 0 when the file plays; -1 while a test runs, for an empty or non-UTF-8
  // path, a file that cannot be played, or playback that does not start.
  int StartSpeakerDeviceTest(const char* path, int unused1, int unused2);
  int Stop();
  void SetSpeakerVolume(int volume);
  int GetSpeakerVolume();

  int state() const { return state_; }
  const std::shared_ptr<NqMacSpeakerTester>& tester() const { return tester_; }

 private:
  // Shared with the tester's reports, which take a copy under its lock.
  struct CallbackSlot {
    std::mutex mutex;
    VolumeCallback callback;
  };

  std::shared_ptr<NqMacSpeakerTester> tester_;
  int state_ = kStateIdle;
  std::shared_ptr<CallbackSlot> callback_;
};

}  // namespace mervo
