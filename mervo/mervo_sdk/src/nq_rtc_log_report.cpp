/*
 * Turns room, media and music calls into JSON arrays of objects with a code "c" and an optional
 * detail "v", and routes them by whether a room is entered. Operations build a record for
 * pushEvent, which hands it to the provider after entry and normally queues it before;
 * pushPointEvent does the same for media records and stamps them with the room's unique id.
 * onEnterRoom stores that id, sets entered_ and then flushes both queues; onExitRoom clears the
 * flag. Each queue has its own recursive mutex, and a third mutex guards the identity strings.
 */
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/logforupload/src/log_intake.h"
#include "mervo/mervo_sdk/src/log_bridge.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_callback_provider.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_controller_link.h"

#include <initializer_list>
#include <optional>
#include <utility>

namespace mervo {
namespace {

using json = nlohmann::json;

// Building a std::string from a null pointer is undefined, so null becomes an empty string here.
std::string text(const char* value) { return value ? std::string(value) : std::string(); }

// Gives an object such as {"c":1005}, with no "v" member at all.
json event(int32_t code) { return json{{"c", code}}; }

// Adds the detail under "v": code 1001 with "u1" gives {"c":1001,"v":"u1"}. The detail may be any
// JSON value; onError passes numbers where other callers pass text.
json event(int32_t code, json detail) {
  json object = event(code);
  object["v"] = std::move(detail);
  return object;
}

// Elements of an initializer list are const, so they are copied into the array rather than moved.
json record(std::initializer_list<json> events) {
  json array = json::array();
  for (const json& e : events) array.push_back(e);
  return array;
}

// The record of a value outside the listed ones.
json nullRecord() {
  // The result is [null], still an array, so flushEvents does not skip it.
  json array = json::array();
  array.push_back(nullptr);
  return array;
}

int32_t flagCode(bool flag, int32_t set, int32_t clear) { return flag ? set : clear; }

// Codes of the three stream types a view names: big, small, screen.
std::optional<int32_t> codeOfStreamType(MERVOVideoStreamType type, int32_t big, int32_t small, int32_t screen) {
  switch (type) {
    case MERVOVideoStreamType_BIG:
      return big;
    case MERVOVideoStreamType_SMALL:
      return small;
    case MERVOVideoStreamType_SUB:
      return screen;
    default:
      // An empty result makes the callers send nullRecord(), so the call leaves a trace even
      // though no code fits.
      return std::nullopt;
  }
}

// Whether one of the record's event objects carries the code: a code is a
// number in "c", not four characters somewhere in the text (a user id
// "a8001b" or a value 18001 starts no room entry).
bool hasEventCode(const json& value, int32_t code) {
  const auto carries = [code](const json& e) {
    if (!e.is_object()) return false;
    const auto found = e.find("c");
    return found != e.end() && found->is_number_integer() && found->get<int64_t>() == code;
  };
  // Accepts a bare object or an array of them, but looks no deeper: an array nested inside the
  // record is not searched.
  if (value.is_object()) return carries(value);
  if (!value.is_array()) return false;
  for (const json& e : value) {
    if (carries(e)) return true;
  }
  return false;
}

// Maps listed values to their size text, for example 108 to "640_360". Any other value gives null,
// and setVideoEncoderParam then writes code 1031 without a detail.
const char* resolutionText(int32_t resolution) {
  switch (resolution) {
    case 1: return "120_120";
    case 3: return "160_160";
    case 5: return "270_270";
    case 7: return "480_480";
    case 50: return "160_120";
    case 52: return "240_180";
    case 54: return "280_210";
    case 56: return "320_240";
    case 58: return "400_300";
    case 60: return "480_360";
    case 62: return "640_480";
    case 64: return "960_720";
    case 100: return "160_90";
    case 102: return "256_144";
    case 104: return "320_180";
    case 106: return "480_270";
    case 108: return "640_360";
    case 110: return "960_540";
    case 112: return "1280_720";
    case 114: return "1920_1080";
    default: return nullptr;
  }
}

std::string idText(int32_t id) { return "id:" + std::to_string(id); }

}  // namespace

// The intake and the unique id handler start out wired to the process's controller and can be
// replaced through the setters. The provider is not chosen here; bindLogCallBackProvider attaches
// it.
NqRTCLogReport::NqRTCLogReport() : intake_(processLogIntake()), roomUniqueIdHandler_(&processSetRoomUniqueId) {}

NqRTCLogReport::~NqRTCLogReport() = default;

void NqRTCLogReport::bindLogCallBackProvider(NqRTCLogReport* report) {
  if (report) report->setLogCallBackProvider(&NqRTCLogCallBackProvider::getInstance());
}

// After this, records that would go to the provider are discarded in handToProvider; they are not
// put back into a queue.
void NqRTCLogReport::unbindLogCallBackProvider(NqRTCLogReport* report) {
  if (report) report->setLogCallBackProvider(nullptr);
}

// The report does not own the provider. The release store pairs with the acquire load in
// handToProvider, so a thread that sees the pointer also sees the object behind it set up.
void NqRTCLogReport::setLogCallBackProvider(NqRTCCoreLogCallback* provider) {
  provider_.store(provider, std::memory_order_release);
}

void NqRTCLogReport::setLogIntake(LogIntake* intake) { intake_.store(intake, std::memory_order_release); }

// The handler is a plain member without a lock, so it has to be installed before room callbacks
// can arrive.
void NqRTCLogReport::setRoomUniqueIdHandler(RoomUniqueIdHandler handler) { roomUniqueIdHandler_ = std::move(handler); }

void NqRTCLogReport::setRoomInfo(const std::string& roomId, const std::string& userId) {
  // Both ids change under one lock, so roomInfo() cannot return the user of one room together with
  // the id of another.
  std::lock_guard<std::mutex> lock(infoMutex_);
  roomId_ = roomId;
  userId_ = userId;
}

NqRTCLogReport::RoomInfo NqRTCLogReport::roomInfo() const {
  std::lock_guard<std::mutex> lock(infoMutex_);
  return RoomInfo{userId_, roomId_};
}

std::string NqRTCLogReport::roomUniqueId() const {
  std::lock_guard<std::mutex> lock(infoMutex_);
  return roomUniqueId_;
}

void NqRTCLogReport::handToProvider(json&& value, int32_t category) {
  // The pointer is loaded once and that copy is used throughout, so an unbind between the check
  // and the call cannot turn it into null.
  NqRTCCoreLogCallback* provider = provider_.load(std::memory_order_acquire);
  if (!provider) return;
  // roomInfo() returns copies and has released infoMutex_ by the time onEvent runs, so the
  // provider is not called under that lock.
  const RoomInfo info = roomInfo();
  provider->onEvent(std::move(value), category, info.userId, info.roomId);
}

// Takes one of four paths. With a room entered the event goes to the provider, whatever its code.
// Otherwise an entry start record resets the queue, an entry error record is written to the intake
// at once, and anything else waits in events_ for flushEvents.
void NqRTCLogReport::pushEvent(json&& event) {
  if (entered_.load(std::memory_order_acquire)) {
    handToProvider(std::move(event), kLogCategoryPoint);
    return;
  }
  if (hasEventCode(event, kEnterStartCode)) {
    // Declared before the lock so that it is destroyed after it: the old records are freed once
    // the mutex is released.
    std::deque<json> discarded;
    std::lock_guard<std::recursive_mutex> lock(eventMutex_);
    if (handedOverAfterAll(event)) return;
    // Kept as a copy besides the queued one, because an entry error later adds it to its own
    // record.
    enterEvent_ = event;
    // Has to run before the queue is replaced, so that the logged number covers the attempt being
    // abandoned.
    reportDroppedEvents();
    // A new attempt starts with an empty queue. If the records for 1001 and 1005 were waiting,
    // they go, and the start record is then the only one left.
    discarded.swap(events_);
    events_.push_back(std::move(event));
    return;
  }
  if (hasEventCode(event, kEnterErrorCode)) {
    // Written at once, with the event objects of the entry it ends: the
    // recording worker writes objects, not a nested record.
    json kept = enterEvent();
    // A single object is wrapped into an array so the entry's objects can be appended in either
    // case.
    if (!event.is_array()) {
      json wrapped = json::array();
      wrapped.push_back(std::move(event));
      event = std::move(wrapped);
    }
    // Appends the objects of the kept entry one by one, skipping nulls. An error record holding
    // 1104 and the error code, plus a kept start object, becomes one flat array of three objects.
    // With no entry kept, nothing is added.
    if (kept.is_array()) {
      for (json& e : kept) {
        if (e.is_object()) event.push_back(std::move(e));
      }
    } else if (kept.is_object()) {
      event.push_back(std::move(kept));
    }
    // Goes to the intake directly and not through the provider; without an intake the record is
    // discarded. The waiting queue is left as it is.
    if (LogIntake* intake = intake_.load(std::memory_order_acquire)) {
      intake->postEvent(std::string(), std::string(), std::move(event), std::string());
    }
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(eventMutex_);
  if (handedOverAfterAll(event)) return;
  // At the limit the oldest event makes room for the newest. The loss is only counted here and
  // logged later as one total, so a long wait does not write a warning per event.
  if (events_.size() >= kMaxQueuedEvents) {
    events_.pop_front();
    ++droppedEvents_;
  }
  events_.push_back(std::move(event));
}

// Under the event queue's lock: a room entered between the first look at
// the flag and the lock has been flushed already, so the event goes on at
// once instead of waiting in a queue nobody drains.
bool NqRTCLogReport::handedOverAfterAll(json& event) {
  // True means the event has been moved away and the caller must stop; false leaves it untouched
  // for queueing.
  if (!entered_.load(std::memory_order_acquire)) return false;
  handToProvider(std::move(event), kLogCategoryPoint);
  return true;
}

// Sets "ruid" on an object, or on each object in an array, replacing a value already there. Other
// elements, such as null, are left alone.
void NqRTCLogReport::stampRoomUniqueId(json& records) const {
  const std::string ruid = roomUniqueId();
  if (records.is_object()) {
    records["ruid"] = ruid;
    return;
  }
  if (!records.is_array()) return;
  for (json& element : records) {
    if (element.is_object()) element["ruid"] = ruid;
  }
}

// Works like pushEvent without the special entry codes. The unique id is added at handover and not
// when queueing, because a record queued before entry would otherwise carry the id known at that
// time instead of the entered room's.
void NqRTCLogReport::pushPointEvent(json&& records) {
  if (entered_.load(std::memory_order_acquire)) {
    stampRoomUniqueId(records);
    handToProvider(std::move(records), kLogCategoryMedia);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(pointMutex_);
  // Entered meanwhile: the flush may have run already and would not see it.
  if (entered_.load(std::memory_order_acquire)) {
    stampRoomUniqueId(records);
    handToProvider(std::move(records), kLogCategoryMedia);
    return;
  }
  // The same rule as for events, with a limit and a drop counter of its own: the oldest record is
  // removed first.
  if (pointEvents_.size() >= kMaxQueuedPointEvents) {
    pointEvents_.pop_front();
    ++droppedPointEvents_;
  }
  pointEvents_.push_back(std::move(records));
}

// The queue is taken out first: a flush made while not entered puts the
// records back in their order instead of taking them forever.
void NqRTCLogReport::flushEvents() {
  // Held during the whole loop. While no room is entered pushEvent locks the same mutex again,
  // which is why it has to be recursive.
  std::lock_guard<std::recursive_mutex> lock(eventMutex_);
  reportDroppedEvents();
  std::deque<json> queued;
  queued.swap(events_);
  for (json& e : queued) {
    // Only arrays are passed on; a queued value of another kind is dropped at this point.
    if (e.is_array()) pushEvent(std::move(e));
  }
}

// Each queued array goes back through pushPointEvent, so once the room is entered it receives the
// unique id there. Recursion on pointMutex_ works as in flushEvents.
void NqRTCLogReport::flushPointEvents() {
  std::lock_guard<std::recursive_mutex> lock(pointMutex_);
  reportDroppedPointEvents();
  std::deque<json> queued;
  queued.swap(pointEvents_);
  for (json& e : queued) {
    if (e.is_array()) pushPointEvent(std::move(e));
  }
}

// The queues are swapped into locals so that the records are destroyed outside the locks. The two
// mutexes are taken one after the other, never together. enterEvent_ is kept, so an entry error
// arriving later can still include it.
void NqRTCLogReport::clearEvents() {
  std::deque<json> events;
  {
    std::lock_guard<std::recursive_mutex> lock(eventMutex_);
    reportDroppedEvents();
    events.swap(events_);
  }
  events.clear();
  std::deque<json> points;
  {
    std::lock_guard<std::recursive_mutex> lock(pointMutex_);
    reportDroppedPointEvents();
    points.swap(pointEvents_);
  }
}

// The caller must hold eventMutex_, as it reads and resets the counter. Three lost events give a
// single warning with the number 3, and the next total starts at zero.
void NqRTCLogReport::reportDroppedEvents() {
  if (droppedEvents_ == 0) return;
  MERVO_LOG_WARN("log report dropped %zu events queued before room entry", droppedEvents_);
  droppedEvents_ = 0;
}

// Needs pointMutex_ held by the caller, for the same reason.
void NqRTCLogReport::reportDroppedPointEvents() {
  if (droppedPointEvents_ == 0) return;
  MERVO_LOG_WARN("log report dropped %zu media records queued before room entry", droppedPointEvents_);
  droppedPointEvents_ = 0;
}

// Bypasses the queue and the entry check: the event goes to the provider at once, even with no
// room entered.
void NqRTCLogReport::forwardPointEvent(json&& event) { handToProvider(std::move(event), kLogCategoryPoint); }

// Also independent of entry. Unlike pushPointEvent it adds no "ruid", so the records go out as the
// caller built them.
void NqRTCLogReport::forwardMediaEvent(json&& records) { handToProvider(std::move(records), kLogCategoryMedia); }

// Returns copies taken under the lock; changing them does not affect the queue.
std::vector<json> NqRTCLogReport::queuedEvents() const {
  std::lock_guard<std::recursive_mutex> lock(eventMutex_);
  return std::vector<json>(events_.begin(), events_.end());
}

std::vector<json> NqRTCLogReport::queuedPointEvents() const {
  std::lock_guard<std::recursive_mutex> lock(pointMutex_);
  return std::vector<json>(pointEvents_.begin(), pointEvents_.end());
}

json NqRTCLogReport::enterEvent() const {
  std::lock_guard<std::recursive_mutex> lock(eventMutex_);
  return enterEvent_;
}

// ---- Event operations.

void NqRTCLogReport::enterRoom(const MERVOParamsExt& params) { pushEvent(record({event(1001, text(params.userId))})); }

// The order matters: with a room entered, 1002 has already gone to the provider when the queues
// are cleared. With no room entered it is queued and then removed with the rest. entered_ stays
// set until onExitRoom.
void NqRTCLogReport::exitRoom() {
  pushEvent(record({event(1002)}));
  clearEvents();
}

void NqRTCLogReport::switchRole(MERVORoleType role) {
  if (role == MERVORoleType_ANCHOR) {
    pushEvent(record({event(1003)}));
  } else if (role == MERVORoleType_AUDIENCE) {
    pushEvent(record({event(1004)}));
  } else {
    pushEvent(nullRecord());
  }
}

void NqRTCLogReport::startLocalPreview() { pushEvent(record({event(1005)})); }

void NqRTCLogReport::updateLocalView() { pushEvent(record({event(1006)})); }

void NqRTCLogReport::stopLocalPreview() { pushEvent(record({event(1007)})); }

void NqRTCLogReport::muteLocalVideo(bool mute) { pushEvent(record({event(flagCode(mute, 1008, 1009))})); }

// The code depends on the stream: the small stream of "u1" gives {"c":1013,"v":"u1"}. A null user
// id is recorded as an empty text, and an unlisted stream type as [null].
void NqRTCLogReport::startRemoteView(const char* userId, MERVOVideoStreamType streamType) {
  const auto code = codeOfStreamType(streamType, 1012, 1013, 1014);
  pushEvent(code ? record({event(*code, text(userId))}) : nullRecord());
}

void NqRTCLogReport::updateRemoteView(const char* userId, MERVOVideoStreamType streamType) {
  const auto code = codeOfStreamType(streamType, 1015, 1016, 1017);
  pushEvent(code ? record({event(*code, text(userId))}) : nullRecord());
}

void NqRTCLogReport::stopRemoteView(const char* userId, MERVOVideoStreamType streamType) {
  const auto code = codeOfStreamType(streamType, 1018, 1019, 1020);
  pushEvent(code ? record({event(*code, text(userId))}) : nullRecord());
}

void NqRTCLogReport::stopAllRemoteView() { pushEvent(record({event(1021)})); }

void NqRTCLogReport::muteRemoteVideoStream(const char* userId, bool mute) {
  pushEvent(record({event(flagCode(mute, 1022, 1025), text(userId))}));
}

void NqRTCLogReport::muteAllRemoteVideoStreams(bool mute) { pushEvent(record({event(flagCode(mute, 1028, 1029))})); }

// One record carries five settings. Resolution 108 at 15 fps in landscape begins with 1030
// "landscape", 1031 "640_360" and 1032 "15", followed by the two bitrates, all as text.
void NqRTCLogReport::setVideoEncoderParam(const MERVOVideoEncParamExt& param) {
  const char* resolution = resolutionText(param.resolution);
  pushEvent(record({event(1030, param.resMode != 0 ? "portrait" : "landscape"),
                    resolution ? event(1031, resolution) : event(1031), event(1032, std::to_string(param.fps)),
                    event(1033, std::to_string(param.maxBitrate)), event(1034, std::to_string(param.minBitrate))}));
}

void NqRTCLogReport::setNetworkQosParam(const MERVONetworkQosParam& param) {
  pushEvent(record({event(flagCode(param.preference != 0, 1035, 1036))}));
}

// Any nonzero mirrorType counts as 1040 here, whereas setRemoteRenderParams tells the values 1 and
// 2 apart.
void NqRTCLogReport::setLocalRenderParams(const MERVORenderParams& params) {
  pushEvent(record(
      {event(1037), event(flagCode(params.fillMode != 0, 1039, 1038)), event(flagCode(params.mirrorType != 0, 1040, 1041))}));
}

void NqRTCLogReport::setVideoEncoderRotation(uint32_t rotation) {
  static constexpr const char* kDegrees[] = {"0", "90", "180", "270"};
  // The value is an index into the table: 1 gives "90". The check keeps larger values from reading
  // past the end; they are recorded as 1060 without a detail.
  pushEvent(record({rotation < 4 ? event(1060, kDegrees[rotation]) : event(1060)}));
}

void NqRTCLogReport::setVideoEncoderMirror(bool mirror) { pushEvent(record({event(flagCode(mirror, 1061, 1062))})); }

void NqRTCLogReport::setRemoteRenderParams(const char* userId, MERVOVideoStreamType streamType,
                                           const MERVORenderParams& params) {
  // A null user or an unlisted stream type records nothing here, not even the [null] that the
  // remote view calls send.
  if (!userId) return;
  struct Codes {
    int32_t rotation, fill, fit, mirrorOff, mirrorOn;
  };
  Codes codes{};
  switch (streamType) {
    case MERVOVideoStreamType_BIG:
      codes = {1042, 1044, 1043, 1047, 1046};
      break;
    case MERVOVideoStreamType_SMALL:
      codes = {1048, 1050, 1049, 1053, 1052};
      break;
    case MERVOVideoStreamType_SUB:
      codes = {1054, 1056, 1055, 1058, 1057};
      break;
    default:
      return;
  }
  const std::string user(userId);
  // Only 1 and 2 have a code. Any other mirrorType puts null in the third place, so the record
  // always has three elements.
  json mirror = params.mirrorType == 2   ? event(codes.mirrorOff, user)
                : params.mirrorType == 1 ? event(codes.mirrorOn, user)
                                         : json(nullptr);
  // Widened to 64 bits before multiplying, so a large rotation value does not overflow 32 bits. A
  // rotation of 1 for "u1" is written as "uid:u1,rotation:90".
  const int64_t degrees = static_cast<int64_t>(params.rotation) * 90;
  pushEvent(record({event(codes.rotation, "uid:" + user + ",rotation:" + std::to_string(degrees)),
                    event(params.fillMode != 0 ? codes.fill : codes.fit, user), std::move(mirror)}));
}

void NqRTCLogReport::enableSmallVideoStream(bool /*enable*/, const MERVOVideoEncParamExt& /*param*/) {}

// Unlike the view calls there is no code for the screen stream, so it ends up as [null] together
// with unknown types.
void NqRTCLogReport::setRemoteVideoStreamType(const char* userId, MERVOVideoStreamType streamType) {
  if (streamType == MERVOVideoStreamType_BIG) {
    pushEvent(record({event(1069, text(userId))}));
  } else if (streamType == MERVOVideoStreamType_SMALL) {
    pushEvent(record({event(1070, text(userId))}));
  } else {
    pushEvent(nullRecord());
  }
}

void NqRTCLogReport::startLocalAudio() { pushEvent(record({event(1071)})); }

void NqRTCLogReport::stopLocalAudio() { pushEvent(record({event(1072)})); }

void NqRTCLogReport::muteLocalAudio(bool mute) { pushEvent(record({event(flagCode(mute, 1073, 1074))})); }

void NqRTCLogReport::muteRemoteAudio(const char* userId, bool mute) {
  pushEvent(record({event(flagCode(mute, 1075, 1076), text(userId))}));
}

void NqRTCLogReport::muteAllRemoteAudio(bool mute) { pushEvent(record({event(flagCode(mute, 1077, 1078))})); }

// Both objects use code 1081 and are told apart by position: user "u1" at volume 30 gives "u1"
// first and "30" second.
void NqRTCLogReport::setRemoteAudioVolume(const char* userId, int32_t volume) {
  pushEvent(record({event(1081, text(userId)), event(1081, std::to_string(volume))}));
}

void NqRTCLogReport::setAudioCaptureVolume(int32_t volume) { pushEvent(record({event(1082, std::to_string(volume))})); }

// Records that the call was made. The returned 0 is a constant and not a measured volume.
int32_t NqRTCLogReport::getAudioCaptureVolume() {
  pushEvent(record({event(1083)}));
  return 0;
}

void NqRTCLogReport::setAudioPlayoutVolume(int32_t volume) { pushEvent(record({event(1084, std::to_string(volume))})); }

int32_t NqRTCLogReport::getAudioPlayoutVolume() {
  pushEvent(record({event(1085)}));
  return 0;
}

void NqRTCLogReport::enableAudioVolumeEvaluation(uint32_t interval) {
  pushEvent(record({event(1086, std::to_string(interval))}));
}

void NqRTCLogReport::startScreenCapture() { pushEvent(record({event(1087)})); }

void NqRTCLogReport::stopScreenCapture() { pushEvent(record({event(1088)})); }

void NqRTCLogReport::pauseScreenCapture() { pushEvent(record({event(1089)})); }

void NqRTCLogReport::resumeScreenCapture() { pushEvent(record({event(1090)})); }

void NqRTCLogReport::setSubStreamEncoderParam() { pushEvent(record({event(1091)})); }

void NqRTCLogReport::enableCustomVideoCapture(bool enable) { pushEvent(record({event(flagCode(enable, 1092, 1093))})); }

void NqRTCLogReport::enableCustomAudioCapture(bool enable) { pushEvent(record({event(flagCode(enable, 1094, 1095))})); }

int32_t NqRTCLogReport::setLocalVideoRenderCallback() { return 0; }

int32_t NqRTCLogReport::setRemoteVideoRenderCallback() { return 0; }

// Filters by code: only the listed ones leave a record. Code 0 marks the start of an entry and
// counts only when `extra` is null. The message text is not recorded.
void NqRTCLogReport::onError(int32_t code, const char* /*message*/, void* extra) {
  switch (code) {
    case 0:
      if (!extra) pushEvent(record({event(kEnterStartCode, 0)}));
      return;
    case -3392:
    case -3391:
    case -3320:
    case -3319:
    case -3318:
    case -3301:
    case -3001:
      // The record holds both codes, and hasEventCode finds the second one too. Before entry it
      // therefore takes the error path of pushEvent and is written at once.
      pushEvent(record({event(1104, code), event(kEnterErrorCode, code)}));
      return;
    case -1338:
    case -1337:
    case -1308:
      pushEvent(record({event(kEnterErrorCode, code)}));
      return;
    default:
      return;
  }
}

// Zero and positive results count as success. The steps are ordered: the id is stored before the
// flag is set, because media records are stamped as soon as the flag is seen, and the flag is set
// before the flushes, which would otherwise only queue the records again.
void NqRTCLogReport::onEnterRoom(int32_t result, const char* roomUniqueId, const char* roomId) {
  // A failed entry leaves entered_ and the stored id unchanged.
  if (result < 0) {
    pushEvent(record({event(1104, "result:" + std::to_string(result))}));
    return;
  }
  json entered = record({event(1103, "result:" + std::to_string(result))});
  {
    // The block ends the lock before roomInfo() is called below; that call takes the same
    // non-recursive mutex and would deadlock inside it.
    std::lock_guard<std::mutex> lock(infoMutex_);
    roomUniqueId_ = text(roomUniqueId);
  }
  if (roomUniqueIdHandler_) roomUniqueIdHandler_(roomInfo().userId, text(roomId), text(roomUniqueId));
  entered_.exchange(true, std::memory_order_acq_rel);
  flushEvents();
  // Sent between the two flushes, so the 1103 record follows the events queued before entry and
  // precedes the queued media records.
  pushEvent(std::move(entered));
  flushPointEvents();
}

// The exit record is pushed while the flag is still set, so it reaches the provider instead of the
// waiting queue.
void NqRTCLogReport::onExitRoom(int32_t reason) {
  pushEvent(record({event(1105, "reason:" + std::to_string(reason))}));
  // Clearing the flag under the queue's lock keeps it from changing to false between the second
  // check in pushEvent and the handover that follows.
  std::lock_guard<std::recursive_mutex> lock(eventMutex_);
  entered_.exchange(false, std::memory_order_acq_rel);
}

void NqRTCLogReport::onSwitchRole(int32_t code) { pushEvent(record({event(1106, "errcode:" + std::to_string(code))})); }

// The user callbacks from here on ignore a null user id, whereas operations such as
// muteRemoteAudio record it as an empty text.
void NqRTCLogReport::onRemoteUserEnterRoom(const char* userId) {
  if (userId) pushEvent(record({event(1107, "uid:" + std::string(userId))}));
}

void NqRTCLogReport::onRemoteUserLeaveRoom(const char* userId, int32_t reason) {
  if (userId) pushEvent(record({event(1108, "uid:" + std::string(userId) + ",reason:" + std::to_string(reason))}));
}

void NqRTCLogReport::onUserVideoAvailable(const char* userId, int32_t available) {
  if (userId) pushEvent(record({event(1109, "uid:" + std::string(userId) + ",available:" + std::to_string(available))}));
}

void NqRTCLogReport::onUserSubStreamAvailable(const char* userId, int32_t available) {
  if (userId) pushEvent(record({event(1110, "uid:" + std::string(userId) + ",available:" + std::to_string(available))}));
}

void NqRTCLogReport::onUserAudioAvailable(const char* userId, int32_t available) {
  if (userId) pushEvent(record({event(1111, "uid:" + std::string(userId) + ",available:" + std::to_string(available))}));
}

// Frame sizes are not recorded. A null user gives no record, while a known user with an unlisted
// stream type gives [null].
void NqRTCLogReport::onFirstVideoFrame(const char* userId, MERVOVideoStreamType streamType, int32_t /*width*/,
                                       int32_t /*height*/) {
  if (!userId) return;
  const auto code = codeOfStreamType(streamType, 1112, 1113, 1114);
  pushEvent(code ? record({event(*code, "uid:" + std::string(userId))}) : nullRecord());
}

void NqRTCLogReport::onFirstAudioFrame(const char* userId) {
  if (userId) pushEvent(record({event(1115, "uid:" + std::string(userId))}));
}

void NqRTCLogReport::onSendFirstLocalVideoFrame(MERVOVideoStreamType streamType) {
  const auto code = codeOfStreamType(streamType, 1116, 1117, 1118);
  pushEvent(code ? record({event(*code)}) : nullRecord());
}

void NqRTCLogReport::onSendFirstLocalAudioFrame() { pushEvent(record({event(1119)})); }

void NqRTCLogReport::onConnectionLost() { pushEvent(record({event(1120)})); }

void NqRTCLogReport::onConnectionRetry() { pushEvent(record({event(1121)})); }

void NqRTCLogReport::onConnectionRecovery() { pushEvent(record({event(1122)})); }

void NqRTCLogReport::onScreenCaptureStarted() { pushEvent(record({event(1123)})); }

void NqRTCLogReport::onScreenCapturePaused(int32_t /*reason*/) { pushEvent(record({event(1124)})); }

void NqRTCLogReport::onScreenCaptureResumed(int32_t /*reason*/) { pushEvent(record({event(1125)})); }

void NqRTCLogReport::onScreenCaptureStoped(int32_t /*reason*/) {}

void NqRTCLogReport::audioEffectHook(int32_t /*value*/) {}

void NqRTCLogReport::setVoiceCaptureVolume(int32_t /*volume*/) {}

void NqRTCLogReport::reportMusicEvent1132(int32_t id) { pushEvent(record({event(1132, idText(id))})); }

// The flag only selects the code, 1133 when set and 1134 when clear; the detail is the id alone,
// such as "id:7".
void NqRTCLogReport::startPlayMusic(MERVOAudioMusicParam music) {
  pushEvent(record({event(flagCode(music.flag, 1133, 1134), idText(music.id))}));
}

void NqRTCLogReport::stopPlayMusic(int32_t id) { pushEvent(record({event(1135, idText(id))})); }

void NqRTCLogReport::reportMusicEvent1136(int32_t id) { pushEvent(record({event(1136, idText(id))})); }

void NqRTCLogReport::reportMusicEvent1137(int32_t id) { pushEvent(record({event(1137, idText(id))})); }

// Id 7 at volume 60 is written as "id:7,vol:60".
void NqRTCLogReport::reportMusicVolume1139(int32_t id, int32_t volume) {
  pushEvent(record({event(1139, idText(id) + ",vol:" + std::to_string(volume))}));
}

void NqRTCLogReport::reportMusicVolume1140(int32_t id, int32_t volume) {
  pushEvent(record({event(1140, idText(id) + ",vol:" + std::to_string(volume))}));
}

// Applies to no single id, so the detail is only "vol:60".
void NqRTCLogReport::reportAllMusicVolume(int32_t volume) {
  pushEvent(record({event(1138, "vol:" + std::to_string(volume))}));
}

void NqRTCLogReport::audioEffectHook2(int32_t /*value*/) {}

void NqRTCLogReport::audioEffectHook3(int32_t /*value*/) {}

void NqRTCLogReport::reportMusicEvent1141(int32_t id) { pushEvent(record({event(1141, idText(id))})); }

void NqRTCLogReport::reportMusicPosition(int32_t id, int32_t position) {
  pushEvent(record({event(1144, idText(id) + ",pts:" + std::to_string(position))}));
}

// Here the set state has the higher code: nonzero gives 1143 and zero gives 1142.
void NqRTCLogReport::reportMusicSwitch(int64_t flag) { pushEvent(record({event(flagCode(flag != 0, 1143, 1142))})); }

// The result code only chooses between 1145 for zero and 1146 for anything else; its value does
// not appear in the record.
void NqRTCLogReport::onMusicResult1145(int32_t id, int32_t code) {
  pushEvent(record({event(flagCode(code != 0, 1146, 1145), idText(id))}));
}

void NqRTCLogReport::onMusicProgress(int32_t /*id*/, int64_t /*position*/, int64_t /*duration*/) {}

void NqRTCLogReport::onMusicResult1147(int32_t id, int32_t code) {
  pushEvent(record({event(flagCode(code != 0, 1148, 1147), idText(id))}));
}

// Replaces the id without touching entered_ or the queues. Media records stamped from now on carry
// the new value, while those already handed over keep the old one. A null id is stored as empty.
void NqRTCLogReport::onRoomUniqueId(const char* roomUniqueId, const char* roomId) {
  {
    std::lock_guard<std::mutex> lock(infoMutex_);
    roomUniqueId_ = text(roomUniqueId);
  }
  // Called after infoMutex_ is released, as roomInfo() locks it again. The user comes from
  // setRoomInfo, but the room id is the one passed to this callback.
  if (roomUniqueIdHandler_) roomUniqueIdHandler_(roomInfo().userId, text(roomId), text(roomUniqueId));
}

}  // namespace mervo
