#pragma once

// The settings window's microphone test: records the microphone that the
// call's capture unit uses into a private file, and reports its level 0-100
// every 100 ms on its own serial queue. The file exists only while a test
// runs; nothing reads it back.

#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer_source.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform::audio {
class AudioRecorder;
}

namespace mervo {

// The recorder and its level timer.
class NqMacMicrophoneTester {
 public:
  using VolumeCallback = std::function<void(int level)>;

  static constexpr const char* kTaskQueueLabel = "com.mervo.mac.microphone.test.queue";
  static constexpr std::chrono::milliseconds kLevelInterval{100};
  // A recording ends by itself after this, as the platform recorder's did.
  static constexpr double kMaxRecordSeconds = 180.0;
  static constexpr const char* kRecordFileName = "record00.aac";

  NqMacMicrophoneTester();
  // clear(); no report runs after it.
  ~NqMacMicrophoneTester();
  NqMacMicrophoneTester(const NqMacMicrophoneTester&) = delete;
  NqMacMicrophoneTester& operator=(const NqMacMicrophoneTester&) = delete;

  // The user's private folder of the recording (mode 0700): "mervosdk" in
  // the XDG runtime folder when there is one, else ".mervosdk/microphone"
  // in the home folder; empty when neither is known.
  static std::filesystem::path recordingFolder();

  // The recorder for recordingFolder()/record00.aac, AAC at 44.1 kHz in
  // two channels with metering on; null when it cannot be made. It records
  // nothing until record().
  std::unique_ptr<platform::audio::AudioRecorder> createRecord();

  // Records from the input device with that UID and starts the level timer:
  // 0 when recording runs, -1 otherwise (no recorder, no device, a folder
  // that cannot be made private, a recording that does not start).
  int record(const std::string& uid);
  // Stops recording and the timer and removes the file; 0. A report in
  // progress has finished when it returns (unless it is called from one).
  int stop();
  // Stops when running and removes the file.
  void clear();
  bool running();

  void createTimer();
  // One level measurement and report.
  void testMicrophoneVolume();

  void setVolumeCallback(VolumeCallback callback);

  // Returns when the level reports already due have run; not from a report.
  void waitForReports();

 private:
  bool removeRecording();
  void drainReports();

  const std::shared_ptr<platform::dispatch::Queue> taskQueue_;
  // Guards starting and stopping.
  std::mutex lock_;
  // Made once; the pointer never changes, the recorder guards itself.
  std::unique_ptr<platform::audio::AudioRecorder> avRecorder_;
  bool running_ = false;
  std::shared_ptr<platform::dispatch::TimerSource> timer_;

  // A report calls a copy taken under this lock.
  std::mutex callbackMutex_;
  VolumeCallback volumeCallback_;
};

// What the SDK's device manager drives. Callers use it from one thread at a
// time; the level callback runs on the tester's queue.
class MicrophoneTest {
 public:
  using VolumeCallback = std::function<void(int level)>;

  static constexpr int kVolumeReadFailed = 10000;

  MicrophoneTest();
  // Stops a running test and removes its file; no report reaches the
  // callback once it has returned.
  ~MicrophoneTest();
  MicrophoneTest(const MicrophoneTest&) = delete;
  MicrophoneTest& operator=(const MicrophoneTest&) = delete;

  // An empty one removes the callback. A report already under way may still
  // reach the callback it replaced.
  void SetVolumeCallback(VolumeCallback callback);
  // Records from the microphone that the capture unit uses. 0, or -1 when a
  // test runs already or recording does not start (the test stays idle).
  int Start(int reserved1, int reserved2, int reserved3);
  // The tester's result, -1 when no test runs.
  int Stop();
  // Input volume 0-100 of the capture unit's device.
  void SetMicVolume(int volume);
  // 0-100, or 10000 when it cannot be read.
  int GetMicVolume();

  // Returns when the level reports already due have run.
  void WaitForLevelReports();

 private:
  void reportLevel(int level);

  std::mutex callbackMutex_;
  VolumeCallback volumeCallback_;
  int state_ = 0;  // 0 idle, 1 running
  std::unique_ptr<NqMacMicrophoneTester> tester_;
};

}  // namespace mervo
