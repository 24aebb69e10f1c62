/*
 * Drives the chat page inside a small meeting window, with the clock, the room and the
 * participants under the tests' control. The fixture's open builds a fresh page for a given role
 * and range, and the helpers add messages, scroll, type and press Return. Results are read back
 * from the rows, bubbles, labels and toasts, and from sent_ and ranges_, which collect what the
 * page reports through its callbacks. Many tests run a table of cases in one loop, so state that
 * outlives a page, such as participants and toasts, has to be put back between the rows.
 */
#include "app/ui/chat/qvim_chat_view_controller.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qv_window_controller.h"
#include "app/ui/attendees/attendees_test_support.h"
#include "app/ui/chat/qvim_chat_send_view.h"
#include "app/ui/chat/qvim_right_chat_cells.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "app/ui/chat/qvim_right_chat_popover.h"
#include "app/ui/chat/qvim_right_private_chat_popover.h"
#include "app/ui/kit/kit_test_support.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "platform/dispatch/clock.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/scroll_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace std::chrono_literals;

namespace chat_view_controller_test {
namespace {

using attendees_test::kAttendee;
using attendees_test::kCoHost;
using attendees_test::kHost;
using Type = QvIMRightChatModel;

constexpr int kPanelWidth = 328;
constexpr int kPanelHeight = 600;  // the list 476 high
// The local time in milliseconds at which a test begins. The page reads now_, so time between
// messages passes when a test adds to it.
constexpr int64_t kStart = 1'700'000'000'000;

// Gives the page a real widget as its meeting window. The widget is public so that the fixture can
// resize it and search it for toasts.
class MeetingWindow final : public QvWindowController {
 public:
  QWidget* window() const override { return const_cast<QWidget*>(&window_); }
  QWidget window_;
};

class ChatPanelTest : public attendees_test::AttendeesFixture {
 public:
  // The base fixture comes first and the window is registered after it. The room starts under
  // range 1, the free chat that open also uses by default.
  void SetUp() override {
    AttendeesFixture::SetUp();
    QvMeetingScreenShareState::resetForTesting();
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(meeting_);
    meeting_->window_.resize(kPanelWidth, kPanelHeight);
    room("", 1);
  }
  void TearDown() override {
    if (page_) {
      // Popovers are closed while the page still exists, because a chooser's close handler calls
      // back into it. The page goes next, then the registered window and the base fixture, in the
      // reverse order of SetUp.
      if (auto chooser = page_->chatCustomPopover()) chooser->close();
      if (auto popover = page_->customPopover()) popover->close();
    }
    page_.reset();
    QvMeetingSdkConfig::shared().setMeetingWindowCtl(nullptr);
    QvMeetingScreenShareState::resetForTesting();
    AttendeesFixture::TearDown();
  }

  // The page in the meeting window, shown, as the right-hand panel holds it.
  void open(uint64_t localRole = kHost, uint64_t range = 1) {
    // Role and range are set before the page is built, since its starting state depends on both. A
    // second call in the same test replaces page_, so each table row that calls open starts with
    // an empty list.
    me(localRole);
    room("", range);
    page_ = std::make_shared<QvIMChatViewController>();
    page_->setCurrentTimeMillis([this] { return now_; });
    page_->setCallbackWithKeyboardDidClick([this](const std::string& text, const std::string& id) {
      sent_.emplace_back(text, id);
    });
    page_->setCallbackWithMeetingPermissionDidClick(
        [this](const std::shared_ptr<QvIMRightChatDownTitleModel>& entry) { ranges_.push_back(entry->chatRange()); });
    // The first call of view() loads the page. The parent and the size are set before showing, so
    // the layout is made at panel size.
    page_->view()->setParent(&meeting_->window_);
    page_->view()->setGeometry(0, 0, kPanelWidth, kPanelHeight);
    meeting_->window_.show();
    page_->view()->show();
  }
  std::shared_ptr<QvMUserModel> person(const std::string& id, const std::string& name, uint64_t role = kAttendee) {
    // Adds a remote participant whose account id equals the id, so that userForId finds it under
    // the same string that a recipient model carries.
    auto user = remote(id, role);
    user->setAccountId(id);
    user->setName(name);
    return user;
  }
  static std::shared_ptr<QvIMRightChatModel> message(uint64_t type, bool open, const std::string& text = "hi",
                                                     const std::string& from = "b") {
    auto model = std::make_shared<QvIMRightChatModel>();
    model->setType(type);
    model->setIsOpen(open);
    model->setMsg(text);
    // Own messages come from the account "local" and others' by default from "b", so rename tests
    // can address one sender without touching the other.
    model->setFromAccountId(type == Type::kTypeOwn ? "local" : from);
    model->setFromAccountName(type == Type::kTypeOwn ? "me" : "Bob");
    return model;
  }
  void add(uint64_t type, bool open, int count = 1) {
    for (int i = 0; i < count; ++i) page_->addNewMessageWithChatModel(message(type, open));
  }
  // Writes the list as one digit per row: 1 for a received message, 2 for the unread marker and 3
  // for a time separator. "31" is thus a separator followed by a message.
  std::string types() const {
    std::string out;
    for (const auto& row : page_->dataArr()) out += static_cast<char>('0' + row->type());
    return out;
  }
  double offset() const { return page_->chatScroll()->scrollOffset().y(); }
  // The scroll offset that shows the newest row at the lower edge. It is negative while the rows
  // do not fill the list, so a test with few messages has to clamp it to 0.
  double bottomOffset() const { return page_->tableView()->height() - page_->chatScroll()->height(); }
  void scrollTo(double y) { page_->chatScroll()->scrollToPoint(QPointF(0, y)); }

  void type(const QString& text) { page_->inputTextField()->setString(text); }
  void pressReturn(Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // A real key event, sent synchronously, so the input's own key handling turns it into a send
    // or a line break before the call returns.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, modifiers, QStringLiteral("\r"));
    QApplication::sendEvent(page_->inputTextField(), &press);
  }
  QString input() const { return page_->inputTextField()->string(); }
  int toasts(const std::string& text) const { return toastsSaying(meeting_->window_, text); }
  QString bar() const { return page_->sendView()->content(); }
  // Asks for visibility relative to the page's view, so the result does not depend on whether the
  // view itself is shown at the moment.
  bool shown(QWidget* view) const { return view->isVisibleTo(page_->view()); }
  QString status() const { return shown(page_->statuInfoLabel()) ? page_->statuInfoLabel()->text() : QString(); }
  void advance(platform::dispatch::Duration by) {
    // Moving the manual clock makes delayed work due, and running the queue then carries it out.
    // Without the second step a notice would stay after its time.
    clock_->advance(by);
    platform::dispatch::runMainQueueUntilIdle();
  }
  // Makes `user` the private recipient as the attendee list would.
  void chatPrivatelyWith(const std::string& id) {
    auto request = std::make_shared<QvIMRightChatModel>();
    // Only the target id is filled in; the page looks up the name and the role itself.
    request->setTargetAccountId(id);
    page_->setPrivateChatModel(request);
  }

  std::shared_ptr<platform::dispatch::ManualClock> clock_ = std::make_shared<platform::dispatch::ManualClock>();
  // Installs the manual clock for the life of the test. It has to be declared after clock_, from
  // which it is initialised.
  platform::dispatch::ScopedClock scoped_{clock_};
  std::shared_ptr<MeetingWindow> meeting_ = std::make_shared<MeetingWindow>();
  std::shared_ptr<QvIMChatViewController> page_;
  int64_t now_ = kStart;
  std::vector<std::pair<std::string, std::string>> sent_;
  std::vector<uint64_t> ranges_;
};

// --- The list ---

TEST_F(ChatPanelTest, ATimeSeparatorOpensTheChatAndEveryPauseOf301Seconds) {
  open();
  // Each gap counts from the message before it, because now_ moves on from its last value. The
  // first two rows lie one millisecond apart, on either side of the 301 s limit.
  struct Row {
    const char* name;
    int64_t gapMs;
    bool separator;
  } rows[] = {
      {"a pause just under 301 s: same block", 300'999, false},
      {"a pause of 301 s: a new separator", 301'000, true},
      {"a quick reply", 1'000, false},
  };
  add(Type::kTypeReceived, true);
  ASSERT_EQ(types(), "31") << "the first message gets a separator";
  EXPECT_EQ(page_->dataArr()[0]->ts(), static_cast<double>(kStart)) << "the separator carries the local arrival time";
  std::string expected = "31";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    now_ += row.gapMs;
    add(Type::kTypeReceived, true);
    // The expected string grows with the list, so a separator in the wrong place shows up as well
    // as a missing one.
    expected += row.separator ? "31" : "1";
    EXPECT_EQ(types(), expected);
    if (row.separator) {
      // The new message is the last row, so its separator is the one before it, at size minus 2.
      EXPECT_EQ(page_->dataArr()[page_->dataArr().size() - 2]->ts(), static_cast<double>(now_));
    }
  }
  // The rows: time cells 73 high, message cells of their measured height.
  ASSERT_NE(page_->tableView()->viewAtRow(0), nullptr);
  EXPECT_EQ(childViewsOf<QvIMChatTimeCell>(*page_->tableView()->viewAtRow(0)).size(), 1u);
  EXPECT_EQ(page_->tableView()->rectOfRow(0).height(), Type::kTimeRowHeight);
  EXPECT_EQ(page_->tableView()->rectOfRow(1).height(), page_->dataArr()[1]->cellHeight());
}

TEST_F(ChatPanelTest, BubbleTextAndWidthByCount) {
  // The rows sit at the limits where the text gains a character: 9 to 10 and 99 to 100. The width
  // grows by 6 for each added character, 106, 112 and 118, and from 100 on the text stays at 99+.
  struct Row {
    int64_t count;
    const char* text;
    double width;
  } rows[] = {{1, "1条新消息", 106}, {9, "9条新消息", 106},  {10, "10条新消息", 112},
              {99, "99条新消息", 112}, {100, "99+条新消息", 118}, {250, "99+条新消息", 118}};
  for (const Row& row : rows) {
    EXPECT_EQ(QvIMChatViewController::bubbleText(row.count).toStdString(), row.text) << row.count;
    EXPECT_EQ(QvIMChatViewController::bubbleWidth(row.count), row.width) << row.count;
  }
}

TEST_F(ChatPanelTest, UnreadWhileHiddenShowsTheTopBubbleOnlyWhenTheyOverflow) {
  // Two counts on either side of what the 476 high list can hold. The unread bookkeeping is the
  // same for both; the bubble is what differs.
  struct Row {
    const char* name;
    int messages;
    bool bubble;
  } rows[] = {{"5 short messages fit: no bubble", 5, false}, {"12 overflow the list: the bubble", 12, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    open();
    page_->view()->hide();
    add(Type::kTypeReceived, false, row.messages);
    page_->view()->show();  // showing the tab leaves the bubble as it was
    EXPECT_TRUE(page_->markUnRead());
    // Row 0 is the time separator, so the first unread is row 1 and the height above it is that of
    // a single time row.
    EXPECT_EQ(page_->upIndex(), 1) << "the first unread, after its separator";
    EXPECT_EQ(page_->upHeight(), Type::kTimeRowHeight);
    EXPECT_EQ(page_->upUnreadCount(), row.messages);
    EXPECT_EQ(shown(page_->upToNewMessageView()), row.bubble);
    if (row.bubble) {
      EXPECT_EQ(page_->upCountLab()->text(), QStringLiteral("12条新消息"));
      EXPECT_EQ(page_->upToNewMessageView()->width(), 112);
      // Centred in the panel: (328 - 112) / 2 puts the left edge at 108.
      EXPECT_EQ(page_->upToNewMessageView()->x(), (kPanelWidth - 112) / 2);
    }
    // Five messages do not fill the list, so there is nothing to scroll and the offset stays 0;
    // twelve leave a positive offset at the end.
    EXPECT_EQ(offset(), std::max(0.0, bottomOffset())) << "the list follows the newest message";
  }
}

TEST_F(ChatPanelTest, TheJumpPutsTheMarkerAboveTheSeparatorAndItGoesAgain) {
  // Three separate events that must each remove the unread marker. The functions take the fixture
  // as an argument because the table is built before the page they act on.
  struct Row {
    const char* name;
    std::function<void(ChatPanelTest&)> after;
  } rows[] = {
      {"another's message while at the end", [](ChatPanelTest& t) {
         // The jump has left the list at its top, so the test first goes back to the end, where an
         // arriving message counts as read.
         t.scrollTo(t.bottomOffset());
         t.add(Type::kTypeReceived, true);
       }},
      {"an own message", [](ChatPanelTest& t) { t.add(Type::kTypeOwn, true); }},
      {"the tab hiding", [](ChatPanelTest& t) { t.page_->view()->hide(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    open();
    page_->view()->hide();
    add(Type::kTypeReceived, false, 12);
    page_->view()->show();
    ASSERT_TRUE(shown(page_->upToNewMessageView()));
    page_->upToNewMessageAction();
    EXPECT_FALSE(shown(page_->upToNewMessageView()));
    // The marker went in at row 0, before the separator 3 and the first message 1, so the reader
    // sees the time along with the first unread message.
    EXPECT_EQ(types().substr(0, 3), "231") << "the marker stands above the separator";
    EXPECT_EQ(page_->upIndex(), 0);
    EXPECT_EQ(offset(), 0) << "the marker row scrolled into view";
    row.after(*this);
    // The type digit is searched over the whole list, so a marker that had merely moved to another
    // row would also fail.
    EXPECT_EQ(types().find('2'), std::string::npos);
  }
}

TEST_F(ChatPanelTest, ScrollingBackToTheFirstUnreadHidesTheTopBubble) {
  open();
  page_->view()->hide();
  add(Type::kTypeReceived, false, 12);
  page_->view()->show();
  ASSERT_TRUE(shown(page_->upToNewMessageView()));
  // upHeight is the height of the rows above the first unread. At this offset its top edge just
  // meets the top of the list, which does not count yet; one point further up does.
  scrollTo(page_->upHeight());
  EXPECT_TRUE(shown(page_->upToNewMessageView())) << "its top edge not yet reached";
  scrollTo(page_->upHeight() - 1);
  EXPECT_FALSE(shown(page_->upToNewMessageView()));
  EXPECT_EQ(page_->upUnreadCount(), 0);
}

TEST_F(ChatPanelTest, OthersMessagesWhileReadingHigherUpCountInTheBottomBubble) {
  // The first two rows test the limit of 10 points: 11 above the end keeps the bubble, 10 clears
  // it. The second row does not expect the list to move to the end, as reading near it is enough.
  struct Row {
    const char* name;
    std::function<void(ChatPanelTest&)> then;
    bool stays;
    bool atEnd;
  } rows[] = {
      {"scrolled to 11 points above the end: still further up",
       [](ChatPanelTest& t) { t.scrollTo(t.bottomOffset() - 11); }, true, false},
      {"scrolled to 10 points above the end: at the end", [](ChatPanelTest& t) { t.scrollTo(t.bottomOffset() - 10); },
       false, false},
      {"an own message: hidden, the list at its end", [](ChatPanelTest& t) { t.add(Type::kTypeOwn, true); }, false,
       true},
      {"a click on the bubble", [](ChatPanelTest& t) { t.page_->downToNewMessageAction(); }, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    open();
    add(Type::kTypeReceived, true, 12);
    // 200 points above the end is well outside the 10 point margin, so the next three messages
    // must be counted and must not pull the list down.
    scrollTo(bottomOffset() - 200);
    const double reading = offset();
    add(Type::kTypeReceived, true, 3);
    EXPECT_EQ(offset(), reading) << "the list does not move";
    ASSERT_TRUE(shown(page_->downToNewMessageView()));
    EXPECT_EQ(page_->downCountLab()->text(), QStringLiteral("3条新消息"));
    // The bubble is 28 high and its lower edge stands 8 points above the 124 high bottom area: 600
    // - 124 - 8 is 468, so its top is at 440.
    EXPECT_EQ(page_->downToNewMessageView()->y() + 28, kPanelHeight - 124 - 8);
    row.then(*this);
    EXPECT_EQ(shown(page_->downToNewMessageView()), row.stays);
    // Hiding the bubble must also clear the count, or the next message would continue from 3.
    EXPECT_EQ(page_->downUnreadCount(), row.stays ? 3 : 0);
    if (row.atEnd) {
      EXPECT_EQ(offset(), bottomOffset());
    }
  }
}

// The list's cells are children from the start: their bubbles must still
// take the width of their text, up to the cell's limit.
TEST_F(ChatPanelTest, BubblesInTheListAreAsWideAsTheirText) {
  open();
  const std::string longText =
      "a message long enough to wrap inside the bubble of either cell at this width, twice over at least";
  // The first two texts are short ones and the third is long enough to wrap, so both branches
  // below are reached in both kinds of cell.
  for (const std::string& text : {std::string("hi"), std::string("hello everyone"), longText}) {
    page_->addNewMessageWithChatModel(message(Type::kTypeReceived, true, text));
    page_->addNewMessageWithChatModel(message(Type::kTypeOwn, true, text));
  }
  const QFontMetricsF metrics(platform::ui::systemFont(Type::kTextPointSize));
  // The widest a label can get: the panel width less what the cell keeps free on either side. Left
  // and right cells have different insets, hence two limits.
  const int leftLimit = kPanelWidth - QvIMRightChatLeftCell::kTextLeft - QvIMRightChatLeftCell::kTextRightInset;
  const int rightLimit = kPanelWidth - QvIMRightChatRightCell::kTextMinLeft - QvIMRightChatRightCell::kTextRightInset;
  // Starts at 1 to pass over the time separator. The messages share one arrival time, so there is
  // no second separator among them.
  for (int64_t row = 1; row < static_cast<int64_t>(page_->dataArr().size()); ++row) {
    const auto& model = page_->dataArr()[static_cast<size_t>(row)];
    SCOPED_TRACE(model->msg() + (model->type() == Type::kTypeOwn ? " (own)" : " (others')"));
    // The row is brought into view first, so that the view asked for below belongs to a visible
    // row.
    page_->tableView()->scrollRowToVisible(row);
    QWidget* rowView = page_->tableView()->viewAtRow(row);
    ASSERT_NE(rowView, nullptr);
    QvIMChatMessageCellBase* cell = nullptr;
    if (model->type() == Type::kTypeOwn) cell = childViewsOf<QvIMRightChatRightCell>(*rowView)[0];
    else cell = childViewsOf<QvIMRightChatLeftCell>(*rowView)[0];
    const int limit = model->type() == Type::kTypeOwn ? rightLimit : leftLimit;
    const double natural = metrics.horizontalAdvance(QString::fromStdString(model->msg()));
    // Measured with the same font size as the cell. The rounding down allows for a label width in
    // whole points.
    if (natural < limit) {
      EXPECT_GE(cell->msgLabel()->width(), std::floor(natural)) << "the text on one line";
    } else {
      EXPECT_EQ(cell->msgLabel()->width(), limit) << "a wrapping text takes the whole width";
    }
  }
}

// Messages that came before the page was ever shown: their rows take the
// list's width once it shows, not the width of the hidden list.
TEST_F(ChatPanelTest, RowsMadeWhileThePageWasHiddenTakeTheShownListsWidth) {
  // The steps of open are written out because the order differs: the message is added before the
  // view has its parent, its size or its place on screen.
  me(kAttendee);
  page_ = std::make_shared<QvIMChatViewController>();
  page_->setCurrentTimeMillis([this] { return now_; });
  page_->addNewMessageWithChatModel(message(Type::kTypeReceived, false, "hello everyone"));
  page_->view()->setParent(&meeting_->window_);
  page_->view()->setGeometry(0, 0, kPanelWidth, kPanelHeight);
  meeting_->window_.show();
  page_->view()->show();
  // Lets pending layout and show events run, so the geometry compared below is the settled one.
  QApplication::processEvents();
  ASSERT_EQ(page_->tableView()->width(), kPanelWidth);
  for (int64_t row = 0; row < static_cast<int64_t>(page_->dataArr().size()); ++row) {
    QWidget* rowView = page_->tableView()->viewAtRow(row);
    ASSERT_NE(rowView, nullptr) << row;
    // Checks the full rectangle of the row view against the table's own figures. A row still at
    // the width of the hidden list would fail here, even with the right height.
    EXPECT_EQ(rowView->geometry(), QRect(0, static_cast<int>(page_->tableView()->rectOfRow(row).top()), kPanelWidth,
                                         static_cast<int>(page_->tableView()->rectOfRow(row).height())))
        << row;
  }
}

TEST_F(ChatPanelTest, ResizingWritesTheChatWidthAndRemeasuresEveryRow) {
  open();
  // 120 letters without a space, long enough to take more lines when the panel narrows from 328 to
  // 220.
  const std::string text(120, 'w');
  page_->addNewMessageWithChatModel(message(Type::kTypeReceived, true, text));
  page_->addNewMessageWithChatModel(message(Type::kTypeOwn, true, text));
  EXPECT_EQ(QvMeetingCrtRoomInfoMgr::shared().chatWidth(), kPanelWidth);
  // The height of the received message at full width serves as the lower bound for both rows after
  // the resize.
  const double wide = page_->tableView()->rectOfRow(1).height();
  page_->view()->resize(220, kPanelHeight);
  EXPECT_EQ(QvMeetingCrtRoomInfoMgr::shared().chatWidth(), 220);
  for (int64_t row : {1, 2}) {
    const double height = page_->tableView()->rectOfRow(row).height();
    EXPECT_GT(height, wide) << "a narrower panel wraps into more lines, row " << row;
    // Row 1 is the received message and row 2 the own one, and each is measured with its own
    // inset. The height is computed from the new width of 220, so a kept old measurement would not
    // match.
    EXPECT_EQ(height, Type::rowHeightForTextHeight(Type::measureTextHeight(
                          text, 220 - (row == 1 ? Type::kMeasureInsetReceived : Type::kMeasureInset))));
  }
  EXPECT_EQ(page_->tableView()->width(), 220);
  // The bottom area keeps its height of 124 and its place at the lower edge. The input inside it
  // keeps 16 points free at each side, which makes it 188 wide.
  EXPECT_EQ(page_->bottomView()->geometry(), QRect(0, kPanelHeight - 124, 220, 124));
  EXPECT_EQ(page_->inputScroll()->geometry(), QRect(16, 37, 220 - 32, 71));
}

// --- Participants ---

TEST_F(ChatPanelTest, ARenameWhileHiddenShowsOnceThePanelIsBack) {
  person("b", "Bob");
  open();
  page_->addNewMessageWithChatModel(message(Type::kTypeReceived, true));
  // Makes "b" the private recipient as well as a sender and a target, so one rename has to reach
  // the bar, the received message and the own one.
  chatPrivatelyWith("b");
  auto own = message(Type::kTypeOwn, true);
  own->setTargetAccountId("b");
  own->setTargetAccountName("Bob");
  page_->addNewMessageWithChatModel(own);
  page_->view()->hide();
  // The name changes in the meeting first and the page is told afterwards, so the page has to take
  // the new name from the participant.
  manager().userForId("b")->setName("Robert the Seventeenth");
  page_->updateTableWithNameChanged("b");
  EXPECT_TRUE(page_->needReload());
  // "Robert the Seven" is exactly 16 characters long. The bar is updated even while the page is
  // hidden, whereas the list waits.
  EXPECT_EQ(bar(), QStringLiteral("Robert the Seven...")) << "the recipient bar cuts at 16";
  EXPECT_EQ(page_->chatModel()->userName(), "Robert the Seventeenth");
  auto* rowView = page_->tableView()->viewAtRow(1);
  ASSERT_NE(rowView, nullptr);
  EXPECT_EQ(childViewsOf<QvIMRightChatLeftCell>(*rowView)[0]->userNameLabel()->text(), QStringLiteral("Bob"))
      << "nothing redrawn while hidden";
  page_->view()->show();
  // Showing the page uses up the pending reload, so the rows and their cells now carry the new
  // name.
  EXPECT_FALSE(page_->needReload());
  EXPECT_EQ(page_->dataArr()[1]->fromAccountName(), "Robert the Seventeenth");
  EXPECT_EQ(page_->dataArr()[1]->avatarLetter(), manager().userForId("b")->avatarLetter());
  EXPECT_FALSE(page_->dataArr()[1]->avatarLetter().empty());
  EXPECT_EQ(page_->dataArr()[2]->targetAccountName(), "Robert the Seventeenth");
  EXPECT_EQ(childViewsOf<QvIMRightChatLeftCell>(*page_->tableView()->viewAtRow(1))[0]->userNameLabel()->text(),
            QStringLiteral("Robert the Seven..."));
}

// The local user's own rename reaches their own messages, not the others'.
TEST_F(ChatPanelTest, TheLocalUsersRenameReachesTheirOwnMessages) {
  person("b", "Bob");
  open();
  add(Type::kTypeOwn, true);
  add(Type::kTypeReceived, true);
  // Makes sure that the local user can be found under the id that message() gives to own messages;
  // the rename below depends on it.
  ASSERT_NE(manager().userForId("local"), nullptr);
  manager().myself()->setName("Me Again");
  page_->updateTableWithNameChanged("local");
  EXPECT_EQ(page_->dataArr()[1]->fromAccountName(), "Me Again");
  EXPECT_EQ(page_->dataArr()[2]->fromAccountName(), "Bob");
}

TEST_F(ChatPanelTest, ThePrivateRecipientLeavingShowsTheQuotedNoticeForThreeSeconds) {
  // The notice cuts names at 11 units: 11 letters stay whole and the twelfth brings the dots. In
  // the emoji row the cut falls back to 10 letters.
  struct Row {
    const char* name;
    const char* notice;
  } rows[] = {{"Abcdefghijk", "\"Abcdefghijk已离开\""},
              {"Abcdefghijkl", "\"Abcdefghijk...已离开\""},
              // The 11th unit is the first half of an emoji: the cut never splits it.
              {"Abcdefghij\U0001F600x", "\"Abcdefghij...已离开\""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto leaver = person("c", row.name);
    open();
    chatPrivatelyWith("c");
    ASSERT_TRUE(shown(page_->privateChatLabel()));
    page_->sendViewDidClick(page_->sendView());
    ASSERT_NE(page_->chatCustomPopover(), nullptr);
    // The removal is reported while the user is still registered in the meeting. The page has to
    // act on the report itself and not on a failed lookup.
    page_->rtcUserRemovedWithUser(leaver);
    EXPECT_EQ(page_->chatModel(), nullptr);
    EXPECT_EQ(bar(), QStringLiteral("请选择"));
    EXPECT_TRUE(page_->sendView()->leaveStatu());
    EXPECT_FALSE(shown(page_->privateChatLabel()));
    EXPECT_EQ(status().toStdString(), row.notice);
    EXPECT_EQ(page_->chatCustomPopover(), nullptr) << "the chooser's list would be out of date";
    // The two steps add up to 3000 ms: the notice must still stand one millisecond before that and
    // be gone at it.
    advance(2999ms);
    EXPECT_EQ(status().toStdString(), row.notice);
    advance(1ms);
    EXPECT_EQ(status(), QString());
    // The next row adds a different name under the same id, so the old participant has to go
    // first.
    manager().removeUser("c");
  }
}

// --- Sending ---

// Every recipient rule, asked on Return with the range read afresh: the
// recipient was chosen under free chat, then the range changed silently.
TEST_F(ChatPanelTest, ReturnSendsOrRefusesByRoleTargetAndRange) {
  // The attendee's cases: four targets under five ranges, 20 in all. Hosts and co-hosts follow in
  // a loop of their own, as nothing is refused to them.
  struct Row {
    uint64_t local;
    const char* target;  // "" everyone, else an account id
    uint64_t range;
    const char* refusal;  // nullptr: sent
  } rows[] = {
      {kAttendee, "", 0, nullptr},          {kAttendee, "", 1, nullptr},
      {kAttendee, "", 2, nullptr},          {kAttendee, "", 3, "仅允许私聊主持人"},
      {kAttendee, "", 4, "全员禁言"},       {kAttendee, "h", 0, nullptr},
      {kAttendee, "h", 1, nullptr},         {kAttendee, "h", 2, nullptr},
      {kAttendee, "h", 3, nullptr},         {kAttendee, "h", 4, "全员禁言"},
      {kAttendee, "k", 0, nullptr},         {kAttendee, "k", 1, nullptr},
      {kAttendee, "k", 2, nullptr},         {kAttendee, "k", 3, nullptr},
      {kAttendee, "k", 4, "全员禁言"},
      {kAttendee, "a", 0, nullptr},         {kAttendee, "a", 1, nullptr},
      {kAttendee, "a", 2, "仅允许公开聊天"}, {kAttendee, "a", 3, "仅允许私聊主持人"},
      {kAttendee, "a", 4, "全员禁言"},
  };
  person("h", "Host", kHost);
  person("k", "CoHost", kCoHost);
  person("a", "Ann");
  auto check = [&](uint64_t local, const std::string& target, uint64_t range, const char* refusal) {
    SCOPED_TRACE("local role " + std::to_string(local) + " target '" + target + "' range " + std::to_string(range));
    // The page opens under range 1, so the recipient can be chosen freely. The room then changes
    // without a call to chatRangeDidChage, which leaves the refusal to the check made on Return.
    open(local, 1);
    if (!target.empty()) chatPrivatelyWith(target);
    room("", range);
    sent_.clear();
    type(QStringLiteral("hello"));
    pressReturn();
    if (refusal) {
      EXPECT_TRUE(sent_.empty());
      EXPECT_EQ(toasts(refusal), 1);
      EXPECT_EQ(input(), QStringLiteral("hello")) << "a refused text stays, without a line break";
    } else {
      ASSERT_EQ(sent_.size(), 1u);
      // The account id sent is the target string itself: empty for everyone, otherwise the id of
      // the private recipient.
      EXPECT_EQ(sent_[0], std::make_pair(std::string("hello"), target));
      EXPECT_EQ(input(), QString());
    }
    EXPECT_EQ(types(), "") << "a sent message waits for the service's copy";
    // The meeting window outlives the page, so a toast left from this case would be counted again
    // in the next one with the same text.
    for (auto* toast : childViewsOf<QvIMMeetingExtendToast>(meeting_->window_)) delete toast;
  };
  for (const Row& row : rows) check(row.local, row.target, row.range, row.refusal);
  // Two roles, three targets and five ranges give 30 more cases, all of them sent, including those
  // under range 4.
  for (uint64_t local : {kHost, kCoHost})
    for (const char* target : {"", "h", "a"})
      for (uint64_t range = 0; range <= 4; ++range) check(local, target, range, nullptr);
}

TEST_F(ChatPanelTest, ReturnWithoutASendableTextOrRecipient) {
  person("a", "Ann");
  struct Row {
    // The last two rows differ in what the page knows. In one it was told that the recipient left
    // and has no recipient any more; in the other it still has one, but the lookup fails on
    // Return.
    const char* name;
    std::function<void(ChatPanelTest&)> setup;
    QString typed;
    QString left;  // the input afterwards
    bool shakes;
    const char* sent;  // nullptr: nothing
  } rows[] = {
      {"blanks only: emptied, nothing sent", nullptr, QStringLiteral(" \t  "), QString(), false, nullptr},
      {"the text null: emptied, nothing sent", nullptr, QStringLiteral(" null "), QString(), false, nullptr},
      {"spaces and tabs trimmed, line breaks kept", nullptr, QStringLiteral("\t hi\n "), QString(), false, "hi\n"},
      {"no recipient: the input shakes, the text stays",
       [](ChatPanelTest& t) { t.page_->rtcUserRemovedWithUser(t.manager().userForId("a")); }, QStringLiteral("hi"),
       QStringLiteral("hi"), true, nullptr},
      {"the private recipient gone: nothing, to nobody",
       [](ChatPanelTest& t) { t.manager().removeUser("a"); platform::dispatch::runMainQueueUntilIdle(); },
       QStringLiteral("hi"), QStringLiteral("hi"), false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The last row removes Ann from the meeting, so she is added again whenever she is not there.
    if (!manager().userForId("a")) person("a", "Ann");
    open(kAttendee, 1);
    if (row.setup) {
      // A private recipient is chosen just for the rows that take it away; the others write to
      // everyone.
      chatPrivatelyWith("a");
      row.setup(*this);
    }
    sent_.clear();
    type(row.typed);
    pressReturn();
    EXPECT_EQ(input(), row.left);
    // The shake belongs to the missing choice alone. A recipient who cannot be found stops the
    // send without one.
    EXPECT_EQ(page_->shakeAnimation() != nullptr, row.shakes);
    if (row.shakes) {
      EXPECT_EQ(page_->shakeAnimation()->objectName(), QStringLiteral("shake"));
      // Return again halfway out: the second shake still comes to rest where the input was.
      const QPoint rest = page_->inputTextField()->pos();
      // One loop lasts 200 ms with its farthest point at 100, so 50 ms is halfway out. The input
      // must really be off its place, or the second Return would prove nothing.
      page_->shakeAnimation()->setCurrentTime(50);
      ASSERT_NE(page_->inputTextField()->pos(), rest);
      pressReturn();
      ASSERT_NE(page_->shakeAnimation(), nullptr);
      // Jumping to the total duration finishes the second shake at once. If it had started from
      // the displaced position, it would end there and not at rest.
      page_->shakeAnimation()->setCurrentTime(page_->shakeAnimation()->totalDuration());
      EXPECT_EQ(page_->inputTextField()->pos(), rest);
    }
    if (row.sent) {
      ASSERT_EQ(sent_.size(), 1u);
      EXPECT_EQ(sent_[0].first, row.sent);
    } else {
      EXPECT_TRUE(sent_.empty());
    }
  }
}

TEST_F(ChatPanelTest, ShiftReturnIsALineBreakAndWithoutACallbackTheInputStillEmpties) {
  open();
  type(QStringLiteral("one"));
  // With Shift the key stays a line break and nothing is sent. The plain Return further down then
  // sends the same text, break included.
  pressReturn(Qt::ShiftModifier);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(input(), QStringLiteral("one\n"));
  // With the callback taken away there is nobody to receive the text, yet the input must still be
  // cleared.
  page_->setCallbackWithKeyboardDidClick(nullptr);
  pressReturn();
  EXPECT_EQ(input(), QString());
}

// --- Recipients and permissions ---

TEST_F(ChatPanelTest, TheStartFollowsTheLocalRoleAndTheRange) {
  // Hosts and co-hosts start with everyone whatever the range. For an attendee range 3 takes the
  // default recipient away, while range 4 keeps it and adds the forbidden panel.
  struct Row {
    const char* name;
    uint64_t local;
    uint64_t range;
    bool button;
    bool forbidden;
    const char* bar;
  } rows[] = {
      {"host under range 4", kHost, 4, true, false, "所有人"},
      {"co-host under range 3", kCoHost, 3, true, false, "所有人"},
      {"attendee, free chat", kAttendee, 1, false, false, "所有人"},
      {"attendee under range 3: nobody chosen", kAttendee, 3, false, false, "请选择"},
      {"attendee under range 4: the forbidden panel", kAttendee, 4, false, true, "所有人"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    open(row.local, row.range);
    EXPECT_EQ(shown(page_->chatListBtn()), row.button);
    EXPECT_EQ(shown(page_->forbidChatView()), row.forbidden);
    EXPECT_EQ(bar().toStdString(), row.bar);
    // The choose text, the leave mark and the null recipient are one state seen from three sides,
    // so the bar's text alone gives the expected value of the other two.
    EXPECT_EQ(page_->sendView()->leaveStatu(), std::string(row.bar) == "请选择");
    EXPECT_EQ(page_->chatModel() == nullptr, std::string(row.bar) == "请选择");
    EXPECT_FALSE(shown(page_->privateChatLabel()));
    EXPECT_FALSE(shown(page_->statuInfoLabel()));
  }
  // The last row left the forbidden panel showing. It must cover the bottom area exactly, or parts
  // of the input would remain usable at its edges.
  EXPECT_EQ(page_->forbidChatView()->geometry(), page_->bottomView()->geometry());
}

TEST_F(ChatPanelTest, ARangeChangeTakesAwayWhatAnAttendeeMayNoLongerUse) {
  person("h", "Host", kHost);
  person("a", "Ann");
  struct Row {
    const char* name;
    const char* recipient;  // "" everyone
    uint64_t range;
    bool kept;
    bool forbidden;
  } rows[] = {
      {"everyone under range 3", "", 3, false, false},
      {"everyone under range 2", "", 2, true, false},
      {"the host privately under range 3", "h", 3, true, false},
      {"an attendee privately under range 2", "a", 2, false, false},
      {"an attendee privately under range 3", "a", 3, false, false},
      {"range 4: the forbidden panel, the recipient kept", "a", 4, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Opened under free chat, where any recipient may be chosen, so that the change of range is
    // what takes it away.
    open(kAttendee, 1);
    if (*row.recipient) chatPrivatelyWith(row.recipient);
    page_->sendViewDidClick(page_->sendView());
    ASSERT_NE(page_->chatCustomPopover(), nullptr);
    // The room changes first and the page is told next, because the page reads the range again
    // inside the call.
    room("", row.range);
    page_->chatRangeDidChage();
    EXPECT_EQ(page_->chatCustomPopover(), nullptr) << "its list was made under the old range";
    EXPECT_EQ(page_->chatModel() != nullptr, row.kept);
    EXPECT_EQ(shown(page_->forbidChatView()), row.forbidden);
    if (!row.kept) {
      EXPECT_EQ(status(), QStringLiteral("聊天权限已更新"));
      EXPECT_EQ(bar(), QStringLiteral("请选择"));
      EXPECT_TRUE(page_->sendView()->leaveStatu());
      EXPECT_FALSE(shown(page_->privateChatLabel()));
      // By now the full three seconds have passed, so the notice is gone while the bar still asks
      // for a choice.
      advance(3s);
      EXPECT_EQ(status(), QString());
    }
    if (row.forbidden) {
      // Back to free chat: the panel goes, and the recipient chosen before the mute is still there
      // without a new choice.
      room("", 1);
      page_->chatRangeDidChage();
      EXPECT_FALSE(shown(page_->forbidChatView()));
      EXPECT_NE(page_->chatModel(), nullptr);
    }
  }
}

TEST_F(ChatPanelTest, AnAttendeeMadeHostWhileMutedGetsTheInputAndThePermissionButtonBack) {
  open(kAttendee, 4);
  ASSERT_TRUE(shown(page_->forbidChatView()));
  ASSERT_FALSE(shown(page_->chatListBtn()));
  // The role changes while the range stays at 4, so the panel has to go because of the role and
  // not because the mute ended.
  me(kHost);
  page_->updateChatMsgListButton();
  EXPECT_FALSE(shown(page_->forbidChatView()));
  EXPECT_TRUE(shown(page_->chatListBtn()));
}

TEST_F(ChatPanelTest, TheRefreshNamesWhatWasTakenAway) {
  person("a", "Abcdefgh");
  person("s", "Abcdef");
  // The notice cuts names at 6 characters: "Abcdefgh" is shown as "Abcdef...", while "Abcdef" fits
  // and gets no dots.
  struct Row {
    const char* name;
    const char* recipient;
    uint64_t range;
    const char* notice;
  } rows[] = {
      {"everyone under range 3", "", 3, "您已无公开聊天的权限"},
      {"an attendee of 8 characters under range 2", "a", 2, "您已无私聊“Abcdef...”的权限"},
      {"an attendee of 6 characters under range 3", "s", 3, "您已无私聊“Abcdef”的权限"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    open(kAttendee, 1);
    if (*row.recipient) chatPrivatelyWith(row.recipient);
    // Again the room changes silently; the refresh below is the first call in which the page can
    // notice it.
    room("", row.range);
    page_->updateChatMsgListButton();
    EXPECT_EQ(page_->chatModel(), nullptr);
    EXPECT_EQ(status().toStdString(), row.notice);
  }
  // A participant who became host meanwhile is kept: the refresh reads roles anew.
  open(kAttendee, 1);
  // Ann is still an attendee when chosen, so the stored role is empty. The refresh has to renew it
  // before it applies range 3, or she would be taken away.
  chatPrivatelyWith("a");
  manager().userForId("a")->setRole(kHost);
  room("", 3);
  page_->updateChatMsgListButton();
  ASSERT_NE(page_->chatModel(), nullptr);
  EXPECT_EQ(page_->chatModel()->roleString(), "主持人");
  // Puts Ann's role back, so the participants end as they were set up.
  manager().userForId("a")->setRole(kAttendee);
}

TEST_F(ChatPanelTest, ThePermissionChoiceReportsTheEntryAndLeavesTheRangeToTheService) {
  // Ranges 0 and 1 both mark the first entry, so a range not yet set looks like free chat. Range 4
  // marks the last of the four.
  struct Row {
    uint64_t range;
    int selected;
  } rows[] = {{0, 0}, {1, 0}, {4, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.range);
    open(kHost, row.range);
    page_->chatListDidClick(page_->chatListBtn());
    auto popover = page_->customPopover();
    ASSERT_NE(popover, nullptr);
    // A second click while the popover is open must keep the same object, not put another one on
    // top.
    page_->chatListDidClick(page_->chatListBtn());
    EXPECT_EQ(page_->customPopover(), popover) << "one popover at a time";
    ASSERT_EQ(popover->dataArr().size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(popover->dataArr()[static_cast<size_t>(i)]->titleSelected(), i == row.selected);
    ranges_.clear();
    // The third entry, index 2, stands for range 3. The callback must report it exactly once.
    popover->rowViews()[2]->chatPopoverDidClick();
    EXPECT_EQ(ranges_, std::vector<uint64_t>{3});
    // The room's range is still the one the row began with: the page reports the wish and does not
    // apply it.
    EXPECT_EQ(QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel()->chatRange(), row.range);
  }
}

TEST_F(ChatPanelTest, TheChooserSetsTheRecipientWhenTheRulesAllow) {
  person("h", "Host", kHost);
  person("a", "Ann");
  // Under range 2 an attendee may write privately to a host but not to another attendee, so one
  // page shows both a refusal and a success.
  open(kAttendee, 2);
  page_->sendViewDidClick(page_->sendView());
  ASSERT_NE(page_->chatCustomPopover(), nullptr);
  auto ann = std::make_shared<QvChatSendModel>();
  ann->setAccountId("a");
  ann->setUserName("Ann");
  // Called directly, as the chooser's handler would do it. The chooser stays open, which the end
  // of the test makes use of.
  page_->didSelectPrivateAttendee(ann);
  EXPECT_EQ(toasts("仅允许公开聊天"), 1);
  EXPECT_TRUE(page_->chatModel()->isEveryone()) << "a refused choice changes nothing";
  auto host = std::make_shared<QvChatSendModel>();
  host->setAccountId("h");
  host->setUserName("Host");
  host->setRoleString("主持人");
  page_->didSelectPrivateAttendee(host);
  // Compares pointers: the page keeps the very object it was given.
  EXPECT_EQ(page_->chatModel(), host);
  EXPECT_EQ(bar(), QStringLiteral("Host"));
  EXPECT_TRUE(shown(page_->privateChatLabel()));
  EXPECT_EQ(page_->privateChatLabel()->x(), page_->sendView()->x() + page_->sendView()->width())
      << "the mark follows the bar's width";
  page_->didSelectPrivateAttendee(QvChatSendModel::everyone());
  EXPECT_TRUE(page_->chatModel()->isEveryone());
  EXPECT_FALSE(shown(page_->privateChatLabel()));
  EXPECT_EQ(bar(), QStringLiteral("所有人"));
  // The arrow is set open by hand, since the chooser was opened without a click on the bar. A
  // change of participants must then close the chooser and turn the arrow back.
  page_->sendView()->setShowStatu(true);
  page_->rtcUserJoinOrExitMeet();
  EXPECT_EQ(page_->chatCustomPopover(), nullptr);
  EXPECT_FALSE(page_->sendView()->showStatu()) << "the bar's arrow back to closed";
}

TEST_F(ChatPanelTest, AnArrivalWithinTenPointsOfTheEndCountsAsAtTheEnd) {
  // The limit belongs to the end: 9 and 10 points above still follow the new message, 11 counts it
  // in the bubble.
  struct Row {
    double above;  // points above the end when the message comes
    bool bubble;
  } rows[] = {{9, false}, {10, false}, {11, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.above);
    open();
    add(Type::kTypeReceived, true, 12);
    // The distance is taken before the message arrives. Afterwards the end lies lower by the new
    // row, so a test against the new end would see a larger distance.
    scrollTo(bottomOffset() - row.above);
    add(Type::kTypeReceived, true);
    EXPECT_EQ(shown(page_->downToNewMessageView()), row.bubble);
    EXPECT_EQ(page_->downUnreadCount(), row.bubble ? 1 : 0);
    if (!row.bubble) {
      EXPECT_EQ(offset(), bottomOffset()) << "followed to the new end";
    }
  }
}

// Nobody to choose (or chat muted): the chooser never shows, so its arrow
// must not stay open waiting for a close that never comes.
TEST_F(ChatPanelTest, ABarClickThatOpensNoChooserLeavesItsArrowClosed) {
  // Ann is present throughout, but range 3 lets an attendee choose hosts alone, so without one the
  // list is empty. Under range 4 nothing opens even with a host there.
  struct Row {
    const char* name;
    uint64_t range;
    bool host;
    bool opens;
  } rows[] = {
      {"range 3 without a host: nobody to choose", 3, false, false},
      {"range 4: everybody muted", 4, true, false},
      {"range 3 with a host", 3, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!manager().userForId("a")) person("a", "Ann");
    if (row.host) person("h", "Host", kHost);
    open(kAttendee, row.range);
    // Goes through the bar's own click, which opens the arrow before the page is asked for the
    // chooser; calling sendViewDidClick directly would miss that.
    page_->sendView()->moreClickAction(page_->sendView());
    EXPECT_EQ(page_->chatCustomPopover() != nullptr, row.opens);
    EXPECT_EQ(page_->sendView()->showStatu(), row.opens);
    if (auto chooser = page_->chatCustomPopover()) chooser->close();
    // The host is removed after a row that needed one, and the queue is run so that the removal
    // has taken effect before the next row.
    if (row.host) manager().removeUser("h");
    platform::dispatch::runMainQueueUntilIdle();
  }
}

// A second hidden spell starts its own count at its own first message.
TEST_F(ChatPanelTest, EachHiddenSpellMarksItsOwnFirstUnread) {
  open();
  // The first spell ends without a jump or a scroll to its first unread, so its count and its
  // index are still set when the second begins.
  page_->view()->hide();
  add(Type::kTypeReceived, false, 12);
  page_->view()->show();
  page_->view()->hide();
  add(Type::kTypeReceived, false, 12);
  // Row 0 is the separator and rows 1 to 12 are the first spell, so the second begins at row 13.
  // No time has passed, hence no further separator.
  EXPECT_EQ(page_->upIndex(), 13) << "the first message of the second spell";
  EXPECT_EQ(page_->upUnreadCount(), 12);
  page_->view()->show();
  ASSERT_TRUE(shown(page_->upToNewMessageView()));
  page_->upToNewMessageAction();
  // The marker is inserted at 13 and pushes the first message of the second spell to 14.
  EXPECT_EQ(types().find('2'), 13u);
}

// --- The log ---

int flowLogCount(const std::string& text) {
  // Counts how often text occurs in the flow log files. The flush comes first, so that entries
  // still waiting to be written are found too. The text must not be empty, or the search below
  // would not move on.
  WdSDKFlowLogManager& log = WdSDKFlowLogManager::sharedInstance();
  log.flushForTesting();
  int count = 0;
  std::error_code ec;
  // With the error code a folder that cannot be opened gives no entries and a count of 0, not an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(log.basePath(), ec)) {
    // Files with another prefix are not flow logs, and a zip holds packed bytes in which a plain
    // search would find nothing reliable.
    if (entry.path().filename().string().rfind(WdSDKFlowLogManager::kLogFilePrefix, 0) != 0 ||
        entry.path().extension() == ".zip")
      continue;
    std::ifstream in(entry.path());
    std::ostringstream content;
    content << in.rdbuf();
    const std::string all = content.str();
    // The search goes on behind each hit, so overlapping occurrences count once.
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++count;
  }
  return count;
}

TEST_F(ChatPanelTest, AnArrivingMessageIsLoggedByItsIdsAndLengthNeverItsText) {
  open();
  // The text has 33 characters, which is the length expected in the log line. The sender's id is
  // unusual, so the line cannot be mistaken for another message's.
  auto secret = message(Type::kTypeReceived, true, "meet me at the 3rd door, pin 4417", "bob-1");
  secret->setTargetAccountId("local");
  page_->addNewMessageWithChatModel(secret);
  EXPECT_EQ(flowLogCount("[mac-rtc] chat - 新增消息 (bob-1)->(local) 长度:33"), 1);
  // A count of 0 for a piece of the text shows that the content has not been logged in any other
  // line either.
  EXPECT_EQ(flowLogCount("pin 4417"), 0);
}

}  // namespace
// A window released with the page in it takes the page's view along; the page
// is shown again later (its view loaded anew) or goes with the panel.
TEST_F(ChatPanelTest, ThePageOutlivesItsViewAndLoadsItAgain) {
  open();
  // Leaves a draft and a row behind, so the page has content of its own when its view is deleted.
  type(QStringLiteral("draft"));
  add(Type::kTypeReceived, true);
  // Deletes the view from outside, as a parent window does with its children. The page must notice
  // it and report the view as not loaded, or the next view() would return a dead pointer.
  delete page_->view();
  ASSERT_FALSE(page_->isViewLoaded());

  // view() loads a new view here, which needs its parent and its size again, just as in open.
  page_->view()->setParent(&meeting_->window_);
  page_->view()->setGeometry(0, 0, kPanelWidth, kPanelHeight);
  page_->view()->show();
  // The input has to belong to the new view's window. One left over from the old view would be
  // deleted or stand outside the page.
  EXPECT_EQ(page_->inputScroll()->parentWidget()->window(), page_->view()->window()) << "the input is in the new view";
  type(QStringLiteral("hello"));
  pressReturn();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].first, "hello");
  // Adding another row shows that the list works in the new view too, not just the input.
  add(Type::kTypeReceived, true);

  // And a page whose view went without coming back goes quietly.
  delete page_->view();
  // The page is released with no view loaded, so its destructor must not touch the deleted
  // widgets.
  page_.reset();
}

}  // namespace chat_view_controller_test
