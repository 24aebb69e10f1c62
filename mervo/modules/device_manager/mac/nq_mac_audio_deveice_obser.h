#pragma once

// Watches the machine's audio devices through HAL property listeners: keeps
// copies of the device lists and the system defaults, reports added, removed
// and active devices, default changes and input-volume changes through its
// three blocks, flags sample-rate changes and reappearances of the units'
// devices, and runs the automatic device choice once a second on its monitor
// thread "mervo_audio_device_dection".
//
// The property accessors are plain reads and writes: the lists and the
// default records are guarded by lock(), which the caller holds (shared to
// read, exclusive to write); the four flags are atomic. The blocks may be set
// from any thread.

#include "mervo/modules/device_manager/mac/audio_device_record.h"
#include "platform/audio/audio_types.h"
#include "platform/dispatch/clock.h"
#include "platform/foundation/notification_center.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <tuple>

namespace platform::dispatch {
class Queue;
class TimerSource;
}  // namespace platform::dispatch

namespace mervo {

class NqMacAudioDeveiceObser {
 public:
  // state: 0 added, 1 removed, 2 active; type: 0 microphone, 1 speaker.
  using DeviceBlockType = std::function<void(int32_t state, uint64_t type, const std::string& deviceId)>;
  // Called with kind 3, type 0 and the device's numeric id.
  using VolumeBlockType = std::function<void(int32_t kind, uint64_t type, uint32_t device)>;
  // type: 0 input, 1 output.
  using DefaultDeviceBlockType =
      std::function<void(uint64_t type, const std::string& previousId, const std::string& newId)>;

  static constexpr const char* kMonitorThreadName = "mervo_audio_device_dection";
  static constexpr platform::dispatch::Duration kCheckInterval = std::chrono::seconds(1);
  static constexpr platform::dispatch::Duration kStopSlice = std::chrono::milliseconds(100);
  // One input-volume notification in this many is logged.
  static constexpr int64_t kVolumeLogEvery = 4;
  // VolumeBlock's kind for an input-volume change.
  static constexpr int32_t kVolumeKindInput = 3;

  // Reads the lists and defaults, installs the listeners, starts the monitor
  // thread (its first check one interval of the installed clock from now)
  // and subscribes to "MERVO_Mac_Audio_Active". The blocks start unset.
  NqMacAudioDeveiceObser();
  // Removes every listener it installed (system object and devices),
  // unsubscribes and joins the monitor thread: no listener call, report or
  // check reaches the observer once this returns.
  ~NqMacAudioDeveiceObser();
  NqMacAudioDeveiceObser(const NqMacAudioDeveiceObser&) = delete;
  NqMacAudioDeveiceObser& operator=(const NqMacAudioDeveiceObser&) = delete;

  // The HAL addresses the observer listens on (main element).
  static platform::audio::AudioObjectPropertyAddress devicesPropertyAddress();
  static platform::audio::AudioObjectPropertyAddress defaultInputDevicePropertyAddress();
  static platform::audio::AudioObjectPropertyAddress defaultOutputDevicePropertyAddress();
  static platform::audio::AudioObjectPropertyAddress inputVolumePropertyAddress();
  static platform::audio::AudioObjectPropertyAddress sampleRatePropertyAddress();

  // Listeners on the system object and the capture device, and the units'
  // listener blocks.
  void addSystemAudioLister();
  // Removes the three system-object listeners.
  void removeSystemAudioLister();
  // Registration results are ignored.
  void addListenerByID(uint32_t deviceId, const platform::audio::AudioObjectPropertyAddress& address);
  void removeListenerByID(uint32_t deviceId, const platform::audio::AudioObjectPropertyAddress& address);

  // Run on the HAL notification thread.
  void checkLastAudioDeviceList();
  void updateDefaultInput();
  void updateDefaultOutput();
  void updateDeviceSampleRate(uint32_t deviceId);
  // Runs on the posting thread; an empty user info is ignored.
  void audioDeviceDidActive(const platform::foundation::Notification& notification);

  // Body of the monitor thread: the per-second check until the stop flag.
  void reLaunchAudioUnit();
  // The automatic device choice over this state, once a second on the
  // monitor thread (defined in nq_mac_audio_auto_choice.cpp).
  void checkAudioDeviceOnce();

  // Waits until every check whose time has come on the installed clock has
  // run; returns at once when the monitor thread has stopped. For tests that
  // move a ManualClock and then look.
  void waitForMonitorIdle();
  // Checks the monitor thread has begun so far; each one has also ended
  // once waitForMonitorIdle returns.
  uint64_t checkCount() const { return checkCount_.load(); }

  // The HAL listener procedure (client data: the observer); returns 0.
  static platform::audio::OSStatus audioObjectListener(platform::audio::AudioObjectID objectId, uint32_t numberAddresses,
                                                       const platform::audio::AudioObjectPropertyAddress* addresses,
                                                       void* clientData);

  // ---- properties -------------------------------------------------------

  DeviceBlockType DeviceBlock();
  void setDeviceBlock(DeviceBlockType block);
  VolumeBlockType VolumeBlock();
  void setVolumeBlock(VolumeBlockType block);
  DefaultDeviceBlockType DefaultDeviceBlock();
  void setDefaultDeviceBlock(DefaultDeviceBlockType block);

  // Guarded by lock().
  NqAudioDeviceRecord InputDefault() const { return InputDefault_; }
  void setInputDefault(NqAudioDeviceRecord record) { InputDefault_ = std::move(record); }
  NqAudioDeviceRecord OutputDefault() const { return OutputDefault_; }
  void setOutputDefault(NqAudioDeviceRecord record) { OutputDefault_ = std::move(record); }
  NqAudioDeviceRecord LastInputDefault() const { return LastInputDefault_; }
  void setLastInputDefault(NqAudioDeviceRecord record) { LastInputDefault_ = std::move(record); }
  NqAudioDeviceRecord LastOutputDefault() const { return LastOutputDefault_; }
  void setLastOutputDefault(NqAudioDeviceRecord record) { LastOutputDefault_ = std::move(record); }
  NqAudioDeviceRecordArray inputDetectionArray() const { return inputDetectionArray_; }
  void setInputDetectionArray(NqAudioDeviceRecordArray list) { inputDetectionArray_ = std::move(list); }
  NqAudioDeviceRecordArray outputDetectionArray() const { return outputDetectionArray_; }
  void setOutputDetectionArray(NqAudioDeviceRecordArray list) { outputDetectionArray_ = std::move(list); }
  NqAudioDeviceRecordArray inputUsingArray() const { return inputUsingArray_; }
  void setInputUsingArray(NqAudioDeviceRecordArray list) { inputUsingArray_ = std::move(list); }
  NqAudioDeviceRecordArray outputUsingArray() const { return outputUsingArray_; }
  void setOutputUsingArray(NqAudioDeviceRecordArray list) { outputUsingArray_ = std::move(list); }

  // The reader-writer lock of the four default records and the four lists.
  std::shared_mutex& lock() { return lock_; }

  bool inputDeviceSampleRateChangedFlag() const { return inputDeviceSampleRateChangedFlag_.load(); }
  void setInputDeviceSampleRateChangedFlag(bool value) { inputDeviceSampleRateChangedFlag_.store(value); }
  bool outputDeviceSampleRateChangedFlag() const { return outputDeviceSampleRateChangedFlag_.load(); }
  void setOutputDeviceSampleRateChangedFlag(bool value) { outputDeviceSampleRateChangedFlag_.store(value); }
  bool currentUsingInputDeviceIdMaybeChangedFlag() const { return currentUsingInputDeviceIdMaybeChangedFlag_.load(); }
  void setCurrentUsingInputDeviceIdMaybeChangedFlag(bool value) {
    currentUsingInputDeviceIdMaybeChangedFlag_.store(value);
  }
  bool currentUsingOutputDeviceIdMaybeChangedFlag() const { return currentUsingOutputDeviceIdMaybeChangedFlag_.load(); }
  void setCurrentUsingOutputDeviceIdMaybeChangedFlag(bool value) {
    currentUsingOutputDeviceIdMaybeChangedFlag_.store(value);
  }

  // Touched only by the listener procedure.
  int64_t volumeLogCount() const { return volumeLogCount_; }
  void setVolumeLogCount(int64_t count) { volumeLogCount_ = count; }

 private:
  struct Life;
  struct RunLoop;

  void onCaptureUnitDevice(uint32_t deviceId, bool remove);
  void onPlayoutUnitDevice(uint32_t deviceId, int32_t flag);
  void handleAddress(platform::audio::AudioObjectID objectId, const platform::audio::AudioObjectPropertyAddress& address);
  void removeDeviceListeners();

  // Blocks of the units and the notification observer reach the observer
  // only through this; the destructor cuts it before tearing down.
  std::shared_ptr<Life> life_;

  std::mutex blockMutex_;
  DeviceBlockType DeviceBlock_;
  VolumeBlockType VolumeBlock_;
  DefaultDeviceBlockType DefaultDeviceBlock_;

  std::shared_mutex lock_;
  NqAudioDeviceRecord InputDefault_;
  NqAudioDeviceRecord OutputDefault_;
  NqAudioDeviceRecord LastInputDefault_;
  NqAudioDeviceRecord LastOutputDefault_;
  NqAudioDeviceRecordArray inputDetectionArray_;
  NqAudioDeviceRecordArray outputDetectionArray_;
  NqAudioDeviceRecordArray inputUsingArray_;
  NqAudioDeviceRecordArray outputUsingArray_;

  std::atomic<bool> inputDeviceSampleRateChangedFlag_{false};
  std::atomic<bool> outputDeviceSampleRateChangedFlag_{false};
  std::atomic<bool> currentUsingInputDeviceIdMaybeChangedFlag_{false};
  std::atomic<bool> currentUsingOutputDeviceIdMaybeChangedFlag_{false};
  int64_t volumeLogCount_ = 0;

  // The monitor thread's stop flag.
  std::atomic<bool> _finshed{false};
  // The capture device that start-up put the sample-rate and volume
  // listeners on, and the playout device in use then; 0 once moved on.
  std::atomic<uint32_t> _inDevceId{0};
  std::atomic<uint32_t> _outDevceId{0};

  // Every (object, selector, scope) registration this observer holds, so
  // tear-down can remove the device ones the units never took back.
  std::mutex registrationsMutex_;
  std::set<std::tuple<uint32_t, uint32_t, uint32_t>> registrations_;

  platform::foundation::ObserverToken activeToken_;

  std::atomic<uint64_t> checkCount_{0};
  std::shared_ptr<RunLoop> runLoop_;
  std::shared_ptr<platform::dispatch::Queue> timerQueue_;
  std::thread monitor_;
};

}  // namespace mervo
