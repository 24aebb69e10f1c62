/*
 * Drives the real window through its public calls and through mouse and close events sent to its
 * widgets, then checks geometry, visibility, handler calls and console output. The fixture holds
 * the window and its page separately, so a test can drop the window and still look at the page.
 * Tests start with the fixture's open call, which pumps events once so that layout has settled
 * before anything is measured. Within a test, steps share one window and build on the size and
 * state left by the step before.
 */
#include "app/ui/window_chrome/qvim_right_window.h"
#include "app/ui/window_chrome/chrome_test_events.h"

#include "app/ui/kit/ns_label.h"
#include "app/ui/window_chrome/qvim_chrome_views.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/view_controller.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMutex>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace qvim_right_window_test {
namespace {

// The console lines written while it lives.
class RightWindowConsole {
 public:
  // The list is static and outlives each recorder, so it is emptied before the handler goes in.
  RightWindowConsole() {
    lines().clear();
    previous_ = qInstallMessageHandler(&RightWindowConsole::record);
  }
  ~RightWindowConsole() { qInstallMessageHandler(previous_); }
  // Static because Qt's message handler is a plain function pointer with no object to reach.
  static QStringList& lines() {
    static QStringList recorded;
    return recorded;
  }

 private:
  // Qt may call a message handler from whichever thread logs, so appends are serialised. Reading
  // through lines() takes no lock.
  static void record(QtMsgType, const QMessageLogContext&, const QString& text) {
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    lines().append(text);
  }
  QtMessageHandler previous_ = nullptr;
};

class RightWindowTest : public testing::Test {
 protected:
  // The window goes first, so that deletions its release defers are already posted when the next
  // line delivers them. The main queue is drained last, before the next test starts.
  void TearDown() override {
    window_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::dispatch::runMainQueueUntilIdle();
  }

  // As the root controller sets one up: empty rect, the page, 360 x 540,
  // never smaller than 360 x 480.
  QvIMRightWindow& open(const QString& title = QStringLiteral("成员·3")) {
    window_ = QvIMRightWindow::create(QRectF(), QvIMRightWindow::kStyleMask);
    page_ = std::make_shared<platform::ui::ViewController>();
    window_->setTitle(title);
    window_->setContentViewController(page_);
    window_->setFrame(QRectF(100, 100, QvIMRightWindow::kWidth, QvIMRightWindow::kHeight));
    window_->setMinSize(QSizeF(QvIMRightWindow::kMinWidth, QvIMRightWindow::kMinHeight));
    window_->makeKeyAndOrderFront();
    QCoreApplication::processEvents();
    return *window_;
  }

  QWidget* widget() const { return window_->widget(); }
  // The page's place in the window.
  QRect pageInWindow() const {
    // Mapped through the parents, because the page sits at (0, 0) of the content holder whatever
    // the bar's height is.
    return QRect(page_->view()->mapTo(widget(), QPoint(0, 0)), page_->view()->size());
  }

  // The page has a second owner here, so resetting the window does not by itself end the page.
  std::shared_ptr<QvIMRightWindow> window_;
  std::shared_ptr<platform::ui::ViewController> page_;
};

TEST_F(RightWindowTest, TheTitleBarIsWhiteWithOnlyTheCloseAndCombineButtons) {
  open();
  EXPECT_TRUE(widget()->windowFlags().testFlag(Qt::FramelessWindowHint)) << "the manager draws no buttons";
  EXPECT_EQ(window_->window()->styleMask(), 11u);

  QWidget* bar = window_->titleBarView();
  EXPECT_EQ(bar->geometry(), QRect(0, 0, 360, QvIMRightWindow::kTitleBarHeight));
  EXPECT_EQ(window_->titleBackgroundView()->geometry(), bar->rect());
  EXPECT_EQ(window_->titleBackgroundView()->fillColor(), QColor(Qt::white));

  // The search is recursive, so a button nested deeper in the bar would also break the count.
  const auto buttons = bar->findChildren<platform::ui::Button*>();
  ASSERT_EQ(buttons.size(), 2);
  struct Row {
    platform::ui::Button* button;
    QRect frame;
    const char* tip;
    const char* image;
  };
  // Each button takes 24 plus an inset of 8, counted from the right: close at 360 - 32 = 328,
  // combine at 360 - 64 = 296. The top is (28 - 24) / 2 = 2.
  const Row rows[] = {
      {window_->closeButton(), QRect(360 - 8 - 24, 2, 24, 24), "关闭", "qvim_right_close"},
      {window_->combineButton(), QRect(360 - 8 - 24 - 8 - 24, 2, 24, 24), "合并", "qvim_right_combine"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tip);
    EXPECT_EQ(row.button->geometry(), row.frame);
    EXPECT_EQ(row.button->toolTip(), QString::fromUtf8(row.tip));
    EXPECT_EQ(qvim_chrome::imageNameOf(row.button), QString::fromLatin1(row.image));
    EXPECT_TRUE(row.button->isVisible());
  }
}

TEST_F(RightWindowTest, TheTitleStaysCentredAfterTitleAndSizeChanges) {
  open(QStringLiteral("字幕"));
  struct Step {
    const char* proves;
    QString title;
    QSize size;
  };
  // The steps run in order on one window, so the last also shrinks it from 520 back to 360. There
  // the title's room is 360 - 4 * 32 = 232, which puts it at x 64 and ends it where the combine
  // button starts, at 296.
  const std::vector<Step> steps = {
      {"the title set before the window showed", QStringLiteral("字幕"), QSize(360, 540)},
      {"a longer title set later", QStringLiteral("成员·128"), QSize(360, 540)},
      {"a wider window", QStringLiteral("成员·128"), QSize(520, 600)},
      {"a title too long for the bar is cut before the buttons",
       QString(40, QChar(0x804A)), QSize(360, 540)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.proves);
    window_->setTitle(step.title);
    widget()->resize(step.size);
    QCoreApplication::processEvents();
    NSLabel* title = window_->titleField();
    ASSERT_NE(title, nullptr);
    // Only the label's width is cut; its text stays the full title.
    EXPECT_EQ(title->text(), step.title);
    EXPECT_EQ(title->height(), QvIMRightWindow::kTitleHeight);
    EXPECT_EQ(title->y(), (QvIMRightWindow::kTitleBarHeight - QvIMRightWindow::kTitleHeight) / 2);
    // Integer halving can put the centre half a pixel off: a width of 31 in 360 gives x 164 and
    // centre 179.5.
    EXPECT_NEAR(title->x() + title->width() / 2.0, step.size.width() / 2.0, 1.0);
    EXPECT_GT(title->width(), 0);
    EXPECT_LE(title->geometry().right(), window_->combineButton()->x()) << "clear of the buttons";
    EXPECT_EQ(window_->titleBackgroundView()->width(), step.size.width());
  }
}

TEST_F(RightWindowTest, CloseHidesTheWindowWithOrWithoutAHandlerAndCombineOnlyCallsItsHandler) {
  open();
  window_->closeButton()->performClick();
  EXPECT_FALSE(window_->isVisible()) << "no handler set";

  window_->makeKeyAndOrderFront();
  window_->combineButton()->performClick();
  EXPECT_TRUE(window_->isVisible()) << "no combine handler: nothing";

  std::vector<std::string> calls;
  // Records visibility at the moment of the call, which proves the window is hidden before the
  // handler runs. The handler refers to a local of this test, which is fine as releasing the
  // window does not call it.
  window_->setCloseBlock([&] { calls.push_back(window_->isVisible() ? "close while shown" : "close after hiding"); });
  window_->setCombineBlock([&] { calls.push_back("combine"); });
  window_->combineButton()->performClick();
  EXPECT_TRUE(window_->isVisible()) << "the combine handler hides it, not the window";
  window_->closeButton()->performClick();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(calls, (std::vector<std::string>{"combine", "close after hiding"}));

  // The window manager's close request goes the same way.
  window_->makeKeyAndOrderFront();
  calls.clear();
  // The delegate hides the window itself and refuses the close, so the handler must be heard
  // exactly once.
  widget()->close();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(calls, (std::vector<std::string>{"close after hiding"}));
}

TEST_F(RightWindowTest, ThePageFillsTheContentAndTheGripsRefuseSizesBelowTheMinimum) {
  open();
  EXPECT_EQ(window_->contentViewController(), page_);
  EXPECT_EQ(pageInWindow(), QRect(0, 28, 360, 512));

  auto grip = [&](Qt::Edges edges) -> QWidget* {
    // The grips lie on the window's edges, above the page.
    const QRect area = widget()->rect();
    QPoint at;
    if (edges == (Qt::BottomEdge | Qt::RightEdge)) at = area.bottomRight();
    if (edges == (Qt::BottomEdge | Qt::LeftEdge)) at = area.bottomLeft();
    if (edges == Qt::RightEdge) at = QPoint(area.right(), area.center().y());
    if (edges == Qt::LeftEdge) at = QPoint(0, area.center().y());
    if (edges == Qt::BottomEdge) at = QPoint(area.center().x(), area.bottom());
    // Returns the topmost child at the point, so this also checks that the grips were raised again
    // after the page was set.
    QWidget* found = widget()->childAt(at);
    EXPECT_NE(found, nullptr);
    EXPECT_NE(found, page_->view()) << "a grip, not the page";
    return found;
  };
  auto drag = [&](Qt::Edges edges, QPoint delta) {
    QWidget* target = grip(edges);
    if (!target) return;
    const QPointF from(1, 1);
    chrome_test::sendMouse(target, QEvent::MouseButtonPress, from);
    // The grip works from global positions, so the offset has to be in the global point too. It is
    // computed before the window moves under the grip.
    QMouseEvent move(QEvent::MouseMove, from + QPointF(delta), target->mapToGlobal(from) + QPointF(delta),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    chrome_test::sendMouse(target, QEvent::MouseButtonRelease, from + QPointF(delta));
    QCoreApplication::processEvents();
  };
  struct Row {
    const char* proves;
    Qt::Edges edges;
    QPoint delta;
    QSize size;
    int rightEdgeMoves;  // how far the window's right edge moved
  };
  // Each row starts from the size the previous one left. The first goes from 360 x 540 to 420 x
  // 580; the second asks for 120 x 280 and is held at 360 x 480, so the right edge moves back by
  // 60. In the fifth, 410 - 400 = 10 becomes 360 while the right edge stays.
  const std::vector<Row> rows = {
      {"the corner grows the window", Qt::BottomEdge | Qt::RightEdge, QPoint(60, 40), QSize(420, 580), 60},
      {"the corner drawn far in stops at the minimum", Qt::BottomEdge | Qt::RightEdge, QPoint(-300, -300),
       QSize(360, 480), -60},
      {"the bottom edge grows the height only", Qt::BottomEdge, QPoint(30, 100), QSize(360, 580), 0},
      {"the left edge widens to the left, the right edge stays", Qt::LeftEdge, QPoint(-50, 0), QSize(410, 580), 0},
      {"the left edge drawn far right stops at the minimum, the right edge stays", Qt::LeftEdge, QPoint(400, 0),
       QSize(360, 580), 0},
      {"the right edge drawn in stops at the minimum", Qt::RightEdge, QPoint(-100, 0), QSize(360, 580), 0},
      {"the bottom-left corner drawn in stops at the minimum", Qt::BottomEdge | Qt::LeftEdge, QPoint(100, -200),
       QSize(360, 480), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // Taken before the drag, since left grips change position and width together.
    const int right = widget()->geometry().right();
    drag(row.edges, row.delta);
    EXPECT_EQ(widget()->size(), row.size);
    EXPECT_EQ(widget()->geometry().right() - right, row.rightEdgeMoves);
    EXPECT_EQ(pageInWindow(), QRect(0, 28, row.size.width(), row.size.height() - 28)) << "the page fills the content";
  }
  widget()->resize(200, 200);
  EXPECT_EQ(widget()->size(), QSize(360, 480)) << "nor smaller by the program";
}

TEST_F(RightWindowTest, ReleasingTheWindowHidesItAndWritesTheReleaseLine) {
  RightWindowConsole console;
  open();
  // Guarded pointers, because the release may delete the widget, and a plain pointer could not
  // tell.
  QPointer<QWidget> shown = widget();
  QPointer<QWidget> pageView = page_->view();
  window_->setCloseBlock([] {});
  window_.reset();
  EXPECT_TRUE(!shown || !shown->isVisible()) << "no window left on screen without its owner";
  ASSERT_TRUE(pageView) << "the page lives on with the panel, its view too";
  EXPECT_EQ(pageView, page_->view());
  // Counts whole lines equal to the text, so it must be logged unquoted and just once.
  EXPECT_EQ(RightWindowConsole::lines().count(QStringLiteral("window release")), 1);
}

}  // namespace
}  // namespace qvim_right_window_test
