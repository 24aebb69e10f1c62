/*
 * Drives the hub's room entry, exit and unique-id events and checks what reaches the log report,
 * the facade and the application, and in what order. The fixture wires all three to one journal,
 * so a test calls an event on the hub, drains the facade so that queued work has run, then takes
 * the journal and compares it with the expected list. Log lines go a separate way, through
 * MediaLogCapture, and are searched by text. Draining has to come before taking, or late entries
 * would turn up in the next comparison.
 */
#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback.h"
#include "mervo/mervo_sdk/src/nq_rtc_core_callback_test_support.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_report.h"
#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace mervo {
namespace {

using Texts = std::vector<std::string>;
using testing::MediaLogCapture;
using testing::StandInHubFacade;

// One journal for the facade, the log report and the application, so the
// order among them shows.
class Journal {
 public:
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  // The swap empties the journal under the same lock that add takes, so a table test can take once
  // per row and see that row's entries alone.
  Texts take() {
    std::lock_guard<std::mutex> lock(mutex_);
    Texts out;
    out.swap(entries_);
    return out;
  }

 private:
  std::mutex mutex_;
  Texts entries_;
};

class JournalReport : public NqRTCLogReport {
 public:
  explicit JournalReport(Journal& journal) : journal_(journal) {}
  void onEnterRoom(int32_t result, const char* uniqueId, const char* roomId) override {
    journal_.add("report enter " + std::to_string(result) + " " + uniqueId + " " + roomId);
  }
  void onExitRoom(int32_t reason) override { journal_.add("report exit " + std::to_string(reason)); }
  void onRoomUniqueId(const char* uniqueId, const char* roomId) override {
    journal_.add(std::string("report unique ") + uniqueId + " " + roomId);
  }

 private:
  Journal& journal_;
};

class JournalApplication : public NqRTCCloudCallback {
 public:
  explicit JournalApplication(Journal& journal) : journal_(journal) {}
  void onEnterRoom(int32_t result) override { journal_.add("app enter " + std::to_string(result)); }
  void onExitRoom(int32_t reason) override { journal_.add("app exit " + std::to_string(reason)); }
  void onRoomUniqueId(const char* uniqueId) override { journal_.add(std::string("app unique [") + uniqueId + "]"); }

 private:
  Journal& journal_;
};

// Members are destroyed in reverse order of declaration, so hub_ goes first, while the facade,
// application, journal and clock it was given still exist. journal_ stands before application_
// because application_ is constructed from it.
class NqRTCCoreCallbackEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    facade_.setUserId("u1");
    facade_.setOnRoomEvent([this](const std::string& event) { journal_.add("facade " + event); });
    report_ = std::make_shared<JournalReport>(journal_);
    hub_ = NqRTCCoreCallback::create(&facade_, report_, clock_);
    hub_->addCallBack(&application_);
  }

  ManualClock clock_;
  Journal journal_;
  JournalApplication application_{journal_};
  StandInHubFacade facade_;
  std::shared_ptr<JournalReport> report_;
  std::shared_ptr<NqRTCCoreCallback> hub_;
};

// Returns whole messages instead of a count, so a test can compare the full text as well as the
// number of hits.
Texts messagesWith(const std::string& text) {
  Texts found;
  for (const auto& line : MediaLogCapture::lines()) {
    if (line.message.find(text) != std::string::npos) found.push_back(line.message);
  }
  return found;
}

TEST_F(NqRTCCoreCallbackEntryTest, TheRoomCoresEnterCodeBecomesThePublicResultForTheReportTheFacadeThenTheApplication) {
  struct Row {
    const char* name;
    int32_t internalCode;  // 0: the entry succeeded
    int32_t elapsedMs;
    int32_t result;
    bool mismatched;
  };
  const Row rows[] = {
      {"SuccessGivesTheElapsedMilliseconds", 0, 850, 850, false},
      {"LoginRefusedWithAnyOtherCode", -130000, 5, -1001, false},
      {"LoginRefusedWithServiceCode60003", -100031, 5, -3295, false},
      {"LoginRefusedWithServiceCode60002", -100030, 5, -3294, false},
      {"EntryTimedOut", -100020, 5, -3308, false},
      {"UserIdRefused", -100002, 5, -3319, false},
      {"RoomIdRefused", -100001, 5, -3318, false},
      {"AnUnknownCodePassesUnchanged", -12345, 5, -12345, true},
      {"NotIdleInTheRoomCorePassesUnchanged", -110018, 5, -110018, true},
      {"NotInitialisedInTheRoomCorePassesUnchanged", -110019, 5, -110019, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture capture(kLogInfo);
    // The elapsed time becomes the result on success alone: 850 comes out as 850, while a refusal
    // with elapsed 5 and code -100020 comes out as -3308. A code without a public counterpart,
    // such as -12345, is passed on as it is and logged.
    const Status status = row.internalCode == 0 ? Status::OK() : Status(row.internalCode, "refused");
    hub_->onEnterRoom(status, "unique-1", row.elapsedMs);
    facade_.drain();
    const std::string result = std::to_string(row.result);
    // room-1 is no argument of onEnterRoom, so the hub has to obtain the room id itself for the
    // report.
    EXPECT_EQ(journal_.take(), (Texts{"report enter " + result + " unique-1 room-1", "facade enter " + result,
                                      "app enter " + result}));
    const Texts mismatched = messagesWith("mismatched error code");
    if (row.mismatched) {
      EXPECT_EQ(mismatched, Texts{"mismatched error code " + std::to_string(row.internalCode)});
    } else {
      EXPECT_TRUE(mismatched.empty());
    }
  }
}

// -1 is flagged although it is below three, which fits a comparison as unsigned, where -1 becomes
// the largest value. The receivers still get -1, as flagging does not change the reason.
TEST_F(NqRTCCoreCallbackEntryTest, ExitReasonsPassUnchangedAndOnlyThoseAboveThreeAreFlagged) {
  struct Row {
    const char* name;
    ExitRoomReason reason;
    bool mismatched;
  };
  const Row rows[] = {
      {"OwnExit", kExitRoomByUser, false},        {"Kicked", kExitRoomKicked, false},
      {"Disbanded", kExitRoomDisbanded, false},   {"RepeatLogin", kExitRoomRepeatLogin, false},
      {"SevenIsFlaggedAndPassed", 7, true},       {"NegativeCountsAsLarge", -1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture capture(kLogInfo);
    hub_->onExitRoom(row.reason);
    facade_.drain();
    const std::string reason = std::to_string(row.reason);
    EXPECT_EQ(journal_.take(), (Texts{"report exit " + reason, "facade exit " + reason, "app exit " + reason}));
    EXPECT_EQ(messagesWith("mismatched reason").size(), row.mismatched ? 1u : 0u);
  }
}

TEST_F(NqRTCCoreCallbackEntryTest, TheUniqueIdReachesTheReportAndTheApplicationEvenWhenEmpty) {
  MediaLogCapture capture(kLogInfo);
  hub_->onRoomUniqueId("stay-9");
  hub_->onRoomUniqueId("");
  facade_.drain();
  Texts reports;
  Texts application;
  // Two events are queued before the drain, so report and application entries may interleave;
  // splitting them checks the order within each receiver. Whatever does not begin with "report"
  // goes to application, so a facade entry would make that comparison fail.
  for (const std::string& entry : journal_.take()) (entry.rfind("report", 0) == 0 ? reports : application).push_back(entry);
  EXPECT_EQ(reports, (Texts{"report unique stay-9 room-1", "report unique  room-1"}));
  EXPECT_EQ(application, (Texts{"app unique [stay-9]", "app unique []"}));
  // The hops' own lines, blanks included; no entry yet, so no user id.
  EXPECT_EQ(messagesWith("onRoomUniqueId In,userid ()").size(), 2u);
  EXPECT_EQ(messagesWith("onRoomUniqueIdInLoop,userid(),uniqueid(stay-9)").size(), 1u);
  EXPECT_EQ(messagesWith("[notification] onRoomUniqueIdInUserLoop,userid(),uniqueid(stay-9)").size(), 1u);
}

TEST_F(NqRTCCoreCallbackEntryTest, TheFirstEnterHopWritesItsOwnLinesWithTheEnteringUser) {
  MediaLogCapture capture(kLogInfo);
  // Set after the hub was created, so u7 in the lines shows that the id is read at entry and not
  // kept from creation.
  facade_.setUserId("u7");
  hub_->onEnterRoom(Status::OK(), "unique-1", 20);
  facade_.drain();
  // The trailing space keeps onEnterRoomInUserLoop out of the count, which leaves the In,
  // notification and Out lines.
  EXPECT_EQ(messagesWith("onEnterRoom ").size(), 3u);
  EXPECT_EQ(messagesWith("onEnterRoom In,userid (u7)").size(), 1u);
  EXPECT_EQ(messagesWith("[notification] onEnterRoom ,userid (u7)").size(), 1u);
  EXPECT_EQ(messagesWith("onEnterRoom Out,userid (u7)").size(), 1u);
  EXPECT_EQ(messagesWith("onEnterRoomInUserLoop Out,userid(u7)").size(), 1u);
}

TEST_F(NqRTCCoreCallbackEntryTest, WithoutALogReportTheEventsStillReachTheFacadeAndTheApplication) {
  // This second hub shares facade_ but has an application and a journal of its own, so facade
  // entries land in journal_ and application entries in the local one. The unique id shows up in
  // the local one alone.
  auto bare = NqRTCCoreCallback::create(&facade_, nullptr, clock_);
  Journal journal;
  JournalApplication application(journal);
  bare->addCallBack(&application);
  hub_->removeCallBack(&application_);
  bare->onEnterRoom(Status(-100020, "enter room timeout"), "", 0);
  bare->onRoomUniqueId("u");
  bare->onExitRoom(kExitRoomDisbanded);
  facade_.drain();
  EXPECT_EQ(journal_.take(), (Texts{"facade enter -3308", "facade exit 2"}));
  EXPECT_EQ(journal.take(), (Texts{"app enter -3308", "app unique [u]", "app exit 2"}));
}

}  // namespace
}  // namespace mervo
