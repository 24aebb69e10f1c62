/*
 * Measures the level of an input device by recording it to a throwaway AAC file and polling the
 * recorder's meter from a timer. MicrophoneTest picks the device and holds the idle/running state,
 * while NqMacMicrophoneTester owns the recorder, the timer and the file. Each tick runs on the
 * tester's serial queue and passes the level through the tester's callback to reportLevel() and on
 * to the user's callback. Stopping cancels the timer first and then drains that queue, so teardown
 * does not overtake a report that holds a raw this pointer.
 */
#include "mervo/modules/device_manager/mac/nq_mac_microphone_tester.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/device_manager/mac/device_test_level.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "platform/audio/recorder/audio_recorder.h"
#include "platform/dispatch/clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace mervo {

namespace pa = platform::audio;
namespace pd = platform::dispatch;

namespace {

constexpr const char* kTesterTag = "[Mac]";
constexpr mode_t kPrivateMode = 0700;

// Relative paths are refused along with null, so an unset or odd environment variable falls
// through to the next choice. stat follows links, so a linked home folder is accepted here.
bool isDirectory(const char* path) {
  struct stat info {};
  return path != nullptr && path[0] == '/' && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes the folder when missing; an existing one must be a real folder of
// this user, and is narrowed to 0700.
bool makePrivateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), kPrivateMode) != 0 && errno != EEXIST) return false;
  // O_NOFOLLOW makes a symlink at this name fail to open. The owner check and the mode change then
  // go through the descriptor, so both act on the same folder even if the path is replaced
  // meanwhile.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
  // A folder found as 0755, for example, becomes 0700; if that change fails, the folder is
  // refused.
  if (ok && (info.st_mode & 0777) != kPrivateMode) ok = ::fchmod(fd, kPrivateMode) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// NqMacMicrophoneTester

NqMacMicrophoneTester::NqMacMicrophoneTester() : taskQueue_(pd::createSerialQueue(kTaskQueueLabel)) {
  // Without a recorder every later record() returns -1, as creation is not tried again.
  avRecorder_ = createRecord();
}

NqMacMicrophoneTester::~NqMacMicrophoneTester() {
  // clear() drains only when a test was running, so the queue is drained again here before the
  // members that a report uses are destroyed.
  clear();
  drainReports();
}

std::filesystem::path NqMacMicrophoneTester::recordingFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (isDirectory(runtime)) return std::filesystem::path(runtime) / "mervosdk";
  const char* home = std::getenv("HOME");
  if (isDirectory(home)) return std::filesystem::path(home) / ".mervosdk" / "microphone";
  return {};
}

std::unique_ptr<pa::AudioRecorder> NqMacMicrophoneTester::createRecord() {
  const std::filesystem::path folder = recordingFolder();
  if (folder.empty()) {
    MERVO_LOG_ERROR("%s NqMacMicrophoneTester no folder for the recording", kTesterTag);
    return nullptr;
  }
  pa::AudioRecorderSettings settings;
  settings.formatId = pa::kAudioFormatMPEG4AAC;
  settings.sampleRate = 44100.0f;
  settings.numberOfChannels = 2;
  settings.encoderBitDepthHint = 16;
  settings.encoderAudioQuality = pa::kAudioQualityHigh;
  std::string error;
  std::unique_ptr<pa::AudioRecorder> recorder = pa::AudioRecorder::create(folder / kRecordFileName, settings, &error);
  if (!recorder) {
    MERVO_LOG_ERROR("%s NqMacMicrophoneTester createRecord failed: %s", kTesterTag, error.c_str());
    return nullptr;
  }
  recorder->setMeteringEnabled(true);
  return recorder;
}

int NqMacMicrophoneTester::record(const std::string& uid) {
  // Can be read before taking the lock because the pointer is set only in the constructor.
  if (!avRecorder_) return -1;
  std::lock_guard<std::mutex> lock(lock_);
  if (running_) return 0;
  if (uid.empty()) {
    MERVO_LOG_ERROR("%s NqMacMicrophoneTester record without an input device", kTesterTag);
    return -1;
  }
  // Taken from the recorder's own path, so a change of environment after construction cannot
  // separate the prepared folder from the file.
  const std::filesystem::path folder = avRecorder_->url().parent_path();
  // A missing parent (the home's SDK folder) is made private too; an
  // existing one is left as it is.
  ::mkdir(folder.parent_path().c_str(), kPrivateMode);
  if (!makePrivateFolder(folder)) {
    MERVO_LOG_ERROR("%s NqMacMicrophoneTester cannot make %s private", kTesterTag, folder.c_str());
    return -1;
  }
  avRecorder_->setCurrentDevice(uid);
  const bool recording = avRecorder_->recordForDuration(kMaxRecordSeconds);
  if (recording) {
    createTimer();
    timer_->resume();
  } else {
    MERVO_LOG_ERROR("%s NqMacMicrophoneTester record %s failed: %s", kTesterTag, uid.c_str(),
                    avRecorder_->lastError().c_str());
  }
  // Only record() and stop() write this flag, so a test that reached kMaxRecordSeconds still
  // counts as running until stop().
  running_ = recording;
  return recording ? 0 : -1;
}

int NqMacMicrophoneTester::stop() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (avRecorder_) avRecorder_->stop();
    if (timer_) {
      timer_->cancel();
      timer_.reset();
    }
    running_ = false;
    // Done under the lock, so a record() on another thread cannot start a new file that this call
    // would then delete.
    removeRecording();
  }
  // Must stay outside the lock: a report's callback may itself call running() or stop(), and
  // waiting for it with lock_ held would deadlock.
  drainReports();
  return 0;
}

void NqMacMicrophoneTester::clear() {
  // running() releases lock_ before stop() takes it again, as the mutex is not recursive.
  if (running()) {
    stop();
    return;
  }
  std::lock_guard<std::mutex> lock(lock_);
  removeRecording();
}

bool NqMacMicrophoneTester::running() {
  std::lock_guard<std::mutex> lock(lock_);
  return running_;
}

// Called by record() with lock_ held. The first tick is due as soon as the timer is resumed, later
// ones every kLevelInterval.
void NqMacMicrophoneTester::createTimer() {
  if (timer_) {
    timer_->cancel();
    timer_.reset();
  }
  timer_ = pd::createTimerSource(taskQueue_);
  timer_->setTimer(pd::Duration::zero(), kLevelInterval, pd::Duration::zero());
  timer_->setEventHandler([this] { testMicrophoneVolume(); });
}

void NqMacMicrophoneTester::testMicrophoneVolume() {
  avRecorder_->updateMeters();
  // Only the first of the two recorded channels is measured.
  const int level = deviceTestLevel(avRecorder_->averagePowerForChannel(0));
  VolumeCallback callback;
  {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    callback = volumeCallback_;
  }
  // Called with the mutex released, so the callback may replace itself through
  // setVolumeCallback().
  if (callback) callback(level);
}

void NqMacMicrophoneTester::setVolumeCallback(VolumeCallback callback) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  volumeCallback_ = std::move(callback);
}

void NqMacMicrophoneTester::waitForReports() { drainReports(); }

bool NqMacMicrophoneTester::removeRecording() {
  if (!avRecorder_) return false;
  // False also covers a file that was not there, as when clear() runs without a test; callers
  // ignore the result.
  return ::unlink(avRecorder_->url().c_str()) == 0;
}

void NqMacMicrophoneTester::drainReports() {
  // A serial queue's sync from its own thread runs inline, so a stop from
  // inside a report does not wait for itself.
  taskQueue_->sync([] {});
}

// ---------------------------------------------------------------------------
// MicrophoneTest

MicrophoneTest::MicrophoneTest() : tester_(std::make_unique<NqMacMicrophoneTester>()) {}

MicrophoneTest::~MicrophoneTest() {
  tester_->clear();
  // Destroyed explicitly while callbackMutex_ and volumeCallback_ still exist, since a last report
  // can reach them through reportLevel().
  tester_.reset();
}

void MicrophoneTest::SetVolumeCallback(VolumeCallback callback) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  volumeCallback_ = std::move(callback);
}

int MicrophoneTest::Start(int /*reserved1*/, int /*reserved2*/, int /*reserved3*/) {
  if (state_ != 0) return -1;
  const std::string uid = NqMacAudioCapture::sharedInstance()->getAudioDeviceId();
  // Given before recording starts, so the first report (due at once) has
  // somewhere to go.
  tester_->setVolumeCallback([this](int level) { reportLevel(level); });
  const int result = tester_->record(uid);
  if (result == 0) {
    state_ = 1;
  } else {
    // Drops the handler that captured this, leaving the tester as it was before the attempt.
    tester_->setVolumeCallback(nullptr);
  }
  return result;
}

int MicrophoneTest::Stop() {
  if (state_ != 1) return -1;
  const int result = tester_->stop();
  state_ = 0;
  return result;
}

void MicrophoneTest::SetMicVolume(int volume) {
  const uint32_t deviceId = NqMacAudioCapture::sharedInstance()->getUsingUintAudioDeviceId();
  // Maps percent to a scalar, so 29 becomes 0.29.
  NqMacAudioDeviceUtil::setInputDeviceVolume(static_cast<float>(volume) / 100.0f, deviceId);
  MERVO_LOG_INFO("[Mac] %s AudioDevice:%d volume:%d", "SetMicVolume", static_cast<int>(deviceId), volume);
}

int MicrophoneTest::GetMicVolume() {
  const uint32_t deviceId = NqMacAudioCapture::sharedInstance()->getUsingUintAudioDeviceId();
  const float scalar = NqMacAudioDeviceUtil::getInputDeviceVolumeByDeviceId(deviceId);
  // Checked before scaling, as the marker is not a volume and must not be multiplied by 100.
  if (scalar == NqMacAudioDeviceUtil::kVolumeReadFailed) return kVolumeReadFailed;
  // Rounds instead of truncating: 0.29 as a float is slightly below 0.29, giving about 28.999999,
  // which a plain cast would turn into 28.
  const int volume = static_cast<int>(std::lround(static_cast<double>(scalar) * 100.0));
  MERVO_LOG_INFO("[Mac] %s AudioDevice:%d volume:%d", "GetMicVolume", static_cast<int>(deviceId), volume);
  return volume;
}

void MicrophoneTest::WaitForLevelReports() { tester_->waitForReports(); }

// Runs on the tester's queue, while SetVolumeCallback() may be called from another thread; hence
// the copy under the lock.
void MicrophoneTest::reportLevel(int level) {
  VolumeCallback callback;
  {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    callback = volumeCallback_;
  }
  if (callback) callback(level);
}

}  // namespace mervo
