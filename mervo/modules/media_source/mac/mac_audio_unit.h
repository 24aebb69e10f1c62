#pragma once

// One HAL output unit bound to one device, in one of two modes:
// capture (the device's input side rendered each I/O cycle and handed to the
// data callback, 16-bit unless float was asked for) or playout (the device
// fed from a sample buffer that is topped up by pulling 10 ms float blocks
// through the data callback).

#include "mervo/modules/media_consumer/sample_buffer.h"
#include "platform/audio/audio_types.h"
#include "platform/audio/audio_unit.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mervo {

// One block exchanged with the data callback; data stays owned by whoever
// filled it and is valid only during the call.
struct MacAudioData {
  uint8_t* data = nullptr;
  // Bytes; in a pull the bytes asked for, set to all bits by a producer
  // that delivers nothing.
  uint32_t size = 0;
  uint32_t frames = 0;
  void* reserved = nullptr;
  int32_t channels = 0;
  int32_t sampleRate = 0;
  // 1 = 32-bit float samples, 0 = 16-bit signed samples.
  int32_t floatFlag = 0;
};

// The consumer's format; of it the unit keeps only the float flag.
struct MacAudioFormat {
  int sampleRate = 48000;
  int channels = 2;
  int floatFlag = 0;
};

inline constexpr int kMacAudioUnitCaptureMode = 1;
inline constexpr int kMacAudioUnitPlayoutMode = 2;

// Result codes of the capture and the playout unit.
inline constexpr int kMacAuCaptureStartFailed = -1319;
inline constexpr int kMacAuCaptureOutputStartFailed = -1302;
inline constexpr int kMacAuCaptureStopFailed = -1320;
inline constexpr int kMacAuCaptureFormatReadFailed = -1318;
inline constexpr int kMacAuPlayoutStartFailed = -1321;
inline constexpr int kMacAuPlayoutStopFailed = -1323;
inline constexpr int kMacAuPlayoutFormatReadFailed = -1322;

class MacAudioUnit {
 public:
  using DataCallback = std::function<void(MacAudioData*)>;

  static constexpr uint32_t kSampleBufferBytes = 1000000;
  static constexpr uint32_t kPullBufferBytes = 1000000;
  // One pull: 10 ms at 48 kHz.
  static constexpr uint32_t kPullFrames = 480;
  static constexpr uint32_t kPullBytesPerChannel = kPullFrames * 4;
  static constexpr double kPlayoutRate = 48000.0;

  // mode 1 = capture, any other value = playout.
  MacAudioUnit(int mode, bool loopback);
  ~MacAudioUnit();
  MacAudioUnit(const MacAudioUnit&) = delete;
  MacAudioUnit& operator=(const MacAudioUnit&) = delete;

  void SetAudioFormat(const MacAudioFormat& format);
  void SetAudioDataCallback(DataCallback callback);
  // Selects the device with this uid and rebuilds the unit; an unknown uid
  // keeps the previous choice. Null is refused.
  void SetAudioDeviceUid(const char* uid);
  void SetAudioDeviceUid(const std::string& uid) { SetAudioDeviceUid(uid.c_str()); }

  int Start();
  int Stop();
  // Always 0.
  int Restart();

  // The unit's device uid, taken from the system default when unset.
  std::string GetAudioDeviceUid();

  bool CreateAudioUnit();
  platform::audio::OSStatus ConfigAudioUnitProperty();
  void freeAudioUnit();
  void DisposeAudioUnit(const std::string& reason);
  // True (after an error line) when the status is a failure.
  bool checkStatusSuccess(platform::audio::OSStatus status, const std::string& label);

  static platform::audio::OSStatus renderCallback(void* inRefCon, platform::audio::AudioUnitRenderActionFlags* ioActionFlags,
                                                  const platform::audio::AudioTimeStamp* inTimeStamp, uint32_t inBusNumber,
                                                  uint32_t inNumberFrames, platform::audio::AudioBufferList* ioData);
  static platform::audio::OSStatus captureCallback(void* inRefCon, platform::audio::AudioUnitRenderActionFlags* ioActionFlags,
                                                   const platform::audio::AudioTimeStamp* inTimeStamp, uint32_t inBusNumber,
                                                   uint32_t inNumberFrames, platform::audio::AudioBufferList* ioData);

  // Observers for the owner and tests.
  bool running() const { return running_; }
  bool isPlayout() const { return playout_; }
  bool hasAudioUnit() const { return audioUnit_.load() != nullptr; }
  uint32_t deviceId() const { return deviceId_; }
  platform::audio::AudioStreamBasicDescription streamFormat() const { return streamFormat_; }
  const std::string& logTag() const { return tag_; }
  uint32_t sampleBufferedBytes() const { return sampleBuffer_.BufferedBytes(); }

 private:
  int StartInner();
  int StopInner();
  void onPlayout(platform::audio::AudioUnitRenderActionFlags* ioActionFlags, uint32_t inNumberFrames,
                 platform::audio::AudioBufferList* ioData);
  void onCapture(platform::audio::AudioUnitRenderActionFlags* ioActionFlags, const platform::audio::AudioTimeStamp* inTimeStamp,
                 uint32_t inBusNumber, uint32_t inNumberFrames);
  int startFailedCode() const;
  int outputStartFailedCode() const;
  int stopFailedCode() const;

  bool running_ = false;
  uint8_t* convertBuffer_ = nullptr;
  uint32_t convertCapacity_ = 0;
  std::string deviceUid_;
  uint32_t deviceId_ = 0xFFFFFFFFu;
  // Read by the I/O thread; changed only while no cycle runs.
  std::atomic<platform::audio::AudioComponentInstance> audioUnit_{nullptr};
  platform::audio::AudioStreamBasicDescription streamFormat_{};
  DataCallback dataCallback_;
  int mode_;
  std::string tag_;
  bool loopback_;
  bool playout_;
  std::atomic<int> consumerFloat_{0};
  SampleBuffer sampleBuffer_;
  std::unique_ptr<uint8_t[]> pullBuffer_;
};

}  // namespace mervo
