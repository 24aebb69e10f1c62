/*
 * Turns asynchronous hub callbacks into texts in a shared journal, so a test can compare what
 * happened, and in what order, with a plain list of strings. The hub asks the facade for its loop,
 * callback pool, conference and participant table. What it then reports goes to the facade, the
 * application callback or the log report, and each adds an entry to the journal it was given. A
 * test triggers events, calls settle() or waitFor() to let the other threads catch up, then calls
 * take(). The journal is held by reference, so it must outlive the objects that write to it.
 */
#pragma once

// Test support for the hub's remote-user, stream, publication and link
// events: a facade stand-in that records what the hub tells it (keeping a
// real conference over a recording room manager and a real participant
// table in step, as the facade does), an application callback and a log
// report that record what reaches them.

#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_conference.h"
#include "mervo/mervo_sdk/src/nq_rtc_hub_facade.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"
#include "mervo/mervo_sdk/src/nq_rtc_participant_manager.h"
#include "mervo/modules/core/testing/recording_room_manager.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo::testing {

// One ordered list of texts, written from several threads.
class Journal {
 public:
  // Appends under the lock, so entries from different threads land in the order in which they got
  // the mutex. The notify wakes a waitFor() that may now have enough entries.
  void add(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
    cond_.notify_all();
  }
  // Empties the journal by swapping, so each entry is handed out once and the next take() starts
  // from nothing. An empty journal gives an empty vector.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(entries_);
    return out;
  }
  // Waits, against a hang only, until the journal holds `count` entries.
  bool waitFor(size_t count) {
    // The count covers what is held now, not what was ever added: after a take() of three entries,
    // waitFor(2) needs two new ones. More than `count` also passes, and entries already present
    // return true without waiting. False means that 20 seconds went by; nothing is removed in
    // either case.
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(20), [&] { return entries_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<std::string> entries_;
};

// Building a std::string from a null pointer is undefined, so null becomes a visible marker. An
// empty string stays empty, which lets a test tell the two apart.
inline std::string text(const char* value) { return value == nullptr ? "(null)" : value; }

// Overrides that report an event write a journal entry first and then, where stream state is
// concerned, update conference_. A test woken by that entry through waitFor() may therefore look
// at the conference before the update; settle() is the call to use before reading state. The
// participant table is handed out, but no override here writes to it.
class RecordingHubFacade final : public NqRTCHubFacade {
 public:
  static constexpr const char* kRoom = "r1";
  static constexpr const char* kLocalUser = "me";

  explicit RecordingHubFacade(Journal& journal)
      : journal_(journal),
        loop_(std::make_unique<MsgLoop>()),
        pool_(std::make_shared<ThreadPool>("api_cb")),
        room_(std::make_shared<RecordingRoomManager>()),
        conference_(std::make_shared<NqRTCConference>(room_, kLocalUser, "")),
        participants_(std::make_shared<NqRCTParticipantManager>()) {
    // The conference gets the same user and room that hubUserId() and hubRoomId() return, so both
    // sides agree on who is local and where.
    conference_->setCurrentRoomId(kRoom);
    loop_->init();
    pool_->start(1);
  }
  ~RecordingHubFacade() {
    // The loop goes first because its tasks may hand work to the pool, as those of settle() do.
    loop_->release();
    pool_->stop();
  }
  RecordingHubFacade(const RecordingHubFacade&) = delete;
  RecordingHubFacade& operator=(const RecordingHubFacade&) = delete;

  // Everything posted so far, and what that posted in turn, has run: the
  // hub's own error event goes round the loop once more.
  void settle() {
    // Each round sends a marker through the loop and then the pool, and blocks until it has run.
    // Suppose a loop task queues a callback that posts an error back to the loop: round one passes
    // behind the callback, round two behind the error. This relies on both queues running their
    // tasks in order. Calling it from the loop's or pool's own thread would wait for itself.
    for (int round = 0; round < 4; ++round) {
      std::promise<void> done;
      loop_->postTask([this, &done] { pool_->run([&done] { done.set_value(); }); });
      done.get_future().wait();
    }
  }

  RecordingRoomManager& room() { return *room_; }
  NqRTCConference& conference() { return *conference_; }
  NqRCTParticipantManager& participants() { return *participants_; }
  MsgLoop& loop() { return *loop_; }
  ThreadPool& pool() { return *pool_; }
  void setPublicationIds(PublicationIds ids) {
    std::lock_guard<std::mutex> lock(mutex_);
    ids_ = ids;
  }
  // Makes hubConference() return null from now on, to play a hub whose conference is gone.
  // conference_ keeps the object alive, so conference() and the event overrides go on working.
  void dropConference() {
    std::lock_guard<std::mutex> lock(mutex_);
    conferenceShared_.reset();
  }

  // The hub borrows this pointer; loop_ keeps ownership, so it is valid only while the facade
  // lives.
  MsgLoop* hubMsgLoop() override { return loop_.get(); }
  std::shared_ptr<ThreadPool> hubCallbackPool() override { return pool_; }
  std::string hubUserId() override { return kLocalUser; }
  std::string hubRoomId() override { return kRoom; }
  int collectStatistics(MERVOQualityInfo&, std::vector<RemoteQuality>&, MERVOStatistics&,
                        MERVOStreamStatistics&) override {
    // Reports failure and leaves the four output arguments untouched.
    return -1;
  }

  PublicationIds hubPublicationIds() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
  }
  // Returns a copy made under the lock, so a caller that already has the conference keeps it alive
  // across a later dropConference().
  std::shared_ptr<NqRTCConference> hubConference() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return conferenceShared_;
  }
  std::shared_ptr<NqRCTParticipantManager> hubParticipantManager() override { return participants_; }
  void hubOnPublish(int32_t result, int64_t publicationId) override {
    journal_.add("facade:onPublish(" + std::to_string(result) + "," + std::to_string(publicationId) + ")");
  }
  void hubOnSubscribe(int32_t result, const std::string& userId, const std::string& streamId,
                      int32_t mediaType) override {
    journal_.add("facade:onSubscribe(" + std::to_string(result) + "," + userId + "," + streamId + "," +
                 std::to_string(mediaType) + ")");
  }
  void hubOnStreamUpdate(const std::string& userId, const std::string& streamId, const Simulcast& layers) override {
    journal_.add("facade:onStreamUpdate(" + userId + "," + streamId + "," + std::to_string(layers.size()) + ")");
  }
  void hubOnRemoteUserStatusChanged(const std::string& userId, const std::string& streamId, const LiveStatus& status,
                                    uint8_t& changed) override {
    journal_.add("facade:onRemoteUserStatusChanged(" + userId + "," + streamId + ")");
    // `changed` is passed on by reference, so what the conference writes there reaches the hub.
    conference_->userStatusUpdate(userId, streamId, status, changed);
  }
  void hubOnRemoteUserEnterRoom(const std::string& userId, const Participant&) override {
    journal_.add("facade:onRemoteUserEnterRoom(" + userId + ")");
  }
  void hubOnRemoteUserExitRoom(const std::string& userId, int32_t reason) override {
    journal_.add("facade:onRemoteUserExitRoom(" + userId + "," + std::to_string(reason) + ")");
    conference_->removeAllStreamByUserId(userId);
  }
  // `userId` goes only into the journal; the conference is given the stream alone and has to take
  // the owner from it.
  void hubOnRemoteStreamAvailable(const std::string& userId, const Stream& stream) override {
    journal_.add("facade:onRemoteStreamAvailable(" + userId + "," + stream.streamId + ")");
    conference_->addOrUpdateParticipantStream(stream);
  }
  void hubOnRemoteStreamUnavailable(const std::string& userId, const std::string& streamId,
                                    uint32_t mediaMask) override {
    journal_.add("facade:onRemoteStreamUnavailable(" + userId + "," + streamId + "," + std::to_string(mediaMask) +
                 ")");
    conference_->streamUnavailable(userId, streamId, mediaMask);
  }
  uint32_t hubRemoteStreamMediaMask(const std::string& userId, const std::string& streamId) override {
    // After dropConference() the mask is 0, even if conference_ still holds the stream.
    // hubConference() has released the mutex by the time the conference is called.
    return hubConference() ? conference_->getStreamMediaTypes(userId, streamId) : 0;
  }
  void hubOnPubMediaFirstConnected(int32_t mediaType) override {
    journal_.add("facade:onPubMediaFirstConnected(" + std::to_string(mediaType) + ")");
  }
  void hubOnConnectStatusChange(int32_t status) override {
    journal_.add("facade:onConnectStatusChange(" + std::to_string(status) + ")");
  }

 private:
  Journal& journal_;
  std::unique_ptr<MsgLoop> loop_;
  std::shared_ptr<ThreadPool> pool_;
  std::shared_ptr<RecordingRoomManager> room_;
  std::shared_ptr<NqRTCConference> conference_;
  std::shared_ptr<NqRCTParticipantManager> participants_;
  // Guards ids_ and conferenceShared_, which tests may change while the hub reads them. The other
  // pointers are set in the constructor and not reassigned.
  std::mutex mutex_;
  PublicationIds ids_;
  // The initializer reads conference_, so this member must stay declared after it; likewise
  // conference_ after room_. Members are initialized in declaration order.
  std::shared_ptr<NqRTCConference> conferenceShared_ = conference_;
};

// The application: every call of these events as one text.
class RecordingAppCallback : public NqRTCCloudCallback {
 public:
  // The prefix tells callbacks apart when several share one journal: with "app", a lost connection
  // reads "app:onConnectionLost()".
  explicit RecordingAppCallback(Journal& journal, std::string prefix = "app") : journal_(journal), prefix_(std::move(prefix)) {}

  void onError(MERVOAVError code, const char* message, void*) override {
    add("onError(" + std::to_string(code) + "," + text(message) + ")");
  }
  void onRemoteUserEnterRoom(const char* userId, const char* userData) override {
    add("onRemoteUserEnterRoom(" + text(userId) + "," + text(userData) + ")");
  }
  void onRemoteUserLeaveRoom(const char* userId, int32_t reason) override {
    add("onRemoteUserLeaveRoom(" + text(userId) + "," + std::to_string(reason) + ")");
  }
  void onUserVideoAvailable(const char* userId, bool available) override {
    // A bool is promoted to int by std::to_string, so the entry ends in 1 or 0, not true or false.
    add("onUserVideoAvailable(" + text(userId) + "," + std::to_string(available) + ")");
  }
  void onUserSubStreamAvailable(const char* userId, bool available) override {
    add("onUserSubStreamAvailable(" + text(userId) + "," + std::to_string(available) + ")");
  }
  void onUserAudioAvailable(const char* userId, MERVOAudioStreamType type, bool available) override {
    add("onUserAudioAvailable(" + text(userId) + "," + std::to_string(static_cast<int>(type)) + "," +
        std::to_string(available) + ")");
  }
  void onFirstVideoFrame(const char* userId, MERVOVideoStreamType type, int32_t width, int32_t height) override {
    // For user "u1", type value 0 and a 640 by 480 frame the text is
    // "onFirstVideoFrame(u1,0,640x480)", to which add() puts the prefix.
    add("onFirstVideoFrame(" + text(userId) + "," + std::to_string(static_cast<int>(type)) + "," +
        std::to_string(width) + "x" + std::to_string(height) + ")");
  }
  void onFirstAudioFrame(const char* userId, MERVOAudioStreamType type) override {
    add("onFirstAudioFrame(" + text(userId) + "," + std::to_string(static_cast<int>(type)) + ")");
  }
  void onConnectionLost() override { add("onConnectionLost()"); }
  void onTryToReconnect() override { add("onTryToReconnect()"); }
  void onConnectionRecovery() override { add("onConnectionRecovery()"); }
  void onMediaConnectionLost() override { add("onMediaConnectionLost()"); }
  void onMediaTryToReconnect() override { add("onMediaTryToReconnect()"); }
  void onMediaConnectionRecovery() override { add("onMediaConnectionRecovery()"); }
  void onPubVideoMediaFirstConnected(int32_t type) override {
    add("onPubVideoMediaFirstConnected(" + std::to_string(type) + ")");
  }
  void onPubAudioMediaFirstConnected() override { add("onPubAudioMediaFirstConnected()"); }
  void onPubScreenAudioMediaFirstConnected() override { add("onPubScreenAudioMediaFirstConnected()"); }
  void onRemoteUserAudioStreamEncoder(std::string userId, int32_t type, int32_t codec) override {
    add("onRemoteUserAudioStreamEncoder(" + userId + "," + std::to_string(type) + "," + std::to_string(codec) + ")");
  }
  void onRemoteUserVideoStreamEncoder(std::string userId, int32_t type, int32_t codec) override {
    add("onRemoteUserVideoStreamEncoder(" + userId + "," + std::to_string(type) + "," + std::to_string(codec) + ")");
  }
  void onRemoteScreenCapturePaused(const char* userId) override {
    add("onRemoteScreenCapturePaused(" + text(userId) + ")");
  }
  void onRemoteScreenCaptureResumed(const char* userId) override {
    add("onRemoteScreenCaptureResumed(" + text(userId) + ")");
  }

  // The thread of the last call.
  std::thread::id lastThread() {
    // Before the first call this is a default id, which matches no running thread.
    std::lock_guard<std::mutex> lock(mutex_);
    return lastThread_;
  }

 private:
  // The thread is stored before the entry is published, so a test woken by waitFor() already sees
  // the thread of that call, or of a later one. The inner block ends so that mutex_ is not held
  // while the journal takes its own lock.
  void add(const std::string& entry) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lastThread_ = std::this_thread::get_id();
    }
    journal_.add(prefix_ + ":" + entry);
  }

  Journal& journal_;
  std::string prefix_;
  std::mutex mutex_;
  std::thread::id lastThread_;
};

// The report events the hub records, by number.
class RecordingLogReport final : public NqRTCLogReport {
 public:
  explicit RecordingLogReport(Journal& journal) : journal_(journal) {}
  void onRemoteUserEnterRoom(const char* userId) override { journal_.add("1107 " + text(userId)); }
  void onRemoteUserLeaveRoom(const char* userId, int32_t reason) override {
    journal_.add("1108 " + text(userId) + " " + std::to_string(reason));
  }
  // `available` is an int32_t here, so its exact value is recorded, not just 0 or 1.
  void onUserVideoAvailable(const char* userId, int32_t available) override {
    journal_.add("1109 " + text(userId) + " " + std::to_string(available));
  }
  void onUserSubStreamAvailable(const char* userId, int32_t available) override {
    journal_.add("1110 " + text(userId) + " " + std::to_string(available));
  }
  void onUserAudioAvailable(const char* userId, int32_t available) override {
    journal_.add("1111 " + text(userId) + " " + std::to_string(available));
  }
  // Width and height are left out of the entry, so a test cannot check the frame size through the
  // report; the application callback does record it.
  void onFirstVideoFrame(const char* userId, MERVOVideoStreamType type, int32_t, int32_t) override {
    journal_.add("first video " + text(userId) + " " + std::to_string(static_cast<int>(type)));
  }
  void onFirstAudioFrame(const char* userId) override { journal_.add("first audio " + text(userId)); }
  void onConnectionLost() override { journal_.add("1120"); }
  void onConnectionRetry() override { journal_.add("1121"); }
  void onConnectionRecovery() override { journal_.add("1122"); }

 private:
  Journal& journal_;
};

}  // namespace mervo::testing
