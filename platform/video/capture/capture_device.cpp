/*
 * Keeps one shared device object per connected camera of the installed backend and guards changes
 * to its format and frame durations. Lookups take the current registry, bring its table in line
 * with the backend's list and filter the result. Connection reports from the backend change the
 * same table, then go out as notifications carrying a serial that leads back to the object. The
 * configuration setters need an earlier lockForConfiguration(), check the value under the device's
 * mutex and tell the listener after releasing it. The installed backend, the notification serials
 * and the microphone status are shared by the whole process.
 */
#include "platform/video/capture/capture_device.h"

#include "platform/video/capture/capture_internal.h"

#include "platform/dispatch/main_queue.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace platform::video {

namespace detail {

// Detail text for the logged duration setters. The fraction is written as given, not reduced: 2/30
// stays "2/30".
std::string timeText(const MediaTime& time) {
  if (!time.isValid()) return "invalid";
  return std::to_string(time.value) + "/" + std::to_string(time.timescale);
}

std::string sizeText(const VideoDimensions& size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

}  // namespace detail

using detail::loggedCall;

// The device objects of one backend: one per connected unique id, so that
// every lookup answers the same object while the camera stays.
struct CaptureDevice::Registry {
  std::shared_ptr<CameraBackend> backend;
  std::mutex mutex;
  std::map<std::string, CaptureDeviceRef> connected;

  // Brings the table in line with the backend's list and returns the
  // devices in the backend's order.
  std::vector<CaptureDeviceRef> sync() {
    // Asked before the table mutex is taken, so the backend's own code does not run while the
    // table is locked; its reports need the same mutex in connectionChanged().
    const std::vector<CameraDescription> cameras = backend->cameras();
    std::vector<CaptureDeviceRef> gone;
    std::vector<CaptureDeviceRef> devices;
    {
      std::lock_guard<std::mutex> lock(mutex);
      std::map<std::string, CaptureDeviceRef> next;
      for (const CameraDescription& camera : cameras) {
        // The first camera of an id wins: a list of a, b, a gives the devices a, b. A camera
        // without an id cannot be looked up and is left out.
        if (camera.uniqueID.empty() || next.count(camera.uniqueID) != 0) continue;
        auto found = connected.find(camera.uniqueID);
        // A known id keeps its object together with the description it was made from; a changed
        // description in the backend's list does not reach it.
        CaptureDeviceRef device = found != connected.end() ? found->second : make(camera);
        next[camera.uniqueID] = device;
        devices.push_back(device);
      }
      for (auto& [id, device] : connected) {
        // Besides marking them below, this list keeps the dropped objects alive past the swap, so
        // none of them is destroyed while the table is locked.
        if (next.count(id) == 0) gone.push_back(device);
      }
      connected.swap(next);
    }
    // Done after the table mutex is released, because setConnected() takes the device's own mutex;
    // the registry does not hold the two together.
    for (const CaptureDeviceRef& device : gone) device->setConnected(false);
    return devices;
  }

  CaptureDeviceRef make(const CameraDescription& camera) {
    // The constructor is private and open to Registry as a friend, which std::make_shared is not,
    // hence the plain new.
    return CaptureDeviceRef(new CaptureDevice(backend, camera));
  }

  // A report of the backend: the object to name in the notification.
  CaptureDeviceRef connectionChanged(const CameraDescription& camera, bool isConnected) {
    CaptureDeviceRef device;
    CaptureDeviceRef replaced;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto found = connected.find(camera.uniqueID);
      // A connect report makes a new object even if the id is already in the table. The older one
      // leaves the table and is marked disconnected below, so whoever still holds it can tell that
      // it no longer stands for the camera.
      if (isConnected) {
        if (found != connected.end()) replaced = found->second;
        device = make(camera);
        connected[camera.uniqueID] = device;
      } else if (found != connected.end()) {
        device = found->second;
        connected.erase(found);
      }
    }
    if (replaced) replaced->setConnected(false);
    if (!isConnected) {
      // A disconnect report for an id that was not in the table still gets an object, so the
      // notification can name the camera; it stays out of the table.
      if (!device) device = make(camera);
      device->setConnected(false);
    }
    return device;
  }
};

namespace {

struct Installed {
  std::mutex mutex;
  std::shared_ptr<CameraBackend> backend;
  std::shared_ptr<CaptureDevice::Registry> registry;
};

Installed& installed() {
  // Allocated once and not destroyed, so code that runs during static destruction at exit still
  // finds a live mutex and backend.
  static Installed* state = new Installed();
  return *state;
}

// Devices named by notifications, for fromNotification; a serial per object.
struct NotifiedDevices {
  std::mutex mutex;
  uint64_t lastSerial = 0;
  std::map<uint64_t, std::weak_ptr<CaptureDevice>> bySerial;

  uint64_t remember(const CaptureDeviceRef& device) {
    std::lock_guard<std::mutex> lock(mutex);
    // Entries whose device has been released are swept on every call, which keeps the map from
    // growing with each plug and unplug. Serials are not reused: the first is 1, and an old
    // notification cannot lead to a newer object.
    for (auto it = bySerial.begin(); it != bySerial.end();) {
      it = it->second.expired() ? bySerial.erase(it) : std::next(it);
    }
    bySerial[++lastSerial] = device;
    return lastSerial;
  }

  CaptureDeviceRef find(uint64_t serial) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = bySerial.find(serial);
    // Only weak references are kept here, so the answer is null once the last holder has let the
    // device go, even if the serial was handed out.
    return found == bySerial.end() ? nullptr : found->second.lock();
  }
};

NotifiedDevices& notifiedDevices() {
  static NotifiedDevices* devices = new NotifiedDevices();
  return *devices;
}

// Builds the payload and posts it. The caller's reference keeps a disconnected device alive during
// the post, when the table has already dropped it, so an observer called from within it can still
// resolve the serial.
void postConnection(const CaptureDeviceRef& device, bool connected) {
  nlohmann::json mediaTypes = nlohmann::json::array();
  nlohmann::json userInfo = {
      {"uniqueID", device->uniqueID()},
      {"localizedName", device->localizedName()},
      {"deviceType", device->deviceType()},
      {"serial", notifiedDevices().remember(device)},
  };
  for (const char* type : {kMediaTypeVideo, kMediaTypeAudio}) {
    if (device->hasMediaType(type)) mediaTypes.push_back(type);
  }
  userInfo["mediaTypes"] = mediaTypes;
  platform::foundation::NotificationCenter::defaultCenter().post(
      connected ? kCaptureDeviceWasConnectedNotification : kCaptureDeviceWasDisconnectedNotification,
      std::move(userInfo));
}

void attach(const std::shared_ptr<CameraBackend>& backend, const std::shared_ptr<CaptureDevice::Registry>& registry) {
  // The registry owns the backend and the backend keeps this handler, so a strong reference here
  // would be a cycle that frees neither. Once the registry has been replaced and released, lock()
  // gives null and late reports are ignored.
  std::weak_ptr<CaptureDevice::Registry> weak = registry;
  backend->setConnectionHandler([weak](const CameraDescription& camera, bool connected) {
    auto registry = weak.lock();
    if (!registry || camera.uniqueID.empty()) return;
    CaptureDeviceRef device = registry->connectionChanged(camera, connected);
    if (device) postConnection(device, connected);
  });
}

// Creates the system backend on first use, and again after setBackend() was given null. The state
// mutex covers the whole step, so two threads asking at once share one backend and one table.
std::shared_ptr<CaptureDevice::Registry> currentRegistry() {
  Installed& state = installed();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.backend) {
    state.backend = createSystemCameraBackend();
    state.registry = std::make_shared<CaptureDevice::Registry>();
    // Set before attach(), because a report can arrive as soon as the handler is in place and
    // connectionChanged() makes devices from this backend.
    state.registry->backend = state.backend;
    attach(state.backend, state.registry);
  }
  return state.registry;
}

bool offersVideo(const std::string& mediaType) { return mediaType == kMediaTypeVideo; }

}  // namespace

std::shared_ptr<CameraBackend> currentBackend() { return currentRegistry()->backend; }

// Installs a backend with an empty table of its own and returns the one it replaces, null if there
// was none. Given null, it leaves nothing installed and the next currentRegistry() call creates
// the system backend.
std::shared_ptr<CameraBackend> setBackend(std::shared_ptr<CameraBackend> backend) {
  Installed& state = installed();
  std::shared_ptr<CameraBackend> previous;
  // Declared outside the locked block so that the old table, and any devices only it held, are
  // released after the state mutex is free.
  std::shared_ptr<CaptureDevice::Registry> previousRegistry;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    previous = std::move(state.backend);
    previousRegistry = std::move(state.registry);
    state.backend = std::move(backend);
    if (state.backend) {
      state.registry = std::make_shared<CaptureDevice::Registry>();
      state.registry->backend = state.backend;
      attach(state.backend, state.registry);
    }
  }
  // Objects made on the old backend keep working on it; it just stops
  // feeding the device table.
  if (previous) previous->setConnectionHandler(nullptr);
  return previous;
}

CaptureDeviceRef CaptureDevice::defaultDeviceWithMediaType(const std::string& mediaType) {
  auto registry = currentRegistry();
  CaptureDeviceRef device;
  loggedCall(*registry->backend, CameraCallKind::DefaultDeviceWithMediaType, "", mediaType, [&] {
    // Finding no device is not an error: an audio request or a backend without a default camera
    // returns 0 and leaves the result null.
    if (!offersVideo(mediaType)) return 0;
    const std::string id = registry->backend->defaultCameraUniqueID();
    if (id.empty()) return 0;
    // Goes through sync() rather than building a device from the id, so the caller gets the same
    // object as from the other lookups. A default id that is missing from the backend's list gives
    // null.
    for (const CaptureDeviceRef& candidate : registry->sync()) {
      if (candidate->uniqueID() == id) device = candidate;
    }
    return 0;
  });
  return device;
}

std::vector<CaptureDeviceRef> CaptureDevice::devicesWithMediaType(const std::string& mediaType) {
  auto registry = currentRegistry();
  std::vector<CaptureDeviceRef> devices;
  loggedCall(*registry->backend, CameraCallKind::DevicesWithMediaType, "", mediaType, [&] {
    for (const CaptureDeviceRef& device : registry->sync()) {
      if (device->hasMediaType(mediaType)) devices.push_back(device);
    }
    return 0;
  });
  return devices;
}

CaptureDeviceRef CaptureDevice::deviceWithUniqueID(const std::string& uniqueID) {
  auto registry = currentRegistry();
  CaptureDeviceRef device;
  loggedCall(*registry->backend, CameraCallKind::DeviceWithUniqueID, uniqueID, "", [&] {
    if (uniqueID.empty()) return 0;
    for (const CaptureDeviceRef& candidate : registry->sync()) {
      if (candidate->uniqueID() == uniqueID) device = candidate;
    }
    return 0;
  });
  return device;
}

CaptureDeviceRef CaptureDevice::fromNotification(const platform::foundation::Notification& notification) {
  if (notification.name != kCaptureDeviceWasConnectedNotification &&
      notification.name != kCaptureDeviceWasDisconnectedNotification)
    return nullptr;
  const nlohmann::json& info = notification.userInfo;
  // The serial must be an unsigned number, which is how postConnection() stores it. A payload with
  // a missing, negative or text serial gives null instead of a JSON exception.
  if (!info.is_object() || !info.contains("serial") || !info["serial"].is_number_unsigned()) return nullptr;
  return notifiedDevices().find(info["serial"].get<uint64_t>());
}

namespace {

// -1: no test status, the microphone is authorised.
std::atomic<int> audioAuthorization{-1};

}  // namespace

void CaptureDevice::setAudioAuthorizationStatusForTesting(std::optional<AuthorizationStatus> status) {
  audioAuthorization.store(status ? int(*status) : -1);
}

void CaptureDevice::requestAccessForMediaType(const std::string& mediaType, std::function<void(bool granted)> handler) {
  bool granted = false;
  if (mediaType == kMediaTypeAudio) {
    // Nobody to ask on Linux: an undetermined microphone counts as allowed from now on.
    int expected = int(AuthorizationStatus::NotDetermined);
    // Only NotDetermined turns into Authorized. A denied or restricted status fails the comparison
    // and stays, and so does -1, which the next call reads as authorised and therefore grants.
    audioAuthorization.compare_exchange_strong(expected, int(AuthorizationStatus::Authorized));
    const AuthorizationStatus status = authorizationStatusForMediaType(mediaType);
    granted = status == AuthorizationStatus::Authorized;
  } else if (mediaType == kMediaTypeVideo) {
    granted = currentBackend()->requestAccess(mediaType);
  }
  // A null handler is allowed. The request has already taken effect by now, and queuing an empty
  // function would throw when the main queue called it.
  if (!handler) return;
  platform::dispatch::mainQueue()->async([handler = std::move(handler), granted] { handler(granted); });
}

AuthorizationStatus CaptureDevice::authorizationStatusForMediaType(const std::string& mediaType) {
  // Audio is answered from the process-wide value without a logged call, so it does not depend on
  // the installed backend and injected failures do not touch it.
  if (mediaType == kMediaTypeAudio) {
    const int audio = audioAuthorization.load();
    return audio < 0 ? AuthorizationStatus::Authorized : AuthorizationStatus(audio);
  }
  auto backend = currentBackend();
  AuthorizationStatus status = AuthorizationStatus::NotDetermined;
  const int result = loggedCall(*backend, CameraCallKind::AuthorizationStatusForMediaType, "", mediaType, [&] {
    status = backend->authorizationStatus(mediaType);
    // The status doubles as the call's result, so the check below can spot a replaced result: -1
    // against Authorized (3) differs and reads as Denied.
    return int(status);
  });
  // An injected failure reads as a refusal.
  if (result != int(status)) return AuthorizationStatus::Denied;
  return status;
}

CaptureDevice::CaptureDevice(std::shared_ptr<CameraBackend> backend, CameraDescription description)
    : backend_(std::move(backend)), description_(std::move(description)) {
  if (!description_.formats.empty()) {
    // An index past the end falls back to the first format: index 5 with two formats picks 0. With
    // no formats at all, the active format stays default-constructed.
    const size_t index = description_.activeFormatIndex < description_.formats.size() ? description_.activeFormatIndex : 0;
    configuration_.format = description_.formats[index];
  }
}

CaptureDevice::~CaptureDevice() = default;

bool CaptureDevice::hasMediaType(const std::string& mediaType) const {
  return std::find(description_.mediaTypes.begin(), description_.mediaTypes.end(), mediaType) !=
         description_.mediaTypes.end();
}

bool CaptureDevice::isConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

CaptureDeviceFormat CaptureDevice::activeFormat() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configuration_.format;
}

MediaTime CaptureDevice::activeVideoMinFrameDuration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configuration_.minFrameDuration;
}

MediaTime CaptureDevice::activeVideoMaxFrameDuration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configuration_.maxFrameDuration;
}

// Counts holders rather than blocking: a second caller also succeeds, and the setters check only
// that the count is above zero, not who raised it. *error is cleared first, so a success leaves no
// old error behind.
bool CaptureDevice::lockForConfiguration(std::optional<Error>* error) {
  if (error) error->reset();
  bool disconnected = false;
  const int result = loggedCall(*backend_, CameraCallKind::LockForConfiguration, uniqueID(), "", [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected_) {
      disconnected = true;
      return kCaptureErrorDeviceNotConnected;
    }
    ++locks_;
    return 0;
  });
  if (result != 0 && error) {
    *error = Error{result, kCaptureErrorDomain,
                   disconnected ? "The device is not connected." : "The device could not be locked for configuration.",
                   ""};
  }
  return result == 0;
}

void CaptureDevice::unlockForConfiguration() {
  loggedCall(*backend_, CameraCallKind::UnlockForConfiguration, uniqueID(), "", [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unlock without a lock is ignored. A count of -1 would make the next successful lock reach
    // only 0, and the setters would still refuse.
    if (locks_ > 0) --locks_;
    return 0;
  });
}

bool CaptureDevice::isLockedForConfiguration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return locks_ > 0;
}

namespace {

// a <= b for valid times.
bool notLonger(const MediaTime& a, const MediaTime& b) {
  // Cross-multiplied to compare exactly, without rounding: 1/60 against 1/30 becomes 1 * 30 <= 1 *
  // 60, which is true. Both timescales must be positive.
  return a.value * int64_t(b.timescale) <= b.value * int64_t(a.timescale);
}

// An invalid time passes because it stands for the format's default. Any other must be positive
// and lie within one single range, ends included: for 1 to 30 fps that is 1/30 s to 1 s, so 1/15
// passes and 1/120 does not. A format without ranges accepts only the invalid time.
bool durationSupported(const CaptureDeviceFormat& format, const MediaTime& duration) {
  if (!duration.isValid()) return true;
  if (duration.value <= 0) return false;
  for (const FrameRateRange& range : format.videoSupportedFrameRateRanges()) {
    if (notLonger(range.minFrameDuration(), duration) && notLonger(duration, range.maxFrameDuration())) return true;
  }
  return false;
}

}  // namespace

bool CaptureDevice::setActiveFormat(const CaptureDeviceFormat& format) {
  std::optional<Configuration> changed;
  const int result = loggedCall(*backend_, CameraCallKind::SetActiveFormat, uniqueID(),
                                detail::sizeText(format.dimensions()), [&] {
                                  std::lock_guard<std::mutex> lock(mutex_);
                                  if (locks_ == 0) return kCaptureErrorDeviceLocked;
                                  // Only a format equal to one the device lists is taken. Both
                                  // durations are dropped with the old format, since they were
                                  // checked against its ranges.
                                  if (std::find(description_.formats.begin(), description_.formats.end(), format) ==
                                      description_.formats.end())
                                    return -1;
                                  configuration_.format = format;
                                  configuration_.minFrameDuration = MediaTime::invalid();
                                  configuration_.maxFrameDuration = MediaTime::invalid();
                                  changed = configuration_;
                                  return 0;
                                });
  // Called with the copy taken under mutex_, after that mutex is released: a listener that reads
  // the device back would otherwise lock it twice on one thread and hang. Refused changes leave
  // the copy empty and are not announced.
  if (changed) notifyConfiguration(*changed);
  return result == 0;
}

bool CaptureDevice::setActiveVideoMinFrameDuration(MediaTime duration) {
  std::optional<Configuration> changed;
  const int result = loggedCall(*backend_, CameraCallKind::SetActiveVideoMinFrameDuration, uniqueID(),
                                detail::timeText(duration), [&] {
                                  std::lock_guard<std::mutex> lock(mutex_);
                                  if (locks_ == 0) return kCaptureErrorDeviceLocked;
                                  // Checked against the format active at this moment, under the
                                  // same lock that guards format changes, so the format cannot
                                  // change between check and store.
                                  if (!durationSupported(configuration_.format, duration)) return -1;
                                  configuration_.minFrameDuration = duration;
                                  changed = configuration_;
                                  return 0;
                                });
  if (changed) notifyConfiguration(*changed);
  return result == 0;
}

// Works like the minimum setter, with the same range check; the two durations are stored
// independently.
bool CaptureDevice::setActiveVideoMaxFrameDuration(MediaTime duration) {
  std::optional<Configuration> changed;
  const int result = loggedCall(*backend_, CameraCallKind::SetActiveVideoMaxFrameDuration, uniqueID(),
                                detail::timeText(duration), [&] {
                                  std::lock_guard<std::mutex> lock(mutex_);
                                  if (locks_ == 0) return kCaptureErrorDeviceLocked;
                                  if (!durationSupported(configuration_.format, duration)) return -1;
                                  configuration_.maxFrameDuration = duration;
                                  changed = configuration_;
                                  return 0;
                                });
  if (changed) notifyConfiguration(*changed);
  return result == 0;
}

// Needs no configuration lock and does not call the listener, as the caller is the session that
// listens. Durations survive if the new format allows them: moving to 1 to 25 fps keeps 1/15, but
// resets 1/30, which is shorter than 1/25.
void CaptureDevice::adoptFormatForSession(const CaptureDeviceFormat& format) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (configuration_.format == format) return;
  configuration_.format = format;
  if (!durationSupported(format, configuration_.minFrameDuration))
    configuration_.minFrameDuration = MediaTime::invalid();
  if (!durationSupported(format, configuration_.maxFrameDuration))
    configuration_.maxFrameDuration = MediaTime::invalid();
}

void CaptureDevice::setConnected(bool connected) {
  std::lock_guard<std::mutex> lock(mutex_);
  connected_ = connected;
}

// Copies format and durations under one lock, so they belong together; three separate getter calls
// could straddle a change.
CaptureDevice::Configuration CaptureDevice::configuration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configuration_;
}

// Waits for a listener call in progress, because notifyConfiguration() holds the same mutex. After
// this returns, the old listener is neither running nor called again, and what it captured may go
// away.
void CaptureDevice::setConfigurationListener(ConfigurationListener listener) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  listener_ = std::move(listener);
}

// The listener runs with listenerMutex_ held, so it must not replace the listener or make a
// successful configuration change on this device from the same thread: either would lock the mutex
// again.
void CaptureDevice::notifyConfiguration(const Configuration& configuration) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  if (listener_) listener_(configuration);
}

std::shared_ptr<CaptureDeviceDiscoverySession> CaptureDeviceDiscoverySession::discoverySessionWithDeviceTypes(
    const std::vector<std::string>& deviceTypes, const std::string& mediaType, CaptureDevicePosition position) {
  // Taken once: the session keeps this list and does not follow cameras that come or go later.
  const std::vector<CaptureDeviceRef> all = CaptureDevice::devicesWithMediaType(mediaType);
  std::vector<CaptureDeviceRef> devices;
  for (const std::string& type : deviceTypes) {
    for (const CaptureDeviceRef& device : all) {
      if (device->deviceType() != type) continue;
      if (position != CaptureDevicePosition::Unspecified && device->position() != position) continue;
      // A type asked for twice would otherwise list its cameras twice.
      if (std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(device);
    }
  }
  return std::shared_ptr<CaptureDeviceDiscoverySession>(new CaptureDeviceDiscoverySession(std::move(devices)));
}

}  // namespace platform::video
