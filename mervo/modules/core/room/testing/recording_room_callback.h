/*
 * Turns each room callback into a RecordedCall and adds it to the inherited CallLog. start()
 * builds the record on the calling thread, with the text form and that thread's identity; the
 * override fills in the typed fields, and finish() appends the result under the log's lock. Until
 * then the record is a local, so overlapping callbacks share nothing but the log. Tests read back
 * the text through descriptions() or the typed fields through calls(), and drainPool() lets them
 * wait for work already posted to a pool.
 */
#pragma once

// Test support: a room callback that records every call, its arguments and
// the thread it ran on.

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/modules/core/room/room_callback.h"
#include "mervo/modules/core/room/testing/call_log.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace mervo::testing {

// Holds the same call twice: as text for comparing it whole, and by kind for checking one value. A
// field the operation does not carry keeps its default, so an unset status differs from an OK one.
struct RecordedCall {
  std::string operation;
  // All arguments in the operation's order, as text: "OK", "\"u1\"", 7, ...
  std::string arguments;
  // Comparable with the id of a known worker, such as the one ServiceRoomsTest::callbackWorker()
  // returns.
  std::thread::id thread;
  // The logger's name of that thread; empty when it never registered.
  std::string threadName;

  // The arguments by kind, each list in the operation's order.
  std::optional<Status> status;
  std::vector<int64_t> numbers;    // codes, ids, elapsed time, reasons, layers, sizes, kinds, codecs
  // Raw values, without the quotes text() puts around strings in `arguments`.
  std::vector<std::string> texts;  // messages, user ids, stream ids, unique ids
  // Just the address: the record neither owns nor reads the object, so it may be gone by the time
  // a test looks. Also null for operations without this argument.
  const void* extra = nullptr;
  std::optional<Participant> participant;
  std::optional<Stream> stream;
  std::optional<Simulcast> layers;
  std::optional<LiveStatus> liveStatus;
  std::optional<Permission> permission;

  // "onPublish(OK, 7)".
  std::string describe() const { return operation + "(" + arguments + ")"; }
};

// Lets gtest print a record as "onPublish(OK, 7)" in a failure message rather than as raw bytes;
// inline because several test sources may include this header.
inline std::ostream& operator<<(std::ostream& out, const RecordedCall& call) { return out << call.describe(); }

// The name an override hands to start() is the key that count() and calls(operation) compare, so
// it must match the method's name exactly; a misspelt one would just count as 0.
class RecordingRoomCallback : public RoomCallback, public CallLog<RecordedCall> {
 public:
  void onError(int32_t code, const std::string& message, void* extra) override {
    recordMessage("onError", code, message, extra);
  }
  void onWarning(int32_t code, const std::string& message, void* extra) override {
    recordMessage("onWarning", code, message, extra);
  }
  // RoomLoopTest::awaitEnterReport() waits for a count of exactly one, so two enter reports before
  // it polls would make it run to its bound and return false.
  void onEnterRoom(const Status& result, const std::string& roomUniqueId, int32_t elapsedMs) override {
    RecordedCall call = start("onEnterRoom", result, roomUniqueId, elapsedMs);
    call.status = result;
    call.texts = {roomUniqueId};
    call.numbers = {elapsedMs};
    finish(std::move(call));
  }
  void onRoomUniqueId(const std::string& roomUniqueId) override {
    RecordedCall call = start("onRoomUniqueId", roomUniqueId);
    call.texts = {roomUniqueId};
    finish(std::move(call));
  }
  void onExitRoom(ExitRoomReason reason) override {
    RecordedCall call = start("onExitRoom", reason);
    // Compiles without a cast because ExitRoomReason converts implicitly; the scoped enums
    // elsewhere in this class need static_cast.
    call.numbers = {reason};
    finish(std::move(call));
  }
  void onPublish(const Status& result, int64_t publishId) override {
    RecordedCall call = start("onPublish", result, publishId);
    call.status = result;
    call.numbers = {publishId};
    finish(std::move(call));
  }
  void onSubscribe(const Status& result, int64_t subscribeId) override {
    RecordedCall call = start("onSubscribe", result, subscribeId);
    call.status = result;
    call.numbers = {subscribeId};
    finish(std::move(call));
  }
  void onRemoteUserEnterRoom(const std::string& userId, const Participant& participant) override {
    RecordedCall call = start("onRemoteUserEnterRoom", userId, participant);
    call.texts = {userId};
    call.participant = participant;
    finish(std::move(call));
  }
  void onRemoteUserExitRoom(const std::string& userId, ParticipantLeaveReason reason) override {
    RecordedCall call = start("onRemoteUserExitRoom", userId, reason);
    call.texts = {userId};
    call.numbers = {static_cast<int64_t>(reason)};
    finish(std::move(call));
  }
  void onRemoteStreamAvailable(const std::string& userId, const Stream& stream) override {
    RecordedCall call = start("onRemoteStreamAvailable", userId, stream);
    call.texts = {userId};
    call.stream = stream;
    finish(std::move(call));
  }
  void onRemoteStreamUnavailable(const std::string& userId, const std::string& streamId) override {
    RecordedCall call = start("onRemoteStreamUnavailable", userId, streamId);
    call.texts = {userId, streamId};
    finish(std::move(call));
  }
  void onRemoteStreamSimulcastUpdate(const std::string& userId, const std::string& streamId,
                                     const Simulcast& layers) override {
    RecordedCall call = start("onRemoteStreamSimulcastUpdate", userId, streamId, layers);
    call.texts = {userId, streamId};
    call.layers = layers;
    finish(std::move(call));
  }
  void onRemoteStreamLiveStatusUpdate(const std::string& userId, const std::string& streamId,
                                      const LiveStatus& status) override {
    RecordedCall call = start("onRemoteStreamLiveStatusUpdate", userId, streamId, status);
    call.texts = {userId, streamId};
    call.liveStatus = status;
    finish(std::move(call));
  }
  void onFirstRemoteVideoFrame(int64_t subscribeId, SimulcastType layer, int32_t width, int32_t height) override {
    RecordedCall call = start("onFirstRemoteVideoFrame", subscribeId, layer, width, height);
    // Tests index this list by position: 0 is the subscribe id, 1 the layer, 2 the width and 3 the
    // height.
    call.numbers = {subscribeId, static_cast<int64_t>(layer), width, height};
    finish(std::move(call));
  }
  void onFirstRemoteScreenFrame(int64_t subscribeId, int32_t width, int32_t height) override {
    RecordedCall call = start("onFirstRemoteScreenFrame", subscribeId, width, height);
    call.numbers = {subscribeId, width, height};
    finish(std::move(call));
  }
  void onFirstRemoteAudioFrame(int64_t subscribeId) override {
    RecordedCall call = start("onFirstRemoteAudioFrame", subscribeId);
    call.numbers = {subscribeId};
    finish(std::move(call));
  }
  // With no arguments the record's text is empty, and describe() gives "onFirstMixedAudioFrame()".
  void onFirstMixedAudioFrame() override { finish(start("onFirstMixedAudioFrame")); }
  void onSendFirstLocalVideoFrame(SimulcastType layer) override {
    RecordedCall call = start("onSendFirstLocalVideoFrame", layer);
    call.numbers = {static_cast<int64_t>(layer)};
    finish(std::move(call));
  }
  void onSendFirstLocalScreenFrame() override { finish(start("onSendFirstLocalScreenFrame")); }
  void onSendFirstLocalAudioFrame() override { finish(start("onSendFirstLocalAudioFrame")); }
  void onSendFirstLocalScreenAudioFrame() override { finish(start("onSendFirstLocalScreenAudioFrame")); }
  void onConnectionLost() override { finish(start("onConnectionLost")); }
  void onConnectionRetry() override { finish(start("onConnectionRetry")); }
  void onConnectionRecovery() override { finish(start("onConnectionRecovery")); }
  void onMediaConnectionLost() override { finish(start("onMediaConnectionLost")); }
  void onMediaConnectionRetry() override { finish(start("onMediaConnectionRetry")); }
  void onMediaConnectionRecovery() override { finish(start("onMediaConnectionRecovery")); }
  void onPubMediaFirstConnected(SourceType kind) override {
    RecordedCall call = start("onPubMediaFirstConnected", kind);
    call.numbers = {static_cast<int64_t>(kind)};
    finish(std::move(call));
  }
  void onSwitchPermission(const Status& result) override {
    RecordedCall call = start("onSwitchPermission", result);
    call.status = result;
    finish(std::move(call));
  }
  // userId comes by value here, unlike in the other callbacks; the parameter types must match the
  // base's or `override` does not compile.
  void onUserPermissionUpdate(std::string userId, const Permission& permission) override {
    RecordedCall call = start("onUserPermissionUpdate", userId, permission);
    call.texts = {userId};
    call.permission = permission;
    finish(std::move(call));
  }
  void onRemoteUserAudioStreamEncoder(const std::string& userId, AudioSourceType source,
                                      AudioCodecType codec) override {
    recordEncoder("onRemoteUserAudioStreamEncoder", userId, source, codec);
  }
  void onRemoteUserVideoStreamEncoder(const std::string& userId, VideoSourceType source,
                                      VideoCodecMainType codec) override {
    recordEncoder("onRemoteUserVideoStreamEncoder", userId, source, codec);
  }

  // The text forms of the arguments.
  static std::string text(const Status& status) { return status.toString(); }
  // Quotes keep an empty string visible as "" and a numeric id distinct from a number. Quotes
  // inside the value are not escaped.
  static std::string text(const std::string& value) { return "\"" + value + "\""; }
  // Takes void* arguments such as `extra`. A plain char pointer would land here too, since its
  // conversion to const void* beats the one to std::string, so pass text as std::string.
  static std::string text(const void* pointer) {
    if (!pointer) return "null";
    char buffer[32];
    // The form of %p depends on the platform; compare RecordedCall::extra rather than this text.
    std::snprintf(buffer, sizeof(buffer), "%p", pointer);
    return buffer;
  }
  // Limited to integers and enums so that the other argument types keep their own overloads.
  template <typename T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
  static std::string text(T value) {
    // std::to_string has no overload for a scoped enum, so an enum is shown by its number.
    if constexpr (std::is_enum_v<T>)
      return std::to_string(static_cast<int64_t>(value));
    else
      return std::to_string(value);
  }
  static std::string text(const Participant& p) {
    return "{" + text(p.userId) + ", " + text(p.previousRoomId) + ", " + text(p.userData) + "}";
  }
  static std::string text(const Stream& s) { return "{" + text(s.userId) + ", " + text(s.streamId) + "}"; }
  static std::string text(const Simulcast& layers) {
    std::string out = "[";
    for (const crovik::SimulcastLayer& layer : layers) {
      // The opening bracket makes the size 1, so the first layer gets no comma. A single layer
      // whose rid is 1, at 640 by 360, gives "[1:640x360]"; no layers give "[]".
      if (out.size() > 1) out += ", ";
      out += std::to_string(static_cast<int>(layer.rid)) + ":" + std::to_string(layer.maxWidth) + "x" +
             std::to_string(layer.maxHeight);
    }
    return out + "]";
  }
  static std::string text(const LiveStatus& s) {
    // Four audio digits, then four video digits: a stream with unmuted audio and video and no
    // other flag set reads "10001000". Changing the order changes the text tests compare against.
    return flags({s.hasAudio, s.audioMuted, s.audioFloor, s.audioPaused, s.hasVideo, s.videoMuted, s.videoFloor,
                  s.videoPaused});
  }
  static std::string text(const Permission& p) {
    // Everything allowed except control reads "11110".
    return flags({p.publishAudio, p.publishVideo, p.subscribeAudio, p.subscribeVideo, p.control});
  }

 private:
  static std::string flags(std::initializer_list<bool> values) {
    std::string out;
    for (bool value : values) out += value ? '1' : '0';
    return out;
  }

  // Must run on the callback's own thread, because it reads the current thread's id and name. The
  // arguments have to be given in the callback's order, as the text follows it.
  template <typename... Args>
  static RecordedCall start(const char* operation, const Args&... args) {
    RecordedCall call;
    call.operation = operation;
    // The comma fold visits the arguments left to right. For onPublish(OK, 7) it holds "OK" after
    // the first and "OK, 7" after the second, since a separator is added only once something is
    // there.
    std::string joined;
    ((joined += (joined.empty() ? "" : ", ") + text(args)), ...);
    call.arguments = joined;
    call.thread = std::this_thread::get_id();
    call.threadName = logThreadName();
    return call;
  }
  // Shared by onError and onWarning. Code 5 with message "m" and a null extra is described as
  // onError(5, "m", null).
  void recordMessage(const char* operation, int32_t code, const std::string& message, void* extra) {
    RecordedCall call = start(operation, code, message, extra);
    call.numbers = {code};
    call.texts = {message};
    call.extra = extra;
    finish(std::move(call));
  }
  // A template because audio and video use different enum types; numbers holds the source first,
  // then the codec.
  template <typename Source, typename Codec>
  void recordEncoder(const char* operation, const std::string& userId, Source source, Codec codec) {
    RecordedCall call = start(operation, userId, source, codec);
    call.texts = {userId};
    call.numbers = {static_cast<int64_t>(source), static_cast<int64_t>(codec)};
    finish(std::move(call));
  }
  // append() releases the lock before it runs the listener on this same thread, so a listener may
  // read the log without deadlocking, and it finds this call already there.
  void finish(RecordedCall call) { append(call); }
};

// Returns once every task posted to the pool before it has run (bounded).
inline bool drainPool(ThreadPool& pool) {
  // Shared with the task, which may still run after the wait below has given up; a promise on this
  // stack would be gone by then. The local share also means a task dropped unrun ends in a
  // timeout, not in a broken promise that would look ready.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  // A pool that refuses the task would never set the promise, so this returns at once instead of
  // waiting out the bound.
  if (!pool.run([done] { done->set_value(); })) return false;
  return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

}  // namespace mervo::testing
