#include "platform/ui/split_view_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <vector>

using namespace platform::ui;

namespace {

TEST(SplitViewTest, ACollapsedFixedPaneGivesItsRoomBackAndReportsOnlyChanges) {
  auto split = std::make_shared<SplitViewController>();
  auto main = std::make_shared<ViewController>();
  auto side = std::make_shared<ViewController>();
  split->addSplitViewItem(SplitViewItem::create(main));
  auto sideItem = SplitViewItem::create(side);
  sideItem->setCollapsed(true);
  std::vector<bool> seen;
  auto token = sideItem->observeCollapsed([&](bool collapsed) { seen.push_back(collapsed); });
  split->addSplitViewItem(sideItem);
  side->view()->setFixedWidth(360);

  QWidget* view = split->view();
  view->resize(940, 680);
  view->show();
  QApplication::processEvents();
  EXPECT_FALSE(side->view()->isVisible());
  EXPECT_EQ(main->view()->width(), 940);

  sideItem->setCollapsed(false);
  sideItem->setCollapsed(false);
  view->resize(1300, 680);
  QApplication::processEvents();
  EXPECT_TRUE(side->view()->isVisible());
  EXPECT_EQ(side->view()->width(), 360);
  EXPECT_EQ(main->view()->width(), 940);
  EXPECT_EQ(side->view()->x(), 940) << "panes go left to right in the order added";

  view->resize(1600, 680);
  QApplication::processEvents();
  EXPECT_EQ(side->view()->width(), 360) << "the fixed pane keeps its width";

  sideItem->setCollapsed(true);
  token.reset();
  sideItem->setCollapsed(false);
  EXPECT_EQ(seen, (std::vector<bool>{false, true})) << "new values only, and only while the token lives";
  EXPECT_EQ(side->parentViewController(), split.get());
}

}  // namespace
