/*
 * Logs calls on one side and delivers events on the other, with separate locks. An interface
 * method turns its arguments into owned values, and record() appends them as a RecordedCall and
 * returns the result set for that name; calls() hands the test a snapshot to unpack. raise() puts
 * an event in a queue that a thread started by the constructor empties, calling the registered
 * callbacks without holding the queue's lock. waitForEvents() lets a test wait until the queue has
 * drained, and the destructor delivers what is still queued before it joins the thread.
 */
#pragma once

// A recording stand-in of the RTC interface for the application's tests: it
// keeps every call with copies of its arguments, and raises callback events
// to the registered callbacks on a thread named "api_cb", one at a time, in
// the order they were asked for, as the SDK does.
//
// How an argument is kept: a text as Text (null apart from ""), a bool as
// bool, an integer or enumeration as int64_t, an object pointer (view,
// callback, instance) as const void*, a record as a copy that owns its texts
// (the *Copy types below, or the record itself when it holds no text), a
// record pointer that may be null as std::optional of that copy.

#include "mervo/mervo_sdk/include/nq_rtc_cloud.h"

#include <pthread.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace testsupport {

using Text = std::optional<std::string>;

// Copies the characters, so the caller may reuse or free its buffer as soon as the call returns.
inline Text textOf(const char* text) { return text != nullptr ? Text(text) : std::nullopt; }

// Copies of the records that point to texts; the pointers in `record` are
// cleared and their texts kept beside it.
struct ParamsExtCopy {
  mervo::MERVOParamsExt record;
  // copyOf fills these by position, and they all have the same type. A changed order here without
  // the same change there would compile and mix up the texts.
  Text strSdkAppId, serverAddress, userId, userSig, strRoomId, reserved1, reserved2, privateKey, reserved3;
  // modelPath belongs to the nested apmConfig, not to the record itself.
  Text modelPath, extraJson;
  std::vector<Text> backupServers;
};
struct VideoEncParamCopy {
  mervo::MERVOVideoEncParamExt record;
  Text fmtp;
};
struct AudioEncParamCopy {
  mervo::MERVOAudioEncParamExt record;
  Text codecParam;
};
struct AudioProcessConfigCopy {
  mervo::MERVOAudioProcessConfigExt record;
  Text modelPath;
};
// The images keep their sizes; their pixels are not copied.
struct ScreenSourceCopy {
  mervo::MERVOScreenCaptureSourceInfo record;
  Text sourceName;
};
struct LocalRecordConfigCopy {
  mervo::MERVOLocalRecordConfig record;
  Text room, recordPath;
  // Key and value of each option, in the order given; either may be null.
  std::vector<std::pair<Text, Text>> filterOptions;
};
struct LocalRecordMemberCopy {
  Text userId, name;
  int32_t isScreen = 0;
};
struct LocalRecordParamsCopy {
  mervo::MERVOLocalRecordParams record;
  // Owned copies of the array that `record` pointed to; its pointer there is cleared.
  std::vector<LocalRecordMemberCopy> members;
};
struct VideoFrameCopy {
  mervo::MERVOVideoFrame record;
  // The data as it was at the time of the call, so a caller that reuses its buffer for the next
  // frame does not change it.
  std::vector<uint8_t> bytes;
};
struct AudioFrameCopy {
  mervo::MERVOAudioFrame record;
  std::vector<uint8_t> bytes;
};

inline ParamsExtCopy copyOf(const mervo::MERVOParamsExt& p) {
  // Copying the record takes over its raw pointers as well; they are cleared below once their
  // texts are held.
  ParamsExtCopy c{p,
                  textOf(p.strSdkAppId),
                  textOf(p.serverAddress),
                  textOf(p.userId),
                  textOf(p.userSig),
                  textOf(p.strRoomId),
                  textOf(p.reserved1),
                  textOf(p.reserved2),
                  textOf(p.privateKey),
                  textOf(p.reserved3),
                  textOf(p.apmConfig.modelPath),
                  textOf(p.extraJson),
                  {}};
  // A null array counts as empty whatever the count says. A null entry keeps its place: {"a",
  // null} with count 2 gives two elements, the second without a text.
  for (uint32_t i = 0; p.backupServers != nullptr && i < p.backupServerCount; ++i)
    c.backupServers.push_back(textOf(p.backupServers[i]));
  // The caller's texts may be gone by the time a test looks. A null here keeps the test from
  // following a stale pointer and sends it to the copies.
  c.record.strSdkAppId = c.record.serverAddress = c.record.userId = c.record.userSig = nullptr;
  c.record.strRoomId = c.record.reserved1 = c.record.reserved2 = c.record.privateKey = nullptr;
  c.record.reserved3 = c.record.apmConfig.modelPath = c.record.extraJson = nullptr;
  // Only the pointer is cleared; backupServerCount stays as the caller passed it and can be
  // compared with the size of the copy.
  c.record.backupServers = nullptr;
  return c;
}
inline VideoEncParamCopy copyOf(const mervo::MERVOVideoEncParamExt& p) {
  VideoEncParamCopy c{p, textOf(p.fmtp)};
  c.record.fmtp = nullptr;
  return c;
}
inline AudioEncParamCopy copyOf(const mervo::MERVOAudioEncParamExt& p) {
  AudioEncParamCopy c{p, textOf(p.codecParam)};
  c.record.codecParam = nullptr;
  return c;
}
inline AudioProcessConfigCopy copyOf(const mervo::MERVOAudioProcessConfigExt& p) {
  AudioProcessConfigCopy c{p, textOf(p.modelPath)};
  c.record.modelPath = nullptr;
  return c;
}
inline ScreenSourceCopy copyOf(const mervo::MERVOScreenCaptureSourceInfo& p) {
  ScreenSourceCopy c{p, textOf(p.sourceName)};
  c.record.sourceName = nullptr;
  c.record.thumbBGRA.buffer = c.record.iconBGRA.buffer = nullptr;
  return c;
}
inline LocalRecordConfigCopy copyOf(const mervo::MERVOLocalRecordConfig& p) {
  LocalRecordConfigCopy c{p, textOf(p.room), textOf(p.record_path), {}};
  // Handled like the backup servers: a null array gives no options, and null keys or values are
  // kept as such.
  for (uint32_t i = 0; p.filterOptions != nullptr && i < p.filterOptionCount; ++i)
    c.filterOptions.emplace_back(textOf(p.filterOptions[i].key), textOf(p.filterOptions[i].value));
  c.record.room = c.record.record_path = nullptr;
  c.record.filterOptions = nullptr;
  return c;
}
inline LocalRecordParamsCopy copyOf(const mervo::MERVOLocalRecordParams& p) {
  LocalRecordParamsCopy c{p, {}};
  // The braces fill LocalRecordMemberCopy by position: userId, name, isScreen.
  for (uint32_t i = 0; p.members != nullptr && i < p.memberCount; ++i)
    c.members.push_back({textOf(p.members[i].userId), textOf(p.members[i].name), p.members[i].is_screen});
  c.record.members = nullptr;
  return c;
}
inline VideoFrameCopy copyOf(const mervo::MERVOVideoFrame& p) {
  VideoFrameCopy c{p, {}};
  // Null data or a length of 0 leaves `bytes` empty, but record.length keeps what was passed: null
  // data with length 640 shows as 640 and no bytes.
  if (p.data != nullptr && p.length > 0) c.bytes.assign(p.data, p.data + p.length);
  c.record.data = nullptr;
  return c;
}
inline AudioFrameCopy copyOf(const mervo::MERVOAudioFrame& p) {
  AudioFrameCopy c{p, {}};
  if (p.data != nullptr && p.length > 0) c.bytes.assign(p.data, p.data + p.length);
  c.record.data = nullptr;
  return c;
}
// Records without texts are kept as they are.
template <typename Record>
  requires(!std::is_pointer_v<Record>)
Record copyOf(const Record& record) {
  // A record with an overload of its own above prefers that one, since a plain function wins over
  // a template. A new record that points to texts needs such an overload too, or it lands here and
  // keeps the caller's pointers. The constraint keeps pointers out, because a non-const pointer
  // such as MERVOVideoFrame* would otherwise match here better than below.
  return record;
}
// The type follows from the overload for the record: a MERVOVideoEncParamExt pointer gives
// std::optional<VideoEncParamCopy>. Those overloads must stand above this template, since records
// from another namespace do not lead the lookup back into this one.
template <typename Record>
auto copyOf(const Record* record) -> std::optional<decltype(copyOf(*record))> {
  if (record == nullptr) return std::nullopt;
  return copyOf(*record);
}

struct RecordedCall {
  std::string operation;
  // In the order of the interface's parameters, starting at 0.
  std::vector<std::any> args;

  template <typename T>
  const T& arg(size_t index) const {
    // Throws when the index is past the end or T is not exactly the stored type: an enumeration
    // kept as int64_t cannot be read as int32_t or as the enumeration.
    return std::any_cast<const T&>(args.at(index));
  }
  // The reference points into this call. Taken from a temporary such as calls("enterRoom")[0], it
  // ends with the statement, so keep the list in a variable first.
  const Text& text(size_t index) const { return arg<Text>(index); }
  int64_t number(size_t index) const { return arg<int64_t>(index); }
  bool flag(size_t index) const { return arg<bool>(index); }
  const void* pointer(size_t index) const { return arg<const void*>(index); }
};

class RecordingRtcCloud : public mervo::NqRTCCloud {
 public:
  // The thread starts at once and uses the mutexes, the queue and the flags, so events_ must stay
  // the last member: by then the others are constructed.
  RecordingRtcCloud() : events_([this] { runEvents(); }) {}
  ~RecordingRtcCloud() override {
    {
      std::lock_guard<std::mutex> lock(eventMutex_);
      // Set under the lock, so the change cannot fall between the thread's check of its condition
      // and its going to sleep, where the wake-up would be lost.
      stopping_ = true;
    }
    eventReady_.notify_all();
    // Events still queued are delivered first, so callbacks that are still registered must be
    // alive here. The object must not be destroyed from inside a callback, as the thread would
    // then join itself.
    events_.join();
  }
  RecordingRtcCloud(const RecordingRtcCloud&) = delete;
  RecordingRtcCloud& operator=(const RecordingRtcCloud&) = delete;

  // --- what the test reads and sets ---

  std::vector<RecordedCall> calls() const {
    // The copy is made under the lock; the test can go through it while other threads keep
    // calling.
    std::lock_guard<std::mutex> lock(callMutex_);
    return calls_;
  }
  // The calls of one operation, in order.
  std::vector<RecordedCall> calls(const std::string& operation) const {
    std::vector<RecordedCall> found;
    // The loop runs over a private copy, so moving its entries out does not disturb calls_.
    for (RecordedCall& call : calls())
      if (call.operation == operation) found.push_back(std::move(call));
    return found;
  }
  void clearCalls() {
    std::lock_guard<std::mutex> lock(callMutex_);
    calls_.clear();
  }
  std::vector<mervo::NqRTCCloudCallback*> callbacks() const {
    // The mutex is recursive, so this also works from inside a callback, where the event thread
    // already holds it.
    std::lock_guard<std::recursive_mutex> lock(registryMutex_);
    return registry_;
  }

  // What the operations with a result give back; 0 and null unless set.
  void setResult(const std::string& operation, int32_t result) {
    std::lock_guard<std::mutex> lock(callMutex_);
    // Keyed by the method's name, so overloads share a result. It matters only for methods that
    // return what record() gives; for the others the entry has no effect.
    results_[operation] = result;
  }
  // The pointer is kept, not owned: the test keeps the manager alive as long as the code under
  // test may use it.
  void setDeviceManager(mervo::NqDeviceManager* manager) { deviceManager_ = manager; }
  void setAudioEffectManager(NqRTCAudioEffectManager* manager) { audioEffectManager_ = manager; }
  void setScreenSources(std::function<mervo::NqRTCScreenCaptureSourceList*()> make) {
    std::lock_guard<std::mutex> lock(callMutex_);
    // Kept as a function and not as a list, so each getScreenCaptureSources call gets the result
    // of a new call to it.
    screenSources_ = std::move(make);
  }
  void setSdkVersion(std::string version) {
    // getSDKVersion returns a pointer into this string, so set the version before the code under
    // test asks for it.
    std::lock_guard<std::mutex> lock(callMutex_);
    sdkVersion_ = std::move(version);
  }

  // Queues one event; on "api_cb" it reaches every registered callback in
  // registration order. A callback may add or remove callbacks meanwhile.
  void raise(std::function<void(mervo::NqRTCCloudCallback&)> event) {
    {
      std::lock_guard<std::mutex> lock(eventMutex_);
      // Delivery happens later on the other thread, so the event must own what it captures or
      // refer to things that live until waitForEvents() has returned.
      pending_.push_back(std::move(event));
    }
    eventReady_.notify_all();
  }
  // Returns once every event raised so far has been delivered.
  void waitForEvents() {
    std::unique_lock<std::mutex> lock(eventMutex_);
    // An empty queue is not enough: an event leaves the queue before it runs, and delivering_
    // covers that time. Called from inside a callback this would not return, because the delivery
    // it waits for is its own caller.
    eventsDone_.wait(lock, [this] { return pending_.empty() && !delivering_; });
  }

  // --- the interface ---

  void addCallback(mervo::NqRTCCloudCallback* callback) override {
    record("addCallback", ptr(callback));
    std::lock_guard<std::recursive_mutex> lock(registryMutex_);
    // Adding null or a callback that is already registered is recorded but changes nothing, so a
    // callback added twice still gets each event once.
    if (callback != nullptr && std::find(registry_.begin(), registry_.end(), callback) == registry_.end())
      registry_.push_back(callback);
  }
  // Waits for a delivery in progress on another thread.
  void removeCallback(mervo::NqRTCCloudCallback* callback) override {
    record("removeCallback", ptr(callback));
    // The event thread holds this mutex for a whole event, so after this returns the callback gets
    // no further calls and may be deleted. A caller must not hold a lock that a callback needs, or
    // both wait for each other. From inside a callback the recursive mutex lets the call pass.
    std::lock_guard<std::recursive_mutex> lock(registryMutex_);
    // Removing a callback that was not registered leaves the registry as it is.
    registry_.erase(std::remove(registry_.begin(), registry_.end(), callback), registry_.end());
  }
  void enterRoom(const mervo::MERVOParamsExt& params, mervo::MERVOAppScene scene) override {
    // Read back as arg<ParamsExtCopy>(0) and number(1).
    record("enterRoom", copyOf(params), num(scene));
  }
  void exitRoom() override { record("exitRoom"); }
  void switchRole(mervo::MERVORoleType role) override { record("switchRole", num(role)); }
  void reserved1() override { record("reserved1"); }
  void reserved2() override { record("reserved2"); }
  void setDefaultStreamRecvMode(bool autoRecvAudio, bool autoRecvVideo) override {
    record("setDefaultStreamRecvMode", autoRecvAudio, autoRecvVideo);
  }
  mervo::NqRTCCloud* createSubInstance() override {
    record("createSubInstance");
    // There are no sub-instances here, and setResult cannot change that, since it holds numbers
    // only.
    return nullptr;
  }
  void destroySubInstance(mervo::NqRTCCloud* instance) override { record("destroySubInstance", ptr(instance)); }
  void setCustomeSignatureCallback(mervo::MERVOCustomeSignatureCallback* callback) override {
    record("setCustomeSignatureCallback", ptr(callback));
  }
  // Only the address of a view is kept; it is not looked into, so a test can pass any distinct
  // pointer.
  void startLocalPreview(void* view) override { record("startLocalPreview", ptr(view)); }
  void updateLocalView(void* view) override { record("updateLocalView", ptr(view)); }
  void stopLocalPreview() override { record("stopLocalPreview"); }
  void muteLocalVideo(bool mute) override { record("muteLocalVideo", mute); }
  void startRemoteView(const char* userId, mervo::MERVOVideoStreamType streamType, void* view) override {
    // Read back as text(0), number(1) and pointer(2).
    record("startRemoteView", textOf(userId), num(streamType), ptr(view));
  }
  void updateRemoteView(const char* userId, mervo::MERVOVideoStreamType streamType, void* view) override {
    record("updateRemoteView", textOf(userId), num(streamType), ptr(view));
  }
  void stopRemoteView(const char* userId, mervo::MERVOVideoStreamType streamType) override {
    record("stopRemoteView", textOf(userId), num(streamType));
  }
  void stopAllRemoteView() override { record("stopAllRemoteView"); }
  void muteRemoteVideoStream(const char* userId, bool mute) override {
    record("muteRemoteVideoStream", textOf(userId), mute);
  }
  void muteAllRemoteVideoStreams(bool mute) override { record("muteAllRemoteVideoStreams", mute); }
  void setVideoEncoderParam(const mervo::MERVOVideoEncParamExt& params) override {
    record("setVideoEncoderParam", copyOf(params));
  }
  void setNetworkQosParam(const mervo::MERVONetworkQosParam& params) override {
    // This record holds no text, so it is kept as its own type and read with
    // arg<mervo::MERVONetworkQosParam>(0).
    record("setNetworkQosParam", copyOf(params));
  }
  void setLocalRenderParams(const mervo::MERVORenderParams& params) override {
    record("setLocalRenderParams", copyOf(params));
  }
  void setVideoEncoderRotation(mervo::MERVOVideoRotation rotation) override {
    record("setVideoEncoderRotation", num(rotation));
  }
  void setVideoEncoderMirror(bool mirror) override { record("setVideoEncoderMirror", mirror); }
  void setRemoteRenderParams(const char* userId, mervo::MERVOVideoStreamType streamType,
                             const mervo::MERVORenderParams& params) override {
    record("setRemoteRenderParams", textOf(userId), num(streamType), copyOf(params));
  }
  void enableSmallVideoStream(bool enable, const mervo::MERVOVideoEncParamExt& params) override {
    // The parameters are recorded for `enable` false as well.
    record("enableSmallVideoStream", enable, copyOf(params));
  }
  void enableMiddleVideoStream(bool enable, const mervo::MERVOVideoEncParamExt& params) override {
    record("enableMiddleVideoStream", enable, copyOf(params));
  }
  void setRemoteVideoStreamType(const char* userId, mervo::MERVOVideoStreamType streamType) override {
    record("setRemoteVideoStreamType", textOf(userId), num(streamType));
  }
  void reserved3() override { record("reserved3"); }
  void startLocalAudio(mervo::MERVOAudioQuality quality) override { record("startLocalAudio", num(quality)); }
  void stopLocalAudio() override { record("stopLocalAudio"); }
  void muteLocalAudio(bool mute) override { record("muteLocalAudio", mute); }
  void muteRemoteAudio(const char* userId, mervo::MERVOAudioStreamType streamType, bool mute) override {
    record("muteRemoteAudio", textOf(userId), num(streamType), mute);
  }
  void muteAllRemoteAudio(bool mute) override { record("muteAllRemoteAudio", mute); }
  void setRemoteAudioVolume(const char* userId, int32_t volume) override {
    record("setRemoteAudioVolume", textOf(userId), num(volume));
  }
  void setAudioCaptureVolume(int32_t volume) override { record("setAudioCaptureVolume", num(volume)); }
  // Gives the number set with setResult, 0 by default. setAudioCaptureVolume is only recorded and
  // does not feed this value.
  int32_t getAudioCaptureVolume() override { return record("getAudioCaptureVolume"); }
  void setAudioPlayoutVolume(int32_t volume) override { record("setAudioPlayoutVolume", num(volume)); }
  int32_t getAudioPlayoutVolume() override { return record("getAudioPlayoutVolume"); }
  void enableAudioVolumeEvaluation(uint32_t intervalMs) override {
    record("enableAudioVolumeEvaluation", num(intervalMs));
  }
  void setAudioEncoderParam(const mervo::MERVOAudioEncParamExt& params) override {
    record("setAudioEncoderParam", copyOf(params));
  }
  void enableAudioCaptureVolumeAutoChange(bool enable) override {
    record("enableAudioCaptureVolumeAutoChange", enable);
  }
  void changeApmConfig(mervo::MERVOAudioType type, const mervo::MERVOAudioProcessConfigExt& config) override {
    record("changeApmConfig", num(type), copyOf(config));
  }
  mervo::NqDeviceManager* getDeviceManager() override {
    record("getDeviceManager");
    // Null until the test sets one, so code under test then sees an SDK without devices.
    return deviceManager_;
  }
  void setBeautyStyle(int32_t style) override { record("setBeautyStyle", num(style)); }
  void setDenosie(int32_t level) override { record("setDenosie", num(level)); }
  void enableRemoteScreenWatermark(bool enable, const char* text) override {
    // flag(0) and text(1); a missing text stays apart from an empty one.
    record("enableRemoteScreenWatermark", enable, textOf(text));
  }
  NqRTCAudioEffectManager* getAudioEffectManager() override {
    record("getAudioEffectManager");
    return audioEffectManager_;
  }
  void startSystemAudioLoopback() override { record("startSystemAudioLoopback"); }
  void stopSystemAudioLoopback() override { record("stopSystemAudioLoopback"); }
  void setSystemAudioLoopbackVolume(uint32_t volume) override {
    record("setSystemAudioLoopbackVolume", num(volume));
  }
  void muteLocalScreenAudio(bool mute) override { record("muteLocalScreenAudio", mute); }
  void startScreenCapture(void* view, mervo::MERVOVideoStreamType streamType,
                          const mervo::MERVOVideoEncParamExt* params) override {
    // `params` may be null, so the third argument is a std::optional<VideoEncParamCopy>, empty for
    // null, and must be read with that type.
    record("startScreenCapture", ptr(view), num(streamType), copyOf(params));
  }
  void stopScreenCapture() override { record("stopScreenCapture"); }
  void pauseScreenCapture() override { record("pauseScreenCapture"); }
  void muteScreenCapture(bool mute) override { record("muteScreenCapture", mute); }
  void resumeScreenCapture() override { record("resumeScreenCapture"); }
  mervo::NqRTCScreenCaptureSourceList* getScreenCaptureSources(const mervo::SIZE& thumbSize,
                                                               const mervo::SIZE& iconSize) override {
    record("getScreenCaptureSources", copyOf(thumbSize), copyOf(iconSize));
    std::function<mervo::NqRTCScreenCaptureSourceList*()> make;
    {
      std::lock_guard<std::mutex> lock(callMutex_);
      // Copied under the lock but called after it is released, so the function may itself use this
      // object, for example calls(), without blocking.
      make = screenSources_;
    }
    // Calling an empty std::function would throw, so an unset one gives null instead.
    return make ? make() : nullptr;
  }
  void selectScreenCaptureTarget(const mervo::MERVOScreenCaptureSourceInfo& source, const mervo::RECT& captureRect,
                                 const mervo::MERVOScreenCaptureProperty& property) override {
    // The source is kept as ScreenSourceCopy, with its name beside it; rectangle and property are
    // kept as their own types.
    record("selectScreenCaptureTarget", copyOf(source), copyOf(captureRect), copyOf(property));
  }
  void setSubStreamEncoderParam(const mervo::MERVOVideoEncParamExt& params) override {
    record("setSubStreamEncoderParam", copyOf(params));
  }
  void setSubStreamMixVolume(uint32_t volume) override { record("setSubStreamMixVolume", num(volume)); }
  void addExcludedShareWindow(int64_t windowId) override { record("addExcludedShareWindow", num(windowId)); }
  void removeExcludedShareWindow(int64_t windowId) override { record("removeExcludedShareWindow", num(windowId)); }
  void removeAllExcludedShareWindow() override { record("removeAllExcludedShareWindow"); }
  void enableCustomVideoCapture(bool enable) override { record("enableCustomVideoCapture", enable); }
  // The frame is a pointer, so it is kept as std::optional<VideoFrameCopy> with its bytes copied.
  void sendCustomVideoData(mervo::MERVOVideoFrame* frame) override { record("sendCustomVideoData", copyOf(frame)); }
  void enableCustomAudioCapture(bool enable) override { record("enableCustomAudioCapture", enable); }
  void sendCustomAudioData(mervo::MERVOAudioFrame* frame) override { record("sendCustomAudioData", copyOf(frame)); }
  int32_t setLocalVideoRenderCallback(mervo::MERVOVideoPixelFormat pixelFormat, mervo::MERVOVideoBufferType bufferType,
                                      mervo::NqRTCVideoRenderCallback* callback) override {
    return record("setLocalVideoRenderCallback", num(pixelFormat), num(bufferType), ptr(callback));
  }
  int32_t setLocalVideoRenderCallback(const mervo::MERVOVideoRenderFormat* format,
                                      mervo::NqRTCVideoRenderCallback* callback) override {
    // Same operation name as the overload above, and so the same result. The number of arguments
    // tells them apart: two here, three there.
    return record("setLocalVideoRenderCallback", copyOf(format), ptr(callback));
  }
  int32_t setRemoteVideoRenderCallback(const char* userId, mervo::MERVOVideoPixelFormat pixelFormat,
                                       mervo::MERVOVideoBufferType bufferType,
                                       mervo::NqRTCVideoRenderCallback* callback) override {
    return record("setRemoteVideoRenderCallback", textOf(userId), num(pixelFormat), num(bufferType), ptr(callback));
  }
  int32_t setRemoteVideoRenderCallback(const char* userId, const mervo::MERVOVideoRenderFormat* format,
                                       mervo::NqRTCVideoRenderCallback* callback) override {
    // Three arguments here and four in the overload above, under one name.
    return record("setRemoteVideoRenderCallback", textOf(userId), copyOf(format), ptr(callback));
  }
  int32_t setAudioFrameCallback(mervo::NqRTCAudioFrameCallback* callback) override {
    return record("setAudioFrameCallback", ptr(callback));
  }
  void enableCustomImageCapture(bool enable) override { record("enableCustomImageCapture", enable); }
  int32_t setCustomVideoCaptureFormat(mervo::MERVOVideoPixelFormat pixelFormat, mervo::MERVOVideoBufferType bufferType,
                                      mervo::NqRTCVideoFrameProcessCallback* callback) override {
    return record("setCustomVideoCaptureFormat", num(pixelFormat), num(bufferType), ptr(callback));
  }
  int32_t setLocalMicAudioFrameCallback(mervo::NqRTCAudioFramePlayCallback* callback,
                                        const mervo::MERVOAudioFrameFormat* format) override {
    // The callback comes first and the format second, as in the interface; a null format is kept
    // as an empty optional.
    return record("setLocalMicAudioFrameCallback", ptr(callback), copyOf(format));
  }
  int32_t setLocalScreenAudioFrameCallback(mervo::NqRTCAudioFramePlayCallback* callback,
                                           const mervo::MERVOAudioFrameFormat* format) override {
    return record("setLocalScreenAudioFrameCallback", ptr(callback), copyOf(format));
  }
  int32_t setRemoteMixAudioFrameCallback(mervo::NqRTCAudioFramePlayCallback* callback,
                                         const mervo::MERVOAudioFrameFormat* format) override {
    return record("setRemoteMixAudioFrameCallback", ptr(callback), copyOf(format));
  }
  int32_t setRemoteUserAudioFrameCallback(const char* userId, mervo::MERVOAudioType audioType,
                                          mervo::NqRTCAudioFramePlayCallback* callback,
                                          const mervo::MERVOAudioFrameFormat* format) override {
    // The format is the last of four arguments: read it with
    // arg<std::optional<mervo::MERVOAudioFrameFormat>>(3).
    return record("setRemoteUserAudioFrameCallback", textOf(userId), num(audioType), ptr(callback), copyOf(format));
  }
  int32_t setLocalPreProcessedMicAudioFrameCallback(mervo::NqRTCAudioFramePlayCallback* callback,
                                                    const mervo::MERVOAudioFrameFormat* format) override {
    return record("setLocalPreProcessedMicAudioFrameCallback", ptr(callback), copyOf(format));
  }
  int32_t setLocalPreProcessedScreenAudioFrameCallback(mervo::NqRTCAudioFramePlayCallback* callback,
                                                       const mervo::MERVOAudioFrameFormat* format) override {
    return record("setLocalPreProcessedScreenAudioFrameCallback", ptr(callback), copyOf(format));
  }
  void initLocalRecord(int32_t recordType, const char* userId) override {
    record("initLocalRecord", num(recordType), textOf(userId));
  }
  void destroyLocalRecord() override { record("destroyLocalRecord"); }
  void setLocalRecordConfig(const mervo::MERVOLocalRecordConfig* config) override {
    // Kept as std::optional<LocalRecordConfigCopy>, so a null configuration shows as an empty
    // optional and not as a default one.
    record("setLocalRecordConfig", copyOf(config));
  }
  void startLocalRecord(const mervo::MERVOLocalRecordParams* params) override {
    // The members are copied at this moment, so a start and a later update can be compared even
    // when the caller reuses one array.
    record("startLocalRecord", copyOf(params));
  }
  void updateLocalRecord(const mervo::MERVOLocalRecordParams* params) override {
    record("updateLocalRecord", copyOf(params));
  }
  void pauseLocalRecord() override { record("pauseLocalRecord"); }
  void resumeLocalRecord() override { record("resumeLocalRecord"); }
  void stopLocalRecord() override { record("stopLocalRecord"); }
  void setLocalRecordCallback(mervo::NqRTCLocalRecordCallback* callback) override {
    record("setLocalRecordCallback", ptr(callback));
  }
  void setLocalRecordPlaceHolder(const char* imagePath, const char* userId) override {
    // Two texts in a row: the image path is text(0), the user text(1).
    record("setLocalRecordPlaceHolder", textOf(imagePath), textOf(userId));
  }
  const char* getSDKVersion() override {
    // record() takes callMutex_ itself, so it must come before the lock below; the mutex is not
    // recursive.
    record("getSDKVersion");
    std::lock_guard<std::mutex> lock(callMutex_);
    return sdkVersion_.c_str();
  }
  void setLogLevel(int32_t level) override { record("setLogLevel", num(level)); }
  void reserved4() override { record("reserved4"); }
  void setLogDirPath(const char* path) override { record("setLogDirPath", textOf(path)); }
  void setLogCallback(mervo::NqRTCLogCallback* callback) override { record("setLogCallback", ptr(callback)); }
  void setDecodeEnable(int32_t kind, bool enable) override { record("setDecodeEnable", num(kind), enable); }
  void setParameters(const char* json) override { record("setParameters", textOf(json)); }
  void SetMediaEngineAudioRenderMute(bool mute) override { record("SetMediaEngineAudioRenderMute", mute); }

 private:
  template <typename T>
  static int64_t num(T value) {
    // The 64 bits hold signed and unsigned 32-bit values alike: uint32_t 4294967295 stays
    // 4294967295 and does not turn into -1.
    return static_cast<int64_t>(value);
  }
  // Gives all pointers one stored type. A class with several bases can have a different address
  // for each, so compare with the pointer converted to the interface type that was passed in.
  static const void* ptr(const void* pointer) { return pointer; }

  // Keeps the call; gives the result set for the operation.
  template <typename... Args>
  int32_t record(const char* operation, Args&&... args) {
    // Each argument is stored with its own plain type, so callers convert first: a bare const
    // char* would be kept as a pointer and not as a text.
    RecordedCall call{operation, {}};
    (call.args.emplace_back(std::forward<Args>(args)), ...);
    std::lock_guard<std::mutex> lock(callMutex_);
    calls_.push_back(std::move(call));
    // Looked up with find, since operator[] would add an entry for each operation called.
    auto found = results_.find(operation);
    return found != results_.end() ? found->second : 0;
  }

  // Takes one event per round. The queue's lock is held while waiting and while changing the queue
  // and flags, but not while callbacks run.
  void runEvents() {
    // Names the thread, so code running in a callback can be recognised by it; Linux allows 15
    // characters.
    pthread_setname_np(pthread_self(), "api_cb");
    std::unique_lock<std::mutex> lock(eventMutex_);
    for (;;) {
      eventReady_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      // Checked by the queue and not by stopping_, so a stop with three events queued still
      // delivers all three.
      if (pending_.empty()) return;  // stopping, nothing left
      std::function<void(mervo::NqRTCCloudCallback&)> event = std::move(pending_.front());
      pending_.pop_front();
      // Set before the lock is released; otherwise waitForEvents() could see an empty queue and
      // return while the event has yet to run.
      delivering_ = true;
      // Released so that a callback may call raise(); its event joins the end of the queue and
      // runs after this one.
      lock.unlock();
      {
        // Held for the whole event, across all callbacks; this is what makes removeCallback() on
        // another thread wait.
        std::lock_guard<std::recursive_mutex> registry(registryMutex_);
        // A copy, because a callback that adds or removes one would invalidate the iterators of
        // registry_. One added during this event gets only the next.
        const std::vector<mervo::NqRTCCloudCallback*> targets = registry_;
        for (mervo::NqRTCCloudCallback* callback : targets) {
          // One removed by an earlier callback of this event gets nothing.
          if (std::find(registry_.begin(), registry_.end(), callback) != registry_.end()) event(*callback);
        }
      }
      lock.lock();
      delivering_ = false;
      // Sent after each event; the waiters check for themselves whether more are queued.
      eventsDone_.notify_all();
    }
  }

  // Guards the calls, the results, the screen source function and the version.
  mutable std::mutex callMutex_;
  std::vector<RecordedCall> calls_;
  std::map<std::string, int32_t> results_;
  std::function<mervo::NqRTCScreenCaptureSourceList*()> screenSources_;
  std::string sdkVersion_ = "recording-stand-in";
  // Atomic in place of a lock, so the test can exchange the manager while another thread asks for
  // it.
  std::atomic<mervo::NqDeviceManager*> deviceManager_{nullptr};
  std::atomic<NqRTCAudioEffectManager*> audioEffectManager_{nullptr};

  // Recursive, because a callback runs with it held and may add or remove callbacks. It must not
  // be taken while holding callMutex_ or eventMutex_, as a callback may take either of those.
  mutable std::recursive_mutex registryMutex_;
  std::vector<mervo::NqRTCCloudCallback*> registry_;

  // Guards pending_, delivering_ and stopping_.
  std::mutex eventMutex_;
  // Wakes the event thread for a new event or the stop; eventsDone_ wakes those waiting in
  // waitForEvents().
  std::condition_variable eventReady_;
  std::condition_variable eventsDone_;
  std::deque<std::function<void(mervo::NqRTCCloudCallback&)>> pending_;
  bool delivering_ = false;
  bool stopping_ = false;
  std::thread events_;
};

}  // namespace testsupport
