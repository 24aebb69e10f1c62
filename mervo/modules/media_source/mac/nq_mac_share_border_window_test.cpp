// The border's drawing, frames and window settings, offscreen.

#include "mervo/modules/media_source/mac/nq_mac_share_border_window.h"

#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "mervo/modules/media_source/mac/nq_mac_share_border_test_adapter.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/mervo_sdk/include/nq_rtc_screen_capture_property.h"
#include "platform/foundation/system_version.h"
#include "platform/screen/app_kit.h"
#include "platform/screen/backend.h"
#include "platform/screen/virtual_backend.h"
#include "platform/ui/geometry.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QImage>

#include <functional>
#include <memory>
#include <string>

namespace mervo {
namespace {

namespace ps = platform::screen;
using testing::adapterWith;

// Starts from a fully transparent image of the view's own size, so a pixel with alpha above 0 was
// painted by the view. Resize the view before calling this.
QImage render(NqMacShareBorder* view) {
  QImage image(view->size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  view->render(&image);
  return image;
}

// Opaque pixels along the middle row from the left edge.
int bandFromLeft(const QImage& image) {
  // The middle row keeps clear of the top and bottom strokes. Counting stops at the first pixel
  // that is not fully opaque, so a half-blended edge pixel would not count as part of the band.
  int x = 0;
  const int y = image.height() / 2;
  while (x < image.width() && qAlpha(image.pixel(x, y)) == 255) ++x;
  return x;
}

// Gives each test its own virtual screen backend, so screens added by one test are not there for
// the next.
class NqMacShareBorderWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = ps::VirtualScreenBackend::create();
    scope_ = std::make_unique<ps::ScopedBackend>(backend_);
  }
  // Some tests override the system version; the value read when the fixture was constructed is put
  // back so that the override does not reach later tests.
  void TearDown() override { platform::foundation::setOperatingSystemVersion(previousVersion_); }

  std::shared_ptr<ps::VirtualScreenBackend> backend_;
  // Declared after backend_, so it is destroyed first and the scope ends while the fixture still
  // holds the backend.
  std::unique_ptr<ps::ScopedBackend> scope_;
  platform::foundation::OperatingSystemVersion previousVersion_ = platform::foundation::operatingSystemVersion();
};

TEST_F(NqMacShareBorderWindowTest, StrokeWidthGivesHalfOfItInsideTheBounds) {
  struct Row {
    const char* name;
    int32_t optionWidth;
    int expectedBand;
  };
  // The band is half the stroke, rounded up to whole pixels: 50 gives 25, while the fallback of 5
  // gives 2.5 and so covers 3. The rows 50 and 51 sit on either side of the upper limit.
  const Row rows[] = {
      {"width 50 draws a 25-pixel band", 50, 25},
      {"width 0 in the options falls back to the 5-point stroke", 0, 3},
      {"width 51 is out of range and falls back too", 51, 3},
      {"width 10 draws a 5-pixel band", 10, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto adapter = adapterWith(row.optionWidth, 0xFF0000);
    NqMacShareBorderWindow border(adapter);
    NqMacShareBorder* view = border.greenView();
    view->resize(400, 300);
    const QImage image = render(view);
    EXPECT_EQ(bandFromLeft(image), row.expectedBand);
    // Nothing is drawn in the middle: the shared content shows through.
    EXPECT_EQ(qAlpha(image.pixel(200, 150)), 0);
    // The region has to round the same way as the painting, or the mask would cut into the stroke.
    // For a band of 25 the hole is 350 by 250 at (25, 25); for a band of 3 it is 394 by 294.
    EXPECT_EQ(NqMacShareBorder::strokeRegion(QSize(400, 300), adapter->getHighLightWidth()),
              QRegion(0, 0, 400, 300).subtracted(QRegion(row.expectedBand, row.expectedBand,
                                                         400 - 2 * row.expectedBand, 300 - 2 * row.expectedBand)));
  }
}

TEST_F(NqMacShareBorderWindowTest, ColourComesFromTheHighlightColour) {
  struct Row {
    const char* name;
    int32_t option;
    QRgb expected;
  };
  // An option of 0 counts as not set, so black cannot be asked for with it. The other values are
  // read as red, green and blue from the high byte down.
  const Row rows[] = {
      {"0xFF0000 is opaque pure red", 0xFF0000, qRgb(255, 0, 0)},
      {"0 is the default green", 0, qRgb(0, 230, 0)},
      {"0x123456 splits into its three bytes", 0x123456, qRgb(0x12, 0x34, 0x56)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto adapter = adapterWith(50, row.option);
    NqMacShareBorderWindow border(adapter);
    NqMacShareBorder* view = border.greenView();
    view->resize(200, 200);
    // With a stroke of 50 the left band is 25 pixels wide, so x = 10 lies well inside it. qRgb
    // sets alpha to 255, which makes this a check of opacity as well as of colour.
    EXPECT_EQ(render(view).pixel(10, 100), row.expected);
  }
}

TEST_F(NqMacShareBorderWindowTest, DisplayBorderTakesThatDisplaysFrameAndFloats) {
  struct Row {
    const char* name;
    int major;
    unsigned behavior;
  };
  // 0x141 is bit 0 (all spaces) plus bit 6 (ignores cycle) plus bit 8 (full-screen auxiliary). Bit
  // 17 adds 0x20000, giving 0x20141 from major version 13 on.
  const Row rows[] = {
      {"macOS 12 leaves out the auxiliary bit", 12, 0x141},
      {"macOS 13 adds the auxiliary bit", 13, 0x20141},
  };
  backend_->addScreen({1, ps::CGRectMake(0, 0, 800, 600), 1, "first"});
  // The id to show is the one addScreen returns, not the 0 passed in.
  const ps::CGDirectDisplayID second = backend_->addScreen({0, ps::CGRectMake(800, 0, 640, 480), 1, "second"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::foundation::setOperatingSystemVersion({row.major, 0, 0});
    NqMacShareBorderWindow border(adapterWith(5, 0));
    border.showShareScreenBorder(static_cast<int32_t>(second));
    EXPECT_TRUE(border.show());
    EXPECT_EQ(border.level(), NqMacShareBorderWindow::kBorderLevel);
    // 128 is 1 << 7, the non-activating panel mask.
    EXPECT_EQ(border.styleMask(), 128u);
    EXPECT_EQ(border.collectionBehavior(), row.behavior);
    EXPECT_EQ(border.greenView()->size(), QSize(640, 480));
    // The expected origin is read back instead of being written as (800, 0), because AppKit
    // measures screen frames from the bottom left and display bounds run from the top left.
    const ps::CGRect frame = ps::NSScreen::screens().at(1).frame();
    EXPECT_EQ(border.window().frame(), QRectF(frame.origin.x, frame.origin.y, 640, 480));
    EXPECT_TRUE(border.window().isVisible());
    border.hidenGreenBorder();
  }
}

// Counts the hides a widget goes through.
class HideCounter : public QObject {
 public:
  int hides = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide) ++hides;
    // The base filter returns false, so the event still reaches the watched widget and counting
    // does not change what it does.
    return QObject::eventFilter(watched, event);
  }
};

TEST_F(NqMacShareBorderWindowTest, DisplayBorderShownAgainStaysMappedWithItsSettings) {
  // A hide in between would make the window manager take the window anew
  // and forget that it is kept above.
  const ps::CGDirectDisplayID display = backend_->addScreen({1, ps::CGRectMake(0, 0, 800, 600), 1, "first"});
  NqMacShareBorderWindow border(adapterWith(5, 0));
  border.showShareScreenBorder(static_cast<int32_t>(display));
  HideCounter counter;
  QWidget* widget = border.window().widget();
  // Installed after the first show, so the count covers the second show alone. Changing the window
  // flags of a visible QWidget hides it, which is the kind of step this would catch.
  widget->installEventFilter(&counter);
  border.showShareScreenBorder(static_cast<int32_t>(display));
  EXPECT_EQ(counter.hides, 0);
  EXPECT_TRUE(widget->isVisible());
  EXPECT_EQ(border.level(), NqMacShareBorderWindow::kBorderLevel);
  EXPECT_TRUE(widget->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(widget->windowFlags() & Qt::WindowTransparentForInput);
  widget->removeEventFilter(&counter);
  border.hidenGreenBorder();
}

TEST_F(NqMacShareBorderWindowTest, UnknownDisplayLeavesTheWindowHidden) {
  // One real screen is present, so 77 fails because no id matches and not because the list is
  // empty.
  backend_->addScreen({1, ps::CGRectMake(0, 0, 800, 600), 1, "first"});
  NqMacShareBorderWindow border(adapterWith(5, 0));
  border.showShareScreenBorder(77);
  EXPECT_FALSE(border.show());
  EXPECT_FALSE(border.window().isVisible());
  // The level is still the normal one, so a failed lookup must return before the window is raised.
  EXPECT_EQ(border.level(), platform::ui::Window::kNormalLevel);
}

TEST_F(NqMacShareBorderWindowTest, WindowBorderKeepsItsOneTimeSettingsAndMovesOnEveryShow) {
  // Any major version from 13 on brings in the auxiliary bit, which the expected behaviour below
  // includes.
  platform::foundation::setOperatingSystemVersion({14, 0, 0});
  NqMacShareBorderWindow border(adapterWith(5, 0));
  border.showShareWindowBorder(42, ps::CGRectMake(95, 275, 810, 610));
  EXPECT_TRUE(border.show());
  EXPECT_EQ(border.styleMask(), 0u);
  // 0x20149 is the display border's 0x20141 plus bit 3 (transient). Unlike the display border,
  // this one stays at the normal window level.
  EXPECT_EQ(border.collectionBehavior(), 0x20149u);
  EXPECT_EQ(border.level(), platform::ui::Window::kNormalLevel);
  EXPECT_EQ(border.window().frame(), QRectF(95, 275, 810, 610));
  EXPECT_EQ(border.greenView()->size(), QSize(810, 610));
  NqMacShareBorder* firstView = border.greenView();

  // Same window number with a new rectangle: the window moves and the existing view is resized,
  // not replaced.
  border.showShareWindowBorder(42, ps::CGRectMake(10, 20, 300, 200));
  EXPECT_EQ(border.window().frame(), QRectF(10, 20, 300, 200));
  EXPECT_EQ(border.greenView(), firstView);
  EXPECT_EQ(firstView->size(), QSize(300, 200));
}

TEST_F(NqMacShareBorderWindowTest, HideDropsTheViewAndTheNextViewReadsTheColourAgain) {
  auto adapter = adapterWith(5, 0xFF0000);
  NqMacShareBorderWindow border(adapter);
  border.showShareWindowBorder(42, ps::CGRectMake(95, 275, 810, 610));
  // A QPointer becomes null when the view is deleted, so the later comparison with the second view
  // cannot be fooled by a reused address.
  QPointer<NqMacShareBorder> first = border.greenView();
  border.hidenGreenBorder();
  EXPECT_FALSE(border.show());
  EXPECT_FALSE(border.window().isVisible());
  // The view is detached by the hide but must still exist at this point, since it is dereferenced
  // here.
  EXPECT_EQ(first->parent(), nullptr);

  MERVOScreenCaptureProperty params;
  params.highLightColor = 0x0000FF;
  // Selecting again is what hands the adapter the new colour; the next greenView() call then makes
  // a view that reads it.
  adapter->selectShareScreenId(0, kNqMacShareTypeDisplay, params);
  NqMacShareBorder* second = border.greenView();
  EXPECT_NE(second, first.data());
  EXPECT_EQ(second->borderColor(), QColor(0, 0, 255));
}

TEST_F(NqMacShareBorderWindowTest, LogsItsLifeAndTheDisplayBorderOutcome) {
  using testing::MediaLogCapture;
  const ps::CGDirectDisplayID display = backend_->addScreen({1, ps::CGRectMake(0, 0, 800, 600), 1, "first"});
  struct Row {
    const char* name;
    std::function<void(NqMacShareBorderWindow&)> action;
    std::string message;
    size_t count;
  };
  const Row rows[] = {
      {"making the window logs init", [](NqMacShareBorderWindow&) {}, "[Mac] [Share] -[NqMacShareBorderWindow init]",
       1},
      {"dropping the window logs dealloc", [](NqMacShareBorderWindow&) {},
       "[Mac] [Share] -[NqMacShareBorderWindow dealloc]", 1},
      {"an unknown display is named as not found",
       [](NqMacShareBorderWindow& border) { border.showShareScreenBorder(77); },
       "[Mac] [Share] -[NqMacShareBorderWindow showShareScreenBorder:] cannot show border case by not find scren", 1},
      {"the first display show alone logs success",
       [display](NqMacShareBorderWindow& border) {
         border.showShareScreenBorder(static_cast<int32_t>(display));
         border.showShareScreenBorder(static_cast<int32_t>(display));
       },
       "[Mac] [Share] -[NqMacShareBorderWindow showShareScreenBorder:] show border success", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture logs(kLogInfo);
    {
      // The inner braces end the window's life before the lines are counted, so each row covers
      // init, the action, the hide and dealloc.
      NqMacShareBorderWindow border(adapterWith(5, 0));
      row.action(border);
      border.hidenGreenBorder();
    }
    size_t count = 0;
    for (const auto& line : MediaLogCapture::lines()) {
      if (line.message != row.message) continue;
      ++count;
      // The level is checked for each row, so the display that was not found is also expected at
      // info level and not as an error.
      EXPECT_EQ(line.level, kLogInfo);
    }
    EXPECT_EQ(count, row.count);
  }
}

TEST_F(NqMacShareBorderWindowTest, AdapterMakesANewBorderAfterEveryHide) {
  auto adapter = adapterWith(5, 0xFF0000);
  // factoryFor takes a weak pointer. A strong one would form a cycle, with the adapter holding the
  // factory and the factory holding the adapter.
  adapter->setBorderFactory(NqMacShareBorderWindow::factoryFor(adapter));
  auto first = std::dynamic_pointer_cast<NqMacShareBorderWindow>(adapter->borderWindow());
  ASSERT_TRUE(first != nullptr);
  EXPECT_EQ(first->greenView()->borderColor(), QColor(255, 0, 0));
  EXPECT_EQ(adapter->borderWindow(), first);
  adapter->setBorderWindow(nullptr);
  // `first` still keeps the old border alive, so a new border cannot turn up at the same address
  // and the pointers must differ.
  EXPECT_NE(adapter->borderWindow(), first);
}

}  // namespace
}  // namespace mervo
