/*
 * Drives a real RoomManager against a local reference server and checks how its operations travel
 * from the calling thread to the room on the loop thread. One table describes the operations: the
 * call to make, the room operation and arguments it must reach, the two log lines it must write
 * and whether it blocks until the room has run it. Most tests install a recorder on the loop,
 * which takes each room operation in place of the room, then make the call, drain the loop and
 * compare. Installing the recorder, looking up rooms and reading their state all happen on the
 * loop thread, and a test drains the loop before it looks at results. The remaining tests cover
 * consumer lifetime, the id counters, the path without a recorder and a manager that no shared
 * pointer owns.
 */
#include "mervo/common/foundation/base/count_down_latch.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/core/room/room.h"
#include "mervo/modules/core/room/room_manager.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/core/room/testing/room_loop_fixture.h"
#include "mervo/modules/media_consumer/audio_consumer.h"
#include "mervo/modules/media_consumer/video_consumer.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "tests/support/reference_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace mervo {
namespace {

using mervo::net::loop_test::waitUntil;
using mervo::testing::LogLine;
using mervo::testing::MediaLogCapture;
using mervo::testing::RecordingRoomCallback;

// The start of the sender column in lines logged by the operations' source; fromOperations cuts it
// to the column's width before comparing.
constexpr const char* kSource = "room_manager_operations.cpp:";
// SetUp enters rooms A and B in this order.
constexpr const char* kRoomA = "ops-room-a";
constexpr const char* kRoomB = "ops-room-b";
// Never entered, so a lookup of this id finds no room and the operation takes its warning path.
constexpr const char* kAbsent = "ops-room-absent";
// Ids handed to operations that take an existing publication or subscription. They differ, so an
// operation that passed on the wrong kind of id would fail its argument check. With the recorder
// in place the room never looks them up.
constexpr int64_t kPublish = 7001;
constexpr int64_t kSubscribe = 8001;
// Stand for the call's id and room id in the expected values of a line.
constexpr const char* kId = "<id>";
constexpr const char* kRoom = "<room>";
// A bound for calls that must not wait, far beyond any scheduling delay.
constexpr auto kReturnBound = std::chrono::seconds(10);

// A consumer whose overrides do nothing. It exists to be passed along by pointer, and its mark
// lets a test read something from the object to show that it is still alive.
class MarkedAudioConsumer : public AudioConsumer {
 public:
  void SetCallback(AudioFrameCallback) override {}
  void OnAudioFrame(const AudioFrame*) override {}
  void ConnectSource() override {}
  // Read through a pointer cast back from void, so the text also tells which of the two consumer
  // types was reached.
  const char* mark = "audio consumer";
};

// The video counterpart of MarkedAudioConsumer, with the same purpose for its mark.
class MarkedVideoConsumer : public VideoConsumer {
 public:
  void AddCallback(VideoFrameCallback, const std::string&) override {}
  void RemoveCallback(const std::string&) override {}
  void OnVideoFrame(const VideoFrame*) override {}
  void AddFilter(const std::shared_ptr<VideoFilter>&) override {}
  void RemoveFilter(const std::shared_ptr<VideoFilter>&) override {}
  void ConnectSource() override {}
  void ConnectUpstream() override {}
  const char* mark = "video consumer";
};

// ---- Describing the arguments a room received, for comparison and messages.

std::string describe(const std::string& value) { return "\"" + value + "\""; }
// These overloads turn arguments into text that serves both as the comparison key and as the
// failure message, so the parameter structs need no operator==. A field left out of the text is a
// field whose loss no test notices, so a new struct field has to be added here too.
std::string describe(const AudioEncParam& p) {
  std::ostringstream out;
  out << "enc{" << p.codecKind << "," << p.encodeRate << "," << p.fmtp << "}";
  return out.str();
}
std::string describe(const VideoEncodeParam& p) {
  std::ostringstream out;
  out << "venc{" << p.resolution << "," << p.resolutionMode << "," << p.frameRate << "," << p.bitrate << ","
      << p.minBitrate << "," << p.alpha << "," << p.mainType << "," << p.subType << "," << p.gopSize << "," << p.fmtp
      << "}";
  return out.str();
}
std::string describe(const AudioProcessConfig& c) {
  std::ostringstream out;
  // The braces print each setting as a number even if its type is a narrow one, and refuse to
  // compile if a field grows into a type that int cannot hold. The five digits run together, ahead
  // of the model path.
  out << "apm{" << int{c.ans} << int{c.agc} << int{c.aec} << int{c.aiAns} << int{c.aiAecAns} << "," << c.modelPath
      << "}";
  return out.str();
}
std::string describe(const Permission& p) {
  std::ostringstream out;
  // Five flags printed as 0 or 1 without separators, so their position tells them apart.
  out << "perm{" << p.publishAudio << p.publishVideo << p.subscribeAudio << p.subscribeVideo << p.control << "}";
  return out.str();
}
std::string describe(const NetworkQosParam& p) { return "qos{" + std::to_string(p.preference) + "}"; }
// Pointers are described by address: two are equal only when they point to the same object, which
// proves that the very consumer given to the manager arrived and not a copy of it.
template <typename T>
std::string describe(const std::shared_ptr<T>& p) {
  std::ostringstream out;
  out << "ptr{" << static_cast<const void*>(p.get()) << "}";
  return out.str();
}
// Restricted to numbers, bools and enums so that structs, strings and pointers go to their own
// overloads. Floating values print with the stream's default of six significant digits, which is
// the precision of the comparison; 0.75f becomes "0.75".
template <typename T, std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>, int> = 0>
std::string describe(T value) {
  if constexpr (std::is_enum_v<T>) {
    // A scoped enum has no stream output of its own, so its numeric value is printed, and the
    // wrapper keeps it distinct from a plain integer.
    return "enum{" + std::to_string(static_cast<long long>(value)) + "}";
  } else {
    std::ostringstream out;
    out << value;
    return out.str();
  }
}
// Joins the descriptions of the elements in order; a tuple of int64_t 7001 and bool true gives
// "(7001;1;)". An overload for a new standard or built-in argument type must be declared above
// this template, because lookup from here does not see later ones.
template <typename... T>
std::string describe(const std::tuple<T...>& values) {
  std::string text = "(";
  std::apply([&](const auto&... value) { ((text += describe(value) + ";"), ...); }, values);
  return text + ")";
}

// The arguments a room operation takes, as the copies the recorder is given.
template <typename Member>
struct RoomArguments;
// Matches a non-const Room member function returning void; a pointer of another shape finds no
// definition and fails to compile. Decay strips references and const, so a parameter of const
// std::string& is held as std::string, the same type the recorder's any must contain for the cast
// in compareCall to succeed.
template <typename... P>
struct RoomArguments<void (Room::*)(P...)> {
  using Tuple = std::tuple<std::decay_t<P>...>;
};

// Empty when the recorded call is Op with the expected arguments; otherwise
// what differs.
using CallCheck = std::function<std::string(const std::any& operation, const std::any& arguments, int64_t id)>;

// Narrows down step by step: signature, then which operation, then the argument tuple's type, then
// the argument values. The first difference is returned as text, so a failing test says how far
// the call got right.
template <auto Op, typename Tuple>
std::string compareCall(const std::any& operation, const std::any& arguments, const Tuple& expected) {
  using Member = decltype(Op);
  // The pointer form of any_cast gives null on a type mismatch where the reference form would
  // throw, so a wrong signature becomes a readable message.
  const Member* got = std::any_cast<Member>(&operation);
  if (!got) return std::string("a room operation of another signature: ") + operation.type().name();
  // Operations with the same parameter list share one member pointer type, so the cast above
  // succeeds for all of them and only the pointer's value tells them apart.
  if (*got != Op) return "another room operation of the same signature";
  // The type must match exactly, since any does no conversions: a tuple holding int where the
  // operation takes int64_t would not be found.
  const Tuple* gotArguments = std::any_cast<Tuple>(&arguments);
  if (!gotArguments) return std::string("arguments of another type: ") + arguments.type().name();
  if (describe(*gotArguments) != describe(expected))
    return "arguments " + describe(*gotArguments) + " instead of " + describe(expected);
  return "";
}

// Op with exactly these arguments (the id among them).
template <auto Op, typename... A>
CallCheck reaches(A... expected) {
  using Tuple = typename RoomArguments<decltype(Op)>::Tuple;
  // Building the tuple converts the expected values to the operation's own parameter types, so
  // both sides are described by the same overloads. The check holds copies, including shared
  // ownership of any consumer among them.
  const Tuple tuple(expected...);
  // The id argument is ignored here because the caller has already put the id among the expected
  // values.
  return [tuple](const std::any& operation, const std::any& arguments, int64_t) {
    return compareCall<Op>(operation, arguments, tuple);
  };
}
// Op with the call's new id first, then these arguments.
template <auto Op, typename... A>
CallCheck reachesWithNewId(A... expected) {
  using Tuple = typename RoomArguments<decltype(Op)>::Tuple;
  // The tuple cannot be built up front because the id exists only once the call has returned it. A
  // publishVideo call that returned 12 is expected to reach the room as (12, video, venc, true).
  return [expected...](const std::any& operation, const std::any& arguments, int64_t id) {
    return compareCall<Op>(operation, arguments, Tuple(id, expected...));
  };
}

// ---- Expected lines: a text of the table and its values in order.

struct Text {
  // Left implicit so that a table row can write a text as a plain braced list, with or without
  // values.
  Text(const char* format, std::vector<std::string> values = {}) : format(format), values(std::move(values)) {}
  const char* format;
  // Empty: the id and the room id, or the room id alone for a text with one
  // conversion.
  std::vector<std::string> values;
};

// Replaces the conversions of a printf-style text with the listed values, from left to right. With
// id 12 and room "ops-room-b", "unpublish audio[%lld] in room: %s" becomes "unpublish audio[12] in
// room: ops-room-b". It works on ready strings, so a number must be listed just as the log prints
// it.
std::string fill(const Text& text, int64_t id, const std::string& room) {
  static constexpr const char* kConversions[] = {"%lld", "%d", "%f", "%s"};
  std::vector<std::string> values = text.values;
  std::string result;
  size_t next = 0;
  size_t conversions = 0;
  // Every percent sign counts as a conversion, so a text must not contain a literal one.
  for (const char* at = text.format; *at; ++at) conversions += *at == '%' ? 1 : 0;
  // A text with a single conversion is taken to name just the room, as in "switch permission in
  // room: %s". A text with other values, or with id and room in another order, has to list them
  // all.
  if (values.empty()) values = conversions == 1 ? std::vector<std::string>{kRoom} : std::vector<std::string>{kId, kRoom};
  for (const char* at = text.format; *at;) {
    bool matched = false;
    for (const char* conversion : kConversions) {
      if (std::strncmp(at, conversion, std::strlen(conversion)) != 0) continue;
      // Running out of values leaves a visible marker in the expected line, so a row with too few
      // values fails with a clear difference and never reads past the end of the list.
      std::string value = next < values.size() ? values[next] : "<missing value>";
      ++next;
      // The placeholders are resolved this late because the table is built before any call is
      // made, when neither a new id nor the room chosen by the test is known.
      if (value == kId) value = std::to_string(id);
      if (value == kRoom) value = room;
      result += value;
      at += std::strlen(conversion);
      matched = true;
      break;
    }
    // Anything that does not start one of the four known conversions is copied through unchanged.
    if (!matched) result += *at++;
  }
  return result;
}

enum class IdFrom { kGiven, kPublishCounter, kSubscribeCounter };

// One operation of the manager with all that the tests expect of it. The same row serves both the
// present and the absent room, because the room id is passed in at the call and at the filling of
// the texts.
struct Row {
  // Labels failures, and one test also picks a row by this name, so renaming a row can change
  // which rows that test runs.
  const char* name;
  IdFrom id;
  // True when the call made from another thread returns only after the loop has run it; false when
  // it posts the work and returns at once.
  bool waits;
  // Makes the call; gives the id it returned, or the id it was given.
  std::function<int64_t(RoomManager&, const std::string& room)> call;
  // Takes the id that the call returned, which matters for operations that draw a new one.
  CallCheck check;
  // The line written on the calling thread before the work goes to the loop; it is the same
  // whether or not the room exists.
  Text caller;
  // Unset: the caller's text followed by " in loop", with the same values.
  std::optional<Text> inLoop;
  // The warning written on the loop in place of the in-loop line when the room is not found.
  Text missing;
};

// The line expected on the loop thread when the room exists. A row without its own text gets, for
// example, "unpublish audio[7001] in room: ops-room-b in loop".
std::string inLoopLine(const Row& row, int64_t id, const std::string& room) {
  if (row.inLoop) return fill(*row.inLoop, id, room);
  return fill(row.caller, id, room) + " in loop";
}

// The sender column is narrower than this source's name: its lines carry as
// much of "room_manager_operations.cpp:<line>" as fits.
bool fromOperations(const LogLine& line) {
  // Equality holds while the column is no wider than the 28 characters of the prefix. A wider
  // column would take in digits of the line number, and the comparison would then match nothing.
  return line.sender == std::string(kSource).substr(0, static_cast<size_t>(kLogSenderWidth));
}

// One call as the recorder saw it. The operation is a Room member pointer and the arguments are a
// tuple of copies, so a stored entry also keeps the consumers in it alive until it is dropped.
struct Recorded {
  Room* room = nullptr;
  std::any operation;
  std::any arguments;
  std::thread::id thread;
};

// Holds a running server, an initialised manager with two entered rooms and the recorder's
// results. gtest builds a new fixture for each test, so rooms and recorded calls do not carry
// over, unlike the id counters, which are static members of the manager.
class RoomManagerOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log level belongs to the whole process and not to the manager, so it is saved here and
    // put back in TearDown for the tests that follow.
    savedLevel_ = logLevel();
    logSetLevel(kLogWarn);
    // Must be running before the rooms are entered, as its address is passed to enterRoom below.
    server_ = testsupport::ReferenceServer::start("rtc_signalling_service.py");
    // The manager has to be owned by a shared pointer: its operations obtain a shared pointer to
    // it and throw std::bad_weak_ptr otherwise, as the last test shows.
    manager_ = std::make_shared<RoomManager>(options());
    manager_->init();
    for (const char* room : {kRoomA, kRoomB}) {
      auto callback = std::make_shared<RecordingRoomCallback>();
      manager_->enterRoom("ops-user", room, "",
                          {testing::serviceUrl(*server_)},
                          Permission{true, true, true, true, true}, "", 1, callback);
      // The service's unique id follows the enter result on its own hop; both
      // are in before the tests count reports.
      ASSERT_TRUE(waitUntil(
          [&] { return callback->count("onEnterRoom") >= 1 && callback->count("onRoomUniqueId") >= 1; }));
      // Entering may finish with an error and still report, so the status is checked as well. A
      // failed assertion here makes gtest skip the test body, while TearDown still runs.
      ASSERT_TRUE(callback->calls("onEnterRoom").front().status->ok());
      callbacks_.push_back(callback);
    }
    // Learned by running on the loop itself; the tests compare it with the thread that recorded a
    // call or wrote a line.
    loopThread_ = onLoop([] { return std::this_thread::get_id(); });
  }
  void TearDown() override {
    // The recorder goes first, while the loop still runs. It refers to the fixture or to locals of
    // a test body that has already ended, so a room operation reached during deinit must not find
    // it. Clearing it on the loop also means that no recorded call is under way at that moment.
    onLoop([this] { manager_->setRoomCallRecorderForTesting(nullptr); });
    manager_->deinit();
    manager_.reset();
    logSetLevel(savedLevel_);
  }

  static RoomManager::Options options() {
    RoomManager::Options o;
    o.appId = "app-ops";
    o.sdkType = "native";
    o.sdkVersion = "3.1.0";
    o.osName = "Linux";
    o.netType = "wifi";
    return o;
  }

  // Runs the body on the manager's loop and waits for it; every task posted
  // before has run by then.
  template <typename Body>
  auto onLoop(Body body) -> decltype(body()) {
    return net::loop_test::callOnLoop(manager_->loop(), std::move(body));
  }
  // An empty round trip through the loop. Operations that do not wait have merely posted their
  // work when they return, so a test calls this before it checks records, lines or room state.
  void drain() {
    onLoop([] { return 0; });
  }
  // The lookup runs on the loop, but the result is a bare pointer that owns nothing. It stays good
  // while the manager keeps the room, which is enough for comparing identity or for a later read
  // on the loop.
  Room* roomOf(const std::string& roomId) {
    return onLoop([&] { return manager_->roomInLoopForTesting(roomId).get(); });
  }
  // Every room operation reached from now on is recorded instead of run.
  void record() {
    // Set on the loop, so the switch falls between two tasks and never in the middle of an
    // operation. When onLoop returns, the recorder is in place for the calls that follow.
    onLoop([this] {
      manager_->setRoomCallRecorderForTesting([this](Room& room, const std::any& operation, const std::any& arguments) {
        // The recorder runs on the loop thread while takeRecorded runs on the test's thread, so
        // both take the lock around recorded_.
        std::lock_guard<std::mutex> lock(mutex_);
        recorded_.push_back({&room, operation, arguments, std::this_thread::get_id()});
      });
    });
  }
  // Hands over the calls and leaves the list empty, so the next row of a table counts from zero.
  // Call it after drain, or a call still queued would show up under the next row.
  std::vector<Recorded> takeRecorded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(recorded_, {});
  }
  // The lines of the operations' own source.
  static std::vector<LogLine> operationLines() {
    std::vector<LogLine> found;
    for (const LogLine& line : MediaLogCapture::lines())
      if (fromOperations(line)) found.push_back(line);
    return found;
  }

  // The 42 operations, in the order of the manager's header.
  std::vector<Row> rows() {
    // Copies typed as the base class, because the room operations take base pointers, and as
    // locals, so that the lambdas capture the pointers and not the fixture. The rows then share
    // ownership of the two consumers.
    const std::shared_ptr<AudioConsumer> audio = audio_;
    const std::shared_ptr<VideoConsumer> video = video_;
    const AudioEncParam enc{2, 48000, "stereo=1"};
    VideoEncodeParam venc;
    // The values differ from one another, so two fields swapped on the way change the described
    // text.
    venc.resolution = 113;
    venc.frameRate = 24;
    venc.bitrate = 1500;
    venc.minBitrate = 300;
    venc.fmtp = "profile-level-id=42e01f";
    const AudioProcessConfig apm{1, 0, 1, 0, 1, "model.bin"};
    // Alternating flags, so that mixing up neighbouring ones would show.
    const Permission permission{true, false, true, false, true};
    const NetworkQosParam qos{2};
    const auto S = AudioSourceType::kScreen;
    const auto Small = SimulcastType::kSmall;
    const auto Middle = SimulcastType::kMiddle;
    // Appears as "2" in the expected lines of the rows that print the decode type.
    const VideoDecodeType decode = 2;
    const auto Music = SubAudioSource::kMusic;
    using R = RoomManager;
    const IdFrom G = IdFrom::kGiven;
    const IdFrom P = IdFrom::kPublishCounter;
    const IdFrom Sub = IdFrom::kSubscribeCounter;
    // Returned by the row's call through the comma operator, as in "m.pauseScreen(r, p), p", so
    // that the tests get an id from operations that take one and do not return it.
    const int64_t p = kPublish;
    const int64_t s = kSubscribe;
    // Texts must match the log character for character, spelling and spacing included, so a change
    // to a logged line needs the same change here. Empty braces after the caller's text mean the
    // in-loop line is derived from it. Operations without an id give -1, which none of their texts
    // prints. The room operation may be named differently from the manager's: updateVideoCodec
    // reaches updateVideoEncodeParam. The volumes are exact binary fractions, so 0.75f prints
    // under %f as "0.750000" with no rounding.
    return {
        {"publishAudio", P, false,
         [=](R& m, const std::string& r) { return m.publishAudio(r, audio, S, enc, true, apm); },
         reachesWithNewId<&Room::publishAudio>(audio, S, enc, true, apm),
         {"pubish audio[%lld] in room: %s"}, {},
         {"can not pubish audio[%lld] in room: %s in loop, room is not existed"}},
        {"subscribeAudio", Sub, true,
         [=](R& m, const std::string& r) { return m.subscribeAudio(r, "user-b", "stream-b", S); },
         reachesWithNewId<&Room::subscribeAudio>(std::string("user-b"), std::string("stream-b"), S),
         {"subscribe audio[%lld] type %d form user: %s stream: %s in room: %s", {kId, "1", "user-b", "stream-b", kRoom}},
         {},
         {"can not subscribe audio[%lld] in room: %s in loop, room is not existed"}},
        {"publishVideo", P, false,
         [=](R& m, const std::string& r) { return m.publishVideo(r, video, venc, true); },
         reachesWithNewId<&Room::publishVideo>(video, venc, true),
         {"pubish video[%lld] in room: %s"}, {},
         {"can not pubish video[%lld] in room: %s in loop, room is not existed"}},
        {"subscribeVideo", Sub, true,
         [=](R& m, const std::string& r) { return m.subscribeVideo(r, "user-c", "stream-c", Small, decode); },
         reachesWithNewId<&Room::subscribeVideo>(std::string("user-c"), std::string("stream-c"), Small, decode),
         {"subscribe video[%lld] form user: %s stream: %s type: %d in room: %s", {kId, "user-c", "stream-c", "3", kRoom}},
         {},
         {"can not subscribe video[%lld] in room: %s in loop, room is not existed"}},
        {"publishScreen", P, false,
         [=](R& m, const std::string& r) { return m.publishScreen(r, video, venc, false); },
         reachesWithNewId<&Room::publishScreen>(video, venc, false),
         {"pubish screen[%lld] in room: %s"}, {},
         {"can not pubish screen[%lld] in room: %s in loop, room is not existed"}},
        {"subscribeScreen", Sub, true,
         [=](R& m, const std::string& r) { return m.subscribeScreen(r, "user-d", "stream-d", decode); },
         reachesWithNewId<&Room::subscribeScreen>(std::string("user-d"), std::string("stream-d"), decode),
         {"subscribe screen[%lld] form user: %s stream: %s in room: %s", {kId, "user-d", "stream-d", kRoom}},
         Text{"subscribe screen[%lld] form user: %s stream: %s decode_type: %d in room: %s in loop",
              {kId, "user-d", "stream-d", "2", kRoom}},
         {"can not subscribe screen[%lld] in room: %s in loop, room is not existed"}},
        {"updateAudioConsumer", G, false,
         [=](R& m, const std::string& r) { return m.updateAudioConsumer(r, p, audio), p; },
         reaches<&Room::updateAudioConsumer>(p, audio),
         {"update audio consumer for publish[%lld] in room: %s"},
         Text{"update audio consumer for publish[%lld] in room: %s in loop"},
         // The one warning the table leaves to us: its id and room id.
         {"can not update audio consumer for publish[%lld] in room: %s in loop, room is not existed"}},
        {"updateVideoConsumer", G, false,
         [=](R& m, const std::string& r) { return m.updateVideoConsumer(r, p, video), p; },
         reaches<&Room::updateVideoConsumer>(p, video),
         {"update video consumer for publish[%lld] in room: %s"}, {},
         {"can not update video consumer for publish[%lld] in room: %s in loop, room is not existed"}},
        {"updateVideoCodec", G, false,
         [=](R& m, const std::string& r) { return m.updateVideoCodec(r, p, venc, Middle), p; },
         reaches<&Room::updateVideoEncodeParam>(p, venc, Middle),
         {"update video codec for publish[%lld] in room: %s"},
         Text{"update video codec param for publish[%lld] in room: %s in loop"},
         {"can not update video codec param for publish[%lld] in room: %s in loop, room is not existed"}},
        {"updateScreenCodec", G, false,
         [=](R& m, const std::string& r) { return m.updateScreenCodec(r, p, venc), p; },
         reaches<&Room::updateScreenEncodeParam>(p, venc),
         {"update screen codec for publish[%lld] in room: %s"},
         Text{"update screen codec param for publish[%lld] in room: %s in loop"},
         {"can not update screen codec param for publish[%lld] in room: %s in loop, room is not existed"}},
        {"switchSimulcast", G, false,
         [=](R& m, const std::string& r) { return m.switchSimulcast(r, s, Small), s; },
         reaches<&Room::switchSimulcast>(s, Small),
         {"switch simulcast: %d for subscribe[%lld] in room: %s", {"3", kId, kRoom}}, {},
         {"can not switch simulcast: %d for subscribe[%lld] in room: %s in loop, room is not existed",
          {"3", kId, kRoom}}},
        {"unpublishAudio", G, true, [=](R& m, const std::string& r) { return m.unpublishAudio(r, p), p; },
         reaches<&Room::unpublishAudio>(p), {"unpublish audio[%lld] in room: %s"}, {},
         {"can not unpublish audio[%lld] in room: %s in loop, room is not existed"}},
        {"unsubscribeAudio", G, false, [=](R& m, const std::string& r) { return m.unsubscribeAudio(r, s), s; },
         reaches<&Room::unsubscribeAudio>(s), {"unsubscribe audio[%lld] in room: %s"}, {},
         {"can not unsubscribe audio[%lld] in room: %s in loop, room is not existed"}},
        {"unpublishVideo", G, true, [=](R& m, const std::string& r) { return m.unpublishVideo(r, p), p; },
         reaches<&Room::unpublishVideo>(p), {"unpublish video[%lld] in room: %s"}, {},
         {"can not unpublish video[%lld] in room: %s in loop, room is not existed"}},
        {"unsubscribeVideo", G, false, [=](R& m, const std::string& r) { return m.unsubscribeVideo(r, s), s; },
         reaches<&Room::unsubscribeVideo>(s), {"unsubscribe video[%lld] in room: %s"}, {},
         {"can not unsubscribe video[%lld] in room: %s in loop, room is not existed"}},
        {"updateVideoDecodeType", G, false,
         [=](R& m, const std::string& r) { return m.updateVideoDecodeType(r, s, decode), s; },
         reaches<&Room::updateVideoDecodeType>(s, decode),
         {"update video[%lld] decode type: %d in room: %s", {kId, "2", kRoom}}, {},
         {"can not update video[%lld] decode type in room: %s in loop, room is not existed"}},
        {"updateScreenDecodeType", G, false,
         [=](R& m, const std::string& r) { return m.updateScreenDecodeType(r, s, decode), s; },
         reaches<&Room::updateScreenDecodeType>(s, decode),
         {"update screen[%lld] decode type: %d in room: %s", {kId, "2", kRoom}}, {},
         {"can not update screen[%lld] decode type in room: %s in loop, room is not existed"}},
        {"unpublishScreen", G, false, [=](R& m, const std::string& r) { return m.unpublishScreen(r, p), p; },
         reaches<&Room::unpublishScreen>(p), {"unpublish screen[%lld] in room: %s"}, {},
         {"can not unpublish screen[%lld] in room: %s in loop, room is not existed"}},
        {"unsubscribeScreen", G, false, [=](R& m, const std::string& r) { return m.unsubscribeScreen(r, s), s; },
         reaches<&Room::unsubscribeScreen>(s), {"unsubscribe screen[%lld] in room: %s"}, {},
         {"can not unsubscribe screen[%lld] in room: %s in loop, room is not existed"}},
        {"mixSubAudio", G, false, [=](R& m, const std::string& r) { return m.mixSubAudio(r, p, Music, audio), p; },
         reaches<&Room::mixSubAudio>(p, Music, audio),
         {"mix sub audio: %d into audio[%lld] in room: %s", {"1", kId, kRoom}}, {},
         {"can not mix sub audio: %d into audio[%lld] in room: %s in loop, room is not existed", {"1", kId, kRoom}}},
        {"unmixSubAudio", G, false, [=](R& m, const std::string& r) { return m.unmixSubAudio(r, p, Music), p; },
         reaches<&Room::unmixSubAudio>(p, Music),
         {"unmix sub audio: %d from audio[%lld] in room: %s", {"1", kId, kRoom}}, {},
         {"can not unmix sub audio: %d from audio[%lld] in room: %s in loop, room is not existed", {"1", kId, kRoom}}},
        {"enableMiddleVideo", G, false,
         [=](R& m, const std::string& r) { return m.enableMiddleVideo(r, p, venc, video), p; },
         reaches<&Room::enableMiddleVideo>(p, venc, video),
         {"enable middle video for video[%lld] in room: %s"}, {},
         {"can not enable middle video for video[%lld] in room: %s in loop, room is not existed"}},
        {"disableMiddleVideo", G, false, [=](R& m, const std::string& r) { return m.disableMiddleVideo(r, p), p; },
         reaches<&Room::disableMiddleVideo>(p), {"disable middle video for video[%lld] in room: %s"}, {},
         {"can not disable middle video for video[%lld] in room: %s in loop, room is not existed"}},
        {"enableSmallVideo", G, false,
         [=](R& m, const std::string& r) { return m.enableSmallVideo(r, p, venc, video), p; },
         reaches<&Room::enableSmallVideo>(p, venc, video),
         {"enable small video for video[%lld] in room: %s"}, {},
         {"can not enable small video for video[%lld] in room: %s in loop, room is not existed"}},
        {"disableSmallVideo", G, false, [=](R& m, const std::string& r) { return m.disableSmallVideo(r, p), p; },
         reaches<&Room::disableSmallVideo>(p), {"disable small video for video[%lld] in room: %s"}, {},
         {"can not disable small video for video[%lld] in room: %s in loop, room is not existed"}},
        {"enableAudioProcessedFrameAcquisition", G, false,
         [=](R& m, const std::string& r) { return m.enableAudioProcessedFrameAcquisition(r, p, true), p; },
         reaches<&Room::enableAudioProcessedFrameAcquisition>(p, true),
         {"enable : %d audio process frame acquisition for audio[%lld] in room: %s", {"1", kId, kRoom}},
         Text{"enable: %d audio processed frame acquisition for audio[%lld] in room: %s in loop", {"1", kId, kRoom}},
         {"can not enable audio processed frame acquisition for audio[%lld] in room: %s in loop, room is not existed"}},
        {"changeApmConfig", G, false, [=](R& m, const std::string& r) { return m.changeApmConfig(r, p, apm), p; },
         reaches<&Room::changeApmConfig>(p, apm), {"change local audio apm config for pubish[%lld] in room: %s"}, {},
         {"can not change local audio apm config for pubish[%lld] in room: %s in loop, room is not existed"}},
        {"muteLocalAudio", G, false, [=](R& m, const std::string& r) { return m.muteLocalAudio(r, p, true), p; },
         reaches<&Room::muteLocalAudio>(p, true), {"mute local audio for pubish[%lld] in room: %s"}, {},
         {"can not mute local audio for pubish[%lld] in room: %s in loop, room is not existed"}},
        {"muteLocalVideo", G, false, [=](R& m, const std::string& r) { return m.muteLocalVideo(r, p, false), p; },
         reaches<&Room::muteLocalVideo>(p, false), {"mute local video for pubish[%lld] in room: %s"}, {},
         {"can not mute local video for pubish[%lld] in room: %s in loop, room is not existed"}},
        {"MuteLocalScreen", G, false, [=](R& m, const std::string& r) { return m.MuteLocalScreen(r, p, true), p; },
         reaches<&Room::muteLocalScreen>(p, true), {"mute local screen for pubish[%lld] in room: %s"}, {},
         {"can not mute local screen for pubish[%lld] in room: %s in loop, room is not existed"}},
        {"pauseScreen", G, false, [=](R& m, const std::string& r) { return m.pauseScreen(r, p), p; },
         reaches<&Room::pauseScreen>(p), {"pause screen for pubish[%lld] in room: %s"}, {},
         {"can not pause screen for pubish[%lld] in room: %s in loop, room is not existed"}},
        {"resumeScreen", G, false, [=](R& m, const std::string& r) { return m.resumeScreen(r, p), p; },
         reaches<&Room::resumeScreen>(p), {"resume screen for pubish[%lld] in room: %s"}, {},
         {"can not resume screen for pubish[%lld] in room: %s in loop, room is not existed"}},
        {"switchPermission", G, false,
         [=](R& m, const std::string& r) { return m.switchPermission(r, permission), int64_t{-1}; },
         reaches<&Room::switchPermission>(permission), {"switch permission in room: %s"}, {},
         {"can not switch permission in room: %s in loop, room is not existed"}},
        {"setLocalMainAudioVolume", G, false,
         [=](R& m, const std::string& r) { return m.setLocalMainAudioVolume(r, p, 0.75f), p; },
         reaches<&Room::setLocalMainAudioVolume>(p, 0.75f),
         {"set local main audio volume: %f for pubish[%lld] in room: %s", {"0.750000", kId, kRoom}}, {},
         {"can not set local main audio volume: %f for pubish[%lld] in room: %s in loop, room is not existed",
          {"0.750000", kId, kRoom}}},
        {"setLocalSubAudioVolume", G, false,
         [=](R& m, const std::string& r) { return m.setLocalSubAudioVolume(r, p, 1.25f), p; },
         reaches<&Room::SetSubAudioVolume>(p, 1.25f),
         {"set local sub audio volume: %f for pubish[%lld] in room: %s", {"1.250000", kId, kRoom}}, {},
         {"can not set sub main audio volume: %f for pubish[%lld] in room: %s in loop, room is not existed",
          {"1.250000", kId, kRoom}}},
        {"setSubAudioMixVolumeRatio", G, false,
         [=](R& m, const std::string& r) { return m.setSubAudioMixVolumeRatio(r, p, 0.5f), p; },
         reaches<&Room::SetSubAudioMixVolumeRatio>(p, 0.5f),
         {"set sub audio volume ratio: %f for pubish[%lld] in room: %s", {"0.500000", kId, kRoom}}, {},
         {"can not set sub audio volume ratio: %f for pubish[%lld] in room: %s in loop, room is not existed",
          {"0.500000", kId, kRoom}}},
        {"setRemoteAudioMixedVolume", G, false,
         [=](R& m, const std::string& r) { return m.setRemoteAudioMixedVolume(r, 0.25f), int64_t{-1}; },
         reaches<&Room::setRemoteAudioMixedVolume>(0.25f),
         {"set remote audio mixed volume ratio: %f in room: %s", {"0.250000", kRoom}}, {},
         {"can not et remote audio mixed volume ratio: %f in room: %s in loop, room is not existed",
          {"0.250000", kRoom}}},
        {"setRemoteAudioVolume", G, false,
         [=](R& m, const std::string& r) { return m.setRemoteAudioVolume(r, s, 1.5f), s; },
         reaches<&Room::setRemoteAudioVolume>(s, 1.5f),
         {"set remote audio volume: %f for subscribe[%lld] in room: %s", {"1.500000", kId, kRoom}}, {},
         {"can not set remote audio volume: %f for subscribe[%lld] in room: %s in loop, room is not existed",
          {"1.500000", kId, kRoom}}},
        {"setSendNetworkQosParam", G, false,
         [=](R& m, const std::string& r) { return m.setSendNetworkQosParam(r, qos), int64_t{-1}; },
         reaches<&Room::setSendNetworkQosParam>(qos), {"set send network qos param in room: %s"}, {},
         {"can notset send network qos param in room: %s in loop, room is not existed"}},
        {"enableAudioProcessModule", G, false,
         [=](R& m, const std::string& r) { return m.enableAudioProcessModule(r, false), int64_t{-1}; },
         reaches<&Room::enableAudioProcessModule>(false),
         {"enable: %d audio process modle(3A) in room: %s", {"0", kRoom}}, {},
         {"can not enable: %d audio process modle(3A) in room: %s in loop, room is not existed", {"0", kRoom}}},
        {"RefreashRemoteKeyFrame", G, false,
         [=](R& m, const std::string& r) { return m.RefreashRemoteKeyFrame(r, s), s; },
         reaches<&Room::RefreashRemoteKeyFrame>(s), {"RefreashRemoteKeyFrame video or screen[%lld] in room: %s"},
         Text{"RefreashRemoteKeyFrameInLoop video or screen[%lld] in room: %s in loop"},
         {"can not RefreashRemoteKeyFrameInLoop video or screen [%lld] in room: %s in loop, room is not existed"}},
        {"SetMediaEngineAudioRenderMute", G, false,
         [=](R& m, const std::string& r) { return m.SetMediaEngineAudioRenderMute(r, true), int64_t{-1}; },
         reaches<&Room::SetMediaEngineAudioRenderMute>(true),
         {"SetMediaEngineAudioRenderMute [%d] in room: %s", {"1", kRoom}},
         Text{"SetMediaEngineAudioRenderMuteInLoop[%d] in room: %s in loop", {"1", kRoom}},
         {"can not SetMediaEngineAudioRenderMuteInLoop vin room: %s in loop, room is not existed"}},
    };
  }

  int savedLevel_ = 0;
  // Outlives the manager, which TearDown shuts down and releases before the members are destroyed.
  std::unique_ptr<testsupport::ReferenceServer> server_;
  std::shared_ptr<RoomManager> manager_;
  // One per entered room, in the order A, B. Their report counts show whether an operation caused
  // a callback.
  std::vector<std::shared_ptr<RecordingRoomCallback>> callbacks_;
  std::thread::id loopThread_;
  // The consumers that the table passes to the manager; the checks compare their addresses, so the
  // same two objects serve as input and as expected value.
  std::shared_ptr<MarkedAudioConsumer> audio_ = std::make_shared<MarkedAudioConsumer>();
  std::shared_ptr<MarkedVideoConsumer> video_ = std::make_shared<MarkedVideoConsumer>();
  // Guards recorded_, which the loop thread fills and the test's thread empties.
  std::mutex mutex_;
  std::vector<Recorded> recorded_;
};

// Runs each row from a thread of its own against room B and checks the whole path: one recorded
// operation, on the right room and thread, with the right arguments, and one line from each side.
TEST_F(RoomManagerOperationsTest, EachOperationReachesItsRoomOperationOnceWithItsArgumentsAndWritesItsTwoLines) {
  const std::vector<Row> table = rows();
  // The two counts pin the table's size and the number of waiting operations, so a row that is
  // lost or wrongly marked cannot quietly shrink what the tests cover.
  ASSERT_EQ(table.size(), 42u);
  EXPECT_EQ(std::count_if(table.begin(), table.end(), [](const Row& row) { return row.waits; }), 5);
  record();
  // The second room entered, so an operation that fell back to the first one would be noticed.
  Room* const roomB = roomOf(kRoomB);
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    // Lives for one row, so the two lines expected below are those of this call alone.
    MediaLogCapture logs;
    int64_t id = 0;
    std::string threadName;
    std::thread::id callerThread;
    // A fresh thread each time: the caller's half registers it as "user".
    std::thread caller([&] {
      // These plain locals are written on the new thread and read after join, which orders the
      // accesses, so they need no lock.
      callerThread = std::this_thread::get_id();
      id = row.call(*manager_, kRoomB);
      threadName = logThreadName();
    });
    caller.join();
    // Comes after join, when the operation is certain to have been posted; the empty task then
    // runs behind it, and the record and the second line are there when it returns.
    drain();

    // A search for "user" that is confined to position 0, which makes this a test of the name's
    // beginning; whatever follows the prefix is left open.
    EXPECT_EQ(threadName.rfind("user", 0), 0u) << threadName;
    const std::vector<Recorded> recorded = takeRecorded();
    // Fatal, because the checks below index the first entry. Exactly one entry also rules out an
    // operation that was delivered twice.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].room, roomB);
    EXPECT_EQ(recorded[0].thread, loopThread_);
    // An empty string means a match; otherwise the text in the failure says what differed. For a
    // publish or subscribe row, this also ties the id returned to the caller to the id the room
    // received.
    EXPECT_EQ(row.check(recorded[0].operation, recorded[0].arguments, id), "");

    const std::vector<LogLine> lines = operationLines();
    ASSERT_EQ(lines.size(), 2u);
    // The caller's line comes first, since it is written before the work is posted, and each line
    // must carry the thread it belongs to.
    EXPECT_EQ(lines[0].level, kLogInfo);
    EXPECT_EQ(lines[0].message, fill(row.caller, id, kRoomB));
    EXPECT_EQ(lines[0].thread, callerThread);
    EXPECT_EQ(lines[1].level, kLogInfo);
    EXPECT_EQ(lines[1].message, inLoopLine(row, id, kRoomB));
    EXPECT_EQ(lines[1].thread, loopThread_);
  }
}

// Uses the recorder as proof that nothing reached a room, and the callbacks' sizes and the room
// count, taken beforehand, as proof that nothing else changed.
TEST_F(RoomManagerOperationsTest, MissingRoomGivesItsWarningAndNothingElseAndAWaitingCallStillReturns) {
  record();
  const size_t roomCount = onLoop([this] { return manager_->roomCountInLoopForTesting(); });
  std::vector<size_t> reports;
  for (const auto& callback : callbacks_) reports.push_back(callback->size());
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    MediaLogCapture logs;
    auto call = std::async(std::launch::async, [&] { return row.call(*manager_, kAbsent); });
    // For a waiting operation this shows that the loop releases the caller even when it finds no
    // room. A release tied to the room's own work would leave the caller blocked and end in this
    // timeout.
    ASSERT_EQ(call.wait_for(kReturnBound), std::future_status::ready);
    const int64_t id = call.get();
    drain();

    EXPECT_TRUE(takeRecorded().empty());
    const std::vector<LogLine> lines = operationLines();
    // The caller's line is still written, as the calling thread does not know that the room is
    // absent; the warning then takes the place of the in-loop line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, fill(row.caller, id, kAbsent));
    EXPECT_EQ(lines[1].level, kLogWarn);
    EXPECT_EQ(lines[1].message, fill(row.missing, id, kAbsent));
  }
  // No report to any room's callback either.
  for (size_t i = 0; i < callbacks_.size(); ++i)
    EXPECT_EQ(callbacks_[i]->size(), reports[i]) << ::testing::PrintToString(callbacks_[i]->descriptions());
  // The lookup never makes a room of the missing id.
  EXPECT_EQ(onLoop([this] { return manager_->roomCountInLoopForTesting(); }), roomCount);
}

// Blocks the loop with a gate, makes each call from another thread and looks at whether the call
// comes back before the gate opens.
TEST_F(RoomManagerOperationsTest, TheFiveWaitingOperationsReturnAfterTheRoomHasRunThemTheOthersAtOnce) {
  // Atomic because the loop thread sets it while the calling thread reads it. It is cleared for
  // each row, so a run from an earlier row does not count.
  std::atomic<bool> ran{false};
  onLoop([&] { manager_->setRoomCallRecorderForTesting([&](Room&, const std::any&, const std::any&) { ran = true; }); });
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    ran = false;
    // The loop is held until the call has had its chance to return.
    CountDownLatch gate(1);
    // Posted from the test's thread, so it occupies the loop and everything posted later queues
    // behind it. The gate is a local captured by reference, and the drain at the end of the row
    // makes sure that the loop has left it.
    manager_->loop()->runInLoop([&gate] { gate.wait(); });
    auto call = std::async(std::launch::async, [&] {
      row.call(*manager_, kRoomA);
      // Read as soon as the call has returned, on the same thread, so the result says whether the
      // room had run the operation by that moment.
      return ran.load();
    });
    if (row.waits) {
      // The loop is held, so a waiting call cannot finish however long the test waits. A slow
      // machine just makes it later still, so the short bound does not cause false failures.
      EXPECT_NE(call.wait_for(std::chrono::milliseconds(20)), std::future_status::ready);
      gate.countDown();
      EXPECT_TRUE(call.get()) << "returned before the room ran it";
    } else {
      EXPECT_EQ(call.wait_for(kReturnBound), std::future_status::ready);
      // Read before the gate opens: the call came back while the loop was still held, so the room
      // cannot have run it yet.
      EXPECT_FALSE(call.get());
      gate.countDown();
    }
    drain();
    // Holds for both kinds of row: a call that returned early must still be carried out once the
    // loop is free.
    EXPECT_TRUE(ran);
  }
}

// A waiting operation called on the loop thread cannot post its work and block, since the loop
// would be waiting for itself. The expected order shows that it runs inline instead.
TEST_F(RoomManagerOperationsTest, WaitingOperationOnTheLoopThreadRunsAtOnceAheadOfQueuedTasks) {
  // Needs no lock: it is written on the loop, and the test's thread touches it only when no task
  // is outstanding.
  std::vector<std::string> order;
  onLoop([&] {
    manager_->setRoomCallRecorderForTesting([&](Room&, const std::any&, const std::any&) { order.push_back("room"); });
  });
  for (const Row& row : rows()) {
    // Takes the five waiting operations and unpublishScreen, which does not wait but must also run
    // inline when called on the loop.
    if (!row.waits && std::string(row.name) != "unpublishScreen") continue;
    SCOPED_TRACE(row.name);
    order.clear();
    for (const char* room : {kRoomA, kAbsent}) {
      onLoop([&] {
        // Queued before the call, so if the operation went through the queue as well, "queued"
        // would come ahead of "room".
        manager_->loop()->queueInLoop([&] { order.push_back("queued"); });
        row.call(*manager_, room);
        order.push_back("returned");
        return 0;
      });
      // Lets the queued task run before the next room is tried; without this, its entry could land
      // among those of the second pass.
      drain();
    }
    // Room A contributes "room", "returned", "queued". The absent room contributes "returned",
    // "queued", because no room operation is reached there.
    EXPECT_EQ(order, (std::vector<std::string>{"room", "returned", "queued", "returned", "queued"}));
  }
}

// Checks ownership across the thread hop: the caller drops its last reference while the work is
// still queued, so the posted task itself has to keep the consumer alive.
TEST_F(RoomManagerOperationsTest, ConsumerLetGoRightAfterTheCallIsAliveWhenTheRoomReceivesIt) {
  struct ConsumerRow {
    const char* name;
    // Tells which of the two consumers the operation takes, and so which one is watched and which
    // type the void pointer is cast back to.
    bool audio;
    std::function<void(RoomManager&, const std::shared_ptr<AudioConsumer>&, const std::shared_ptr<VideoConsumer>&)>
        call;
  };
  const VideoEncodeParam venc;
  const std::vector<ConsumerRow> table = {
      {"updateAudioConsumer", true, [](RoomManager& m, auto& a, auto&) { m.updateAudioConsumer(kRoomA, kPublish, a); }},
      {"mixSubAudio", true,
       [](RoomManager& m, auto& a, auto&) { m.mixSubAudio(kRoomA, kPublish, SubAudioSource::kScreenAudio, a); }},
      {"publishAudio", true,
       [](RoomManager& m, auto& a, auto&) {
         m.publishAudio(kRoomA, a, AudioSourceType::kMic, AudioEncParam{}, false, AudioProcessConfig{});
       }},
      {"updateVideoConsumer", false, [](RoomManager& m, auto&, auto& v) { m.updateVideoConsumer(kRoomA, kPublish, v); }},
      {"enableSmallVideo", false,
       [venc](RoomManager& m, auto&, auto& v) { m.enableSmallVideo(kRoomA, kPublish, venc, v); }},
      {"publishScreen", false, [venc](RoomManager& m, auto&, auto& v) { m.publishScreen(kRoomA, v, venc, false); }},
  };
  for (const ConsumerRow& row : table) {
    SCOPED_TRACE(row.name);
    auto audio = std::make_shared<MarkedAudioConsumer>();
    auto video = std::make_shared<MarkedVideoConsumer>();
    // Watches without owning. It must be made from the pointer to the marked type, because the
    // cast in the recorder turns the stored void pointer straight back into that type.
    std::weak_ptr<void> watched = row.audio ? std::weak_ptr<void>(audio) : std::weak_ptr<void>(video);
    std::string seen;
    onLoop([&] {
      manager_->setRoomCallRecorderForTesting([&](Room&, const std::any&, const std::any&) {
        // The test let go of its pointers before the task ran; the mark reads
        // from the live object.
        if (std::shared_ptr<void> alive = watched.lock()) {
          seen = row.audio ? static_cast<MarkedAudioConsumer*>(alive.get())->mark
                           : static_cast<MarkedVideoConsumer*>(alive.get())->mark;
        }
      });
    });
    CountDownLatch gate(1);
    // Holds the loop so that the operation is certain to be still queued when the pointers are
    // released below.
    manager_->loop()->runInLoop([&gate] { gate.wait(); });
    // The arguments are converted to temporary base pointers that end with this statement, so they
    // do not keep the consumer alive beyond it.
    row.call(*manager_, audio, video);
    audio.reset();
    video.reset();
    // Both of the test's references are gone and the loop is still held, so the consumer can be
    // alive only through the queued work.
    EXPECT_FALSE(watched.expired()) << "only the task holds it now";
    gate.countDown();
    drain();
    // Stays empty if the consumer was already gone when the recorder ran, so this fails both for a
    // lost object and for an operation that never arrived.
    EXPECT_EQ(seen, row.audio ? "audio consumer" : "video consumer");
    // The task, and with it the last reference, goes once it has run (the
    // loop lets a batch of tasks go after running the whole batch).
    EXPECT_TRUE(waitUntil([&] { return watched.expired(); }));
  }
}

// Mixes rooms that exist and rooms that do not, and two calling threads. If firstSubscribe is 20,
// the following subscribe calls must give 21 and 22, and the next free id is 23, whatever was
// published in between. The ids are compared relative to the first because earlier tests in the
// same process have already moved the counters.
TEST_F(RoomManagerOperationsTest, PublishAndSubscribeIdsComeFromTwoCountersWhateverTheThreadOrRoom) {
  record();
  const int64_t firstSubscribe = manager_->subscribeAudio(kAbsent, "u", "s", AudioSourceType::kMic);
  const int64_t firstPublish = manager_->publishVideo(kRoomA, video_, VideoEncodeParam{}, false);
  const int64_t secondSubscribe = manager_->subscribeVideo(kRoomA, "u", "s", SimulcastType::kBig, 0);
  int64_t secondPublish = -1;
  // Joined at once, so secondPublish is set before it is read and the order of the two publish
  // calls is fixed.
  std::thread([&] {
    secondPublish = manager_->publishAudio(kAbsent, audio_, AudioSourceType::kMic, AudioEncParam{}, false, {});
  }).join();
  const int64_t thirdSubscribe = manager_->subscribeScreen(kAbsent, "u", "s", 0);
  EXPECT_EQ(secondSubscribe, firstSubscribe + 1);
  EXPECT_EQ(thirdSubscribe, firstSubscribe + 2);
  EXPECT_EQ(secondPublish, firstPublish + 1);
  // A missing room spends its id all the same.
  EXPECT_EQ(RoomManager::newPublishId(), firstPublish + 2);
  // Three subscribe calls were made, two of them to the absent room, and each used up one id.
  EXPECT_EQ(RoomManager::newSubscribeId(), firstSubscribe + 3);
}

// With no recorder installed the operations run on the real room, which links the recorded member
// pointers of the other tests to an actual effect.
TEST_F(RoomManagerOperationsTest, WithoutTheRecorderTheRoomItselfReceivesTheCall) {
  Room* const room = roomOf(kRoomA);
  MediaLogCapture logs;
  manager_->setSendNetworkQosParam(kRoomA, NetworkQosParam{3});
  manager_->enableAudioProcessModule(kRoomA, false);
  // An unknown publication is refused by the room, in the room's own words.
  manager_->muteLocalAudio(kRoomA, kPublish, true);
  drain();
  // The room's state is read on the loop, the thread that changes it. The drain above has already
  // let the three posted operations run.
  EXPECT_EQ(onLoop([&] { return room->sendNetworkQosParam().preference; }), 3);
  EXPECT_FALSE(onLoop([&] { return room->audioProcessModuleEnabled(); }));
  // Exactly one refusal: nothing was published under this id, so the call must reach the room and
  // be turned down there once.
  EXPECT_EQ(logs.matching("room(" + std::string(kRoomA) + ") muteLocalAudio failed, not found local publication")
                .size(),
            1u);
}

// Works without the fixture because the manager has to be a plain local object. The order it fixes
// is: write the caller's line, draw the id, then fail to obtain a shared pointer, before anything
// is posted.
TEST(RoomManagerOperationsOwnershipTest, ManagerNotOwnedByASharedPointerSpendsTheLineAndTheIdAndPostsNothing) {
  MediaLogCapture logs;
  RoomManager::Options options;
  options.appId = "app-unowned";
  RoomManager manager(options);
  const int64_t before = RoomManager::newSubscribeId();
  // A waiting operation throws before it would wait.
  EXPECT_THROW(manager.subscribeAudio("room-x", "u", "s", AudioSourceType::kMic), std::bad_weak_ptr);
  // The first draw gave the value in before, the throwing call took before + 1, so the next one is
  // before + 2.
  EXPECT_EQ(RoomManager::newSubscribeId(), before + 2);
  std::vector<std::string> messages;
  for (const LogLine& line : MediaLogCapture::lines())
    if (fromOperations(line)) messages.push_back(line.message);
  // A single line, the caller's. An in-loop line or a missing-room warning would mean that work
  // had been posted after all.
  EXPECT_EQ(messages, (std::vector<std::string>{"subscribe audio[" + std::to_string(before + 1) +
                                                "] type 0 form user: u stream: s in room: room-x"}));
}

}  // namespace
}  // namespace mervo
