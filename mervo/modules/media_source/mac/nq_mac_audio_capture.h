#pragma once

// The process-wide microphone capture object: one HAL output unit with only
// its input side enabled, bound to one input device, whose float input is
// converted to interleaved signed 16-bit PCM and handed to the data callback
// on the unit's I/O thread, 10 ms per call.

#include "platform/audio/audio_types.h"
#include "platform/audio/audio_unit.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace mervo {

// One converted buffer; valid only during the data callback.
struct NqMacCaptureAudioData {
  int16_t* data = nullptr;  // interleaved signed 16-bit samples
  int32_t length = 0;       // bytes of data
  uint32_t frames = 0;
  uint16_t reserved = 0;
  uint32_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t volume = 0;  // capture level 0-255
};

// Result codes of the start and stop operations.
inline constexpr int kNqCaptureStartFailed = -120030;
inline constexpr int kNqCaptureNoUnit = -120032;
inline constexpr int kNqCaptureRepeatOrNotRunning = -120033;
inline constexpr int kNqCaptureStopFailed = -120034;
// Not a failure: the text names the device a start is using.
inline constexpr int kNqCaptureStartNotice = -120040;

inline constexpr const char* kMervoMacAudioActiveNotification = "MERVO_Mac_Audio_Active";

class NqMacAudioCapture {
 public:
  using AudioDataBlock = std::function<void(NqMacCaptureAudioData*)>;
  using AudioErrorBlock = std::function<void(int code, const std::string& text)>;
  // (device id, remove): remove false when the unit binds the device, true
  // when it lets it go.
  using SampleRateListener = std::function<void(uint32_t deviceId, bool remove)>;

  // Frames of one buffer: 10 ms of the device's rate.
  static constexpr int kBufferMilliseconds = 10;
  static constexpr uint32_t kMaxChannels = 2;
  static constexpr double kLevelScale = 255.0;

  // Made on first use (building a unit for the default input device at once)
  // and kept until destroySharedIntance.
  static std::shared_ptr<NqMacAudioCapture> sharedInstance();
  // Lets the instance go; the next sharedInstance makes a new one.
  static void destroySharedIntance();

  ~NqMacAudioCapture();
  NqMacAudioCapture(const NqMacAudioCapture&) = delete;
  NqMacAudioCapture& operator=(const NqMacAudioCapture&) = delete;

  int startAudioCapture();
  int stopAudioCapture();
  int startAudioCaptureInner();
  int stopAudioCaptureInner();

  void createAudioUnit();
  void freeAudioUnit();
  platform::audio::OSStatus configAudioUnitProperty();
  void disposeAudioUnitWithReason(const std::string& reason);
  void preOnErrorCode(int code, const std::string& description);
  // True (after an error line) when the status is a failure.
  bool checkCaptureStatus(platform::audio::OSStatus status, const std::string& label);

  void releaseDeviceAndRestart();
  void checkDeviceIdChange();
  void setAudioDeviceId(const std::string& uid);
  // The selected device's uid, choosing the default first when none is
  // selected; empty when there is no device.
  std::string getAudioDeviceId();
  uint32_t getUsingUintAudioDeviceId();
  uint32_t getUsingAudioDeviceCaptureVolume();
  void setCaptureVolumeFromSystemApi();

  bool running();
  void setRunning(bool running);
  AudioDataBlock audioDataBlock();
  void setAudioDataBlock(AudioDataBlock block);
  AudioErrorBlock audioErrorBlock();
  void setAudioErrorBlock(AudioErrorBlock block);
  SampleRateListener sampleRateListener();
  void setSampleRateListener(SampleRateListener listener);
  bool sampleRateListenerIsRegister();
  void setSampleRateListenerIsRegister(bool registered);
  int deviceSampleRate();
  int volume();
  uint32_t transportType();
  std::string deviceName();
  int64_t logCount();

  // The applied stream format (the unit's input side as the application
  // reads it).
  platform::audio::AudioStreamBasicDescription asbdFormat();

  // s > 1 -> 32767; 0 < s <= 1 -> trunc(s * 32767 + 0.5);
  // -1 <= s <= 0 -> trunc(s * 32768 - 0.5); s < -1 (and NaN) -> -32768.
  static void convertFloatToInt16(const float* in, int16_t* out, size_t samples);

 private:
  NqMacAudioCapture();

  static platform::audio::OSStatus inputCallback(void* inRefCon, platform::audio::AudioUnitRenderActionFlags* ioActionFlags,
                                                 const platform::audio::AudioTimeStamp* inTimeStamp, uint32_t inBusNumber,
                                                 uint32_t inNumberFrames, platform::audio::AudioBufferList* ioData);
  void onInput(platform::audio::AudioUnitRenderActionFlags* ioActionFlags, const platform::audio::AudioTimeStamp* inTimeStamp,
               uint32_t inBusNumber, uint32_t inNumberFrames);
  void postAudioActive();
  void callSampleRateListener(uint32_t deviceId, bool remove);

  // Serialises the operations that change the unit or the device; the I/O
  // thread never takes it, so stopping the unit under it cannot deadlock.
  std::recursive_mutex stateMutex_;
  bool running_ = false;
  AudioErrorBlock audioErrorBlock_;
  SampleRateListener sampleRateListener_;
  bool sampleRateListenerIsRegister_ = false;
  int deviceSampleRate_ = 0;
  uint32_t transportType_ = 0;
  std::string deviceName_;
  std::string inputUniqueId_;
  uint32_t deviceId_ = 0;
  // Read without stateMutex_: the data block asks for it on the I/O thread
  // while a stop under that lock may be waiting for the same cycle.
  std::atomic<uint32_t> currentUsingDeviceId_{0};
  std::string currentUsingDeviceUid_;
  // Read by the I/O thread for its render call; written under stateMutex_
  // only while no cycle runs.
  std::atomic<platform::audio::AudioUnit> audioUnit_{nullptr};

  // What the I/O thread reads: the format, the buffers and the data block.
  std::mutex ioMutex_;
  platform::audio::AudioStreamBasicDescription asbdFormat_{};
  AudioDataBlock audioDataBlock_;
  std::unique_ptr<int16_t[]> orignbuff_;
  size_t orignSize_ = 0;

  std::mutex device_volume_mutex_;
  int volume_ = 0;
  int64_t logCount_ = 0;
};

}  // namespace mervo
