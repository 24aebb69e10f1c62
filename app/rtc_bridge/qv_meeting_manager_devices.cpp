// Devices, hot-plug, device tests, volumes, error marks and the local camera
// video of the meeting manager.
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_device_model.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "nq_device_collection.h"
#include "nq_device_info.h"
#include "nq_device_manager.h"
#include "nq_rtc_cloud.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/notification_center.h"

#include <QUtf8StringView>
#include <QWidget>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace {

// These three numbers are the SDK's device kinds. The hot-plug handlers receive them directly,
// while the rest of the class uses QvMDeviceModel kinds and converts through sdkKindOf, so the two
// must not be mixed.
constexpr int32_t kSdkMicrophone = 0;
constexpr int32_t kSdkSpeaker = 1;
constexpr int32_t kSdkCamera = 2;
constexpr int32_t kMicTestInterval = 1;
constexpr const char* kHotPlugKinds = " (-1未知,0麦克风,1扬声器或听筒,2摄像头),pid:";
constexpr const char* kTestSoundFolder = "corandel";
// The camera's encoder record per resolution level.
constexpr int32_t kResolution480 = 108;
constexpr int32_t kResolution720 = 112;
constexpr int32_t kResolution1080 = 114;
constexpr int32_t kCameraFps = 15;
constexpr int32_t kCameraMaxKbps = 1000;
constexpr int32_t kCameraMinKbps = 500;
constexpr int32_t kCameraCodecMainType = 2;
constexpr int32_t kCameraCodecSubType = 98;
constexpr int32_t kCameraGop = 300;
// Local render record: fit, mirror on (1) or off (2), colour space field 3.
constexpr int32_t kFillModeFit = 1;
constexpr int32_t kMirrorOn = 1;
constexpr int32_t kMirrorOff = 2;
constexpr int32_t kLocalRenderColorSpace = 3;

void deviceLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().insertInfoLog(text); }
void mervoLog(const std::string& text) { deviceLog("[mac-rtc][mac-mervo] " + text); }

// Client kind -> SDK kind.
int32_t sdkKindOf(uint64_t type) {
  // A kind that is neither speaker nor microphone falls through to the camera, so an unknown value
  // is treated as a camera and not rejected.
  if (type == QvMDeviceModel::kTypeSpeaker) return kSdkSpeaker;
  if (type == QvMDeviceModel::kTypeMicrophone) return kSdkMicrophone;
  return kSdkCamera;
}

// The SDK's text, or empty text when it gives none or it is not UTF-8.
std::string sdkText(const char* text) {
  // Building a std::string from a null pointer is undefined, so null has to be caught before the
  // copy.
  if (text == nullptr) return {};
  std::string value(text);
  // Text with even one bad byte is dropped whole, not cut short. A pid lost this way is empty, and
  // markError ignores empty pids.
  return QUtf8StringView(value.data(), static_cast<qsizetype>(value.size())).isValidUtf8() ? value : std::string();
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which the
// bytes of non-ASCII UTF-8 text become where char is signed.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Tries XDG_CACHE_HOME, then HOME, then the password entry. A relative value in either variable is
// skipped, so the result starts from the root whatever the working directory is. With only
// HOME=/home/u set, the result is /home/u/.cache.
std::string cacheHome() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache";
  // The effective user is looked up, the same id that copyTestSound later compares with the
  // folder's owner.
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr && entry->pw_dir != nullptr ? std::string(entry->pw_dir) + "/.cache" : std::string("/.cache");
}

// Makes the folder (and missing parents) as 0700, like mkdir -p.
void makeFolders(const std::string& path) {
  // The search starts at index 1 to step over the root slash. For /a/b/c the loop makes /a and
  // /a/b, and the call after it makes /a/b/c. Results are ignored because an existing folder also
  // reports an error; a real failure shows when copyTestSound opens the folder.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    ::mkdir(path.substr(0, at).c_str(), 0700);
  ::mkdir(path.c_str(), 0700);
}

// Writes a fresh copy of `resource` as `name` in `folder`, a folder of this
// user that no one else may enter; the error's text on failure. Nothing
// found there is reused or followed: another local user must not be able to
// choose the sound that is decoded and played.
std::optional<std::string> copyTestSound(const std::optional<std::string>& resource, const std::string& folder,
                                         const std::string& name) {
  // An empty return value means success here, so a missing resource has to be turned into an error
  // text of its own.
  if (!resource) return errnoText(ENOENT);
  // The source is opened before any folder is made, so an unreadable resource leaves nothing
  // behind on disk.
  const int source = ::open(resource->c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return errnoText(errno);
  makeFolders(folder);
  // The checks and file operations below go through this descriptor and not the path, so the
  // folder that was checked is the one written to even if the path is renamed meanwhile.
  // O_NOFOLLOW refuses a symbolic link only in the last path component.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::optional<std::string> failure;
  struct stat info {};
  if (dir < 0) {
    failure = errnoText(errno);
  } else if (::fstat(dir, &info) != 0) {
    failure = errnoText(errno);
  } else if (info.st_uid != ::geteuid()) {
    // fstat succeeded, so errno says nothing about a wrong owner and the error is chosen by hand.
    failure = errnoText(EPERM);
  } else if ((info.st_mode & 0777) != 0700 && ::fchmod(dir, 0700) != 0) {
    // fchmod runs only when the mode differs: a folder found as 0755 is tightened to 0700, and one
    // already at 0700 is left alone. This is needed because mkdir does not change the mode of a
    // folder that exists.
    failure = errnoText(errno);
  } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
    // ENOENT does not lead here: on a first run there is no old copy to remove, and that counts as
    // success.
    failure = errnoText(errno);
  } else {
    // O_EXCL makes the open fail if the name has reappeared since the unlink, even as a symbolic
    // link, so the bytes go only into a file created by this call.
    const int target = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (target < 0) {
      failure = errnoText(errno);
    } else {
      char buffer[16384];
      for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        // A signal can interrupt the read before any data arrives; that is no failure, so the read
        // is repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          failure = errnoText(errno);
          break;
        }
        if (got == 0) break;
        // write may take fewer bytes than asked. If 16384 were read and the first write takes
        // 10000, the next starts at offset 10000 with the remaining 6384.
        for (ssize_t done = 0; done < got && !failure;) {
          const ssize_t put = ::write(target, buffer + done, static_cast<size_t>(got - done));
          if (put < 0 && errno == EINTR) continue;
          if (put < 0)
            failure = errnoText(errno);
          else
            done += put;
        }
        // The inner loop ends on failure as well as on completion, so the outer loop has to be
        // left separately.
        if (failure) break;
      }
      // Some file systems report a write error only at close, so its result counts too. An earlier
      // failure is kept because it is nearer the cause.
      if (::close(target) != 0 && !failure) failure = errnoText(errno);
      // A partial copy is removed so that a failed call leaves no truncated sound under the
      // expected name.
      if (failure) ::unlinkat(dir, name.c_str(), 0);
    }
  }
  // Every path after the folder was opened ends here, which is why the branches above record a
  // failure instead of returning; an early return would leak the descriptors.
  if (dir >= 0) ::close(dir);
  ::close(source);
  return failure;
}

}  // namespace

// Null when there is no cloud object. Callers check for it and substitute -1, 0 or an empty list
// or record.
mervo::NqDeviceManager* QvMeetingManager::deviceManager() const {
  return rtcCloud_ != nullptr ? rtcCloud_->getDeviceManager() : nullptr;
}

// The block may run later on the queue or before this call returns. Callers must therefore not
// hold deviceMutex_, since blocks take it themselves and std::mutex cannot be locked twice by one
// thread.
void QvMeetingManager::onDeviceQueue(std::function<void()> block) {
  // Without the SDK's set-up there is no queue, and nothing to wait for.
  if (deviceQueue_) {
    deviceQueue_->async(std::move(block));
  } else {
    block();
  }
}

// --- lists and current devices ---

bool QvMeetingManager::isValidAvDevice(const std::string& pid, uint64_t type) {
  // The direction is read from the pid's text, ignoring case. A microphone entry with the pid
  // "X_Output.monitor" contains "output" and is rejected; a pid naming neither direction is
  // accepted for both kinds.
  const std::string id = lowered(pid);
  if (type == QvMDeviceModel::kTypeMicrophone) return id.find("output") == std::string::npos;
  if (type == QvMDeviceModel::kTypeSpeaker) return id.find("input") == std::string::npos;
  return true;
}

QvMeetingManager::DeviceList QvMeetingManager::getDeviceList(uint64_t type) {
  mervo::NqDeviceManager* manager = deviceManager();
  // The collection has to be released on every path, including the early return for an empty one.
  mervo::NqDeviceCollection* collection = manager != nullptr ? manager->getDevicesList(sdkKindOf(type)) : nullptr;
  const int32_t count = collection != nullptr ? collection->getCount() : 0;
  DeviceList list;
  if (count <= 0) {
    if (collection != nullptr) collection->release();
    return list;
  }
  mervoLog("所有设备信息>>>");
  for (int32_t i = 0; i < count; ++i) {
    const auto index = static_cast<uint32_t>(i);
    // sdkText copies the texts, so the models stay valid after the collection is released below.
    auto model = std::make_shared<QvMDeviceModel>(type, sdkText(collection->getDevicePID(index)),
                                                  sdkText(collection->getDeviceName(index)));
    // Logged before the filter, so the log also shows devices that are left out of the list.
    mervoLog("硬件设备信息 - pid:" + model->pid() + ", name:" + model->name() + ", type:" + std::to_string(type));
    if (isValidAvDevice(model->pid(), type)) list.push_back(std::move(model));
  }
  mervoLog("所有设备信息<<<");
  collection->release();
  return list;
}

QvMeetingManager::DeviceList QvMeetingManager::cameraList() { return getDeviceList(QvMDeviceModel::kTypeCamera); }
QvMeetingManager::DeviceList QvMeetingManager::microphoneList() {
  return getDeviceList(QvMDeviceModel::kTypeMicrophone);
}
QvMeetingManager::DeviceList QvMeetingManager::speakerList() { return getDeviceList(QvMDeviceModel::kTypeSpeaker); }

std::shared_ptr<QvMDeviceModel> QvMeetingManager::crtDevice(uint64_t type) {
  mervo::NqDeviceManager* manager = deviceManager();
  mervo::NqDeviceInfo* info = manager != nullptr ? manager->getCurrentDevice(sdkKindOf(type)) : nullptr;
  // Without a record the model has empty texts, which callers read as no device.
  auto model = std::make_shared<QvMDeviceModel>(type, std::string(), std::string());
  if (info != nullptr) {
    // Both texts are copied into the model before the record is released.
    model->setPid(sdkText(info->getDevicePID()));
    model->setName(sdkText(info->getDeviceName()));
    info->release();
  }
  return model;
}

std::shared_ptr<QvMDeviceModel> QvMeetingManager::crtCamera() {
  auto model = crtDevice(QvMDeviceModel::kTypeCamera);
  mervoLog("当前摄像头(pid:" + model->pid() + ", name:" + model->name() + ")");
  return model;
}

std::shared_ptr<QvMDeviceModel> QvMeetingManager::crtMicrophone() {
  auto model = crtDevice(QvMDeviceModel::kTypeMicrophone);
  mervoLog("当前麦克风(pid:" + model->pid() + ", name:" + model->name() + ")");
  return model;
}

std::shared_ptr<QvMDeviceModel> QvMeetingManager::crtSpeaker() {
  auto model = crtDevice(QvMDeviceModel::kTypeSpeaker);
  mervoLog("当前扬声器(pid:" + model->pid() + ", name:" + model->name() + ")");
  return model;
}

// --- switching ---

void QvMeetingManager::setDevice(uint64_t type, const std::string& pid, DeviceCompletion complete) {
  // These pointers refer to string literals, which live as long as the program, so the queued
  // block can capture them without copying.
  const char* what = type == QvMDeviceModel::kTypeCamera       ? "设置摄像头("
                     : type == QvMDeviceModel::kTypeMicrophone ? "设置麦克风("
                                                               : "设置扬声器(";
  // The camera's result line has a space before 结果, the others none.
  const char* resultTail = type == QvMDeviceModel::kTypeCamera ? ") 结果:" : ")结果:";
  mervoLog(what + pid + ") - 准备dispatch");
  // The switch may outlive a manager torn down meanwhile: it touches the
  // manager again only while that still exists.
  mervo::NqDeviceManager* manager = deviceManager();
  std::weak_ptr<bool> alive = deviceAlive_;
  onDeviceQueue([this, alive, manager, type, pid, complete = std::move(complete), what, resultTail] {
    mervoLog(what + pid + ") - 即将调用API");
    // A missing manager gives -1, so it follows the same path as an SDK failure and complete
    // receives false.
    const int32_t result = manager != nullptr ? manager->setCurrentDevice(sdkKindOf(type), pid.c_str()) : -1;
    mervoLog(what + pid + resultTail + std::to_string(result));
    // A successful switch clears the device's error mark. markError queues a block of its own, so
    // with a queue the mark may still be set when complete runs.
    if (result == 0 && !alive.expired()) markError(type, false, pid);
    if (!complete) return;
    // The completion's thread depends on the kind: for a camera it runs right here, on the device
    // queue if there is one, and for audio devices on the main queue. A camera caller that touches
    // widgets must switch threads itself.
    if (type == QvMDeviceModel::kTypeCamera) {
      complete(result == 0);
    } else {
      platform::dispatch::mainQueue()->async([complete, result] { complete(result == 0); });
    }
  });
}

void QvMeetingManager::setCamera(const std::string& pid, DeviceCompletion complete) {
  setDevice(QvMDeviceModel::kTypeCamera, pid, std::move(complete));
}
void QvMeetingManager::setMicrophone(const std::string& pid, DeviceCompletion complete) {
  setDevice(QvMDeviceModel::kTypeMicrophone, pid, std::move(complete));
}
void QvMeetingManager::setSpeaker(const std::string& pid, DeviceCompletion complete) {
  setDevice(QvMDeviceModel::kTypeSpeaker, pid, std::move(complete));
}

// --- hot-plug ---

void QvMeetingManager::avDeviceActivatedTypePid(int32_t type, const std::string& pid) {
  deviceLog("[mac-rtc] 硬件设备激活 - 类型:" + std::to_string(type) + kHotPlugKinds + pid);
  onDeviceQueue([this] { postNotiMediaDeviceChanged(); });
}

void QvMeetingManager::avDeviceAddedTypePid(int32_t type, const std::string& pid) {
  mervoLog("硬件设备新增 - 类型:" + std::to_string(type) + kHotPlugKinds + pid);
  onDeviceQueue([this, type, pid] {
    // type holds the SDK's number here, so it is compared with kSdkCamera and not with a
    // QvMDeviceModel kind.
    if (type != kSdkCamera) {
      postNotiMediaDeviceChanged();
      return;
    }
    // A camera plugged in is taken at once.
    mervoLog("自动切换摄像头设备(" + pid + ") - 开始");
    mervo::NqDeviceManager* manager = deviceManager();
    const int32_t result = manager != nullptr ? manager->setCurrentDevice(kSdkCamera, pid.c_str()) : -1;
    mervoLog("自动切换摄像头设备(" + pid + ") - 结果:" + std::to_string(result) + "(0:成功，负数：失败)");
    // Observers hear of a new camera only after it was taken; on failure the error mark and the
    // notification are both skipped.
    if (result != 0) return;
    markCamError(false, pid);
    postNotiMediaDeviceChanged();
  });
}

void QvMeetingManager::avDeviceRemovedTypePid(int32_t type, const std::string& pid) {
  // Used only for the log line below. It stays empty for an unknown kind such as -1, and then logs
  // as "(null)".
  std::optional<std::string> current;
  {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    if (type == kSdkMicrophone) current = crtMicPid_;
    if (type == kSdkSpeaker) current = crtSpeakerPid_;
    if (type == kSdkCamera) current = crtCameraPid_;
  }
  mervoLog("硬件设备移除 - 类型:" + std::to_string(type) + kHotPlugKinds + pid +
           ",当前设备pid:" + current.value_or("(null)"));
  onDeviceQueue([this, type, pid] {
    {
      std::lock_guard<std::mutex> lock(deviceMutex_);
      // The sets are created on the first error, so the pointer may be null even for a known kind.
      std::set<std::string>* set = type == kSdkMicrophone ? errMicDevices_.get()
                                   : type == kSdkSpeaker  ? errSpeakerDevices_.get()
                                   : type == kSdkCamera   ? errCamDevices_.get()
                                                          : nullptr;
      // The mark goes with the device, so one plugged in again does not start out marked as
      // faulty.
      if (set != nullptr) set->erase(pid);
    }
    // The list is read only for cameras, because the left side already decides for audio. While
    // another camera remains, the user's video is left alone and only the notification goes out.
    if (type != kSdkCamera || !cameraList().empty()) {
      postNotiMediaDeviceChanged();
      return;
    }
    // The reaction changes the user's tile, so it moves to the main queue, and it comes before the
    // notification request so that observers see the updated state.
    platform::dispatch::mainQueue()->async([this] {
      reactToRemovedCamera();
      postNotiMediaDeviceChanged();
    });
  });
}

void QvMeetingManager::reactToRemovedCamera() {
  const std::shared_ptr<QvMUserModel> me = myself();
  // When the user's video is not showing there is nothing to stop, and the tile is left as it is.
  if (!me->isShowing()) return;
  // The last camera is gone: my video stops and my tile shows its name again.
  stopVideoForUser(me);
  me->setVideoAvailable(false);
  if (onRefreshFocusTile_) onRefreshFocusTile_(me);
}

void QvMeetingManager::postNotiMediaDeviceChanged() {
  std::weak_ptr<bool> alive = deviceAlive_;
  // The scheduled flag is read and written only in blocks on the main queue, so it needs no lock,
  // and this method can be called from any thread.
  platform::dispatch::mainQueue()->async([this, alive] {
    if (alive.expired() || deviceChangeNotiScheduled_) return;  // a pending one takes this request in
    deviceChangeNotiScheduled_ = true;
    // The delay runs from the first request and is not extended by later ones. Three requests
    // within it lead to one notification: the first sets the flag and the other two return.
    platform::dispatch::mainQueue()->after(kDeviceChangeNotiDelay, [this, alive] {
      // The three reads that follow drop their results; they put the current devices in the log
      // next to the change.
      if (alive.expired()) return;
      (void)crtCamera();
      (void)crtSpeaker();
      (void)crtMicrophone();
      platform::foundation::NotificationCenter::defaultCenter().post(kMediaDeviceChangeNotification);
      // Cleared after the post. A request made by an observer is queued behind this block, finds
      // the flag clear and schedules a new notification.
      deviceChangeNotiScheduled_ = false;
    });
  });
}

// The three pid setters take the lock because avDeviceRemovedTypePid reads these fields under it,
// possibly on another thread.
void QvMeetingManager::setCrtCameraPid(const std::string& value) {
  std::lock_guard<std::mutex> lock(deviceMutex_);
  crtCameraPid_ = value;
}
void QvMeetingManager::setCrtMicPid(const std::string& value) {
  std::lock_guard<std::mutex> lock(deviceMutex_);
  crtMicPid_ = value;
}
void QvMeetingManager::setCrtSpeakerPid(const std::string& value) {
  std::lock_guard<std::mutex> lock(deviceMutex_);
  crtSpeakerPid_ = value;
}

// --- device tests ---

void QvMeetingManager::startCameraTestOnView(void* view) {
  if (cameraTestStarted_) {
    mervoLog("摄像头测试 - 已经开始 return");
    return;
  }
  // Set whatever the SDK answers, so after a failed start stopCameraTest has to run before another
  // start reaches the SDK. The microphone test works the same way.
  cameraTestStarted_ = true;
  mervoLog("摄像头测试 - 开始");
  mervo::NqDeviceManager* manager = deviceManager();
  const int32_t result = manager != nullptr ? manager->startCameraDeviceTest(view) : -1;
  mervoLog("摄像头测试 - 结果: " + std::to_string(result));
}

void QvMeetingManager::stopCameraTest() {
  if (!cameraTestStarted_) {
    mervoLog("停止摄像头测试 - 并未开始 return");
    return;
  }
  mervoLog("停止摄像头测试 - 开始");
  mervo::NqDeviceManager* manager = deviceManager();
  const int32_t result = manager != nullptr ? manager->stopCameraDeviceTest() : -1;
  cameraTestStarted_ = false;
  mervoLog("停止摄像头测试 - 结果: " + std::to_string(result));
}

void QvMeetingManager::startMicrophoneTest() {
  if (micTestStarted_) {
    mervoLog("开始麦克风测试 - 已经开始 return");
    return;
  }
  mervoLog("开始麦克风测试 - 开始");
  micTestStarted_ = true;
  mervo::NqDeviceManager* manager = deviceManager();
  const int32_t result = manager != nullptr ? manager->startMicDeviceTest(kMicTestInterval) : -1;
  mervoLog("开始麦克风测试 - 结果: " + std::to_string(result));
}

void QvMeetingManager::stopMicrophoneTest() {
  if (!micTestStarted_) {
    mervoLog("停止麦克风测试 - 并未开始 return");
    return;
  }
  mervoLog("停止麦克风测试 - 开始");
  mervo::NqDeviceManager* manager = deviceManager();
  const int32_t result = manager != nullptr ? manager->stopMicDeviceTest() : -1;
  micTestStarted_ = false;
  mervoLog("停止麦克风测试 - 结果: " + std::to_string(result));
}

std::optional<std::string> QvMeetingManager::speakerTestFilePath() {
  // A configured resource takes precedence over the bundled file, and there is no fallback to the
  // bundle if the configured one is missing.
  const std::string path = !speakerTestResource_.empty() ? speakerTestResource_
                                                         : WdSDKCommonTool::sdkNibBundle() + "/" + kSpeakerTestFileName;
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file is accepted while a folder is not.
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    deviceLog("[mac-rtc] 扬声器测试文件 - " + path);
    return path;
  }
  deviceLog("[mac-rtc] 扬声器测试文件 - 没有找到 - " + path);
  return std::nullopt;
}

std::string QvMeetingManager::speakerTestCopyPath() {
  return cacheHome() + "/" + kTestSoundFolder + "/" + kSpeakerTestFileName;
}

void QvMeetingManager::startSpeakerTest() {
  if (speakerTestStarted_) return;
  mervoLog("开始扬声器测试 - 开始");
  mervo::NqDeviceManager* manager = deviceManager();
  const std::optional<std::string> resource = speakerTestFilePath();
  const std::string dest = speakerTestCopyPath();
  // The path always contains a slash, so rfind succeeds. A destination in /home/u/.cache/corandel
  // yields that folder without the file name.
  const std::string folder = dest.substr(0, dest.rfind('/'));
  // A returned text means failure. Past this block the copy succeeded, which implies that resource
  // holds a value, so it can be dereferenced in the log line below.
  if (const auto error = copyTestSound(resource, folder, kSpeakerTestFileName)) {
    deviceLog("[mac-rtc] 扬声器测试文件拷贝失败,没有开始扬声器测试 - resource:" + resource.value_or("(null)") +
              " - dest:" + dest + " - err:" + *error);
    // Not started: a later start tries again.
    speakerTestStarted_ = false;
    return;
  }
  deviceLog("[mac-rtc] 扬声器测试文件拷贝成功 - resource:" + *resource + " - dest:" + dest + " - err:(null)");
  // Without a manager the copy is still made but the test stays unstarted, so stopSpeakerTest will
  // return early.
  if (manager != nullptr) {
    manager->startSpeakerDeviceTest(dest.c_str());
    // Set only once the SDK was asked, so a failed start can be tried again.
    speakerTestStarted_ = true;
  }
  mervoLog("开始扬声器测试 - 结束");
}

void QvMeetingManager::stopSpeakerTest() {
  if (!speakerTestStarted_) {
    mervoLog("停止扬声器测试 - 并未开始 return");
    return;
  }
  mervoLog("停止扬声器测试 - 开始");
  mervo::NqDeviceManager* manager = deviceManager();
  const int32_t result = manager != nullptr ? manager->stopSpeakerDeviceTest() : -1;
  speakerTestStarted_ = false;
  mervoLog("停止扬声器测试 - 结果: " + std::to_string(result));
}

void QvMeetingManager::onTestMicrophoneVolume(uint32_t volume) {
  // Without a delegate the level is dropped.
  if (auto delegate = meetingStateDelegate()) delegate->onRtcTestMicVolume(volume);
}

void QvMeetingManager::onTestSpeakerVolume(uint32_t volume) {
  if (auto delegate = meetingStateDelegate()) delegate->onRtcTestSpeakerVolume(volume);
}

// --- volumes ---

uint32_t QvMeetingManager::getCurrentDeviceVolume() {
  mervoLog("获取当前麦克风音量 - 开始");
  mervo::NqDeviceManager* manager = deviceManager();
  // Without a manager the result is 0, which a caller cannot tell from a device turned fully down.
  const int32_t volume = manager != nullptr ? manager->getCurrentDeviceVolume(kSdkMicrophone) : 0;
  mervoLog("获取当前麦克风音量 - 音量: " + std::to_string(volume));
  return static_cast<uint32_t>(volume);
}

void QvMeetingManager::setCurrentDeviceVolume(uint32_t volume) {
  mervoLog("设置麦克风音量 - " + std::to_string(volume));
  mervo::NqDeviceManager* manager = deviceManager();
  // The result is only logged; the caller does not learn whether the volume was applied.
  const int32_t result =
      manager != nullptr ? manager->setCurrentDeviceVolume(kSdkMicrophone, static_cast<int32_t>(volume)) : -1;
  mervoLog("设置麦克风音量 - 结果:" + std::to_string(result));
}

uint32_t QvMeetingManager::getCurrentDeviceSpeakerVolume() {
  mervoLog("获取当前扬声器音量 - 开始");
  mervo::NqDeviceManager* manager = deviceManager();
  const int32_t volume = manager != nullptr ? manager->getCurrentDeviceVolume(kSdkSpeaker) : 0;
  mervoLog("获取当前扬声器音量 - 音量: " + std::to_string(volume));
  return static_cast<uint32_t>(volume);
}

void QvMeetingManager::setCurrentDeviceSpeakerVolume(uint32_t volume) {
  mervoLog("设置扬声器音量 - " + std::to_string(volume));
  mervo::NqDeviceManager* manager = deviceManager();
  const int32_t result =
      manager != nullptr ? manager->setCurrentDeviceVolume(kSdkSpeaker, static_cast<int32_t>(volume)) : -1;
  mervoLog("设置扬声器音量 - 结果:" + std::to_string(result));
}

// --- error marks ---

void QvMeetingManager::markError(uint64_t type, bool error, const std::string& pid) {
  // An empty pid is what crtDevice yields when there is no device, so it must not enter a set.
  if (pid.empty()) return;
  // With a queue the change happens later, so isError may still give the old answer just after
  // this call.
  onDeviceQueue([this, type, error, pid] {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    // A reference to the member pointer is needed so that a set created below is stored in the
    // class and not in a local.
    std::unique_ptr<std::set<std::string>>& set = type == QvMDeviceModel::kTypeCamera       ? errCamDevices_
                                                  : type == QvMDeviceModel::kTypeMicrophone ? errMicDevices_
                                                                                            : errSpeakerDevices_;
    if (error) {
      if (!set) set = std::make_unique<std::set<std::string>>();
      set->insert(pid);
    } else if (set) {
      // Clearing a pid that was never marked does nothing, and a missing set is not created for
      // it.
      set->erase(pid);
    }
  });
}

bool QvMeetingManager::isError(uint64_t type, const std::string& pid) const {
  std::lock_guard<std::mutex> lock(deviceMutex_);
  const std::unique_ptr<std::set<std::string>>& set = type == QvMDeviceModel::kTypeCamera       ? errCamDevices_
                                                      : type == QvMDeviceModel::kTypeMicrophone ? errMicDevices_
                                                                                                : errSpeakerDevices_;
  // A missing set means no device of this kind has been marked yet, which reads as no error.
  return set && set->count(pid) != 0;
}

void QvMeetingManager::markCamError(bool error, const std::string& pid) {
  markError(QvMDeviceModel::kTypeCamera, error, pid);
}
void QvMeetingManager::markMicError(bool error, const std::string& pid) {
  markError(QvMDeviceModel::kTypeMicrophone, error, pid);
}
void QvMeetingManager::markSpeakerError(bool error, const std::string& pid) {
  markError(QvMDeviceModel::kTypeSpeaker, error, pid);
}
bool QvMeetingManager::isErrorCam(const std::string& pid) const { return isError(QvMDeviceModel::kTypeCamera, pid); }
bool QvMeetingManager::isErrorMic(const std::string& pid) const {
  return isError(QvMDeviceModel::kTypeMicrophone, pid);
}
bool QvMeetingManager::isErrorSpeaker(const std::string& pid) const {
  return isError(QvMDeviceModel::kTypeSpeaker, pid);
}

// --- local camera video ---

void QvMeetingManager::setLocalMirrorRenderParams(bool mirror) {
  // The braces zero the whole record, so a field not set below has the value 0.
  mervo::MERVORenderParams params{};
  params.rotation = static_cast<mervo::MERVOVideoRotation>(0);
  params.fillMode = kFillModeFit;
  params.mirrorType = mirror ? kMirrorOn : kMirrorOff;
  params.colorSpace = static_cast<mervo::MERVOColorSpace>(kLocalRenderColorSpace);
  if (rtcCloud_) rtcCloud_->setLocalRenderParams(params);
}

void QvMeetingManager::stopLocalPreview() {
  // The view is hidden and the callback run before the SDK stops the preview, so the interface no
  // longer shows the picture while the capture ends.
  if (QWidget* view = myself()->videoView()) view->setHidden(true);
  if (onHideMyVideoView_) onHideMyVideoView_();
  if (rtcCloud_) rtcCloud_->muteLocalVideo(true);
  // Set even without a cloud object, so the manager's own state says muted in either case.
  isMyVideoMute_ = true;
  if (rtcCloud_) rtcCloud_->stopLocalPreview();
}

void QvMeetingManager::setLocalVideoRes(uint64_t level, const ResolutionCallback& notSet,
                                        const ResolutionCallback& willSet, const ResolutionCallback& didSet) {
  // Level 0 and the level already in use change nothing: only notSet runs, and neither willSet nor
  // didSet follows.
  if (level == 0 || level == localRes_) {
    if (notSet) notSet(crtLocalRes());
    return;
  }
  // Stored before willSet runs, so a nested call with the same level from that callback stops at
  // the check above.
  localRes_ = level;
  if (willSet) willSet(level);
  mervo::MERVOVideoEncParamExt params;
  // Level 1 selects 480, level 3 selects 1080, and any other level selects 720. A level of 7 thus
  // encodes at 720 while localRes_ keeps the 7.
  params.resolution = level == 1 ? kResolution480 : level == 3 ? kResolution1080 : kResolution720;
  params.resMode = 0;
  params.fps = kCameraFps;
  params.maxBitrate = kCameraMaxKbps;
  params.minBitrate = kCameraMinKbps;
  params.reservedFlag = false;
  params.keepPixelFormat = false;
  params.mainType = kCameraCodecMainType;
  params.subType = kCameraCodecSubType;
  params.gopSize = kCameraGop;
  params.fmtp = nullptr;
  if (rtcCloud_) rtcCloud_->setVideoEncoderParam(params);
  // Runs once the request has been passed on, or skipped for want of a cloud object, so it does
  // not confirm that the encoder took the new settings.
  if (didSet) didSet(level);
}
