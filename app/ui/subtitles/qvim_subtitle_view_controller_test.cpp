/*
 * Drives the transcript page through its real widgets inside a meeting window and checks rows,
 * search hits, the speaker filter, scrolling and the transcription switch. A test opens the page
 * with a role and a switch setting, feeds it service messages as JSON, then acts through button
 * clicks, typed text or direct calls to the page's handlers. It reads the outcome from two lists,
 * the full transcript and the entries currently shown as rows, and from widget geometry and
 * visibility. Meeting window, meeting info and row width live in process-wide singletons, so the
 * fixture registers the window before a page exists and unregisters it after the page is gone.
 * Work may be queued on the main queue, which tests drain before they check what a closed pop-up
 * left behind.
 */
#include "app/ui/subtitles/qvim_subtitle_view_controller.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_window_controller.h"
#include "app/ui/attendees/attendees_test_support.h"
#include "app/ui/kit/kit_test_support.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/subtitles/qvim_filter_attendee_pop_menu.h"
#include "app/ui/subtitles/qvim_subtitle_detail_cell.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/cursor.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/text_field.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QStringList>

#include <cmath>
#include <functional>
#include <mutex>

#include <string>
#include <vector>

namespace subtitle_view_controller_test {
namespace {

using attendees_test::kAttendee;
using attendees_test::kCoHost;
using attendees_test::kHost;
using nlohmann::json;
using Page = QvIMSubtitleViewController;

constexpr int kPanelWidth = 360;
// The bar takes the top 52, and the scroll tests rely on twenty short entries being taller than
// what remains.
constexpr int kPanelHeight = 600;  // the list 548 high
// No test passes another timestamp, so all messages carry this one and the row order seen here
// comes from arrival alone.
constexpr int64_t kStart = 1'700'000'000'000;

// Owns its widget by value, so the pointer from window() is valid only while this object lives.
class MeetingWindow final : public QvWindowController {
 public:
  // In a const method the member is const too, hence the cast; the fixture creates the object
  // non-const, so changing the widget through the pointer is well defined.
  QWidget* window() const override { return const_cast<QWidget*>(&window_); }
  QWidget window_;
};

// The panel's console lines while it lives (other threads write there too).
class ConsoleLines {
 public:
  // The list is shared by successive instances, so it is emptied first. The inner scope releases
  // the mutex before the handler goes in, because record() takes the same non-recursive mutex.
  ConsoleLines() {
    {
      std::lock_guard<std::mutex> lock(mutex());
      lines().clear();
    }
    // Lines are recorded and not passed on to the earlier handler, which is kept here so that the
    // destructor can put it back.
    previous_ = qInstallMessageHandler(&ConsoleLines::record);
  }
  ~ConsoleLines() { qInstallMessageHandler(previous_); }
  // Counts lines equal to the whole text, not lines that contain it: a logged "i am exit now"
  // would not count for "i am exit".
  int count(const char* text) const {
    std::lock_guard<std::mutex> lock(mutex());
    return static_cast<int>(lines().count(QString::fromUtf8(text)));
  }

 private:
  // Static because Qt takes a plain function pointer as handler, with no argument through which an
  // instance could be reached.
  static QStringList& lines() {
    static QStringList recorded;
    return recorded;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  // Runs on whichever thread logs, so the append needs the lock just as count() does.
  static void record(QtMsgType, const QMessageLogContext&, const QString& text) {
    std::lock_guard<std::mutex> lock(mutex());
    lines().append(text);
  }
  QtMessageHandler previous_ = nullptr;
};

// One "MESSAGE" as the meeting service sends it.
json message(const std::string& aid, const std::string& text, int nextSegment = 1, const char* type = "0",
             const std::string& translation = "", int64_t timestamp = kStart) {
  // As the tests use the fields, nextSegment 1 opens a new entry and 0 continues the speaker's
  // latest one, while type "0" is final text and "1" is interim text that a later record replaces.
  json record = {{"original", text}, {"nextSegment", nextSegment}, {"type", type}};
  // The key is left out altogether when there is no translation, rather than sent empty; otherwise
  // it is an array holding one object with "content".
  if (!translation.empty()) record["translation"] = json::array({{{"content", translation}}});
  return {{"command", "MESSAGE"},
          {"body", {{"aid", aid}, {"trans_result", record}}},
          {"timestamp", std::to_string(timestamp)},
          {"name", "feature-" + aid}};
}

// Holds the window and one page at a time. Tests that call open() in a loop get a fresh page each
// round, while participants and singletons carry over within the test.
class TranscriptPanelTest : public attendees_test::AttendeesFixture {
 public:
  // The window is registered and sized before any page exists, so a page finds both when it is
  // built.
  void SetUp() override {
    AttendeesFixture::SetUp();
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(meeting_);
    meeting_->window_.resize(kPanelWidth, kPanelHeight);
  }
  // The order matters: an open pop-up is dismissed while its page still lives, then the page goes,
  // then the queue runs what both left behind while the window is still registered. The base
  // fixture is torn down last.
  void TearDown() override {
    if (page_) {
      if (auto menu = page_->filterPopVc()) menu->dismissSelf();
    }
    page_.reset();
    platform::dispatch::runMainQueueUntilIdle();
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    AttendeesFixture::TearDown();
  }

  // Replaces the whole meeting info and does not tell the page. A test that flips the switch on an
  // open page must call showSubtitleAction() afterwards.
  static void allowTranscribe(bool allow) {
    auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
    info->setAllowTranscribe(allow);
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);
  }
  // The page in the meeting window, shown, as the right-hand panel holds it.
  Page& open(uint64_t localRole = kHost, bool allow = true) {
    // Role and switch are set before the page is built, because the empty-state text is chosen at
    // build time from the local role.
    me(localRole);
    allowTranscribe(allow);
    // A second open() replaces the page, so a reference returned by an earlier call must not be
    // used after it.
    page_ = std::make_shared<Page>();
    // The first call of view() builds the page; until then isViewLoaded() is false.
    page_->view()->setParent(&meeting_->window_);
    page_->view()->setGeometry(0, 0, kPanelWidth, kPanelHeight);
    meeting_->window_.show();
    page_->view()->show();
    return *page_;
  }
  // The id also serves as account id, which is what a message's "aid" is matched with: after
  // person("b", "Bob") a message from "b" shows up under the name Bob.
  std::shared_ptr<QvMUserModel> person(const std::string& id, const std::string& name, uint64_t role = kAttendee) {
    auto user = remote(id, role);
    user->setAccountId(id);
    user->setName(name);
    return user;
  }
  // A final record opening a new entry of the speaker.
  void say(const std::string& aid, const std::string& text) { page_->dealWithNewDic(message(aid, text)); }
  // Calls the change handler itself after setting the text, so the search result can be checked as
  // soon as this returns.
  void type(const QString& text) {
    page_->searchText()->setText(text);
    page_->controlTextDidChange();
  }
  // Asks whether the widget would be visible if the page were, so the answer depends on the widget
  // and its parents below the page, not on the page being on screen.
  bool shown(QWidget* view) const { return view->isVisibleTo(page_->view()); }
  QString counter() const { return page_->countLab()->stringValue(); }
  static QString image(const QWidget* view) { return qvim_chrome::imageNameOf(view); }
  double offset() const { return page_->mainScroll()->scrollOffset().y(); }
  // The offset at which the last row touches the lower edge: a table 700 high in a list 548 high
  // gives 152. It is negative when the table is shorter than the list.
  double bottomOffset() const { return page_->listTable()->height() - page_->mainScroll()->height(); }
  void scrollTo(double y) { page_->mainScroll()->scrollToPoint(QPointF(0, y)); }
  // Which entries the rows show, by their final text.
  std::vector<std::string> rowTexts() const {
    // tableArray() holds the entries shown as rows, so it can lag behind or be narrower than
    // listArray(), the full transcript: a filter leaves entries out, and a hidden page does not
    // add rows.
    std::vector<std::string> texts;
    for (const auto& entry : page_->tableArray()) texts.push_back(entry->sureString());
    return texts;
  }
  int toasts(const std::string& text) const { return toastsSaying(meeting_->window_, text); }

  // Declared before page_ and therefore destroyed after it. The page's view is a child of this
  // window, and Qt deletes children together with their parent.
  std::shared_ptr<MeetingWindow> meeting_ = std::make_shared<MeetingWindow>();
  std::shared_ptr<Page> page_;
};

// --- Layout ---

TEST_F(TranscriptPanelTest, TheBarTheListAndTheFloatingButtonSitWhereThePageNamesThem) {
  Page& page = open();
  // With the width of 360 the button starts at 316, and the search box below it spans 16 to 300,
  // leaving a gap of 16 between them.
  EXPECT_EQ(page.filterBtn()->geometry(), QRect(kPanelWidth - 16 - 28, 12, 28, 28));
  EXPECT_EQ(page.searchBox()->geometry(), QRect(16, 12, kPanelWidth - 16 - 28 - 16 - 16, 28));
  EXPECT_EQ(page.editView()->geometry(), QRect(page.searchBox()->width() - 150, 0, 150, 28));
  EXPECT_EQ(page.deleteBtn()->geometry(), QRect(150 - 8 - 20, 4, 20, 20));
  // QRect::right() is x + width - 1, so 1 is added to get the outer edge. The clear button starts
  // at 122, so the down button has to end at 122 - 9 = 113.
  EXPECT_EQ(page.downBtn()->geometry().right() + 1, page.deleteBtn()->x() - 4 - 1 - 4);
  EXPECT_EQ(page.upBtn()->geometry().right() + 1, page.downBtn()->x() - 4 - 1 - 4);
  EXPECT_EQ(page.countLab()->width(), 20) << "before the first counter";
  // The field gets what the edit view leaves. The box is 284 wide, so the edit view starts at 134
  // and the field is 134 - 8 - 24 = 102 wide.
  EXPECT_EQ(page.searchText()->geometry(), QRect(24, 6, page.editView()->x() - 8 - 24, 16));
  EXPECT_EQ(page.searchText()->placeholderText().toStdString(), "搜索字幕");
  EXPECT_EQ(page.mainScroll()->geometry(), QRect(0, 52, kPanelWidth, kPanelHeight - 52));
  EXPECT_EQ(page.emptyView()->geometry(), page.mainScroll()->geometry());
  EXPECT_EQ(page.emptyInfoLab()->geometry(), QRect(0, 108, kPanelWidth, 18));
  EXPECT_EQ(page.returnBottomView()->geometry(), QRect(kPanelWidth - 16 - 88, kPanelHeight - 24 - 28, 88, 28));
  EXPECT_FALSE(shown(page.editView()));
  EXPECT_FALSE(shown(page.returnBottomView()));
  EXPECT_TRUE(shown(page.mainScroll()));
  EXPECT_FALSE(shown(page.emptyView()));
  for (const char* name : {"transcriptSearch", "transcriptCount", "transcriptUp", "transcriptDown", "transcriptClear",
                           "transcriptFilter", "transcriptBottom", "transcriptList", "transcriptEmpty"}) {
    // findChild looks up object names, so these strings are a contract: renaming a widget's object
    // name in the page breaks this test.
    EXPECT_NE(page.view()->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  }
}

TEST_F(TranscriptPanelTest, TheWidthOfThePageIsTheWidthEveryRowMeasuresAt) {
  Page& page = open();
  say("b", "a sentence long enough to wrap once the page narrows to a small width, and then some more words");
  // Taken at width 360, before the resize, because the entry's height changes with the shared
  // width.
  const double wide = page.tableArray()[0]->currentHeight();
  EXPECT_EQ(QvMeetingCrtRoomInfoMgr::shared().subtitleWidth(), kPanelWidth);
  // The resize alone has to update the shared width, the entries' heights and the table's rows; no
  // handler is called by hand.
  page.view()->resize(200, kPanelHeight);
  EXPECT_EQ(QvMeetingCrtRoomInfoMgr::shared().subtitleWidth(), 200);
  EXPECT_GT(page.tableArray()[0]->currentHeight(), wide);
  EXPECT_EQ(page.listTable()->rectOfRow(0).height(), page.tableArray()[0]->currentHeight()) << "rows rebuilt";
  EXPECT_EQ(page.mainScroll()->width(), 200);
}

// --- Taking messages ---

TEST_F(TranscriptPanelTest, MessagesBecomeRowsAndTheirSpeakersJoinTheSpeakerListOnce) {
  Page& page = open();
  person("b", "Bob");
  // Both b records are continuations, yet with the list still empty one of them opens an entry.
  // The continuation from z below meets a list that has entries but none of z's, and is dropped.
  page.dealWithNewDic(message("b", "he", 0, "1"));
  page.dealWithNewDic(message("b", "hello", 0, "0", "bonjour"));
  say("c", "yes");
  // A continuation finds its speaker's latest entry even when another speaker came in between:
  // "hello" plus " world" ends up in row 0, above c's "yes".
  page.dealWithNewDic(message("b", " world", 0));
  say("b", "again");
  page.dealWithNewDic(message("z", "dropped", 0));
  // Empty text adds no row even though the record asks for a new segment.
  page.dealWithNewDic(message("b", "", 1));
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"hello world", "yes", "again"}));
  EXPECT_EQ(page.tableArray()[0]->sureStringT(), "bonjour");
  // Speakers are listed in the order they first spoke. c was never added as a participant and is
  // listed all the same, while the dropped z is not.
  ASSERT_EQ(page.allAttendeeArray().size(), 2u);
  EXPECT_EQ(page.allAttendeeArray()[0]->accountID, "b");
  EXPECT_EQ(page.allAttendeeArray()[0]->attendeeName, "Bob");
  EXPECT_EQ(page.allAttendeeArray()[1]->accountID, "c");
  ASSERT_NE(page.cellAtRow(0), nullptr);
  EXPECT_EQ(page.cellAtRow(0)->dataModel().get(), page.tableArray()[0].get());
  EXPECT_EQ(page.listTable()->rectOfRow(2).height(), page.tableArray()[2]->currentHeight());
}

TEST_F(TranscriptPanelTest, ANewSegmentIsLoggedAndADroppedRecordLeavesThePageAsItWas) {
  Page& page = open();
  // Created after open(), so lines logged while the page is built are not counted.
  ConsoleLines console;
  say("b", "first");
  EXPECT_EQ(console.count("换行开始"), 0) << "the first entry of the list";
  say("b", "second");
  EXPECT_EQ(console.count("换行开始"), 1);
  scrollTo(0);
  const double before = offset();
  page.dealWithNewDic(message("nobody", "continuation without an entry", 0));
  // A message with no body at all must be ignored like the continuation above, without adding an
  // entry or moving the list.
  page.dealWithNewDic(json::object());
  EXPECT_EQ(page.listArray().size(), 2u);
  EXPECT_EQ(offset(), before);
}

TEST_F(TranscriptPanelTest, MessagesWhileHiddenExtendTheTranscriptAndTheRowsFollowOnTheNextAppearance) {
  Page& page = open();
  say("b", "one");
  page.view()->hide();
  EXPECT_FALSE(page.isVisible());
  say("c", "two");
  say("b", "three");
  EXPECT_EQ(page.listArray().size(), 3u);
  // The transcript has grown to three entries while the rows stay at one; the next show() brings
  // the two together.
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"one"})) << "the rows wait for the page";
  EXPECT_EQ(page.listTable()->numberOfRows(), 1);
  page.view()->show();
  EXPECT_TRUE(page.isVisible());
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(page.listTable()->numberOfRows(), 3);
}

TEST_F(TranscriptPanelTest, APageNotYetBuiltTakesMessagesAndShowsThemWhenBuilt) {
  me(kHost);
  allowTranscribe(true);
  page_ = std::make_shared<Page>();
  say("b", "before the page");
  page_->showSubtitleAction();
  page_->attendeeRoleDidChange();
  page_->attendeeNameDidChange("b");
  // The message, the switch update, the role change and the rename all ran without a view. This
  // check proves that none of them built one by calling view() on the way.
  EXPECT_FALSE(page_->isViewLoaded());
  page_->view()->setParent(&meeting_->window_);
  page_->view()->setGeometry(0, 0, kPanelWidth, kPanelHeight);
  meeting_->window_.show();
  page_->view()->show();
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"before the page"}));
}

// --- Search ---

class TranscriptSearchTest : public TranscriptPanelTest {
 public:
  // Six rows; "ab" three times in row 1 and once in row 4.
  void fill() {
    open();
    const char* texts[] = {"none here", "ab ab ab", "b a", "nothing", "one ab", "last"};
    // say() opens a new entry on every call, so the position in texts is also the row number,
    // whoever speaks.
    for (size_t i = 0; i < std::size(texts); ++i) say(i % 2 ? "b" : "c", texts[i]);
  }
  // The position of the current hit among this row's own hits, or -1 when the current hit is
  // elsewhere.
  int64_t rowIndex(size_t row) const { return page_->tableArray()[row]->searchIndex(); }
};

TEST_F(TranscriptSearchTest, HitsInTwoRowsAreSteppedOneByOneWithoutWrappingAround) {
  fill();
  type(QStringLiteral("ab"));
  ASSERT_TRUE(shown(page_->editView()));
  // Row numbers as strings, one per row with hits and not one per hit: the three hits of row 1
  // give a single "1".
  EXPECT_EQ(page_->searchArray(), (std::vector<std::string>{"1", "4"}));
  struct Step {
    const char* action;
    const char* counter;
    int64_t row1;  // the rows' current hit, -1 for none
    int64_t row4;
    bool upEnabled;
    bool downEnabled;
  };
  // Each step starts from where the last one ended, so the order counts. The overall number maps
  // to a row and a place in it: 3/4 is index 2 in row 1, and 4/4 is index 0 in row 4, with row 1
  // back at -1.
  const Step steps[] = {
      {"typed", "1/4", 0, -1, false, true},       {"down", "2/4", 1, -1, true, true},
      {"down", "3/4", 2, -1, true, true},         {"down", "4/4", -1, 0, true, false},
      {"down at the last hit", "4/4", -1, 0, true, false},
      {"up", "3/4", 2, -1, true, true},           {"up", "2/4", 1, -1, true, true},
      {"up", "1/4", 0, -1, false, true},          {"up at the first hit", "1/4", 0, -1, false, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.action);
    // Matches the start of the name, so "down at the last hit" clicks too. "typed" matches neither
    // test and checks the state that typing left.
    if (std::string(step.action).rfind("down", 0) == 0) page_->downBtn()->performClick();
    if (std::string(step.action).rfind("up", 0) == 0) page_->upBtn()->performClick();
    EXPECT_EQ(counter().toStdString(), step.counter);
    EXPECT_EQ(rowIndex(1), step.row1);
    EXPECT_EQ(rowIndex(4), step.row4);
    // Only one row may hold the current hit; a stale index here would highlight two places.
    for (size_t other : {0u, 2u, 3u, 5u}) EXPECT_EQ(rowIndex(other), -1) << other;
    EXPECT_EQ(page_->upBtn()->isEnabled(), step.upEnabled);
    EXPECT_EQ(page_->downBtn()->isEnabled(), step.downEnabled);
    EXPECT_EQ(image(page_->upBtn()), step.upEnabled ? "qvim_subtitle_up" : "qvim_subtitle_up_dis");
    EXPECT_EQ(image(page_->downBtn()), step.downEnabled ? "qvim_subtitle_down" : "qvim_subtitle_down_dis");
  }
}

TEST_F(TranscriptSearchTest, TheCounterShowsTheCurrentNumberInBlueAndTakesItsTextsWidth) {
  fill();
  type(QStringLiteral("ab"));
  const platform::ui::AttributedString& text = page_->countLab()->attributedStringValue();
  // The counter is two coloured pieces, not one string, so only the current number takes the blue.
  ASSERT_EQ(text.runs.size(), 2u);
  EXPECT_EQ(text.runs[0].text.toStdString(), "1");
  EXPECT_EQ(text.runs[0].color, QColor(0x1E, 0x64, 0xFF));
  EXPECT_EQ(text.runs[1].text.toStdString(), "/4");
  // The text width is rounded up before 4 is added: a text 21.3 wide gives 22 + 4 = 26. The right
  // edge stays put, so the label grows to the left.
  EXPECT_EQ(page_->countLab()->width(),
            static_cast<int>(std::lround(std::ceil(platform::ui::TextField::textWidth(text))) + 4));
  EXPECT_EQ(page_->countLab()->geometry().right() + 1, page_->upBtn()->x() - 4 - 1 - 4);
}

TEST_F(TranscriptSearchTest, OneHitDisablesBothButtonsAndNoHitHidesTheEditView) {
  struct Row {
    const char* proves;
    const char* text;
    bool edit;
    const char* counter;
  };
  // The row with a hit comes first, so the rows without one must hide an edit view that is already
  // showing.
  const Row rows[] = {
      {"one hit: 1/1, both disabled", "last", true, "1/1"},
      {"no hit: counter, buttons and clear hidden", "zzz", false, ""},
      {"case counts: no hit", "AB", false, ""},
  };
  fill();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    type(QString::fromUtf8(row.text));
    EXPECT_EQ(shown(page_->editView()), row.edit);
    for (QWidget* part : std::vector<QWidget*>{page_->countLab(), page_->upBtn(), page_->downBtn(), page_->deleteBtn()})
      EXPECT_EQ(shown(part), row.edit);
    if (!row.edit) {
      EXPECT_EQ(page_->allMarkNum(), 0);
      continue;
    }
    EXPECT_EQ(counter().toStdString(), row.counter);
    EXPECT_FALSE(page_->upBtn()->isEnabled());
    EXPECT_FALSE(page_->downBtn()->isEnabled());
    EXPECT_EQ(image(page_->upBtn()), "qvim_subtitle_up_dis");
    EXPECT_EQ(image(page_->downBtn()), "qvim_subtitle_down_dis");
  }
}

TEST_F(TranscriptSearchTest, ARecordDuringASearchAddsItsRowWithoutHitsAndKeepsTheCounter) {
  fill();
  type(QStringLiteral("ab"));
  page_->downBtn()->performClick();
  // Both records contain "ab", but a record does not run the search again: the new row gets no
  // hits and the total stays at 4.
  say("b", "ab ab in a new row");
  page_->dealWithNewDic(message("b", " and ab growing", 0));
  EXPECT_EQ(page_->tableArray().size(), 7u);
  EXPECT_TRUE(page_->tableArray()[6]->searchArray().empty());
  EXPECT_EQ(page_->tableArray()[6]->searchIndex(), -1);
  EXPECT_EQ(counter().toStdString(), "2/4");
  EXPECT_EQ(page_->allMarkNum(), 4);
  EXPECT_TRUE(shown(page_->editView()));
  // From 2/4 two steps lead to 4/4, which must still be row 4 and not the new row 6.
  page_->downBtn()->performClick();
  page_->downBtn()->performClick();
  EXPECT_EQ(counter().toStdString(), "4/4");
  EXPECT_EQ(rowIndex(4), 0);
}

TEST_F(TranscriptSearchTest, AnInterimOnlyEntryThatGoesDuringASearchLeavesTheCurrentHitOnItsRow) {
  open();
  say("b", "ab first");
  // An interim record that opens a segment makes an entry with no final text. It still takes row
  // 1, which is why the second hit is in row 3 at first.
  page_->dealWithNewDic(message("c", "interim only", 1, "1"));
  say("b", "nothing");
  say("b", "ab second");
  type(QStringLiteral("ab"));
  ASSERT_EQ(page_->searchArray(), (std::vector<std::string>{"0", "3"}));
  // C's next segment removes C's entry that never got final text.
  say("c", "final");
  ASSERT_EQ(rowTexts(), (std::vector<std::string>{"ab first", "nothing", "ab second", "final"}));
  // With row 1 gone, "ab second" moves from row 3 to row 2 and the stored row number has to move
  // with it. Left at "3", the next step would land on "final", which has no hit.
  EXPECT_EQ(page_->searchArray(), (std::vector<std::string>{"0", "2"}));
  page_->downBtn()->performClick();
  EXPECT_EQ(counter().toStdString(), "2/2");
  EXPECT_EQ(page_->tableArray()[2]->searchIndex(), 0) << "the second hit's row is current";
  EXPECT_EQ(page_->tableArray()[0]->searchIndex(), -1);
}

TEST_F(TranscriptSearchTest, ClearingAndEmptyingTheFieldDropTheHits) {
  fill();
  for (const char* how : {"clear button", "field emptied"}) {
    SCOPED_TRACE(how);
    type(QStringLiteral("ab"));
    ASSERT_EQ(page_->allMarkNum(), 4);
    if (std::string(how) == "clear button") page_->deleteBtn()->performClick();
    else type(QString());
    EXPECT_TRUE(page_->searchText()->text().isEmpty());
    EXPECT_FALSE(shown(page_->editView()));
    EXPECT_EQ(page_->allMarkNum(), 0);
    EXPECT_EQ(page_->currentMarkNum(), 0);
    EXPECT_TRUE(page_->searchArray().empty());
    // Goes through the whole transcript, since the hits are stored in the entries and would
    // otherwise turn up again in later rows.
    for (const auto& entry : page_->listArray()) {
      EXPECT_TRUE(entry->searchArray().empty());
      EXPECT_EQ(entry->searchIndex(), -1);
    }
  }
}

TEST_F(TranscriptSearchTest, TheStepButtonsShowThePointingHandOnlyWhileEnabled) {
  fill();
  type(QStringLiteral("ab"));
  ConsoleLines console;
  struct Row {
    const char* proves;
    platform::ui::Button* button;
    platform::ui::Cursor inside;
  };
  // Typing leaves the search at 1/4, so down is enabled and up is not; only the enabled button may
  // change the cursor.
  const Row rows[] = {
      {"down, enabled at the first hit", page_->downBtn(), platform::ui::Cursor::kPointingHand},
      {"up, disabled at the first hit", page_->upBtn(), platform::ui::Cursor::kArrow},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // The handlers are called with the button itself, so the result does not depend on where the
    // real pointer is.
    page_->mouseEntered(row.button);
    EXPECT_EQ(platform::ui::cursorOf(row.button), row.inside);
    page_->mouseExited(row.button);
    EXPECT_EQ(platform::ui::cursorOf(row.button), platform::ui::Cursor::kArrow);
  }
  // One line per mouseExited() call, for the disabled button as well.
  EXPECT_EQ(console.count("i am exit"), 2);
}

TEST_F(TranscriptSearchTest, ASearchTextOverFiftyUnitsIsCutToFifty) {
  struct Row {
    const char* proves;
    QString typed;
    QString kept;
  };
  const QString fifty(50, QLatin1Char('a'));
  const QString emoji = QString::fromUtf8("😀");
  // Length is counted in UTF-16 units, as QString does. The emoji takes two, so 49 letters plus
  // the emoji make 51; a cut at 50 would leave half a surrogate pair, hence 49 remain. The Chinese
  // character is one unit, so 60 become 50.
  const Row rows[] = {
      {"50 units stay", fifty, fifty},
      {"51 become 50", fifty + QLatin1Char('b'), fifty},
      {"an emoji across the limit goes whole", QString(49, QLatin1Char('a')) + emoji, QString(49, QLatin1Char('a'))},
      {"Chinese counted per unit", QString(60, QChar(0x5B57)), QString(50, QChar(0x5B57))},
  };
  fill();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    type(row.typed);
    EXPECT_EQ(page_->searchText()->text(), row.kept);
  }
}

// --- Filter ---

TEST_F(TranscriptPanelTest, TheFilterAnswersAnEmptyTranscriptWithAToast) {
  Page& page = open();
  page.filterBtn()->performClick();
  EXPECT_EQ(toasts("还没有字幕消息，无法筛选。"), 1);
  EXPECT_EQ(page.filterPopVc(), nullptr);
}

TEST_F(TranscriptPanelTest, ThePopUpIsSizedForItsSpeakers) {
  struct Row {
    size_t speakers;
    double height;
  };
  // The height is 70 plus 40 for each speaker, up to four: 1 gives 110, 3 gives 190, and from 4 on
  // it stays at 230. Beyond four the list scrolls instead.
  const Row rows[] = {{1, 110}, {3, 190}, {4, 230}, {5, 230}, {6, 230}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.speakers);
    EXPECT_EQ(Page::filterDisplaySize(row.speakers), QSizeF(200, row.height));
    Page& page = open();
    for (size_t i = 0; i < row.speakers; ++i) say("s" + std::to_string(i), "text");
    page.filterBtn()->performClick();
    const auto menu = page.filterPopVc();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->displaySize(), QSizeF(200, row.height));
    EXPECT_EQ(menu->datasource().size(), row.speakers);
    EXPECT_EQ(menu->mainScroll()->hasVerticalScroller(), row.speakers > 4);
    menu->dismissSelf();
    // Lets the dismissal finish before the next round replaces the page.
    platform::dispatch::runMainQueueUntilIdle();
  }
}

TEST_F(TranscriptPanelTest, ConfirmedSpeakersNarrowTheRowsAndAnEmptyChoiceShowsEverySpeaker) {
  Page& page = open();
  person("b", "Bob");
  person("c", "Carol", kHost);
  say("b", "b one");
  say("c", "c one");
  say("b", "b two");
  page.filterBtn()->performClick();
  auto menu = page.filterPopVc();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->datasource().size(), 2u);
  EXPECT_EQ(menu->datasource()[0]->attendee->accountID, "b");
  EXPECT_FALSE(menu->datasource()[0]->checked) << "no filter: nothing ticked";
  page.filterBtn()->performClick();
  EXPECT_EQ(page.filterPopVc(), menu) << "a second click while open does nothing";

  menu->datasource()[0]->checked = true;
  // Ticking a row changes only the menu; the page's filter changes once the choice is confirmed.
  // The queue is run before the checks so that nothing the menu deferred is missed.
  menu->sureAction();
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(page.currentAttendeeIDArray(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"b one", "b two"}));

  page.filterBtn()->performClick();
  menu = page.filterPopVc();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->datasource()[0]->checked) << "the filter's speaker is ticked";
  EXPECT_FALSE(menu->datasource()[1]->checked);
  // c is already a known speaker, so the pop-up stays open and the menu can be used further. The
  // entry goes into the transcript but not into the rows narrowed to b.
  say("c", "c two while narrowed");
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"b one", "b two"}));

  // Confirming with nothing ticked removes the filter instead of showing no rows, and c's entry
  // from the narrowed time appears in its place.
  menu->datasource()[0]->checked = false;
  menu->sureAction();
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_TRUE(page.currentAttendeeIDArray().empty());
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"b one", "c one", "b two", "c two while narrowed"}));
}

TEST_F(TranscriptPanelTest, TheFilterRunsTheCurrentSearchAgainOverTheNarrowedRows) {
  Page& page = open();
  say("b", "x");
  say("c", "x x");
  say("b", "x");
  type(QStringLiteral("x"));
  EXPECT_EQ(counter().toStdString(), "1/4");
  page.filterBtn()->performClick();
  auto menu = page.filterPopVc();
  ASSERT_NE(menu, nullptr);
  // The first entry in the menu is b, the first to speak.
  menu->datasource()[0]->checked = true;
  menu->sureAction();
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(counter().toStdString(), "1/2");
  // Numbers count the narrowed rows: b's second "x" is entry 2 of the transcript but row 1 here.
  // One hit in each row gives the total of 2.
  EXPECT_EQ(page.searchArray(), (std::vector<std::string>{"0", "1"}));
  EXPECT_TRUE(page.listArray()[1]->searchArray().empty()) << "C's row, filtered out, keeps no hits";
}

TEST_F(TranscriptPanelTest, ANewSpeakerOrAChangedSpeakerClosesTheOpenPopUp) {
  struct Row {
    const char* proves;
    std::function<void(Page&)> event;
    bool closes;
  };
  // The pop-up closes when the speakers it lists may have changed; another segment from a speaker
  // it already lists is no reason to close.
  const Row rows[] = {
      {"a new speaker", [](Page& page) { page.dealWithNewDic(message("new", "hi")); }, true},
      {"a known speaker's new segment", [](Page& page) { page.dealWithNewDic(message("b", "again")); }, false},
      {"a role change", [](Page& page) { page.attendeeRoleDidChange(); }, true},
      {"a rename", [](Page& page) { page.attendeeNameDidChange("b"); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    Page& page = open();
    person("b", "Bob");
    say("b", "first");
    page.filterBtn()->performClick();
    ASSERT_NE(page.filterPopVc(), nullptr);
    row.event(page);
    platform::dispatch::runMainQueueUntilIdle();
    EXPECT_EQ(page.filterPopVc() == nullptr, row.closes);
    // Only the round that keeps the pop-up open needs this, so that the next one starts without
    // it.
    if (auto menu = page.filterPopVc()) menu->dismissSelf();
    platform::dispatch::runMainQueueUntilIdle();
  }
}

// --- Back to bottom ---

class TranscriptBottomTest : public TranscriptPanelTest {
 public:
  void fill(int rows = 20) {
    open();
    for (int i = 0; i < rows; ++i) say(i % 2 ? "b" : "c", "line " + std::to_string(i));
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on with
    // a list too short to scroll.
    ASSERT_GT(page_->listTable()->height(), page_->mainScroll()->height());
  }
};

TEST_F(TranscriptBottomTest, TheButtonShowsOnceMoreThanTenPointsLieBelowAndANewRecordThenDoesNotScroll) {
  fill();
  EXPECT_EQ(offset(), bottomOffset()) << "the newest row in view";
  struct Row {
    double above;
    bool shown;
  };
  // The limit is strict: exactly 10 points below show no button, 11 do. The last row returns to 10
  // from 200 to prove that the button also goes away again.
  const Row rows[] = {{0, false}, {10, false}, {11, true}, {200, true}, {10, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.above);
    scrollTo(bottomOffset() - row.above);
    EXPECT_EQ(shown(page_->returnBottomView()), row.shown);
  }
  scrollTo(bottomOffset() - 11);
  const double before = offset();
  // At 11 points above the end the user counts as reading, so neither a new row nor a growing one
  // may move the list.
  say("b", "new while reading above");
  page_->dealWithNewDic(message("b", " and more", 0));
  EXPECT_EQ(offset(), before);
  EXPECT_TRUE(shown(page_->returnBottomView()));

  page_->returnBottomView()->setOnClick(nullptr);  // the click below must reach the page's action only once
  page_->toBottomAction();
  EXPECT_EQ(offset(), bottomOffset());
  EXPECT_FALSE(shown(page_->returnBottomView()));
}

TEST_F(TranscriptBottomTest, AtTheBottomEachNewRecordKeepsTheNewestTextInView) {
  fill();
  for (int i = 0; i < 3; ++i) {
    say("b", "new line " + std::to_string(i));
    // This adds no row but makes the last one taller, so the list has to follow a change in height
    // as well as a new row.
    page_->dealWithNewDic(message("b", " growing and growing so that the entry wraps over more than one line", 0));
    EXPECT_EQ(offset(), bottomOffset());
    const QRectF last = page_->listTable()->rectOfRow(page_->listTable()->numberOfRows() - 1);
    // Both rectangles are in the document's coordinates; half a point is allowed for fractional
    // row heights.
    EXPECT_LE(last.bottom(), page_->mainScroll()->documentVisibleRect().bottom() + 0.5);
    EXPECT_FALSE(shown(page_->returnBottomView()));
  }
}

TEST_F(TranscriptBottomTest, ThePageShownAgainShowsTheNewestTextOfRecordsTakenWhileHidden) {
  struct Row {
    const char* proves;
    double above;  // how far above the end the user left the list
    bool atBottom;
  };
  const Row rows[] = {
      {"left at the bottom: the newest text in view", 0, true},
      {"left reading above: the place and the button stay", 200, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    fill();
    scrollTo(bottomOffset() - row.above);
    // Read back instead of computed, so the later comparison uses the offset the scroll view
    // really took.
    const double left = offset();
    page_->view()->hide();
    for (int i = 0; i < 6; ++i) say(i % 2 ? "b" : "c", "said while hidden " + std::to_string(i));
    page_->view()->show();
    // 20 rows from fill() and 6 said while hidden, so the last row is number 25.
    ASSERT_EQ(page_->listTable()->numberOfRows(), 26);
    if (row.atBottom) {
      EXPECT_EQ(offset(), bottomOffset());
      const QRectF last = page_->listTable()->rectOfRow(25);
      EXPECT_LE(last.bottom(), page_->mainScroll()->documentVisibleRect().bottom() + 0.5);
    } else {
      EXPECT_EQ(offset(), left);
    }
    EXPECT_EQ(shown(page_->returnBottomView()), !row.atBottom);
  }
}

TEST_F(TranscriptBottomTest, AFilterThatLeavesAShortListTakesTheButtonAwayAndNewRecordsScrollAgain) {
  fill();
  person("d", "Dora");
  say("d", "d's only line");
  scrollTo(0);  // reading the start: nothing moves the clip view after this
  ASSERT_TRUE(shown(page_->returnBottomView()));
  page_->filterBtn()->performClick();
  auto menu = page_->filterPopVc();
  ASSERT_NE(menu, nullptr);
  // c speaks first in fill(), then b, so d comes third in the menu.
  ASSERT_EQ(menu->datasource()[2]->attendee->accountID, "d");
  menu->datasource()[2]->checked = true;
  menu->sureAction();
  platform::dispatch::runMainQueueUntilIdle();
  ASSERT_LT(page_->listTable()->height(), page_->mainScroll()->height());
  // No scroll happens here, so the filter itself must work out again whether anything lies below.
  EXPECT_FALSE(shown(page_->returnBottomView())) << "nothing lies below a list that fits";

  // Enough of D's records to fill the list again: each keeps the newest in view.
  for (int i = 0; i < 20; ++i) say("d", "d again " + std::to_string(i));
  ASSERT_GT(page_->listTable()->height(), page_->mainScroll()->height());
  // The user was reading the start before the filter. If the page still held on to that, these
  // records would not scroll; the short list has to count as being at the bottom.
  EXPECT_EQ(offset(), bottomOffset());
  EXPECT_FALSE(shown(page_->returnBottomView()));
}

TEST_F(TranscriptBottomTest, AShortListHasNoButton) {
  open();
  say("b", "one");
  scrollTo(0);
  // Called directly, since scrolling a list that fits may not change its bounds. bottomOffset() is
  // negative here, so nothing lies below.
  page_->boundsDidChangeNotification();
  EXPECT_FALSE(shown(page_->returnBottomView()));
}

// --- Transcription switch and roles ---

TEST_F(TranscriptPanelTest, WithTranscriptionOffTheListIsHiddenTheSearchInertAndTheTextByRole) {
  struct Row {
    const char* proves;
    uint64_t role;
    const char* text;
  };
  const Row rows[] = {
      {"host", kHost, "未开启【转写服务】，无字幕内容展示"},
      {"co-host", kCoHost, "未开启【转写服务】，无字幕内容展示"},
      {"attendee", kAttendee, "主持人未开启【转写服务】，无字幕内容显示"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    Page& page = open(row.role, false);
    EXPECT_FALSE(shown(page.mainScroll()));
    EXPECT_TRUE(shown(page.emptyView()));
    EXPECT_EQ(page.emptyInfoLab()->text().toStdString(), row.text);
    // With transcription off the record is still stored in the transcript; only showing and
    // searching it are blocked.
    say("b", "ab");
    type(QStringLiteral("ab"));
    EXPECT_FALSE(shown(page.editView()));
    EXPECT_EQ(page.allMarkNum(), 0);
    EXPECT_TRUE(page.listArray()[0]->searchArray().empty()) << "typing changes nothing";
    // The text is chosen when the page is built: a later role stays out of it.
    me(row.role == kAttendee ? kHost : kAttendee);
    page.showSubtitleAction();
    EXPECT_EQ(page.emptyInfoLab()->text().toStdString(), row.text);
  }
}

TEST_F(TranscriptPanelTest, TheSwitchShowsTheListOrTheEmptyStateAndSwitchingOffEndsTheSearch) {
  Page& page = open(kHost, false);
  // Taken while the switch is off; the search after switching on finds both of its hits, which
  // gives 1/2.
  say("b", "ab ab");
  allowTranscribe(true);
  page.showSubtitleAction();
  EXPECT_TRUE(shown(page.mainScroll()));
  EXPECT_FALSE(shown(page.emptyView()));
  type(QStringLiteral("ab"));
  EXPECT_EQ(counter().toStdString(), "1/2");

  allowTranscribe(false);
  page.showSubtitleAction();
  EXPECT_FALSE(shown(page.mainScroll()));
  EXPECT_TRUE(shown(page.emptyView()));
  EXPECT_TRUE(page.searchText()->text().isEmpty());
  EXPECT_FALSE(shown(page.editView()));
  EXPECT_TRUE(page.listArray()[0]->searchArray().empty()) << "no highlight outlives the emptied field";
  EXPECT_EQ(page.allMarkNum(), 0);

  allowTranscribe(true);
  page.showSubtitleAction();
  EXPECT_TRUE(shown(page.mainScroll()));
  // Switching off drops the search but not the transcript, so the same row is back.
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"ab ab"}));
}

TEST_F(TranscriptPanelTest, RolesFollowTheParticipantsAndAHostWhoLeftBecomesAnAttendee) {
  Page& page = open();
  person("b", "Bob", kAttendee);
  person("h", "Hana", kHost);
  person("k", "Ken", kCoHost);
  // All three must speak first: the speaker list, whose roles are checked below, is filled from
  // messages and not from participants.
  for (const char* id : {"b", "h", "k"}) say(id, "hi");
  manager().userForId("b")->setRole(kCoHost);
  manager().removeUser("h");
  manager().removeUser("k");
  platform::dispatch::runMainQueueUntilIdle();
  page.attendeeRoleDidChange();
  struct Row {
    const char* id;
    uint64_t role;
  };
  // b takes the new role from the participant. Of the two who left, the host falls back to
  // attendee, while the co-host keeps the last known role.
  const Row rows[] = {{"b", kCoHost}, {"h", kAttendee}, {"k", kCoHost}};
  ASSERT_EQ(page.allAttendeeArray().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(page.allAttendeeArray()[i]->accountID, rows[i].id);
    EXPECT_EQ(page.allAttendeeArray()[i]->role, rows[i].role);
  }
}

TEST_F(TranscriptPanelTest, ARenameReachesTheSpeakerAndEveryEntryOfTheSpeaker) {
  Page& page = open();
  person("b", "Bob");
  person("c", "Carol");
  say("b", "one");
  say("c", "two");
  say("b", "three");
  // Changing the participant does not change the copies held by the page's speakers and entries;
  // the notification on the next line brings the new name into them.
  manager().userForId("b")->setName("Robert Brown");
  page.attendeeNameDidChange("b");
  EXPECT_EQ(page.allAttendeeArray()[0]->attendeeName, "Robert Brown");
  for (size_t row : {0u, 2u}) {
    // Entry 1 belongs to c and must keep its name, so the rename has to match by speaker and not
    // touch the whole transcript.
    EXPECT_EQ(page.listArray()[row]->subtitleAttendee()->attendeeName, "Robert Brown");
    EXPECT_EQ(page.listArray()[row]->subtitleAttendee()->avatarLetter, manager().userForId("b")->avatarLetter());
  }
  EXPECT_EQ(page.listArray()[1]->subtitleAttendee()->attendeeName, "Carol");
  ASSERT_NE(page.cellAtRow(2), nullptr);
  EXPECT_EQ(page.cellAtRow(2)->nameLab()->text().toStdString(), "Robert Brown") << "the rows reloaded";

  struct Row {
    const char* proves;
    const char* id;
  };
  // Neither id is in the speaker list, one unknown to the meeting and one known but silent. A
  // rename must not add a speaker for them or disturb the existing two.
  const Row rows[] = {{"a participant the meeting does not know", "gone"}, {"a participant who never spoke", "d"}};
  person("d", "Dora");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    page.attendeeNameDidChange(row.id);
    EXPECT_EQ(page.allAttendeeArray().size(), 2u);
    EXPECT_EQ(page.allAttendeeArray()[0]->attendeeName, "Robert Brown");
  }
}

}  // namespace
}  // namespace subtitle_view_controller_test
