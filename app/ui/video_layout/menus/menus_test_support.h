#pragma once

// What the pop-menu tables share: an anchor in a window, the console lines
// of this test, and a click on a row's point sent to what lies there.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <mutex>

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/ui/window_chrome/chrome_test_events.h"

namespace menus_test {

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
  // Lets closed popovers go.
  static void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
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
