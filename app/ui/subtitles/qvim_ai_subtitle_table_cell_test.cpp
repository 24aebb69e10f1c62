/*
 * Drives the single and couple subtitle cells, their scroll view and the row view through their
 * public methods, with real preferences, records and participants. Most tests set the preferences,
 * build a cell with makeCell, put text into the record, call a refresh method and then compare
 * text height, visible height and scroll offset read by lineOf. Preferences must be set before the
 * cell is built, because setModel builds the subviews for the font size and mode of that moment.
 * The refresh methods may also write to the record: a line that has grown too long is noticed by
 * its text having changed.
 */
#include "app/ui/subtitles/qvim_ai_subtitle_table_cell.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/kit/qvim_center_logo_view.h"
#include "app/ui/subtitles/qvim_ai_subtitle_model.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/text_field.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWheelEvent>

#include <memory>
#include <string>

namespace {

namespace dispatch = platform::dispatch;
using Model = QvIMAISubtitleModel;
using testsupport::FlowLogSince;

// Fixes the width at which lines wrap: at 24 points a line gets 560 - 61 - 15 = 484 pixels.
constexpr int kCellWidth = 560;
constexpr int kCellHeight = 100;

std::shared_ptr<Model> recordFor(const std::string& aid) {
  auto record = Model::createWithDic({{"aid", aid}});
  record->setAid(aid);
  return record;
}

// How the text of a line is laid out right now.
struct Line {
  // The text view's height, which is at least that of its scroll view, so D equals V for a short
  // text and D - V is never negative.
  double textHeight;  // D
  double lineHeight;  // V
  double offset;
};
// A snapshot: the values do not follow the widgets, so it has to be taken again after each
// refresh.
Line lineOf(QvIMAnimationScrollview* scroll, QvIMAISubtitleTextView* text) {
  return {static_cast<double>(text->height()), static_cast<double>(scroll->height()), scroll->scrollOffset().y()};
}

// Gives each test the same starting preferences: 14 points (L 22), no translation, double language
// not hidden.
class SubtitleCellTest : public testing::Test {
 protected:
  // The flow log is started here because one test counts the lines that setModel writes to it.
  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    setFontSize(14);
    setTranslation(QvIMSubtitleManager::kNoTranslation);
    setHideDouble(false);
  }
  // The preferences live in the process-wide defaults and would leak into later tests. Draining
  // the main queue keeps work queued by one test from running inside the next.
  void TearDown() override {
    auto& defaults = platform::foundation::UserDefaults::standard();
    for (const char* key : {QvIMSubtitleManager::kTransportLanguageKey, QvIMSubtitleManager::kFontSizeKey,
                            QvIMSubtitleManager::kDoubleLanguageKey})
      defaults.removeObjectForKey(key);
    dispatch::runMainQueueUntilIdle();
  }
  static void setFontSize(long size) { QvIMSubtitleManager::shared().setSubtitleFontSize(size); }
  static void setTranslation(const std::string& name) {
    QvIMSubtitleManager::shared().setSubtitleTransportLanguage(name);
  }
  static void setHideDouble(bool hide) { QvIMSubtitleManager::shared().setSubtitleHideDoubleLanguage(hide); }

  template <typename Cell>
  std::unique_ptr<Cell> makeCell(const std::shared_ptr<Model>& record) {
    auto cell = std::make_unique<Cell>();
    // The size has to come before setModel: the cell is never shown, and Qt holds back a hidden
    // widget's resize event until it is, so the lines must find their final width when they are
    // built.
    cell->resize(kCellWidth, kCellHeight);
    cell->setModel(record);
    return cell;
  }
};

TEST_F(SubtitleCellTest, LineHeightAndAvatarLetterFollowTheFontSize) {
  struct Row {
    long fontSize;
    int lineHeight;
    double logoSize;
  };
  // The letter is three eighths of the line height, for example 36 * 0.375 = 13.5. Sizes outside
  // the table, here 0 and 22, fall back to the values for 14 points.
  for (const Row row : {Row{14, 22, 8.25}, Row{18, 28, 10.5}, Row{24, 36, 13.5}, Row{32, 48, 18}, Row{40, 60, 22.5},
                        Row{0, 22, 8.25}, Row{22, 22, 8.25}}) {
    SCOPED_TRACE(row.fontSize);
    setFontSize(row.fontSize);
    EXPECT_EQ(QvIMAISubtitleTableCell::returnLineHeight(), row.lineHeight);
    EXPECT_DOUBLE_EQ(QvIMAISubtitleTableCell::returnLogoSize(), row.logoSize);
    EXPECT_DOUBLE_EQ(QvIMAISubtitleTableCell::returnSubAttribute().minimumLineHeight, row.lineHeight);
  }
}

TEST_F(SubtitleCellTest, LayoutAtTwentyFourPoints) {
  setFontSize(24);
  for (const char* language : {"英语", "中文"}) {
    SCOPED_TRACE(language);
    setTranslation(language);
    const auto single = makeCell<QvIMAISubtitleSingleTableCell>(recordFor("A"));
    const auto couple = makeCell<QvIMAISubtitleCoupleTableCell>(recordFor("A"));
    // The avatar is a square with side L, 36 at this size, and a corner radius of half that makes
    // it a circle.
    EXPECT_EQ(single->logoView()->geometry(), QRect(15, 5, 36, 36));
    EXPECT_DOUBLE_EQ(single->logoView()->cornerRadius(), 18);
    // The computed size 13.5 becomes 14, since QFont stores pixel sizes as integers.
    EXPECT_EQ(single->logoView()->logoFont().pixelSize(), qRound(13.5)) << "fonts take whole pixels";
    EXPECT_EQ(single->logoView()->logoFont().weight(), QFont::Medium);
    // Left edge: 15 + 36 for the avatar + 10 gap = 61. The sub line starts where the main line
    // ends, at 4 + 36 = 40.
    EXPECT_EQ(single->mainScroll()->geometry(), QRect(61, 4, kCellWidth - 61 - 15, 36));
    EXPECT_EQ(single->subScroll()->geometry(), QRect(61, 40, kCellWidth - 61 - 15, 36));
    // Only the couple cell moves its avatar with the language; the single cell keeps it at 5 in
    // both passes.
    const int coupleTop = std::string(language) == "英语" ? 8 : 5;
    EXPECT_EQ(couple->logoView()->geometry(), QRect(15, coupleTop, 36, 36));
    EXPECT_EQ(couple->subScroll()->geometry().top(), 40);
  }
}

// Recognised speech only, at 14 and 24 points (L 22 and 36): the main line grows once to two
// lines without scrolling, then scrolls to its end, and past ten lines the
// record drops the older half of its text.
TEST_F(SubtitleCellTest, SingleCellMainLineGrowsOnceThenScrollsThenHalves) {
  for (const long fontSize : {14L, 24L}) {
    SCOPED_TRACE(fontSize);
    setFontSize(fontSize);
    const double L = QvIMAISubtitleTableCell::returnLineHeight();
    const auto record = recordFor("A");
    const auto cell = makeCell<QvIMAISubtitleSingleTableCell>(record);
    bool grown = false;
    bool scrolled = false;
    bool halved = false;
    // One word per pass adds at most one line, so each threshold is met one line at a time. The
    // bound ends the loop if halving never comes, and the check after it then fails.
    for (int words = 1; words < 2000 && !halved; ++words) {
      // Kept to compare with the record after the refresh: a difference means that the cell halved
      // the text.
      const std::string before = record->sureString() + "word" + std::to_string(words) + " ";
      record->setSureString(before);
      cell->refreshWhenModelUpdate(record);
      const Line line = lineOf(cell->mainScroll(), cell->mainTextView());
      // The minimum line height makes each laid-out line exactly L high, so D is a multiple of L
      // and the limits can be counted in lines.
      EXPECT_EQ(static_cast<int>(line.textHeight) % static_cast<int>(L), 0) << "whole lines: " << line.textHeight;
      if (!grown) {
        if (line.lineHeight == 2 * L) {
          grown = true;
          EXPECT_EQ(line.offset, 0) << "growing does not scroll";
          EXPECT_EQ(line.textHeight, 2 * L);
        } else {
          ASSERT_EQ(line.lineHeight, L);
          EXPECT_EQ(line.textHeight, L);
        }
        // The refresh that grows the line does nothing else, so the scroll and halving checks
        // start with the next word.
        continue;
      }
      ASSERT_EQ(line.lineHeight, 2 * L) << "a line grows once";
      // At exactly two lines the text still fits and there is nothing to scroll. With L 22, three
      // lines give 66 - 44 = 22.
      if (line.textHeight > 2 * L) {
        scrolled = true;
        EXPECT_EQ(line.offset, line.textHeight - 2 * L) << "scrolled to the end";
      }
      if (record->sureString() != before) {
        halved = true;
        // The eleventh line triggers it: 242 against a limit of 220 at L 22. The view still has
        // the height of the full text here, because only the record has been cut.
        EXPECT_GT(line.textHeight, 10 * L);
        const QString full = QString::fromStdString(before);
        // The cut is counted in QString's UTF-16 units, not in UTF-8 bytes, so it cannot split a
        // character such as 你. For an odd length the kept part is the longer one: of 7 units,
        // mid(3) keeps 4.
        EXPECT_EQ(record->sureString(), full.mid(full.size() / 2).toStdString());
      } else {
        EXPECT_LE(line.textHeight, 10 * L);
      }
    }
    EXPECT_TRUE(grown);
    EXPECT_TRUE(scrolled);
    EXPECT_TRUE(halved);
  }
}

// Text that jumps past two lines at once: the line grows to two lines and
// still shows the beginning; only the next refresh scrolls to the end.
TEST_F(SubtitleCellTest, AJumpPastTwoLinesGrowsFirstAndScrollsAtTheNextRefresh) {
  const auto record = recordFor("A");
  const auto cell = makeCell<QvIMAISubtitleSingleTableCell>(record);
  const double L = QvIMAISubtitleTableCell::returnLineHeight();
  std::string text;
  for (int words = 0; words < 40; ++words) text += "word" + std::to_string(words) + " ";
  record->setSureString(text);
  cell->refreshWhenModelUpdate(record);
  Line line = lineOf(cell->mainScroll(), cell->mainTextView());
  // More than three lines guarantees that the offset expected below is larger than L, so a missing
  // scroll cannot pass unnoticed.
  ASSERT_GT(line.textHeight, 3 * L);
  EXPECT_EQ(line.lineHeight, 2 * L);
  EXPECT_EQ(line.offset, 0) << "growing does not scroll";
  // The text is unchanged, yet this refresh scrolls: the line is already two lines high, so
  // growing is no longer an option.
  cell->refreshWhenModelUpdate(record);
  line = lineOf(cell->mainScroll(), cell->mainTextView());
  EXPECT_EQ(line.lineHeight, 2 * L);
  EXPECT_EQ(line.offset, line.textHeight - 2 * L);
}

// The lines that never grow: the single cell's sub line in the bilingual mode
// and both couple lines halve the record past six lines (132 at L 22, 216 at L 36).
TEST_F(SubtitleCellTest, OneLineLinesHalvePastSixLines) {
  // A translation language is needed in each case: without one the sub line stays empty and the
  // main line shows recognised speech.
  setTranslation("英语");
  struct Case {
    const char* name;
    bool couple;
    bool translation;  // grow the translation instead of the recognised text
    bool hideDouble;
  };
  for (const long fontSize : {14L, 24L}) {
    // In these modes the translation is on the main line and recognised speech on the sub line, so
    // the flag also selects which line is measured. The single cell's main line is left out
    // because it grows to two lines.
    for (const Case c : {Case{"single, bilingual sub line", false, false, false},
                         Case{"couple, bilingual sub line", true, false, false},
                         Case{"couple, translation main line", true, true, false},
                         Case{"couple, translation only", true, true, true}}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(fontSize));
      setFontSize(fontSize);
      const double L = QvIMAISubtitleTableCell::returnLineHeight();
      setHideDouble(c.hideDouble);
      const auto record = recordFor("A");
      std::unique_ptr<QvIMAISubtitleTableCell> cell;
      if (c.couple) cell = makeCell<QvIMAISubtitleCoupleTableCell>(record);
      else cell = makeCell<QvIMAISubtitleSingleTableCell>(record);
      QvIMAnimationScrollview* scroll = c.translation ? cell->mainScroll() : cell->subScroll();
      QvIMAISubtitleTextView* text = c.translation ? cell->mainTextView() : cell->subTextView();
      bool halved = false;
      for (int words = 1; words < 2000 && !halved; ++words) {
        const std::string before =
            (c.translation ? record->sureStringT() : record->sureString()) + "word" + std::to_string(words) + " ";
        // Each text has its own refresh method, so the setter and the refresh have to be chosen
        // together.
        if (c.translation) {
          record->setSureStringT(before);
          cell->refreshTranslateTextWithModel(record);
        } else {
          record->setSureString(before);
          cell->refreshWhenModelUpdate(record);
        }
        const Line line = lineOf(scroll, text);
        ASSERT_EQ(line.lineHeight, L) << "never grows";
        if (line.textHeight > L) EXPECT_EQ(line.offset, line.textHeight - L);
        halved = (c.translation ? record->sureStringT() : record->sureString()) != before;
        // Checked in both directions on each pass: six lines (132 at L 22) leave the record alone,
        // the seventh (154) halves it.
        EXPECT_EQ(halved, line.textHeight > 6 * L) << line.textHeight;
      }
      EXPECT_TRUE(halved);
    }
  }
}

TEST_F(SubtitleCellTest, LinesShowTheTextsOfTheDisplayMode) {
  struct Case {
    const char* name;
    const char* translation;
    bool hideDouble;
    const char* main;
    const char* sub;
  };
  // The four texts differ, so a line that takes the wrong one shows up. A line joins the sure part
  // and the center part: "你好" and "世界" give "你好世界".
  const auto record = recordFor("A");
  record->setSureString("你好");
  record->setCenterString("世界");
  record->setSureStringT("Hello ");
  record->setCenterStringT("world");
  for (const Case c : {Case{"bilingual", "英语", false, "Hello world", "你好世界"},
                       Case{"translation only", "英语", true, "Hello world", ""},
                       Case{"recognised only", "不翻译", false, "你好世界", ""},
                       Case{"recognised only, hidden flag ignored", "不翻译", true, "你好世界", ""}}) {
    SCOPED_TRACE(c.name);
    setTranslation(c.translation);
    setHideDouble(c.hideDouble);
    // New cells for each case, built after the preferences are set, so that the views match the
    // mode under test.
    const auto single = makeCell<QvIMAISubtitleSingleTableCell>(record);
    const auto couple = makeCell<QvIMAISubtitleCoupleTableCell>(record);
    for (QvIMAISubtitleTableCell* cell : {static_cast<QvIMAISubtitleTableCell*>(single.get()),
                                          static_cast<QvIMAISubtitleTableCell*>(couple.get())}) {
      EXPECT_EQ(cell->mainTextView()->string().toStdString(), c.main);
      EXPECT_EQ(cell->subTextView()->string().toStdString(), c.sub);
    }
  }
}

TEST_F(SubtitleCellTest, TranslationOnlyModeIgnoresRecognisedUpdates) {
  setTranslation("英语");
  setHideDouble(true);
  const auto record = recordFor("A");
  record->setSureStringT("Hi");
  const auto single = makeCell<QvIMAISubtitleSingleTableCell>(record);
  const auto couple = makeCell<QvIMAISubtitleCoupleTableCell>(record);
  // Long enough to wrap, so if it reached the main line, that line would also grow from 22 to 44
  // and the height check below would fail.
  record->setSureString("a long recognised text that would not fit on one line at all, not even nearly so, "
                        "as it runs on and on well past the width of the line");
  single->refreshWhenModelUpdate(record);
  couple->refreshWhenModelUpdate(record);
  for (QvIMAISubtitleTableCell* cell : {static_cast<QvIMAISubtitleTableCell*>(single.get()),
                                        static_cast<QvIMAISubtitleTableCell*>(couple.get())}) {
    EXPECT_EQ(cell->mainTextView()->string(), "Hi");
    EXPECT_EQ(cell->subTextView()->string(), "");
    EXPECT_EQ(cell->mainLineHeight(), 22);
  }
}

TEST_F(SubtitleCellTest, AfterARebuildALongLineShowsItsBeginningUntilTheNextRefresh) {
  setTranslation("英语");
  const auto record = recordFor("A");
  std::string text;
  for (int i = 0; i < 30; ++i) text += "word" + std::to_string(i) + " ";
  record->setSureString(text);
  const auto cell = makeCell<QvIMAISubtitleCoupleTableCell>(record);
  Line line = lineOf(cell->subScroll(), cell->subTextView());
  // Without an overflow the offset would be 0 in any case and the next check would prove nothing.
  ASSERT_GT(line.textHeight, 22);
  EXPECT_EQ(line.offset, 0);
  cell->refreshWhenModelUpdate(record);
  line = lineOf(cell->subScroll(), cell->subTextView());
  EXPECT_EQ(line.offset, line.textHeight - 22);

  record->setSureString("");
  // The rebuild replaces the scroll views, so the offset remembered from the earlier scroll is
  // gone and lastHeight starts at 0 again. Pointers to the old views must not be kept across this
  // call.
  cell->setModel(record);
  cell->refreshWhenModelUpdate(record);
  EXPECT_EQ(cell->subTextView()->string(), "");
  EXPECT_EQ(cell->subScroll()->lastHeight(), 0) << "an empty text does not scroll";
}

TEST_F(SubtitleCellTest, AReusedCellShowsOnlyTheNewSpeaker) {
  auto& manager = QvMeetingManager::shared();
  manager.addUser("U1", R"({"userName":"Ann"})");
  // The participant is looked up only after the main queue has run, so that work queued by addUser
  // is finished.
  dispatch::runMainQueueUntilIdle();
  const auto user = manager.userForId("U1");
  ASSERT_NE(user, nullptr);

  const auto first = recordFor("U1");
  first->setSureString("first speaker");
  // No participant has this id, so the avatar must fall back to no letter and the default colour
  // instead of keeping those of the first speaker.
  const auto second = recordFor("ghost");
  second->setSureString("second");

  // Has to exist before the first setModel, since it sees only what is logged from here on. The
  // count below expects two lines, one from makeCell and one from the explicit call.
  const FlowLogSince log;
  const auto cell = makeCell<QvIMAISubtitleSingleTableCell>(first);
  EXPECT_EQ(cell->logoView()->logoString().toStdString(), user->avatarLetter());
  EXPECT_EQ(cell->logoView()->fillColor(), WdSDKCommonTool::colorFromString(user->avatarColorStr()));
  EXPECT_EQ(first->subtitleAttendee().avatarLetter, user->avatarLetter()) << "written into the record";

  cell->setModel(second);
  EXPECT_EQ(cell->model(), second);
  EXPECT_EQ(cell->mainTextView()->string(), "second");
  EXPECT_EQ(cell->logoView()->logoString(), "");
  EXPECT_EQ(cell->logoView()->fillColor(), WdSDKCommonTool::colorFromString("454A99"));
  int avatars = 0;
  int lines = 0;
  // Counts the direct children right after the rebuild, without running the event loop, so the old
  // views must already be detached by then.
  for (QObject* child : cell->children()) {
    avatars += dynamic_cast<QvIMCenterLogoView*>(child) != nullptr;
    lines += dynamic_cast<QvIMAnimationScrollview*>(child) != nullptr;
  }
  EXPECT_EQ(avatars, 1) << "the old views are gone";
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(testsupport::occurrences(log.text(), "[mac-rtc][mac-mervo] 字幕cell 设置model "), 2u);

  // The avatar follows a rename; a speaker who left keeps what the record stored.
  cell->setModel(first);
  user->setName("Bob");
  cell->refreshWhenNameChange();
  const QString renamed = cell->logoView()->logoString();
  EXPECT_EQ(renamed.toStdString(), user->avatarLetter());
  manager.removeUser("U1");
  dispatch::runMainQueueUntilIdle();
  // With the participant gone there is no new letter to take, so the avatar keeps the one it
  // shows.
  cell->refreshWhenNameChange();
  EXPECT_EQ(cell->logoView()->logoText()->stringValue(), renamed);
  // A rebuild, unlike the refresh above, reads the letter stored in the record. That was written
  // by setModel before the rename, so the older letter returns.
  cell->setModel(first);
  EXPECT_EQ(cell->logoView()->logoString().toStdString(), first->subtitleAttendee().avatarLetter);
  EXPECT_NE(cell->logoView()->logoString(), renamed) << "a rename does not change the record";
}

TEST_F(SubtitleCellTest, ScrollingToTheSameOffsetAgainDoesNothing) {
  QvIMAnimationScrollview scroll;
  auto* text = new QvIMAISubtitleTextView;
  scroll.setDocumentView(text);
  scroll.resize(200, 22);
  // A 200 high text in a 22 high view can scroll by up to 178, so the offsets 50 and 60 are both
  // reachable without clamping.
  text->resize(200, 200);
  scroll.scrollToPoint(QPointF(0, 50), false);
  EXPECT_EQ(scroll.scrollOffset().y(), 50);
  EXPECT_EQ(scroll.lastHeight(), 50);
  // Calling the base class moves the view to 0 without updating the remembered offset, which stays
  // 50. The next request for 50 is therefore dropped, although the view is no longer there.
  scroll.platform::ui::ScrollView::scrollToPoint(QPointF(0, 0));
  scroll.scrollToPoint(QPointF(0, 50), false);
  EXPECT_EQ(scroll.scrollOffset().y(), 0) << "the same y: nothing happens";
  scroll.scrollToPoint(QPointF(0, 60), false);
  EXPECT_EQ(scroll.scrollOffset().y(), 60);
  EXPECT_EQ(scroll.currentHeight(), 60);

  // One wheel notch towards the top. From offset 60 there is room to move that way, so an
  // unchanged offset shows that the event was ignored.
  QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&scroll, &wheel);
  EXPECT_EQ(scroll.scrollOffset().y(), 60) << "the user cannot scroll a line";
}

TEST_F(SubtitleCellTest, TheRowViewStretchesItsCellsOnly) {
  QvIMAISubtitleRowView row;
  row.resize(560, 80);
  // Qt sends resize events at once only to visible widgets, and the last check relies on one.
  row.show();
  auto* cell = new QvIMAISubtitleCoupleTableCell(&row);
  cell->setGeometry(30, 7, 100, 60);
  auto* other = new QWidget(&row);
  other->setGeometry(30, 7, 100, 60);
  // The x of 30 and the width of 100 are wrong for a cell on purpose. The plain widget has the
  // same geometry, which shows that children are picked by type.
  row.layout();
  EXPECT_EQ(cell->geometry(), QRect(0, 7, 560, 60));
  EXPECT_EQ(other->geometry(), QRect(30, 7, 100, 60));
  // No call to layout() here: the resize alone has to stretch the cell.
  row.resize(600, 80);
  EXPECT_EQ(cell->geometry(), QRect(0, 7, 600, 60));
}

}  // namespace
