/*
 * Feeds hand-built JSON fragments into subtitle records and checks the resulting texts, token
 * queues, pace and timer. The fixture installs a manual clock, so no time passes until a test
 * calls advance(), which moves the clock and lets the main queue handle the ticks that fall due.
 * Translation starts switched off; a test that needs it picks a language before it merges the
 * first fragment. Side effects are observed through log lines, counting cells and the record's own
 * wake-up counter.
 */
#include "app/ui/subtitles/qvim_ai_subtitle_model.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/subtitles/qvim_ai_subtitle_table_cell.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace dispatch = platform::dispatch;
using json = nlohmann::json;
using Model = QvIMAISubtitleModel;
using testsupport::FlowLogSince;

constexpr const char* kRateLogPrefix = "[mac-rtc][mac-mervo] 出字频率变更:";

// A single cell that counts the translation redraws it is asked for.
class CountingSingleCell : public QvIMAISubtitleSingleTableCell {
 public:
  void refreshTranslateTextWithModel(const std::shared_ptr<QvIMAISubtitleModel>& model) override {
    ++redraws;
    QvIMAISubtitleSingleTableCell::refreshTranslateTextWithModel(model);
  }
  int redraws = 0;
};

class CountingCoupleCell : public QvIMAISubtitleCoupleTableCell {
 public:
  void refreshTranslateTextWithModel(const std::shared_ptr<QvIMAISubtitleModel>& model) override {
    ++redraws;
    QvIMAISubtitleCoupleTableCell::refreshTranslateTextWithModel(model);
  }
  int redraws = 0;
};

// The speaker is fixed to "S1" and "nextSegment" is left out, so it reads as 0. Without
// translations the array is empty, which starts no timer.
json fragment(const std::string& type, const std::string& original, const json& translations = json::array()) {
  return {{"original", original}, {"type", type}, {"translation", translations}, {"aid", "S1"}};
}

// `unit` n times, joined by `between`.
std::string repeated(const std::string& unit, int n, const std::string& between = "") {
  std::string out;
  // The separator goes in front of a unit except the first, so none trails: "w" three times with "
  // " gives "w w w". A trailing space would add an empty token when the text is split on spaces.
  for (int i = 0; i < n; ++i) out += (i ? between : "") + unit;
  return out;
}

// Type "0" marks the text as confirmed; its single translation is therefore the last one, the one
// that counts.
json finalWithTranslation(const std::string& original, const std::string& translated) {
  return fragment("0", original, json::array({{{"content", translated}}}));
}

class SubtitleRecordTest : public testing::Test {
 protected:
  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    // Off is the starting state, so tests about the recognised text alone need no language of
    // their own.
    setTranslation(QvIMSubtitleManager::kNoTranslation);
  }
  // The language is a stored preference shared by the whole process and would carry over into the
  // next test. Draining the queue finishes posted work while the manual clock is still installed.
  void TearDown() override {
    platform::foundation::UserDefaults::standard().removeObjectForKey(QvIMSubtitleManager::kTransportLanguageKey);
    dispatch::runMainQueueUntilIdle();
  }

  static void setTranslation(const std::string& name) {
    QvIMSubtitleManager::shared().setSubtitleTransportLanguage(name);
  }
  // The window's way: the first fragment becomes the record and is merged into itself.
  static std::shared_ptr<Model> speaker(const json& first) {
    auto record = Model::createWithDic(first);
    // Source and target are the same object here, so a merge must cope with reading fields of the
    // record it is changing.
    record->appendDataWithModel(*record);
    return record;
  }
  static void merge(const std::shared_ptr<Model>& record, const json& next) {
    record->appendDataWithModel(*Model::createWithDic(next));
  }
  // Small steps: firings that pile up unhandled are merged by the timer.
  void advance(dispatch::Duration by) {
    // The queue is drained after each millisecond, so a tick is handled at the first whole step at
    // or after its due time: a 59.1 ms period is seen at 60 ms.
    for (dispatch::Duration done{}; done < by; done += 1ms) {
      clock_->advance(1ms);
      dispatch::runMainQueueUntilIdle();
    }
  }

  // Declared before scopedClock_, which is initialised from it; members are built in declaration
  // order and destroyed in reverse, so the clock outlives its installation.
  std::shared_ptr<dispatch::ManualClock> clock_ = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scopedClock_{clock_};
};

TEST_F(SubtitleRecordTest, ReadsTheFragmentRecordNullSafely) {
  const auto full = Model::createWithDic(
      {{"original", "你好"}, {"nextSegment", 1}, {"type", "1"}, {"aid", "A9"}, {"translation", json::array({{{"content", "hi"}}})}});
  EXPECT_EQ(full->original(), "你好");
  EXPECT_EQ(full->nextSegment(), 1);
  EXPECT_EQ(full->type(), "1");
  EXPECT_EQ(full->aid(), "A9");
  EXPECT_EQ(full->translation().size(), 1u);
  EXPECT_EQ(full->transCenterIndex(), -1);

  // Wrong types are converted where that makes sense and emptied otherwise: the string "3" reads
  // as 3, while a translation that is not an array becomes an empty one. "aid" is absent
  // altogether.
  const auto odd = Model::createWithDic({{"original", 12}, {"nextSegment", "3"}, {"translation", "x"}, {"type", json()}});
  EXPECT_EQ(odd->original(), "12") << "a number reads as its text";
  EXPECT_EQ(odd->nextSegment(), 3);
  EXPECT_TRUE(odd->translation().empty());
  EXPECT_EQ(odd->type(), "");
  // Here the whole record has the wrong shape, an array where an object is expected, and the
  // fields still take their defaults.
  const auto none = Model::createWithDic(json::array());
  EXPECT_EQ(none->original(), "");
  EXPECT_EQ(none->nextSegment(), 0);
  EXPECT_EQ(none->sureString(), "");
  EXPECT_EQ(none->centerStringT(), "");
}

TEST_F(SubtitleRecordTest, ConfirmedAndInProgressTextAssembleTheSentence) {
  struct Step {
    const char* type;
    const char* original;
    const char* sure;
    const char* center;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // A type "1" text replaces the in-progress part; a type "0" text is added to the confirmed part
  // and clears the in-progress one. In the last case "How" is dropped, not joined, when "How are
  // you?" arrives, and no separator is put after "Hello.".
  const std::vector<Case> cases = {
      {"a final fragment alone", {{"0", "你好", "你好", ""}}},
      {"interim texts replace each other, the final one confirms",
       {{"1", "今天", "", "今天"}, {"1", "今天天气", "", "今天天气"}, {"0", "今天天气很好。", "今天天气很好。", ""}}},
      {"confirmed sentences add up",
       {{"0", "Hello.", "Hello.", ""}, {"1", "How", "Hello.", "How"}, {"0", "How are you?", "Hello.How are you?", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Model> record;
    for (const auto& step : c.steps) {
      const json next = fragment(step.type, step.original);
      if (!record) record = speaker(next);
      else merge(record, next);
      EXPECT_EQ(record->sureString(), step.sure) << step.original;
      EXPECT_EQ(record->centerString(), step.center) << step.original;
    }
    EXPECT_FALSE(record->isTimerRunning()) << "no translation, no timer";
  }
}

TEST_F(SubtitleRecordTest, TranslationIsReleasedOneTokenPerTick) {
  struct Case {
    const char* language;
    const char* translated;
    std::vector<std::string> tokens;
    std::vector<std::string> shownAfterEachTick;
  };
  // English splits on spaces and puts one back after each token, so "a  b" yields an empty middle
  // token whose tick adds only a space. Chinese and Japanese use the token pattern: a run of ASCII
  // letters and digits is one token, any other character is one by itself, and nothing is added,
  // so the space in "ab cd" takes its own tick.
  const std::vector<Case> cases = {
      {"英语", "Hello world", {"Hello", "world"}, {"Hello ", "Hello world "}},
      {"中文", "你好，Tom2!", {"你", "好", "，", "Tom2", "!"}, {"你", "你好", "你好，", "你好，Tom2", "你好，Tom2!"}},
      {"英语", "a  b", {"a", "", "b"}, {"a ", "a  ", "a  b "}},
      {"日语", "ab cd", {"ab", " ", "cd"}, {"ab", "ab ", "ab cd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.translated);
    setTranslation(c.language);
    const auto record = speaker(finalWithTranslation("x", c.translated));
    EXPECT_EQ(record->transResultArray(), c.tokens);
    EXPECT_EQ(record->transOriginString(), c.translated);
    EXPECT_EQ(record->sureStringT(), "") << "nothing shown before the first tick";
    ASSERT_TRUE(record->isTimerRunning());
    // Fewer than 40 waiting tokens give x = 1, and ln 1 = 0 leaves 1 / 10 s.
    EXPECT_DOUBLE_EQ(record->lastRate(), 0.1);
    for (const auto& shown : c.shownAfterEachTick) {
      advance(100ms);
      EXPECT_EQ(record->sureStringT(), shown);
    }
    advance(300ms);
    EXPECT_EQ(record->sureStringT(), c.shownAfterEachTick.back()) << "drained queues add nothing";
    record->stopTimer();
  }
}

TEST_F(SubtitleRecordTest, PaceFollowsTheBacklogInStepsOfTwenty) {
  struct Row {
    int64_t waiting;
    double seconds;
  };
  // The division by 20 is a whole-number one, so the pace changes in steps: 39 gives x = 1 and 0.1
  // s, 40 to 59 give x = 2 and 1 / ((0.693 + 1) × 10) = 0.0591 s, and 219 gives x = 10. The
  // tolerance matches the four decimals written here.
  for (const Row row : {Row{0, 0.1}, Row{39, 0.1}, Row{40, 0.0591}, Row{59, 0.0591}, Row{60, 0.0477},
                        Row{100, 0.0383}, Row{219, 0.0303}})
    EXPECT_NEAR(Model::paceForWaitingTokens(row.waiting), row.seconds, 0.00005) << row.waiting;
}

TEST_F(SubtitleRecordTest, ABacklogSpeedsThePaceAndAnEqualPaceLeavesTheTimerRunning) {
  setTranslation("中文");
  // Created before the record, because the first merge already sets the pace and logs it.
  const FlowLogSince log;
  const auto record = speaker(finalWithTranslation("x", repeated("好", 45)));
  EXPECT_NEAR(record->lastRate(), 0.0591, 0.00005);
  // The log shows two decimals, so 0.0591 appears as 0.06.
  EXPECT_EQ(testsupport::occurrences(log.text(), std::string(kRateLogPrefix) + "0.06"), 1u);

  // Half a period passes before the second merge, so a restarted timer would tick visibly late.
  advance(30ms);
  merge(record, finalWithTranslation("y", repeated("好", 5)));  // 50 waiting: the same pace
  EXPECT_EQ(testsupport::occurrences(log.text(), kRateLogPrefix), 1u) << "no second log";
  advance(30ms);
  EXPECT_EQ(record->sureStringT(), "好") << "the first tick keeps the original period (59 ms, not 30 + 59)";
  record->stopTimer();
  EXPECT_FALSE(record->isTimerRunning());
  EXPECT_NEAR(record->lastRate(), 0.0591, 0.00005) << "stopping keeps the pace";
}

TEST_F(SubtitleRecordTest, AFinalFragmentWithAnEmptyTranslationIsDroppedWhole) {
  setTranslation("英语");
  // The clock stands still in this test, so "One" stays queued and an unchanged queue proves that
  // nothing was added.
  const auto record = speaker(finalWithTranslation("one", "One"));
  const FlowLogSince log;
  // The words "null" and "(null)" count as empty too. The recognised text "two" is dropped along
  // with the translation, so neither language gets ahead of the other.
  for (const char* empty : {"", "null", "(null)"}) {
    merge(record, finalWithTranslation("two", empty));
    EXPECT_EQ(record->sureString(), "one") << empty;
    EXPECT_EQ(record->transResultArray(), std::vector<std::string>{"One"});
  }
  EXPECT_EQ(testsupport::occurrences(log.text(), "[mac-rtc][mac-mervo] 当前content为空-return"), 3u);
  // Only the last translation counts.
  merge(record, fragment("0", "three", json::array({{{"content", "Three"}}, {{"content", ""}}})));
  EXPECT_EQ(record->sureString(), "one");
  record->stopTimer();
}

TEST_F(SubtitleRecordTest, TheLeadSharedWithTheInterimTranslationMovesAtOnce) {
  setTranslation("中文");
  struct Case {
    const char* finalText;
    const char* movedAtOnce;
    std::vector<std::string> paced;
  };
  // The interim text is "abc". A shared lead moves only where both texts go on and differ: "abd"
  // moves "ab" and queues "d". When one text ends before any difference, as with "ab" or "abc",
  // nothing moves and the whole final text is paced.
  for (const Case& c : {Case{"abd", "ab", {"d"}}, Case{"ab", "", {"ab"}}, Case{"xyz", "", {"xyz"}},
                        Case{"abc", "", {"abc"}}, Case{"ab好", "ab", {"好"}}}) {
    SCOPED_TRACE(c.finalText);
    const auto record = speaker(fragment("1", ""));
    // The texts are set by hand because an interim translation is not put into the shown text by a
    // merge. "S:" stands for text confirmed earlier and shows that the lead is appended, not
    // substituted.
    record->setSureStringT("S:");
    record->setCenterStringT("abc");
    merge(record, finalWithTranslation("o", c.finalText));
    EXPECT_EQ(record->sureStringT(), std::string("S:") + c.movedAtOnce);
    EXPECT_EQ(record->transResultArray(), c.paced);
    EXPECT_EQ(record->centerStringT(), "");
    EXPECT_EQ(record->transCenterIndex(), -1);
    record->stopTimer();
  }
}

// SetUp left translation off, so the recognised text merges as usual while both the final and the
// interim translation leave no trace.
TEST_F(SubtitleRecordTest, TranslationsAreIgnoredWhileTranslationIsOff) {
  const auto record = speaker(finalWithTranslation("你好", "Hello"));
  merge(record, fragment("1", "再见", json::array({{{"content", "Bye"}}})));
  EXPECT_EQ(record->sureString(), "你好");
  EXPECT_EQ(record->centerString(), "再见");
  EXPECT_TRUE(record->transResultArray().empty());
  EXPECT_EQ(record->transOriginCenterString(), "");
  EXPECT_FALSE(record->isTimerRunning());
}

TEST_F(SubtitleRecordTest, AnInterimTranslationIsKeptButNotShown) {
  setTranslation("英语");
  const auto record = speaker(fragment("1", "hel", json::array({{{"content", "Hel"}}})));
  // The interim translation is stored untokenised, so there is nothing to pace and no timer is
  // needed.
  EXPECT_EQ(record->transOriginCenterString(), "Hel");
  EXPECT_TRUE(record->transCenterArray().empty());
  EXPECT_FALSE(record->isTimerRunning());
  EXPECT_EQ(record->centerString(), "hel");
}

TEST_F(SubtitleRecordTest, HalvingKeepsTheSecondHalfOfTheConfirmedText) {
  struct Row {
    const char* text;
    const char* kept;
  };
  // The cut is at half the UTF-16 length, rounded down: "abcde" loses 5 / 2 = 2 units, and "a"
  // loses none. "😀b" has 3 units, so the cut at 1 would split the emoji's surrogate pair; the
  // whole emoji goes instead and no broken character is kept.
  for (const Row row : {Row{"abcde", "cde"}, Row{"a", "a"}, Row{"", ""}, Row{"你好世界", "世界"},
                        Row{"a😀", "😀"}, Row{"😀b", "b"}}) {
    Model record;
    // Both languages get the same text, so each halving call can be checked against the same
    // expected result.
    record.setSureString(row.text);
    record.setSureStringT(row.text);
    record.setCenterString("c");
    record.needDealWithOriginText();
    EXPECT_EQ(record.sureString(), row.kept) << row.text;
    EXPECT_EQ(record.centerString(), "c");
    record.needDealWithTranslateText();
    EXPECT_EQ(record.sureStringT(), row.kept) << row.text;
  }
}

TEST_F(SubtitleRecordTest, TheAvatarComesFromTheParticipantOnceOrFromDefaults) {
  const auto unknown = speaker(fragment("0", "x"));
  // Must come before the first subtitleAttendee() call, which builds the avatar from the current
  // id and then keeps it.
  unknown->setAid("nobody");
  EXPECT_EQ(unknown->subtitleAttendee().accountId, "nobody");
  EXPECT_EQ(unknown->subtitleAttendee().avatarColorStr, "454A99");
  EXPECT_EQ(unknown->subtitleAttendee().avatarLetter, "");
  EXPECT_EQ(unknown->subtitleAttendee().attendeeName, "");

  auto& manager = QvMeetingManager::shared();
  manager.addUser("P7", R"({"userName":"Tom"})");
  dispatch::runMainQueueUntilIdle();
  const auto user = manager.userForId("P7");
  // Stops the test here if the participant is missing, since the pointer is used below.
  ASSERT_NE(user, nullptr);
  const auto known = Model::createWithDic(fragment("0", "x"));
  known->setAid("P7");
  const QvIMAISubtitleAttendee& avatar = known->subtitleAttendee();
  EXPECT_EQ(avatar.accountId, "P7");
  EXPECT_EQ(avatar.avatarLetter, user->avatarLetter());
  EXPECT_EQ(avatar.avatarColorStr, user->avatarColorStr());
  EXPECT_EQ(avatar.attendeeName, "Tom");
  user->setName("Tim");
  EXPECT_EQ(known->subtitleAttendee().attendeeName, "Tom") << "read once";
  // The manager is shared by the process, so the participant is taken out again for later tests.
  manager.removeUser("P7");
  dispatch::runMainQueueUntilIdle();
}

TEST_F(SubtitleRecordTest, EachReleasedTokenRedrawsTheCellShowingTheSpeaker) {
  setTranslation("英语");
  const auto record = speaker(finalWithTranslation("x", "one two three"));
  auto* single = new CountingSingleCell;
  auto* couple = new CountingCoupleCell;
  for (QvIMAISubtitleTableCell* cell : {static_cast<QvIMAISubtitleTableCell*>(single),
                                        static_cast<QvIMAISubtitleTableCell*>(couple)}) {
    cell->resize(560, 60);
    cell->setModel(record);
  }
  // setModel() gives the cell its record but does not tell the record about the cell. That link is
  // set separately, and it decides which cell a tick redraws.
  record->setCoupleCell(couple);
  advance(100ms);
  EXPECT_EQ(couple->redraws, 1) << "only a couple cell";
  record->setSingleCell(single);
  advance(100ms);
  EXPECT_EQ(single->redraws, 1) << "the single cell wins";
  EXPECT_EQ(couple->redraws, 1);
  EXPECT_EQ(single->mainTextView()->string().toStdString(), "one two ");

  // One of these five ticks releases "three"; the others find the queues empty.
  advance(500ms);
  EXPECT_EQ(single->redraws, 2) << "ticks with empty queues call no cell";
  EXPECT_TRUE(record->isTimerRunning()) << "the timer keeps running";

  merge(record, finalWithTranslation("y", "four"));
  // The record holds its cells through QPointer, which turns null when a cell is deleted, so the
  // next tick finds no cell and still releases "four".
  delete single;
  delete couple;
  advance(100ms);
  EXPECT_EQ(record->sureStringT(), "one two three four ") << "a tick after the cells went still releases";
  EXPECT_EQ(record->singleCell(), nullptr);
  record->stopTimer();
}

TEST_F(SubtitleRecordTest, ARecordLetGoEndsItsTimer) {
  setTranslation("英语");
  std::weak_ptr<Model> weak;
  {
    const auto record = speaker(finalWithTranslation("x", "a b c"));
    weak = record;
    EXPECT_TRUE(record->isTimerRunning());
  }
  // Expiry right at the end of the scope means that no timer handler owns the record; a strong
  // reference there would keep both alive.
  EXPECT_TRUE(weak.expired()) << "the timer does not keep the record";
  // Lets the old tick times pass, to show that nothing fires into the destroyed record.
  advance(300ms);
}

// The figure: how often drained speakers' timers still wake the main thread.
TEST_F(SubtitleRecordTest, DrainedSpeakersKeepWakingAtTheirLastPace) {
  setTranslation("英语");
  std::vector<std::shared_ptr<Model>> speakers;
  for (int i = 0; i < 5; ++i) speakers.push_back(speaker(finalWithTranslation("x", "three short words")));
  // Three tokens at 0.1 s are gone after 300 ms.
  advance(400ms);
  for (const auto& s : speakers) ASSERT_TRUE(s->transResultArray().empty());

  const auto wakeUps = [&] {
    uint64_t total = 0;
    for (const auto& s : speakers) total += s->pacingWakeUps();
    return total;
  };
  uint64_t before = wakeUps();
  advance(1s);
  const uint64_t plain = wakeUps() - before;
  // Ten ticks a second for each of five timers.
  EXPECT_EQ(plain, 50u) << "five drained speakers at 0.1 s";
  RecordProperty("drained_wakeups_per_second", std::to_string(plain));

  // After a burst of 45 tokens each, the faster pace stays once drained.
  for (const auto& s : speakers) merge(s, finalWithTranslation("y", repeated("w", 45, " ")));
  // 45 tokens at 0.0591 s need about 2.7 s, so the queues are empty well before this ends.
  advance(4s);
  for (const auto& s : speakers) ASSERT_TRUE(s->transResultArray().empty());
  before = wakeUps();
  advance(1s);
  const uint64_t afterBurst = wakeUps() - before;
  // One second holds 16 or 17 periods of 0.0591 s, which makes 80 or 85 wake-ups for five
  // speakers, depending on where the second starts.
  EXPECT_GE(afterBurst, 80u);
  EXPECT_LE(afterBurst, 90u);
  RecordProperty("drained_wakeups_per_second_after_burst", std::to_string(afterBurst));
  std::printf("pacing wake-ups per second, five drained speakers: %llu (after a 45-token burst: %llu)\n",
              static_cast<unsigned long long>(plain), static_cast<unsigned long long>(afterBurst));
  for (const auto& s : speakers) s->stopTimer();
}

}  // namespace
