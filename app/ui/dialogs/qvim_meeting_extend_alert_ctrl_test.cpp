/*
 * Drives the extend dialog through its public methods and its real buttons, checking the layout,
 * the seconds handed back, and what a refresh keeps or rebuilds. The tests build a dialog with
 * makeAlert, show it on the fixture's root controller and read state back from its widgets. The
 * same count has to go to choices and sizeFor, because the card height follows from the number of
 * rows. Results go into a vector that belongs to the test and must outlive the last click.
 */
#include "app/ui/dialogs/qvim_meeting_extend_alert_ctrl.h"

#include "app/ui/dialogs/dialogs_test_support.h"
#include "app/ui/dialogs/qvim_extend_cell.h"
#include "app/ui/kit/qvim_color.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

#include <vector>

namespace qvim_meeting_extend_alert_ctrl_test {

using Alert = std::shared_ptr<QvIMMeetingExtendAlertCtrl>;

// The count must lie within 0 to 4, the length of the table. Every call makes new items, so a
// refresh never gets rows that the dialog already shows.
QvIMExtendItem::List choices(int count) {
  static const std::pair<const char*, long> all[] = {{"15分钟", 900}, {"30分钟", 1800}, {"60分钟", 3600}, {"120分钟", 7200}};
  QvIMExtendItem::List list;
  for (int i = 0; i < count; ++i) list.push_back(QvIMExtendItem::createWithTitle(QString::fromUtf8(all[i].first), all[i].second));
  return list;
}

// Around the rows the card needs 170: 106 above the list (24 + 18 + 12 + 36 + 16) and 64 below it
// (16 + 32 + 16). Two rows give 40 * 2 + 170 = 250.
QSizeF sizeFor(int count) { return count == 0 ? QSizeF(260, 162) : QSizeF(260, 40 * count + 170); }

// Without a results vector the submitted seconds are dropped, which suits tests that look only at
// the layout.
Alert makeAlert(int count, std::vector<long>* results = nullptr) {
  return QvIMMeetingExtendAlertCtrl::createWithDatasource(
      choices(count), sizeFor(count), QStringLiteral("延长会议"),
      count == 0 ? QStringLiteral("你的会议将在10分钟后结束，本次会议可延长15分钟，是否延长？")
                 : QStringLiteral("你的会议将在10分钟后结束，是否要延长？"),
      QString(), QString(), QStringLiteral("确认延长"), QvIMColor::_ff4754(), [results](long seconds) {
        if (results) results->push_back(seconds);
      });
}

// Indexes of the rows that show the check mark.
std::vector<int> checkedRows(const Alert& alert) {
  // Also holds each item's checked flag against its visible mark, so a selection that updates only
  // one of the two fails in whichever test asks.
  std::vector<int> rows;
  for (size_t i = 0; i < alert->datasource().size(); ++i) {
    const auto& item = alert->datasource()[i];
    // isHidden reads the mark's own state; isVisible would also be false whenever a parent is not
    // on screen.
    if (!item->cell()->checkbox()->isHidden()) rows.push_back(int(i));
    EXPECT_EQ(item->checked(), !item->cell()->checkbox()->isHidden());
  }
  return rows;
}

class MeetingExtendTest : public MeetingDialogTest {
 protected:
  // Covers both forms: a dialog with its own window is open while that window is visible, an
  // embedded one while its view has a parent and the root controller holds it as a child.
  bool isOpen(const Alert& alert) const {
    if (auto window = alert->presentWindow()) return window->isVisible();
    return alert->view()->parentWidget() != nullptr && alert->parentViewController() == root_.get();
  }
};

class MeetingExtendLayoutTest : public MeetingExtendTest, public testing::WithParamInterface<int> {};

TEST_P(MeetingExtendLayoutTest, CardTextsListAndButtons) {
  const int count = GetParam();
  Alert alert = makeAlert(count);
  alert->showAlertOnVC(root_);
  const QSize size = sizeFor(count).toSize();
  const QRect card = alert->contentView()->geometry();
  EXPECT_EQ(card.size(), size);
  EXPECT_EQ(card.center(), alert->view()->rect().center());
  EXPECT_EQ(alert->contentView()->cornerRadius(), 4);
  EXPECT_EQ(alert->titleLbl()->stringValue(), QStringLiteral("延长会议"));
  EXPECT_EQ(alert->titleLbl()->geometry(), QRect(0, 24, 260, 18));
  // At least the nominal 36; two lines of the CJK font take a few more,
  // which the gap below absorbs.
  const QRect message = alert->contentLab()->geometry();
  // 54 is the title's top 24, its height 18 and the gap 12; the width 228 below is 260 less 16 on
  // either side.
  EXPECT_EQ(message.topLeft(), QPoint(16, 54));
  EXPECT_EQ(message.width(), 228);
  EXPECT_GE(message.height(), 36);
  // QRect::bottom() is the last row inside, top + height - 1, so the nominal message ends at 89.
  // It must end above the list at 106 or, without a list, above the button bar at 162 - 48 = 114.
  EXPECT_LT(message.bottom(), count == 0 ? size.height() - 48 : 106);
  EXPECT_EQ(alert->contentLab()->maximumNumberOfLines(), 2);
  EXPECT_EQ(alert->contentLab()->attributedStringValue().alignment, Qt::AlignHCenter);
  EXPECT_EQ(alert->contentLab()->attributedStringValue().runs[0].color, QvIMColor::_black066());

  if (count == 0) {
    EXPECT_EQ(alert->listView(), nullptr);
    EXPECT_EQ(alert->selectItem(), nullptr);
  } else {
    ASSERT_NE(alert->listView(), nullptr);
    EXPECT_EQ(alert->listView()->geometry(), QRect(16, 106, 228, 40 * count));
    EXPECT_EQ(alert->listView()->cornerRadius(), 8);
    for (int i = 0; i < count; ++i) {
      QvIMExtendCell* row = alert->datasource()[i]->cell();
      EXPECT_EQ(row->parentWidget(), alert->listView());
      EXPECT_EQ(row->geometry(), QRect(0, 40 * i, 228, 40));
      EXPECT_EQ(row->title()->stringValue(), alert->datasource()[i]->detailStr());
      EXPECT_EQ(row->title()->geometry().left(), 12);
      // The mark sits 12 from the right edge, at x = 200, and is centred in the row: (40 - 16) / 2
      // = 12.
      EXPECT_EQ(row->checkbox()->geometry(), QRect(228 - 12 - 16, 12, 16, 16));
      // The button covers the whole row, so a click anywhere in it selects the choice.
      EXPECT_EQ(row->button()->geometry(), row->rect());
    }
    EXPECT_EQ(checkedRows(alert), std::vector<int>{0});
    EXPECT_EQ(alert->selectItem(), alert->datasource().front());
  }

  // With two choices the bar starts at 250 - 48 = 202, which is 16 below the end of the list at
  // 186.
  EXPECT_EQ(alert->submitView()->geometry(), QRect(0, size.height() - 16 - 32, 260, 32));
  // The buttons stand 6 either side of the middle at 130: cancel spans 16 to 124, confirm 136 to
  // 244, leaving the side inset of 16 at both ends.
  EXPECT_EQ(alert->cancelArea()->geometry(), QRect(130 - 6 - 108, 0, 108, 32));
  EXPECT_EQ(alert->sureArea()->geometry(), QRect(130 + 6, 0, 108, 32));
  EXPECT_EQ(alert->cancelBtn()->titleText(), QStringLiteral("取消"));
  EXPECT_EQ(alert->cancelArea()->borderWidth(), 1);
  EXPECT_EQ(alert->sureBtn()->titleText(), QStringLiteral("确认延长"));
  // The colour passed in is kept but does not reach the button.
  EXPECT_EQ(alert->sureColor(), QvIMColor::_ff4754());
  EXPECT_EQ(alert->sureArea()->fillColor(), QvIMColor::_1e64ff());
  alert->dismissSelf();
}

// Zero takes the branch without a list; two and four show that the card and bar move by 40 for
// each row.
INSTANTIATE_TEST_SUITE_P(Rows, MeetingExtendLayoutTest, testing::Values(0, 2, 4),
                         [](const auto& info) { return info.param == 0 ? std::string("NoList")
                                                                       : std::to_string(info.param) + "Choices"; });

struct ChoiceCase {
  const char* name;
  int choices;
  std::vector<int> clicks;  // rows clicked before the button
  bool confirm;
  // In seconds; 0 stands for cancel.
  long handedBack;
  int checkedRow;  // -1: no list
};

class MeetingExtendChoiceTest : public MeetingExtendTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(MeetingExtendChoiceTest, HandsBackTheChosenSecondsOnce) {
  const ChoiceCase& row = GetParam();
  std::vector<long> results;
  Alert alert = makeAlert(row.choices, &results);
  alert->showAlertOnVC(root_);
  for (int index : row.clicks) alert->datasource()[index]->cell()->button()->performClick();
  // Read before the button is pressed, so the expected row is the selection itself and not an
  // effect of closing.
  EXPECT_EQ(checkedRows(alert), row.checkedRow < 0 ? std::vector<int>{} : std::vector<int>{row.checkedRow});

  (row.confirm ? alert->sureBtn() : alert->cancelBtn())->performClick();
  // Comparing the whole vector also catches a second call of the action for one press.
  EXPECT_EQ(results, std::vector<long>{row.handedBack});
  // Confirm waits for the owner to close it; cancel closes at once.
  EXPECT_EQ(isOpen(alert), row.confirm);
  // After a cancel this is a second dismissal, which must do no harm.
  alert->dismissSelf();
  EXPECT_FALSE(isOpen(alert));
  // The owner holds it weakly, so closed means gone.
  std::weak_ptr<QvIMMeetingExtendAlertCtrl> weak = alert;
  // The test's own reference has to go first, or the weak pointer could not expire.
  alert.reset();
  settle();
  EXPECT_TRUE(weak.expired());
}

// The first two rows both give 900 for different reasons: one is the default without a list, the
// other the first choice. Clicking rows 3 and then 1 passes 7200 and ends at 1800. Cancel gives 0
// although row 2, worth 3600, is still marked.
INSTANTIATE_TEST_SUITE_P(
    Rows, MeetingExtendChoiceTest,
    testing::Values(ChoiceCase{"WithoutListConfirmGives900", 0, {}, true, 900, -1},
                    ChoiceCase{"UntouchedListGivesTheFirstChoice", 3, {}, true, 900, 0},
                    ChoiceCase{"ClickMovesTheOneCheckMark", 4, {2}, true, 3600, 2},
                    ChoiceCase{"LastClickWins", 4, {3, 1}, true, 1800, 1},
                    ChoiceCase{"ClickingTheCurrentChoiceKeepsIt", 2, {1, 1}, true, 1800, 1},
                    ChoiceCase{"CancelGivesZeroAndCloses", 4, {2}, false, 0, 2},
                    ChoiceCase{"CancelWithoutListGivesZero", 0, {}, false, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

class MeetingExtendRefreshTest : public MeetingExtendTest, public testing::WithParamInterface<bool> {};

TEST_P(MeetingExtendRefreshTest, RefreshRebuildsAndSelectsTheFirstAgain) {
  // Set before the dialog is shown, since showing it decides between embedding and a window of its
  // own.
  share(GetParam());
  std::vector<long> results;
  Alert alert = makeAlert(2, &results);
  alert->showAlertOnVC(root_);
  // Moves the selection off the first row, so that the return to row 0 after the refresh can be
  // seen.
  alert->datasource()[1]->cell()->button()->performClick();
  // Kept to prove that the refresh reuses the same button bar instead of making another.
  QWidget* bar = alert->submitView();

  alert->refreshWithDataSource(choices(4), sizeFor(4), QStringLiteral("新的内容"));
  settle();
  EXPECT_EQ(alert->displaySize(), sizeFor(4));
  EXPECT_EQ(alert->contentView()->size(), sizeFor(4).toSize());
  EXPECT_EQ(alert->contentLab()->stringValue(), QStringLiteral("新的内容"));
  EXPECT_EQ(alert->submitView(), bar);
  EXPECT_EQ(bar->parentWidget(), alert->contentView());
  EXPECT_EQ(alert->listView()->height(), 160);
  EXPECT_EQ(checkedRows(alert), std::vector<int>{0});
  // The mask belongs to the view tree only when embedded, so containment must be the opposite of
  // the parameter.
  EXPECT_TRUE(alert->view()->findChildren<platform::ui::Box*>().contains(alert->maskView()) != GetParam());
  if (auto window = alert->presentWindow()) {
    expectFrameNear(window->frame(), platform::ui::centredOnMainScreen(sizeFor(4)));
  }
  // Hands back 900, the new first choice, and not the 1800 picked before the refresh. The dialog
  // stays open, so it can be refreshed and confirmed again.
  alert->sureBtn()->performClick();

  // Going from four choices to none must remove the list and the selection, after which confirm
  // falls back to kDefaultSeconds.
  alert->refreshWithDataSource(QvIMExtendItem::List{}, sizeFor(0), QStringLiteral("只能延长15分钟"));
  settle();
  EXPECT_EQ(alert->listView(), nullptr);
  EXPECT_EQ(alert->selectItem(), nullptr);
  alert->sureBtn()->performClick();
  EXPECT_EQ(results, (std::vector<long>{900, 900}));
  alert->dismissSelf();
}

INSTANTIATE_TEST_SUITE_P(Rows, MeetingExtendRefreshTest, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "OwnWindow" : "Embedded"); });

}  // namespace qvim_meeting_extend_alert_ctrl_test
