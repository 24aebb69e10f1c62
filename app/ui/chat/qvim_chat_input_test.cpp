/*
 * Checks the chat input and the recipient bar by sending them Qt events or calling their methods,
 * then reading back text, geometry, colours and image names. The input tests share a fixture that
 * takes the input and its scroll area from a real controller, since the typing limit and the
 * placeholder depend on the filter and observer calls the input makes, while the paste limit sits
 * in the input itself. Several tests are tables: setString puts in a row's start text, one edit
 * runs and the result is compared, so rows do not depend on each other. The bar tests use no
 * fixture and build their own QvIMChatSendView.
 */
#include "app/ui/chat/qvim_chat_input_text_view.h"
#include "app/ui/chat/qvim_chat_send_view.h"
#include "app/ui/chat/qvim_chat_view_controller.h"

#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/window_chrome/chrome_test_events.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/button.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/tracking_area.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>

#include <memory>

namespace chat_input_test {
namespace {

// The fixture gives the input 300 - 32 = 268 of this width, with 16 on each side.
constexpr double kChatWidth = 300;

// With one UTF-16 unit left neither text fits, though each reads as a single character. A cut that
// counted units alone would leave half a surrogate pair or a bare e.
const QString kGrinning = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
const QString kEAcute = QString::fromUtf8("e\xCC\x81");          // e + combining acute: one character, two units

// The panel's input in a window of the chat's width, as the panel places it.
class ChatInputTest : public testing::Test {
 public:
  // The shared room info is reset first so that no width from another test leaks in. The width is
  // set before the controller is built, so 300 is in force from its start.
  void SetUp() override {
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    QvMeetingCrtRoomInfoMgr::shared().setChatWidth(kChatWidth);
    window_.resize(static_cast<int>(kChatWidth), 200);
    controller_ = std::make_unique<QvIMChatViewController>();
    scroll_ = controller_->inputScroll();
    // Inside window_, the input finds window_ as its window(), whose focusWidget() receives the
    // Ctrl shortcuts; that is also why the input is given the focus below.
    scroll_->setParent(&window_);
    // The height 71 equals the input's kMinHeight, so an empty input fills the area exactly and
    // any growth has to scroll.
    scroll_->setGeometry(16, 113, static_cast<int>(kChatWidth - 32), 71);
    window_.show();
    input()->setFocus();
    // The clipboard belongs to the whole application, so text copied by an earlier test could
    // otherwise be pasted here.
    QApplication::clipboard()->clear();
  }
  void TearDown() override {
    // The controller goes before the room info is reset, so it does not live through the reset.
    // Events still posted are then delivered here and not during a later test.
    controller_.reset();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    QCoreApplication::sendPostedEvents();
  }

  QvIMChatInputTextView* input() { return controller_->inputTextField(); }
  // isVisibleTo asks whether the label would show if scroll_ did, so the answer does not depend on
  // the window really being on screen.
  bool placeholderShown() { return controller_->placeHoldLabel()->isVisibleTo(scroll_); }

  // Sent directly and handled before the call returns, so the text can be checked at once. No
  // release event follows.
  void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(input(), &press);
  }
  // One key press per UTF-16 unit, so this suits only text whose characters take one unit each. A
  // line break goes in as Return with "\r", the text a real Return key carries, which the input
  // turns into "\n" for its filter.
  void type(const QString& text) {
    for (const QChar c : text) {
      if (c == QLatin1Char('\n')) key(Qt::Key_Return, Qt::NoModifier, "\r");
      else key(0, Qt::NoModifier, QString(c));
    }
  }
  // One keystroke that produces the whole text, as an emoji key does.
  void typeAtOnce(const QString& text) { key(0, Qt::NoModifier, text); }
  void commit(const QString& text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(input(), &event);
  }
  // With an anchor, selects from anchor to position: caretAt(4, 1) on "hello" selects "ell" and
  // leaves the caret at 4. An anchor of -1 means no selection.
  void caretAt(int position, int anchor = -1) {
    QTextCursor cursor = input()->textCursor();
    cursor.setPosition(anchor < 0 ? position : anchor);
    if (anchor >= 0) cursor.setPosition(position, QTextCursor::KeepAnchor);
    input()->setTextCursor(cursor);
  }

  QWidget window_;
  std::unique_ptr<QvIMChatViewController> controller_;
  platform::ui::ScrollView* scroll_ = nullptr;
};

TEST_F(ChatInputTest, TypingStopsAtTwoHundredUnitsAndTheCutBackNeverSplitsACharacter) {
  struct Row {
    const char* name;
    QString start;
    // The edit receives the fixture as a ChatInputTest&, which is why the fixture's helpers are
    // public: a derived test class may not call protected members through a reference to its base.
    std::function<void(ChatInputTest&)> edit;
    QString expected;
  };
  // 199 leaves one unit below the limit and 198 leaves two, the places where a character of two
  // units and a longer commit cross it.
  const QString a199(199, QLatin1Char('a'));
  const QString a198(198, QLatin1Char('a'));
  const Row rows[] = {
      {"the 200th character is accepted", a199, [](ChatInputTest& t) { t.type("b"); }, a199 + "b"},
      {"the 201st is refused and the first 200 stay", a199, [](ChatInputTest& t) { t.type("bc"); }, a199 + "b"},
      {"an emoji typed at 199 goes in whole", a199, [&](ChatInputTest& t) { t.typeAtOnce(kGrinning); },
       a199 + kGrinning},
      {"the next key cuts back before the emoji, not through it", a199,
       [&](ChatInputTest& t) {
         // The text is now 199 + 2 = 201 units. A cut at 200 would halve the emoji, so the text
         // ends at 199, and the x does not go in either.
         t.typeAtOnce(kGrinning);
         t.type("x");
       },
       a199},
      {"a combined letter at the edge is dropped whole", a199,
       [&](ChatInputTest& t) {
         // Again 201 units, but here a cut at 200 would leave a valid but wrong bare e.
         t.typeAtOnce(kEAcute);
         t.type("x");
       },
       a199},
      {"an input-method commit under 200 goes in whole", a198, [](ChatInputTest& t) { t.commit("12345"); },
       a198 + "12345"},
      {"the next commit cuts that back to 200", a198,
       [](ChatInputTest& t) {
         // 198 + 5 = 203 units. The second commit adds nothing of its own: the text is cut to 200,
         // which keeps "12" of the first one.
         t.commit("12345");
         t.commit("6");
       },
       a198 + "12"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // setString leaves the caret at the end, so each edit appends. It applies no limit itself.
    input()->setString(row.start);
    row.edit(*this);
    EXPECT_EQ(input()->string(), row.expected);
  }
}

// The room is 200 minus the current length, and whole characters are taken from the front of the
// pasted text until one does not fit.
TEST_F(ChatInputTest, PasteInsertsPlainTextAtTheCaretCutToTheRoomLeft) {
  struct Row {
    const char* name;
    QString start;
    int caret;
    int anchor;  // -1: no selection
    QString pasted;
    QString expected;
  };
  const QString a180(180, QLatin1Char('a'));
  const QString a199(199, QLatin1Char('a'));
  const QString a198(198, QLatin1Char('a'));
  const QString a200(200, QLatin1Char('a'));
  // In the emoji row the x would fit the one free unit, but taking stops at the emoji before it.
  // In the last row two combined letters make 4 units for a room of 2, so just the first goes in.
  const Row rows[] = {
      {"50 into 180 inserts the first 20", a180, 180, -1, QString(50, QLatin1Char('b')),
       a180 + QString(20, QLatin1Char('b'))},
      {"into 200 nothing", a200, 200, -1, "b", a200},
      {"at the start", "xyz", 0, -1, "12", "12xyz"},
      {"between the characters around the caret", "xyz", 1, -1, "12", "x12yz"},
      {"a selection is not replaced", "hello", 4, 1, "X", "hXello"},
      {"one unit left is no room for an emoji", a199, 199, -1, kGrinning + "x", a199},
      {"two units left take one combined letter, not a half of the next", a198, 198, -1, kEAcute + kEAcute,
       a198 + kEAcute},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    input()->setString(row.start);
    // In the selection row the anchor is 1 and the caret 4. The paste goes in at the selection's
    // start, after "h", and the selected "ell" stays.
    caretAt(row.caret, row.anchor);
    QApplication::clipboard()->setText(row.pasted);
    input()->paste();
    EXPECT_EQ(input()->string(), row.expected);
  }
}

TEST_F(ChatInputTest, OnlyPlainTextIsPastedAndNothingWithoutIt) {
  input()->setString("ab");
  // The clipboard takes ownership of the mime data passed to setMimeData, so neither this object
  // nor the image below is deleted here.
  auto* rich = new QMimeData;
  rich->setHtml("<b>bold</b>");
  rich->setText("bold");
  QApplication::clipboard()->setMimeData(rich);
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(input()->string(), "abbold") << "the plain text, without its markup";
  EXPECT_FALSE(input()->textCursor().charFormat().font().bold());

  // Without a text format paste() returns before it touches the input, so the text from the first
  // half must still be there.
  auto* image = new QMimeData;
  image->setData("image/png", QByteArray("\x89PNG", 4));
  QApplication::clipboard()->setMimeData(image);
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(input()->string(), "abbold");
}

TEST_F(ChatInputTest, CtrlShortcutsCopySelectAndPasteButCutNothingAndCtrlShiftVIsLeftAlone) {
  input()->setString("hello");
  // A marker: a cut that copied the selection but kept the text would still be caught, because the
  // clipboard would no longer hold "clip".
  QApplication::clipboard()->setText("clip");

  struct Row {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
  };
  // The two keys take different ways to cut(): Ctrl-X goes through performKeyEquivalent,
  // Shift-Delete through the platform's Cut key binding in keyPressEvent.
  const Row cuts[] = {{"Ctrl-X", Qt::Key_X, Qt::ControlModifier}, {"Shift-Delete", Qt::Key_Delete, Qt::ShiftModifier}};
  for (const Row& row : cuts) {
    SCOPED_TRACE(row.name);
    caretAt(5, 0);
    key(row.key, row.modifiers);
    EXPECT_EQ(input()->string(), "hello");
    EXPECT_EQ(QApplication::clipboard()->text(), "clip");
  }

  // 0x16 is the control character that Ctrl with V yields as text. Shift makes the modifiers
  // differ from plain Ctrl, so the shortcut is not taken, and the character is not printable, so
  // it does not count as typed text.
  QKeyEvent ctrlShiftV(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, QString(QChar(0x16)));
  EXPECT_FALSE(input()->performKeyEquivalent(&ctrlShiftV));
  QCoreApplication::sendEvent(input(), &ctrlShiftV);
  EXPECT_EQ(input()->string(), "hello") << "Ctrl-Shift-V pastes nothing";

  caretAt(0);
  key(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(input()->textCursor().selectedText(), "hello");
  key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "hello");
  caretAt(5);
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(input()->string(), "hellohello");
}

// For a key the input asks its filter before the text changes, and it calls its observer only from
// setString. The rows therefore cover edits that empty the text and edits that look similar but do
// not.
TEST_F(ChatInputTest, ThePlaceholderShowsOnlyForAnEmptyInput) {
  ASSERT_EQ(controller_->placeHoldLabel()->text(), QString::fromUtf8("输入消息…"));
  EXPECT_TRUE(placeholderShown());
  struct Row {
    const char* name;
    QString start;
    std::function<void(ChatInputTest&)> edit;
    bool shown;
  };
  const Row rows[] = {
      {"typing hides it", "", [](ChatInputTest& t) { t.type("h"); }, false},
      {"deleting everything at once shows it", "hello",
       [](ChatInputTest& t) {
         // The selection makes one Backspace remove the range {0, 5}, the whole text.
         t.caretAt(5, 0);
         t.key(Qt::Key_Backspace);
       },
       true},
      {"deleting the last remaining character shows it", "h", [](ChatInputTest& t) { t.key(Qt::Key_Backspace); },
       true},
      {"deleting the first of several does not", "hello",
       [](ChatInputTest& t) {
         // This removal also starts at 0 but covers 1 of 5 units, so "ello" remains and the
         // placeholder must stay hidden.
         t.caretAt(0);
         t.key(Qt::Key_Delete);
       },
       false},
      {"a typed null is text like any other", "", [](ChatInputTest& t) { t.type("null"); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    input()->setString(row.start);
    row.edit(*this);
    EXPECT_EQ(placeholderShown(), row.shown);
  }
}

// A paste ends in setString, so here the placeholder follows the observer call and not the key
// filter.
TEST_F(ChatInputTest, TheObserverResetsOnlyAnEmptyTextAndShowsAPastedNull) {
  input()->setString("");
  QApplication::clipboard()->setText("null");
  input()->paste();
  EXPECT_EQ(input()->string(), "null");
  EXPECT_FALSE(placeholderShown()) << "the placeholder is not drawn over the pasted text";
  input()->setString("");
  EXPECT_TRUE(placeholderShown());
}

TEST_F(ChatInputTest, TheInputGrowsInsideItsScrollAreaAndIsResetAfterASend) {
  EXPECT_EQ(input()->lastHeight(), 71);
  EXPECT_EQ(input()->height(), 71);
  EXPECT_EQ(scroll_->palette().color(QPalette::Window), QColor(0xF3, 0xF3, 0xF3));
  EXPECT_EQ(input()->width(), scroll_->width());

  // Five lines at a 14 pixel font need more than the minimum height of 71, so the input has to
  // grow.
  type("one\ntwo\nthree\nfour\nfive");
  const double grown = input()->lastHeight();
  EXPECT_GT(grown, 71);
  // The widget's height is the measured height with its fraction cut off.
  EXPECT_EQ(input()->height(), static_cast<int>(grown));
  EXPECT_LE(input()->document()->size().height(), input()->height()) << "all five lines fit in the input";
  // Four lines of 14 pixels are 56. Were the line breaks lost, the short words would need fewer
  // lines and stay below that.
  EXPECT_GT(input()->document()->size().height(), 4 * 14) << "five lines, not one";
  EXPECT_EQ(scroll_->height(), 71) << "the scroll area keeps its height";
  EXPECT_GT(scroll_->scrollOffset().y(), 0) << "the caret's line is in sight";

  // Four presses remove "five" and the last one removes the line break before it, which leaves
  // four lines.
  key(Qt::Key_Backspace);
  key(Qt::Key_Backspace);
  key(Qt::Key_Backspace);
  key(Qt::Key_Backspace);
  key(Qt::Key_Backspace);
  EXPECT_LT(input()->lastHeight(), grown) << "lines going away shrink it again";

  // What a send does: the text emptied as a whole.
  input()->setString("");
  EXPECT_EQ(input()->lastHeight(), 71);
  EXPECT_EQ(input()->height(), 71);
  EXPECT_TRUE(placeholderShown());
  // This is the format the next typed text takes, so emptying the input must not lose the 14 pixel
  // medium font.
  EXPECT_EQ(input()->currentCharFormat().font().pixelSize(), 14);
  EXPECT_EQ(input()->currentCharFormat().font().weight(), QFont::Medium);
}

// --- The recipient bar ---

TEST(ChatSendViewTest, ItsWidthIsTheTextWidthPlus28AndTheHoverAreaFollows) {
  QvIMChatSendView bar;
  // 60 is the width before any setContent call, although the label already has its text.
  EXPECT_EQ(bar.currentWidth(), 60);
  EXPECT_EQ(bar.detailTextField()->text(), QString::fromUtf8("所有人"));
  for (const QString& name : {QString::fromUtf8("所有人"), QString("A rather long recipient name")}) {
    SCOPED_TRACE(name.toStdString());
    bar.setContent(name);
    // Measured with the label's 12 pixel system font; the colour does not affect the width.
    const double measured = platform::ui::TextField::textWidth(
        platform::ui::AttributedString(name, platform::ui::systemFont(12), Qt::black));
    EXPECT_DOUBLE_EQ(bar.currentWidth(), measured + 28);
    // The widget needs whole pixels and rounds up so that the text is not cut, while the hover
    // zone keeps the fraction: a text of 36.4 would give a zone of 64.4 and a bar of 65.
    EXPECT_EQ(bar.width(), static_cast<int>(std::ceil(measured + 28)));
    EXPECT_EQ(bar.bgArea()->zone(), QRectF(0, 0, measured + 28, 20));
    EXPECT_FALSE(bar.detailTextField()->isTruncated());
    // QRect::right() is left + width - 1, so adding 1 gives the true edge, which lies 4 pixels
    // inside the bar.
    EXPECT_EQ(bar.arrowImage()->geometry().right() + 1, bar.width() - 4);
    EXPECT_EQ(bar.detailTextField()->x(), 8);
    EXPECT_EQ(bar.detailTextField()->height(), 16);
  }
}

TEST(ChatSendViewTest, TheArrowFollowsTheOpenAndLeaveStates) {
  struct Row {
    bool show;
    bool leave;
    const char* image;
  };
  // The show state picks up or down and the leave state picks the image set, so all four pairs are
  // needed to tell the two apart.
  const Row rows[] = {{true, true, "qvim_chat_leave_up"},
                      {true, false, "qvim_chat_message_up"},
                      {false, true, "qvim_chat_leave_down"},
                      {false, false, "qvim_chat_message_down"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.image);
    QvIMChatSendView bar;
    bar.setLeaveStatu(row.leave);
    bar.setShowStatu(row.show);
    EXPECT_EQ(qvim_chrome::imageNameOf(bar.arrowImage()), row.image);
    // The bar is not shown in this test, so visibility is asked relative to the bar itself.
    EXPECT_EQ(bar.bgImage()->isVisibleTo(&bar), row.leave);
    EXPECT_EQ(bar.detailTextField()->textColor(), row.leave ? QColor(Qt::white) : QColor(0x1E, 0x64, 0xFF));
  }
}

TEST(ChatSendViewTest, HoverTintsTheBarExceptInTheLeaveLook) {
  for (const bool leave : {false, true}) {
    SCOPED_TRACE(leave);
    QvIMChatSendView bar;
    bar.setContent(QString::fromUtf8("所有人"));
    bar.setLeaveStatu(leave);
    bar.show();
    chrome_test::sendEnter(&bar, QPointF(5, 10));
    // 0.08 * 255 = 20.4, which rounds to an alpha of 20.
    EXPECT_EQ(bar.backgroundColor().alpha(), leave ? 0 : qRound(0.08 * 255));
    chrome_test::sendLeave(&bar);
    EXPECT_EQ(bar.backgroundColor().alpha(), 0);
  }
}

TEST(ChatSendViewTest, AClickOpensTheArrowAndRunsTheActionWithTheButton) {
  QvIMChatSendView bar;
  std::vector<QWidget*> clicked;
  bar.setClickAction([&](QWidget* sender) { clicked.push_back(sender); });
  bar.clickButton()->performClick();
  EXPECT_TRUE(bar.showStatu());
  EXPECT_EQ(qvim_chrome::imageNameOf(bar.arrowImage()), "qvim_chat_message_up");
  // Stops the test when the action did not run, since clicked[0] would then read past the end.
  ASSERT_EQ(clicked.size(), 1u);
  EXPECT_EQ(clicked[0], bar.clickButton());
  // The button covers the whole bar, so a click on the text or the arrow counts as well.
  EXPECT_EQ(bar.clickButton()->geometry(), bar.rect());
}

}  // namespace
}  // namespace chat_input_test
