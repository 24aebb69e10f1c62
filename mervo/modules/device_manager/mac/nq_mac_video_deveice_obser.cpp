#include "mervo/modules/device_manager/mac/nq_mac_video_deveice_obser.h"

#include "mervo/modules/media_source/mac/nq_mac_camera.h"
#include "platform/dispatch/main_queue.h"
#include "platform/video/capture/capture_device.h"
#include "platform/video/capture/capture_types.h"

namespace mervo {

namespace pf = platform::foundation;
namespace pv = platform::video;

std::shared_ptr<NqMacVideoDeveiceObser> NqMacVideoDeveiceObser::create() {
  std::shared_ptr<NqMacVideoDeveiceObser> observer(new NqMacVideoDeveiceObser());
  observer->init();
  return observer;
}

void NqMacVideoDeveiceObser::init() {
  // A notification still being delivered on another thread when the observer
  // goes finds it gone.
  std::weak_ptr<NqMacVideoDeveiceObser> weak = weak_from_this();
  pf::NotificationCenter& center = pf::NotificationCenter::defaultCenter();
  connectedToken_ = center.addObserver(pv::kCaptureDeviceWasConnectedNotification, [weak](const pf::Notification& n) {
    if (const auto self = weak.lock()) self->processAddDeviceEvent(n);
  });
  disconnectedToken_ =
      center.addObserver(pv::kCaptureDeviceWasDisconnectedNotification, [weak](const pf::Notification& n) {
        if (const auto self = weak.lock()) self->processRemoveDeviceEvent(n);
      });
}

NqMacVideoDeveiceObser::~NqMacVideoDeveiceObser() {
  pf::NotificationCenter& center = pf::NotificationCenter::defaultCenter();
  center.removeObserver(connectedToken_);
  center.removeObserver(disconnectedToken_);
}

void NqMacVideoDeveiceObser::processAddDeviceEvent(const pf::Notification& notification) {
  processDeviceEvent(notification, true);
}

void NqMacVideoDeveiceObser::processRemoveDeviceEvent(const pf::Notification& notification) {
  processDeviceEvent(notification, false);
}

void NqMacVideoDeveiceObser::processDeviceEvent(const pf::Notification& notification, bool connected) {
  const pv::CaptureDeviceRef device = pv::CaptureDevice::fromNotification(notification);
  if (!device || !device->hasMediaType(pv::kMediaTypeVideo)) return;
  std::weak_ptr<NqMacVideoDeveiceObser> weak = weak_from_this();
  const std::string uniqueID = device->uniqueID();
  platform::dispatch::mainQueue()->async([weak, uniqueID, connected] {
    // The reporter that owned the observer may have gone while this waited.
    if (const auto self = weak.lock()) self->reportOnMain(uniqueID, connected);
  });
}

void NqMacVideoDeveiceObser::reportOnMain(const std::string& uniqueID, bool connected) {
  const DeviceBlockType block = DeviceBlock();
  if (!block) return;
  if (uniqueID.find(kAggregateAudioDeviceMark) != std::string::npos) return;
  // The camera in use was pulled: capture moves to the default camera before
  // anyone hears of the removal.
  if (!connected && NqMacCamera::getCaptureDeviceUniqueID() == uniqueID) NqMacCamera::releaseDeviceAndRestart();
  block(connected ? 0 : 1, kCameraType, uniqueID);
}

NqMacVideoDeveiceObser::DeviceBlockType NqMacVideoDeveiceObser::DeviceBlock() const {
  std::lock_guard<std::mutex> lock(blockMutex_);
  return DeviceBlock_;
}

void NqMacVideoDeveiceObser::setDeviceBlock(DeviceBlockType block) {
  std::lock_guard<std::mutex> lock(blockMutex_);
  DeviceBlock_ = std::move(block);
}

}  // namespace mervo
