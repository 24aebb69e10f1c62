/*
 * Keeps track of the machine's audio devices and drives the once-per-interval check that moves the
 * capture and playout units. Property listeners run on the audio system's threads: they refresh
 * the default records and device lists, tell the client through its blocks, and turn sample rate
 * changes into flags that wait for the next check. The checks run on the monitor thread, which
 * timers wake through RunLoop. lock_ guards the device state, blockMutex_ the client's blocks and
 * registrationsMutex_ the list of listeners. Construction takes the device state first, then adds
 * listeners, then starts the thread; destruction cuts the links from outside before it joins the
 * thread.
 */
#include "mervo/modules/device_manager/mac/nq_mac_audio_deveice_obser.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/audio_hardware.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer_source.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <vector>

namespace mervo {

namespace pa = platform::audio;
namespace pd = platform::dispatch;

namespace {

// Linux keeps 15 characters of a thread name.
constexpr size_t kSystemThreadNameLength = 15;

// The text form of a record's id; `absent` when the record has none.
std::string idText(const NqAudioDeviceRecord& record, const char* absent) {
  // A record that is no JSON object, lacks the key or holds null there counts as having no id. An
  // id that is not a string is given as its JSON text, so the number 57 becomes "57".
  if (!record.is_object()) return absent;
  auto it = record.find(kDevicePIdKey);
  if (it == record.end() || it->is_null()) return absent;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// Keeps one entry per record, in list order. Records without an id all become "", so a comparison
// of two lists cannot tell them apart.
std::vector<std::string> idsOf(const NqAudioDeviceRecordArray& records) {
  std::vector<std::string> ids;
  ids.reserve(records.size());
  for (const NqAudioDeviceRecord& record : records) ids.push_back(idText(record, ""));
  return ids;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Accepts the forms a sender may put into the notification: 2.9 becomes 2, true becomes 1, "12abc"
// becomes 12, and null, arrays, objects or text without a leading number become 0.
int64_t integerOf(const nlohmann::json& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_float()) return static_cast<int64_t>(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) return std::strtoll(value.get<std::string>().c_str(), nullptr, 10);
  return 0;
}

// Strings are returned as they are, because dump() would put quotes around them and the id would
// no longer match a device's uid.
std::string textOf(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "(null)";
  return value.dump();
}

}  // namespace

// The units' listener blocks and the notification observer outlive the
// observer inside those objects; they reach it only while `owner` is set.
// Callers hold the gate shared, so they never wait for each other; the
// destructor takes it exclusively to cut the link after the calls under way.
struct NqMacAudioDeveiceObser::Life {
  explicit Life(NqMacAudioDeveiceObser* o) : owner(o) {}
  std::shared_mutex gate;
  // Null once the observer's destructor has passed; to be read under the gate, which has to stay
  // held for the whole call made through it.
  NqMacAudioDeveiceObser* owner;
};

// The monitor thread's run loop: the timers only post to it, the thread runs
// the checks. Shared with the timer handlers, which may finish after the
// thread has gone.
struct NqMacAudioDeveiceObser::RunLoop {
  std::mutex mutex;
  std::condition_variable wake;
  // A count and not a flag: if the timer fires twice while a check is running, two more checks
  // follow.
  uint64_t checksDue = 0;
  // Ends one inner round of the monitor loop so that _finshed is read again, even if nothing else
  // happens.
  bool sliceOver = false;
  bool stop = false;
  // Set once both timers are armed; the constructor waits for it.
  bool started = false;
  // Releases callers of waitForMonitorIdle whose ticket the thread will no longer answer.
  bool exited = false;
  // Tickets of waitForMonitorIdle: asked for, and answered once the checks
  // queued ahead of them have run.
  uint64_t idleAsked = 0;
  uint64_t idleAnswered = 0;
};

NqMacAudioDeveiceObser::NqMacAudioDeveiceObser()
    : life_(std::make_shared<Life>(this)),
      runLoop_(std::make_shared<RunLoop>()),
      timerQueue_(pd::createSerialQueue("mervo.audio.observer.timers")) {
  {
    std::unique_lock<std::shared_mutex> write(lock_);
    // The snapshots come before the listeners. A list change handled while the arrays were still
    // empty would report every device present as newly added.
    OutputDefault_ = NqMacAudioDeviceUtil::getDefaultUsingOutputDevice();
    outputDetectionArray_ = NqMacAudioDeviceUtil::getAllOutputAudioDevices();
    InputDefault_ = NqMacAudioDeviceUtil::getDefaultUsingInputDevice();
    inputDetectionArray_ = NqMacAudioDeviceUtil::getAllInputAudioDevices();
    // The lists and defaults of the "previous run" start out equal to the present ones, so the
    // first check sees neither a newcomer nor a changed default.
    inputUsingArray_ = inputDetectionArray_;
    outputUsingArray_ = outputDetectionArray_;
    LastInputDefault_ = InputDefault_;
    LastOutputDefault_ = OutputDefault_;
  }
  addSystemAudioLister();
  // Must be cleared before the thread starts, since its loop ends as soon as it reads true.
  _finshed.store(false);
  inputDeviceSampleRateChangedFlag_.store(false);
  outputDeviceSampleRateChangedFlag_.store(false);

  monitor_ = std::thread([this] { reLaunchAudioUnit(); });
  // The first check is due one interval after the thread armed its timer;
  // waiting for that keeps a test's first clock step meaningful.
  {
    std::unique_lock<std::mutex> lock(runLoop_->mutex);
    runLoop_->wake.wait(lock, [this] { return runLoop_->started; });
  }

  // The handler captures the shared Life and not this, so a notification that arrives during or
  // after destruction finds a null owner and does nothing.
  std::shared_ptr<Life> life = life_;
  activeToken_ = platform::foundation::NotificationCenter::defaultCenter().addObserver(
      kMervoMacAudioActiveNotification, [life](const platform::foundation::Notification& notification) {
        std::shared_lock<std::shared_mutex> gate(life->gate);
        if (life->owner) life->owner->audioDeviceDidActive(notification);
      });
}

NqMacAudioDeveiceObser::~NqMacAudioDeveiceObser() {
  // Both signals are needed: stop wakes the thread and ends the inner loop, _finshed ends the
  // outer one. _finshed is set first, so the thread cannot go round again after seeing stop.
  _finshed.store(true);
  {
    // Setting stop under the mutex keeps the wake-up from falling between the thread's test of its
    // condition and its going to sleep.
    std::lock_guard<std::mutex> lock(runLoop_->mutex);
    runLoop_->stop = true;
  }
  runLoop_->wake.notify_all();
  {
    // Waits for unit blocks and notifications under way; later ones do nothing.
    std::unique_lock<std::shared_mutex> gate(life_->gate);
    life_->owner = nullptr;
  }
  // The audio system's callbacks carry a plain pointer to this object and do not pass the gate, so
  // their registrations have to be gone before the members are destroyed.
  removeSystemAudioLister();
  removeDeviceListeners();
  platform::foundation::NotificationCenter::defaultCenter().removeObserver(activeToken_);
  // Joined after the gate has been released: a check still under way may rebuild a unit, whose
  // listener takes the gate, and holding it here would then block both threads. The members that
  // the check uses stay alive until this returns.
  if (monitor_.joinable()) monitor_.join();
}

// Adding and removing a listener both build their address through these helpers. A registration is
// known by object, selector and scope, so the two sides have to agree exactly.
pa::AudioObjectPropertyAddress NqMacAudioDeveiceObser::devicesPropertyAddress() {
  return {pa::kAudioHardwarePropertyDevices, pa::kAudioObjectPropertyScopeGlobal, pa::kAudioObjectPropertyElementMain};
}
pa::AudioObjectPropertyAddress NqMacAudioDeveiceObser::defaultInputDevicePropertyAddress() {
  return {pa::kAudioHardwarePropertyDefaultInputDevice, pa::kAudioObjectPropertyScopeGlobal,
          pa::kAudioObjectPropertyElementMain};
}
pa::AudioObjectPropertyAddress NqMacAudioDeveiceObser::defaultOutputDevicePropertyAddress() {
  return {pa::kAudioHardwarePropertyDefaultOutputDevice, pa::kAudioObjectPropertyScopeGlobal,
          pa::kAudioObjectPropertyElementMain};
}
pa::AudioObjectPropertyAddress NqMacAudioDeveiceObser::inputVolumePropertyAddress() {
  return {pa::kAudioDevicePropertyVolumeScalar, pa::kAudioDevicePropertyScopeInput, pa::kAudioObjectPropertyElementMain};
}
pa::AudioObjectPropertyAddress NqMacAudioDeveiceObser::sampleRatePropertyAddress() {
  return {pa::kAudioDevicePropertyNominalSampleRate, pa::kAudioObjectPropertyScopeGlobal,
          pa::kAudioObjectPropertyElementMain};
}

// ---- listeners ------------------------------------------------------------

void NqMacAudioDeveiceObser::addSystemAudioLister() {
  addListenerByID(pa::kAudioObjectSystemObject, defaultInputDevicePropertyAddress());
  addListenerByID(pa::kAudioObjectSystemObject, defaultOutputDevicePropertyAddress());
  addListenerByID(pa::kAudioObjectSystemObject, devicesPropertyAddress());

  // The units are asked for the device they really use, which need not be the system default.
  std::shared_ptr<NqMacAudioCapture> capture = NqMacAudioCapture::sharedInstance();
  std::shared_ptr<NqMacAudioPlayer> player = NqMacAudioPlayer::sharedInstance();
  const uint32_t inDevice = capture->getUsingUintAudioDeviceId();
  const uint32_t outDevice = player->getUsingUintAudioDeviceId();
  // At the start just the capture device is watched for rate and volume. The playout device's rate
  // is watched from the moment its unit next reports a device to onPlayoutUnitDevice.
  addListenerByID(inDevice, sampleRatePropertyAddress());
  addListenerByID(inDevice, inputVolumePropertyAddress());
  // Remembers which devices were in use at the start, so that the first report from a unit can
  // drop what was registered here.
  _inDevceId.store(inDevice);
  _outDevceId.store(outDevice);

  std::shared_ptr<Life> life = life_;
  // The units keep these listeners beyond the observer's life, hence the shared Life in the
  // capture.
  capture->setSampleRateListener([life](uint32_t deviceId, bool remove) {
    std::shared_lock<std::shared_mutex> gate(life->gate);
    if (life->owner) life->owner->onCaptureUnitDevice(deviceId, remove);
  });
  player->setSampleRateListener([life](uint32_t deviceId, int32_t flag) {
    std::shared_lock<std::shared_mutex> gate(life->gate);
    if (life->owner) life->owner->onPlayoutUnitDevice(deviceId, flag);
  });
}

// Covers the system object alone; what was registered on single devices is left to
// removeDeviceListeners.
void NqMacAudioDeveiceObser::removeSystemAudioLister() {
  removeListenerByID(pa::kAudioObjectSystemObject, defaultInputDevicePropertyAddress());
  removeListenerByID(pa::kAudioObjectSystemObject, defaultOutputDevicePropertyAddress());
  removeListenerByID(pa::kAudioObjectSystemObject, devicesPropertyAddress());
}

void NqMacAudioDeveiceObser::addListenerByID(uint32_t deviceId, const pa::AudioObjectPropertyAddress& address) {
  // The mutex covers both the record and the call to the audio system, so an add and a remove from
  // different threads cannot leave the two in disagreement.
  std::lock_guard<std::mutex> lock(registrationsMutex_);
  registrations_.emplace(deviceId, address.mSelector, address.mScope);
  pa::AudioObjectAddPropertyListener(deviceId, &address, &NqMacAudioDeveiceObser::audioObjectListener, this);
}

void NqMacAudioDeveiceObser::removeListenerByID(uint32_t deviceId, const pa::AudioObjectPropertyAddress& address) {
  // The removal below may wait for a running callback while this mutex is held. Code reached from
  // audioObjectListener must therefore not take it, or the two threads would wait for each other.
  std::lock_guard<std::mutex> lock(registrationsMutex_);
  registrations_.erase({deviceId, address.mSelector, address.mScope});
  // Returns only after a call of this registration under way has finished.
  pa::AudioObjectRemovePropertyListener(deviceId, &address, &NqMacAudioDeveiceObser::audioObjectListener, this);
}

void NqMacAudioDeveiceObser::removeDeviceListeners() {
  std::set<std::tuple<uint32_t, uint32_t, uint32_t>> left;
  {
    // Works on a copy, because removeListenerByID takes the same mutex and erases from the set
    // that would otherwise be iterated.
    std::lock_guard<std::mutex> lock(registrationsMutex_);
    left = registrations_;
  }
  for (const auto& [object, selector, scope] : left) {
    // The element is not part of the stored key, as all addresses here use the main element.
    removeListenerByID(object, pa::AudioObjectPropertyAddress{selector, scope, pa::kAudioObjectPropertyElementMain});
  }
}

// Called by the capture unit when it leaves a device (remove is true) or takes one, so that the
// rate and volume listeners follow the unit.
void NqMacAudioDeveiceObser::onCaptureUnitDevice(uint32_t deviceId, bool remove) {
  if (remove) {
    MERVO_LOG_INFO("[MAC] [AD] ListenerEvent REMOVE");
    removeListenerByID(deviceId, sampleRatePropertyAddress());
    removeListenerByID(deviceId, inputVolumePropertyAddress());
    return;
  }
  // The exchange makes this a one-time step. Started on device 41 and now moving to 52, it yields
  // 41, whose listeners are dropped before those of 52 are added; later calls get 0 and skip it.
  // If the unit reports 41 again, the old registration is replaced, not doubled.
  const uint32_t startDevice = _inDevceId.exchange(0);
  if (startDevice != 0) {
    removeListenerByID(startDevice, sampleRatePropertyAddress());
    removeListenerByID(startDevice, inputVolumePropertyAddress());
  }
  MERVO_LOG_INFO("[MAC] [AD] ListenerEvent ADD");
  addListenerByID(deviceId, sampleRatePropertyAddress());
  addListenerByID(deviceId, inputVolumePropertyAddress());
}

void NqMacAudioDeveiceObser::onPlayoutUnitDevice(uint32_t deviceId, int32_t flag) {
  const uint32_t startDevice = _outDevceId.exchange(0);
  if (startDevice != 0) removeListenerByID(startDevice, inputVolumePropertyAddress());
  // Zero registers the rate listener on the device; any other value removes it.
  if (flag == 0) {
    addListenerByID(deviceId, sampleRatePropertyAddress());
  } else {
    removeListenerByID(deviceId, sampleRatePropertyAddress());
  }
}

// The single entry point for all property listeners; the client data is the observer that
// registered it. One call can carry several changed addresses, and each is handled in turn.
pa::OSStatus NqMacAudioDeveiceObser::audioObjectListener(pa::AudioObjectID objectId, uint32_t numberAddresses,
                                                         const pa::AudioObjectPropertyAddress* addresses,
                                                         void* clientData) {
  if (numberAddresses == 0 || !addresses || !clientData) return 0;
  auto* observer = static_cast<NqMacAudioDeveiceObser*>(clientData);
  for (uint32_t i = 0; i < numberAddresses; ++i) observer->handleAddress(objectId, addresses[i]);
  return 0;
}

// Dispatches on the selector alone. The default and list cases re-read the current state from the
// system, so a late or repeated callback still ends with the right record.
void NqMacAudioDeveiceObser::handleAddress(pa::AudioObjectID objectId, const pa::AudioObjectPropertyAddress& address) {
  switch (address.mSelector) {
    case pa::kAudioHardwarePropertyDefaultInputDevice:
      MERVO_LOG_INFO("[MAC] [AD] DefaultInputDevice change");
      updateDefaultInput();
      break;
    case pa::kAudioHardwarePropertyDefaultOutputDevice:
      MERVO_LOG_INFO("[MAC] [AD] DefaultOutputDevice change");
      updateDefaultOutput();
      break;
    case pa::kAudioHardwarePropertyDevices:
      MERVO_LOG_INFO("[MAC] [AD] Devices List change Device:%d", static_cast<int>(objectId));
      checkLastAudioDeviceList();
      break;
    case pa::kAudioDevicePropertyNominalSampleRate:
      MERVO_LOG_INFO("[MAC] [AD] Devices SampleRate change %d", static_cast<int>(objectId));
      updateDeviceSampleRate(objectId);
      break;
    case pa::kAudioDevicePropertyVolumeScalar: {
      // A volume slider sends many changes, so just the first and then one in kVolumeLogEvery is
      // logged. The client's block below is still called for each.
      if (volumeLogCount_ % kVolumeLogEvery == 0) {
        MERVO_LOG_INFO("[MAC] [AD] DeviceId:%d Volume Change", static_cast<int>(objectId));
      }
      // Starts again at 0 at the maximum, since overflow of a signed counter is undefined.
      volumeLogCount_ = volumeLogCount_ == std::numeric_limits<int64_t>::max() ? 0 : volumeLogCount_ + 1;
      VolumeBlockType block = VolumeBlock();
      if (block) block(kVolumeKindInput, 0, objectId);
      break;
    }
    default:
      break;
  }
}

// ---- state updates ----------------------------------------------------------

void NqMacAudioDeveiceObser::checkLastAudioDeviceList() {
  const NqAudioDeviceRecordArray inputs = NqMacAudioDeviceUtil::getAllInputAudioDevices();
  const std::vector<std::string> newIn = idsOf(inputs);
  std::vector<std::string> oldIn;
  std::vector<std::string> oldOut;
  {
    std::shared_lock<std::shared_mutex> read(lock_);
    oldIn = idsOf(inputDetectionArray_);
    oldOut = idsOf(outputDetectionArray_);
  }
  const std::string capId = NqMacAudioCapture::sharedInstance()->getAudioDeviceId();
  const std::string playId = NqMacAudioPlayer::sharedInstance()->getAudioDeviceId();
  // Fetched once, so a single pass reports to one block even if the client replaces it meanwhile.
  const DeviceBlockType report = DeviceBlock();

  for (const std::string& id : newIn) {
    if (contains(oldIn, id)) continue;
    // The unit's own uid has reappeared. The device behind it may now have another numeric id, so
    // the change is flagged although the uid is the same.
    if (id == capId) currentUsingInputDeviceIdMaybeChangedFlag_.store(true);
    MERVO_LOG_INFO("[MAC] [AD] add in:%s", id.c_str());
    if (report) report(0, 0, id);
  }
  for (const std::string& id : oldIn) {
    if (contains(newIn, id)) continue;
    MERVO_LOG_INFO("[MAC] [AD] remove in:%s", id.c_str());
    if (report) report(1, 0, id);
  }

  const NqAudioDeviceRecordArray outputs = NqMacAudioDeviceUtil::getAllOutputAudioDevices();
  const std::vector<std::string> newOut = idsOf(outputs);
  MacLoopbackAudioCapture* loopback = MacLoopbackAudioCapture::GetInstance();
  const std::string loopbackPlayout = loopback->getPlayoutDeviceUid();
  for (const std::string& id : newOut) {
    if (contains(oldOut, id)) continue;
    if (id == playId) currentUsingOutputDeviceIdMaybeChangedFlag_.store(true);
    MERVO_LOG_INFO("[Mac] [AD] add out:%s", id.c_str());
    if (report) report(0, 1, id);
  }
  for (const std::string& id : oldOut) {
    if (contains(newOut, id)) continue;
    // The loopback capture was playing on the device that has just gone, so its playout is stopped
    // before the client hears of the removal.
    if (id == loopbackPlayout) loopback->StopAbnormalPlayout();
    MERVO_LOG_INFO("[Mac] [AD] remove out:%s", id.c_str());
    if (report) report(1, 1, id);
  }

  // Both lists are replaced together, after all reports. Until then readers, a client's block
  // included, still see the old ones.
  std::unique_lock<std::shared_mutex> write(lock_);
  inputDetectionArray_ = inputs;
  outputDetectionArray_ = outputs;
}

void NqMacAudioDeveiceObser::updateDefaultInput() {
  std::string last;
  {
    // The old id has to be read before the new record is stored, as the client is told both.
    // "(null)" stands for no default device on either side.
    std::shared_lock<std::shared_mutex> read(lock_);
    last = idText(InputDefault_, "(null)");
  }
  NqAudioDeviceRecord record = NqMacAudioDeviceUtil::getDefaultUsingInputDevice();
  const std::string now = idText(record, "(null)");
  MERVO_LOG_INFO("[MAC] [AD] default_lastInputId : %s default_newInputId : %s", last.c_str(), now.c_str());
  {
    std::unique_lock<std::shared_mutex> write(lock_);
    InputDefault_ = std::move(record);
  }
  DefaultDeviceBlockType block = DefaultDeviceBlock();
  // Called after the new default is stored and with no lock held, so a block that asks for the
  // default gets the new one.
  if (block) block(0, last, now);
}

void NqMacAudioDeveiceObser::updateDefaultOutput() {
  std::string last;
  {
    std::shared_lock<std::shared_mutex> read(lock_);
    last = idText(OutputDefault_, "(null)");
  }
  NqAudioDeviceRecord record = NqMacAudioDeviceUtil::getDefaultUsingOutputDevice();
  const std::string now = idText(record, "(null)");
  MERVO_LOG_INFO("[MAC] [AD] default_lastOutputId : %s default_newOutputId : %s", last.c_str(), now.c_str());
  {
    std::unique_lock<std::shared_mutex> write(lock_);
    // Stored for the virtual device too, so the check sees the true default; just the client's
    // block is skipped for it below.
    OutputDefault_ = std::move(record);
  }
  // The loopback capture moving the default onto its virtual device is no
  // user's choice.
  if (now == MacLoopbackAudioCapture::GetInstance()->getVirtualDeviceUid()) return;
  DefaultDeviceBlockType block = DefaultDeviceBlock();
  if (block) block(1, last, now);
}

// Raises a flag and leaves the restart to the monitor thread, so several changes between two
// checks lead to one restart. A device that neither unit uses is ignored. The playout unit is
// compared first, so a device used by both raises the output flag alone.
void NqMacAudioDeveiceObser::updateDeviceSampleRate(uint32_t deviceId) {
  if (deviceId == NqMacAudioPlayer::sharedInstance()->getUsingUintAudioDeviceId()) {
    outputDeviceSampleRateChangedFlag_.store(true);
  } else if (deviceId == NqMacAudioCapture::sharedInstance()->getUsingUintAudioDeviceId()) {
    inputDeviceSampleRateChangedFlag_.store(true);
  }
}

// Passes a unit's "active" notification on to the device block as event 2, next to 0 for added and
// 1 for removed. A missing type becomes 0 and a missing id "(null)"; an empty or non-object
// payload is dropped.
void NqMacAudioDeveiceObser::audioDeviceDidActive(const platform::foundation::Notification& notification) {
  const nlohmann::json& info = notification.userInfo;
  if (!info.is_object() || info.empty()) return;
  DeviceBlockType block = DeviceBlock();
  if (!block) return;
  const int64_t type = info.contains("audio_type") ? integerOf(info["audio_type"]) : 0;
  const std::string id = info.contains("deviceId") ? textOf(info["deviceId"]) : "(null)";
  block(2, static_cast<uint64_t>(type), id);
}

// ---- monitor thread ---------------------------------------------------------

void NqMacAudioDeveiceObser::reLaunchAudioUnit() {
  // On Linux a longer name makes the call fail and leaves the thread without the name, hence the
  // cut to 15 characters.
  pthread_setname_np(pthread_self(), std::string(kMonitorThreadName).substr(0, kSystemThreadNameLength).c_str());
  xlogRegisterThread(nullptr);

  // The timer handlers hold this copy, so one that fires late still has a valid RunLoop to write
  // to.
  std::shared_ptr<RunLoop> loop = runLoop_;
  std::shared_ptr<pd::TimerSource> checkTimer = pd::createTimerSource(timerQueue_);
  // The handler just counts. Running the check here would hold up the serial timer queue, and with
  // it the slice timer and waitForMonitorIdle.
  checkTimer->setEventHandler([loop] {
    {
      std::lock_guard<std::mutex> lock(loop->mutex);
      ++loop->checksDue;
    }
    loop->wake.notify_all();
  });
  checkTimer->setTimer(kCheckInterval, kCheckInterval, pd::Duration::zero());
  checkTimer->resume();
  std::shared_ptr<pd::TimerSource> sliceTimer = pd::createTimerSource(timerQueue_);
  sliceTimer->setEventHandler([loop] {
    {
      std::lock_guard<std::mutex> lock(loop->mutex);
      loop->sliceOver = true;
    }
    loop->wake.notify_all();
  });
  sliceTimer->setTimer(kStopSlice, kStopSlice, pd::Duration::zero());
  sliceTimer->resume();
  {
    // Set after both timers are running, so a clock step made right after the constructor returns
    // already counts towards the first check.
    std::lock_guard<std::mutex> lock(loop->mutex);
    loop->started = true;
  }
  loop->wake.notify_all();

  std::unique_lock<std::mutex> lock(loop->mutex);
  while (!_finshed.load()) {
    // One slice: run what comes until the slice timer or a stop.
    while (true) {
      // Wakes for a due check, the end of a slice, a stop or an unanswered ticket. They are
      // handled in a fixed order: stop, checks, tickets, slice.
      loop->wake.wait(lock, [&] {
        return loop->checksDue > 0 || loop->sliceOver || loop->stop ||
                                      loop->idleAnswered < loop->idleAsked;
      });
      // Checks still due are dropped on a stop.
      if (loop->stop) break;
      if (loop->checksDue > 0) {
        --loop->checksDue;
        // Released for the length of the check, so that timers can post, waiters can queue up and
        // the destructor can set stop meanwhile.
        lock.unlock();
        checkCount_.fetch_add(1);
        checkAudioDeviceOnce();
        lock.lock();
        continue;
      }
      // Reached just when no check is due, which is what makes the answer mean "idle". All open
      // tickets are answered together: asked 3 and answered 1 becomes 3 and 3.
      if (loop->idleAnswered < loop->idleAsked) {
        loop->idleAnswered = loop->idleAsked;
        loop->wake.notify_all();
        continue;
      }
      loop->sliceOver = false;
      break;
    }
  }
  // Set while the mutex is still held, so a waiter either sees it before sleeping or gets the
  // notification that follows.
  loop->exited = true;
  lock.unlock();
  loop->wake.notify_all();
  checkTimer->cancel();
  sliceTimer->cancel();
}

void NqMacAudioDeveiceObser::waitForMonitorIdle() {
  // A clock step posts the timer firings onto the timer queue; once they
  // have run, the checks they asked for are queued ahead of this waiter.
  timerQueue_->sync([] {});
  std::unique_lock<std::mutex> lock(runLoop_->mutex);
  // The ticket is this caller's place in line: if 4 were asked before, it gets 5 and waits until
  // at least 5 are answered. The comparison allows for more, as a later caller's ticket may be
  // answered in the same step.
  const uint64_t ticket = ++runLoop_->idleAsked;
  runLoop_->wake.notify_all();
  runLoop_->wake.wait(lock, [&] { return runLoop_->exited || runLoop_->idleAnswered >= ticket; });
}

// ---- properties -------------------------------------------------------------

NqMacAudioDeveiceObser::DeviceBlockType NqMacAudioDeveiceObser::DeviceBlock() {
  std::lock_guard<std::mutex> lock(blockMutex_);
  return DeviceBlock_;
}
void NqMacAudioDeveiceObser::setDeviceBlock(DeviceBlockType block) {
  std::lock_guard<std::mutex> lock(blockMutex_);
  DeviceBlock_ = std::move(block);
}
NqMacAudioDeveiceObser::VolumeBlockType NqMacAudioDeveiceObser::VolumeBlock() {
  std::lock_guard<std::mutex> lock(blockMutex_);
  return VolumeBlock_;
}
void NqMacAudioDeveiceObser::setVolumeBlock(VolumeBlockType block) {
  std::lock_guard<std::mutex> lock(blockMutex_);
  VolumeBlock_ = std::move(block);
}
NqMacAudioDeveiceObser::DefaultDeviceBlockType NqMacAudioDeveiceObser::DefaultDeviceBlock() {
  std::lock_guard<std::mutex> lock(blockMutex_);
  return DefaultDeviceBlock_;
}
void NqMacAudioDeveiceObser::setDefaultDeviceBlock(DefaultDeviceBlockType block) {
  std::lock_guard<std::mutex> lock(blockMutex_);
  DefaultDeviceBlock_ = std::move(block);
}

}  // namespace mervo
