#pragma once

// The process-wide system-audio loopback capture: while it runs the virtual
// loopback device is the system default output, its input side is captured
// as 16-bit PCM for one consumer, and the same blocks are played on a real
// output device so the user still hears them.

#include "mervo/modules/media_consumer/sample_buffer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ime {
class IAudioResampler;
}

namespace mervo {

class MacAudioUnit;
struct MacAudioData;

class MacLoopbackAudioCapture {
 public:
  using AudioDataCallback = std::function<void(MacAudioData*)>;

  static constexpr const char* kDefaultVirtualDeviceUid = "BlackHole2ch_UID_PELLISTER";
  static constexpr int kErrVirtualDeviceNotFound = -1327;
  // Capture blocks are queued for playout only while at most this much waits
  // (20 ms of 48 kHz 16-bit stereo).
  static constexpr size_t kMaxQueuedBytes = 3840;
  static constexpr size_t kLoopbackBufferBytes = 1000000;
  static constexpr size_t kWorkBufferBytes = 384000;
  static constexpr float kMinPlayoutVolume = 0.4f;
  static constexpr float kVirtualVolume = 1.0f;
  // Kept under the user's data folder while capturing, so a process that died
  // with the default output on the virtual device can be repaired later.
  static constexpr const char* kSavedDefaultFileName = "loopback_default_output";

  static MacLoopbackAudioCapture* GetInstance();

  // Answers the output uid the SDK's speaker playout uses now, or empty when
  // it has none; the speaker side installs it, being built on this library.
  using SpeakerDeviceQuery = std::function<std::string()>;
  static void setSpeakerDeviceQuery(SpeakerDeviceQuery query);

  MacLoopbackAudioCapture(const MacLoopbackAudioCapture&) = delete;
  MacLoopbackAudioCapture& operator=(const MacLoopbackAudioCapture&) = delete;

  int Start();
  int Stop();
  void SetAudioDataCallback(AudioDataCallback callback);

  // A copy of the virtual loopback device's uid; empty selects the built-in one.
  std::string getVirtualDeviceUid();
  void setVirtualDeviceUid(const std::string& uid);

  std::string getSavedDefaultOutputUid();
  std::string getPlayoutDeviceUid();
  // The chosen speaker; empty or the virtual uid means the system default.
  // uid comes back as the device actually chosen.
  int SetPlayoutDeviceUid(std::string& uid);
  // Reported with the current system default output once a second.
  void SetPlayoutDefaultDeviceUid(const std::string& uid);
  void StopAbnormalPlayout();

  // Plain playout-uid accessors kept for the device adapter and speaker sink.
  std::string playoutDeviceUid() { return getPlayoutDeviceUid(); }
  void setPlayoutDeviceUid(const std::string& uid);

  bool running() const { return stopped_.load() == 0; }
  // Back to the state of a fresh process (tests share the one instance).
  void ResetForTesting();

  // Where the stored default output is persisted while capturing.
  static std::string savedDefaultFilePath();

  // Data callbacks of the two units; public so tests can drive them directly.
  void OnCaptureAudioEvent(MacAudioData* data);
  void OnPlayoutAudioEvent(MacAudioData* data);

 private:
  MacLoopbackAudioCapture();
  ~MacLoopbackAudioCapture();

  int StartCaptureUnit(const std::string& uid);
  int StartPlayoutUnit(const std::string& uid);
  int StartPlayoutUnitLocked(const std::string& uid);
  void StopPlayoutUnitLocked();
  void restoreStoredDefault();
  // A default output left on the virtual device while not capturing is put
  // back on a real device; true when one was set.
  bool repairDefaultLeftOnVirtual(const std::string& virtualUid);
  static void persistDefault(const std::string& uid);
  static void removePersistedDefault();
  static std::string persistedDefault();
  // Tells the speaker playout to leave the virtual device for uid.
  void postSpeakerLeavesVirtual(const std::string& uid, const std::string& virtualUid);

  std::shared_ptr<MacAudioUnit> captureUnit_;
  std::shared_ptr<MacAudioUnit> playoutUnit_;
  std::mutex consumerMutex_;  // held while the consumer runs, so clearing it waits
  AudioDataCallback consumer_;
  std::mutex stateMutex_;  // stored default output and playout uid
  std::string storedDefaultUid_;
  uint32_t storedDefaultId_ = 0;
  std::atomic<uint32_t> virtualDeviceId_{0};
  SampleBuffer loopbackBuffer_{kLoopbackBufferBytes};
  std::unique_ptr<uint8_t[]> readBuffer_;
  std::unique_ptr<uint8_t[]> resampleBuffer_;
  std::unique_ptr<uint8_t[]> floatBuffer_;
  std::unique_ptr<uint8_t[]> channelBuffer_;
  std::atomic<int> captureRate_{48000};
  std::atomic<int> captureChannels_{2};
  std::atomic<int> captureFloat_{0};
  std::string playoutDeviceUid_;
  ime::IAudioResampler* resampler_ = nullptr;
  int lastPlayoutRate_ = 0;
  // The capture side the resampler was made for.
  int resamplerCaptureRate_ = 0;
  int resamplerChannels_ = 0;
  // Cleared whenever the loopback buffer is emptied for a new playout unit;
  // set by the playout thread once the start-up fill is there.
  std::atomic<bool> playoutFilled_{false};
  std::string virtualDeviceUid_ = kDefaultVirtualDeviceUid;
  std::atomic<int> stopped_{1};
  std::mutex mutex_;
};

}  // namespace mervo
