/*
 * Checks the feedback sheet's layout, its message highlighting, its way of reporting a choice and
 * where it appears. Sheets are made through one helper with fixed title and button texts, so a
 * test varies only the message, marks and action. Highlighting and reporting run as parameterised
 * rows, the latter over both buttons and both ways of showing. The other tests look at one sheet
 * each, setting the sharing state before presenting because the sheet decides its place then.
 */
#include "app/ui/dialogs/qvim_feed_back_sheet_vc.h"

#include "app/ui/dialogs/dialogs_test_support.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

namespace qvim_feed_back_sheet_vc_test {

using Sheet = std::shared_ptr<QvIMFeedBackSheetVC>;

const QString kHotline = QStringLiteral("400-820-1234");
const QString kService = QStringLiteral("联系客服");

// kService is also the confirm button's label, which is why the layout test compares that title
// with it.
Sheet makeSheet(const QString& msg, const QStringList& marks, QvIMFeedBackSheetVC::ActionBlock action = nullptr) {
  return QvIMFeedBackSheetVC::initWithTitle(QStringLiteral("问题反馈"), msg, marks, QStringLiteral("取消"), kService,
                                            std::move(action));
}

bool isHighlight(const platform::ui::AttributedString::Run& run) {
  return run.font.weight() == QFont::Medium && run.color == QvIMColor::_black086();
}

// Not simply the opposite of isHighlight: a run with the medium weight but the wrong colour fails
// both, and the mark test then reports it.
bool isMessageLook(const platform::ui::AttributedString::Run& run) {
  return run.font.weight() == QFont::Normal && run.color == QvIMColor::_black066();
}

class FeedBackSheetTest : public MeetingDialogTest {};

TEST_F(FeedBackSheetTest, CardTitleMessageAndButtonRow) {
  Sheet sheet = makeSheet(QStringLiteral("如需帮助，请联系客服。"), {kService, kHotline});
  sheet->presentOnVc(root_);
  const QRect card = sheet->contentView()->geometry();
  EXPECT_EQ(card.size(), sheet->cardSize());
  EXPECT_EQ(card.width(), 260);
  EXPECT_EQ(card.center().x(), sheet->view()->rect().center().x());
  EXPECT_EQ(sheet->contentView()->cornerRadius(), 8);
  EXPECT_TRUE(sheet->contentView()->clipsToBounds());
  EXPECT_EQ(sheet->titleLbl()->geometry().topLeft(), QPoint(16, 24));
  EXPECT_GE(sheet->titleLbl()->height(), 18);
  EXPECT_EQ(sheet->titleLbl()->maximumNumberOfLines(), 2);
  // QRect::bottom() is the last row inside the rectangle, so + 1 gives the first row below it and
  // 12 is the gap.
  EXPECT_EQ(sheet->msgLbl()->y(), sheet->titleLbl()->geometry().bottom() + 1 + 12);
  // The card's 260 less 16 on each side.
  EXPECT_EQ(sheet->msgLbl()->width(), 228);

  const auto& title = sheet->titleLbl()->attributedStringValue();
  ASSERT_EQ(title.runs.size(), 1u);
  EXPECT_EQ(title.runs[0].font.pixelSize(), 14);
  EXPECT_TRUE(isHighlight(title.runs[0]));
  EXPECT_EQ(title.alignment, Qt::AlignHCenter);

  const QRect cancel = sheet->cancelArea()->geometry();
  const QRect confirm = sheet->confirmArea()->geometry();
  // Both areas come out 108 wide: 130 - 6 - 16 on the left, and 260 - 16 - 130 - 6 on the right,
  // starting at 136. That leaves 12 between them.
  EXPECT_EQ(cancel, QRect(16, cancel.y(), 260 / 2 - 6 - 16, 32));
  EXPECT_EQ(confirm, QRect(260 / 2 + 6, cancel.y(), 260 - 16 - 260 / 2 - 6, 32));
  EXPECT_EQ(cancel.top(), sheet->msgLbl()->geometry().bottom() + 1 + 20);
  EXPECT_EQ(card.height() - (cancel.bottom() + 1), 16);
  EXPECT_EQ(sheet->cancelArea()->borderWidth(), 1);
  EXPECT_EQ(sheet->cancelArea()->borderColor(), QvIMColor::_black016());
  EXPECT_EQ(sheet->confirmArea()->fillColor(), QvIMColor::_1e64ff());
  EXPECT_EQ(sheet->cancelBtn()->geometry().left(), 8);
  // The button is inset by 8 on both sides of its area: 108 - 16 = 92.
  EXPECT_EQ(sheet->confirmBtn()->width(), confirm.width() - 16);

  const auto& cancelTitle = sheet->cancelBtn()->attributedTitle();
  EXPECT_EQ(cancelTitle.string(), QStringLiteral("取消"));
  EXPECT_EQ(cancelTitle.runs[0].font.weight(), QFont::Normal);
  EXPECT_EQ(cancelTitle.runs[0].color, QvIMColor::_black086());
  const auto& confirmTitle = sheet->confirmBtn()->attributedTitle();
  EXPECT_EQ(confirmTitle.string(), kService);
  EXPECT_EQ(confirmTitle.runs[0].font.weight(), QFont::Medium);
  EXPECT_EQ(confirmTitle.runs[0].color, QColor(Qt::white));
  sheet->dismiss();
}

// One message with its marks and the expected result; firstHighlightAt is compared only when
// something is highlighted.
struct MarkCase {
  const char* name;
  QString msg;
  QStringList marks;
  QString shown;
  QStringList highlighted;  // in order of appearance
  QString firstHighlightAt;  // the text before the first highlighted run
};

class FeedBackSheetMarkTest : public MeetingDialogTest, public testing::WithParamInterface<MarkCase> {};

TEST_P(FeedBackSheetMarkTest, MarksGetBlanksAndTheFirstOccurrenceIsHighlighted) {
  const MarkCase& row = GetParam();
  Sheet sheet = makeSheet(row.msg, row.marks);
  const auto& message = sheet->msgLbl()->attributedStringValue();
  EXPECT_EQ(message.string(), row.shown);
  EXPECT_EQ(message.alignment, Qt::AlignHCenter);
  QStringList highlighted;
  QString before;
  bool seen = false;
  for (const auto& run : message.runs) {
    EXPECT_EQ(run.font.pixelSize(), 14);
    if (isHighlight(run)) {
      highlighted << run.text;
      seen = true;
    } else {
      EXPECT_TRUE(isMessageLook(run)) << run.text.toStdString();
      // Collects the text up to the first highlight, which proves which occurrence was chosen and
      // not only that one was.
      if (!seen) before += run.text;
    }
  }
  EXPECT_EQ(highlighted, row.highlighted);
  if (!row.highlighted.isEmpty()) {
    EXPECT_EQ(before, row.firstHighlightAt);
  }
}

// In the row with the mark twice, both occurrences get blanks but only a single blank comes before
// the highlight, so it must be the first one. Blanks stay outside the highlighted run. The empty
// message still has one empty run, which must carry the message look.
INSTANTIATE_TEST_SUITE_P(
    Rows, FeedBackSheetMarkTest,
    testing::Values(
        MarkCase{"BothMarksHighlighted", QStringLiteral("请联系客服或拨打400-820-1234。"), {kService, kHotline},
                 QStringLiteral("请 联系客服 或拨打 400-820-1234 。"), {kService, kHotline}, QStringLiteral("请 ")},
        MarkCase{"MarkTwiceBlanksBothHighlightsFirst", QStringLiteral("联系客服前，先联系客服。"), {kService},
                 QStringLiteral(" 联系客服 前，先 联系客服 。"), {kService}, QStringLiteral(" ")},
        MarkCase{"MissingMarkChangesNothing", QStringLiteral("请联系客服。"), {kHotline}, QStringLiteral("请联系客服。"),
                 {}, {}},
        MarkCase{"NoMarksKeepsTheMessageLook", QStringLiteral("请联系客服。"), {}, QStringLiteral("请联系客服。"), {},
                 {}},
        MarkCase{"EmptyMessageShowsNothing", QString(), {kService}, QString(), {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ResultCase {
  const char* name;
  bool sharing;
  bool confirm;
};

class FeedBackSheetResultTest : public MeetingDialogTest, public testing::WithParamInterface<ResultCase> {};

TEST_P(FeedBackSheetResultTest, HandlerRunsOnceAfterTheSheetClosed) {
  // Set before presenting, because presentOnVc asks for the sharing state at that moment.
  share(GetParam().sharing);
  int calls = 0;
  // Starts as the opposite of the expected answer, so a handler that never ran cannot pass.
  bool reported = !GetParam().confirm;
  bool closedFirst = false;
  // The sheet stores the handler, so capturing a strong pointer would make the sheet own itself.
  // It is filled in below, once the sheet exists, and before any click.
  std::weak_ptr<QvIMFeedBackSheetVC> weak;
  Sheet sheet = makeSheet(QStringLiteral("请联系客服。"), {kService}, [&](bool confirmed) {
    ++calls;
    reported = confirmed;
    auto s = weak.lock();
    auto window = s->presentWindow();
    // Evaluated inside the handler, so it proves the order. It covers both forms: no controller
    // presents the sheet, and its own window is absent or hidden.
    closedFirst = s->presentingViewController() == nullptr && (!window || !window->isVisible());
  });
  weak = sheet;
  sheet->presentOnVc(root_);
  // Exactly one form may be used: a window while sharing, or one presented controller otherwise.
  EXPECT_EQ(sheet->presentWindow() != nullptr, GetParam().sharing);
  EXPECT_EQ(root_->presentedViewControllers().size(), GetParam().sharing ? 0u : 1u);
  (GetParam().confirm ? sheet->confirmBtn() : sheet->cancelBtn())->performClick();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(reported, GetParam().confirm);
  EXPECT_TRUE(closedFirst);
  EXPECT_TRUE(root_->presentedViewControllers().empty());
}

// Both buttons in both forms, since each form closes along a different path in dismiss().
INSTANTIATE_TEST_SUITE_P(Rows, FeedBackSheetResultTest,
                         testing::Values(ResultCase{"SheetCancelReportsNo", false, false},
                                         ResultCase{"SheetConfirmReportsYes", false, true},
                                         ResultCase{"OwnWindowCancelReportsNo", true, false},
                                         ResultCase{"OwnWindowConfirmReportsYes", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FeedBackSheetTest, WhileSharingItIsACentredHudWindowTitledWithTheTitle) {
  share(true);
  Sheet sheet = makeSheet(QStringLiteral("请联系客服。"), {kService});
  sheet->presentOnVc(root_);
  auto window = sheet->presentWindow();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title(), QStringLiteral("问题反馈"));
  EXPECT_EQ(window->styleMask(), platform::ui::Window::kHUDWindow);
  EXPECT_EQ(window->contentViewController().get(), sheet.get());
  expectFrameNear(window->frame(), platform::ui::centredOnMainScreen(QSizeF(sheet->cardSize())));
  sheet->dismiss();
  // The local shared pointer keeps the window object alive, so it can still be asked after the
  // dismissal.
  EXPECT_FALSE(window->isVisible());
}

TEST_F(FeedBackSheetTest, AnotherControllerGetsASheetEvenWhileSharing) {
  share(true);
  // Not the meeting's root controller, so sharing alone must not bring up the own window.
  auto other = std::make_shared<platform::ui::ViewController>();
  other->view()->setParent(meeting_->window());
  Sheet sheet = makeSheet(QStringLiteral("请联系客服。"), {kService});
  sheet->presentOnVc(other);
  EXPECT_EQ(sheet->presentWindow(), nullptr);
  EXPECT_EQ(sheet->presentingViewController(), other.get());
  sheet->dismiss();
  EXPECT_EQ(sheet->presentingViewController(), nullptr);
}

}  // namespace qvim_feed_back_sheet_vc_test
