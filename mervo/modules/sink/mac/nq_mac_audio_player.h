#pragma once

// The process-wide playout object: one HAL output unit bound to one output
// device, fed 10 ms cycles of 48000 Hz interleaved stereo float by the output
// handler on the unit's I/O thread.

#include "mervo/common/foundation/base/render_slot.h"
#include "platform/audio/audio_types.h"
#include "platform/audio/audio_unit.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace mervo {

// Result codes of the control operations.
inline constexpr int kNqPlayerStartRepeatOrFailed = -120050;
inline constexpr int kNqPlayerStartNoUnit = -120051;
inline constexpr int kNqPlayerStopFailed = -120052;
inline constexpr int kNqPlayerMuted = -120055;

class NqMacAudioPlayer {
 public:
  // (buffer list of the cycle, frames, sample rate, channels); writes the
  // cycle's interleaved float samples into the first buffer.
  using OutputBlock = std::function<void(platform::audio::AudioBufferList* ioData, uint32_t frames,
                                         uint32_t sampleRate, uint32_t channels)>;
  // (device id, flag): 0 start watching the device's nominal rate, 1 stop.
  using SampleRateListener = std::function<void(uint32_t deviceId, int32_t flag)>;

  static constexpr uint32_t kClientSampleRate = 48000;
  static constexpr uint32_t kClientChannels = 2;
  static constexpr uint32_t kCycleFrames = 480;

  // Made on first use (building a unit for the chosen device at once).
  static std::shared_ptr<NqMacAudioPlayer> sharedInstance();
  // Lets the instance go; the next sharedInstance makes a new one.
  static void destroySharedIntance();

  ~NqMacAudioPlayer();
  NqMacAudioPlayer(const NqMacAudioPlayer&) = delete;
  NqMacAudioPlayer& operator=(const NqMacAudioPlayer&) = delete;

  void createAudioUnit();
  void freeAudioUnit();
  platform::audio::OSStatus configAudioUnitProperty();
  void disposeAudioUnitWithReason(const std::string& reason);

  int startAudioPlay();
  int startAudioPlayInner();
  int startAudioPlayInner(bool announce);
  int stopAudioPlay();
  int stopAudioPlayInner();

  void setAudioDeviceId(const std::string& uid);
  // The chosen device's uid, choosing one when none is set; empty when none.
  std::string getAudioDeviceId();
  uint32_t getUsingUintAudioDeviceId();
  void releaseDeviceAndRestart();
  void checkDeviceIdChange();

  bool running();
  void setRunning(bool running);
  OutputBlock outputBlock();
  void setOutputBlock(OutputBlock block);
  SampleRateListener sampleRateListener();
  void setSampleRateListener(SampleRateListener listener);
  bool sampleRateListenerIsRegister();
  void setSampleRateListenerIsRegister(bool registered);

  // True (after an error line) when the status is a failure.
  bool checkSpeakStatus(platform::audio::OSStatus status, const std::string& label);

  // The unit's render callback (refCon: the player), on its I/O thread.
  static platform::audio::OSStatus playerRenderCallback(void* inRefCon,
                                                        platform::audio::AudioUnitRenderActionFlags* ioActionFlags,
                                                        const platform::audio::AudioTimeStamp* inTimeStamp,
                                                        uint32_t inBusNumber, uint32_t inNumberFrames,
                                                        platform::audio::AudioBufferList* ioData);

  // The client format the unit was configured with.
  platform::audio::AudioStreamBasicDescription asbdFormat();

 private:
  NqMacAudioPlayer();

  void postAudioActive();

  // Serialises the control operations; the I/O thread never takes it, so a
  // stop under it cannot wait on a cycle that waits on it.
  std::recursive_mutex stateMutex_;
  std::string outputUniqueId_;
  std::string lastNotifyDeviceUid_;
  uint32_t deviceId_ = 0;
  std::atomic<uint32_t> currentUsingDeviceId_{0};
  platform::audio::AudioUnit audioUnit_ = nullptr;
  bool running_ = false;
  bool sampleRateListenerIsRegister_ = false;
  SampleRateListener sampleRateListener_;

  // Read by the I/O thread once per cycle without a lock; written only
  // while the unit is not running.
  std::atomic<double> clientSampleRate_{0};
  std::atomic<uint32_t> clientChannels_{0};
  platform::audio::AudioStreamBasicDescription asbdFormat_{};
  // The I/O thread reads it every cycle without a lock; a replaced handler
  // stays alive until no cycle is inside it.
  RenderSlot<OutputBlock> outputBlock_;
};

}  // namespace mervo
