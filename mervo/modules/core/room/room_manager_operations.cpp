// The room manager's operations on one entered room. Each has a caller's half
// (any thread: log, copy, post) and a loop half (find the room, log, call the
// room once); both are written once below, and each operation is one row of
// the table that names its texts, its id and whether its caller waits.

#include "mervo/modules/core/room/room_manager.h"

#include "mervo/common/foundation/base/count_down_latch.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace mervo {

namespace {

// Carries calls on one room over to the manager's event loop. A public method hands its arguments
// to forward, which draws a new id where the row asks for one, logs, and posts a task; the task
// runs the matching InLoop method, and that goes through forwardInLoop to the Room member. Both
// halves of an operation name the same table row, so its texts, id source and waiting are decided
// in one place. rooms_ is read without a lock, so the InLoop methods belong on the loop thread. A
// room that is not found shows only as a warning in the log; the caller gets no error.
constexpr const char* kOperationsUserThreadName = "user";

// A row is passed to forward and forwardInLoop by reference as a template argument, so it has to
// be a constexpr object at namespace scope. That lets id and waits be tested with if constexpr,
// and an operation compiles only the branches it uses.
struct Forwarded {
  // Where the operation's id comes from: the caller's arguments, or one of
  // the two counters.
  enum class Id { kTaken, kNewPublish, kNewSubscribe };
  // Logged by forward before the task is posted, so it appears even when the room turns out to be
  // missing.
  const char* caller;
  // Null: the caller's text followed by " in loop".
  const char* inLoop;
  // Logged at warning level by forwardInLoop when rooms_ has no such room. It is used without a
  // null test, so unlike inLoop each row must give one.
  const char* missing;
  // Also fixes the parameter order of the InLoop method: with kTaken it is called as (roomId,
  // ...), with a counter as (id, roomId, ...).
  Id id;
  // True makes the caller block until its task has been let go, so a waiting operation must not be
  // called while holding a lock that the loop needs to get to the task or through it.
  bool waits;
};
using Id = Forwarded::Id;

// One row per operation: caller's text, loop text, missing-room warning, id, waits.
constexpr Forwarded kPublishAudio{"pubish audio[%lld] in room: %s", nullptr,
                                  "can not pubish audio[%lld] in room: %s in loop, room is not existed",
                                  Id::kNewPublish, false};
// The type stands before the strings in the text although sourceType is the last argument. That
// works because values are matched by kind, not by position: with id 7, type 1, user u, stream s
// and room r the line is "subscribe audio[7] type 1 form user: u stream: s in room: r".
constexpr Forwarded kSubscribeAudio{"subscribe audio[%lld] type %d form user: %s stream: %s in room: %s", nullptr,
                                    "can not subscribe audio[%lld] in room: %s in loop, room is not existed",
                                    Id::kNewSubscribe, true};
// Does not wait, so the caller may hold the new publish id before the room has been called with
// it.
constexpr Forwarded kPublishVideo{"pubish video[%lld] in room: %s", nullptr,
                                  "can not pubish video[%lld] in room: %s in loop, room is not existed",
                                  Id::kNewPublish, false};
// Two enumerations are passed, simulcastType and then decodeType. Only the first is kept for a
// line, so the %d shows the simulcast type and the decode type is not logged.
constexpr Forwarded kSubscribeVideo{"subscribe video[%lld] form user: %s stream: %s type: %d in room: %s", nullptr,
                                    "can not subscribe video[%lld] in room: %s in loop, room is not existed",
                                    Id::kNewSubscribe, true};
constexpr Forwarded kPublishScreen{"pubish screen[%lld] in room: %s", nullptr,
                                   "can not pubish screen[%lld] in room: %s in loop, room is not existed",
                                   Id::kNewPublish, false};
// The loop text is written out because it shows the decode type, which the caller's text leaves
// out; a null would only repeat the caller's text with the suffix.
constexpr Forwarded kSubscribeScreen{
    "subscribe screen[%lld] form user: %s stream: %s in room: %s",
    "subscribe screen[%lld] form user: %s stream: %s decode_type: %d in room: %s in loop",
    "can not subscribe screen[%lld] in room: %s in loop, room is not existed", Id::kNewSubscribe, true};
constexpr Forwarded kUpdateAudioConsumer{
    "update audio consumer for publish[%lld] in room: %s",
    "update audio consumer for publish[%lld] in room: %s in loop",
    "can not update audio consumer for publish[%lld] in room: %s in loop, room is not existed", Id::kTaken, false};
constexpr Forwarded kUpdateVideoConsumer{
    "update video consumer for publish[%lld] in room: %s", nullptr,
    "can not update video consumer for publish[%lld] in room: %s in loop, room is not existed", Id::kTaken, false};
// The loop text says "codec param" where the caller's says "codec", so it cannot be built from the
// caller's text and is spelled out.
constexpr Forwarded kUpdateVideoCodec{
    "update video codec for publish[%lld] in room: %s",
    "update video codec param for publish[%lld] in room: %s in loop",
    "can not update video codec param for publish[%lld] in room: %s in loop, room is not existed", Id::kTaken, false};
constexpr Forwarded kUpdateScreenCodec{
    "update screen codec for publish[%lld] in room: %s",
    "update screen codec param for publish[%lld] in room: %s in loop",
    "can not update screen codec param for publish[%lld] in room: %s in loop, room is not existed", Id::kTaken, false};
// The number comes before the id here, in both texts. With simulcast value 2 and subscribe id 15
// the line starts "switch simulcast: 2 for subscribe[15]", since %d and %lld draw from separate
// fields.
constexpr Forwarded kSwitchSimulcast{
    "switch simulcast: %d for subscribe[%lld] in room: %s", nullptr,
    "can not switch simulcast: %d for subscribe[%lld] in room: %s in loop, room is not existed", Id::kTaken, false};
// Waits, so when unpublishAudio returns the room's own call has finished, unless the room was
// missing or the loop refused the task.
constexpr Forwarded kUnpublishAudio{"unpublish audio[%lld] in room: %s", nullptr,
                                    "can not unpublish audio[%lld] in room: %s in loop, room is not existed",
                                    Id::kTaken, true};
// Does not wait, unlike unpublishing audio: the room may still be subscribed when the caller goes
// on.
constexpr Forwarded kUnsubscribeAudio{"unsubscribe audio[%lld] in room: %s", nullptr,
                                      "can not unsubscribe audio[%lld] in room: %s in loop, room is not existed",
                                      Id::kTaken, false};
constexpr Forwarded kUnpublishVideo{"unpublish video[%lld] in room: %s", nullptr,
                                    "can not unpublish video[%lld] in room: %s in loop, room is not existed",
                                    Id::kTaken, true};
constexpr Forwarded kUnsubscribeVideo{"unsubscribe video[%lld] in room: %s", nullptr,
                                      "can not unsubscribe video[%lld] in room: %s in loop, room is not existed",
                                      Id::kTaken, false};
// The warning leaves out the decode type. A value that a text has no conversion for is simply not
// printed, so the three texts of a row may show different parts of the same call.
constexpr Forwarded kUpdateVideoDecodeType{
    "update video[%lld] decode type: %d in room: %s", nullptr,
    "can not update video[%lld] decode type in room: %s in loop, room is not existed", Id::kTaken, false};
constexpr Forwarded kUpdateScreenDecodeType{
    "update screen[%lld] decode type: %d in room: %s", nullptr,
    "can not update screen[%lld] decode type in room: %s in loop, room is not existed", Id::kTaken, false};
// Unlike the audio and video rows, unpublishing a screen does not wait, so a return says nothing
// about whether the room has handled it yet.
constexpr Forwarded kUnpublishScreen{"unpublish screen[%lld] in room: %s", nullptr,
                                     "can not unpublish screen[%lld] in room: %s in loop, room is not existed",
                                     Id::kTaken, false};
constexpr Forwarded kUnsubscribeScreen{"unsubscribe screen[%lld] in room: %s", nullptr,
                                       "can not unsubscribe screen[%lld] in room: %s in loop, room is not existed",
                                       Id::kTaken, false};
// The %d is the numeric value of the SubAudioSource; the consumer is a shared pointer, which no
// line can show.
constexpr Forwarded kMixSubAudio{"mix sub audio: %d into audio[%lld] in room: %s", nullptr,
                                 "can not mix sub audio: %d into audio[%lld] in room: %s in loop, room is not existed",
                                 Id::kTaken, false};
constexpr Forwarded kUnmixSubAudio{
    "unmix sub audio: %d from audio[%lld] in room: %s", nullptr,
    "can not unmix sub audio: %d from audio[%lld] in room: %s in loop, room is not existed", Id::kTaken, false};
constexpr Forwarded kEnableMiddleVideo{
    "enable middle video for video[%lld] in room: %s", nullptr,
    "can not enable middle video for video[%lld] in room: %s in loop, room is not existed", Id::kTaken, false};
constexpr Forwarded kDisableMiddleVideo{
    "disable middle video for video[%lld] in room: %s", nullptr,
    "can not disable middle video for video[%lld] in room: %s in loop, room is not existed", Id::kTaken, false};
constexpr Forwarded kEnableSmallVideo{
    "enable small video for video[%lld] in room: %s", nullptr,
    "can not enable small video for video[%lld] in room: %s in loop, room is not existed", Id::kTaken, false};
constexpr Forwarded kDisableSmallVideo{
    "disable small video for video[%lld] in room: %s", nullptr,
    "can not disable small video for video[%lld] in room: %s in loop, room is not existed", Id::kTaken, false};
// The flag prints as 1 or 0, so a call that turns acquisition off reads "enable : 0 audio process
// frame acquisition". The warning does not show the flag.
constexpr Forwarded kEnableAudioProcessedFrameAcquisition{
    "enable : %d audio process frame acquisition for audio[%lld] in room: %s",
    "enable: %d audio processed frame acquisition for audio[%lld] in room: %s in loop",
    "can not enable audio processed frame acquisition for audio[%lld] in room: %s in loop, room is not existed",
    Id::kTaken, false};
constexpr Forwarded kChangeApmConfig{
    "change local audio apm config for pubish[%lld] in room: %s", nullptr,
    "can not change local audio apm config for pubish[%lld] in room: %s in loop, room is not existed", Id::kTaken,
    false};
// The mute flag has no conversion in these texts, so muting and unmuting log the same line. The
// video and screen rows below are alike in this.
constexpr Forwarded kMuteLocalAudio{
    "mute local audio for pubish[%lld] in room: %s", nullptr,
    "can not mute local audio for pubish[%lld] in room: %s in loop, room is not existed", Id::kTaken, false};
constexpr Forwarded kMuteLocalVideo{
    "mute local video for pubish[%lld] in room: %s", nullptr,
    "can not mute local video for pubish[%lld] in room: %s in loop, room is not existed", Id::kTaken, false};
constexpr Forwarded kMuteLocalScreen{
    "mute local screen for pubish[%lld] in room: %s", nullptr,
    "can not mute local screen for pubish[%lld] in room: %s in loop, room is not existed", Id::kTaken, false};
constexpr Forwarded kPauseScreen{"pause screen for pubish[%lld] in room: %s", nullptr,
                                 "can not pause screen for pubish[%lld] in room: %s in loop, room is not existed",
                                 Id::kTaken, false};
constexpr Forwarded kResumeScreen{"resume screen for pubish[%lld] in room: %s", nullptr,
                                  "can not resume screen for pubish[%lld] in room: %s in loop, room is not existed",
                                  Id::kTaken, false};
// This operation concerns the whole room and carries no publish or subscribe id. Id::kTaken here
// only means that no counter is used.
constexpr Forwarded kSwitchPermission{"switch permission in room: %s", nullptr,
                                      "can not switch permission in room: %s in loop, room is not existed", Id::kTaken,
                                      false};
// Volumes are floats, widened to double and printed with six decimals: 0.5 shows as "0.500000".
constexpr Forwarded kSetLocalMainAudioVolume{
    "set local main audio volume: %f for pubish[%lld] in room: %s", nullptr,
    "can not set local main audio volume: %f for pubish[%lld] in room: %s in loop, room is not existed", Id::kTaken,
    false};
constexpr Forwarded kSetLocalSubAudioVolume{
    "set local sub audio volume: %f for pubish[%lld] in room: %s", nullptr,
    "can not set sub main audio volume: %f for pubish[%lld] in room: %s in loop, room is not existed", Id::kTaken,
    false};
constexpr Forwarded kSetSubAudioMixVolumeRatio{
    "set sub audio volume ratio: %f for pubish[%lld] in room: %s", nullptr,
    "can not set sub audio volume ratio: %f for pubish[%lld] in room: %s in loop, room is not existed", Id::kTaken,
    false};
constexpr Forwarded kSetRemoteAudioMixedVolume{
    "set remote audio mixed volume ratio: %f in room: %s", nullptr,
    "can not et remote audio mixed volume ratio: %f in room: %s in loop, room is not existed", Id::kTaken, false};
constexpr Forwarded kSetRemoteAudioVolume{
    "set remote audio volume: %f for subscribe[%lld] in room: %s", nullptr,
    "can not set remote audio volume: %f for subscribe[%lld] in room: %s in loop, room is not existed", Id::kTaken,
    false};
constexpr Forwarded kSetSendNetworkQosParam{
    "set send network qos param in room: %s", nullptr,
    "can notset send network qos param in room: %s in loop, room is not existed", Id::kTaken, false};
// No id is passed, only the flag, which prints as 1 or 0 ahead of the room id.
constexpr Forwarded kEnableAudioProcessModule{
    "enable: %d audio process modle(3A) in room: %s", nullptr,
    "can not enable: %d audio process modle(3A) in room: %s in loop, room is not existed", Id::kTaken, false};
constexpr Forwarded kRefreashRemoteKeyFrame{
    "RefreashRemoteKeyFrame video or screen[%lld] in room: %s",
    "RefreashRemoteKeyFrameInLoop video or screen[%lld] in room: %s in loop",
    "can not RefreashRemoteKeyFrameInLoop video or screen [%lld] in room: %s in loop, room is not existed", Id::kTaken,
    false};
// The warning has only the room id to fill in; the flag is shown by the other two texts.
constexpr Forwarded kSetMediaEngineAudioRenderMute{
    "SetMediaEngineAudioRenderMute [%d] in room: %s", "SetMediaEngineAudioRenderMuteInLoop[%d] in room: %s in loop",
    "can not SetMediaEngineAudioRenderMuteInLoop vin room: %s in loop, room is not existed", Id::kTaken, false};

// What a line of one call can show: its id, its first enumeration, flag or
// number, its strings (user id, stream id) and last the room id. Each
// conversion of a text takes the next value of its kind; the strings are
// taken from the end, so a text with a single "%s" shows the room id.
struct LineValues {
  // The publish or subscribe id shown by %lld. It stays 0 when the call has none, so a text for
  // such a call should not contain %lld.
  long long id = 0;
  // Makes the first int64_t win. For a freshly drawn id that is the id itself, because forward and
  // the InLoop methods put it ahead of the other arguments.
  bool hasId = false;
  bool hasValue = false;
  // Tells which of number and real was filled; the other one keeps its 0.
  bool isReal = false;
  long long number = 0;
  double real = 0;
  // Pointers to the caller's strings, not copies, so a LineValues must be used up while those
  // strings are alive. Both halves build it as a temporary inside the writeLine call, where the
  // arguments are still held.
  std::array<const std::string*, 3> strings{};
  size_t stringCount = 0;
};

// Sorts one argument into its field by its static type. Consumers, encode parameters and other
// class types match no branch and are passed over, so any argument list may be handed in.
template <typename T>
void collect(LineValues& values, const T& value) {
  // Tested ahead of the integral branch because int64_t is integral too; otherwise an id would
  // take the place meant for the flag or enumeration.
  if constexpr (std::is_same_v<T, int64_t>) {
    if (!values.hasId) {
      values.id = static_cast<long long>(value);
      values.hasId = true;
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Accepts a string only while one more slot stays free, so with three slots at most two are
    // kept and the last is left for the room id. A third string among the arguments would be
    // dropped.
    if (values.stringCount + 1 < values.strings.size()) values.strings[values.stringCount++] = &value;
  } else if constexpr (std::is_floating_point_v<T> || std::is_integral_v<T> || std::is_enum_v<T>) {
    // Later flags and numbers are ignored. In publishAudio, for instance, sourceType is kept and
    // startMuted is not.
    if (values.hasValue) return;
    values.hasValue = true;
    values.isReal = std::is_floating_point_v<T>;
    if constexpr (std::is_floating_point_v<T>) {
      values.real = static_cast<double>(value);
    } else {
      // A bool becomes 0 or 1 and an enumeration its underlying value, so one integer field serves
      // all of them.
      values.number = static_cast<long long>(value);
    }
  }
}

// The fold visits the arguments from left to right, which is what makes "first" in collect mean
// first in the call.
template <typename... Args>
LineValues lineValues(const std::string& roomId, const Args&... args) {
  LineValues values;
  (collect(values, args), ...);
  // Added after the arguments so that the room id is the last string, as format expects. collect
  // has kept a slot free, so the index is at most 2.
  values.strings[values.stringCount++] = &roomId;
  return values;
}

// One line in a buffer of its own: no allocation on the caller's thread.
class Line {
 public:
  // Cuts instead of failing when the buffer is full. With 1000 bytes held and 50 arriving, 24 are
  // copied and the rest is lost; later calls then add nothing.
  void append(const char* text, size_t length) {
    // size_ never passes kCapacity, so the subtraction cannot wrap around.
    length = std::min(length, kCapacity - size_);
    std::memcpy(data_ + size_, text, length);
    size_ += length;
  }
  // For terminated text only. Strings that know their length go to the overload above, which does
  // not look for a terminator.
  void append(const char* text) { append(text, std::strlen(text)); }
  // Formats a single number through a small scratch buffer; ids and float volumes fit well within
  // it.
  template <typename... Args>
  void print(const char* format, Args... args) {
    char text[64];
    const int length = std::snprintf(text, sizeof(text), format, args...);
    // snprintf returns the length the full text would have had, which can exceed the buffer.
    // Limiting it to 63 keeps append from reading past what was written, and an error, returned as
    // a negative number, adds nothing.
    if (length > 0) append(text, std::min(static_cast<size_t>(length), sizeof(text) - 1));
  }
  // The terminator is written here and not counted in size_, so more can be appended afterwards.
  // The pointer is good only as long as the Line itself.
  const char* text() {
    data_[size_] = '\0';
    return data_;
  }

 private:
  // Counts the text alone; the array has one byte more, so a full line still has room for its
  // terminator.
  static constexpr size_t kCapacity = 1024;
  // Left uninitialised on purpose of cost being small: bytes up to size_ are the only ones ever
  // read, apart from the terminator that text() sets.
  char data_[kCapacity + 1];
  size_t size_ = 0;
};

// Fills a row's text from the collected values without handing the text to printf. The conversions
// may therefore stand in any order, and may be fewer than the values, without a mismatch between
// format and arguments.
void format(Line& line, const char* text, const LineValues& values) {
  // The number of "%s" in the text has to be known before the first one is filled, because it
  // decides which string to begin with.
  size_t wanted = 0;
  for (const char* at = std::strstr(text, "%s"); at; at = std::strstr(at + 2, "%s")) ++wanted;
  // Aligns the strings to the end. A subscribe call holds user, stream and room: a text with three
  // "%s" starts at index 0, and its warning with a single "%s" starts at 3 - 1 = 2, the room id.
  // The min keeps the result from wrapping when a text asks for more strings than there are.
  size_t next = values.stringCount - std::min(wanted, values.stringCount);
  const char* plain = text;
  for (const char* at = text; *at; ++at) {
    if (*at != '%') continue;
    // Copies the plain run since the last conversion before the value is added, which keeps the
    // output in the order of the text.
    line.append(plain, static_cast<size_t>(at - plain));
    if (std::strncmp(at, "%lld", 4) == 0) {
      line.print("%lld", values.id);
      // Moves to the last character of the conversion; the loop's own step then passes it. The
      // two-character conversions below move by one for the same reason.
      at += 3;
    } else if (at[1] == 'd') {
      // Printed with %lld although the text says %d, since the value is stored as a long long. A
      // floating-point value met here loses its fraction.
      line.print("%lld", values.isReal ? static_cast<long long>(values.real) : values.number);
      ++at;
    } else if (at[1] == 'f') {
      // A whole number met by a %f is converted, so the conversion matches the argument whichever
      // field was filled.
      line.print("%f", values.isReal ? values.real : static_cast<double>(values.number));
      ++at;
    } else if (at[1] == 's' && next < values.stringCount) {
      // Added by length with no scratch buffer, so an id longer than 63 characters is cut only by
      // the capacity of the line.
      line.append(values.strings[next]->data(), values.strings[next]->size());
      ++next;
      ++at;
    } else {
      // Any other percent sign is kept as plain text, including a "%s" with no string left. The
      // character after it is then read as ordinary text.
      line.append("%", 1);
    }
    // The next plain run starts just behind what was handled, for a conversion and a lone percent
    // sign alike.
    plain = at + 1;
  }
  // The text after the last conversion, or the whole text when there is none.
  line.append(plain);
}

// Callers test the level first, so a suppressed line costs nothing.
void writeLine(int level, const char* text, const char* suffix, const LineValues& values) {
  Line line;
  format(line, text, values);
  // Added last, so it is the first thing lost when a very long id has filled the line.
  if (suffix) line.append(suffix);
  if (level == kLogWarn) {
    // The finished line is passed as an argument to "%s", not as the format, so a percent sign
    // inside a user, stream or room id is printed as it is.
    MERVO_LOG_WARN("%s", line.text());
  } else {
    MERVO_LOG_INFO("%s", line.text());
  }
}

}  // namespace

// The caller's half. LoopHalf is deduced from a member pointer, so an InLoop method must not be
// overloaded. For a counter row the returned id is a fresh one, whether or not the room exists;
// for a kTaken row it is -1, which the public methods discard.
template <const auto& Op, typename LoopHalf, typename... Args>
int64_t RoomManager::forward(LoopHalf loopHalf, const std::string& roomId, const Args&... args) {
  xlogRegisterThread(kOperationsUserThreadName);
  // Taken before the first line, so that the line carries it.
  int64_t id = -1;
  if constexpr (Op.id == Id::kNewPublish) {
    id = newPublishId();
  } else if constexpr (Op.id == Id::kNewSubscribe) {
    id = newSubscribeId();
  }
  if (kLogInfo <= logLevel()) {
    if constexpr (Op.id == Id::kTaken) {
      // The caller's own publish or subscribe id, if there is one, is already the first int64_t
      // among the arguments.
      writeLine(kLogInfo, Op.caller, nullptr, lineValues(roomId, args...));
    } else {
      // The new id is put in front so that collect takes it as the id of the line.
      writeLine(kLogInfo, Op.caller, nullptr, lineValues(roomId, id, args...));
    }
  }
  // Throws bad_weak_ptr when the manager is not owned by a shared pointer;
  // nothing is posted then.
  std::shared_ptr<RoomManager> self = shared_from_this();
  // The task owns copies of everything, consumers included, until it has run.
  auto task = [self = std::move(self), loopHalf, id, roomId, ... copies = args] {
    // The two branches follow the two parameter orders of the InLoop methods. The copies are const
    // inside the lambda, which suits their const reference parameters; those references hold until
    // the task is destroyed.
    if constexpr (Op.id == Id::kTaken) {
      (self.get()->*loopHalf)(roomId, copies...);
    } else {
      (self.get()->*loopHalf)(id, roomId, copies...);
    }
  };
  // Chosen per row when compiling, so operations that do not wait create no latch.
  if constexpr (Op.waits) {
    // A completion of this call's own, so callers on several threads never
    // release one another; on the loop thread the task has run before the
    // wait begins.
    // Opened when the task is let go: after it ran, or unrun when a quitting
    // loop refuses it.
    auto done = std::make_shared<CountDownLatch>(1);
    // A shared pointer made with a deleter runs that deleter even though the pointer is null, once
    // the last owner is gone. Tying the count to ownership and not to the end of task() covers a
    // task that is dropped without running. The deleter holds its own share of the latch, so the
    // latch outlives a caller that has already returned.
    auto release = std::shared_ptr<void>(nullptr, [done](void*) { done->countDown(); });
    // release must be moved, not copied, into the lambda. A share left in this frame would still
    // be alive during the wait below, the count would never fall, and the caller would hang.
    loop_->runInLoop([task = std::move(task), release = std::move(release)] { task(); });
    // Returns in the same way whether the room was called, was missing, or the task was refused;
    // the id gives no hint of which.
    done->wait();
  } else {
    loop_->runInLoop(std::move(task));
  }
  return id;
}

// The loop half. Args are deduced without references or const, and the room id is kept apart
// because the Room members do not take it. The Room member must not be overloaded, or its type
// could not be deduced from the pointer.
template <const auto& Op, typename RoomOperation, typename... Args>
void RoomManager::forwardInLoop(RoomOperation roomOperation, const std::string& roomId, const Args&... args) {
  auto found = rooms_.find(roomId);
  if (found == rooms_.end()) {
    // The arguments already begin with the id, also for a newly drawn one, since the InLoop
    // methods pass it first. The warning thus carries the same id as the caller's line.
    if (kLogWarn <= logLevel()) writeLine(kLogWarn, Op.missing, nullptr, lineValues(roomId, args...));
    return;
  }
  if (kLogInfo <= logLevel()) {
    if (Op.inLoop) {
      writeLine(kLogInfo, Op.inLoop, nullptr, lineValues(roomId, args...));
    } else {
      writeLine(kLogInfo, Op.caller, " in loop", lineValues(roomId, args...));
    }
  }
  // Held for the call: whatever the room does, it is not let go under it.
  std::shared_ptr<Room> room = found->second;
  // When a recorder is set it takes the place of the call: the room's member is not run, although
  // the line above has been logged.
  if (roomCallRecorder_) {
    // Both std::any values must be read back with their exact types: the member pointer, and a
    // tuple of the plain argument types. For subscribeAudio that tuple is std::tuple<int64_t,
    // std::string, std::string, AudioSourceType>. It holds copies, so it can be kept after this
    // call.
    roomCallRecorder_(*room, std::any(roomOperation), std::any(std::tuple<Args...>(args...)));
    return;
  }
  ((*room).*roomOperation)(args...);
}

// Returns as soon as the task is posted. The id comes back even if the room turns out not to
// exist; only the log tells.
int64_t RoomManager::publishAudio(const std::string& roomId, const std::shared_ptr<AudioConsumer>& consumer,
                                  AudioSourceType sourceType, const AudioEncParam& encodeParam, bool startMuted,
                                  const AudioProcessConfig& processConfig) {
  return forward<kPublishAudio>(&RoomManager::publishAudioInLoop, roomId, consumer, sourceType, encodeParam, startMuted,
                                processConfig);
}

// publishId stands before roomId as forward requires for a drawn id, then leads the room's
// arguments, which is also where forwardInLoop's line finds it.
void RoomManager::publishAudioInLoop(int64_t publishId, const std::string& roomId,
                                     const std::shared_ptr<AudioConsumer>& consumer, AudioSourceType sourceType,
                                     const AudioEncParam& encodeParam, bool startMuted,
                                     const AudioProcessConfig& processConfig) {
  forwardInLoop<kPublishAudio>(&Room::publishAudio, roomId, publishId, consumer, sourceType, encodeParam, startMuted,
                               processConfig);
}

// Blocks until the loop has dealt with the subscription. userId must stay ahead of streamId,
// because both are strings: swapped, they would still compile but reach the room, and the log, the
// wrong way round.
int64_t RoomManager::subscribeAudio(const std::string& roomId, const std::string& userId, const std::string& streamId,
                                    AudioSourceType sourceType) {
  return forward<kSubscribeAudio>(&RoomManager::subscribeAudioInLoop, roomId, userId, streamId, sourceType);
}

void RoomManager::subscribeAudioInLoop(int64_t subscribeId, const std::string& roomId, const std::string& userId,
                                       const std::string& streamId, AudioSourceType sourceType) {
  forwardInLoop<kSubscribeAudio>(&Room::subscribeAudio, roomId, subscribeId, userId, streamId, sourceType);
}

// The task keeps its own copy of encodeParam and its own share of the consumer, so the caller may
// change or release either after the return.
int64_t RoomManager::publishVideo(const std::string& roomId, const std::shared_ptr<VideoConsumer>& consumer,
                                  const VideoEncodeParam& encodeParam, bool startMuted) {
  return forward<kPublishVideo>(&RoomManager::publishVideoInLoop, roomId, consumer, encodeParam, startMuted);
}

void RoomManager::publishVideoInLoop(int64_t publishId, const std::string& roomId,
                                     const std::shared_ptr<VideoConsumer>& consumer,
                                     const VideoEncodeParam& encodeParam, bool startMuted) {
  forwardInLoop<kPublishVideo>(&Room::publishVideo, roomId, publishId, consumer, encodeParam, startMuted);
}

// Waits like the other subscriptions. Putting decodeType before simulcastType here would also
// change which number the log line shows.
int64_t RoomManager::subscribeVideo(const std::string& roomId, const std::string& userId, const std::string& streamId,
                                    SimulcastType simulcastType, VideoDecodeType decodeType) {
  return forward<kSubscribeVideo>(&RoomManager::subscribeVideoInLoop, roomId, userId, streamId, simulcastType,
                                  decodeType);
}

void RoomManager::subscribeVideoInLoop(int64_t subscribeId, const std::string& roomId, const std::string& userId,
                                       const std::string& streamId, SimulcastType simulcastType,
                                       VideoDecodeType decodeType) {
  forwardInLoop<kSubscribeVideo>(&Room::subscribeVideo, roomId, subscribeId, userId, streamId, simulcastType,
                                 decodeType);
}

// Draws its id from the same counter as publishAudio and publishVideo.
int64_t RoomManager::publishScreen(const std::string& roomId, const std::shared_ptr<VideoConsumer>& consumer,
                                   const VideoEncodeParam& encodeParam, bool startMuted) {
  return forward<kPublishScreen>(&RoomManager::publishScreenInLoop, roomId, consumer, encodeParam, startMuted);
}

void RoomManager::publishScreenInLoop(int64_t publishId, const std::string& roomId,
                                      const std::shared_ptr<VideoConsumer>& consumer,
                                      const VideoEncodeParam& encodeParam, bool startMuted) {
  forwardInLoop<kPublishScreen>(&Room::publishScreen, roomId, publishId, consumer, encodeParam, startMuted);
}

// Takes no simulcast type, so the decode type is the first enumeration and the one the loop line
// prints.
int64_t RoomManager::subscribeScreen(const std::string& roomId, const std::string& userId, const std::string& streamId,
                                     VideoDecodeType decodeType) {
  return forward<kSubscribeScreen>(&RoomManager::subscribeScreenInLoop, roomId, userId, streamId, decodeType);
}

void RoomManager::subscribeScreenInLoop(int64_t subscribeId, const std::string& roomId, const std::string& userId,
                                        const std::string& streamId, VideoDecodeType decodeType) {
  forwardInLoop<kSubscribeScreen>(&Room::subscribeScreen, roomId, subscribeId, userId, streamId, decodeType);
}

// publishId is passed on as it is; whether it names a current publication is left to the room.
// This holds for the other methods that take an id.
void RoomManager::updateAudioConsumer(const std::string& roomId, int64_t publishId,
                                      const std::shared_ptr<AudioConsumer>& consumer) {
  forward<kUpdateAudioConsumer>(&RoomManager::updateAudioConsumerInLoop, roomId, publishId, consumer);
}

void RoomManager::updateAudioConsumerInLoop(const std::string& roomId, int64_t publishId,
                                            const std::shared_ptr<AudioConsumer>& consumer) {
  forwardInLoop<kUpdateAudioConsumer>(&Room::updateAudioConsumer, roomId, publishId, consumer);
}

// The new consumer is shared by the task until it has run, so the caller may drop its own pointer
// at once.
void RoomManager::updateVideoConsumer(const std::string& roomId, int64_t publishId,
                                      const std::shared_ptr<VideoConsumer>& consumer) {
  forward<kUpdateVideoConsumer>(&RoomManager::updateVideoConsumerInLoop, roomId, publishId, consumer);
}

void RoomManager::updateVideoConsumerInLoop(const std::string& roomId, int64_t publishId,
                                            const std::shared_ptr<VideoConsumer>& consumer) {
  forwardInLoop<kUpdateVideoConsumer>(&Room::updateVideoConsumer, roomId, publishId, consumer);
}

void RoomManager::updateVideoCodec(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam,
                                   SimulcastType simulcastType) {
  forward<kUpdateVideoCodec>(&RoomManager::updateVideoCodecInLoop, roomId, publishId, encodeParam, simulcastType);
}

// The room's member has a different name, updateVideoEncodeParam, so a search for the codec name
// stops here.
void RoomManager::updateVideoCodecInLoop(const std::string& roomId, int64_t publishId,
                                         const VideoEncodeParam& encodeParam, SimulcastType simulcastType) {
  forwardInLoop<kUpdateVideoCodec>(&Room::updateVideoEncodeParam, roomId, publishId, encodeParam, simulcastType);
}

void RoomManager::updateScreenCodec(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam) {
  forward<kUpdateScreenCodec>(&RoomManager::updateScreenCodecInLoop, roomId, publishId, encodeParam);
}

// Reaches Room::updateScreenEncodeParam; unlike the video counterpart it has no simulcast type to
// pass.
void RoomManager::updateScreenCodecInLoop(const std::string& roomId, int64_t publishId,
                                          const VideoEncodeParam& encodeParam) {
  forwardInLoop<kUpdateScreenCodec>(&Room::updateScreenEncodeParam, roomId, publishId, encodeParam);
}

// Returns before the switch is made, so the caller cannot take the new simulcast type to be in
// force yet.
void RoomManager::switchSimulcast(const std::string& roomId, int64_t subscribeId, SimulcastType simulcastType) {
  forward<kSwitchSimulcast>(&RoomManager::switchSimulcastInLoop, roomId, subscribeId, simulcastType);
}

void RoomManager::switchSimulcastInLoop(const std::string& roomId, int64_t subscribeId, SimulcastType simulcastType) {
  forwardInLoop<kSwitchSimulcast>(&Room::switchSimulcast, roomId, subscribeId, simulcastType);
}

// Waits for the loop: the room has finished its unpublishAudio call for this id by the return, if
// the room was found.
void RoomManager::unpublishAudio(const std::string& roomId, int64_t publishId) {
  forward<kUnpublishAudio>(&RoomManager::unpublishAudioInLoop, roomId, publishId);
}

void RoomManager::unpublishAudioInLoop(const std::string& roomId, int64_t publishId) {
  forwardInLoop<kUnpublishAudio>(&Room::unpublishAudio, roomId, publishId);
}

void RoomManager::unsubscribeAudio(const std::string& roomId, int64_t subscribeId) {
  forward<kUnsubscribeAudio>(&RoomManager::unsubscribeAudioInLoop, roomId, subscribeId);
}

void RoomManager::unsubscribeAudioInLoop(const std::string& roomId, int64_t subscribeId) {
  forwardInLoop<kUnsubscribeAudio>(&Room::unsubscribeAudio, roomId, subscribeId);
}

// Waits in the same way as unpublishAudio, which the row decides and nothing in this method shows.
void RoomManager::unpublishVideo(const std::string& roomId, int64_t publishId) {
  forward<kUnpublishVideo>(&RoomManager::unpublishVideoInLoop, roomId, publishId);
}

void RoomManager::unpublishVideoInLoop(const std::string& roomId, int64_t publishId) {
  forwardInLoop<kUnpublishVideo>(&Room::unpublishVideo, roomId, publishId);
}

void RoomManager::unsubscribeVideo(const std::string& roomId, int64_t subscribeId) {
  forward<kUnsubscribeVideo>(&RoomManager::unsubscribeVideoInLoop, roomId, subscribeId);
}

void RoomManager::unsubscribeVideoInLoop(const std::string& roomId, int64_t subscribeId) {
  forwardInLoop<kUnsubscribeVideo>(&Room::unsubscribeVideo, roomId, subscribeId);
}

// The subscription keeps its id; only the decode type is sent for it, without waiting for the
// result.
void RoomManager::updateVideoDecodeType(const std::string& roomId, int64_t subscribeId, VideoDecodeType decodeType) {
  forward<kUpdateVideoDecodeType>(&RoomManager::updateVideoDecodeTypeInLoop, roomId, subscribeId, decodeType);
}

void RoomManager::updateVideoDecodeTypeInLoop(const std::string& roomId, int64_t subscribeId,
                                              VideoDecodeType decodeType) {
  forwardInLoop<kUpdateVideoDecodeType>(&Room::updateVideoDecodeType, roomId, subscribeId, decodeType);
}

void RoomManager::updateScreenDecodeType(const std::string& roomId, int64_t subscribeId, VideoDecodeType decodeType) {
  forward<kUpdateScreenDecodeType>(&RoomManager::updateScreenDecodeTypeInLoop, roomId, subscribeId, decodeType);
}

void RoomManager::updateScreenDecodeTypeInLoop(const std::string& roomId, int64_t subscribeId,
                                               VideoDecodeType decodeType) {
  forwardInLoop<kUpdateScreenDecodeType>(&Room::updateScreenDecodeType, roomId, subscribeId, decodeType);
}

// Only posts, so a caller that needs the screen to be unpublished before its next step gets no
// such promise from the return.
void RoomManager::unpublishScreen(const std::string& roomId, int64_t publishId) {
  forward<kUnpublishScreen>(&RoomManager::unpublishScreenInLoop, roomId, publishId);
}

void RoomManager::unpublishScreenInLoop(const std::string& roomId, int64_t publishId) {
  forwardInLoop<kUnpublishScreen>(&Room::unpublishScreen, roomId, publishId);
}

void RoomManager::unsubscribeScreen(const std::string& roomId, int64_t subscribeId) {
  forward<kUnsubscribeScreen>(&RoomManager::unsubscribeScreenInLoop, roomId, subscribeId);
}

void RoomManager::unsubscribeScreenInLoop(const std::string& roomId, int64_t subscribeId) {
  forwardInLoop<kUnsubscribeScreen>(&Room::unsubscribeScreen, roomId, subscribeId);
}

// The consumer for the sub audio travels with the task. publishId names the audio it is mixed
// into, not an id for the sub audio itself; no new id is drawn.
void RoomManager::mixSubAudio(const std::string& roomId, int64_t publishId, SubAudioSource subAudio,
                              const std::shared_ptr<AudioConsumer>& consumer) {
  forward<kMixSubAudio>(&RoomManager::mixSubAudioInLoop, roomId, publishId, subAudio, consumer);
}

void RoomManager::mixSubAudioInLoop(const std::string& roomId, int64_t publishId, SubAudioSource subAudio,
                                    const std::shared_ptr<AudioConsumer>& consumer) {
  forwardInLoop<kMixSubAudio>(&Room::mixSubAudio, roomId, publishId, subAudio, consumer);
}

// Sub audio is picked out by its source value together with publishId, so the caller needs to keep
// nothing else from mixSubAudio.
void RoomManager::unmixSubAudio(const std::string& roomId, int64_t publishId, SubAudioSource subAudio) {
  forward<kUnmixSubAudio>(&RoomManager::unmixSubAudioInLoop, roomId, publishId, subAudio);
}

void RoomManager::unmixSubAudioInLoop(const std::string& roomId, int64_t publishId, SubAudioSource subAudio) {
  forwardInLoop<kUnmixSubAudio>(&Room::unmixSubAudio, roomId, publishId, subAudio);
}

// Works on a video publication that already has an id and draws none, so the middle video is later
// disabled with that same publishId.
void RoomManager::enableMiddleVideo(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam,
                                    const std::shared_ptr<VideoConsumer>& consumer) {
  forward<kEnableMiddleVideo>(&RoomManager::enableMiddleVideoInLoop, roomId, publishId, encodeParam, consumer);
}

void RoomManager::enableMiddleVideoInLoop(const std::string& roomId, int64_t publishId,
                                          const VideoEncodeParam& encodeParam,
                                          const std::shared_ptr<VideoConsumer>& consumer) {
  forwardInLoop<kEnableMiddleVideo>(&Room::enableMiddleVideo, roomId, publishId, encodeParam, consumer);
}

void RoomManager::disableMiddleVideo(const std::string& roomId, int64_t publishId) {
  forward<kDisableMiddleVideo>(&RoomManager::disableMiddleVideoInLoop, roomId, publishId);
}

void RoomManager::disableMiddleVideoInLoop(const std::string& roomId, int64_t publishId) {
  forwardInLoop<kDisableMiddleVideo>(&Room::disableMiddleVideo, roomId, publishId);
}

// Takes its own encode parameters and consumer, separate from those given to enableMiddleVideo,
// under the same kind of publishId.
void RoomManager::enableSmallVideo(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam,
                                   const std::shared_ptr<VideoConsumer>& consumer) {
  forward<kEnableSmallVideo>(&RoomManager::enableSmallVideoInLoop, roomId, publishId, encodeParam, consumer);
}

void RoomManager::enableSmallVideoInLoop(const std::string& roomId, int64_t publishId,
                                         const VideoEncodeParam& encodeParam,
                                         const std::shared_ptr<VideoConsumer>& consumer) {
  forwardInLoop<kEnableSmallVideo>(&Room::enableSmallVideo, roomId, publishId, encodeParam, consumer);
}

void RoomManager::disableSmallVideo(const std::string& roomId, int64_t publishId) {
  forward<kDisableSmallVideo>(&RoomManager::disableSmallVideoInLoop, roomId, publishId);
}

void RoomManager::disableSmallVideoInLoop(const std::string& roomId, int64_t publishId) {
  forwardInLoop<kDisableSmallVideo>(&Room::disableSmallVideo, roomId, publishId);
}

// One method for both directions: false turns the acquisition off, and there is no separate
// disable method.
void RoomManager::enableAudioProcessedFrameAcquisition(const std::string& roomId, int64_t publishId, bool enable) {
  forward<kEnableAudioProcessedFrameAcquisition>(&RoomManager::enableAudioProcessedFrameAcquisitionInLoop, roomId,
                                                 publishId, enable);
}

void RoomManager::enableAudioProcessedFrameAcquisitionInLoop(const std::string& roomId, int64_t publishId,
                                                             bool enable) {
  forwardInLoop<kEnableAudioProcessedFrameAcquisition>(&Room::enableAudioProcessedFrameAcquisition, roomId, publishId,
                                                       enable);
}

// Hands over a whole AudioProcessConfig. The task holds a copy, so later changes to the caller's
// object have no effect on it.
void RoomManager::changeApmConfig(const std::string& roomId, int64_t publishId,
                                  const AudioProcessConfig& processConfig) {
  forward<kChangeApmConfig>(&RoomManager::changeApmConfigInLoop, roomId, publishId, processConfig);
}

void RoomManager::changeApmConfigInLoop(const std::string& roomId, int64_t publishId,
                                        const AudioProcessConfig& processConfig) {
  forwardInLoop<kChangeApmConfig>(&Room::changeApmConfig, roomId, publishId, processConfig);
}

// Sets the state given rather than toggling it, so false unmutes.
void RoomManager::muteLocalAudio(const std::string& roomId, int64_t publishId, bool mute) {
  forward<kMuteLocalAudio>(&RoomManager::muteLocalAudioInLoop, roomId, publishId, mute);
}

void RoomManager::muteLocalAudioInLoop(const std::string& roomId, int64_t publishId, bool mute) {
  forwardInLoop<kMuteLocalAudio>(&Room::muteLocalAudio, roomId, publishId, mute);
}

void RoomManager::muteLocalVideo(const std::string& roomId, int64_t publishId, bool mute) {
  forward<kMuteLocalVideo>(&RoomManager::muteLocalVideoInLoop, roomId, publishId, mute);
}

void RoomManager::muteLocalVideoInLoop(const std::string& roomId, int64_t publishId, bool mute) {
  forwardInLoop<kMuteLocalVideo>(&Room::muteLocalVideo, roomId, publishId, mute);
}

void RoomManager::MuteLocalScreen(const std::string& roomId, int64_t publishId, bool mute) {
  forward<kMuteLocalScreen>(&RoomManager::MuteLocalScreenInLoop, roomId, publishId, mute);
}

// The manager's name starts with a capital, the room's member muteLocalScreen does not; the two
// have to be spelled as they are declared.
void RoomManager::MuteLocalScreenInLoop(const std::string& roomId, int64_t publishId, bool mute) {
  forwardInLoop<kMuteLocalScreen>(&Room::muteLocalScreen, roomId, publishId, mute);
}

// Pausing takes only the publish id, and the id stays the one to use for resumeScreen.
void RoomManager::pauseScreen(const std::string& roomId, int64_t publishId) {
  forward<kPauseScreen>(&RoomManager::pauseScreenInLoop, roomId, publishId);
}

void RoomManager::pauseScreenInLoop(const std::string& roomId, int64_t publishId) {
  forwardInLoop<kPauseScreen>(&Room::pauseScreen, roomId, publishId);
}

void RoomManager::resumeScreen(const std::string& roomId, int64_t publishId) {
  forward<kResumeScreen>(&RoomManager::resumeScreenInLoop, roomId, publishId);
}

void RoomManager::resumeScreenInLoop(const std::string& roomId, int64_t publishId) {
  forwardInLoop<kResumeScreen>(&Room::resumeScreen, roomId, publishId);
}

// Applies to the room as a whole, so the Permission is the only argument that reaches the room.
void RoomManager::switchPermission(const std::string& roomId, const Permission& permission) {
  forward<kSwitchPermission>(&RoomManager::switchPermissionInLoop, roomId, permission);
}

void RoomManager::switchPermissionInLoop(const std::string& roomId, const Permission& permission) {
  forwardInLoop<kSwitchPermission>(&Room::switchPermission, roomId, permission);
}

// The volume goes through unchanged: no range is checked or clamped on either half, so limits are
// up to the room.
void RoomManager::setLocalMainAudioVolume(const std::string& roomId, int64_t publishId, float volume) {
  forward<kSetLocalMainAudioVolume>(&RoomManager::setLocalMainAudioVolumeInLoop, roomId, publishId, volume);
}

void RoomManager::setLocalMainAudioVolumeInLoop(const std::string& roomId, int64_t publishId, float volume) {
  forwardInLoop<kSetLocalMainAudioVolume>(&Room::setLocalMainAudioVolume, roomId, publishId, volume);
}

void RoomManager::setLocalSubAudioVolume(const std::string& roomId, int64_t publishId, float volume) {
  forward<kSetLocalSubAudioVolume>(&RoomManager::setLocalSubAudioVolumeInLoop, roomId, publishId, volume);
}

// Ends in Room::SetSubAudioVolume, whose name lacks the "Local" of the manager's method.
void RoomManager::setLocalSubAudioVolumeInLoop(const std::string& roomId, int64_t publishId, float volume) {
  forwardInLoop<kSetLocalSubAudioVolume>(&Room::SetSubAudioVolume, roomId, publishId, volume);
}

void RoomManager::setSubAudioMixVolumeRatio(const std::string& roomId, int64_t publishId, float ratio) {
  forward<kSetSubAudioMixVolumeRatio>(&RoomManager::setSubAudioMixVolumeRatioInLoop, roomId, publishId, ratio);
}

void RoomManager::setSubAudioMixVolumeRatioInLoop(const std::string& roomId, int64_t publishId, float ratio) {
  forwardInLoop<kSetSubAudioMixVolumeRatio>(&Room::SetSubAudioMixVolumeRatio, roomId, publishId, ratio);
}

// Takes no subscribe id, as it concerns the mixed remote audio of the room; setRemoteAudioVolume
// below is the one for a single subscription.
void RoomManager::setRemoteAudioMixedVolume(const std::string& roomId, float volume) {
  forward<kSetRemoteAudioMixedVolume>(&RoomManager::setRemoteAudioMixedVolumeInLoop, roomId, volume);
}

void RoomManager::setRemoteAudioMixedVolumeInLoop(const std::string& roomId, float volume) {
  forwardInLoop<kSetRemoteAudioMixedVolume>(&Room::setRemoteAudioMixedVolume, roomId, volume);
}

void RoomManager::setRemoteAudioVolume(const std::string& roomId, int64_t subscribeId, float volume) {
  forward<kSetRemoteAudioVolume>(&RoomManager::setRemoteAudioVolumeInLoop, roomId, subscribeId, volume);
}

void RoomManager::setRemoteAudioVolumeInLoop(const std::string& roomId, int64_t subscribeId, float volume) {
  forwardInLoop<kSetRemoteAudioVolume>(&Room::setRemoteAudioVolume, roomId, subscribeId, volume);
}

// The parameters are copied into the task but never logged, so the lines show only that the call
// was made and for which room.
void RoomManager::setSendNetworkQosParam(const std::string& roomId, const NetworkQosParam& param) {
  forward<kSetSendNetworkQosParam>(&RoomManager::setSendNetworkQosParamInLoop, roomId, param);
}

void RoomManager::setSendNetworkQosParamInLoop(const std::string& roomId, const NetworkQosParam& param) {
  forwardInLoop<kSetSendNetworkQosParam>(&Room::setSendNetworkQosParam, roomId, param);
}

// Room-wide, with no publish id, unlike changeApmConfig, which addresses one publication.
void RoomManager::enableAudioProcessModule(const std::string& roomId, bool enable) {
  forward<kEnableAudioProcessModule>(&RoomManager::enableAudioProcessModuleInLoop, roomId, enable);
}

void RoomManager::enableAudioProcessModuleInLoop(const std::string& roomId, bool enable) {
  forwardInLoop<kEnableAudioProcessModule>(&Room::enableAudioProcessModule, roomId, enable);
}

// Serves both video and screen subscriptions, as its texts say; the subscribe id alone tells the
// room which one is meant.
void RoomManager::RefreashRemoteKeyFrame(const std::string& roomId, int64_t subscribeId) {
  forward<kRefreashRemoteKeyFrame>(&RoomManager::RefreashRemoteKeyFrameInLoop, roomId, subscribeId);
}

void RoomManager::RefreashRemoteKeyFrameInLoop(const std::string& roomId, int64_t subscribeId) {
  forwardInLoop<kRefreashRemoteKeyFrame>(&Room::RefreashRemoteKeyFrame, roomId, subscribeId);
}

void RoomManager::SetMediaEngineAudioRenderMute(const std::string& roomId, bool mute) {
  forward<kSetMediaEngineAudioRenderMute>(&RoomManager::SetMediaEngineAudioRenderMuteInLoop, roomId, mute);
}

// Ends the chain like the others: the room is looked up when the task runs, not when the caller
// asked, so a room removed in between gives a warning and no call.
void RoomManager::SetMediaEngineAudioRenderMuteInLoop(const std::string& roomId, bool mute) {
  forwardInLoop<kSetMediaEngineAudioRenderMute>(&Room::SetMediaEngineAudioRenderMute, roomId, mute);
}
}  // namespace mervo
