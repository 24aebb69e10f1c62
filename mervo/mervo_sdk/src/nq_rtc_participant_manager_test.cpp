/*
 * Exercises the participant table through its public calls, mostly with rows that pair an
 * operation with the result expected from it. Each row gets a fresh table, so rows do not affect
 * one another. readAll() gathers a user's state into a Reading, which lets one comparison also
 * catch a write that landed in the wrong field. Refused audio kinds are checked through captured
 * log lines, and the last test races threads on one flag.
 */
#include "mervo/mervo_sdk/src/nq_rtc_participant_manager.h"

#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;
using Table = NqRCTParticipantManager;
using Operation = std::function<void(Table&)>;

// At namespace scope, so the lambdas in the rows can use it without capturing anything.
constexpr const char* kUser = "user-a";

// Every reading the table offers for one user.
struct Reading {
  // The defaults are what the table answers for an unknown user and for a fresh record, so
  // Reading() serves as the expected value for both.
  bool micMuted = false;
  bool screenMuted = false;
  bool micUnmuted = false;
  bool screenUnmuted = false;
  bool micAvailable = false;
  bool video = false;
  bool screen = false;
  bool screenAudio = false;
  std::string micStreamId;
  std::string screenStreamId;

  // A field added to Reading has to be added here and in readAll() as well, or a wrong value in it
  // goes unnoticed.
  bool operator==(const Reading& o) const {
    return micMuted == o.micMuted && screenMuted == o.screenMuted && micUnmuted == o.micUnmuted &&
           screenUnmuted == o.screenUnmuted && micAvailable == o.micAvailable && video == o.video &&
           screen == o.screen && screenAudio == o.screenAudio && micStreamId == o.micStreamId &&
           screenStreamId == o.screenStreamId;
  }
};

// GoogleTest finds this operator through the argument's namespace and uses it to print both sides
// of a failed comparison; flags appear as 0 or 1.
std::ostream& operator<<(std::ostream& os, const Reading& r) {
  return os << "{micMuted " << r.micMuted << ", screenMuted " << r.screenMuted << ", micUnmuted " << r.micUnmuted
            << ", screenUnmuted " << r.screenUnmuted << ", micAvailable " << r.micAvailable << ", video " << r.video
            << ", screen " << r.screen << ", screenAudio " << r.screenAudio << ", micId '" << r.micStreamId
            << "', screenId '" << r.screenStreamId << "'}";
}

// Every call below takes the table's lock on its own, so the result is one consistent state only
// while no other thread is writing.
Reading readAll(Table& table, const std::string& user) {
  Reading r;
  // The kinds are written as the numbers 1 and 3, so the tests would notice if the class's
  // constants changed.
  r.micMuted = table.isAudioMuted(user, 1);
  r.screenMuted = table.isAudioMuted(user, 3);
  r.micUnmuted = table.isAudioUnmuted(user, 1);
  r.screenUnmuted = table.isAudioUnmuted(user, 3);
  r.micAvailable = table.isMicAudioAvailable(user);
  r.video = table.isVideoAvailable(user);
  r.screen = table.isScreenAvailable(user);
  r.screenAudio = table.isScreenAudioAvailable(user);
  r.micStreamId = table.getMicAudioStreamId(user);
  r.screenStreamId = table.getScreenAudioStreamId(user);
  return r;
}

// One operation on an empty table, whether the user exists afterwards, and the error it should
// log.
struct CreationRow {
  const char* name;
  Operation operation;
  bool creates;
  const char* errorLine;  // "" for none
};

// On an empty table: which operations bring the user into being, and which
// leave no trace.
TEST(NqRCTParticipantManagerTest, OnlyAddAndTheCreatingSettersMakeARecord) {
  // The creating setters make a record even when they store false, as in "mic unavailable". The
  // exchange rows also check inside the lambda that an unknown user yields false.
  const CreationRow rows[] = {
      {"add", [](Table& t) { t.addParticipant(kUser); }, true, ""},
      {"mute microphone", [](Table& t) { t.setAudioMuted(kUser, 1, true); }, true, ""},
      {"unmute screen audio by flag", [](Table& t) { t.setAudioMuted(kUser, 3, false); }, true, ""},
      {"mute kind 2 is refused", [](Table& t) { t.setAudioMuted(kUser, 2, true); }, false, "invalid type:2"},
      {"mute kind 0 is refused", [](Table& t) { t.setAudioMuted(kUser, 0, false); }, false, "invalid type:0"},
      {"unmuted mark microphone", [](Table& t) { t.setAudioUnmuted(kUser, 1); }, true, ""},
      {"unmuted mark kind 2 is refused", [](Table& t) { t.setAudioUnmuted(kUser, 2); }, false, "invalid type:2"},
      {"mic available", [](Table& t) { t.setMicAudioAvailable(kUser, true); }, true, ""},
      {"mic unavailable", [](Table& t) { t.setMicAudioAvailable(kUser, false); }, true, ""},
      {"video available", [](Table& t) { t.setVideoAvailable(kUser, true); }, true, ""},
      {"screen available", [](Table& t) { t.setScreenAvailable(kUser, true); }, true, ""},
      {"screen audio available", [](Table& t) { t.setScreenAudioAvailable(kUser, "s", true); }, true, ""},
      {"mic stream id", [](Table& t) { t.setMicAudioStreamId(kUser, "m"); }, false, ""},
      {"clear screen audio", [](Table& t) { t.clearScreenAudioAvailable(kUser); }, false, ""},
      {"readers", [](Table& t) { readAll(t, kUser); t.isScreenAudioStream(kUser, ""); }, false, ""},
      {"exchange video", [](Table& t) { EXPECT_FALSE(t.exchangeVideoAvailable(kUser, true)); }, false, ""},
      {"exchange screen", [](Table& t) { EXPECT_FALSE(t.exchangeScreenAvailable(kUser, true)); }, false, ""},
      {"exchange mic", [](Table& t) { EXPECT_FALSE(t.exchangeMicAudioAvailable(kUser, true)); }, false, ""},
      {"exchange screen audio", [](Table& t) { EXPECT_FALSE(t.exchangeScreenAudioAvailable(kUser, true)); }, false,
       ""},
      {"remove", [](Table& t) { t.removeParticipant(kUser); }, false, ""},
  };
  for (const CreationRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Has to exist before the operation runs, because a refusal is logged from within the call.
    MediaLogCapture capture;
    Table table;
    row.operation(table);
    EXPECT_EQ(table.hasParticipant(kUser), row.creates);
    const auto lines = MediaLogCapture::lines();
    if (*row.errorLine == '\0') {
      EXPECT_TRUE(lines.empty());
    } else {
      // An assertion that ends the test, since lines[0] below would be out of range on an empty
      // list.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].message, row.errorLine);
      EXPECT_EQ(lines[0].level, kLogError);
      // The sender field is narrower than the file name.
      EXPECT_EQ(lines[0].sender.rfind("nq_rtc_participant", 0), 0u);
    }
  }
}

// One write to an existing record, and the user's complete state expected after it.
struct FieldRow {
  const char* name;
  Operation operation;
  Reading expected;
};

// Starts from the defaults and applies set, so a row names just the fields that should differ.
Reading with(std::function<void(Reading&)> set) {
  Reading r;
  set(r);
  return r;
}

// Each writer on a present user changes its own field and no other.
TEST(NqRCTParticipantManagerTest, EachWriterSetsOnlyItsOwnField) {
  const FieldRow rows[] = {
      {"mute microphone", [](Table& t) { t.setAudioMuted(kUser, 1, true); },
       with([](Reading& r) { r.micMuted = true; })},
      {"mute screen audio", [](Table& t) { t.setAudioMuted(kUser, 3, true); },
       with([](Reading& r) { r.screenMuted = true; })},
      {"unmuted mark microphone", [](Table& t) { t.setAudioUnmuted(kUser, 1); },
       with([](Reading& r) { r.micUnmuted = true; })},
      {"unmuted mark screen audio", [](Table& t) { t.setAudioUnmuted(kUser, 3); },
       with([](Reading& r) { r.screenUnmuted = true; })},
      {"mic available", [](Table& t) { t.setMicAudioAvailable(kUser, true); },
       with([](Reading& r) { r.micAvailable = true; })},
      {"video available", [](Table& t) { t.setVideoAvailable(kUser, true); }, with([](Reading& r) { r.video = true; })},
      {"screen available", [](Table& t) { t.setScreenAvailable(kUser, true); },
       with([](Reading& r) { r.screen = true; })},
      {"screen audio with its stream", [](Table& t) { t.setScreenAudioAvailable(kUser, "sa-1", true); },
       with([](Reading& r) {
         // Two fields change here because the one call stores both the flag and the stream id.
         r.screenAudio = true;
         r.screenStreamId = "sa-1";
       })},
      {"screen audio id without the flag", [](Table& t) { t.setScreenAudioAvailable(kUser, "sa-2", false); },
       with([](Reading& r) { r.screenStreamId = "sa-2"; })},
      {"mic stream id", [](Table& t) { t.setMicAudioStreamId(kUser, "mic-1"); },
       with([](Reading& r) { r.micStreamId = "mic-1"; })},
      {"clear screen audio keeps its id",
       [](Table& t) {
         // The flag goes to true and back to false, while the id "sa-3" has to remain.
         t.setScreenAudioAvailable(kUser, "sa-3", true);
         t.clearScreenAudioAvailable(kUser);
       },
       with([](Reading& r) { r.screenStreamId = "sa-3"; })},
      {"kind 2 changes nothing", [](Table& t) {
         // The user exists here, so this shows that a refused kind leaves an existing record alone
         // too, beyond not creating one.
         t.setAudioMuted(kUser, 2, true);
         t.setAudioUnmuted(kUser, 2);
       },
       Reading()},
  };
  for (const FieldRow& row : rows) {
    SCOPED_TRACE(row.name);
    Table table;
    // The user has to be present first, because setMicAudioStreamId ignores an unknown one and its
    // row would fail.
    table.addParticipant(kUser);
    table.addParticipant("user-b");
    row.operation(table);
    EXPECT_EQ(readAll(table, kUser), row.expected);
    // The second user is a bystander: a write that reached the wrong record would show up here.
    EXPECT_EQ(readAll(table, "user-b"), Reading());
  }
}

TEST(NqRCTParticipantManagerTest, AKindOtherThanOneAndThreeIsNoAudioOfTheTable) {
  MediaLogCapture capture;
  Table table;
  // All four marks are set to true, so a false answer for another kind further down comes from the
  // kind and not from an unset mark.
  table.setAudioMuted(kUser, 1, true);
  table.setAudioMuted(kUser, 3, true);
  table.setAudioUnmuted(kUser, 1);
  table.setAudioUnmuted(kUser, 3);
  // Discards anything captured during the setup, so the checks below see the refusals alone.
  MediaLogCapture::clear();
  // An existing user: the unmuted mark's refusal is silent, the mute's is not.
  table.setAudioUnmuted(kUser, 2);
  EXPECT_TRUE(MediaLogCapture::lines().empty());
  table.setAudioMuted(kUser, 2, false);
  ASSERT_EQ(MediaLogCapture::matching("invalid type:").size(), 1u);
  // 0, 2 and 4 are the neighbours of the two valid kinds. A reader that treated everything but 1
  // as screen audio would answer true for them.
  for (int32_t kind : {0, 2, 4, -1}) {
    SCOPED_TRACE(kind);
    EXPECT_FALSE(table.isAudioMuted(kUser, kind));
    EXPECT_FALSE(table.isAudioUnmuted(kUser, kind));
  }
  // The refused mute passed false, so these would fail if it had reached either flag.
  EXPECT_TRUE(table.isAudioMuted(kUser, 1));
  EXPECT_TRUE(table.isAudioMuted(kUser, 3));
}

// The application mutes, unmutes and mutes a user's microphone again; the
// facade reads both marks when the user's status changes.
TEST(NqRCTParticipantManagerTest, MuteAndUnmutedMarksFollowTheApplicationsChoices) {
  Table table;
  // No addParticipant comes first: the mute itself makes the record.
  table.setAudioMuted(kUser, 1, true);
  EXPECT_TRUE(table.isAudioMuted(kUser, 1));
  EXPECT_FALSE(table.isAudioUnmuted(kUser, 1));
  EXPECT_FALSE(table.isAudioMuted(kUser, 3));
  EXPECT_FALSE(table.isAudioUnmuted(kUser, 3));

  // An unmute takes two calls. The first clears the mute flag and the second sets the lasting
  // mark; neither does the other's work.
  table.setAudioMuted(kUser, 1, false);
  table.setAudioUnmuted(kUser, 1);
  EXPECT_FALSE(table.isAudioMuted(kUser, 1));
  EXPECT_TRUE(table.isAudioUnmuted(kUser, 1));

  // Afterwards both marks are true at once, which is a valid state: muted now, and unmuted at some
  // time before.
  table.setAudioMuted(kUser, 1, true);
  EXPECT_TRUE(table.isAudioMuted(kUser, 1));
  EXPECT_TRUE(table.isAudioUnmuted(kUser, 1));  // never cleared
  EXPECT_FALSE(table.isAudioMuted(kUser, 3));
  EXPECT_FALSE(table.isAudioUnmuted(kUser, 3));
}

// A false return can mean an unknown user, a flag that was already false or a refused change, so
// the row also reads the flag afterwards to tell these apart.
struct ExchangeRow {
  const char* name;
  Operation setup;
  std::function<bool(Table&)> exchange;
  bool returned;
  std::function<bool(Table&)> flagAfter;
  bool after;
};

TEST(NqRCTParticipantManagerTest, ExchangersReturnThePreviousFlag) {
  const auto video = [](Table& t) { return t.isVideoAvailable(kUser); };
  const auto screen = [](Table& t) { return t.isScreenAvailable(kUser); };
  const auto mic = [](Table& t) { return t.isMicAudioAvailable(kUser); };
  const auto screenAudio = [](Table& t) { return t.isScreenAudioAvailable(kUser); };
  // In "screen audio without a stream id stays" the flag is true and the id is empty, so the
  // exchange returns false and the flag must still read true. In "video gone twice reports once"
  // the flag is already false, and the second report is told apart by the false return.
  const ExchangeRow rows[] = {
      {"video gone after it was there", [](Table& t) { t.setVideoAvailable(kUser, true); },
       [](Table& t) { return t.exchangeVideoAvailable(kUser, false); }, true, video, false},
      {"video gone twice reports once", [](Table& t) { t.setVideoAvailable(kUser, false); },
       [](Table& t) { return t.exchangeVideoAvailable(kUser, false); }, false, video, false},
      {"video back", [](Table& t) { t.addParticipant(kUser); },
       [](Table& t) { return t.exchangeVideoAvailable(kUser, true); }, false, video, true},
      {"screen gone", [](Table& t) { t.setScreenAvailable(kUser, true); },
       [](Table& t) { return t.exchangeScreenAvailable(kUser, false); }, true, screen, false},
      {"mic gone", [](Table& t) { t.setMicAudioAvailable(kUser, true); },
       [](Table& t) { return t.exchangeMicAudioAvailable(kUser, false); }, true, mic, false},
      {"screen audio gone with its stream id", [](Table& t) { t.setScreenAudioAvailable(kUser, "sa", true); },
       [](Table& t) { return t.exchangeScreenAudioAvailable(kUser, false); }, true, screenAudio, false},
      {"screen audio without a stream id stays", [](Table& t) { t.setScreenAudioAvailable(kUser, "", true); },
       [](Table& t) { return t.exchangeScreenAudioAvailable(kUser, false); }, false, screenAudio, true},
      {"absent user", [](Table&) {}, [](Table& t) { return t.exchangeMicAudioAvailable(kUser, true); }, false, mic,
       false},
  };
  for (const ExchangeRow& row : rows) {
    SCOPED_TRACE(row.name);
    Table table;
    row.setup(table);
    // The exchange has to run before the flag is read on the next line.
    EXPECT_EQ(row.exchange(table), row.returned);
    EXPECT_EQ(row.flagAfter(table), row.after);
  }
  // An exchange that tries to store true for an unknown user must not bring that user into the
  // table.
  Table table;
  table.exchangeVideoAvailable(kUser, true);
  EXPECT_FALSE(table.hasParticipant(kUser));
}

TEST(NqRCTParticipantManagerTest, ScreenAudioStreamComparesWholeIds) {
  const struct {
    const char* name;
    const char* stored;  // null: the user is absent
    // A std::string, so that it can hold a zero byte. The last row asks for four bytes, s, a, zero
    // and x, against the stored two; a comparison that stopped at the zero would call them equal.
    std::string asked;
    bool same;
  } rows[] = {
      {"two empty ids are equal", "", "", true},
      {"absent user", nullptr, "", false},
      {"same id", "sa-1", "sa-1", true},
      {"longer id", "sa-1", "sa-10", false},
      {"prefix", "sa-10", "sa-1", false},
      {"empty asked", "sa-1", "", false},
      {"embedded zero byte counts", "sa", std::string("sa\0x", 4), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Table table;
    // The availability flag is stored as false, which shows that the comparison looks at the id
    // alone. A null stored id skips the call and leaves the user absent.
    if (row.stored != nullptr) table.setScreenAudioAvailable(kUser, row.stored, false);
    EXPECT_EQ(table.isScreenAudioStream(kUser, row.asked), row.same);
  }
}

TEST(NqRCTParticipantManagerTest, RemovedAndClearedUsersAnswerFalseAndEmpty) {
  Table table;
  // Gives all ten values of a Reading something other than the default for both users, so any
  // value that survives a removal is visible.
  for (const char* user : {"user-a", "user-b"}) {
    table.setAudioMuted(user, 1, true);
    table.setAudioMuted(user, 3, true);
    table.setAudioUnmuted(user, 1);
    table.setAudioUnmuted(user, 3);
    table.setMicAudioAvailable(user, true);
    table.setVideoAvailable(user, true);
    table.setScreenAvailable(user, true);
    // The ids contain the user's name, such as "user-a-sa", so an answer taken from the wrong
    // record would be noticed.
    table.setScreenAudioAvailable(user, std::string(user) + "-sa", true);
    table.setMicAudioStreamId(user, std::string(user) + "-mic");
  }
  table.removeParticipant("user-a");
  EXPECT_FALSE(table.hasParticipant("user-a"));
  EXPECT_EQ(readAll(table, "user-a"), Reading());
  // The id was stored before the removal, so a match here would mean that the old record is still
  // being read.
  EXPECT_FALSE(table.isScreenAudioStream("user-a", "user-a-sa"));
  EXPECT_EQ(table.getMicAudioStreamId("user-b"), "user-b-mic");
  EXPECT_TRUE(table.isScreenAudioStream("user-b", "user-b-sa"));
  // A record made again starts empty.
  table.addParticipant("user-a");
  EXPECT_EQ(readAll(table, "user-a"), Reading());

  // user-a was added again just above, so the table holds two users when it is cleared.
  table.clear();
  EXPECT_FALSE(table.hasParticipant("user-a"));
  EXPECT_FALSE(table.hasParticipant("user-b"));
  EXPECT_EQ(readAll(table, "user-b"), Reading());
}

// The hub tells the application once that a stream is gone, however many
// threads see it go at the same time: the exchange is one locked step.
TEST(NqRCTParticipantManagerTest, ConcurrentExchangersSeeTheOldFlagExactlyOnce) {
  // Eight threads over 200 rounds make 1600 exchanges, of which 200 should return true, one per
  // round.
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  Table table;
  for (int round = 0; round < kRounds; ++round) {
    // A new user per round starts with a true flag, and the earlier users stay in the table.
    const std::string user = "user-" + std::to_string(round);
    table.setVideoAvailable(user, true);
    std::atomic<int> sawAvailable{0};
    // Holds back the threads that start early until all eight have been created, so that their
    // exchanges overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // i is captured by value because the loop goes on changing it. The other captures are
      // references, which hold because the threads are joined within the same round.
      threads.emplace_back([&, i] {
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        if (table.exchangeVideoAvailable(user, false)) sawAvailable.fetch_add(1);
        // Unrelated traffic on the same table meanwhile.
        table.setMicAudioAvailable("other-" + std::to_string(i), true);
        // Reads the contested record while other threads are changing it; the result does not
        // matter.
        table.getMicAudioStreamId(user);
      });
    }
    // The release store pairs with the acquire load in the threads' wait loop.
    go.store(true, std::memory_order_release);
    for (auto& thread : threads) thread.join();
    // Read after the joins, so the count is final. Zero would mean that the old flag was lost, and
    // two that the read and the store had come apart.
    ASSERT_EQ(sawAvailable.load(), 1) << "round " << round;
    EXPECT_FALSE(table.isVideoAvailable(user));
  }
}

}  // namespace
}  // namespace mervo
