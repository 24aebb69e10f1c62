#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {

// Steps the statistics thread on its manual clock and reaches the registry
// lock, as the hub's own threads see them.
class NqRTCCoreCallbackTestPeer {
 public:
  // Only a hang guard: a test never asserts on how long anything took.
  static constexpr auto kHangGuard = std::chrono::seconds(60);

  // Completes the statistics thread's current wait by moving the clock to
  // its deadline; returns the wait's span once the thread has begun its next
  // wait or ended, -1 when no wait came.
  static int64_t step(NqRTCCoreCallback& hub, ManualClock& clock) {
    // The lock is held from reading the deadline to moving the clock, so the thread cannot finish
    // this wait or begin another in between. Asking for more waits begun than ended also covers
    // the moment when the thread is busy between two waits and waitDeadline_ is still that of the
    // last one.
    std::unique_lock<std::mutex> lock(hub.waitMutex_);
    if (!hub.waitCond_.wait_for(lock, kHangGuard,
                                [&] { return hub.waitsBegun_ > hub.waitsEnded_ || hub.workEnded_; }) ||
        hub.workEnded_) {
      // A thread that has ended and one that began no wait within the guard both give -1, which
      // cannot be mistaken for a real span such as 50 or 15.
      return -1;
    }
    // Both values are copied before the clock moves, because the second wait_for lets the lock go
    // and the thread may then overwrite them for its next wait. With waitsBegun_ at 7, the step
    // returns once the count reaches 8 and gives the span of wait 7.
    const uint64_t begun = hub.waitsBegun_;
    const int64_t span = hub.waitSpan_;
    clock.setNowMs(hub.waitDeadline_);
    hub.waitCond_.notify_all();
    // What the statistics thread does between two waits, such as collecting and delivering a
    // report, is done once the next wait has begun. A caller can therefore read the journal or the
    // call count right after a step without racing that thread.
    hub.waitCond_.wait_for(lock, kHangGuard, [&] { return hub.waitsBegun_ > begun || hub.workEnded_; });
    return span;
  }
  // Completes the current wait and returns at once: the thread may let the
  // hub go before its next wait.
  static void endCurrentWait(NqRTCCoreCallback& hub, ManualClock& clock) {
    std::unique_lock<std::mutex> lock(hub.waitMutex_);
    // A wait has to be under way first: between two waits waitDeadline_ still belongs to the
    // finished one, and moving the clock there would not complete the next.
    hub.waitCond_.wait_for(lock, kHangGuard, [&] { return hub.waitsBegun_ > hub.waitsEnded_; });
    clock.setNowMs(hub.waitDeadline_);
    hub.waitCond_.notify_all();
  }
  // True once StopWorkThread sleeps on the clock.
  static bool awaitStopSleep(NqRTCCoreCallback& hub) {
    // The stopper has its own flag and deadline, stopSleeping_ and stopDeadline_, so a test can
    // tell its sleep from the statistics thread's wait although both use waitMutex_ and waitCond_.
    std::unique_lock<std::mutex> lock(hub.waitMutex_);
    return hub.waitCond_.wait_for(lock, kHangGuard, [&] { return hub.stopSleeping_; });
  }
  // Call awaitStopSleep first, since stopDeadline_ belongs to a sleep only once that sleep has
  // begun. The same jump of the clock may also pass the statistics thread's deadline, so that
  // thread may finish its current wait as well.
  static void endStopSleep(NqRTCCoreCallback& hub, ManualClock& clock) {
    std::lock_guard<std::mutex> lock(hub.waitMutex_);
    clock.setNowMs(hub.stopDeadline_);
    hub.waitCond_.notify_all();
  }
  // Shows that the statistics thread is up and has reached its first wait, which a test needs to
  // know before it stops or destroys the hub.
  static bool awaitFirstWait(NqRTCCoreCallback& hub) {
    std::unique_lock<std::mutex> lock(hub.waitMutex_);
    return hub.waitCond_.wait_for(lock, kHangGuard, [&] { return hub.waitsBegun_ > 0; });
  }
  static uint64_t waitsEnded(NqRTCCoreCallback& hub) {
    std::lock_guard<std::mutex> lock(hub.waitMutex_);
    return hub.waitsEnded_;
  }
  static bool workEnded(NqRTCCoreCallback& hub) {
    std::lock_guard<std::mutex> lock(hub.waitMutex_);
    return hub.workEnded_;
  }
  // Reads the std::thread without a lock, so call it only while no other thread can be joining it:
  // before a stop has begun, or after the stopping call has returned.
  static bool workThreadJoinable(NqRTCCoreCallback& hub) { return hub.workThread_.joinable(); }
  // Turns false as soon as the link is cleared, which can be well before detachFacade returns. The
  // detach test waits for exactly that moment to open its gate.
  static bool facadeLinked(NqRTCCoreCallback& hub) { return hub.facade_.get() != nullptr; }
  // The registry stays busy until the returned lock is unlocked or destroyed. The mutex is
  // recursive, so the thread that holds it could still enter the registry itself; other threads
  // are the ones that find it busy.
  static std::unique_lock<std::recursive_mutex> holdRegistry(NqRTCCoreCallback& hub) {
    return std::unique_lock<std::recursive_mutex>(hub.callbacksMutex_);
  }
};

namespace {

using Peer = NqRTCCoreCallbackTestPeer;
using Texts = std::vector<std::string>;
using testing::StandInHubFacade;

// The hub's own lines, message text only, in the order written.
class HubLines {
 public:
  // The writer and the level in force are saved before they are replaced, so the destructor can
  // put both back. The default level lets the hub's ordinary lines through; tests that raise
  // thousands of events pass kLogWarn to keep them out.
  explicit HubLines(int level = kLogInfo) : previousWriter_(logGetWriter()), previousLevel_(logLevel()) {
    {
      // The captured lines are static and outlive an instance, so what an earlier one left must go
      // before the new writer starts. The inner scope gives the lock back before logSetWriter, as
      // capture takes the same lock.
      std::lock_guard<std::mutex> lock(mutex());
      lines().clear();
    }
    logSetWriter(capture);
    logSetLevel(level);
  }
  ~HubLines() {
    logSetWriter(previousWriter_);
    logSetLevel(previousLevel_);
  }
  // A copy would restore the saved writer and level a second time, perhaps after another instance
  // has installed its own.
  HubLines(const HubLines&) = delete;
  HubLines& operator=(const HubLines&) = delete;

  // Gives a copy taken under the lock, because the hub's threads may still be writing. It does not
  // wait for them: drain the facade first when the full set of lines matters.
  Texts all() const {
    std::lock_guard<std::mutex> lock(mutex());
    return lines();
  }
  // The lines that contain the text.
  Texts with(const std::string& text) const {
    Texts found;
    for (const std::string& line : all())
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex());
    lines().clear();
  }

 private:
  // This mutex and the lines are created on first use and not deleted, so a thread that still logs
  // while the process ends finds them whatever the order in which static objects go. They are
  // static because capture is a plain function with no instance to reach.
  static std::mutex& mutex() {
    static auto* m = new std::mutex;
    return *m;
  }
  static Texts& lines() {
    static auto* l = new Texts;
    return *l;
  }
  static void capture(int /*level*/, const char* data, int length) {
    // Built from pointer and length together, so the data need not end with a zero.
    const std::string line(data, static_cast<size_t>(length));
    // Compares the whole sender column with these 22 characters. A column cut from
    // nq_rtc_core_callback_test.cpp differs at the 21st character, '_' against '.', so lines from
    // such a file are dropped.
    if (line.compare(0, kLogSenderWidth, "nq_rtc_core_callback.c") != 0) return;
    // Steps over the sender column, one character, the thread name column and two more characters,
    // which leaves the bare message. Tests can then compare whole lines without knowing which
    // thread wrote them.
    std::string text = line.substr(kLogSenderWidth + 1 + kLogThreadNameWidth + 2);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back(std::move(text));
  }

  XlogFunc previousWriter_;
  int previousLevel_;
};

// The lines of one hop (named exactly), in the order its thread wrote them;
// the hops' threads interleave their lines among each other.
Texts linesOfHop(const Texts& lines, const std::string& hop) {
  // The hop's name has to be followed by a blank or a comma. So "onExitRoom" takes "onExitRoom
  // In,userid()" and "[notification] onExitRoom,userid()" but not "onExitRoomInLoop In,userid()",
  // which begins with the same letters.
  Texts found;
  for (const std::string& line : lines) {
    const std::string notification = "[notification] ";
    // The prefix is taken off for the match alone; the line is kept whole, so the expected lists
    // can still tell the notification from the In and Out lines.
    const std::string text = line.rfind(notification, 0) == 0 ? line.substr(notification.size()) : line;
    if (text.rfind(hop, 0) == 0 && text.size() > hop.size() && (text[hop.size()] == ' ' || text[hop.size()] == ','))
      found.push_back(line);
  }
  return found;
}

// The three hops of onExitRoom.
struct ExitHops {
  Texts first, loop, user;
};
ExitHops exitHops(const Texts& lines) {
  return {linesOfHop(lines, "onExitRoom"), linesOfHop(lines, "onExitRoomInLoop"),
          linesOfHop(lines, "onExitRoomInUserLoop")};
}
// Builds the opening, notification and closing line in the order a hop writes them. The spelling
// is particular to such hops: for the id u1 the first ends in "In,userid(u1)", whereas the first
// hop of onEnterRoom writes "In,userid (u2)" with a blank before the bracket.
Texts threeLines(const std::string& hop, const std::string& userId) {
  return {hop + " In,userid(" + userId + ")", "[notification] " + hop + ",userid(" + userId + ")",
          hop + " Out,userid(" + userId + ")"};
}

// Writes each call into a shared journal as "<name>:<event>", and runs an
// action the test gives at its next event.
class JournalCallback : public NqRTCCloudCallback {
 public:
  // Keeps references to the journal and its mutex, so both must outlive the callback. Several
  // callbacks write into one journal, and that is what makes the order between them visible.
  JournalCallback(std::string name, Texts& journal, std::mutex& mutex)
      : name_(std::move(name)), journal_(journal), mutex_(mutex) {}

  // Taken by the next event of whatever kind, and then gone. No lock guards it, so the tests set
  // it while no event is under way for this callback, or from inside the running action.
  std::function<void()> onNext;

  void onError(MERVOAVError code, const char* message, void* extra) override {
    note("error " + std::to_string(code) + " " + message + " " + pointer(extra));
  }
  void onWarning(int32_t code, const char* message, void* extra) override {
    note("warning " + std::to_string(code) + " " + message + " " + pointer(extra));
  }
  void onExitRoom(int32_t reason) override { note("exit " + std::to_string(reason)); }
  void onRoomUniqueId(const char* uniqueId) override { note(std::string("unique ") + uniqueId); }
  void onSwitchRole(MERVOAVError code, const char* message) override {
    note("role " + std::to_string(code) + " " + message);
  }
  void onSendFirstLocalVideoFrame(MERVOVideoStreamType type) override {
    note("local video " + std::to_string(static_cast<int>(type)));
  }
  void onSendFirstLocalAudioFrame() override { note("local audio"); }
  void onSendFirstLocalScreenAudioFrame() override { note("local screen audio"); }
  void onMediaConnectionRecovery() override { note("media recovery"); }
  void onPubVideoMediaFirstConnected(int32_t type) override { note("pub video " + std::to_string(type)); }
  void onPubAudioMediaFirstConnected() override { note("pub audio"); }
  void onPubScreenAudioMediaFirstConnected() override { note("pub screen audio"); }
  void onRemoteUserAudioStreamEncoder(std::string userId, int32_t type, int32_t codec) override {
    note("audio encoder " + userId + " " + std::to_string(type) + " " + std::to_string(codec));
  }
  void onRemoteUserVideoStreamEncoder(std::string userId, int32_t type, int32_t codec) override {
    note("video encoder " + userId + " " + std::to_string(type) + " " + std::to_string(codec));
  }
  void onUserVolumes(const MERVOVolumeInfoExt* volumes, uint32_t count, uint32_t total) override {
    std::string text = "volumes";
    // The array is read during the call and turned into text at once. With a count of 0 it is not
    // touched, so a null array gives "volumes total 9". The id has to be a real string here, as a
    // null pointer cannot be appended to a std::string.
    for (uint32_t i = 0; i < count; ++i) text += std::string(" ") + volumes[i].userId + "=" + std::to_string(volumes[i].volume);
    note(text + " total " + std::to_string(total));
  }
  void onDeviceChange(const char* deviceId, int32_t type, MERVODeviceState state) override {
    note(std::string("device ") + deviceId + " " + std::to_string(type) + " " + std::to_string(static_cast<int>(state)));
  }
  void onDefaultDeviceChange(const char* previous, const char* current, int32_t type) override {
    note(std::string("default ") + previous + " " + current + " " + std::to_string(type));
  }
  void onTestMicVolume(uint32_t volume) override { note("mic level " + std::to_string(volume)); }
  void onTestSpeakerVolume(uint32_t volume) override { note("speaker level " + std::to_string(volume)); }
  void onAudioDeviceCaptureVolumeChanged(uint32_t volume, bool muted) override {
    note("capture volume " + std::to_string(volume) + (muted ? " muted" : ""));
  }
  void onFirstVideoFrame(const char* userId, MERVOVideoStreamType type, int32_t width, int32_t height) override {
    // Local frames carry a null user id, and building a std::string from a null pointer is
    // undefined, so null is written out as a word.
    note(std::string("first frame ") + (userId ? userId : "null") + " " + std::to_string(static_cast<int>(type)) + " " +
         std::to_string(width) + "x" + std::to_string(height));
  }
  void onScreenCaptureStarted() override { note("screen started"); }
  void onScreenCapturePaused(int32_t reason) override { note("screen paused " + std::to_string(reason)); }
  void onScreenCaptureResumed(int32_t reason) override { note("screen resumed " + std::to_string(reason)); }
  void onScreenCaptureStoped(int32_t reason) override { note("screen stopped " + std::to_string(reason)); }
  void onRemoteScreenCapturePaused(const char* userId) override { note(std::string("remote paused ") + userId); }
  void onRemoteScreenCaptureResumed(const char* userId) override { note(std::string("remote resumed ") + userId); }
  void onNetQuality(MERVOQualityInfo local, const MERVOQualityInfo* remote, uint32_t count) override {
    // Only the local entry is checked for a null id, which is what the statistics tests expect for
    // it. Remote ids are appended as they come and must not be null.
    std::string text = std::string("net local ") + (local.userId == nullptr ? "null" : local.userId) + " " +
                       std::to_string(local.quality);
    for (uint32_t i = 0; i < count; ++i) text += std::string(" ") + remote[i].userId + "=" + std::to_string(remote[i].quality);
    note(text);
  }
  void onStatistics(const MERVOStatistics& s) override {
    // Four fields are folded into one word: "no arrays" needs both pointers null and both sizes
    // zero, so a stray size alone turns the text into "arrays" and fails the comparison.
    note("stats loss " + std::to_string(s.loss) + " rtt " + std::to_string(s.rtt) +
         (s.localArray == nullptr && s.localArraySize == 0 && s.remoteArray == nullptr && s.remoteArraySize == 0
              ? " no arrays"
              : " arrays"));
  }
  void onStreamStatistics(const MERVOStreamStatistics& s) override {
    note(std::string("streams ") + (s.localMicAudio != nullptr ? "mic" : "none"));
  }

 private:
  // An address differs from run to run, so the journal keeps only whether a pointer was there, and
  // the expected text can be a constant.
  static std::string pointer(void* extra) { return extra == nullptr ? "null" : "ptr"; }
  void note(const std::string& text) {
    {
      // The lock covers the push and is given back before the action runs. An action may block for
      // long, and other threads need the journal in the meantime.
      std::lock_guard<std::mutex> lock(mutex_);
      journal_.push_back(name_ + ":" + text);
    }
    if (onNext) {
      // Moved out and emptied before the call, so an action may set onNext again for a later
      // event. Called in place, the function object would be replaced while it is still running.
      // The statistics tests chain actions in this way to act at a second or third call.
      std::function<void()> action = std::move(onNext);
      onNext = nullptr;
      action();
    }
  }

  std::string name_;
  Texts& journal_;
  std::mutex& mutex_;
};

class NqRTCCoreCallbackTest : public ::testing::Test {
 public:
  // The facade knows the user from the start, but the hub takes the id over on onEnterRoom. Tests
  // without an entry therefore expect an empty "userid()" in the log lines.
  void SetUp() override { facade_.setUserId("u1"); }

  // Gives the hub no log report. Tests that watch the report, or use it to see when the hub is
  // destroyed, call create themselves.
  std::shared_ptr<NqRTCCoreCallback> makeHub() { return NqRTCCoreCallback::create(&facade_, nullptr, clock_); }
  Texts journal() {
    // Draining lets posted events run through the loop and the pool, so an empty journal means
    // that no call was made rather than that none has come yet. It must come before the lock:
    // callbacks take journalMutex_ to write, and a drain under it would wait for them without end.
    facade_.drain();
    std::lock_guard<std::mutex> lock(journalMutex_);
    return journal_;
  }
  void clearJournal() {
    // Draining first keeps a late call of the previous row from landing in the journal just after
    // it was emptied.
    facade_.drain();
    std::lock_guard<std::mutex> lock(journalMutex_);
    journal_.clear();
  }
  JournalCallback& callback(const std::string& name) {
    // Makes the callback on first use and returns the same object for the same name afterwards,
    // until callbacks_ is cleared. The map has no lock, so a name that an action looks up on a hub
    // thread has to be created on the test's thread beforehand.
    auto& slot = callbacks_[name];
    if (!slot) slot = std::make_unique<JournalCallback>(name, journal_, journalMutex_);
    return *slot;
  }

  // Declared first, gone last: the hub's threads read them.
  ManualClock clock_;
  std::mutex journalMutex_;
  Texts journal_;
  std::map<std::string, std::unique_ptr<JournalCallback>> callbacks_;
  // Members are destroyed in reverse order, so the facade goes first, while the callbacks, the
  // journal, its mutex and the clock still exist.
  StandInHubFacade facade_;
};

// Holds a one-worker thread (the loop or the pool) inside a task until released.
class Blocker {
 public:
  std::function<void()> task() {
    // The task refers to this object, which must outlive its run. A promise can be set once and
    // its future taken once, so one Blocker serves a single task, and loops over rows make a new
    // one each time.
    return [this] {
      entered_.set_value();
      release_.get_future().wait();
    };
  }
  // Once this returns, the worker is held, and whatever is posted to it next stays queued until
  // release(). Posting an event without waiting here would let it race the blocker's own
  // bookkeeping in the test.
  void awaitEntered() { entered_.get_future().wait(); }
  void release() { release_.set_value(); }

 private:
  std::promise<void> entered_;
  std::promise<void> release_;
};

TEST_F(NqRTCCoreCallbackTest, TheRegistryKeepsOrderWithoutDuplicatesAndNeverReusesAnEntry) {
  struct Row {
    const char* name;
    std::function<void(NqRTCCoreCallback&, NqRTCCoreCallbackTest&)> setUp;
    Texts reached;
  };
  const auto add = [](const char* name) {
    return [name](NqRTCCoreCallback& hub, NqRTCCoreCallbackTest& t) { hub.addCallBack(&t.callback(name)); };
  };
  const auto remove = [](const char* name) {
    return [name](NqRTCCoreCallback& hub, NqRTCCoreCallbackTest& t) { hub.removeCallBack(&t.callback(name)); };
  };
  const auto seq = [](std::vector<std::function<void(NqRTCCoreCallback&, NqRTCCoreCallbackTest&)>> steps) {
    // The steps are captured by value, because the parameter is gone by the time a row's setUp
    // runs.
    return [steps](NqRTCCoreCallback& hub, NqRTCCoreCallbackTest& t) {
      for (const auto& s : steps) s(hub, t);
    };
  };
  const Row rows[] = {
      {"AddingTwiceLeavesOneEntry", seq({add("A"), add("A")}), {"A:exit 0"}},
      {"RemoveThenReAddGoesToTheEnd", seq({add("A"), add("B"), remove("A"), add("A")}), {"B:exit 0", "A:exit 0"}},
      {"RemovingAStrangerChangesNothing", seq({add("A"), remove("C")}), {"A:exit 0"}},
      {"AnEmptiedEntryIsNotReused", seq({add("A"), add("B"), remove("A"), add("C")}), {"B:exit 0", "C:exit 0"}},
      {"NullIsNeitherAddedNorRemoved", seq({add("A"), [](NqRTCCoreCallback& hub, NqRTCCoreCallbackTest&) {
                                              hub.addCallBack(nullptr);
                                              hub.removeCallBack(nullptr);
                                            }}),
       {"A:exit 0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournal();
    // Comes after the drain in clearJournal, so no queued call still needs one of the old
    // callbacks. New objects also keep a pending onNext of one row from running in the next.
    callbacks_.clear();
    auto hub = makeHub();
    row.setUp(*hub, *this);
    // One exit event makes the registry visible: each entry writes one line, in registry order.
    // After adding A and B, removing A and adding it again, the journal reads B, then A.
    hub->onExitRoom(kExitRoomByUser);
    EXPECT_EQ(journal(), row.reached);
  }
}

TEST_F(NqRTCCoreCallbackTest, RegistryOperationsWriteTheirTraceLinesEvenForAStranger) {
  HubLines lines;
  auto hub = makeHub();
  JournalCallback& a = callback("A");
  hub->addCallBack(&a);
  hub->removeCallBack(&a);
  hub->removeCallBack(&a);
  char expected[96];
  // The line ends with the callback's address as %p prints it, so the expected text is formatted
  // in the same way, which needs the cast to void*.
  std::snprintf(expected, sizeof expected, "trace:mervo::NqRTCCoreCallback::removeCallBack:%p", static_cast<void*>(&a));
  // One addition and two removals make three trace lines. The second removal finds nothing to
  // remove but is still expected to write its line.
  EXPECT_EQ(lines.with("trace:").size(), 3u);
  EXPECT_EQ(lines.with(expected).size(), 2u);
}

TEST_F(NqRTCCoreCallbackTest, CallbacksMayChangeTheRegistryFromInsideAnEvent) {
  struct Row {
    const char* name;
    // Runs in A's first call, on "api_cb".
    std::function<void(NqRTCCoreCallback&, NqRTCCoreCallbackTest&)> duringFirstEvent;
    Texts firstEvent;
    Texts secondEvent;
  };
  const Row rows[] = {
      {"ACallbackRemovingItselfIsNotCalledAgainButTheOthersStillAre",
       [](NqRTCCoreCallback& hub, NqRTCCoreCallbackTest& t) { hub.removeCallBack(&t.callback("A")); },
       {"A:exit 1", "B:exit 1"},
       {"B:exit 1"}},
      {"ACallbackAddedDuringAnEventIsCalledForThatEventAfterTheOthers",
       [](NqRTCCoreCallback& hub, NqRTCCoreCallbackTest& t) { hub.addCallBack(&t.callback("C")); },
       {"A:exit 1", "B:exit 1", "C:exit 1"},
       {"A:exit 1", "B:exit 1", "C:exit 1"}},
      {"ACallbackRemovedLaterInTheWalkIsSkipped",
       [](NqRTCCoreCallback& hub, NqRTCCoreCallbackTest& t) { hub.removeCallBack(&t.callback("B")); },
       {"A:exit 1"},
       {"A:exit 1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournal();
    callbacks_.clear();
    auto hub = makeHub();
    hub->addCallBack(&callback("A"));
    hub->addCallBack(&callback("B"));
    callback("C");  // made here, not on "api_cb"
    NqRTCCoreCallback* raw = hub.get();
    // Runs on the pool's thread while the hub is walking the registry. The registry's mutex is
    // recursive, so an addition or removal from inside a call can take the lock that its thread
    // already holds. The raw pointer keeps the action from becoming another owner of the hub.
    callback("A").onNext = [raw, this, &row] { row.duringFirstEvent(*raw, *this); };
    hub->onExitRoom(kExitRoomKicked);
    EXPECT_EQ(journal(), row.firstEvent);
    clearJournal();
    // A second event, now without an action, shows that the change made during the walk lasts: a
    // callback that removed itself stays away, and an added one is reached again at the end.
    hub->onExitRoom(kExitRoomKicked);
    EXPECT_EQ(journal(), row.secondEvent);
  }
}

TEST_F(NqRTCCoreCallbackTest, ARemovalFromAnotherThreadWaitsForTheDeliveryInProgress) {
  HubLines lines;
  auto hub = makeHub();
  JournalCallback& a = callback("A");
  JournalCallback& b = callback("B");
  hub->addCallBack(&a);
  hub->addCallBack(&b);
  Blocker blocker;
  std::function<void()> block = blocker.task();
  // Keeps A's call open on the pool, and with it the walk over the registry, whose next stop is B.
  // A removal started now has to wait behind that walk.
  a.onNext = [block] { block(); };
  hub->onExitRoom(kExitRoomByUser);
  blocker.awaitEntered();
  // B's removal has begun (its line comes before the lock) while A's call holds the walk.
  std::future<void> removal = std::async(std::launch::async, [&] { hub->removeCallBack(&b); });
  // The trace line is the only outward sign that the removal has begun, so it is polled. After
  // 60000 turns of a millisecond, about a minute, the loop gives up and the assertion reports it.
  for (int i = 0; i < 60000 && lines.with("removeCallBack").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(lines.with("removeCallBack").size(), 1u);
  // From here A's call may return, and the walk goes on to B before the registry is free. The
  // removal gets its turn after that, which is why B has this event but not the next.
  blocker.release();
  removal.get();
  EXPECT_EQ(journal(), (Texts{"A:exit 0", "B:exit 0"})) << "the walk in progress still reaches B";
  clearJournal();
  hub->onExitRoom(kExitRoomByUser);
  EXPECT_EQ(journal(), Texts{"A:exit 0"}) << "nothing after the removal has returned";
}

TEST_F(NqRTCCoreCallbackTest, ErrorsAndWarningsReachEveryCallbackUnchangedAndWriteNoLines) {
  // Only its address matters: an error has to hand on the very pointer it was given.
  int marker = 0;
  struct Row {
    const char* name;
    bool warning;
    int32_t code;
    const char* message;
    void* extra;
    const char* reached;
  };
  // The last row's message is empty, so its expected text has two blanks side by side, one from
  // each side of the message.
  const Row rows[] = {
      {"TheNetworkOffWarningOfTheSmallStreamSwitch", true, 5101, "network is off", nullptr,
       "warning 5101 network is off null"},
      {"AnErrorKeepsItsPointer", false, -1337, "format not supported", &marker, "error -1337 format not supported ptr"},
      {"ANewRoomCoreCodeIsNotConverted", false, -110018, "room core", nullptr, "error -110018 room core null"},
      {"APositiveCodeToo", false, 70004, "", nullptr, "error 70004  null"},
  };
  auto hub = makeHub();
  hub->addCallBack(&callback("A"));
  hub->addCallBack(&callback("B"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournal();
    // Made after both callbacks were added, so their trace lines do not count against the empty
    // list expected below.
    HubLines lines;
    if (row.warning) {
      hub->onWarning(row.code, row.message, row.extra);
    } else {
      hub->onError(row.code, row.message, row.extra);
    }
    EXPECT_EQ(journal(), (Texts{std::string("A:") + row.reached, std::string("B:") + row.reached}));
    EXPECT_EQ(lines.all(), Texts{});
  }
}

TEST_F(NqRTCCoreCallbackTest, WithNoCallbackEveryHopStillWritesItsThreeLines) {
  auto hub = makeHub();
  HubLines lines;
  hub->onExitRoom(kExitRoomDisbanded);
  facade_.drain();
  const ExitHops hops = exitHops(lines.all());
  EXPECT_EQ(hops.first, threeLines("onExitRoom", ""));
  EXPECT_EQ(hops.loop, threeLines("onExitRoomInLoop", ""));
  EXPECT_EQ(hops.user, threeLines("onExitRoomInUserLoop", ""));
  // Three hops with three lines each. The total also catches a line that carries none of the hop
  // names and would slip through the three comparisons above.
  EXPECT_EQ(lines.all().size(), 9u);

  // The entry's user id, copied from the facade, is what the lines print.
  lines.clear();
  hub->onEnterRoom(Status::OK(), "unique-1", 20);
  facade_.drain();
  EXPECT_EQ(lines.with("onEnterRoomInLoop In"), Texts{"onEnterRoomInLoop In,userid(u1)"});

  // A stopped hub still takes the entering user's id, and prints it.
  lines.clear();
  facade_.setUserId("u2");
  // With the switch set, onEnterRoom ends after its opening line, yet the id is expected to have
  // been taken by then. That is why u2 is both stored and printed.
  hub->StopCoreCallback(true);
  hub->onEnterRoom(Status::OK(), "unique-2", 20);
  EXPECT_EQ(hub->localUserId(), "u2");
  EXPECT_EQ(lines.with("onEnterRoom"), Texts{"onEnterRoom In,userid (u2)"});
}

TEST_F(NqRTCCoreCallbackTest, TheStoppedSwitchEndsEachHopAfterItsOpeningLine) {
  // Where the switch is set: before the first hop, while the loop hop is
  // queued, while the user-loop hop is queued.
  enum class Stop { kBeforeEvent, kLoopHopQueued, kUserHopQueued };
  struct Row {
    const char* name;
    Stop stop;
    Texts first, loop, user;
  };
  // Element 0 is the opening line. A row expects the hops before the stop in full, the stopped hop
  // with that one line and the hops behind it empty.
  const Texts all = threeLines("onExitRoom", "");
  const Texts loopAll = threeLines("onExitRoomInLoop", "");
  const Row rows[] = {
      {"BeforeTheEventOnlyTheFirstOpeningLineAndNothingPosted", Stop::kBeforeEvent, {all[0]}, {}, {}},
      {"AQueuedLoopHopWritesOnlyItsOpeningLine", Stop::kLoopHopQueued, all, {loopAll[0]}, {}},
      {"AQueuedUserLoopHopWritesOnlyItsOpeningLine", Stop::kUserHopQueued, all, loopAll,
       {"onExitRoomInUserLoop In,userid()"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournal();
    auto hub = makeHub();
    hub->addCallBack(&callback("A"));
    HubLines lines;
    Blocker blocker;
    if (row.stop == Stop::kBeforeEvent) hub->StopCoreCallback(true);
    if (row.stop == Stop::kLoopHopQueued) facade_.loop().postTask(blocker.task());
    if (row.stop == Stop::kUserHopQueued) facade_.pool().run(blocker.task());
    // The worker has to be inside the blocker before the event is raised; otherwise the hop that
    // should stay queued could run ahead of the stop.
    if (row.stop != Stop::kBeforeEvent) blocker.awaitEntered();
    hub->onExitRoom(kExitRoomByUser);
    if (row.stop == Stop::kUserHopQueued) {
      // The loop hop has handed the user-loop hop on once the loop is idle.
      std::promise<void> looped;
      // The loop runs its tasks in the order posted, so this marker comes after the event's loop
      // hop. Without it the stop could fall on the loop hop, and the row would test a different
      // case from the one it names.
      facade_.loop().postTask([&] { looped.set_value(); });
      looped.get_future().wait();
    }
    if (row.stop != Stop::kBeforeEvent) {
      hub->StopCoreCallback(true);
      blocker.release();
    }
    EXPECT_EQ(journal(), Texts{});
    const ExitHops hops = exitHops(lines.all());
    EXPECT_EQ(hops.first, row.first);
    EXPECT_EQ(hops.loop, row.loop);
    EXPECT_EQ(hops.user, row.user);
  }
}

TEST_F(NqRTCCoreCallbackTest, AnEventWhileStoppedIsDroppedForGoodAndOneAfterTheSwitchIsClearedIsRelayed) {
  auto hub = makeHub();
  hub->addCallBack(&callback("A"));
  hub->StopCoreCallback(true);
  hub->onExitRoom(kExitRoomKicked);
  hub->onWarning(5101, "network is off", nullptr);
  // Clearing the switch does not bring the two dropped events back. The journal is expected to
  // hold the later exit alone, reason 3, with neither the exit of reason 1 nor the warning.
  hub->StopCoreCallback(false);
  hub->onExitRoom(kExitRoomRepeatLogin);
  EXPECT_EQ(journal(), Texts{"A:exit 3"});
}

TEST_F(NqRTCCoreCallbackTest, TasksQueuedForAHubThatIsGoneDoNothing) {
  HubLines lines;
  Blocker blocker;
  facade_.loop().postTask(blocker.task());
  blocker.awaitEntered();
  {
    // The hub's scope ends while the loop is held, so both events are still queued when their hub
    // loses its only owner. No line with "InLoop" may follow: the queued hops must not even write
    // their opening line.
    auto hub = makeHub();
    hub->addCallBack(&callback("A"));
    hub->onExitRoom(kExitRoomByUser);
    hub->onError(-1, "gone", nullptr);
  }
  blocker.release();
  EXPECT_EQ(journal(), Texts{});
  EXPECT_EQ(lines.with("InLoop"), Texts{});
}

// Where the last owner lets the hub go while its hops are queued: none of
// them reaches a callback afterwards, and the hub itself (seen through the
// report it holds) goes only once the last queued hop has run.
TEST_F(NqRTCCoreCallbackTest, AHubLetGoWithHopsQueuedLivesUntilTheyRanAndTheyDoNothing) {
  struct Row {
    const char* name;
    bool blockLoop;          // else the pool's worker is held
    bool releaseInCallback;  // A's first exit lets the hub go
    bool detachFirst;        // the facade went before
    Texts reached;
  };
  const Row rows[] = {
      {"LoopHopsQueued", true, false, false, {}},
      {"UserHopsQueued", false, false, false, {}},
      {"LetGoFromInsideTheFirstOfThreeUserHops", false, true, false, {"A:exit 0"}},
      {"AfterTheFacadeWentNothingIsPosted", false, false, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournal();
    auto report = std::make_shared<NqRTCLogReport>();
    const std::weak_ptr<NqRTCLogReport> reportSeen = report;
    // Moving the report in leaves the test with the weak pointer alone. A shared copy kept here
    // would hold the report alive, and the last check of the row could not succeed.
    auto hub = NqRTCCoreCallback::create(&facade_, std::move(report), clock_);
    JournalCallback& a = callback("A");
    hub->addCallBack(&a);
    if (row.detachFirst) hub->detachFacade();
    Blocker blocker;
    if (row.blockLoop) {
      facade_.loop().postTask(blocker.task());
    } else {
      facade_.pool().run(blocker.task());
    }
    blocker.awaitEntered();
    // Captures hub by reference, because the action has to drop the test's own pointer. Three
    // exits are raised, and A hears the first; by the second the hub has no owner any more, so one
    // "A:exit 0" is the whole journal.
    if (row.releaseInCallback) a.onNext = [&hub] { hub.reset(); };
    for (int i = 0; i < 3; ++i) hub->onExitRoom(kExitRoomByUser);
    if (!row.blockLoop) {
      // The loop hops have run and queued their user hops behind the blocker.
      std::promise<void> looped;
      facade_.loop().postTask([&looped] { looped.set_value(); });
      looped.get_future().wait();
    }
    if (!row.releaseInCallback) hub.reset();
    // With its facade detached the hub has posted no hops, so it may already be destroyed at this
    // point. The condition exempts that row.
    EXPECT_FALSE(reportSeen.expired() && !row.detachFirst) << "gone before its queued hops ran";
    blocker.release();
    EXPECT_EQ(journal(), row.reached);
    // The callback lives on into the next row, while the hub variable that its action refers to
    // does not.
    a.onNext = nullptr;
    // Let go on "api_cb", the hub's marker reached the loop after that
    // drain began: one more pass of both.
    facade_.drain();
    EXPECT_TRUE(reportSeen.expired()) << "still there after its last hop";
  }
}

// The hub's own stream hops raise a share's pause or resume on
// "MsgFuncThread", holding the hub by plain pointer; the last owner going
// meanwhile queues the hub's end behind the running hop. What is raised then
// lands behind that end and must still find the hub there, doing nothing.
TEST_F(NqRTCCoreCallbackTest, AHopPostedOnTheLoopAfterTheLastOwnerWentFindsTheHubStillThere) {
  struct Row {
    const char* name;
    void (NqRTCCoreCallback::*raise)(const std::string&);
  };
  const Row rows[] = {
      {"APauseRaisedOnTheLoopGoesRoundTheLoop", &NqRTCCoreCallback::OnRemoteScreenCapturePaused},
      {"AResumeRaisedOnTheLoopGoesRoundTheLoop", &NqRTCCoreCallback::OnRemoteScreenCaptureResumed},
      {"APauseHandledOnTheLoopGoesToTheCallbackPool", &NqRTCCoreCallback::OnRemoteScreenCapturePausedInLoop},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournal();
    auto report = std::make_shared<NqRTCLogReport>();
    const std::weak_ptr<NqRTCLogReport> reportSeen = std::weak_ptr<NqRTCLogReport>(report);
    auto hub = NqRTCCoreCallback::create(&facade_, std::move(report), clock_);
    hub->addCallBack(&callback("A"));
    NqRTCCoreCallback* const raw = hub.get();
    Blocker loopHeld;
    facade_.loop().postTask(loopHeld.task());
    loopHeld.awaitEntered();
    // The pool is held too, so what the handler hands it is still queued
    // when the loop gets past the hub's end.
    Blocker poolHeld;
    facade_.pool().run(poolHeld.task());
    poolHeld.awaitEntered();
    std::promise<bool> thereBehindItsEnd;
    // With the loop held, its queue can be set up in order: this task, the hub's end that
    // hub.reset() queues, then the probe, then what the raised event posts. When the probe runs,
    // the end is behind it and the hop still ahead or waiting in the pool, so it answers whether
    // the hub has outlasted its own end.
    facade_.loop().postTask([&, raw] {
      // Queued between the hub's end and what the handler posts.
      facade_.loop().postTask([&] { thereBehindItsEnd.set_value(!reportSeen.expired()); });
      (raw->*row.raise)("u9");
    });
    hub.reset();
    loopHeld.release();
    EXPECT_TRUE(thereBehindItsEnd.get_future().get()) << "gone while a hop for it was still queued";
    poolHeld.release();
    EXPECT_EQ(journal(), Texts{});
    facade_.drain();
    EXPECT_TRUE(reportSeen.expired()) << "still there after its last hop";
  }
}

// The room core reports an entry on its own thread while the facade goes
// (its release detaches the hub): the entry reads the facade it uses once,
// so it never calls through the link just cleared. Many short races, each
// of an entry in a tight loop against one detach; lanes run races side by
// side, since each race mostly waits for its thread to start.
TEST_F(NqRTCCoreCallbackTest, AnEntryRacingTheFacadeGoingNeverCallsThroughTheClearedLink) {
  constexpr int kRaces = 5000;
  constexpr int kLanes = 4;
  // The entries would write a line on each turn of a tight loop. At the warning level those are
  // left out, so the threads spend their time racing and not logging.
  HubLines quiet(kLogWarn);
  std::atomic<int> races{0};
  std::mutex failuresMutex;
  std::vector<std::string> failures;
  auto lane = [&] {
    // fetch_add gives each race number to a single lane, and a lane ends when its number reaches
    // 5000. Without failures the counter finishes at 5004: 5000 races and one last number for each
    // of the four lanes. A lane that fails returns early, which is how the count could stay below
    // 5000.
    for (int race = races.fetch_add(1); race < kRaces; race = races.fetch_add(1)) {
      auto hub = makeHub();
      // Each entry then ends right after the user id is taken.
      hub->StopCoreCallback(true);
      std::atomic<bool> entering{false};
      std::atomic<bool> done{false};
      std::thread room([&] {
        while (!done.load(std::memory_order_relaxed)) {
          hub->onEnterRoom(Status::OK(), "unique-1", 1);
          // Set after a complete entry, so the hub has taken u1 at least once before the detach.
          // Relaxed order is enough, because the flags just begin and end the race, and the join
          // comes before the id is read.
          entering.store(true, std::memory_order_relaxed);
        }
      });
      while (!entering.load(std::memory_order_relaxed)) std::this_thread::yield();
      hub->detachFacade();
      done.store(true, std::memory_order_relaxed);
      room.join();
      // An entry that finds the facade gone is expected to leave the id as it was, so u1 from an
      // earlier entry must still be there. An empty or other value would show that an entry
      // overwrote it without a facade to ask.
      if (hub->localUserId() != "u1") {
        std::lock_guard<std::mutex> lock(failuresMutex);
        failures.push_back("race " + std::to_string(race) + ": " + hub->localUserId());
        return;
      }
    }
  };
  std::vector<std::thread> lanes;
  for (int i = 0; i < kLanes; ++i) lanes.emplace_back(lane);
  for (std::thread& t : lanes) t.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_GE(races.load(), kRaces);
}

// The facade's release detaches the hub and then the facade is deleted,
// while a producer that still holds the hub may be inside a call to the
// facade it read before: the detach returns only once that call has.
TEST_F(NqRTCCoreCallbackTest, DetachingTheFacadeWaitsForACallIntoItUnderWayOnAnotherThread) {
  // Forwards to the stand-in; holds one kind of call until opened.
  class GatedFacade final : public NqRTCHubFacade {
   public:
    enum Call { kUserId, kLoop };
    GatedFacade(StandInHubFacade& inner, Call held) : inner_(inner), held_(held) {}
    MsgLoop* hubMsgLoop() override {
      Inside inside(*this, kLoop);
      return inner_.hubMsgLoop();
    }
    std::shared_ptr<ThreadPool> hubCallbackPool() override { return inner_.hubCallbackPool(); }
    std::string hubUserId() override {
      Inside inside(*this, kUserId);
      return inner_.hubUserId();
    }
    std::string hubRoomId() override { return inner_.hubRoomId(); }
    int collectStatistics(MERVOQualityInfo& local, std::vector<RemoteQuality>& remote, MERVOStatistics& statistics,
                          MERVOStreamStatistics& streams) override {
      return inner_.collectStatistics(local, remote, statistics, streams);
    }
    void awaitHeld() { held_entered_.get_future().wait(); }
    void open() { open_.set_value(); }
    bool inside() const { return inside_.load() != 0; }

   private:
    struct Inside {
      // Counts and holds only the kind of call that the row names; other calls pass straight
      // through. The row's event may make that call once, because held_entered_ can be set a
      // single time.
      Inside(GatedFacade& facade, Call call) : facade_(facade), counted_(call == facade.held_) {
        if (!counted_) return;
        facade_.inside_.fetch_add(1);
        facade_.held_entered_.set_value();
        facade_.open_.get_future().wait();
      }
      ~Inside() {
        // A return value is built before local objects are destroyed, so the count falls only
        // after inner_ has answered. When inside() is false, the held call has finished with the
        // facade behind it.
        if (counted_) facade_.inside_.fetch_sub(1);
      }
      GatedFacade& facade_;
      bool counted_;
    };
    StandInHubFacade& inner_;
    const Call held_;
    std::atomic<int> inside_{0};
    std::promise<void> held_entered_;
    std::promise<void> open_;
  };
  struct Row {
    const char* name;
    GatedFacade::Call held;
    std::function<void(NqRTCCoreCallback&)> event;
  };
  const Row rows[] = {
      {"AnEntryTakingTheUserId", GatedFacade::kUserId,
       [](NqRTCCoreCallback& hub) { hub.onEnterRoom(Status::OK(), "unique-1", 1); }},
      {"AFirstHopFindingTheLoop", GatedFacade::kLoop,
       [](NqRTCCoreCallback& hub) { hub.onExitRoom(kExitRoomByUser); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GatedFacade gated(facade_, row.held);
    auto hub = NqRTCCoreCallback::create(&gated, nullptr, clock_);
    std::thread producer([&] { row.event(*hub); });
    gated.awaitHeld();
    // Filled on the releasing thread as soon as detachFacade returns. A detach that came back
    // early would find the held call still inside and store false.
    std::promise<bool> callEndedFirst;
    std::thread releaser([&] {
      hub->detachFacade();
      callEndedFirst.set_value(!gated.inside());
    });
    while (Peer::facadeLinked(*hub)) std::this_thread::yield();
    // Opened only once the link reads as cleared, so the detach has begun while the producer is
    // still in its call. Opening earlier could let the call finish first, and the test would pass
    // without having met the overlap.
    gated.open();
    EXPECT_TRUE(callEndedFirst.get_future().get()) << "detached while a call into the facade was under way";
    releaser.join();
    producer.join();
    facade_.drain();
  }
}

TEST_F(NqRTCCoreCallbackTest, EventsReachTheApplicationOperationTheyMapTo) {
  struct Row {
    const char* name;
    std::function<void(NqRTCCoreCallback&)> raise;
    Texts reached;
  };
  // The null id in the second array is expected to arrive as an empty text, which gives "volumes
  // =30" with nothing before the equals sign.
  const MERVOVolumeInfoExt volumes[] = {{"u2", 40}, {"u3", 7}};
  const MERVOVolumeInfoExt withNullId[] = {{nullptr, 30}, {"u1", 70}};
  // An empty expectation means that the event has to end inside the hub. The stream types do not
  // follow the order of the layers: big is 0, small 1 and middle 3, while the first screen frame
  // takes 2.
  const Row rows[] = {
      {"RoomUniqueId", [](NqRTCCoreCallback& h) { h.onRoomUniqueId("r-77"); }, {"A:unique r-77"}},
      {"ExitReasonAsGiven", [](NqRTCCoreCallback& h) { h.onExitRoom(kExitRoomRepeatLogin); }, {"A:exit 3"}},
      {"BigLayerIsStreamType0",
       [](NqRTCCoreCallback& h) { h.onSendFirstLocalVideoFrame(SimulcastType::kBig); },
       {"A:local video 0"}},
      {"MiddleLayerIsStreamType3",
       [](NqRTCCoreCallback& h) { h.onSendFirstLocalVideoFrame(SimulcastType::kMiddle); },
       {"A:local video 3"}},
      {"SmallLayerIsStreamType1",
       [](NqRTCCoreCallback& h) { h.onSendFirstLocalVideoFrame(SimulcastType::kSmall); },
       {"A:local video 1"}},
      {"AnUnknownLayerIsStreamType0",
       [](NqRTCCoreCallback& h) { h.onSendFirstLocalVideoFrame(static_cast<SimulcastType>(9)); },
       {"A:local video 0"}},
      {"FirstScreenFrameIsStreamType2", [](NqRTCCoreCallback& h) { h.onSendFirstLocalScreenFrame(); },
       {"A:local video 2"}},
      {"FirstLocalAudio", [](NqRTCCoreCallback& h) { h.onSendFirstLocalAudioFrame(); }, {"A:local audio"}},
      {"FirstLocalScreenAudio", [](NqRTCCoreCallback& h) { h.onSendFirstLocalScreenAudioFrame(); },
       {"A:local screen audio"}},
      {"MediaRecovery", [](NqRTCCoreCallback& h) { h.onMediaConnectionRecovery(); }, {"A:media recovery"}},
      {"CameraPublicationConnected", [](NqRTCCoreCallback& h) { h.onPubMediaFirstConnected(SourceType::kCameraVideo); },
       {"A:pub video 1"}},
      {"ScreenPublicationConnected", [](NqRTCCoreCallback& h) { h.onPubMediaFirstConnected(SourceType::kScreen); },
       {"A:pub video 3"}},
      {"MicPublicationConnected", [](NqRTCCoreCallback& h) { h.onPubMediaFirstConnected(SourceType::kMicAudio); },
       {"A:pub audio"}},
      {"ScreenAudioPublicationConnected",
       [](NqRTCCoreCallback& h) { h.onPubMediaFirstConnected(SourceType::kScreenAudio); },
       {"A:pub screen audio"}},
      {"UnsupportedPublicationCallsNothing",
       [](NqRTCCoreCallback& h) { h.onPubMediaFirstConnected(static_cast<SourceType>(7)); },
       {}},
      {"SwitchPermissionOk", [](NqRTCCoreCallback& h) { h.onSwitchPermission(Status::OK()); },
       {"A:role 0 switch role success"}},
      {"SwitchPermissionRefusedIsReportedWithTheCoreCodeAndText",
       [](NqRTCCoreCallback& h) { h.onSwitchPermission(Status(-110001, "refused")); },
       {"A:role -110001 refused"}},
      {"MicEncoder",
       [](NqRTCCoreCallback& h) { h.onRemoteUserAudioStreamEncoder("u2", AudioSourceType::kMic, 4); },
       {"A:audio encoder u2 1 4"}},
      {"ScreenAudioEncoder",
       [](NqRTCCoreCallback& h) { h.onRemoteUserAudioStreamEncoder("u2", AudioSourceType::kScreen, 0); },
       {"A:audio encoder u2 3 0"}},
      {"AudioCodec5CallsNothing",
       [](NqRTCCoreCallback& h) { h.onRemoteUserAudioStreamEncoder("u2", AudioSourceType::kMic, 5); },
       {}},
      {"FileAudioSourceCallsNothing",
       [](NqRTCCoreCallback& h) { h.onRemoteUserAudioStreamEncoder("u2", AudioSourceType::kFile, 1); },
       {}},
      {"CameraEncoder",
       [](NqRTCCoreCallback& h) {
         // Code 3 is the highest video codec passed on in this table and 0 the lowest; the cast
         // allows such edges to be reached by number.
         h.onRemoteUserVideoStreamEncoder("u3", VideoSourceType::kCamera, static_cast<VideoCodecMainType>(3));
       },
       {"A:video encoder u3 0 3"}},
      {"ScreenEncoder",
       [](NqRTCCoreCallback& h) {
         h.onRemoteUserVideoStreamEncoder("u3", VideoSourceType::kScreen, static_cast<VideoCodecMainType>(0));
       },
       {"A:video encoder u3 2 0"}},
      {"VideoCodec4CallsNothing",
       [](NqRTCCoreCallback& h) {
         // One above the highest code passed on, so no callback may be reached. The audio rows do
         // the same with 4 and 5.
         h.onRemoteUserVideoStreamEncoder("u3", VideoSourceType::kCamera, static_cast<VideoCodecMainType>(4));
       },
       {}},
      {"ScreenCaptureStarted", [](NqRTCCoreCallback& h) { h.OnScreenCaptureStarted(); }, {"A:screen started"}},
      {"ScreenCapturePaused", [](NqRTCCoreCallback& h) { h.OnScreenCapturePaused(2); }, {"A:screen paused 2"}},
      {"ScreenCaptureResumed", [](NqRTCCoreCallback& h) { h.OnScreenCaptureResumed(1); }, {"A:screen resumed 1"}},
      {"ScreenCaptureStopped", [](NqRTCCoreCallback& h) { h.OnScreenCaptureStoped(5); }, {"A:screen stopped 5"}},
      {"DeviceChange", [](NqRTCCoreCallback& h) { h.OnDeviceChange("usb-mic", 0, MERVODeviceState(1)); },
       {"A:device usb-mic 0 1"}},
      {"DeviceChangeWithoutAnIdIsRefused",
       [](NqRTCCoreCallback& h) { h.OnDeviceChange(nullptr, 2, MERVODeviceState(0)); },
       {}},
      {"DefaultDeviceChange", [](NqRTCCoreCallback& h) { h.onDefaultDeviceChange("spk-a", "spk-b", 1); },
       {"A:default spk-a spk-b 1"}},
      {"MicTestLevel", [](NqRTCCoreCallback& h) { h.onTestMicVolume(42); }, {"A:mic level 42"}},
      {"SpeakerTestLevel", [](NqRTCCoreCallback& h) { h.onTestSpeakerVolume(87); }, {"A:speaker level 87"}},
      {"CaptureVolume", [](NqRTCCoreCallback& h) { h.onAudioDeviceCaptureVolumeChanged(30, true); },
       {"A:capture volume 30 muted"}},
      {"UserVolumesAreCopied", [&](NqRTCCoreCallback& h) { h.postUserVolumes(volumes, 2, 47); },
       {"A:volumes u2=40 u3=7 total 47"}},
      {"UserVolumesNullIdIsAnEmptyText", [&](NqRTCCoreCallback& h) { h.postUserVolumes(withNullId, 2, 70); },
       {"A:volumes =30 u1=70 total 70"}},
      {"EmptyUserVolumesStillReachTheApplication", [](NqRTCCoreCallback& h) { h.postUserVolumes(nullptr, 0, 9); },
       {"A:volumes total 9"}},
      {"MicTestLevelUnchanged", [](NqRTCCoreCallback& h) { h.onTestMicVolume(57); }, {"A:mic level 57"}},
      {"FirstMixedAudioFrameReachesNobody", [](NqRTCCoreCallback& h) { h.onFirstMixedAudioFrame(); }, {}},
  };
  auto hub = makeHub();
  hub->addCallBack(&callback("A"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournal();
    // All rows use one hub and one callback, so a call that arrived late from an earlier row would
    // spoil the next. The drains before and after this line prevent that.
    row.raise(*hub);
    EXPECT_EQ(journal(), row.reached);
  }
}

// A log report that keeps the role-switch codes it was given.
class RoleSwitchReport : public NqRTCLogReport {
 public:
  void onSwitchRole(int32_t code) override {
    // The report is called by the hub's threads and read by the test's, hence the lock here and
    // the copy that codes() returns.
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.push_back(code);
  }
  std::vector<int32_t> codes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return codes_;
  }

 private:
  std::mutex mutex_;
  std::vector<int32_t> codes_;
};

TEST_F(NqRTCCoreCallbackTest, ARoleSwitchIsRecordedWithItsCodeAndOnlyAGrantedOnePublishesBeforeTheApplicationHears) {
  struct Row {
    const char* name;
    bool lastPublishFailed;
    Status result;
    std::vector<int32_t> recorded;
    std::vector<std::string> publishCalls;  // may-publish flag and the role calls already made
    Texts reached;
  };
  const Row rows[] = {
      {"granted after a failed publication: publish, then success", true, Status::OK(), {0},
       {"publish 1 before 0 role calls"}, {"A:role 0 switch role success"}},
      {"granted after a good publication: publish what has none, then success", false, Status::OK(), {0},
       {"publish 1 before 0 role calls"}, {"A:role 0 switch role success"}},
      {"refused: recorded and reported with the core's code, nothing published", true, Status(-110001, ""),
       {-110001}, {}, {"A:role -110001 "}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto report = std::make_shared<RoleSwitchReport>();
    auto hub = NqRTCCoreCallback::create(&facade_, report, clock_);
    hub->addCallBack(&callback("A"));
    // A failed publication reports an error of its own to A, which has to be out of the journal
    // before the role switch is raised.
    if (row.lastPublishFailed) hub->onPublish(Status(-1, "failed"), 5);
    // The failure's error is queued behind the loop hop.
    clearJournal();
    // The first drain may end before a hop that was posted during it has run. This second pass
    // brings that hop in and empties the journal again.
    clearJournal();
    std::vector<std::string> publishCalls;
    // Counts the role calls already journaled at the moment the hub asks for publication; zero
    // shows that publishing comes before the application hears of the grant. It locks and reads
    // journal_ directly, because journal() would drain and could wait for the very thread this
    // runs on.
    facade_.setOnPublishAfterSwitch([&](bool mayPublish) {
      long roleCalls = 0;
      std::lock_guard<std::mutex> lock(journalMutex_);
      for (const std::string& entry : journal_) roleCalls += entry.find("role") != std::string::npos;
      publishCalls.push_back("publish " + std::to_string(mayPublish) + " before " + std::to_string(roleCalls) +
                             " role calls");
    });
    hub->onSwitchPermission(row.result);
    EXPECT_EQ(journal(), row.reached);
    EXPECT_EQ(publishCalls, row.publishCalls);
    EXPECT_EQ(report->codes(), row.recorded);
    // The hook refers to publishCalls of this row, while the facade outlives the row, so it is
    // taken out before that vector goes.
    facade_.setOnPublishAfterSwitch(nullptr);
    hub->removeCallBack(&callback("A"));
  }
}

// The remote screen resume too: on the loop it could overtake the pause
// that "api_cb" still holds.
TEST_F(NqRTCCoreCallbackTest, ApplicationCallsRunOnTheCallbackPoolTheRemoteScreenResumeAfterItsPause) {
  auto hub = makeHub();
  struct Threads : NqRTCCloudCallback {
    // Written by the callbacks and read by the test after its drains, so these members have no
    // lock of their own.
    std::thread::id paused, resumed, device;
    std::vector<std::string> order;
    void onRemoteScreenCapturePaused(const char*) override {
      paused = std::this_thread::get_id();
      order.push_back("paused");
    }
    void onRemoteScreenCaptureResumed(const char*) override {
      resumed = std::this_thread::get_id();
      order.push_back("resumed");
    }
    void onDeviceChange(const char*, int32_t, MERVODeviceState) override { device = std::this_thread::get_id(); }
  } threads;
  hub->addCallBack(&threads);
  std::promise<std::thread::id> poolThread;
  // The pool has a single worker, so one task is enough to learn the thread id with which the
  // application calls are compared.
  facade_.pool().run([&] { poolThread.set_value(std::this_thread::get_id()); });
  const std::thread::id pool = poolThread.get_future().get();
  NqRTCCoreCallback* raw = hub.get();
  facade_.loop().postTask([raw] {
    raw->OnRemoteScreenCapturePaused("u9");
    raw->OnRemoteScreenCaptureResumed("u9");
  });
  hub->OnDeviceChange("cam", 2, MERVODeviceState(0));
  facade_.drain();
  facade_.drain();  // the first hops post their loop hops once more
  EXPECT_EQ(threads.paused, pool);
  EXPECT_EQ(threads.device, pool);
  EXPECT_EQ(threads.resumed, pool);
  EXPECT_EQ(threads.order, (std::vector<std::string>{"paused", "resumed"}));
}

TEST_F(NqRTCCoreCallbackTest, EventsOfThreeProducersReachTwoCallbacksCompleteAndInEachProducersOrder) {
  constexpr int kProducers = 3;
  constexpr int kEvents = 10000;
  // Counts and per-producer order as one callback saw them, on "api_cb".
  struct Order : NqRTCCloudCallback {
    int next[kProducers] = {};
    int outOfOrder = 0;
    int total = 0;
    std::atomic<bool> offPool{false};
    std::thread::id pool;
    void onDeviceChange(const char* deviceId, int32_t sequence, MERVODeviceState) override {
      if (std::this_thread::get_id() != pool) offPool = true;
      // Device ids are "p0" to "p2", so the second character gives the producer, and the type
      // argument carries the sequence number. If 0, 1, 3, 4 arrived, that would count one break,
      // at 3, because the expected number then moves on to 4.
      const int producer = deviceId[1] - '0';
      if (next[producer] != sequence) ++outOfOrder;
      next[producer] = sequence + 1;
      ++total;
    }
  };
  // How the run ends: drained; or the hub, then the facade, gone while events
  // are still queued, stopped first as the facade's teardown does, or not.
  enum class End { kDrained, kTornDownStopped, kTornDownRunning };
  for (End end : {End::kDrained, End::kTornDownStopped, End::kTornDownRunning}) {
    SCOPED_TRACE(end == End::kDrained ? "Drained" : end == End::kTornDownStopped ? "TornDownStopped" : "TornDownRunning");
    HubLines quiet(kLogWarn);
    auto facade = std::make_unique<StandInHubFacade>();
    std::promise<std::thread::id> poolThread;
    facade->pool().run([&] { poolThread.set_value(std::this_thread::get_id()); });
    Order first, second;
    // Set before the callbacks are registered, as they compare their thread with it from the first
    // call on.
    first.pool = second.pool = poolThread.get_future().get();
    auto hub = NqRTCCoreCallback::create(facade.get(), nullptr, clock_);
    hub->addCallBack(&first);
    hub->addCallBack(&second);
    // The entry replaces the local user id while the others' hops read it.
    std::atomic<bool> go{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      // Every thread spins on go until all have been started, so that the producers and the
      // entering thread really overlap.
      producers.emplace_back([&, p] {
        while (!go.load()) std::this_thread::yield();
        const std::string id = "p" + std::to_string(p);
        for (int i = 0; i < kEvents; ++i) {
          hub->OnDeviceChange(id.c_str(), i, MERVODeviceState(0));
          if (i % 100 == 0) (void)hub->localUserId();
        }
      });
    }
    std::thread enter([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        facade->setUserId("user-" + std::to_string(i));
        hub->onEnterRoom(Status::OK(), "unique", i);
        (void)hub->localUserId();
      }
    });
    go = true;
    for (std::thread& t : producers) t.join();
    enter.join();
    if (end != End::kDrained) {
      if (end == End::kTornDownStopped) hub->StopCoreCallback(true);
      // The hub goes before the facade, possibly with hops still queued. How many events got
      // through depends on timing, so the checks ask for at most 30000 and for no break in the
      // order of those that did.
      hub.reset();
      facade.reset();
      EXPECT_LE(first.total, kProducers * kEvents);
      EXPECT_EQ(first.outOfOrder, 0);
      continue;
    }
    facade->drain();
    for (const Order* order : {&first, &second}) {
      // Three producers with 10000 events each make 30000 per callback, so a lost or repeated
      // event changes the total as well as the order count.
      EXPECT_EQ(order->total, kProducers * kEvents);
      EXPECT_EQ(order->outOfOrder, 0);
      EXPECT_FALSE(order->offPool.load());
    }
    hub.reset();
  }
}

TEST_F(NqRTCCoreCallbackTest, StopWorkThreadSleepsOnTheClockThenJoinsAndASecondCallOnlySleeps) {
  HubLines lines;
  auto hub = makeHub();
  ASSERT_TRUE(Peer::awaitFirstWait(*hub));
  const uint64_t endedBefore = Peer::waitsEnded(*hub);
  // Runs on another thread, because the call sleeps until this test moves the clock.
  std::future<void> stop = std::async(std::launch::async, [&] { hub->StopWorkThread(); });
  ASSERT_TRUE(Peer::awaitStopSleep(*hub));
  // A wait of zero only asks for the state. The manual clock has not moved, so the call must still
  // be asleep.
  EXPECT_EQ(stop.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "StopWorkThread returns only once the clock has passed its sleep";
  Peer::endStopSleep(*hub, clock_);
  stop.get();
  EXPECT_TRUE(Peer::workEnded(*hub));
  EXPECT_FALSE(Peer::workThreadJoinable(*hub));
  // The stop may end the thread's current wait or come just before the next, so zero or one more
  // ended wait is accepted. A second would mean that the thread had gone on for another round.
  EXPECT_LE(Peer::waitsEnded(*hub) - endedBefore, 1u) << "at most the 50 ms wait it was in";

  // Joined already: a second call sleeps again and only logs.
  stop = std::async(std::launch::async, [&] { hub->StopWorkThread(); });
  ASSERT_TRUE(Peer::awaitStopSleep(*hub));
  Peer::endStopSleep(*hub, clock_);
  stop.get();
  EXPECT_EQ(lines.with("StopWorkThread"),
            (Texts{"StopWorkThread In", "StopWorkThread Out", "StopWorkThread In", "StopWorkThread Out"}));
  const int calls = facade_.statisticsCalls();
  // 60000 ms would span 1200 waits of 50 ms, or 30 cycles of 40 waits. With the thread joined,
  // none of them may call the facade.
  clock_.advanceMs(60000);
  EXPECT_EQ(facade_.statisticsCalls(), calls);
}

TEST_F(NqRTCCoreCallbackTest, AHubDestroyedWithItsWorkThreadRunningJoinsIt) {
  auto hub = makeHub();
  // Makes sure that the destructor meets a thread inside its wait, which it has to wake and join,
  // rather than one that has yet to start.
  ASSERT_TRUE(Peer::awaitFirstWait(*hub));
  EXPECT_TRUE(Peer::workThreadJoinable(*hub));
  hub.reset();  // a joinable thread destroyed would end the process
}

TEST_F(NqRTCCoreCallbackTest, StatisticsReachTheCallbacksEvery40WaitsOnlyWhileTheStepSucceeds) {
  std::atomic<bool> entered{false};
  facade_.setStatisticsStep([&](MERVOQualityInfo& local, std::vector<NqRTCHubFacade::RemoteQuality>& remote,
                                MERVOStatistics& statistics, MERVOStreamStatistics& streams) {
    // Until entered is set the step fails, and the hub is expected to report nothing although it
    // did collect. After that it returns 0 with distinct values that can be followed into the
    // journal.
    if (!entered.load()) return -1;
    local.quality = 3;
    remote.push_back({"u2", 4});
    statistics.loss = 5;
    statistics.rtt = 40;
    // Static, because the pointer placed in streams is used after this function has returned.
    static const MERVOAudioStatistics mic{};
    streams.localMicAudio = &mic;
    return 0;
  });
  auto hub = makeHub();
  hub->addCallBack(&callback("A"));
  hub->addCallBack(&callback("B"));
  // Still reported while events are stopped.
  hub->StopCoreCallback(true);
  std::vector<int> collectedAt, reportedAt;
  int collected = 0;
  size_t reported = 0;
  // The 240 waits hold six collections, after waits 39, 79, 119, 159, 199 and 239. The step begins
  // to succeed at wait 121, so the first three report nothing and the last three do.
  for (int wait = 1; wait <= 240; ++wait) {
    if (wait == 121) entered = true;
    ASSERT_EQ(Peer::step(*hub, clock_), 50) << "wait " << wait;
    if (facade_.statisticsCalls() != collected) {
      collected = facade_.statisticsCalls();
      collectedAt.push_back(wait);
    }
    // The journal is read without a drain: the statistics thread calls the callbacks itself, and
    // after a step it is back in a wait, so nothing of the report is still queued.
    std::lock_guard<std::mutex> lock(journalMutex_);
    if (journal_.size() != reported) {
      reported = journal_.size();
      reportedAt.push_back(wait);
    }
  }
  EXPECT_EQ(collectedAt, (std::vector<int>{39, 79, 119, 159, 199, 239}));
  EXPECT_EQ(reportedAt, (std::vector<int>{159, 199, 239}));
  std::lock_guard<std::mutex> lock(journalMutex_);
  // Three reports of three calls for two callbacks make 18 entries. The first six show that A gets
  // its whole report before B gets its first call.
  ASSERT_EQ(journal_.size(), 18u);
  EXPECT_EQ(Texts(journal_.begin(), journal_.begin() + 6),
            (Texts{"A:net local null 3 u2=4", "A:stats loss 5 rtt 40 no arrays", "A:streams mic",
                   "B:net local null 3 u2=4", "B:stats loss 5 rtt 40 no arrays", "B:streams mic"}));
}

TEST_F(NqRTCCoreCallbackTest, ACallbackRemovedDuringAReportGetsNoFurtherReportOfThatCycle) {
  // A removes a callback at its first or second report of the cycle; the
  // removed one may already be freed, so nothing may reach it afterwards.
  struct Row {
    const char* name;
    const char* removed;
    int atReport;  // 1: at onNetQuality, 2: at onStatistics
    Texts reached;
  };
  const Row rows[] = {
      {"RemovingItselfAtTheNetworkQualityStopsItsStatistics", "A", 1,
       {"A:net local null 0", "B:net local null 0", "B:stats loss 0 rtt 0 no arrays", "B:streams none"}},
      {"RemovingItselfAtTheStatisticsStopsItsStreamStatistics", "A", 2,
       {"A:net local null 0", "A:stats loss 0 rtt 0 no arrays", "B:net local null 0",
        "B:stats loss 0 rtt 0 no arrays", "B:streams none"}},
      {"RemovingALaterOneSkipsItWholly", "B", 1,
       {"A:net local null 0", "A:stats loss 0 rtt 0 no arrays", "A:streams none"}},
  };
  facade_.setStatisticsStep([](MERVOQualityInfo&, std::vector<NqRTCHubFacade::RemoteQuality>&, MERVOStatistics&,
                               MERVOStreamStatistics&) { return 0; });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournal();
    callbacks_.clear();
    auto hub = makeHub();
    JournalCallback& a = callback("A");
    hub->addCallBack(&a);
    hub->addCallBack(&callback("B"));
    NqRTCCoreCallback* raw = hub.get();
    // Looked up on the test's thread, so the action itself need not touch the map while it runs on
    // the statistics thread.
    JournalCallback* removed = &callback(row.removed);
    const std::function<void()> remove = [raw, removed] { raw->removeCallBack(removed); };
    if (row.atReport == 1) {
      a.onNext = remove;
    } else {
      // For the second report the action at onNetQuality only arms the next one, and the removal
      // then runs at onStatistics. This works because note() empties onNext before it calls the
      // action.
      a.onNext = [&a, remove] { a.onNext = remove; };
    }
    // The report follows the 39th wait, and step returns once the thread has begun another, so the
    // journal then holds exactly one complete cycle.
    for (int wait = 1; wait <= 39; ++wait) ASSERT_EQ(Peer::step(*hub, clock_), 50);
    EXPECT_EQ(journal(), row.reached);
  }
}

TEST_F(NqRTCCoreCallbackTest, TheLastOwnerLetGoInsideAReportEndsTheHubAfterTheReport) {
  // As a release from inside onNetQuality does: the statistics thread is
  // told to stop (on itself, so it is not joined), then the hub is let go.
  facade_.setStatisticsStep([](MERVOQualityInfo&, std::vector<NqRTCHubFacade::RemoteQuality>&, MERVOStatistics&,
                               MERVOStreamStatistics&) { return 0; });
  std::shared_ptr<NqRTCCoreCallback> hub = makeHub();
  const std::weak_ptr<NqRTCCoreCallback> watch = hub;
  JournalCallback& a = callback("A");
  JournalCallback& b = callback("B");
  hub->addCallBack(&a);
  hub->addCallBack(&b);
  a.onNext = [&hub] {
    hub->StopWorkThread();
    hub.reset();
  };
  std::promise<void> lastReport;
  // Nested actions count B's calls: the first two each set the next, and the third, at
  // onStreamStatistics, tells the test that the report has reached its last call.
  b.onNext = [&b, &lastReport] { b.onNext = [&b, &lastReport] { b.onNext = [&lastReport] { lastReport.set_value(); }; }; };
  // After 38 steps the thread is in the wait that comes before the report. That wait is ended by
  // endCurrentWait and not by step, which would look at the hub's counters again after the hub may
  // have gone.
  for (int wait = 1; wait <= 38; ++wait) ASSERT_EQ(Peer::step(*hub, clock_), 50);
  Peer::endCurrentWait(*hub, clock_);
  ASSERT_EQ(lastReport.get_future().wait_for(Peer::kHangGuard), std::future_status::ready);
  // B's last call happens while the thread still has the hub in use, so the end comes a little
  // later and is polled, for about a minute at most.
  for (int i = 0; i < 60000 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(journal(), (Texts{"A:net local null 0", "A:stats loss 0 rtt 0 no arrays", "A:streams none",
                              "B:net local null 0", "B:stats loss 0 rtt 0 no arrays", "B:streams none"}))
      << "the report in progress ends for every callback before the hub goes";
}

TEST_F(NqRTCCoreCallbackTest, ARegistryBusyAtAReportIsRetriedOnceAfter15ms) {
  struct Row {
    const char* name;
    bool releasedDuringRetry;
    // Spans of the waits from the report cycle's on, and whether it reported.
    std::vector<int64_t> spans;
    bool reported;
  };
  const Row rows[] = {
      {"HeldThroughTheRetrySkipsTheCycleAndItsWait", false, {15, 50}, false},
      {"FreedDuringTheRetryReports", true, {15, 50}, true},
  };
  facade_.setStatisticsStep([](MERVOQualityInfo&, std::vector<NqRTCHubFacade::RemoteQuality>&, MERVOStatistics&,
                               MERVOStreamStatistics&) { return 0; });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournal();
    auto hub = makeHub();
    hub->addCallBack(&callback("A"));
    // Taken on the test's thread before the first step. The earlier waits are not affected; the
    // statistics thread meets the busy registry after the 39th, when it wants to report.
    auto registry = Peer::holdRegistry(*hub);
    for (int wait = 1; wait <= 39; ++wait) ASSERT_EQ(Peer::step(*hub, clock_), 50);
    std::vector<int64_t> spans;
    // The cycle found the registry busy and waits for the retry.
    if (row.releasedDuringRetry) registry.unlock();
    // The first step completes the 15 ms retry wait, the second the 50 ms wait after it. A report,
    // if there is one, falls between them and is journaled when the first step returns.
    spans.push_back(Peer::step(*hub, clock_));
    spans.push_back(Peer::step(*hub, clock_));
    // The row that held the registry through the retry gives it back here, since the next cycle
    // has to find it free.
    if (registry.owns_lock()) registry.unlock();
    EXPECT_EQ(spans, row.spans);
    EXPECT_EQ(journal().size(), row.reported ? 3u : 0u);
    // A skipped cycle also skips its wait, so its next report comes one wait
    // sooner: 39 waits on, against 40 after a cycle that reported.
    clearJournal();
    // The 50 ms wait stepped above counts as number 1. Numbers 2 to 38 may bring nothing in either
    // row, and number 39 tells the rows apart: three entries after a skipped cycle, none after one
    // that reported.
    for (int wait = 2; wait <= 38; ++wait) ASSERT_EQ(Peer::step(*hub, clock_), 50);
    EXPECT_EQ(journal().size(), 0u);
    ASSERT_EQ(Peer::step(*hub, clock_), 50);
    EXPECT_EQ(journal().size(), row.reported ? 0u : 3u);
  }
}

// ---- Capture sources and devices.

// A log report that keeps the screen-capture events it was given.
class ScreenCaptureReport : public NqRTCLogReport {
 public:
  // Pause and resume are kept as bare marks without their reason, while a stop keeps its reason,
  // because the tests check that this one arrives unchanged.
  void onScreenCaptureStarted() override { add("1123"); }
  void onScreenCapturePaused(int32_t) override { add("1124"); }
  void onScreenCaptureResumed(int32_t) override { add("1125"); }
  void onScreenCaptureStoped(int32_t reason) override { add("stopped " + std::to_string(reason)); }
  Texts events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  void add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::mutex mutex_;
  Texts events_;
};

TEST_F(NqRTCCoreCallbackTest, TheFirstLocalCameraAndScreenFramesReachTheApplicationWithoutAUserId) {
  struct Row {
    const char* name;
    std::function<void(NqRTCCoreCallback&)> raise;
    Texts reached;
    std::string loopHop;
  };
  const Row rows[] = {
      {"a camera frame of 1280 x 720 is stream type 0",
       [](NqRTCCoreCallback& h) { h.OnFirstLocalVideoFrame(1280, 720); }, {"A:first frame null 0 1280x720"},
       "OnFirstLocalVideoFrameInLoop"},
      {"a screen frame is stream type 2, the sub stream",
       [](NqRTCCoreCallback& h) { h.OnFirstLocalScreenFrame(1344, 768); }, {"A:first frame null 2 1344x768"},
       "OnFirstLocalScreenFrameInLoop"},
  };
  auto hub = makeHub();
  hub->addCallBack(&callback("A"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournal();
    HubLines lines;
    row.raise(*hub);
    EXPECT_EQ(journal(), row.reached);
    // The search goes by substring. The loop hop's name is longer than the first hop's, so that
    // hop's lines are not picked up.
    EXPECT_EQ(lines.with(row.loopHop), threeLines(row.loopHop, ""));
  }
}

TEST_F(NqRTCCoreCallbackTest, ScreenCaptureStatesAreRecordedAndOnlyACaptureMadePauseOrResumeTellsTheRoom) {
  struct Row {
    const char* name;
    std::function<void(NqRTCCoreCallback&)> raise;
    Texts recorded;
    Texts facadeSteps;
    Texts reached;
    const char* userLine;  // the reason-0 line, or null
  };
  // Reasons 1 and 2 stand here for the capture itself and have to reach the facade as a pause or
  // resume of the screen. Reason 0 stands for the user: it leaves the facade's steps empty and
  // writes one log line, while the report and the application hear of it all the same.
  const Row rows[] = {
      {"started: event 1123", [](NqRTCCoreCallback& h) { h.OnScreenCaptureStarted(); }, {"1123"}, {},
       {"A:screen started"}, nullptr},
      {"paused by the capture (reason 1): the publication pauses first",
       [](NqRTCCoreCallback& h) { h.OnScreenCapturePaused(1); }, {"1124"}, {"pause screen"}, {"A:screen paused 1"},
       nullptr},
      {"paused by the user (reason 0): the room was told by the slot already",
       [](NqRTCCoreCallback& h) { h.OnScreenCapturePaused(0); }, {"1124"}, {}, {"A:screen paused 0"},
       "User pause don't send notification in Windows"},
      {"resumed by the capture (reason 2)", [](NqRTCCoreCallback& h) { h.OnScreenCaptureResumed(2); }, {"1125"},
       {"resume screen"}, {"A:screen resumed 2"}, nullptr},
      {"resumed by the user (reason 0)", [](NqRTCCoreCallback& h) { h.OnScreenCaptureResumed(0); }, {"1125"}, {},
       {"A:screen resumed 0"}, "User resume don't send notification in Windows"},
      {"stopped with the capturer's reason, offered to the report",
       [](NqRTCCoreCallback& h) { h.OnScreenCaptureStoped(4); }, {"stopped 4"}, {}, {"A:screen stopped 4"}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournal();
    // The facade and its recorded steps carry over from row to row, so they are emptied here; the
    // hub and its report are new each time.
    facade_.clearFacadeSteps();
    auto report = std::make_shared<ScreenCaptureReport>();
    auto hub = NqRTCCoreCallback::create(&facade_, report, clock_);
    hub->addCallBack(&callback("A"));
    HubLines lines;
    row.raise(*hub);
    // Has to be the first check: its drain lets the hops finish before the report, the facade's
    // steps and the lines are read, none of which are drained by their own accessors.
    EXPECT_EQ(journal(), row.reached);
    EXPECT_EQ(report->events(), row.recorded);
    EXPECT_EQ(facade_.facadeSteps(), row.facadeSteps);
    // The ending shared by both texts must not turn up in rows that expect no such line. Where one
    // is expected, the full text then tells a pause from a resume.
    EXPECT_EQ(lines.with("don't send notification").size(), row.userLine ? 1u : 0u);
    if (row.userLine) {
      EXPECT_EQ(lines.with(row.userLine).size(), 1u);
    }
  }
}

TEST_F(NqRTCCoreCallbackTest, AScreenCaptureEventReachingTheLoopOnceTheHubIsStoppedIsStillRecordedAndGoesNoFurther) {
  struct Row {
    const char* name;
    std::function<void(NqRTCCoreCallback&)> raise;
    Texts recorded;
  };
  const Row rows[] = {
      {"started", [](NqRTCCoreCallback& h) { h.OnScreenCaptureStarted(); }, {"1123"}},
      {"paused by the capture", [](NqRTCCoreCallback& h) { h.OnScreenCapturePaused(1); }, {"1124"}},
      {"resumed by the capture", [](NqRTCCoreCallback& h) { h.OnScreenCaptureResumed(1); }, {"1125"}},
      {"stopped", [](NqRTCCoreCallback& h) { h.OnScreenCaptureStoped(3); }, {"stopped 3"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournal();
    facade_.clearFacadeSteps();
    auto report = std::make_shared<ScreenCaptureReport>();
    auto hub = NqRTCCoreCallback::create(&facade_, report, clock_);
    hub->addCallBack(&callback("A"));
    Blocker blocker;
    facade_.loop().postTask(blocker.task());
    blocker.awaitEntered();
    row.raise(*hub);
    // By now the first hop has run and the loop hop is queued behind the blocker. The loop hop is
    // expected to record the event and then end, so the report has it while the facade's steps and
    // the journal stay empty.
    hub->StopCoreCallback(true);
    blocker.release();
    EXPECT_EQ(journal(), Texts{});
    EXPECT_EQ(report->events(), row.recorded);
    EXPECT_TRUE(facade_.facadeSteps().empty());
  }
  // Stopped before the event: only the first hop's opening line.
  auto hub = makeHub();
  hub->StopCoreCallback(true);
  HubLines lines;
  // Here the switch is set before the event, so it has to end on the calling thread. The drain
  // gives a loop hop, had one been posted, the time to write its line and fail the comparison.
  hub->OnScreenCaptureStoped(3);
  facade_.drain();
  EXPECT_EQ(lines.all(), Texts{"OnScreenCaptureStoped In,userid(),reason(3)"});
}

TEST_F(NqRTCCoreCallbackTest, EveryInternalDeviceCodeOfTheTableHasItsPublicCodeAndNoOtherHasOne) {
  // The pairs are written out because no single offset links them: -120054 and -120053 give -1327
  // and -1326, but -120052 gives -1323. A change to the mapping has to be made here pair by pair.
  const std::pair<int32_t, int32_t> table[] = {
      {-140002, -2306},  {-140001, -2310},   {-140000, -2301},   {-120090, -1500}, {-120074, -7001},
      {-120073, -102016}, {-120072, -102015}, {-120071, -1309},  {-120070, -1308}, {-120055, -1328},
      {-120054, -1327},  {-120053, -1326},   {-120052, -1323},   {-120051, -1322}, {-120050, -1321},
      {-120036, -1325},  {-120035, -1324},   {-120034, -1320},   {-120033, -1319}, {-120032, -1318},
      {-120031, -1317},  {-120030, -1302},   {-120019, -1385},   {-120018, -1384}, {-120017, -1383},
      {-120016, -1382},  {-120015, -1381},   {-120014, -1316},   {-120013, -1315}, {-120012, -1314},
      {-120011, -1301},
  };
  for (const auto& [internal, publicCode] : table) {
    SCOPED_TRACE(internal);
    EXPECT_EQ(NqRTCCoreCallback::publicDeviceErrorCode(internal), std::optional<int32_t>(publicCode));
  }
  // Several of these sit right beside a run of the table, such as -120010 next to -120011 and
  // -140003 next to -140002, to catch a mapping by range. The last, -1301, is itself a public code
  // and must not be converted again.
  for (int32_t outside : {-120040, -120000, -120010, -120020, -120037, -120056, -140003, 0, -1301}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(NqRTCCoreCallback::publicDeviceErrorCode(outside), std::nullopt);
  }
}

TEST_F(NqRTCCoreCallbackTest, DeviceErrorsReachTheApplicationAsPublicCodesAndTheMicrophoneNoticeOnlyItsProcessing) {
  struct Row {
    const char* name;
    int32_t code;
    const char* message;
    Texts reached;
    Texts facadeSteps;
    size_t messageLines;    // "OnDeviceError error msg ..."
    size_t undefinedLines;  // "undefined  error code ..."
    size_t userHopOutLines;
  };
  // The codes take three ways. One from the table reaches both callbacks with its public value;
  // -120040 makes the facade step "mic apm" and reaches no callback; -120000 adds the "undefined"
  // line and goes no further. The message line does not depend on the way taken, only on the
  // message not being empty.
  const Row rows[] = {
      {"a camera that fails to start", -120011, "MacCameraSource start error",
       {"A:error -1301 MacCameraSource start error null", "B:error -1301 MacCameraSource start error null"}, {}, 1,
       0, 1},
      {"a microphone or loopback that fails to start", -120030, "start error",
       {"A:error -1302 start error null", "B:error -1302 start error null"}, {}, 1, 0, 1},
      {"-120053 is -1326, out of the table's order", -120053, "x", {"A:error -1326 x null", "B:error -1326 x null"},
       {}, 1, 0, 1},
      {"-120052 is -1323", -120052, "x", {"A:error -1323 x null", "B:error -1323 x null"}, {}, 1, 0, 1},
      {"an empty message: no message line, an empty text", -120030, "",
       {"A:error -1302  null", "B:error -1302  null"}, {}, 0, 0, 1},
      {"the microphone's notice: its processing again, no application call", -120040, "Built-in Microphone", {},
       {"mic apm"}, 1, 0, 0},
      {"a code outside the table reaches nobody", -120000, "odd", {}, {}, 1, 1, 0},
  };
  auto hub = makeHub();
  hub->addCallBack(&callback("A"));
  hub->addCallBack(&callback("B"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournal();
    facade_.clearFacadeSteps();
    HubLines lines;
    hub->OnDeviceError(row.code, row.message);
    EXPECT_EQ(journal(), row.reached);
    EXPECT_EQ(facade_.facadeSteps(), row.facadeSteps);
    const Texts messageLines = lines.with("OnDeviceError error msg ");
    EXPECT_EQ(messageLines.size(), row.messageLines);
    // Looks at the size again before indexing, since a failed EXPECT above lets the test go on.
    if (row.messageLines && !messageLines.empty()) {
      EXPECT_EQ(messageLines[0], std::string("OnDeviceError error msg ") + row.message);
    }
    // The text has two blanks after "undefined", as the hub writes it; a search with one would
    // find nothing.
    EXPECT_EQ(lines.with("undefined  error code " + std::to_string(row.code)).size(), row.undefinedLines);
    // Both callbacks are served within one user-loop hop, so one closing line is expected and not
    // two.
    EXPECT_EQ(lines.with("OnDeviceErrorInUserLoop Out").size(), row.userHopOutLines);
  }
}

TEST_F(NqRTCCoreCallbackTest, DeviceChangesPassIdTypeAndStateUnchangedAndAMissingIdIsRefused) {
  struct Row {
    const char* name;
    std::function<void(NqRTCCoreCallback&)> raise;
    Texts reached;
    Texts facadeSteps;
    Texts lines;  // every line the event writes; empty: not checked
  };
  // A refused change writes its single line and posts nothing, so neither the facade nor the
  // callback hears of it. For a default change one null id is enough for the refusal, whichever of
  // the two it is.
  const Row rows[] = {
      {"a camera removed: type 2, state 1",
       [](NqRTCCoreCallback& h) { h.OnDeviceChange("cam-1", 2, MERVODeviceState(1)); }, {"A:device cam-1 2 1"},
       {"device cam-1 2 1"}, {}},
      {"a speaker activated: type 1, state 2",
       [](NqRTCCoreCallback& h) { h.OnDeviceChange("spk-9", 1, MERVODeviceState(2)); }, {"A:device spk-9 1 2"},
       {"device spk-9 1 2"}, {}},
      {"a device change without an id: only the refusal",
       [](NqRTCCoreCallback& h) { h.OnDeviceChange(nullptr, 0, MERVODeviceState(0)); }, {}, {},
       {"deviceId is nullptr."}},
      {"a default change: one notification line per hop",
       [](NqRTCCoreCallback& h) { h.onDefaultDeviceChange("mic-a", "mic-b", 0); }, {"A:default mic-a mic-b 0"},
       {"default mic-a mic-b 0"},
       {"[notification] onDefaultDeviceChange, userid(), predeviceId(mic-a), curdeviceId(mic-b), type(0)",
        "[notification] onDefaultDeviceChangeInLoop, userid(), predeviceId(mic-a), curdeviceId(mic-b), type(0)",
        "[notification] onDefaultDeviceChangeInUserLoop,userid(), predeviceId(mic-a), curdeviceId(mic-b), "
        "type(0)"}},
      {"a default change without its previous id is refused",
       [](NqRTCCoreCallback& h) { h.onDefaultDeviceChange(nullptr, "mic-b", 0); }, {}, {}, {"deviceId is nullptr."}},
      {"a default change without its current id is refused",
       [](NqRTCCoreCallback& h) { h.onDefaultDeviceChange("mic-a", nullptr, 1); }, {}, {}, {"deviceId is nullptr."}},
      {"a default change without either id is refused",
       [](NqRTCCoreCallback& h) { h.onDefaultDeviceChange(nullptr, nullptr, 1); }, {}, {}, {"deviceId is nullptr."}},
  };
  auto hub = makeHub();
  hub->addCallBack(&callback("A"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearJournal();
    facade_.clearFacadeSteps();
    HubLines lines;
    row.raise(*hub);
    EXPECT_EQ(journal(), row.reached);
    EXPECT_EQ(facade_.facadeSteps(), row.facadeSteps);
    // Only rows with a list are compared line by line. The rows for an accepted OnDeviceChange
    // leave theirs empty, and its lines are looked up one at a time after the loop.
    if (!row.lines.empty()) {
      EXPECT_EQ(lines.all(), row.lines);
    }
  }
  // The lines of a device change, each hop's own blanks.
  HubLines lines;
  // The hops place their blanks differently: the first two have one before "userid" and none
  // before "deviceId", the third the other way round, and its name begins with a small o. Each
  // text is searched for by itself, so further lines of a hop do not disturb the counts.
  hub->OnDeviceChange("cam-1", 2, MERVODeviceState(0));
  facade_.drain();
  EXPECT_EQ(lines.with("OnDeviceChange In, userid(),deviceId(cam-1), type(2), state(0)").size(), 1u);
  EXPECT_EQ(lines.with("OnDeviceChangeInLoop In, userid(),deviceId(cam-1), type(2), state(0)").size(), 1u);
  EXPECT_EQ(lines.with("onDeviceChangeInUserLoop In,userid(), deviceId(cam-1), type(2), state(0)").size(), 1u);
}

}  // namespace
}  // namespace mervo
