#pragma once

// Watches the camera layer's connected and disconnected notifications and
// reports cameras that came or went through its device block, on the main
// queue. When the camera in use is pulled, the shared camera capturer moves
// to the default camera before the removal is reported.

#include "platform/foundation/notification_center.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace mervo {

class NqMacVideoDeveiceObser : public std::enable_shared_from_this<NqMacVideoDeveiceObser> {
 public:
  // state: 0 connected, 1 disconnected; type: 2 camera.
  using DeviceBlockType = std::function<void(int32_t state, uint64_t type, const std::string& deviceId)>;

  // Ids of the voice-processing aggregate audio device are no camera.
  static constexpr const char* kAggregateAudioDeviceMark = "VPAUAggregateAudioDevice";
  static constexpr uint64_t kCameraType = 2;

  // Subscribes to both notifications (any sender). The block starts unset.
  static std::shared_ptr<NqMacVideoDeveiceObser> create();
  // Unsubscribes. A report still queued on the main queue finds the
  // observer gone and is dropped.
  ~NqMacVideoDeveiceObser();
  NqMacVideoDeveiceObser(const NqMacVideoDeveiceObser&) = delete;
  NqMacVideoDeveiceObser& operator=(const NqMacVideoDeveiceObser&) = delete;

  // On the posting thread; the report follows on the main queue.
  void processAddDeviceEvent(const platform::foundation::Notification& notification);
  void processRemoveDeviceEvent(const platform::foundation::Notification& notification);

  // Copied when set; may be set from any thread.
  DeviceBlockType DeviceBlock() const;
  void setDeviceBlock(DeviceBlockType block);

 private:
  NqMacVideoDeveiceObser() = default;
  void init();
  void processDeviceEvent(const platform::foundation::Notification& notification, bool connected);
  void reportOnMain(const std::string& uniqueID, bool connected);

  mutable std::mutex blockMutex_;
  DeviceBlockType DeviceBlock_;
  platform::foundation::ObserverToken connectedToken_;
  platform::foundation::ObserverToken disconnectedToken_;
};

}  // namespace mervo
