/*
 * Feeds hand-built JSON messages to takeTranscriptionMessage and compares the list it leaves with
 * tables of expected entries, then checks search hits, cached heights and speaker lookup. The
 * builders at the top nest a record in a body in a message, and the record's type decides which
 * text of the entry it fills. Order matters within a case: the list carries over from step to
 * step, and a later record with nextSegment 1 is what finishes a speaker's earlier entry. Subtitle
 * width and participants live in shared managers, so the fixture resets the first and the speaker
 * test removes its own user.
 */
#include "app/ui/subtitles/qvim_subtitle_data_model.h"

#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/fonts.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <cmath>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
using Entry = QvIMSubtitleDataModel;
using Kind = QvIMSubtitleIntake::Kind;
using Range = QvIMSubtitleTextRange;

// A "MESSAGE" as the meeting service sends it.
json message(const std::string& aid, const std::string& type, const std::string& original, int nextSegment,
             const json& translation = json::array(), const json& timestamp = "1767132000000") {
  // The record's aid, name and start time differ from the outer ones, because
  // takeTranscriptionMessage overwrites them with the body's aid and the message's name and
  // timestamp. An entry showing "record aid" would mean that stamping was lost.
  json record = {{"original", original},       {"nextSegment", nextSegment}, {"type", type},
                 {"startTime", "0"},           {"endTime", "800"},           {"language", "zh"},
                 {"featureId", "f1"},          {"featureName", "record name"},
                 {"translation", translation}, {"segmentCount", 1},          {"aid", "record aid"}};
  // In nlohmann's brace syntax a list whose elements are all pairs starting with a string becomes
  // an object, so "body" here is an object with two keys, not an array.
  return {{"command", "MESSAGE"},
          {"body", {{"trans_result", record}, {"aid", aid}}},
          {"timestamp", timestamp},
          {"name", "message name"}};
}
// Type "1" equals kInProgressType, so the text lands in centerString. The default nextSegment 0
// makes the record a continuation; pass 1 to open a new segment.
json interim(const std::string& aid, const std::string& text, int nextSegment = 0) {
  return message(aid, "1", text, nextSegment);
}
// The model takes a record of any type other than "1" as final; "0" stands for those here. The
// text then goes to sureString and the translation is kept.
json final(const std::string& aid, const std::string& text, int nextSegment = 0, const json& translation = json::array()) {
  return message(aid, "0", text, nextSegment, translation);
}
// Gives [{"content": text}]. The outer level has to be an array, since a translation of any other
// kind is read as none.
json translated(const std::string& text) { return json::array({{{"content", text}}}); }

// A by-value snapshot of an entry. Lists hold shared pointers, which would compare by address, so
// the tests compare these instead; the defaulted equality covers all five fields.
struct Shown {
  std::string aid;
  std::string sure;
  std::string center;
  std::string sureT;
  bool finished = false;
  bool operator==(const Shown&) const = default;
};

// GoogleTest prints a failed comparison through this operator. It must stay in the namespace of
// Shown, or argument-dependent lookup will not find it and the failure shows raw bytes.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << "{" << s.aid << " sure=\"" << s.sure << "\" center=\"" << s.center << "\" T=\"" << s.sureT << "\""
             << (s.finished ? " finished" : "") << "}";
}

// Keeps the list's order, so a comparison also proves where an entry stands, such as a grown entry
// staying above a later speaker's.
std::vector<Shown> shown(const QvIMSubtitleEntries& list) {
  std::vector<Shown> out;
  for (const auto& e : list) out.push_back({e->aid(), e->sureString(), e->centerString(), e->sureStringT(), e->finishAppend()});
  return out;
}

// The width is held by a process-wide object and would leak from one test into the next. It is
// reset before each test as well as after, so a width left by other tests in the same binary does
// no harm either.
class TranscriptModelTest : public testing::Test {
 protected:
  void SetUp() override { QvMeetingCrtRoomInfoMgr::shared().resetForTesting(); }
  void TearDown() override { QvMeetingCrtRoomInfoMgr::shared().resetForTesting(); }
  static void setSubtitleWidth(double width) { QvMeetingCrtRoomInfoMgr::shared().setSubtitleWidth(width); }
};

// Covers the choice between First, Opened, Grown and Dropped. The kind is checked after each step,
// the list once at the end of a case.
TEST_F(TranscriptModelTest, RecordsOpenGrowOrAreDroppedBySpeakerAndSegment) {
  struct Step {
    json message;
    Kind kind;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Shown> list;
  };
  // The first case in numbers: "a" fills center, "ab" replaces it, final "abc" moves into sure,
  // empties center and brings "xyz". The record "d" with nextSegment 1 then finds sure non-empty,
  // so the old entry is marked finished and a second one is added. Had sure been empty, as in the
  // second case, the old entry would have been erased instead.
  const std::vector<Case> cases = {
      {"interim a, interim ab, final abc with xyz, then a new segment: two entries",
       {{interim("A", "a", 1), Kind::First},
        {interim("A", "ab"), Kind::Grown},
        {final("A", "abc", 0, translated("xyz")), Kind::Grown},
        {interim("A", "d", 1), Kind::Opened}},
       {{"A", "abc", "", "xyz", true}, {"A", "", "d", "", false}}},
      {"a new segment replaces an entry that only ever held interim text",
       {{interim("A", "a", 1), Kind::First}, {interim("A", "ab"), Kind::Grown}, {final("A", "next", 1), Kind::Opened}},
       {{"A", "next", "", "", false}}},
      {"the first record of an empty transcript opens an entry even with nextSegment 0",
       {{final("A", "x", 0), Kind::First}},
       {{"A", "x", "", "", false}}},
      {"a continuation of B while only A has entries is dropped",
       {{final("A", "x", 1), Kind::First}, {final("B", "y", 0), Kind::Dropped}, {interim("B", "z", 0), Kind::Dropped}},
       {{"A", "x", "", "", false}}},
      {"A, B, then a continuation of A grows A's entry above B's",
       {{final("A", "a", 1), Kind::First}, {final("B", "b", 1), Kind::Opened}, {final("A", "c", 0), Kind::Grown}},
       {{"A", "ac", "", "", false}, {"B", "b", "", "", false}}},
      {"A new segment finishes only A's latest entry, wherever it stands",
       {{final("A", "a", 1), Kind::First},
        {final("B", "b", 1), Kind::Opened},
        {interim("A", "pending"), Kind::Grown},
        {final("A", "again", 1), Kind::Opened}},
       {{"A", "a", "", "", true}, {"B", "b", "", "", false}, {"A", "again", "", "", false}}},
      {"final texts and their translations concatenate in arrival order",
       {{final("A", "ab", 1, translated("x")), Kind::First}, {final("A", "cd", 0, translated("y")), Kind::Grown}},
       {{"A", "abcd", "", "xy", false}}},
      {"a final record clears the interim text; an interim record replaces it",
       {{final("A", "ab", 1), Kind::First},
        {interim("A", "c"), Kind::Grown},
        {interim("A", "cd"), Kind::Grown}},
       {{"A", "ab", "cd", "", false}}},
      {"a final record after interim text takes its place in the final text and clears it",
       {{final("A", "ab", 1), Kind::First}, {interim("A", "c"), Kind::Grown}, {final("A", "cd"), Kind::Grown}},
       {{"A", "abcd", "", "", false}}},
      {"an interim record's translation is not kept",
       {{message("A", "1", "a", 1, translated("t")), Kind::First}},
       {{"A", "", "a", "", false}}},
      {"an empty or null text is dropped, even with a translation, even as the first record",
       {{final("A", "", 1, translated("t")), Kind::Dropped},
        {final("A", "null", 1), Kind::Dropped},
        {final("A", "<Null>", 1), Kind::Dropped},
        {final("A", "x", 0), Kind::First},
        {final("A", "", 1), Kind::Dropped}},
       {{"A", "x", "", "", false}}},
      {"speakers are told apart by exact account id",
       {{final("a1", "x", 1), Kind::First}, {final("A1", "y", 0), Kind::Dropped}, {final("a1 ", "z", 0), Kind::Dropped}},
       {{"a1", "x", "", "", false}}},
  };
  for (const Case& c : cases) {
    // A fresh list for each case; a leftover entry would turn the expected First into Opened,
    // Grown or Dropped.
    QvIMSubtitleEntries list;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const QvIMSubtitleIntake intake = takeTranscriptionMessage(list, c.steps[i].message);
      EXPECT_EQ(intake.kind, c.steps[i].kind) << c.name << ", step " << i;
      // A caller may use the returned entry exactly when the kind is not Dropped.
      EXPECT_EQ(intake.entry == nullptr, c.steps[i].kind == Kind::Dropped) << c.name << ", step " << i;
    }
    // Also shows that dropped steps changed nothing. The last empty text in the null case carries
    // nextSegment 1, yet "x" stays unfinished, because the empty check returns before the list is
    // touched.
    EXPECT_EQ(shown(list), c.list) << c.name;
  }
}

// Merging reads only the type, original and translation of the later record, so the remaining
// fields keep describing the record that opened the entry.
TEST_F(TranscriptModelTest, AGrownEntryKeepsItsFirstRecordsStampsAndTheIntakeReturnsIt) {
  QvIMSubtitleEntries list;
  takeTranscriptionMessage(list, message("A", "1", "a", 1, json::array(), "1000"));
  const auto grown = takeTranscriptionMessage(list, message("A", "0", "ab", 0, json::array(), "2000"));
  ASSERT_EQ(list.size(), 1u);
  // Compares pointers: the intake hands back the list's own entry, not the temporary one built
  // from the second message.
  EXPECT_EQ(grown.entry, list[0]);
  const Entry& entry = *list[0];
  EXPECT_EQ(entry.aid(), "A") << "body aid, not the record's";
  EXPECT_EQ(entry.startTime(), "1000") << "the message's timestamp of the first record";
  EXPECT_EQ(entry.featureName(), "message name");
  // Still "1" although the entry now holds final text, so type() tells nothing about an entry's
  // current state. Use sureString() and centerString() for that.
  EXPECT_EQ(entry.type(), "1");
  EXPECT_EQ(entry.nextSegment(), 1);
  EXPECT_EQ(entry.original(), "a");
  EXPECT_EQ(entry.searchIndex(), -1);
  EXPECT_TRUE(entry.searchArray().empty());
}

TEST_F(TranscriptModelTest, KeysAreReadNullSafely) {
  struct Case {
    const char* name;
    json message;
    // The rows below are filled by position, so this order must match them: four stamped or raw
    // fields, then the three texts the entry derives.
    std::string aid, original, type, startTime, sure, center, sureT;
    int64_t nextSegment, segmentCount;
  };
  // Wraps a record in a body with aid "S" and merges further top-level keys. The merge is shallow:
  // a "body" in rest would replace the whole body, record included.
  const auto withRecord = [](const json& record, const json& rest = json::object()) {
    json m = {{"body", {{"trans_result", record}, {"aid", "S"}}}};
    m.update(rest);
    return m;
  };
  // The conversion decides the outcome in the first row: the number 1 is read as the text "1",
  // which equals kInProgressType, so "x" ends up in center. An ill-typed type reads as empty text
  // and therefore counts as final. Among translations only the last element is looked at; "first"
  // is no fallback when the last one has no content.
  const std::vector<Case> cases = {
      {"nextSegment as the text 1, type as the number 1",
       withRecord({{"original", "x"}, {"nextSegment", "1"}, {"type", 1}}),
       "S", "x", "1", "", "", "x", "", 1, 0},
      {"numbers give their decimal texts, numeric texts their integers",
       withRecord({{"original", 12}, {"type", 0}, {"segmentCount", " 7"}}, {{"timestamp", 1767132000123}}),
       "S", "12", "0", "1767132000123", "12", "", "", 0, 7},
      {"ill-typed values read as the empty text and 0",
       withRecord({{"original", "x"}, {"nextSegment", json::array({1})}, {"type", json::object()}, {"segmentCount", "n"}},
                  {{"timestamp", nullptr}, {"name", true}}),
       "S", "x", "", "", "x", "", "", 0, 0},
      {"a translation that is not an array gives none",
       withRecord({{"original", "x"}, {"translation", {{"content", "t"}}}}), "S", "x", "", "", "x", "", "", 0, 0},
      {"the last translation object counts",
       withRecord({{"original", "x"}, {"translation", json::array({{{"content", "first"}}, {{"content", "last"}}})}}),
       "S", "x", "", "", "x", "", "last", 0, 0},
      {"a translation object without content contributes nothing",
       withRecord({{"original", "x"}, {"translation", json::array({{{"content", "first"}}, {{"lang", "en"}}})}}),
       "S", "x", "", "", "x", "", "", 0, 0},
      {"a translation element that is not an object contributes nothing",
       withRecord({{"original", "x"}, {"translation", json::array({"content"})}}), "S", "x", "", "", "x", "", "", 0, 0},
      {"a body aid that is a number reads as its text",
       {{"body", {{"trans_result", {{"original", "x"}}}, {"aid", 42}}}}, "42", "x", "", "", "x", "", "", 0, 0},
  };
  for (const Case& c : cases) {
    QvIMSubtitleEntries list;
    const auto intake = takeTranscriptionMessage(list, c.message);
    // Must be a fatal check, since the entry is dereferenced on the next line.
    ASSERT_NE(intake.entry, nullptr) << c.name;
    const Entry& e = *intake.entry;
    EXPECT_EQ(e.aid(), c.aid) << c.name;
    EXPECT_EQ(e.original(), c.original) << c.name;
    EXPECT_EQ(e.type(), c.type) << c.name;
    EXPECT_EQ(e.startTime(), c.startTime) << c.name;
    EXPECT_EQ(e.sureString(), c.sure) << c.name;
    EXPECT_EQ(e.centerString(), c.center) << c.name;
    EXPECT_EQ(e.sureStringT(), c.sureT) << c.name;
    EXPECT_EQ(e.nextSegment(), c.nextSegment) << c.name;
    EXPECT_EQ(e.segmentCount(), c.segmentCount) << c.name;
  }

  // A missing or ill-typed body or record reads as an empty object: no text, dropped.
  for (const json& m : {json::object(), json::array(), json("MESSAGE"), json{{"body", "x"}},
                        json{{"body", {{"trans_result", json::array()}, {"aid", "S"}}}}}) {
    QvIMSubtitleEntries list;
    // Without a readable record the original is the empty text, and that alone drops the message,
    // whatever the aid.
    EXPECT_EQ(takeTranscriptionMessage(list, m).kind, Kind::Dropped) << m.dump();
    EXPECT_TRUE(list.empty()) << m.dump();
  }
}

// Calls initWithDic directly, so nothing is stamped and aid, startTime and featureName stay the
// record's own.
TEST_F(TranscriptModelTest, RecordKeysAreKeptAsTheyCame) {
  const auto e = Entry::initWithDic({{"original", "o"},       {"nextSegment", 3},       {"startTime", 10},
                                     {"endTime", "20"},       {"language", "en"},       {"type", "0"},
                                     {"featureId", "fid"},    {"featureName", "fname"}, {"segmentCount", 2},
                                     {"aid", "record"},       {"translation", translated("t")}});
  EXPECT_EQ(e->original(), "o");
  EXPECT_EQ(e->nextSegment(), 3);
  EXPECT_EQ(e->startTime(), "10");
  EXPECT_EQ(e->endTime(), "20");
  EXPECT_EQ(e->language(), "en");
  EXPECT_EQ(e->featureId(), "fid");
  EXPECT_EQ(e->featureName(), "fname");
  EXPECT_EQ(e->segmentCount(), 2);
  EXPECT_EQ(e->aid(), "record");
  // The whole array is kept, although only its last content reaches sureStringT.
  EXPECT_EQ(e->translation(), translated("t"));
  EXPECT_FALSE(e->finishAppend());
  EXPECT_EQ(e->lastWidth(), 0);
}

// Offsets must be UTF-16 units, the units QString indexes by, even where the search itself runs
// over UTF-8 bytes.
TEST_F(TranscriptModelTest, SearchFindsLiteralNonOverlappingHitsInTheFinalTextInUtf16Units) {
  struct Case {
    const char* name;
    std::string sure;
    std::string search;
    std::vector<Range> hits;
  };
  // In "😀a😀a" each emoji takes two units, so the letters stand at 2 and 5, while their byte
  // offsets are 4 and 9. In "aaaa" the search resumes after a hit, giving 0 and 2 but not 1. The
  // byte escapes are separate literals from "ab" and "b" because a hex escape would swallow those
  // letters as further digits.
  const std::vector<Case> cases = {
      {"overlapping candidates count once each", "aaaa", "aa", {{0, 2}, {2, 2}}},
      {"odd remainder", "aaa", "aa", {{0, 2}}},
      {"case-sensitive", "abc", "A", {}},
      {"whole text", "abc", "abc", {{0, 3}}},
      {"longer than the text", "ab", "abc", {}},
      {"Chinese: one unit per character", "你好世界你好", "你好", {{0, 2}, {4, 2}}},
      {"after Chinese text", "会议abc会议", "abc", {{2, 3}}},
      {"accented letters", "café café", "é", {{3, 1}, {8, 1}}},
      {"beyond the basic plane: two units", "😀a😀a", "a", {{2, 1}, {5, 1}}},
      {"the emoji itself", "😀a😀a", "😀", {{0, 2}, {3, 2}}},
      {"regular-expression characters are literal", "a.b*c", ".b*", {{1, 3}}},
      {"a leading byte-order mark is not in the shown text", "\xEF\xBB\xBF" "ab", "ab", {{0, 2}}},
      {"a byte-order mark inside is a character", "a\xEF\xBB\xBF" "b", "b", {{2, 1}}},
      {"ill-formed bytes count as the cell decodes them", "\xff" "ab", "ab", {{1, 2}}},
  };
  for (const Case& c : cases) {
    Entry e;
    // The text has to be set before the search: hits are computed inside setSearchText and are not
    // refreshed when the text changes.
    e.setSureString(c.sure);
    e.setSearchText(c.search);
    EXPECT_EQ(e.searchText(), c.search) << c.name;
    EXPECT_EQ(e.searchArray(), c.hits) << c.name;
    // The hits are where the displayed text has the search text.
    const QString shownText = QString::fromStdString(c.sure);
    // An independent check of the table: cutting the decoded text at each hit must yield the
    // search text, which fails for byte offsets behind any non-ASCII character.
    for (const Range& hit : e.searchArray()) {
      EXPECT_EQ(shownText.mid(hit.location, hit.length), QString::fromStdString(c.search)) << c.name;
    }
  }
}

// Runs one entry through several texts and searches, so the remembered form of the final text has
// to be renewed after each change.
TEST_F(TranscriptModelTest, SearchLooksOnlyAtTheFinalTextAndTheEmptyTextClears) {
  QvIMSubtitleEntries list;
  takeTranscriptionMessage(list, final("A", "hello ", 1, translated("hello")));
  takeTranscriptionMessage(list, interim("A", "hello"));
  Entry& e = *list[0];
  e.setSearchText("hello");
  EXPECT_EQ(e.searchArray(), (std::vector<Range>{{0, 5}})) << "not in the interim text or the translation";
  e.setSearchIndex(0);
  e.setSearchText("ll");
  // Only a text that counts as empty resets the index; otherwise it stays until setSearchIndex is
  // called.
  EXPECT_EQ(e.searchIndex(), 0) << "a new search text leaves the index";
  // A text grown after a search is searched as it is now, ill-formed bytes and all.
  takeTranscriptionMessage(list, final("A", "\xff" "hello"));
  // Growing leaves the old hits in place, hence the new search. The final text is now "hello ",
  // one ill-formed byte, "hello"; the byte decodes to one unit, so the second hit is at 7. With
  // the form remembered from before the growth, the byte-wise path would count \xff as two units
  // and report 8.
  e.setSearchText("hello");
  EXPECT_EQ(e.searchArray(), (std::vector<Range>{{0, 5}, {7, 5}}));
  e.setSureString("😀hello");
  e.setSearchText("hello");
  EXPECT_EQ(e.searchArray(), (std::vector<Range>{{2, 5}}));
  // WdSDKCommonTool::isNULL takes "null" and "(NULL)" for empty too. Each round first restores a
  // hit and index 0, so that there is something to clear.
  for (const std::string empty : {"", "null", "(NULL)"}) {
    e.setSearchText("ll");
    e.setSearchIndex(0);
    e.setSearchText(empty);
    EXPECT_TRUE(e.searchArray().empty()) << empty;
    EXPECT_EQ(e.searchIndex(), -1) << empty;
  }
}

// Uses measureCount() to tell a cached height from one that was measured again with the same
// result.
TEST_F(TranscriptModelTest, AFinishedEntryIsMeasuredOncePerWidth) {
  struct Row {
    const char* proves;
    json translation;
  };
  const Row rows[] = {{"without a translation", json::array()},
                      {"with a translation, measured apart", translated("a translation that wraps as well, once narrow")}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    QvIMSubtitleEntries list;
    takeTranscriptionMessage(list,
                             final("A", "the quick brown fox jumps over the lazy dog and keeps on running", 1, row.translation));
    // The new segment finishes the first entry; unfinished entries do not use the cache.
    takeTranscriptionMessage(list, final("A", "next", 1));
    Entry& finished = *list[0];
    ASSERT_TRUE(finished.finishAppend());
    const bool translated = !finished.sureStringT().empty();
    const double fixed = translated ? Entry::kFixedHeightWithTranslation : Entry::kFixedHeight;
    // Goes through the static measureTextHeight, which does not raise the entry's measureCount, so
    // computing an expectation cannot disturb the counts compared below.
    const auto expected = [&](double width) {
      return Entry::measureTextHeight(finished.sureString(), width - Entry::kTextInset) + fixed +
             (translated ? Entry::measureTextHeight(finished.sureStringT(), width - Entry::kTextInset) : 0);
    };

    setSubtitleWidth(320);
    // currentHeight() has to come first at a new width: it alone stores lastWidth, after both
    // heights are computed. originHeight() reads that width but does not set it.
    const double at320 = finished.currentHeight();
    EXPECT_EQ(finished.lastWidth(), 320);
    EXPECT_EQ(at320, expected(320));
    const uint64_t measured = finished.measureCount();
    EXPECT_GT(measured, 0u);
    EXPECT_EQ(finished.currentHeight(), at320);
    EXPECT_EQ(finished.originHeight(), Entry::measureTextHeight(finished.sureString(), 320 - Entry::kTextInset));
    EXPECT_EQ(finished.measureCount(), measured) << "asked again at 320: not measured";

    setSubtitleWidth(300);
    // Text is now laid out at 268 points instead of 288. One width is remembered at a time, so
    // going back to 320 would measure again.
    const double at300 = finished.currentHeight();
    EXPECT_GT(finished.measureCount(), measured) << "at 300: measured again";
    EXPECT_EQ(finished.lastWidth(), 300);
    EXPECT_EQ(at300, expected(300));
    // Equality is allowed, since 20 points less need not cost a further line.
    EXPECT_GE(at300, at320);
  }
}

// An unfinished entry's text can change between calls at the same width, so a height kept by width
// alone would go stale.
TEST_F(TranscriptModelTest, AGrowingEntryIsMeasuredOnEveryRequest) {
  setSubtitleWidth(320);
  QvIMSubtitleEntries list;
  takeTranscriptionMessage(list, final("A", "abc", 1));
  Entry& growing = *list[0];
  growing.currentHeight();
  const uint64_t measured = growing.measureCount();
  growing.currentHeight();
  EXPECT_GT(growing.measureCount(), measured);
  EXPECT_EQ(growing.lastWidth(), 0) << "only a finished entry keeps a width";
}

TEST_F(TranscriptModelTest, HeightsAddTheCellsFixedPartsAndTheTranslation) {
  setSubtitleWidth(360);
  // Written as numbers, like 44 and 52 below, rather than taken from Entry, so a changed layout
  // constant fails here.
  constexpr double kText = 360 - 32;
  // One word without spaces: it wraps only because the layout may break inside a word wider than
  // the box.
  const std::string longText(400, 'w');
  struct Case {
    const char* name;
    std::vector<json> messages;
    double origin;
    double current;
  };
  // Final and interim text are joined before measuring, so "ab " and "cd" share one line; measured
  // apart they would count as two. The translation is measured apart, and 52 is the fixed 44 plus
  // its gap of 8.
  const std::vector<Case> cases = {
      {"final and interim text measured together", {final("A", "ab ", 1), interim("A", "cd")},
       Entry::measureTextHeight("ab cd", kText), Entry::measureTextHeight("ab cd", kText) + 44},
      {"a long text wraps", {final("A", longText, 1)}, Entry::measureTextHeight(longText, kText),
       Entry::measureTextHeight(longText, kText) + 44},
      {"a translation adds its own height and 8 more", {final("A", "ab", 1, translated(longText))},
       Entry::measureTextHeight("ab", kText),
       Entry::measureTextHeight("ab", kText) + Entry::measureTextHeight(longText, kText) + 52},
  };
  for (const Case& c : cases) {
    QvIMSubtitleEntries list;
    for (const json& m : c.messages) takeTranscriptionMessage(list, m);
    // Confirms that the messages merged into one entry, so the heights read below belong to the
    // combined text.
    ASSERT_EQ(list.size(), 1u) << c.name;
    EXPECT_EQ(list[0]->currentHeight(), c.current) << c.name;
    EXPECT_EQ(list[0]->originHeight(), c.origin) << c.name;
  }
}

TEST_F(TranscriptModelTest, TextHeightIsTheFontsLinesStacked) {
  const QFontMetricsF metrics(platform::ui::systemFont(Entry::kTextPointSize));
  const double line = metrics.ascent() + metrics.descent() + std::max<qreal>(metrics.leading(), 0);
  // Rounding up happens once, on the sum. With a line of 16.4 points, three lines give 49.2 and so
  // 50, while rounding each line would give 51.
  const auto lines = [&](int n) { return std::ceil(n * line); };
  struct Case {
    std::string text;
    double width;
    double height;
  };
  // A trailing break adds no line, but the empty paragraph in "one\n\ntwo" does, hence 1 and 3.
  // The Chinese row holds as long as the font that draws those glyphs is no taller than the system
  // font's line, because the larger of the two is taken.
  for (const Case& c : {Case{"", 300, 0}, Case{"hello", 300, lines(1)}, Case{"你好", 300, lines(1)},
                        Case{"one\ntwo\nthree", 300, lines(3)}, Case{"one\r\ntwo", 300, lines(2)},
                        Case{"one\n", 300, lines(1)}, Case{"one\n\ntwo", 300, lines(3)}}) {
    EXPECT_DOUBLE_EQ(Entry::measureTextHeight(c.text, c.width), c.height) << c.text;
  }
  const std::string words = "the meeting goes on and on while everybody keeps talking about the numbers of march";
  const double wide = Entry::measureTextHeight(words, 2000);
  const double narrow = Entry::measureTextHeight(words, 120);
  EXPECT_DOUBLE_EQ(wide, lines(1));
  EXPECT_GE(narrow, lines(3)) << "wrapped at the narrow width";
  // Widths below 0 are clamped to 0, so the text breaks far more often than at 120. This happens
  // when the panel is narrower than the text inset.
  EXPECT_GT(Entry::measureTextHeight(words, -10), narrow) << "a negative width wraps as tightly as it can";
}

TEST_F(TranscriptModelTest, TheSpeakerComesFromTheParticipantOnFirstUseOrFromDefaults) {
  QvIMSubtitleEntries list;
  takeTranscriptionMessage(list, final("nobody", "x", 1));
  // Copies the shared pointer. No participant has this id, so apart from the account id the fields
  // keep their defaults.
  const auto unknown = list[0]->subtitleAttendee();
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->accountID, "nobody");
  EXPECT_EQ(unknown->avatarColorStr, "000000");
  EXPECT_EQ(unknown->avatarLetter, "");
  EXPECT_EQ(unknown->attendeeName, "");
  EXPECT_EQ(unknown->role, 8u);

  auto& manager = QvMeetingManager::shared();
  manager.addUser("T7", R"({"userName":"Lily Chen"})");
  platform::dispatch::runMainQueueUntilIdle();
  const auto user = manager.userForId("T7");
  ASSERT_NE(user, nullptr);
  // Set before the first subtitleAttendee() call on the new entry, because the role is copied at
  // that moment.
  user->setRole(4);
  takeTranscriptionMessage(list, final("T7", "y", 1));
  // The record has nextSegment 1 and an aid without an entry, so it was appended behind "nobody"
  // and stands at index 1.
  const auto known = list[1]->subtitleAttendee();
  EXPECT_EQ(known->accountID, "T7");
  EXPECT_EQ(known->attendeeName, "Lily Chen");
  EXPECT_EQ(known->avatarLetter, user->avatarLetter());
  // Without this, two empty letters would satisfy the comparison above.
  EXPECT_FALSE(known->avatarLetter.empty());
  EXPECT_EQ(known->avatarColorStr, user->avatarColorStr());
  EXPECT_EQ(known->role, 4u);

  user->setName("Renamed");
  // Pointer equality: the second call returns the stored record and does not look the participant
  // up again, so the rename is not picked up.
  EXPECT_EQ(list[1]->subtitleAttendee(), known) << "made once, the same record every time";
  EXPECT_EQ(known->attendeeName, "Lily Chen") << "later changes reach it only through the panel";
  // The manager is shared by the whole process and the fixture does not reset it, so the
  // participant is taken out here.
  manager.removeUser("T7");
  platform::dispatch::runMainQueueUntilIdle();
}

}  // namespace
