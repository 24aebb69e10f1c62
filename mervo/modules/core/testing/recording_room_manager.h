/*
 * Room operations all funnel into recordId(), which builds a RoomManagerCall from the arguments
 * through the add() overloads and hands it to the call log's append(). Operations that return no
 * id go there through record(), with -1 as the result. The getters log the call first, then sleep
 * for the scripted delay, and only then read the scripted answer. The scripted state sits behind
 * mutex_, so a test thread may change the script while other threads call in. An answer reflects
 * the script as it stands after the delay, not as it stood when the call was made.
 */
#pragma once

// Test support: a room manager that records every call with copies of its
// arguments and the thread it ran on, hands out ids as RoomManager does and
// answers the level and volume getters with values the test scripts.

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/core/room/room_manager.h"
#include "mervo/modules/core/room/room_manager_interface.h"
#include "mervo/modules/core/room/testing/call_log.h"

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace mervo::testing {

// One logged call, filled on the calling thread by recordId(). The same arguments are kept three
// ways: as text for comparing a whole call at once, as lists by kind for checks that need no exact
// types, and as a tuple for the arguments that have no readable text.
struct RoomManagerCall {
  // Spelled exactly as the method is, capitals included ("MuteLocalScreen"), so a lookup by name
  // must use the same spelling.
  std::string operation;
  // The arguments in the operation's order, as text: "\"r1\"", 7, ...
  std::string arguments;
  // Taken inside the call itself, so it is the caller's thread even when the log is read from
  // another one.
  std::thread::id thread;
  // The logger's name of that thread; empty when it never registered.
  std::string threadName;

  // The arguments by kind, each list in the operation's order: room ids,
  // user ids and stream ids; ids, types, flags and decode types; volumes.
  std::vector<std::string> texts;
  // A bool is stored as 1 or 0, an enum by its underlying value: subscribeVideo with layer kMiddle
  // and decode type 1 leaves {2, 1}.
  std::vector<int64_t> numbers;
  // Widened from float. 0.5f compares equal to 0.5 here, but 0.1f does not equal the double 0.1,
  // so compare such volumes with a tolerance or against the float.
  std::vector<double> values;
  // A std::tuple of copies of every argument.
  std::any tuple;
  // The id a publish or subscribe handed back; -1 for the others.
  int64_t result = -1;

  // "subscribeVideo(\"r1\", \"u1\", \"s1\", 2, 0)".
  std::string describe() const { return operation + "(" + arguments + ")"; }
};

// Lets GoogleTest print the call as readable text when an expectation fails.
inline std::ostream& operator<<(std::ostream& out, const RoomManagerCall& call) { return out << call.describe(); }

// The listener (CallLog::setListener) runs without the recorder's lock.
class RecordingRoomManager : public IRoomManager, public CallLog<RoomManagerCall> {
 public:

  // ---- Scripted answers.
  void scriptRemoteAudioLevel(int64_t subscribeId, uint32_t level) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Scripting the same id again replaces its level; ids that were never scripted answer 0.
    remoteLevels_[subscribeId] = level;
  }
  void scriptLocalMixedAudioLevel(uint32_t level) {
    std::lock_guard<std::mutex> lock(mutex_);
    localMixedLevel_ = level;
  }
  void scriptLocalMainAudioVolume(float volume) {
    std::lock_guard<std::mutex> lock(mutex_);
    localMainVolume_ = volume;
  }
  void scriptRemoteAudioMixedVolume(float volume) {
    std::lock_guard<std::mutex> lock(mutex_);
    remoteMixedVolume_ = volume;
  }
  void scriptRemoteAudioVolume(int64_t subscribeId, float volume) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept per subscription and apart from remoteMixedVolume_: scripting one leaves the other as
    // it was.
    remoteVolumes_[subscribeId] = volume;
  }
  void scriptNetworkQuality(NetQualityInfo local, std::vector<NetQualityInfo> remotes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both halves change under one lock, so a getNetworkQuality() call cannot pair the old local
    // figure with the new remote ones.
    localQuality_ = std::move(local);
    remoteQualities_ = std::move(remotes);
  }
  // How long each of the six getters takes to answer, as the room core's
  // loop would make its caller wait.
  void setAnswerDelay(std::chrono::microseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Read at the start of each wait. A getter that is already sleeping keeps the delay it began
    // with.
    answerDelay_ = delay;
  }

  // ---- Life of the manager and the room.
  void init() override { record("init"); }
  // With no arguments the text stays empty, describe() gives "deinit()" and the tuple is a
  // std::tuple<>.
  void deinit() override { record("deinit"); }
  void enterRoom(const std::string& userId, const std::string& roomId, const std::string& previousRoomId,
                 const std::vector<std::string>& serverUrls, const Permission& permission, const UserData& userData,
                 UserType userType, const std::weak_ptr<RoomCallback>& callback) override {
    // The server URLs show up in the text as a bracketed list but not in `texts`. The callback is
    // copied as a weak_ptr, so the log does not keep it alive.
    record("enterRoom", userId, roomId, previousRoomId, serverUrls, permission, userData, userType, callback);
  }
  void exitRoom(const std::string& roomId) override { record("exitRoom", roomId); }

  // ---- The six getters: recorded, delayed, answered from the script.
  void getLocalMainAudioVolume(const std::string& roomId, int64_t publishId, float* volume) override {
    // Logged before the delay, so a test can see that the call has arrived while its caller is
    // still waiting for the answer.
    record("getLocalMainAudioVolume", roomId, publishId);
    // Has to come before the lock below: waitAnswer() takes mutex_ itself, and a std::mutex cannot
    // be locked twice by one thread.
    waitAnswer();
    std::lock_guard<std::mutex> lock(mutex_);
    // A null `volume` is accepted; the call is then only logged and delayed.
    if (volume) *volume = localMainVolume_;
  }
  void getRemoteAudioMixedVolume(const std::string& roomId, float* volume) override {
    record("getRemoteAudioMixedVolume", roomId);
    waitAnswer();
    std::lock_guard<std::mutex> lock(mutex_);
    // The room id is logged but plays no part in the answer, so every room gets the same scripted
    // volume.
    if (volume) *volume = remoteMixedVolume_;
  }
  void getRemoteAudioVolume(const std::string& roomId, int64_t subscribeId, float* volume) override {
    record("getRemoteAudioVolume", roomId, subscribeId);
    waitAnswer();
    std::lock_guard<std::mutex> lock(mutex_);
    // find() rather than operator[], so asking for an unknown id adds no entry to the script.
    const auto found = remoteVolumes_.find(subscribeId);
    // An id without a script answers 0.0f, which also overwrites whatever the caller had in
    // *volume.
    if (volume) *volume = found == remoteVolumes_.end() ? 0.0f : found->second;
  }
  uint32_t getRemoteAudioLevel(const std::string& roomId, int64_t subscribeId) override {
    record("getRemoteAudioLevel", roomId, subscribeId);
    waitAnswer();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = remoteLevels_.find(subscribeId);
    // After scriptRemoteAudioLevel(7, 3), id 7 answers 3 and id 8 answers 0.
    return found == remoteLevels_.end() ? 0 : found->second;
  }
  uint32_t getLocalMixedAudioLevel(const std::string& roomId) override {
    record("getLocalMixedAudioLevel", roomId);
    waitAnswer();
    std::lock_guard<std::mutex> lock(mutex_);
    return localMixedLevel_;
  }
  void getNetworkQuality(const std::string& roomId, NetQualityInfo* local,
                         std::vector<NetQualityInfo>* remotes) override {
    record("getNetworkQuality", roomId);
    waitAnswer();
    std::lock_guard<std::mutex> lock(mutex_);
    // Either pointer may be null independently of the other. The remote list is assigned, not
    // appended to, so earlier contents of *remotes are gone.
    if (local) *local = localQuality_;
    if (remotes) *remotes = remoteQualities_;
  }

  // ---- Publish and subscribe: the id comes from RoomManager's counters.
  int64_t publishAudio(const std::string& roomId, const std::shared_ptr<AudioConsumer>& consumer,
                       AudioSourceType sourceType, const AudioEncParam& encodeParam, bool startMuted,
                       const AudioProcessConfig& processConfig) override {
    // Audio, video and screen publications all draw from newPublishId(). The counter belongs to
    // RoomManager and not to this object, so a test should compare ids with each other or with
    // `result`, not with fixed numbers.
    return recordId(RoomManager::newPublishId(), "publishAudio", roomId, consumer, sourceType, encodeParam, startMuted,
                    processConfig);
  }
  int64_t subscribeAudio(const std::string& roomId, const std::string& userId, const std::string& streamId,
                         AudioSourceType sourceType) override {
    // `texts` gets room, user and stream in that order, and the source type is the only entry in
    // `numbers`.
    return recordId(RoomManager::newSubscribeId(), "subscribeAudio", roomId, userId, streamId, sourceType);
  }
  int64_t publishVideo(const std::string& roomId, const std::shared_ptr<VideoConsumer>& consumer,
                       const VideoEncodeParam& encodeParam, bool startMuted) override {
    return recordId(RoomManager::newPublishId(), "publishVideo", roomId, consumer, encodeParam, startMuted);
  }
  int64_t subscribeVideo(const std::string& roomId, const std::string& userId, const std::string& streamId,
                         SimulcastType simulcastType, VideoDecodeType decodeType) override {
    // The layer comes before the decode type in `numbers`, following the argument order.
    return recordId(RoomManager::newSubscribeId(), "subscribeVideo", roomId, userId, streamId, simulcastType,
                    decodeType);
  }
  int64_t publishScreen(const std::string& roomId, const std::shared_ptr<VideoConsumer>& consumer,
                        const VideoEncodeParam& encodeParam, bool startMuted) override {
    return recordId(RoomManager::newPublishId(), "publishScreen", roomId, consumer, encodeParam, startMuted);
  }
  int64_t subscribeScreen(const std::string& roomId, const std::string& userId, const std::string& streamId,
                          VideoDecodeType decodeType) override {
    return recordId(RoomManager::newSubscribeId(), "subscribeScreen", roomId, userId, streamId, decodeType);
  }

  // ---- The other forwarded operations: recorded only.
  void updateAudioConsumer(const std::string& roomId, int64_t publishId,
                           const std::shared_ptr<AudioConsumer>& consumer) override {
    // The tuple holds a copy of the shared_ptr, so the consumer lives at least as long as this
    // record does. The same goes for every operation here that takes a consumer. A test that
    // checks a consumer's destruction has to let go of the records too.
    record("updateAudioConsumer", roomId, publishId, consumer);
  }
  void updateVideoConsumer(const std::string& roomId, int64_t publishId,
                           const std::shared_ptr<VideoConsumer>& consumer) override {
    record("updateVideoConsumer", roomId, publishId, consumer);
  }
  void updateVideoCodec(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam,
                        SimulcastType simulcastType) override {
    record("updateVideoCodec", roomId, publishId, encodeParam, simulcastType);
  }
  void updateScreenCodec(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam) override {
    record("updateScreenCodec", roomId, publishId, encodeParam);
  }
  void switchSimulcast(const std::string& roomId, int64_t subscribeId, SimulcastType simulcastType) override {
    record("switchSimulcast", roomId, subscribeId, simulcastType);
  }
  void unpublishAudio(const std::string& roomId, int64_t publishId) override {
    record("unpublishAudio", roomId, publishId);
  }
  void unsubscribeAudio(const std::string& roomId, int64_t subscribeId) override {
    record("unsubscribeAudio", roomId, subscribeId);
  }
  void unpublishVideo(const std::string& roomId, int64_t publishId) override {
    record("unpublishVideo", roomId, publishId);
  }
  void unsubscribeVideo(const std::string& roomId, int64_t subscribeId) override {
    record("unsubscribeVideo", roomId, subscribeId);
  }
  void updateVideoDecodeType(const std::string& roomId, int64_t subscribeId, VideoDecodeType decodeType) override {
    record("updateVideoDecodeType", roomId, subscribeId, decodeType);
  }
  void updateScreenDecodeType(const std::string& roomId, int64_t subscribeId, VideoDecodeType decodeType) override {
    record("updateScreenDecodeType", roomId, subscribeId, decodeType);
  }
  void unpublishScreen(const std::string& roomId, int64_t publishId) override {
    record("unpublishScreen", roomId, publishId);
  }
  void unsubscribeScreen(const std::string& roomId, int64_t subscribeId) override {
    record("unsubscribeScreen", roomId, subscribeId);
  }
  void mixSubAudio(const std::string& roomId, int64_t publishId, SubAudioSource subAudio,
                   const std::shared_ptr<AudioConsumer>& consumer) override {
    record("mixSubAudio", roomId, publishId, subAudio, consumer);
  }
  void unmixSubAudio(const std::string& roomId, int64_t publishId, SubAudioSource subAudio) override {
    record("unmixSubAudio", roomId, publishId, subAudio);
  }
  void enableMiddleVideo(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam,
                         const std::shared_ptr<VideoConsumer>& consumer) override {
    record("enableMiddleVideo", roomId, publishId, encodeParam, consumer);
  }
  void disableMiddleVideo(const std::string& roomId, int64_t publishId) override {
    record("disableMiddleVideo", roomId, publishId);
  }
  void enableSmallVideo(const std::string& roomId, int64_t publishId, const VideoEncodeParam& encodeParam,
                        const std::shared_ptr<VideoConsumer>& consumer) override {
    record("enableSmallVideo", roomId, publishId, encodeParam, consumer);
  }
  void disableSmallVideo(const std::string& roomId, int64_t publishId) override {
    record("disableSmallVideo", roomId, publishId);
  }
  void enableAudioProcessedFrameAcquisition(const std::string& roomId, int64_t publishId, bool enable) override {
    record("enableAudioProcessedFrameAcquisition", roomId, publishId, enable);
  }
  void changeApmConfig(const std::string& roomId, int64_t publishId,
                       const AudioProcessConfig& processConfig) override {
    record("changeApmConfig", roomId, publishId, processConfig);
  }
  void muteLocalAudio(const std::string& roomId, int64_t publishId, bool mute) override {
    // The mute flag reads "true" or "false" in the text and 1 or 0 in `numbers`.
    record("muteLocalAudio", roomId, publishId, mute);
  }
  void muteLocalVideo(const std::string& roomId, int64_t publishId, bool mute) override {
    record("muteLocalVideo", roomId, publishId, mute);
  }
  void MuteLocalScreen(const std::string& roomId, int64_t publishId, bool mute) override {
    record("MuteLocalScreen", roomId, publishId, mute);
  }
  void pauseScreen(const std::string& roomId, int64_t publishId) override { record("pauseScreen", roomId, publishId); }
  void resumeScreen(const std::string& roomId, int64_t publishId) override {
    record("resumeScreen", roomId, publishId);
  }
  void switchPermission(const std::string& roomId, const Permission& permission) override {
    record("switchPermission", roomId, permission);
  }
  void setLocalMainAudioVolume(const std::string& roomId, int64_t publishId, float volume) override {
    // std::to_string writes six decimals, so a volume of 0.5 reads "0.500000" in the text and 0.5
    // in `values`.
    record("setLocalMainAudioVolume", roomId, publishId, volume);
  }
  void setLocalSubAudioVolume(const std::string& roomId, int64_t publishId, float volume) override {
    record("setLocalSubAudioVolume", roomId, publishId, volume);
  }
  void setSubAudioMixVolumeRatio(const std::string& roomId, int64_t publishId, float ratio) override {
    record("setSubAudioMixVolumeRatio", roomId, publishId, ratio);
  }
  void setRemoteAudioMixedVolume(const std::string& roomId, float volume) override {
    record("setRemoteAudioMixedVolume", roomId, volume);
  }
  void setRemoteAudioVolume(const std::string& roomId, int64_t subscribeId, float volume) override {
    record("setRemoteAudioVolume", roomId, subscribeId, volume);
  }
  void setSendNetworkQosParam(const std::string& roomId, const NetworkQosParam& param) override {
    record("setSendNetworkQosParam", roomId, param);
  }
  void enableAudioProcessModule(const std::string& roomId, bool enable) override {
    record("enableAudioProcessModule", roomId, enable);
  }
  void RefreashRemoteKeyFrame(const std::string& roomId, int64_t subscribeId) override {
    record("RefreashRemoteKeyFrame", roomId, subscribeId);
  }
  void SetMediaEngineAudioRenderMute(const std::string& roomId, bool mute) override {
    record("SetMediaEngineAudioRenderMute", roomId, mute);
  }

 private:
  // Each argument goes into the text form and into the list of its kind.
  static void add(RoomManagerCall& call, const std::string& value) {
    // An empty string is written as a pair of quotes, so the text is no longer empty and the next
    // argument still gets its comma.
    call.arguments += separator(call) + "\"" + value + "\"";
    call.texts.push_back(value);
  }
  // Chosen over the template for bool, which is an integral type and would otherwise be written as
  // "1" or "0".
  static void add(RoomManagerCall& call, bool value) {
    call.arguments += separator(call) + (value ? "true" : "false");
    call.numbers.push_back(value ? 1 : 0);
  }
  // Without this overload a float would reach the template, match neither the integral nor the
  // enum test, and end up as "{...}" with nothing in `values`.
  static void add(RoomManagerCall& call, float value) {
    call.arguments += separator(call) + std::to_string(value);
    call.values.push_back(value);
  }
  // Takes whatever the three overloads above don't match exactly, since the template fits other
  // types without a conversion. An int64_t id therefore lands here and not in the bool or float
  // overload.
  template <typename T>
  static void add(RoomManagerCall& call, const T& value) {
    // The branches must be `if constexpr`: the cast to int64_t would not compile for a structure
    // or a shared pointer, even if it never ran.
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
      const int64_t number = static_cast<int64_t>(value);
      call.arguments += separator(call) + std::to_string(number);
      call.numbers.push_back(number);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      std::string joined;
      // The first item opens with a quote, later ones with a comma before it: {"a", "b"} becomes
      // ["a", "b"], and an empty list becomes [].
      for (const std::string& text : value) joined += (joined.empty() ? "\"" : ", \"") + text + "\"";
      call.arguments += separator(call) + "[" + joined + "]";
    } else {
      // Marks the argument's place in the text. Its value can be had only from `tuple`.
      call.arguments += separator(call) + "{...}";
    }
  }
  // Looks at the text built so far, so add() has to call it before appending its own argument.
  static std::string separator(const RoomManagerCall& call) { return call.arguments.empty() ? "" : ", "; }

  template <typename... Args>
  void record(const char* operation, const Args&... args) {
    // -1 marks a call that hands no id back.
    recordId(-1, operation, args...);
  }
  // The comma fold below runs add() from left to right, which is what keeps the text and the lists
  // in the operation's argument order. The caller draws the id beforehand, so the logged and the
  // returned id are the same.
  template <typename... Args>
  int64_t recordId(int64_t id, const char* operation, const Args&... args) {
    RoomManagerCall call;
    call.operation = operation;
    (add(call, args), ...);
    // make_tuple stores decayed copies, so reading them back needs the exact value types:
    // muteLocalAudio is a std::tuple<std::string, int64_t, bool>. std::any also demands that every
    // argument type can be copied.
    call.tuple = std::make_tuple(args...);
    call.thread = std::this_thread::get_id();
    call.threadName = logThreadName();
    call.result = id;
    // mutex_ is not held here, so code that append() runs on this thread can call the script
    // setters without blocking on itself.
    append(call);
    return id;
  }
  // Copies the delay under the lock and sleeps after releasing it. Sleeping with the lock held
  // would stall the script setters and make getters on other threads wait one after the other.
  void waitAnswer() {
    std::chrono::microseconds delay;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      delay = answerDelay_;
    }
    // The default of zero, or a negative delay, answers at once.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  }

  // Guards the script fields below. They are touched only by the setters, the getters and
  // waitAnswer().
  mutable std::mutex mutex_;
  // Keyed by subscribe id alone; the room id is not part of the key.
  std::map<int64_t, uint32_t> remoteLevels_;
  uint32_t localMixedLevel_ = 0;
  float localMainVolume_ = 0.0f;
  float remoteMixedVolume_ = 0.0f;
  std::map<int64_t, float> remoteVolumes_;
  NetQualityInfo localQuality_;
  std::vector<NetQualityInfo> remoteQualities_;
  std::chrono::microseconds answerDelay_{0};
};

}  // namespace mervo::testing
