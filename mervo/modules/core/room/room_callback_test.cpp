/*
 * Pins down the RoomCallback contract from two sides: what a recording implementation keeps of
 * each report, and the numbers and vtable layout that separately built code depends on. The
 * recorder tests call a RecordingRoomCallback directly, then read back its calls as text or as
 * typed values. The layout test turns member pointers into slot numbers and compares them with the
 * order of declaration, and is built only for the compilers and processors named in its guard. The
 * enumeration test fixes the integers behind the argument types. The tests share no state beyond
 * small helper functions that build a fresh value on each call.
 */
#include "mervo/modules/core/room/room_callback.h"

#include "mervo/modules/core/room/testing/recording_room_callback.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mervo {
namespace {

using testing::RecordingRoomCallback;

// One row of the recorder test: call makes a single report through the interface, operation is the
// name the recorder must file it under, and description is the exact text it must produce.
struct OperationCase {
  const char* operation;
  std::function<void(RoomCallback&)> call;
  const char* description;
};

// The second field is read back later as previousRoomId. The third holds JSON with its own quotes,
// which the recorder prints as they are, without escaping them.
Participant participant() { return Participant{"u2", "room-0", "{\"userName\":\"Li\"}"}; }

// Sets just the two ids, since those are all that the recorded description of a stream shows.
Stream stream() {
  Stream s;
  s.userId = "u2";
  s.streamId = "s2";
  return s;
}

// Every operation, through the interface, is recorded with its arguments.
TEST(RecordingRoomCallbackTest, RecordsEachOfTheThirtyTwoOperationsWithItsArguments) {
  // In the expected texts strings stand in quotes, enumerations appear as their integers, and a
  // Status appears as OK or as its full error text. The comparison is letter for letter, so a
  // change to the wording of Status, spelling included, has to be repeated here.
  const OperationCase cases[] = {
      {"onError", [](RoomCallback& c) { c.onError(-100021, "exit room timeout", nullptr); },
       "onError(-100021, \"exit room timeout\", null)"},
      {"onWarning", [](RoomCallback& c) { c.onWarning(5, "w", nullptr); }, "onWarning(5, \"w\", null)"},
      {"onEnterRoom", [](RoomCallback& c) { c.onEnterRoom(Status::OK(), "uniq", 120); },
       "onEnterRoom(OK, \"uniq\", 120)"},
      {"onRoomUniqueId", [](RoomCallback& c) { c.onRoomUniqueId("uniq"); }, "onRoomUniqueId(\"uniq\")"},
      {"onExitRoom", [](RoomCallback& c) { c.onExitRoom(3); }, "onExitRoom(3)"},
      {"onPublish", [](RoomCallback& c) { c.onPublish(Status(-110011, "not entered"), 4); },
       "onPublish(Error happend, code: -110011, error info: not entered, 4)"},
      {"onSubscribe", [](RoomCallback& c) { c.onSubscribe(Status::OK(), 5); }, "onSubscribe(OK, 5)"},
      {"onRemoteUserEnterRoom", [](RoomCallback& c) { c.onRemoteUserEnterRoom("u2", participant()); },
       "onRemoteUserEnterRoom(\"u2\", {\"u2\", \"room-0\", \"{\"userName\":\"Li\"}\"})"},
      {"onRemoteUserExitRoom",
       [](RoomCallback& c) { c.onRemoteUserExitRoom("u2", ParticipantLeaveReason::kRepeatLogin); },
       "onRemoteUserExitRoom(\"u2\", 3)"},
      {"onRemoteStreamAvailable", [](RoomCallback& c) { c.onRemoteStreamAvailable("u2", stream()); },
       "onRemoteStreamAvailable(\"u2\", {\"u2\", \"s2\"})"},
      {"onRemoteStreamUnavailable", [](RoomCallback& c) { c.onRemoteStreamUnavailable("u2", "s2"); },
       "onRemoteStreamUnavailable(\"u2\", \"s2\")"},
      {"onRemoteStreamSimulcastUpdate",
       [](RoomCallback& c) {
         // Layers are printed as rid:widthxheight in the order given, so kHigh at 1280 by 720
         // becomes 1:1280x720 and kLow becomes 3:320x180.
         c.onRemoteStreamSimulcastUpdate("u2", "s2", {{crovik::SimulcastRid::kHigh, 1280, 720},
                                                      {crovik::SimulcastRid::kLow, 320, 180}});
       },
       "onRemoteStreamSimulcastUpdate(\"u2\", \"s2\", [1:1280x720, 3:320x180])"},
      {"onRemoteStreamLiveStatusUpdate",
       [](RoomCallback& c) {
         // The status is printed as eight digits, one for each flag. The three flags set here give
         // the three ones in 11000001, and the zeros show that the other flags default to false.
         LiveStatus status;
         status.hasAudio = true;
         status.audioMuted = true;
         status.videoPaused = true;
         c.onRemoteStreamLiveStatusUpdate("u2", "s2", status);
       },
       "onRemoteStreamLiveStatusUpdate(\"u2\", \"s2\", 11000001)"},
      {"onFirstRemoteVideoFrame",
       [](RoomCallback& c) { c.onFirstRemoteVideoFrame(6, SimulcastType::kMiddle, 640, 360); },
       "onFirstRemoteVideoFrame(6, 2, 640, 360)"},
      {"onFirstRemoteScreenFrame", [](RoomCallback& c) { c.onFirstRemoteScreenFrame(7, 1920, 1080); },
       "onFirstRemoteScreenFrame(7, 1920, 1080)"},
      {"onFirstRemoteAudioFrame", [](RoomCallback& c) { c.onFirstRemoteAudioFrame(8); },
       "onFirstRemoteAudioFrame(8)"},
      {"onFirstMixedAudioFrame", [](RoomCallback& c) { c.onFirstMixedAudioFrame(); }, "onFirstMixedAudioFrame()"},
      {"onSendFirstLocalVideoFrame", [](RoomCallback& c) { c.onSendFirstLocalVideoFrame(SimulcastType::kSmall); },
       "onSendFirstLocalVideoFrame(3)"},
      {"onSendFirstLocalScreenFrame", [](RoomCallback& c) { c.onSendFirstLocalScreenFrame(); },
       "onSendFirstLocalScreenFrame()"},
      {"onSendFirstLocalAudioFrame", [](RoomCallback& c) { c.onSendFirstLocalAudioFrame(); },
       "onSendFirstLocalAudioFrame()"},
      {"onSendFirstLocalScreenAudioFrame", [](RoomCallback& c) { c.onSendFirstLocalScreenAudioFrame(); },
       "onSendFirstLocalScreenAudioFrame()"},
      {"onConnectionLost", [](RoomCallback& c) { c.onConnectionLost(); }, "onConnectionLost()"},
      {"onConnectionRetry", [](RoomCallback& c) { c.onConnectionRetry(); }, "onConnectionRetry()"},
      {"onConnectionRecovery", [](RoomCallback& c) { c.onConnectionRecovery(); }, "onConnectionRecovery()"},
      {"onMediaConnectionLost", [](RoomCallback& c) { c.onMediaConnectionLost(); }, "onMediaConnectionLost()"},
      {"onMediaConnectionRetry", [](RoomCallback& c) { c.onMediaConnectionRetry(); }, "onMediaConnectionRetry()"},
      {"onMediaConnectionRecovery", [](RoomCallback& c) { c.onMediaConnectionRecovery(); },
       "onMediaConnectionRecovery()"},
      {"onPubMediaFirstConnected", [](RoomCallback& c) { c.onPubMediaFirstConnected(SourceType::kScreenAudio); },
       "onPubMediaFirstConnected(2)"},
      {"onSwitchPermission", [](RoomCallback& c) { c.onSwitchPermission(Status(-110001, "switch failed")); },
       "onSwitchPermission(Error happend, code: -110001, error info: switch failed)"},
      {"onUserPermissionUpdate",
       [](RoomCallback& c) {
         // Printed the same way with five digits: the two rights granted here give the two ones in
         // 10010, and the rest stay at their default of false.
         Permission permission;
         permission.publishAudio = true;
         permission.subscribeVideo = true;
         c.onUserPermissionUpdate("u3", permission);
       },
       "onUserPermissionUpdate(\"u3\", 10010)"},
      {"onRemoteUserAudioStreamEncoder",
       [](RoomCallback& c) { c.onRemoteUserAudioStreamEncoder("u2", AudioSourceType::kScreen, 3); },
       "onRemoteUserAudioStreamEncoder(\"u2\", 1, 3)"},
      {"onRemoteUserVideoStreamEncoder",
       [](RoomCallback& c) {
         // room_callback.h declares this enumeration with its underlying type but no enumerators,
         // so the value is made by a cast from the integer.
         c.onRemoteUserVideoStreamEncoder("u2", VideoSourceType::kScreen, static_cast<VideoCodecMainType>(3));
       },
       "onRemoteUserVideoStreamEncoder(\"u2\", 1, 3)"},
  };
  // A new operation in the interface needs a row here and a higher count, both in this check and
  // in the one after the loop.
  ASSERT_EQ(std::size(cases), 32u);
  std::set<std::string> names;
  for (const OperationCase& c : cases) {
    // Adds the operation's name to a failure message, as the checks below are shared by all rows.
    SCOPED_TRACE(c.operation);
    names.insert(c.operation);
    // A fresh recorder for each row makes "exactly one call" a meaningful check; with a shared one
    // the calls of earlier rows would pile up.
    RecordingRoomCallback recorder;
    c.call(recorder);
    const auto calls = recorder.calls();
    // Must be an ASSERT, because the next lines index calls[0]. A failure here ends the whole
    // test, so later rows do not run.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, c.operation);
    EXPECT_EQ(calls[0].describe(), c.description);
    // The recorder notes the calling thread. The call is made directly here, so that has to be the
    // test's own thread.
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
  }
  // The set drops duplicates, so 32 names from 32 rows proves that no operation was entered twice
  // in place of another.
  EXPECT_EQ(names.size(), 32u);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
// Under the Itanium C++ ABI a pointer to a virtual member holds 1 + the
// byte offset of its vtable slot.
template <typename Member>
size_t slotOf(Member member) {
  // Mirrors the two words of a member function pointer. Only the first is used; the second is
  // there so that the sizes match.
  struct Representation {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  } representation;
  // Stops the build if member pointers have another size, where the copy below would read the
  // wrong bytes.
  static_assert(sizeof(Member) == sizeof(Representation));
  // The language has no cast from a member pointer to an integer, so the bytes are copied out.
  std::memcpy(&representation, &member, sizeof representation);
  return (representation.pointer - 1) / sizeof(void*);
}

// The destructor takes the first two slots; the operations follow in their
// fixed order, which implementations built apart rely on.
TEST(RoomCallbackTest, TheThirtyTwoOperationsSitInTheirFixedOrderAfterTheDestructor) {
  using C = RoomCallback;
  // The rows follow the order of declaration in RoomCallback, because a row's index is what its
  // slot is checked against. Taking &C::name also relies on each name having one overload; a
  // second one would leave slotOf unable to deduce its type.
  const std::vector<std::pair<const char*, size_t>> slots = {
      {"onError", slotOf(&C::onError)},
      {"onWarning", slotOf(&C::onWarning)},
      {"onEnterRoom", slotOf(&C::onEnterRoom)},
      {"onRoomUniqueId", slotOf(&C::onRoomUniqueId)},
      {"onExitRoom", slotOf(&C::onExitRoom)},
      {"onPublish", slotOf(&C::onPublish)},
      {"onSubscribe", slotOf(&C::onSubscribe)},
      {"onRemoteUserEnterRoom", slotOf(&C::onRemoteUserEnterRoom)},
      {"onRemoteUserExitRoom", slotOf(&C::onRemoteUserExitRoom)},
      {"onRemoteStreamAvailable", slotOf(&C::onRemoteStreamAvailable)},
      {"onRemoteStreamUnavailable", slotOf(&C::onRemoteStreamUnavailable)},
      {"onRemoteStreamSimulcastUpdate", slotOf(&C::onRemoteStreamSimulcastUpdate)},
      {"onRemoteStreamLiveStatusUpdate", slotOf(&C::onRemoteStreamLiveStatusUpdate)},
      {"onFirstRemoteVideoFrame", slotOf(&C::onFirstRemoteVideoFrame)},
      {"onFirstRemoteScreenFrame", slotOf(&C::onFirstRemoteScreenFrame)},
      {"onFirstRemoteAudioFrame", slotOf(&C::onFirstRemoteAudioFrame)},
      {"onFirstMixedAudioFrame", slotOf(&C::onFirstMixedAudioFrame)},
      {"onSendFirstLocalVideoFrame", slotOf(&C::onSendFirstLocalVideoFrame)},
      {"onSendFirstLocalScreenFrame", slotOf(&C::onSendFirstLocalScreenFrame)},
      {"onSendFirstLocalAudioFrame", slotOf(&C::onSendFirstLocalAudioFrame)},
      {"onSendFirstLocalScreenAudioFrame", slotOf(&C::onSendFirstLocalScreenAudioFrame)},
      {"onConnectionLost", slotOf(&C::onConnectionLost)},
      {"onConnectionRetry", slotOf(&C::onConnectionRetry)},
      {"onConnectionRecovery", slotOf(&C::onConnectionRecovery)},
      {"onMediaConnectionLost", slotOf(&C::onMediaConnectionLost)},
      {"onMediaConnectionRetry", slotOf(&C::onMediaConnectionRetry)},
      {"onMediaConnectionRecovery", slotOf(&C::onMediaConnectionRecovery)},
      {"onPubMediaFirstConnected", slotOf(&C::onPubMediaFirstConnected)},
      {"onSwitchPermission", slotOf(&C::onSwitchPermission)},
      {"onUserPermissionUpdate", slotOf(&C::onUserPermissionUpdate)},
      {"onRemoteUserAudioStreamEncoder", slotOf(&C::onRemoteUserAudioStreamEncoder)},
      {"onRemoteUserVideoStreamEncoder", slotOf(&C::onRemoteUserVideoStreamEncoder)},
  };
  ASSERT_EQ(slots.size(), 32u);
  // Row 0, onError, must sit in slot 2 and row 31, the last, in slot 33. An operation inserted in
  // the middle moves all those after it, and the failure output then names each one that moved.
  for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i].second, i + 2) << slots[i].first;
}
#endif

// Both numbers are int64_t so that plain integer constants and cast enumerators fit in the same
// table; name is printed when a row fails.
struct EnumerationCase {
  const char* name;
  int64_t value;
  int64_t expected;
};

// The argument values the reports carry, as the layer above reads them.
TEST(RoomCallbackTest, ArgumentEnumerationsHaveTheirFixedValues) {
  // The scales look alike but differ, so a cast from one to another gives a wrong reason: a kick
  // is 1 as an exit reason but 2 as a leave reason, and a closed room is 2 in the first and 4 in
  // the second. Likewise screen audio is 2 as a SourceType but 1 as an AudioSourceType.
  const EnumerationCase cases[] = {
      {"own exit", kExitRoomByUser, 0},
      {"removed by the server", kExitRoomKicked, 1},
      {"room disbanded", kExitRoomDisbanded, 2},
      {"logged in elsewhere", kExitRoomRepeatLogin, 3},
      {"remote user left", static_cast<int64_t>(ParticipantLeaveReason::kLeave), 0},
      {"remote user timed out", static_cast<int64_t>(ParticipantLeaveReason::kTimeout), 1},
      {"remote user removed", static_cast<int64_t>(ParticipantLeaveReason::kKicked), 2},
      {"remote user logged in elsewhere", static_cast<int64_t>(ParticipantLeaveReason::kRepeatLogin), 3},
      {"room dissolved under a remote user", static_cast<int64_t>(ParticipantLeaveReason::kDissolved), 4},
      {"big layer", static_cast<int64_t>(SimulcastType::kBig), 1},
      {"middle layer", static_cast<int64_t>(SimulcastType::kMiddle), 2},
      {"small layer", static_cast<int64_t>(SimulcastType::kSmall), 3},
      {"microphone publication", static_cast<int64_t>(SourceType::kMicAudio), 0},
      {"camera publication", static_cast<int64_t>(SourceType::kCameraVideo), 1},
      {"screen-audio publication", static_cast<int64_t>(SourceType::kScreenAudio), 2},
      {"screen publication", static_cast<int64_t>(SourceType::kScreen), 3},
      {"mic audio source", static_cast<int64_t>(AudioSourceType::kMic), 0},
      {"screen audio source", static_cast<int64_t>(AudioSourceType::kScreen), 1},
      {"mixed audio source", static_cast<int64_t>(AudioSourceType::kMicScreenMix), 2},
      {"file audio source", static_cast<int64_t>(AudioSourceType::kFile), 3},
      {"custom audio source", static_cast<int64_t>(AudioSourceType::kCustom), 4},
      {"camera subscription's encoder", static_cast<int64_t>(VideoSourceType::kCamera), 0},
      {"screen subscription's encoder", static_cast<int64_t>(VideoSourceType::kScreen), 1},
  };
  // EXPECT lets the loop go on, so one run lists every value that changed.
  for (const EnumerationCase& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
}

// Strings go to texts, integers to numbers, and a Status or Participant to an optional of its own,
// so other tests can check arguments without parsing the description.
TEST(RecordingRoomCallbackTest, KeepsTypedArgumentsBesideTheText) {
  RecordingRoomCallback recorder;
  // A failed entry, which by the interface's contract carries an empty room id.
  recorder.onEnterRoom(Status(-3001, "no server"), "", 15);
  recorder.onRemoteUserEnterRoom("u2", participant());
  // Passing a name returns the calls of that operation alone, hence one entry although the
  // recorder holds two calls.
  const auto enter = recorder.calls("onEnterRoom");
  ASSERT_EQ(enter.size(), 1u);
  // The optional has to be checked before it is dereferenced on the next line.
  ASSERT_TRUE(enter[0].status.has_value());
  EXPECT_EQ(enter[0].status->code(), -3001);
  // The empty id is kept as an element, not left out, so the positions in texts still match the
  // arguments.
  EXPECT_EQ(enter[0].texts, std::vector<std::string>{""});
  EXPECT_EQ(enter[0].numbers, std::vector<int64_t>{15});
  const auto joined = recorder.calls("onRemoteUserEnterRoom");
  ASSERT_EQ(joined.size(), 1u);
  ASSERT_TRUE(joined[0].participant.has_value());
  EXPECT_EQ(joined[0].participant->previousRoomId, "room-0");
  // operations() lists the names across all operations in the order the calls were made.
  EXPECT_EQ(recorder.operations(), (std::vector<std::string>{"onEnterRoom", "onRemoteUserEnterRoom"}));
}

}  // namespace
}  // namespace mervo
