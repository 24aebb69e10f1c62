#include "mervo/mervo_sdk/src/nq_rtc_local_record.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/src/nq_rtc_local_record_test_support.h"
#include "mervo/modules/sink/multi_audio_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <unistd.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::PushAudioSource;
using testing::PushVideoSource;
using testing::RecorderCall;
using testing::RecorderLog;

class LocalRecordTest : public ::testing::Test {
 protected:
  // Also called by hand inside the table-driven tests: it replaces both the log and the adapter,
  // so each case starts with no recorded calls and with empty slots.
  void SetUp() override {
    log = std::make_shared<RecorderLog>();
    record = std::make_shared<NqRTCLocalRecord>("rec", testing::recordingFactory(log));
    record->createLocalConsumers();
  }
  std::shared_ptr<RecorderLog> log;
  std::shared_ptr<NqRTCLocalRecord> record;
};

TEST_F(LocalRecordTest, VideoFramesBecomeRecordsOfTheirKindAndRate) {
  // The order matters: the two remote values come last, so a comparison with kRemoteCamera tells
  // remote bindings from local ones.
  enum Binding { kLocalCamera, kLocalScreen, kRemoteCamera, kRemoteScreen };
  struct Case {
    const char* name;
    Binding binding;
    int32_t format;
    int32_t rate;
    int32_t kind;
    int32_t pixel;
    int32_t fps;
  };
  // After the format and rate delivered come the expected kind, pixel code and frame rate. The
  // second row has rate 0 and expects 30, which is kDefaultFrameRate; the other rates pass through
  // unchanged.
  const Case cases[] = {
      {"a 15 fps camera is pushed at 15", kLocalCamera, kVideoFormatI420, 15, 0, 0, 15},
      {"a frame without a rate is pushed at 30", kLocalCamera, kVideoFormatI420, 0, 0, 0, 30},
      {"the screen share is video kind 1", kLocalScreen, kVideoFormatI420, 10, 1, 0, 10},
      {"a remote camera is kind 0 under the remote user", kRemoteCamera, kVideoFormatI420, 25, 0, 0, 25},
      {"a remote screen is kind 1 under the remote user", kRemoteScreen, kVideoFormatI420, 5, 1, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fresh fixture the second camera case would find the slot still bound to the first
    // case's source, and its own source would be ignored.
    SetUp();
    auto source = std::make_shared<PushVideoSource>();
    const std::string user = c.binding >= kRemoteCamera ? "bob" : "me";
    // A remote source binds only to a user already added, so this has to come before the switch.
    if (c.binding >= kRemoteCamera) record->addRemoteUser(user);
    switch (c.binding) {
      case kLocalCamera: record->setLocalVideoSource(user, source); break;
      case kLocalScreen: record->setLocalScreenSource(user, source); break;
      case kRemoteCamera: record->setRemoteVideoSource(user, source); break;
      case kRemoteScreen: record->setRemoteScreenSource(user, source); break;
    }
    source->deliverI420(64, 48, c.rate);
    const auto pushes = log->of("PushVideoFrame");
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].userId, user);
    EXPECT_EQ(pushes[0].kind, c.kind);
    EXPECT_EQ(pushes[0].format, c.pixel);
    EXPECT_EQ(pushes[0].fps, c.fps);
    // I420 holds a full luma plane and two quarter-size chroma planes: 64 * 48 = 3072 bytes plus 2
    // * 768 makes 4608.
    EXPECT_EQ(pushes[0].size, 64 * 48 * 3 / 2);
  }
}

// Runs the three local audio slots and the mixed remote audio through one recorder and checks the
// user and kind each is recorded under.
TEST_F(LocalRecordTest, AudioEntryPointsRecordTheirKinds) {
  auto mic = std::make_shared<PushAudioSource>();
  auto music = std::make_shared<PushAudioSource>();
  auto screen = std::make_shared<PushAudioSource>();
  record->setLocalMicAudioSource("me", mic);
  record->setLocalMusicAudioSource("me", music);
  record->setLocalScreenAudioSource("me", screen);
  mic->deliver10ms();
  music->deliver10ms();
  screen->deliver10ms();
  // 1920 bytes are 10 ms in the recorder's format: 480 sample pairs of 4 bytes each at 48 kHz.
  std::vector<uint8_t> mixed(1920, 0);
  MERVOAudioFrame frame;
  frame.data = mixed.data();
  frame.length = static_cast<uint32_t>(mixed.size());
  // The kind passed in is 4, yet the mix is expected as kind 3 (kAudioMix), so the argument does
  // not decide the recorded kind. The null user id falls back to the adapter's own "rec".
  record->onAudioFrame(4, &frame, nullptr);
  record->onAudioFrame(4, &frame, "other");
  std::vector<std::pair<std::string, int32_t>> seen;
  for (const RecorderCall& call : log->of("PushAudioFrame")) {
    seen.emplace_back(call.userId, call.kind);
    EXPECT_EQ(call.size, 1920);
    // The mix states 16-bit PCM; the consumers' frames state no format.
    EXPECT_EQ(call.format, call.kind == 3 ? 0 : 99);
  }
  // The order is that of the deliveries above, which also shows that each push happened within its
  // delivering call.
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"me", 0}, {"me", 1}, {"me", 2}, {"rec", 3}, {"other", 3}};
  EXPECT_EQ(seen, expected);
}

// The recorder reads every byte as 48 kHz stereo 16-bit: audio stating
// another rate or layout, or a length that splits a sample pair, would be
// misread for the rest of the file, and is refused.
TEST_F(LocalRecordTest, OnlyAudioOfTheRecordersFormatIsRecorded) {
  struct Case {
    const char* name;
    int32_t rate;
    int32_t channels;
    int32_t length;
    bool recorded;
  };
  // Each refused row breaks one rule alone. 640, 1764 and 960 all divide by 4, so rate or channel
  // count must cause the refusal; 1922 is 480 whole pairs plus 2 bytes at an otherwise accepted
  // rate and layout.
  const Case cases[] = {
      {"48 kHz stereo is recorded as such", 48000, 2, 1920, true},
      {"a frame stating no format is taken as the recorder's", 0, 0, 1920, true},
      {"16 kHz is refused", 16000, 2, 640, false},
      {"44.1 kHz is refused", 44100, 2, 1764, false},
      {"mono is refused", 48000, 1, 960, false},
      {"a length splitting a stereo sample is refused", 48000, 2, 1922, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::vector<uint8_t> samples(static_cast<size_t>(c.length), 0);
    AudioFrame local;
    local.format_ = 1;
    local.data_ = samples.data();
    local.length_ = c.length;
    local.sample_rate_ = c.rate;
    local.channels_ = c.channels;
    // The same samples go in twice, here as a local frame and below as the mix, because both paths
    // must apply the same format rule.
    record->onLocalMicAudioFrame("me", &local);
    MERVOAudioFrame mixed;
    mixed.data = samples.data();
    mixed.length = static_cast<uint32_t>(c.length);
    mixed.sample_rate = static_cast<uint32_t>(c.rate);
    mixed.channel = static_cast<uint32_t>(c.channels);
    record->onAudioFrame(4, &mixed, nullptr);
    const auto pushes = log->of("PushAudioFrame");
    // An accepted case gives one push per path, hence two; a refused one must be stopped on both.
    ASSERT_EQ(pushes.size(), c.recorded ? 2u : 0u);
    for (const RecorderCall& call : pushes) {
      EXPECT_EQ(call.size, c.length);
      // The recorder is told its own fixed format even when the frame stated 0 for rate and
      // channels.
      EXPECT_EQ(call.rate, 48000);
      EXPECT_EQ(call.channels, 2);
    }
  }
}

// Walks one adapter through a chain of bindings, so the push counts add up from step to step and
// the order of the steps matters.
TEST_F(LocalRecordTest, BindingRules) {
  // A bound slot keeps its first source until it is emptied.
  auto first = std::make_shared<PushVideoSource>();
  auto second = std::make_shared<PushVideoSource>();
  record->setLocalVideoSource("me", first);
  record->setLocalVideoSource("me", second);
  // The ignored source gets no callback registered at all, so its frames are not merely filtered
  // out later.
  EXPECT_EQ(second->callbacks(), 0u);
  second->deliverI420(16, 16, 15);
  EXPECT_EQ(log->of("PushVideoFrame").size(), 0u);
  first->deliverI420(16, 16, 15);
  EXPECT_EQ(log->of("PushVideoFrame").size(), 1u);
  // A null source empties the slot and takes the callback off the old source, which lets the
  // second source bind below.
  record->setLocalVideoSource("me", nullptr);
  EXPECT_EQ(first->callbacks(), 0u);
  record->setLocalVideoSource("me", second);
  second->deliverI420(16, 16, 15);
  // One push from the first source earlier and one from the second now.
  EXPECT_EQ(log->of("PushVideoFrame").size(), 2u);

  // Remote sources bind only for users added since the last clear.
  auto remote = std::make_shared<PushVideoSource>();
  // "bob" has not been added yet, so this binding is dropped rather than kept for later; it has to
  // be repeated after addRemoteUser.
  record->setRemoteVideoSource("bob", remote);
  EXPECT_EQ(remote->callbacks(), 0u);
  record->addRemoteUser("bob");
  record->setRemoteVideoSource("bob", remote);
  EXPECT_EQ(remote->callbacks(), 1u);
  record->clearRemoteUsers();
  EXPECT_EQ(remote->callbacks(), 0u);
  EXPECT_FALSE(record->hasRemoteUser("bob"));

  // Without local consumers the five local bindings do nothing.
  record->releaseLocalConsumers();
  // The second source was still bound to the camera slot, so releasing the consumers must detach
  // it.
  EXPECT_EQ(second->callbacks(), 0u);
  auto mic = std::make_shared<PushAudioSource>();
  record->setLocalVideoSource("me", first);
  record->setLocalMicAudioSource("me", mic);
  EXPECT_EQ(first->callbacks(), 0u);
  EXPECT_EQ(mic->callbacks(), 0u);
  // New consumers start with empty slots: sources offered while there were none are not remembered
  // and must be set again.
  record->createLocalConsumers();
  record->setLocalMicAudioSource("me", mic);
  EXPECT_EQ(mic->callbacks(), 1u);
}

// Checks that each forwarder makes its recorder call in the order issued, and that the arguments
// arrive intact.
TEST_F(LocalRecordTest, ForwardersReachTheRecorder) {
  record->setConfig({"room", "/tmp/out", 640, 360, 800, 1});
  // The pairs are written out of order on purpose: std::map sorts them, so the empty key comes
  // first and "c" last. The value of "c" carries separators, a quote and a backslash to show that
  // nothing is escaped or cut on the way.
  record->setFilterOptions({{"b", "2"}, {"", "x"}, {"a", "1"}, {"c", "x:y=z'\\"}});
  NqRTCLocalRecord::RecordStartInfo info;
  info.members = {{"me", "Me", false}, {"bob", "Bob", true}};
  info.layout = 1;
  info.align = 2;
  const int32_t type = NqRTCLocalRecord::kRecordAudioVideo;
  record->start(&type, info);
  record->update(info);
  record->pause();
  record->resume();
  const int32_t kind = 1;
  record->enablePlaceHolder("bob", &kind);
  record->setPlaceHolder("bob", "/tmp/bob.png");
  record->stop();
  // Four SetFilterOption entries for one setFilterOptions call, since each pair is forwarded on
  // its own.
  const std::vector<std::string> expected = {"InitMix",  "SetFilterOption", "SetFilterOption", "SetFilterOption",
                                             "SetFilterOption", "Start", "Update", "Pause", "Resume",
                                             "EnablePlaceHold", "SetPlaceHoldPath", "Stop"};
  EXPECT_EQ(log->ops(), expected);
  EXPECT_EQ(log->of("InitMix")[0].text, "room|/tmp/out|640x360|800");
  // One call per pair, in key order, values as written; a refused pair does
  // not stop the rest.
  std::vector<std::string> options;
  for (const RecorderCall& call : log->of("SetFilterOption")) options.push_back(call.text);
  EXPECT_EQ(options, (std::vector<std::string>{"=x", "a=1", "b=2", "c=x:y=z'\\"}));
  EXPECT_EQ(log->of("Start")[0].kind, 2);
  // The second member has isScreen set, which shows up as the "/screen" suffix; the first has no
  // suffix.
  EXPECT_EQ(log->of("Start")[0].text, "layout 1 align 2: me/Me bob/Bob/screen");
  EXPECT_EQ(log->of("EnablePlaceHold")[0].kind, 1);
}

TEST_F(LocalRecordTest, MixSinkIsMadeOnceAndAfreshAfterRemoval) {
  MultiAudioSink mixer;
  record->setMultiAudioSink(&mixer);
  EXPECT_TRUE(mixer.isRegistered(MultiAudioSink::kRecordCallbackName));
  EXPECT_TRUE(record->hasMixSink());
  // Setting a mixer again while a sink exists must leave the adapter with its sink.
  record->setMultiAudioSink(&mixer);
  EXPECT_TRUE(record->hasMixSink());
  record->setMultiAudioSink(nullptr);
  EXPECT_FALSE(record->hasMixSink());
  // A second removal, with no sink left, must be harmless.
  record->setMultiAudioSink(nullptr);
  // Clears the name from the mixer by hand, so the registration check below can only be met by a
  // new registration and not by a leftover one.
  mixer.unregisterSink(MultiAudioSink::kRecordCallbackName);
  record->setMultiAudioSink(&mixer);
  EXPECT_TRUE(mixer.isRegistered(MultiAudioSink::kRecordCallbackName));
  // The mixer is local to this test and goes before the fixture's adapter does, so the adapter has
  // to let go of it first.
  record->setMultiAudioSink(nullptr);
  mixer.unregisterSink(MultiAudioSink::kRecordCallbackName);
}

// The library's lines in the SDK log.
std::mutex gLinesMutex;
// Guarded by gLinesMutex, because the log writer is global and takes lines from whichever thread
// logs.
std::vector<std::string> gLines;
// Stores a line as its level, a space and the text, so the test can check both from one string.
// The text is built from the given length and does not rely on a terminator.
void captureLine(int level, const char* data, int len) {
  std::lock_guard<std::mutex> lock(gLinesMutex);
  gLines.push_back(std::to_string(level) + " " + std::string(data, static_cast<size_t>(len)));
}

TEST(LocalRecordLogTest, LibraryLevelsAgainstTheLoggerLevel) {
  struct Case {
    const char* name;
    int32_t libraryLevel;
    int loggerLevel;
    int written;  // SDK level of the line, 0 for none
  };
  // A library level n from 0 to 3 is written once the logger level reaches n + 1: level 2 is
  // silent at logger level 2 and written at 3. Levels outside that range write nothing even at
  // logger level 6.
  const Case cases[] = {
      {"an error is written at error level", 0, 1, kLogError},
      {"a warning needs logger level 2", 1, 2, kLogWarn},
      {"info at logger level 2 writes nothing", 2, 2, 0},
      {"info at logger level 3", 2, 3, kLogInfo},
      {"debug needs logger level 4", 3, 3, 0},
      {"debug at logger level 4", 3, 4, kLogDebug},
      {"level 5 is ignored", 5, 6, 0},
      {"a negative level is ignored", -1, 6, 0},
  };
  // Writer and level are process-wide, so both are saved here and put back at the end for the
  // tests that follow.
  const XlogFunc writer = logGetWriter();
  const int level = xlogGetLevel();
  logSetWriter(&captureLine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // This lock must end with its block: the log call below runs captureLine, which takes the
      // same non-recursive mutex and would deadlock.
      std::lock_guard<std::mutex> lock(gLinesMutex);
      gLines.clear();
    }
    xlogSetLevel(c.loggerLevel);
    localRecordLogCallback(c.libraryLevel, "encoder ready");
    std::lock_guard<std::mutex> lock(gLinesMutex);
    if (c.written == 0) {
      EXPECT_TRUE(gLines.empty());
      continue;
    }
    ASSERT_EQ(gLines.size(), 1u);
    // rfind with start position 0 can match only at the beginning, so this tests the level prefix.
    EXPECT_EQ(gLines[0].rfind(std::to_string(c.written) + " ", 0), 0u) << gLines[0];
    EXPECT_NE(gLines[0].find("[BRISKO] encoder ready"), std::string::npos) << gLines[0];
  }
  logSetWriter(writer);
  xlogSetLevel(level);
}

// The application's side of the holder: what came, on which thread; the
// first error's handler may be held until the test lets it go.
class HeldRecordCallback : public NqRTCLocalRecordCallback {
 public:
  // Notes the event before blocking, so seen() already lists it while the handler is held. The
  // flag is cleared first because a promise can be set only once; a later error must pass straight
  // through.
  void onLocalRecordError(int32_t code, const char* /*message*/) override {
    note("error " + std::to_string(code));
    if (hold_) {
      hold_ = false;
      entered.set_value();
      release.get_future().wait();
    }
  }
  void onLocalRecordStarted(const char* path) override { note(std::string("started ") + path); }
  // Call before the error is raised; the hold covers one error for the life of the object.
  void holdFirstError() { hold_ = true; }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // The thread of the latest event, or a default id that matches no running thread before the
  // first one.
  std::thread::id thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_;
  }
  std::promise<void> entered;
  std::promise<void> release;

 private:
  // The lock covers just the append and is released before any hold, so the test can call seen()
  // while a handler is blocked.
  void note(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    thread_ = std::this_thread::get_id();
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::thread::id thread_;
  // Atomic because the test thread sets it while the delivering thread reads and clears it.
  std::atomic<bool> hold_{false};
};

TEST(RecordCallbackTest, EventsOutsideASlotComeInOrderOnTheHoldersThread) {
  HeldRecordCallback app;
  // Declared after the callback and so destroyed before it: the holder does not own the callback
  // it delivers to.
  RecordCallback holder(&app);
  holder.OnRecordStart("/tmp/a.mkv");
  holder.OnRecordError(-5, "disk full");
  holder.OnRecordError(-6, "write failed");
  // No deferral is open here, so the events are queued for another thread and must be waited for
  // before they are read.
  holder.waitIdle();
  EXPECT_EQ(app.seen(), (std::vector<std::string>{"started /tmp/a.mkv", "error -5", "error -6"}));
  EXPECT_NE(app.thread(), std::this_thread::get_id());
}

TEST(RecordCallbackTest, WithinASlotAnEventWaitsForTheSlotsEndOnItsThread) {
  HeldRecordCallback app;
  RecordCallback holder(&app);
  {
    // Stands for a running record slot. The event raised under it is kept until this object's
    // destructor runs at the closing brace, on this same thread, so no waitIdle is needed
    // afterwards.
    const RecordEventDeferral slot;
    holder.OnRecordError(-10002, "path check failed");
    EXPECT_TRUE(app.seen().empty());
  }
  EXPECT_EQ(app.seen(), std::vector<std::string>{"error -10002"});
  EXPECT_EQ(app.thread(), std::this_thread::get_id());
}

TEST(RecordCallbackTest, ClosingDropsTheQueuedEventsAndLetsTheRunningOneFinish) {
  HeldRecordCallback app;
  auto holder = std::make_unique<RecordCallback>(&app);
  app.holdFirstError();
  holder->OnRecordError(-1, "first");
  // Once the handler has been entered, the first event is being delivered, so the next two are
  // certain to wait in the queue behind it.
  app.entered.get_future().wait();
  holder->OnRecordError(-2, "queued");
  holder->OnRecordStart("/tmp/queued.mkv");
  // Closing does not wait for the handler still running.
  holder->close();
  holder->OnRecordError(-3, "after");
  // Only this thread lets the handler go, and it does so after close(); had close() waited for the
  // handler, the test would hang there.
  app.release.set_value();
  holder->waitIdle();
  // The two queued events and the one raised after closing must all be missing; the running one
  // was noted before it was held.
  EXPECT_EQ(app.seen(), std::vector<std::string>{"error -1"});
  // The holder goes while its thread may still be winding down.
  holder.reset();
}

// A recording destroyed while frames flow drops the frames in flight and
// never touches freed memory (run under the sanitizers).
TEST(LocalRecordLifetimeTest, DestroyedWhileFramesFlow) {
  auto camera = std::make_shared<PushVideoSource>();
  auto mic = std::make_shared<PushAudioSource>();
  auto remote = std::make_shared<PushVideoSource>();
  std::atomic<bool> running{true};
  std::thread video([&] {
    while (running) {
      camera->deliverI420(32, 32, 15);
      remote->deliverI420(32, 32, 15);
    }
  });
  std::thread audio([&] {
    while (running) mic->deliver10ms();
  });
  // The remote mix, pulled by each recording's own sink on its worker.
  MultiAudioSink mixer;
  mixer.SetPullDataCb([](AudioFrame* frame) { std::fill(frame->data_, frame->data_ + frame->length_, 0); });
  auto log = std::make_shared<RecorderLog>();
  // Counts the mix pushes of all rounds so far, since the recorders share one log; callers
  // therefore compare with an earlier count instead of with zero.
  const auto mixPushes = [&] {
    int count = 0;
    for (const RecorderCall& call : log->of("PushAudioFrame")) count += call.kind == NqRTCLocalRecord::kAudioMix;
    return count;
  };
  for (int round = 0; round < 100; ++round) {
    auto record = std::make_shared<NqRTCLocalRecord>("rec", testing::recordingFactory(log));
    record->createLocalConsumers();
    record->setLocalVideoSource("me", camera);
    record->setLocalMicAudioSource("me", mic);
    record->addRemoteUser("bob");
    record->setRemoteVideoSource("bob", remote);
    record->setMultiAudioSink(&mixer);
    mixer.refreshRunState();
    // Rounds 0, 25, 50 and 75 wait for the mix. Two are even and two odd, so both ways of tearing
    // down are tried with the mix under way.
    if (round % 25 == 0) {
      // Now and then the mix is under way when the recording goes.
      const int before = mixPushes();
      // Polls for a new mix push for at least five seconds in all before giving up, as the mix
      // arrives from another thread at its own pace.
      for (int spin = 0; spin < 5000 && mixPushes() == before; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_GT(mixPushes(), before);
    }
    if (round % 2 == 0) {
      // The conference's order; odd rounds drop the last reference directly.
      record->setMultiAudioSink(nullptr);
      record->releaseLocalConsumers();
      record->clearRemoteUsers();
    }
    // Runs the adapter's destructor while both threads go on delivering to the sources it was
    // bound to.
    record.reset();
  }
  running = false;
  video.join();
  audio.join();
  // Odd rounds never passed a null sink, so the name is cleared here, before the mixer stops.
  mixer.unregisterSink(MultiAudioSink::kRecordCallbackName);
  mixer.Stop();
  // One recorder per round, each given back exactly once: a leak would leave destroyed below 100,
  // a double release would push it above.
  EXPECT_EQ(log->created.load(), 100);
  EXPECT_EQ(log->destroyed.load(), 100);
  EXPECT_EQ(camera->callbacks(), 0u);
  EXPECT_EQ(mic->callbacks(), 0u);
  EXPECT_EQ(remote->callbacks(), 0u);
}

// The same with the library's recorder, started and writing: its destruction
// stops it while frames still arrive.
TEST(LocalRecordLifetimeTest, LibraryRecorderDestroyedWhileRecording) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("local_record_rounds_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto camera = std::make_shared<PushVideoSource>();
  auto mic = std::make_shared<PushAudioSource>();
  std::atomic<bool> running{true};
  std::thread frames([&] {
    while (running) {
      camera->deliverI420(160, 120, 15);
      mic->deliver10ms();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (int round = 0; round < 3; ++round) {
    // No factory is passed, so the adapter makes the library's own recorder.
    auto record = std::make_shared<NqRTCLocalRecord>("rec");
    record->createLocalConsumers();
    record->setConfig({"rounds", dir.string() + "/", 160, 120, 300, 0});
    record->setLocalVideoSource("me", camera);
    record->setLocalMicAudioSource("me", mic);
    const int32_t micKind = NqRTCLocalRecord::kAudioMic;
    record->addAudioUser("me", &micKind);
    NqRTCLocalRecord::RecordStartInfo info;
    info.members = {{"me", "Me", false}};
    const int32_t type = NqRTCLocalRecord::kRecordAudioVideo;
    record->start(&type, info);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // stop() is deliberately not called first; the destructor has to end a recording that is still
    // being written.
    record.reset();
  }
  running = false;
  frames.join();
  EXPECT_EQ(camera->callbacks(), 0u);
  EXPECT_EQ(mic->callbacks(), 0u);
  std::error_code ec;
  // The error_code overload reports a failed cleanup without throwing, so it cannot fail the test.
  std::filesystem::remove_all(dir, ec);
}

// Hostile sizes and rates reach the library's recorder unchanged: each ends
// in a file or in an error event through the holder, never in a crash (run
// under the sanitizers).
TEST(LocalRecordLifetimeTest, HostileConfigurationsEndInAFileOrAnError) {
  struct Case {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t bitrate;
    bool file;  // or an error event
  };
  // The last column decides both checks: true expects one file and no error event, false expects
  // an error and no file.
  const Case cases[] = {
      {"no size fails the encoder", 0, 0, 300, false},
      {"an odd size fails the encoder", 161, 121, 300, false},
      {"a negative size is refused at start", -160, -120, 300, false},
      {"a negative bit rate fails the encoder", 160, 120, -5, false},
      {"the largest size and rate record", 1920, 1080, 150000, true},
  };
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("local_record_hostile_" + std::to_string(::getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the directory left by the previous case, so the file count below belongs to this
    // case alone.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    HeldRecordCallback app;
    RecordCallback events(&app);
    auto camera = std::make_shared<PushVideoSource>();
    auto mic = std::make_shared<PushAudioSource>();
    {
      auto record = std::make_shared<NqRTCLocalRecord>("rec");
      record->createLocalConsumers();
      // Set before start, because a refused configuration may raise its error within that call.
      record->setEventCallback(&events);
      record->setConfig({"hostile", dir.string() + "/", c.width, c.height, c.bitrate, 0});
      record->setLocalVideoSource("me", camera);
      record->setLocalMicAudioSource("me", mic);
      const int32_t micKind = NqRTCLocalRecord::kAudioMic;
      record->addAudioUser("me", &micKind);
      NqRTCLocalRecord::RecordStartInfo info;
      info.members = {{"me", "Me", false}};
      const int32_t type = NqRTCLocalRecord::kRecordAudioVideo;
      record->start(&type, info);
      for (int i = 0; i < 10; ++i) {
        camera->deliverI420(160, 120, 15);
        mic->deliver10ms();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      record->stop();
      // The recorder lets go of the holder before either is destroyed; the block then ends the
      // recording before files are counted.
      record->setEventCallback(nullptr);
    }
    // Errors raised outside a slot arrive on the holder's thread, so the list is complete only
    // after this wait.
    events.waitIdle();
    const std::vector<std::string> seen = app.seen();
    bool error = false;
    // Start events may be in the list too, so only entries beginning with "error" count as
    // failure.
    for (const std::string& event : seen) error = error || event.rfind("error", 0) == 0;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files += entry.is_regular_file();
    EXPECT_EQ(files, c.file ? 1u : 0u) << ::testing::PrintToString(seen);
    EXPECT_EQ(error, !c.file) << ::testing::PrintToString(seen);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace mervo
