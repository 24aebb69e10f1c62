#pragma once

// Capture devices: the cameras of the installed backend as shared objects,
// one per unique id while it is connected, with their formats, the active
// format and frame durations changed under the configuration lock, the
// default camera, discovery by device type, and the process's camera access.

#include "platform/foundation/notification_center.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/capture_types.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::video {

class CameraBackend;
class CaptureDevice;
using CaptureDeviceRef = std::shared_ptr<CaptureDevice>;

class CaptureDevice : public std::enable_shared_from_this<CaptureDevice> {
 public:
  // The system's default device of the media type, or null.
  static CaptureDeviceRef defaultDeviceWithMediaType(const std::string& mediaType);
  // Every connected device of the media type, in the backend's order.
  static std::vector<CaptureDeviceRef> devicesWithMediaType(const std::string& mediaType);
  // The connected device with that id, or null.
  static CaptureDeviceRef deviceWithUniqueID(const std::string& uniqueID);
  // The device a connected/disconnected notification names (for a
  // disconnected one, the object that is no longer connected), or null.
  static CaptureDeviceRef fromNotification(const platform::foundation::Notification& notification);

  // Camera (video) or microphone (audio) access of the process; never asks
  // the user. Linux keeps no microphone decision: audio is authorised unless
  // a test set another status.
  static AuthorizationStatus authorizationStatusForMediaType(const std::string& mediaType);
  // Asks for access while the status is not determined; `handler` hears
  // whether access is granted, always later on the main queue.
  static void requestAccessForMediaType(const std::string& mediaType, std::function<void(bool granted)> handler);
  // Tests: the audio status (none: authorised again).
  static void setAudioAuthorizationStatusForTesting(std::optional<AuthorizationStatus> status);

  ~CaptureDevice();
  CaptureDevice(const CaptureDevice&) = delete;
  CaptureDevice& operator=(const CaptureDevice&) = delete;

  const std::string& uniqueID() const { return description_.uniqueID; }
  const std::string& localizedName() const { return description_.localizedName; }
  const std::string& deviceType() const { return description_.deviceType; }
  CaptureDevicePosition position() const { return description_.position; }
  bool hasMediaType(const std::string& mediaType) const;
  // False once the backend reported the device gone (or another backend
  // was installed).
  bool isConnected() const;

  const std::vector<CaptureDeviceFormat>& formats() const { return description_.formats; }

  CaptureDeviceFormat activeFormat() const;
  MediaTime activeVideoMinFrameDuration() const;
  MediaTime activeVideoMaxFrameDuration() const;

  // The configuration lock: the setters below need it. Locks nest (each
  // needs its unlock); an injected failure or a disconnected device answers
  // false and fills *error.
  bool lockForConfiguration(std::optional<Error>* error = nullptr);
  void unlockForConfiguration();
  bool isLockedForConfiguration() const;

  // Each answers false and changes nothing without the lock, or for a value
  // the active format does not support. A new active format resets both
  // durations to invalid (the format's default). A duration outside every
  // range of the active format is refused; the invalid time is accepted.
  // A running session applies the change to its stream.
  bool setActiveFormat(const CaptureDeviceFormat& format);
  bool setActiveVideoMinFrameDuration(MediaTime duration);
  bool setActiveVideoMaxFrameDuration(MediaTime duration);

  // The backend this device came from.
  const std::shared_ptr<CameraBackend>& backend() const { return backend_; }

  struct Registry;

 private:
  friend struct Registry;
  friend class CaptureSession;
  CaptureDevice(std::shared_ptr<CameraBackend> backend, CameraDescription description);

  void setConnected(bool connected);
  // The stream settings a session starts with.
  struct Configuration {
    CaptureDeviceFormat format;
    MediaTime minFrameDuration;
    MediaTime maxFrameDuration;
  };
  Configuration configuration() const;
  // Called by the session that runs this device, to hear of changes. Once
  // a new listener is set, the old one is not called any more.
  using ConfigurationListener = std::function<void(const Configuration&)>;
  void setConfigurationListener(ConfigurationListener listener);
  void notifyConfiguration(const Configuration& configuration);
  // A running session makes the format it captures active; durations the
  // new format supports stay.
  void adoptFormatForSession(const CaptureDeviceFormat& format);

  std::shared_ptr<CameraBackend> backend_;
  CameraDescription description_;

  mutable std::mutex mutex_;
  bool connected_ = true;
  int locks_ = 0;
  Configuration configuration_;
  std::mutex listenerMutex_;
  ConfigurationListener listener_;
};

// The devices of some device types and a media type, in the order of the
// types asked for (and the backend's order within a type).
class CaptureDeviceDiscoverySession {
 public:
  static std::shared_ptr<CaptureDeviceDiscoverySession> discoverySessionWithDeviceTypes(
      const std::vector<std::string>& deviceTypes, const std::string& mediaType, CaptureDevicePosition position);

  const std::vector<CaptureDeviceRef>& devices() const { return devices_; }

 private:
  explicit CaptureDeviceDiscoverySession(std::vector<CaptureDeviceRef> devices) : devices_(std::move(devices)) {}
  std::vector<CaptureDeviceRef> devices_;
};

}  // namespace platform::video
