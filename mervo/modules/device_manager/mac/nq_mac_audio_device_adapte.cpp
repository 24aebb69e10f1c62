/*
 * Switches and restarts the shared capture and playout units, and keeps the user's input and
 * output choices. A public setter first records the choice, then either applies the given uid or
 * looks up the system default and switches only if the unit is elsewhere. The Inner forms do the
 * switching without touching the recorded choice. One non-recursive mutex guards both the choices
 * and the unit work, so it must be released between recording and applying.
 */
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"

namespace mervo {

namespace {

// Process-wide and never freed: the units and the observer's monitor thread
// may still call in while statics are torn down at exit.
struct UserSetIds {
  // Absent and empty both mean following the system default, yet they are stored as given so the
  // getters can return exactly what was set.
  std::optional<std::string> input;
  std::optional<std::string> output;
};

// Callers must hold lazyCreateLock() while they use the returned reference.
UserSetIds& userSetIds() {
  static UserSetIds* ids = new UserSetIds();
  return *ids;
}

// A record without the key, or with a value that is not a string, gives an empty uid instead of an
// exception.
std::string uidOf(const NqAudioDeviceRecord& record) {
  auto it = record.find(kDevicePIdKey);
  if (it == record.end() || !it->is_string()) return std::string();
  return it->get<std::string>();
}

bool isEmpty(const std::optional<std::string>& uid) { return !uid || uid->empty(); }

}  // namespace

std::mutex& NqMacAudioDeviceAdapte::lazyCreateLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

void NqMacAudioDeviceAdapte::setInputDeviceId(std::optional<std::string> uid) {
  {
    // The lock covers only the write. setInputDeviceIdInner takes the same mutex, so holding it
    // any longer would deadlock.
    std::lock_guard<std::mutex> lock(lazyCreateLock());
    userSetIds().input = uid;
  }
  MERVO_LOG_INFO("[Mac] [AD] user set input deviceid:%s", uid ? uid->c_str() : "");
  if (!isEmpty(uid)) {
    setInputDeviceIdInner(*uid);
    return;
  }
  const std::string current = NqMacAudioCapture::sharedInstance()->getAudioDeviceId();
  const std::string system = uidOf(NqMacAudioDeviceUtil::getDefaultUsingInputDevice());
  // With capture on "mic" and "mic" as the default, nothing is rebuilt; with capture on "usb-mic",
  // it is moved to "mic".
  if (current == system) {
    MERVO_LOG_INFO("[Mac] [AD] user set input nil and current devices is equal to system, so no need to set");
    return;
  }
  setInputDeviceIdInner(system);
}

void NqMacAudioDeviceAdapte::setInputDeviceIdInner(std::string uid) {
  std::lock_guard<std::mutex> lock(lazyCreateLock());
  std::shared_ptr<NqMacAudioPlayer> player = NqMacAudioPlayer::sharedInstance();
  // The state must be read before the stop, since it decides whether playout is started again
  // below.
  const bool wasRunning = player->running();
  if (wasRunning) player->stopAudioPlayInner();
  // The unit is freed and rebuilt even when playout was stopped; in that case it ends up created
  // but not running.
  player->freeAudioUnit();
  NqMacAudioCapture::sharedInstance()->setAudioDeviceId(uid);
  player->createAudioUnit();
  // The output device did not change: no new "active" report for it.
  if (wasRunning) player->startAudioPlayInner(false);
}

void NqMacAudioDeviceAdapte::setOutputDeviceId(std::optional<std::string> uid) {
  {
    // Released before setOutputDeviceIdInner, which locks the same mutex.
    std::lock_guard<std::mutex> lock(lazyCreateLock());
    userSetIds().output = uid;
  }
  MERVO_LOG_INFO("[Mac] [AD] user set output deviceid:%s", uid ? uid->c_str() : "");
  if (!isEmpty(uid)) {
    setOutputDeviceIdInner(*uid);
    return;
  }
  const std::string current = NqMacAudioPlayer::sharedInstance()->getAudioDeviceId();
  const std::string system = uidOf(NqMacAudioDeviceUtil::getDefaultUsingOutputDevice());
  if (current == system) {
    MERVO_LOG_INFO("[Mac] [AD] user set output nil and current devices is equal to system, so no need to set");
    return;
  }
  setOutputDeviceIdInner(system);
}

void NqMacAudioDeviceAdapte::setOutputDeviceIdInner(std::string uid) {
  {
    std::lock_guard<std::mutex> lock(lazyCreateLock());
    NqMacAudioPlayer::sharedInstance()->setAudioDeviceId(uid);
  }
  // The loopback capture takes its own lock; never under ours.
  MacLoopbackAudioCapture::GetInstance()->SetPlayoutDeviceUid(uid);
}

std::optional<std::string> NqMacAudioDeviceAdapte::getUserSetInputDeviceId() {
  std::lock_guard<std::mutex> lock(lazyCreateLock());
  return userSetIds().input;
}

std::optional<std::string> NqMacAudioDeviceAdapte::getUserSetOutputDeviceId() {
  std::lock_guard<std::mutex> lock(lazyCreateLock());
  return userSetIds().output;
}

void NqMacAudioDeviceAdapte::reStartInputFirst() {
  std::lock_guard<std::mutex> lock(lazyCreateLock());
  NqMacAudioCapture::sharedInstance()->releaseDeviceAndRestart();
  NqMacAudioPlayer::sharedInstance()->releaseDeviceAndRestart();
}

// Capture goes first here too, whatever order the name suggests; the steps are the same as in
// reStartInputFirst.
void NqMacAudioDeviceAdapte::restartPlayoutAndCapture() {
  std::lock_guard<std::mutex> lock(lazyCreateLock());
  NqMacAudioCapture::sharedInstance()->releaseDeviceAndRestart();
  NqMacAudioPlayer::sharedInstance()->releaseDeviceAndRestart();
}

void NqMacAudioDeviceAdapte::restartPlayoutOnly() {
  std::lock_guard<std::mutex> lock(lazyCreateLock());
  NqMacAudioPlayer::sharedInstance()->releaseDeviceAndRestart();
}

// Only the recorded choices are cleared; the units stay on their current devices.
void NqMacAudioDeviceAdapte::resetForTesting() {
  std::lock_guard<std::mutex> lock(lazyCreateLock());
  userSetIds() = UserSetIds();
}

}  // namespace mervo
