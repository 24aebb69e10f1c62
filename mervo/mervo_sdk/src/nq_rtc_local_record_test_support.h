/*
 * A factory built from one shared log creates recorders that make no recording: they note their
 * arguments in the log and report success, except for a filter option with an empty key or value.
 * The log is held by shared pointer, so it outlives the recorders, and it also plays the library's
 * event side by calling the installed callback on the test's thread. Frames enter at the other
 * end: a test delivers one to a push source, whose table hands it to the installed callbacks, and
 * frames pushed on to a recorder appear as log entries.
 */
#pragma once

// Test support: a stand-in of the library's mixing recorder that writes down
// every call, and local sources a test pushes frames through.

#include "brisko/record/av_record.h"
#include "mervo/mervo_sdk/src/nq_rtc_local_record.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/media_source/media_source.h"
#include "mervo/modules/media_source/push_callback_table.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo::testing {

// Field order matters: several calls below fill this by position, PushAudioFrame with all nine
// values. Swapping two int32_t fields would still compile but record values under the wrong names.
// A kind or format of -1 means the call gave none, which keeps it apart from a real 0.
struct RecorderCall {
  std::string op;
  std::string userId{};
  int32_t kind = -1;
  std::string text{};  // key=value, path, or the member list
  int32_t fps = 0;
  int32_t format = -1;
  int32_t size = 0;
  int32_t rate = 0;  // audio: what the record states
  int32_t channels = 0;
};

// Shared between the stand-in and the test, so a test can read the calls of
// a recorder the adapter already destroyed.
struct RecorderLog {
  // Guards calls. Where both locks are needed callbackMutex is taken first, as in Stop and
  // SetEventCallback; code holding this one must not then take callbackMutex.
  std::mutex mutex;
  std::vector<RecorderCall> calls;
  std::atomic<int> created{0};
  std::atomic<int> destroyed{0};
  // Raised before the entry is added, so a test polling this count can see a push that is not yet
  // in calls.
  std::atomic<int> pushes{0};
  brisko::AVRecordCallback* callback = nullptr;
  // As the library's recorder: events are raised with this lock held, and
  // Stop and SetEventCallback take it.
  std::recursive_mutex callbackMutex;
  // Run once by the next Stop before it takes the callback lock.
  std::function<void()> beforeStop;

  // An event of a running recording, raised on the calling thread as the
  // recorder's timers raise theirs.
  void raiseError(int32_t code, const std::string& message) {
    // The lock is recursive so that the callback may call Stop or SetEventCallback on this same
    // thread without blocking itself.
    std::lock_guard<std::recursive_mutex> lock(callbackMutex);
    if (callback) callback->OnRecordError(code, message);
  }

  void add(RecorderCall call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(call));
  }
  // Returns a copy, so of() and ops() walk it without the lock while other threads keep adding
  // calls.
  std::vector<RecorderCall> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  // The calls of one operation, in order.
  std::vector<RecorderCall> of(const std::string& op) {
    std::vector<RecorderCall> out;
    for (const RecorderCall& call : snapshot())
      if (call.op == op) out.push_back(call);
    return out;
  }
  // Frame pushes are left out by default because their number depends on how many frames a test
  // delivers, which would blur a comparison of the control calls.
  std::vector<std::string> ops(bool withPushes = false) {
    std::vector<std::string> out;
    for (const RecorderCall& call : snapshot())
      if (withPushes || (call.op != "PushVideoFrame" && call.op != "PushAudioFrame")) out.push_back(call.op);
    return out;
  }
};

class RecordingAVRecordMix : public brisko::AVRecordMix {
 public:
  explicit RecordingAVRecordMix(std::shared_ptr<RecorderLog> log) : log_(std::move(log)) { ++log_->created; }
  ~RecordingAVRecordMix() override { ++log_->destroyed; }

  int32_t InitMix(const brisko::AVRecordMixConfig& c) override {
    // Joins the settings with bars: room r1, path a.mp4, 640x360 and bitrate 800 give
    // "r1|a.mp4|640x360|800".
    log_->add({"InitMix", "", c.encode_type,
               c.room + "|" + c.record_path + "|" + std::to_string(c.width) + "x" + std::to_string(c.height) + "|" +
                   std::to_string(c.bitrate)});
    return 0;
  }
  int32_t SetFilterOption(const std::string& key, const std::string& value) override {
    // Logged before the check, so a refused option is visible too: key "k" with an empty value
    // records "k=" and returns -1.
    log_->add({"SetFilterOption", "", -1, key + "=" + value});
    return key.empty() || value.empty() ? -1 : 0;
  }
  int32_t Start(int32_t type, const brisko::AVRecordLayoutParam& p) override {
    log_->add({"Start", "", type, describe(p)});
    return 0;
  }
  int32_t Update(const brisko::AVRecordLayoutParam& p) override {
    log_->add({"Update", "", -1, describe(p)});
    return 0;
  }
  int32_t Pause() override { return note("Pause"); }
  int32_t Resume() override { return note("Resume"); }
  int32_t Stop() override {
    std::function<void()> hook;
    // Swapping empties beforeStop, so a second Stop does not run the hook again. The hook runs
    // with neither lock held, so it can wait for another thread that raises an event.
    hook.swap(log_->beforeStop);
    if (hook) hook();
    std::lock_guard<std::recursive_mutex> lock(log_->callbackMutex);
    return note("Stop");
  }
  int32_t SetEventCallback(brisko::AVRecordCallback* callback) override {
    {
      // Waits for an event being raised on another thread, so once this returns the previous
      // callback is no longer in use there.
      std::lock_guard<std::recursive_mutex> events(log_->callbackMutex);
      std::lock_guard<std::mutex> lock(log_->mutex);
      log_->callback = callback;
    }
    // Must stay outside the block above: add() takes the log's mutex, which is not recursive.
    log_->add({"SetEventCallback", "", -1, callback ? "set" : "null"});
    return 0;
  }
  int32_t EnablePlaceHold(const std::string& userid, int32_t type) override {
    log_->add({.op = "EnablePlaceHold", .userId = userid, .kind = type});
    return 0;
  }
  int32_t SetPlaceHoldPath(const std::string& userid, const std::string& path) override {
    log_->add({"SetPlaceHoldPath", userid, -1, path});
    return 0;
  }
  int32_t AddAudioUser(const std::string& userid, int32_t type) override {
    log_->add({.op = "AddAudioUser", .userId = userid, .kind = type});
    return 0;
  }
  int32_t RemoveAudioUser(const std::string& userid, int32_t type) override {
    log_->add({.op = "RemoveAudioUser", .userId = userid, .kind = type});
    return 0;
  }
  int32_t PushVideoFrame(const std::string& userid, int32_t type, const brisko::AVVideoFrameData& f) override {
    ++log_->pushes;
    log_->add({.op = "PushVideoFrame", .userId = userid, .kind = type, .fps = f.fps, .format = f.type, .size = f.size});
    return 0;
  }
  int32_t PushAudioFrame(const std::string& userid, int32_t type, const brisko::AVAudioFrameData& f) override {
    ++log_->pushes;
    log_->add({"PushAudioFrame", userid, type, "", 0, f.type, f.size, f.sample_rate, f.channels});
    return 0;
  }
  // The reserved calls succeed without leaving an entry in the log.
  int32_t Reserved1() override { return 0; }
  int32_t Reserved2() override { return 0; }
  int32_t Reserved3() override { return 0; }
  int32_t Reserved4() override { return 0; }
  int32_t Reserved5() override { return 0; }
  int32_t Reserved6() override { return 0; }
  int32_t Reserved7() override { return 0; }

  // One user u1 named n1 who shares a screen, with type 1 and align 0, gives "layout 1 align 0:
  // u1/n1/screen". Without users the text ends at the colon, and the order of users is kept, so a
  // reordered layout compares as different.
  static std::string describe(const brisko::AVRecordLayoutParam& p) {
    std::string out = "layout " + std::to_string(p.type) + " align " + std::to_string(p.align) + ":";
    for (const brisko::AVRecordVideoUser& user : p.video_mixer_users)
      out += " " + user.userid + "/" + user.name + (user.is_screen ? "/screen" : "");
    return out;
  }

 private:
  int32_t note(const char* op) {
    log_->add({.op = op});
    return 0;
  }
  std::shared_ptr<RecorderLog> log_;
};

// The first function creates a recorder the caller owns, the second destroys it. The captured
// shared pointer keeps the log alive as long as the factory, even if the test lets go of its own.
inline NqRTCLocalRecord::RecorderFactory recordingFactory(const std::shared_ptr<RecorderLog>& log) {
  return {[log]() -> brisko::AVRecordMix* { return new RecordingAVRecordMix(log); },
          [](brisko::AVRecordMix* recorder) { delete recorder; }};
}

// A local source a test delivers frames through, as capture would.
class PushVideoSource : public VideoSource {
 public:
  // The state calls only report success; deliver() does not look at them, so frames flow even
  // before Start or after Stop.
  Status Start() override { return Status(); }
  Status Pause() override { return Status(); }
  Status Resume() override { return Status(); }
  Status Stop() override { return Status(); }
  void SetPushMediaDataCb(VideoFrameCallback callback, const std::string& id, bool /*flag*/) override {
    table_.Install(id, std::move(callback));
  }
  void RemovePushMediaDataCb(const std::string& id) override { table_.Remove(id); }
  void deliver(const VideoFrame& frame) { table_.Deliver(&frame); }
  // A grey I420 picture at the given rate (0: the frame carries none).
  void deliverI420(int32_t width, int32_t height, int32_t rate) {
    // Full-size luma plus two quarter-size chroma planes: 640x360 takes 345600 bytes. With 0x80 in
    // all three planes the picture is mid grey.
    std::vector<uint8_t> picture(static_cast<size_t>(width * height * 3 / 2), 0x80);
    VideoFrame frame;
    frame.format_ = kVideoFormatI420;
    frame.buffer_type_ = 1;
    // The frame only points into the local buffer, which is gone when this method returns; a
    // callback that keeps the picture must copy it.
    frame.data_ = picture.data();
    frame.length_ = static_cast<int32_t>(picture.size());
    frame.width_ = width;
    frame.height_ = height;
    frame.frame_rate_ = rate;
    frame.user_frame_rate_ = rate;
    // Stamps start at 1 and rise by one per generated picture; frames passed straight to deliver()
    // keep the stamp the test gave them.
    frame.timestamp_ = ++stamp_;
    deliver(frame);
  }
  // Lets a test check that callbacks were installed and later removed.
  size_t callbacks() { return table_.size(); }

 private:
  PushCallbackTable<const VideoFrame*> table_;
  int64_t stamp_ = 0;
};

class PushAudioSource : public AudioSource {
 public:
  Status Start() override { return Status(); }
  Status Pause() override { return Status(); }
  Status Resume() override { return Status(); }
  Status Stop() override { return Status(); }
  void SetPushMediaDataCb(AudioFrameCallback callback, const std::string& id) override {
    table_.Install(id, std::move(callback));
  }
  void RemovePushMediaDataCb(const std::string& id) override { table_.Remove(id); }
  // 10 ms of 48 kHz stereo silence.
  void deliver10ms() {
    // 480 sample pairs of two 2-byte samples make 1920 bytes. As with the pictures, the buffer
    // lives only for this call.
    std::vector<uint8_t> samples(1920, 0);
    AudioFrame frame;
    frame.format_ = 1;
    frame.data_ = samples.data();
    frame.length_ = static_cast<int32_t>(samples.size());
    frame.sample_rate_ = 48000;
    frame.channels_ = 2;
    table_.Deliver(&frame);
  }
  size_t callbacks() { return table_.size(); }

 private:
  PushCallbackTable<const AudioFrame*> table_;
};

}  // namespace mervo::testing
