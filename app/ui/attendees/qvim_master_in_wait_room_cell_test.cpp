/*
 * Checks the row through its public accessors and simulated mouse events, without showing it on
 * screen. Each test gets a fresh 360 x 64 row from the fixture and binds people made by the person
 * helper. Between them the tests cover the switch between buttons and status text, callback
 * delivery, release of the old person's row, exact geometry and hover effects. Because the row
 * holds its person weakly, tests that use the person after binding keep it in a local variable.
 */
#include "app/ui/attendees/qvim_master_in_wait_room_cell.h"

#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_center_logo_view.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/window_chrome/chrome_test_events.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/ui/button.h"
#include "platform/ui/cursor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qvim_master_in_wait_room_cell_test {
namespace {

using Person = QvMeetingSocketModel_InWaitRoomAttendee;

// The default status 0 gives a waiting person; passing 1, the value of kStatuAdmitting, gives one
// being admitted.
std::shared_ptr<Person> person(const std::string& id, const std::string& name, uint64_t statu = 0) {
  auto made = std::make_shared<Person>();
  made->setAccountId(id);
  made->setRealName(name);
  made->setAttendeeStatu(statu);
  made->setColorIndex(2);
  return made;
}

class WaitRoomCellTest : public testing::Test {
 public:
  void SetUp() override {
    cell_ = QvIMMasterInWaitRoomCell::create();
    // The expected rectangles in the layout test hold for this size only.
    cell_->setGeometry(0, 0, 360, 64);
  }
  // Uses isHidden rather than isVisible: a child of a window that was never shown is not visible
  // even when its own flag says it should be. Both helpers check all three widgets, so a mixed
  // state satisfies neither.
  bool waiting() const { return !cell_->callBtn()->isHidden() && !cell_->deleteBtn()->isHidden() && cell_->statuLab()->isHidden(); }
  bool admitting() const { return cell_->callBtn()->isHidden() && cell_->deleteBtn()->isHidden() && !cell_->statuLab()->isHidden(); }
  std::shared_ptr<QvIMMasterInWaitRoomCell> cell_;
};

TEST_F(WaitRoomCellTest, ShowsThePersonAndButtonsOrTheAdmittingTextByItsStatus) {
  auto admittedAlready = person("a1", "王五", 1);
  cell_->setAttendeeModel(admittedAlready);
  EXPECT_TRUE(admitting());
  EXPECT_EQ(cell_->statuLab()->text(), QStringLiteral("正在进入会议..."));
  EXPECT_EQ(cell_->nameLab()->text(), QStringLiteral("王五"));
  EXPECT_EQ(cell_->logoBtn()->logoString().toStdString(), admittedAlready->avatarLetter());
  EXPECT_EQ(cell_->logoBtn()->logoColor(), QColor(Qt::white));

  // Rebinding to a waiting person brings the buttons back.
  auto waitingOne = person("a2", "Li");
  // Goes from admitting back to waiting, which shows that updateStatu sets all three visibilities
  // each time instead of only hiding the buttons.
  cell_->setAttendeeModel(waitingOne);
  EXPECT_TRUE(waiting());
  // The root controller marks the admission and asks the row again.
  waitingOne->setAttendeeStatu(1);
  // The row reads the status only inside updateStatu, so the model change alone must leave the
  // buttons in place.
  EXPECT_TRUE(waiting()) << "nothing changes by itself";
  cell_->updateStatu();
  EXPECT_TRUE(admitting());
}

TEST_F(WaitRoomCellTest, ButtonsFireTheirCallbacksWithThePersonEveryTime) {
  std::vector<std::string> fired;
  auto who = person("a1", "Li");
  cell_->setAttendeeModel(who);
  cell_->callClickAction();  // absent callbacks do nothing
  cell_->setCallAction([&](const std::shared_ptr<Person>& p) { fired.push_back("call:" + p->accountId()); });
  cell_->setDeleteAction([&](const std::shared_ptr<Person>& p) { fired.push_back("delete:" + p->accountId()); });
  // Press and release both land inside the 40 x 24 button. This goes through the action wired in
  // the constructor, while the direct call below skips the button; both must end in the same
  // callback.
  chrome_test::sendClick(cell_->callBtn(), QPointF(5, 5), QPointF(5, 5));
  cell_->callClickAction();
  chrome_test::sendClick(cell_->deleteBtn(), QPointF(5, 5), QPointF(5, 5));
  // The earlier call without a callback left no entry, and two admissions in a row both count
  // because the row does not suppress repeats.
  EXPECT_EQ(fired, (std::vector<std::string>{"call:a1", "call:a1", "delete:a1"}));
}

TEST_F(WaitRoomCellTest, ARowBoundToSomeoneElseIsNoLongerTheFirstPersonsRow) {
  auto first = person("a1", "First");
  auto second = person("a2", "Second");
  cell_->setAttendeeModel(first);
  // The test registers the row itself, as binding does not. Without this the first person would
  // have no row to forget and the check below would pass for nothing.
  first->setWaitCell(cell_);
  cell_->setAttendeeModel(second);
  second->setWaitCell(cell_);
  EXPECT_FALSE(first->waitCell());
  EXPECT_EQ(second->waitCell(), cell_);
  // Binding the same person again keeps the reference.
  cell_->setAttendeeModel(second);
  // The release step is skipped when the old and new person are the same; otherwise rebinding
  // would clear the reference just set.
  EXPECT_EQ(second->waitCell(), cell_);
  // A person held by another row keeps that row.
  auto other = QvIMMasterInWaitRoomCell::create();
  first->setWaitCell(other);
  // Here the second person is released, since it still points at this row. The first person's
  // reference to the other row is untouched, because binding never writes to the new person.
  cell_->setAttendeeModel(first);
  EXPECT_EQ(first->waitCell(), other);
}

TEST_F(WaitRoomCellTest, LayoutPutsTheNameTenBeforeRemoveAndTheButtonsAtTheRight) {
  // The temporary person dies at the end of this statement, but the label keeps the text it was
  // given. Eighty letters are far too wide for the label, which forces truncation.
  cell_->setAttendeeModel(person("a1", std::string(80, 'x')));
  EXPECT_EQ(cell_->logoBtn()->geometry(), QRect(16, 16, 32, 32));
  EXPECT_EQ(cell_->callBtn()->geometry(), QRect(304, 20, 40, 24));
  EXPECT_EQ(cell_->deleteBtn()->geometry(), QRect(256, 20, 40, 24));
  // Left is 16 + 32 + 8 = 56, top is (64 - 18) / 2 = 23, and width is 256 - 10 - 56 = 190.
  EXPECT_EQ(cell_->nameLab()->geometry(), QRect(56, 23, 190, 18));
  EXPECT_TRUE(cell_->nameLab()->isTruncated());
  EXPECT_EQ(cell_->statuLab()->geometry(), QRect(256, 24, 88, 16));
  EXPECT_EQ(cell_->callBtn()->titleText(), QStringLiteral("准入"));
  EXPECT_EQ(cell_->deleteBtn()->titleText(), QStringLiteral("移除"));
}

TEST_F(WaitRoomCellTest, HoverSetsTheCursorOnBothButtonsAndTintsOnlyRemove) {
  cell_->setAttendeeModel(person("a1", "Li"));
  auto backgroundOf = [](QWidget* button) {
    return dynamic_cast<qvim_chrome::LayerButton*>(button)->layerBackground();
  };
  chrome_test::sendEnter(cell_->callBtn(), QPointF(3, 3));
  EXPECT_EQ(platform::ui::cursorOf(cell_->callBtn()), platform::ui::Cursor::kPointingHand);
  // The admit button keeps its normal fill while hovered; only its cursor changes.
  EXPECT_EQ(backgroundOf(cell_->callBtn()), QvIMColor::_1e64ff());
  chrome_test::sendLeave(cell_->callBtn());
  EXPECT_EQ(platform::ui::cursorOf(cell_->callBtn()), platform::ui::Cursor::kArrow);

  chrome_test::sendEnter(cell_->deleteBtn(), QPointF(3, 3));
  EXPECT_EQ(platform::ui::cursorOf(cell_->deleteBtn()), platform::ui::Cursor::kPointingHand);
  // The mask drops the alpha byte, so this checks for pure black and the next line checks the
  // opacity, with a tolerance for the rounding of stored alpha.
  EXPECT_EQ(backgroundOf(cell_->deleteBtn()).rgb() & 0xFFFFFF, 0u);
  EXPECT_NEAR(backgroundOf(cell_->deleteBtn()).alphaF(), 0.08, 0.005);
  chrome_test::sendLeave(cell_->deleteBtn());
  EXPECT_EQ(backgroundOf(cell_->deleteBtn()), QColor(Qt::white));
  EXPECT_EQ(platform::ui::cursorOf(cell_->deleteBtn()), platform::ui::Cursor::kArrow);
}

}  // namespace
}  // namespace qvim_master_in_wait_room_cell_test
