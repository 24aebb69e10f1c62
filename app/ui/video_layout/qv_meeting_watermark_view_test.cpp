/*
 * Puts watermark overlays on a 1440 by 900 host window and checks where their marks lie, what text
 * they carry, how they are drawn, that clicks pass through them and how they are removed. The
 * fixture sets the screen size before an overlay is shown, since the number of tiled marks follows
 * from it. The tests then read the overlay's marks back as frames, lines or pixels. Removal is
 * checked in two steps, because an overlay can leave its parent before it is deleted, and settle()
 * completes the second step.
 */
#include "app/ui/video_layout/qv_meeting_watermark_view.h"

#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv_meeting_watermark_view_test {
namespace {

using Overlay = QvMeetingWatermarkView;

// The meeting area of a window, with the main screen the test says.
class WatermarkTest : public testing::Test {
 public:
  // The host is shown because childAt passes over hidden children and windowHandle needs a window
  // that has been created.
  void SetUp() override {
    screen(QSizeF(1440, 900));
    host_.resize(1440, 900);
    host_.show();
  }
  // The provider is static and would carry over into the next test. settle() runs queued
  // dismissals and deletions while host_ still exists.
  void TearDown() override {
    Overlay::setScreenSizeProvider(nullptr);
    settle();
  }
  // The size is captured by value, so the provider stays valid after the argument is gone.
  static void screen(const QSizeF& size) {
    Overlay::setScreenSizeProvider([size] { return size; });
  }
  // The queue runs first because a queued dismissal may itself post a deferred deletion. No event
  // loop returns here to handle such deletions, so they are sent explicitly.
  static void settle() {
    platform::dispatch::runMainQueueUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Keeps the order of marks(), so comparing the result checks the order as well as the places.
  static std::vector<QRect> frames(const Overlay* overlay) {
    std::vector<QRect> all;
    for (const auto* mark : overlay->marks()) all.push_back(mark->frame());
    return all;
  }

  QWidget host_;
};

// Marks step 260 + 137 = 397 across and 58 + 192 = 250 down. Tops run 57, 307, 557, 807; the next
// would be 1057, below the 900 high screen.
TEST_F(WatermarkTest, TiledMarksOnA1440By900Screen) {
  Overlay* overlay = Overlay::showWatermarkWithMsg(QStringLiteral("王五"), QStringLiteral("13800138000"), 1, &host_);
  EXPECT_EQ(overlay->parentWidget(), &host_);
  EXPECT_EQ(overlay->geometry(), host_.rect());
  EXPECT_EQ(overlay->tag(), 230410);
  const int rows[] = {57, 307, 557, 807};
  // Rows 0 and 2 are shifted by 167: row 0 starts at 112 + 167 = 279 and row 2 at 16 + 167 = 183,
  // while rows 1 and 3 start at 16. The last mark of row 0 begins at 1470, to the right of the
  // 1440 wide screen, and still counts.
  const int firstMarks[][4] = {{279, 676, 1073, 1470}, {16, 413, 810, 1207}, {183, 580, 977, 1374}, {16, 413, 810, 1207}};
  std::vector<QRect> expected;
  for (int r = 0; r < 4; ++r) {
    for (int x : firstMarks[r]) expected.emplace_back(x, rows[r], 260, 68);
  }
  EXPECT_EQ(frames(overlay), expected);
  for (const auto* mark : overlay->marks()) {
    EXPECT_EQ(mark->text(), QStringLiteral("王五\n13800138000"));
    EXPECT_EQ(mark->lines(), (QStringList{QStringLiteral("王五"), QStringLiteral("13800138000")}));
  }
}

// The number of marks is the total over all rows: a 600 high screen has rows at 57, 307 and 557,
// which at one mark a row makes 3.
struct ScreenRow {
  const char* name;
  unsigned style;
  QSizeF screen;
  size_t marks;
};

TEST_F(WatermarkTest, HowManyMarksByStyleAndScreen) {
  // The first row's top, 57, must lie above the screen's bottom edge, so a height of 57 gives
  // nothing and 58 a whole row of four. Style 7 shows that tiling is not tied to the value 1.
  const ScreenRow rows[] = {
      {"tiled, 57 high: none", 1, QSizeF(1440, 57), 0},
      {"tiled, 58 high: one row", 1, QSizeF(1440, 58), 4},
      {"tiled, no main screen: none", 1, QSizeF(), 0},
      {"tiled, narrow: one mark a row", 7, QSizeF(100, 600), 3},
      {"centred on 1440 x 900: one", 0, QSizeF(1440, 900), 1},
      {"centred without a screen: one", 0, QSizeF(), 1},
  };
  for (const ScreenRow& row : rows) {
    SCOPED_TRACE(row.name);
    screen(row.screen);
    Overlay* overlay = Overlay::showWatermarkWithMsg(QStringLiteral("王五"), QString(), row.style, &host_);
    EXPECT_EQ(overlay->marks().size(), row.marks);
    if (row.style == 0) {
      // Centred on the overlay, whatever its size.
      EXPECT_EQ(frames(overlay).front(), QRect((1440 - 260) / 2, (900 - 58) / 2, 260, 58));
      // The same overlay must follow its host: the mark moves from (590, 421) to (270, 271)
      // without being shown again. The old size comes back afterwards because later rows reuse the
      // host.
      host_.resize(800, 600);
      EXPECT_EQ(frames(overlay).front(), QRect((800 - 260) / 2, (600 - 58) / 2, 260, 58));
      host_.resize(1440, 900);
    }
    Overlay::dismissWatermarkOnView(&host_);
  }
}

TEST_F(WatermarkTest, TheNameIsCutAtTwelveWholeCharactersAndTheNumberMakesTheSecondLine) {
  // One visible character made of two code points, or four QChars. Twelve of them fill 48 QChars,
  // so a cut counted in QChars would stop after the third.
  const QString emoji = QStringLiteral("\U0001F44D\U0001F3FD");  // thumbs up, medium skin tone
  QString twelveEmoji;
  for (int i = 0; i < 12; ++i) twelveEmoji += emoji;
  // The shown name is what msg() returns after the cut, and the mark text is that name joined to
  // the number. With an empty name the line break stays, so the number keeps to the second line.
  struct Row {
    const char* name;
    QString msg;
    QString submsg;
    QString shownName;
    QString markText;
  } rows[] = {
      {"20 characters: the first 12", QStringLiteral("一二三四五六七八九十甲乙丙丁戊己庚辛壬癸"), QString(),
       QStringLiteral("一二三四五六七八九十甲乙"), QStringLiteral("一二三四五六七八九十甲乙")},
      {"12 emoji with skin tones: all of them", twelveEmoji, QString(), twelveEmoji, twelveEmoji},
      {"13 emoji: the first 12 whole", twelveEmoji + emoji, QString(), twelveEmoji, twelveEmoji},
      {"12 characters stay", QStringLiteral("abcdefghijkl"), QStringLiteral("1234"), QStringLiteral("abcdefghijkl"),
       QStringLiteral("abcdefghijkl\n1234")},
      {"no name, a number", QString(), QStringLiteral("1234"), QString(), QStringLiteral("\n1234")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Overlay* overlay = Overlay::showWatermarkWithMsg(row.msg, row.submsg, 0, &host_);
    EXPECT_EQ(overlay->msg(), row.shownName);
    EXPECT_EQ(overlay->submsg(), row.submsg);
    ASSERT_EQ(overlay->marks().size(), 1u);
    EXPECT_EQ(overlay->marks().front()->text(), row.markText);
    EXPECT_LE(overlay->marks().front()->lines().size(), 2);
    Overlay::dismissWatermarkOnView(&host_);
  }
}

TEST_F(WatermarkTest, OneLineWithoutANumberTwoWithOne) {
  Overlay* one = Overlay::showWatermarkWithMsg(QStringLiteral("王五"), QString(), 1, &host_);
  EXPECT_EQ(one->marks().front()->lines(), QStringList{QStringLiteral("王五")});
  Overlay* two = Overlay::showWatermarkWithMsg(QStringLiteral("王五"), QStringLiteral("5678"), 1, &host_);
  EXPECT_EQ(two->marks().front()->lines(), (QStringList{QStringLiteral("王五"), QStringLiteral("5678")}));
}

// The ink of one drawn line of text: its slope (screen y grows downwards)
// and how dark and opaque it is.
TEST_F(WatermarkTest, MarksAreFaintWhiteTextRisingThirtyDegreesToTheRight) {
  // Both styles are drawn because their frames differ in height, 58 against 68, and so does the
  // centre the text turns about.
  for (unsigned style : {0u, 1u}) {
    SCOPED_TRACE(style);
    Overlay* overlay = Overlay::showWatermarkWithMsg(QStringLiteral("一二三四五六七八九十甲乙"), QString(), style, &host_);
    auto* mark = overlay->marks().front();
    QImage image(mark->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, so the alpha in the image comes from
    // what the mark paints.
    mark->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Sums for a least squares line through the inked pixels, y against x.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    int maxAlpha = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const int alpha = qAlpha(image.pixel(x, y));
        maxAlpha = std::max(maxAlpha, alpha);
        // The faintest edge pixels are kept out of the fit, but the maximum above has already
        // taken them in.
        if (alpha < 20) continue;
        n += 1;
        sx += x;
        sy += y;
        sxx += double(x) * x;
        sxy += double(x) * y;
      }
    }
    // Stops here when nothing was drawn, as the divisions by n below would have no meaning.
    ASSERT_GT(n, 100) << "the text is drawn";
    // Image y grows downwards, so text rising to the right has a negative slope: about -0.577 for
    // 30 degrees, hence the sign change in the next check.
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    EXPECT_NEAR(std::atan(-slope) * 180 / M_PI, 30, 6) << "counter-clockwise: rising to the right";
    EXPECT_LE(maxAlpha, 0.3 * 255) << "faint";
    EXPECT_NEAR(sx / n, mark->width() / 2.0, 12) << "turned about its centre";
    Overlay::dismissWatermarkOnView(&host_);
  }
}

// A click on a video tile under the overlay reaches the tile, by the way the
// window hands out its mouse events.
TEST_F(WatermarkTest, ClicksGoThroughToTheTileBeneath) {
  // Made before the overlays, so they stack above it. The point (400, 100) lies both in the tile
  // and in the first mark's frame, which starts at (279, 57).
  auto* tile = new QPushButton(&host_);
  tile->setGeometry(300, 60, 320, 180);  // under the first row's first mark
  tile->show();
  int clicks = 0;
  QObject::connect(tile, &QPushButton::clicked, [&] { ++clicks; });
  Overlay::showWatermarkWithMsg(QStringLiteral("王五"), QStringLiteral("5678"), 1, &host_);
  Overlay::showWatermarkWithMsg(QStringLiteral("王五"), QString(), 0, &host_);
  const QPoint at(400, 100);
  EXPECT_EQ(host_.childAt(at), tile);
  QWindow* window = host_.windowHandle();
  ASSERT_TRUE(window);
  // A button reports a click only when a press is followed by a release over it. The release
  // carries no held buttons, since the left one is already up by then.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, QPointF(at), QPointF(host_.mapToGlobal(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
  }
  EXPECT_EQ(clicks, 1);
}

TEST_F(WatermarkTest, DismissOnViewRemovesOnlyItsOwnDirectOverlays) {
  auto* tile = new QWidget(&host_);
  auto* inner = new QWidget(&host_);
  // A QPointer turns null when its object is deleted, so the checks can tell a detached overlay
  // from a deleted one.
  QPointer<Overlay> first = Overlay::showWatermarkWithMsg(QStringLiteral("a"), QString(), 1, &host_);
  QPointer<Overlay> second = Overlay::showWatermarkWithMsg(QStringLiteral("b"), QString(), 0, &host_);
  // Its parent is a child of the host, so it must survive: dismissal looks at direct children and
  // does not descend.
  QPointer<Overlay> nested = Overlay::showWatermarkWithMsg(QStringLiteral("c"), QString(), 0, inner);
  Overlay::dismissWatermarkOnView(&host_);
  EXPECT_FALSE(first && first->parentWidget()) << "gone at once";
  EXPECT_FALSE(second && second->parentWidget());
  settle();
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->parentWidget(), inner);
  EXPECT_EQ(tile->parentWidget(), &host_);
  EXPECT_EQ(inner->parentWidget(), &host_);
}

TEST_F(WatermarkTest, DismissOnWindowsIsQueuedAndMatchesTheTitle) {
  QMainWindow meeting;
  meeting.setWindowTitle(QStringLiteral("Corandel 会议"));
  meeting.setCentralWidget(new QWidget);
  meeting.show();
  QWidget other;
  other.setWindowTitle(QStringLiteral("设置"));
  other.show();
  // The overlay goes on the central widget, the content view of a main window; the plain window
  // below is its own content view.
  QPointer<Overlay> inMeeting =
      Overlay::showWatermarkWithMsg(QStringLiteral("a"), QString(), 1, meeting.centralWidget());
  QPointer<Overlay> inOther = Overlay::showWatermarkWithMsg(QStringLiteral("a"), QString(), 1, &other);
  // Part of the title is enough to match. The other window's title lacks it, so that overlay stays
  // until all windows are asked for.
  Overlay::dismissWatermarkOnWindowNamed(QStringLiteral("会议"));
  EXPECT_TRUE(inMeeting && inMeeting->parentWidget()) << "queued, not at once";
  settle();
  EXPECT_FALSE(inMeeting);
  ASSERT_TRUE(inOther);
  Overlay::dismissWatermarkOnAllWindows();
  settle();
  EXPECT_FALSE(inOther);
}

}  // namespace
}  // namespace qv_meeting_watermark_view_test
