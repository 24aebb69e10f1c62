#pragma once

// What the pop-menu tables share: an anchor in a window, the console lines
// of this test, and a click on a row's point sent to what lies there.
#include <QCoreApplication>
#include <QPointF>
#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/window_chrome/chrome_test_events.h"
#include "platform/ui/box.h"
#include "platform/ui/cursor.h"
#include "platform/ui/popover.h"

namespace menus_test {

// Lets closed popovers go.
inline void settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The pointer over `row` at `at` tints it black at 0.08 with the pointing
// hand; leaving clears it with the arrow again.
inline void expectHoverTintsAndLeavingRestores(platform::ui::Box* row, const QPointF& at) {
  chrome_test::sendEnter(row, at);
  EXPECT_EQ(row->fillColor().rgb() & 0xFFFFFF, 0u);
  EXPECT_NEAR(row->fillColor().alphaF(), 0.08, 0.005);
  EXPECT_EQ(platform::ui::cursorOf(row), platform::ui::Cursor::kPointingHand);
  chrome_test::sendLeave(row);
  EXPECT_EQ(row->fillColor().alpha(), 0);
  EXPECT_EQ(platform::ui::cursorOf(row), platform::ui::Cursor::kArrow);
}

// Presenting a shown menu again: a new popover holds its view and the old
// one is closed.
template <class Menu>
void expectPresentingAgainMovesToANewPopover(Menu& menu, QWidget* anchor) {
  auto first = menu.popover();
  menu.displayFromSourceView(anchor);
  auto second = menu.popover();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_FALSE(first->isShown()) << "no empty frame is left on the screen";
  EXPECT_TRUE(second->isShown());
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(menu.view()->parentWidget(), second->frameView());
}

// A window with the button a `Menu` hangs from; the menu is closed and let go
// after each test.
template <class Menu>
class AnchoredMenuFixture : public testing::Test {
 public:
  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    window_.setGeometry(200, 400, 400, 200);
    window_.show();
    anchor_ = new QWidget(&window_);
    anchor_->setGeometry(180, 100, 24, 24);
  }
  void TearDown() override {
    if (menu_) menu_->dismissSelf();
    menu_.reset();
    QCoreApplication::sendPostedEvents();
  }

  QWidget window_;
  QWidget* anchor_ = nullptr;
  std::shared_ptr<Menu> menu_;
};

// The lines written to the console while it lives.
class ConsoleLines {
 public:
  ConsoleLines() {
    {
      std::lock_guard<std::mutex> lock(mutex());
      recorded().clear();
    }
    previous_ = qInstallMessageHandler(&ConsoleLines::record);
  }
  ~ConsoleLines() { qInstallMessageHandler(previous_); }
  // A copy: the log threads write to the console too.
  static QStringList lines() {
    std::lock_guard<std::mutex> lock(mutex());
    return recorded();
  }

 private:
  static QStringList& recorded() {
    static QStringList lines;
    return lines;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static void record(QtMsgType, const QMessageLogContext&, const QString& text) {
    std::lock_guard<std::mutex> lock(mutex());
    recorded().append(text);
  }
  QtMessageHandler previous_ = nullptr;
};

// A window in the middle of the screen with a 28 x 28 anchor in it.
class MenuFixture : public testing::Test {
 public:
  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    window_.setGeometry(screen.left() + 100, screen.top() + 300, 600, 200);
    window_.show();
    anchor_ = new QWidget(&window_);
    anchor_->setGeometry(200, 60, 28, 28);
    anchor_->show();
  }
  void TearDown() override { settle(); }
  static void settle() { menus_test::settle(); }
  // A click pressed at `press` and released at `release`, both in `row`'s
  // coordinates, sent to the child under the press as the window would.
  static void click(QWidget* row, const QPoint& press, const QPoint& release) {
    QWidget* target = row->childAt(press);
    if (!target) target = row;
    chrome_test::sendClick(target, QPointF(target->mapFrom(row, press)), QPointF(target->mapFrom(row, release)));
  }

  QWidget window_;
  QWidget* anchor_ = nullptr;
};

}  // namespace menus_test
