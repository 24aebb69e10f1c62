/*
 * Drives the mode popover through a real anchor view and simulated clicks, with the room state
 * deciding which layout counts as active. The fixture's open() sets that state, creates and shows
 * the popover, and installs a handler that notes each reported mode and whether the popover was
 * still open then. The tests cover the look and geometry, which clicks report or close, and the
 * release of the controller after closing.
 */
#include "app/ui/video_layout/qvim_mode_switch_pop_ctrl.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/video_layout/menus/menus_test_support.h"
#include "platform/ui/box.h"
#include "platform/ui/image_view.h"

namespace qvim_mode_switch_pop_ctrl_test {
namespace {

using menus_test::MenuFixture;

QColor blackAt(double alpha) {
  QColor color(Qt::black);
  color.setAlphaF(alpha);
  return color;
}

class ModeSwitchPopCtrlTest : public MenuFixture {
 public:
  // The room info manager is shared by the whole process, so its layout goes back to gallery for
  // the next test.
  void TearDown() override {
    QvMeetingCrtRoomInfoMgr::shared().setIsFocusModel(false);
    MenuFixture::TearDown();
  }
  std::shared_ptr<QvIMModeSwitchPopCtrl> open(bool focusActive, bool withHandler) {
    // Must precede displayFromSourceView(): the controller reads the layout when its view loads.
    QvMeetingCrtRoomInfoMgr::shared().setIsFocusModel(focusActive);
    auto pop = QvIMModeSwitchPopCtrl::create(QSizeF(284, 130), nullptr);
    if (withHandler) {
      // The controller stores this handler, so a strong pointer in it would make the controller
      // keep itself alive.
      pop->setSwitchBlock([this, weak = std::weak_ptr<QvIMModeSwitchPopCtrl>(pop)](int64_t mode) {
        reported.push_back(mode);
        auto self = weak.lock();
        // True only if the report comes before the popover closes.
        openDuringReport.push_back(self && self->isShown());
      });
    }
    pop->displayFromSourceView(anchor_);
    return pop;
  }
  std::vector<int64_t> reported;
  std::vector<bool> openDuringReport;
};

TEST_F(ModeSwitchPopCtrlTest, ShowsBothTilesBelowTheControlWithTheActiveLayoutOutlined) {
  for (bool focusActive : {true, false}) {
    SCOPED_TRACE(focusActive ? "speaker layout active" : "gallery layout active");
    auto pop = open(focusActive, true);
    auto popover = pop->popover();
    ASSERT_TRUE(popover && popover->isShown());
    EXPECT_EQ(popover->placedSide(), platform::ui::ScreenSide::kBelow) << "on the min-Y edge";
    EXPECT_TRUE(popover->shouldHideAnchor());
    EXPECT_EQ(popover->behavior(), platform::ui::Popover::Behavior::kTransient);
    EXPECT_EQ(popover->appearance(), platform::ui::Popover::Appearance::kVibrantLight);
    EXPECT_EQ(popover->window()->size(), QSize(284, 130));
    EXPECT_EQ(pop->preferredContentSize(), QSizeF(284, 130));
    EXPECT_EQ(pop->isFocus(), focusActive) << "read from the room state when the view loads";

    auto* root = static_cast<platform::ui::Box*>(pop->view());
    EXPECT_EQ(root->fillColor(), QColor(Qt::white));
    // 16 from the edges, 12 between the tiles and 16 below them.
    EXPECT_EQ(pop->galleryMainView()->geometry(), QRect(16, 16, 120, 98));
    // 284 - 16 - 120 = 148.
    EXPECT_EQ(pop->focusMainView()->geometry(), QRect(148, 16, 120, 98));
    const QColor blue(0x1E, 0x64, 0xFF);
    platform::ui::Box* active = focusActive ? pop->focusMainView() : pop->galleryMainView();
    platform::ui::Box* other = focusActive ? pop->galleryMainView() : pop->focusMainView();
    EXPECT_EQ(active->borderColor(), blue);
    EXPECT_EQ(other->borderColor(), blackAt(0.16));
    for (platform::ui::Box* tile : {active, other}) {
      EXPECT_EQ(tile->borderWidth(), 1);
      EXPECT_EQ(tile->cornerRadius(), 8);
      EXPECT_TRUE(tile->clipsToBounds());
    }
    EXPECT_EQ(pop->galleryPicture()->geometry(), QRect(20, 12, 80, 48));
    // The caption sits below the picture: 12 + 48 + 8 = 68.
    EXPECT_EQ(pop->galleryCaption()->geometry(), QRect(0, 68, 120, 18));
    EXPECT_EQ(pop->galleryCaption()->text(), QStringLiteral("宫格视图"));
    EXPECT_EQ(pop->focusCaption()->text(), QStringLiteral("演讲者视图"));
    EXPECT_EQ(pop->focusCaption()->textColor(), blackAt(0.86));
    EXPECT_EQ(pop->focusCaption()->font().pixelSize(), 14);
    pop->dismiss();
    settle();
  }
}

TEST_F(ModeSwitchPopCtrlTest, OnlyAClickOnTheOtherLayoutReportsItsModeAndEveryClickThatCountsCloses) {
  struct Row {
    const char* name;
    bool focusActive;
    bool onGallery;
    QPoint release;  // in the tile
    bool withHandler;
    std::vector<int64_t> reported;
    bool closes;
  };
  // Each click is pressed here, well within the 120 by 98 tile; the rows vary where it is
  // released.
  const QPoint inside(60, 50);
  // A release at (60, 120) is below the tile's height of 98. A release at (-20, 50) from the
  // speaker tile at x 148 lands at x 128, on the gallery tile, which spans 16 to 136. Neither
  // reports or closes, because the press and the release must fall on the same tile.
  const Row rows[] = {
      {"speaker active, gallery clicked", true, true, inside, true, {0}, true},
      {"speaker active, speaker clicked", true, false, inside, true, {}, true},
      {"gallery active, speaker clicked", false, false, inside, true, {1}, true},
      {"gallery active, gallery clicked", false, true, inside, true, {}, true},
      {"released outside the tile", true, true, QPoint(60, 120), true, {}, false},
      {"released on the other tile", false, false, QPoint(-20, 50), true, {}, false},
      {"no result handler", true, true, inside, false, {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reported.clear();
    openDuringReport.clear();
    auto pop = open(row.focusActive, row.withHandler);
    ASSERT_TRUE(pop->isShown());
    click(row.onGallery ? pop->galleryMainView() : pop->focusMainView(), inside, row.release);
    EXPECT_EQ(reported, row.reported);
    // Expects one true for each report, and an empty list where nothing is reported.
    EXPECT_EQ(openDuringReport, std::vector<bool>(row.reported.size(), true)) << "reported before it closes";
    EXPECT_EQ(pop->isShown(), !row.closes);
    // Needed for the rows that leave the popover open; otherwise it would still be up when the
    // next row opens its own.
    pop->dismiss();
    settle();
  }
}

TEST_F(ModeSwitchPopCtrlTest, TheClosedPopoverLetsGoOfItsControllerAndTheNextOneIsNew) {
  std::weak_ptr<QvIMModeSwitchPopCtrl> weak;
  std::weak_ptr<platform::ui::Popover> firstPopover;
  {
    auto pop = open(true, true);
    weak = pop;
    firstPopover = pop->popover();
  }
  // The block above has dropped the test's own pointer, so whatever keeps the controller alive now
  // is the popover.
  ASSERT_FALSE(weak.expired()) << "the shown popover holds it";
  // The temporary from lock() lasts to the end of the statement, so the controller outlives its
  // own click here.
  click(weak.lock()->galleryMainView(), QPoint(60, 50), QPoint(60, 50));
  settle();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(reported, (std::vector<int64_t>{0}));
  auto next = open(false, true);
  EXPECT_FALSE(next->isFocus()) << "the next one reads the room state again";
  // If the first popover is already gone, lock() gives null and the check still requires the new
  // one to exist.
  EXPECT_NE(next->popover(), firstPopover.lock());
  next->dismiss();
  settle();
}

}  // namespace
}  // namespace qvim_mode_switch_pop_ctrl_test
