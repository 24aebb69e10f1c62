/*
 * Drives the view from an offered I420 picture to the pixels it draws, using the CPU path on Qt's
 * offscreen platform. displayI420 stages a picture in the renderer if the view is running and not
 * reshaping, and the painting follows on the GUI thread; the tests therefore call settle() to
 * process events before they look at the result. The staged generation shows whether a picture was
 * accepted, and grabbed pixels show which one was drawn. The other tests cover the counters and
 * their log lines, window closing, the widget's lifetime and use from a second thread.
 */
#include "mervo/modules/sink/mac/nq_mac_opengl_view.h"

#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/sink/mac/nq_mac_opengl_renderer.h"
#include "mervo/modules/sink/mac/render/nq_mac_view_test_support.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// POSIX expects the program to declare this itself. The scaled-screen test copies it to build the
// environment of its child process.
extern char** environ;

// Qt is not built with ThreadSanitizer: its own locks are invisible to it, so
// the posted-event lists it guards would be reported. Our code stays checked.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace mervo {
namespace {

using testing::forwardYuv;
using testing::MediaLogCapture;
using testing::maxChannelError;
using testing::settle;
using testing::solidI420;
using testing::ViewWindow;

constexpr QRgb kWhite = qRgb(255, 255, 255);
constexpr QRgb kBlack = qRgb(0, 0, 0);
constexpr QRgb kRed = qRgb(255, 0, 0);
constexpr QRgb kGreen = qRgb(0, 255, 0);
constexpr QRgb kBlue = qRgb(0, 0, 255);
// 0.1 * 255 is 25.5, so a drawing path may end on 25 or 26; isBar allows a difference of 1 for
// that reason.
constexpr int kBarGrey = 26;  // 0.1 of 255

// Unit tests draw on the CPU: Qt's offscreen platform has no OpenGL.
class NqMacOpenGLViewTest : public ::testing::Test {
 protected:
  // The switch is static and so shared by all views in the process. It has to be set before a view
  // is created, and TearDown puts it back for whatever runs next.
  void SetUp() override { NqMacOpenGLView::setOpenGLAllowed(false); }
  void TearDown() override { NqMacOpenGLView::setOpenGLAllowed(true); }
};

bool isBar(QRgb pixel) { return maxChannelError(pixel, qRgb(kBarGrey, kBarGrey, kBarGrey)) <= 1; }

TEST_F(NqMacOpenGLViewTest, InitAndDeallocLog) {
  MediaLogCapture capture;
  { auto view = std::make_shared<NqMacOpenGLView>(); }
  EXPECT_EQ(MediaLogCapture::matching("[Mac] -[NqMacOpenGLView init]").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("[Mac] NqMacOpenGLView dealloc in 1 isMainThread").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("[Mac] NqMacOpenGLView dealloc out 1 isMainThread").size(), 1u);
}

TEST_F(NqMacOpenGLViewTest, WidePictureInASquareViewIsLetterboxedWithGreyBars) {
  ViewWindow window(1000, 1000);
  ASSERT_FALSE(window.view().usesOpenGL());
  EXPECT_EQ(window.view().renderer()->viewWidth(), 1000);
  EXPECT_EQ(window.view().renderer()->viewHeight(), 1000);
  window.view().startDisplay();
  // The picture is encoded for space 3, the renderer's starting colour space, so no setColorSpace
  // call is needed before it.
  const QImage image = window.show(solidI420(1280, 720, forwardYuv(3, kWhite)), 1280, 720);
  ASSERT_EQ(image.size(), QSize(1000, 1000));
  // The picture is 562.5 pixels high from 218.75: rows whose centre lies inside.
  int firstPicture = -1;
  int lastPicture = -1;
  // The picture spans 218.75 to 781.25. Row 218 has its centre at 218.5, outside, and row 219 at
  // 219.5, inside; at the lower end 780.5 is inside and 781.5 is not. That gives rows 219 to 780.
  for (int y = 0; y < 1000; ++y) {
    const QRgb left = image.pixel(0, y);
    const QRgb right = image.pixel(999, y);
    // Both edges must be grey for a row to count as a bar. A row with grey on one side only goes
    // on to the white checks and fails there.
    if (isBar(left) && isBar(right)) continue;
    EXPECT_LE(maxChannelError(left, kWhite), 2) << "row " << y;
    EXPECT_LE(maxChannelError(right, kWhite), 2) << "row " << y;
    if (firstPicture < 0) firstPicture = y;
    lastPicture = y;
  }
  EXPECT_EQ(firstPicture, 219);
  EXPECT_EQ(lastPicture, 780);
  EXPECT_TRUE(isBar(image.pixel(500, 0)));
  EXPECT_TRUE(isBar(image.pixel(500, 218)));
  EXPECT_TRUE(isBar(image.pixel(500, 781)));
  EXPECT_TRUE(isBar(image.pixel(500, 999)));
}

// The scale factor is fixed when the application starts: the check runs in
// a child of this binary on a screen scaled by 2.
TEST_F(NqMacOpenGLViewTest, DrawsInDevicePixelsOnAScaledScreen) {
  const char* scale = std::getenv("QT_SCALE_FACTOR");
  // The variable doubles as the marker that tells child from parent. The child finds it set to 2
  // and goes straight to the drawing checks, so it doesn't start another child.
  if (!scale || std::string(scale) != "2") {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      // 16 is the length of "QT_SCALE_FACTOR=". An inherited entry is left out so that the child
      // gets exactly one value for the name.
      if (std::strncmp(*e, "QT_SCALE_FACTOR=", 16) != 0) environment.emplace_back(*e);
    }
    environment.emplace_back("QT_SCALE_FACTOR=2");
    std::vector<char*> envp;
    // These pointers lead into the strings of environment, so that vector must not change from
    // here until the spawn. The list has to end with a null pointer, as does argv.
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The filter limits the child to this one test. It is a non-const string because argv takes
    // char*, not const char*.
    std::string filter = "--gtest_filter=NqMacOpenGLViewTest.DrawsInDevicePixelsOnAScaledScreen";
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter.data(), nullptr};
    pid_t child = -1;
    // posix_spawn returns zero or an error number; it does not report failure through -1 and
    // errno.
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so this comes before the status is read. A
    // failed check in the child makes its test run exit with a nonzero status, which fails the
    // parent as well.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent stops here, since its own application does not have the scale factor the checks
    // below rely on.
    return;
  }
  // 500 logical units at a scale of 2 make 1000 device pixels. The picture band is therefore the
  // same 219 to 780 as in the unscaled test of a 1000 x 1000 view.
  ViewWindow window(500, 500);
  ASSERT_DOUBLE_EQ(window.view().widget()->devicePixelRatioF(), 2.0);
  EXPECT_EQ(window.view().renderer()->viewWidth(), 1000);
  EXPECT_EQ(window.view().renderer()->viewHeight(), 1000);
  window.view().startDisplay();
  const QImage image = window.show(solidI420(1280, 720, forwardYuv(3, kWhite)), 1280, 720);
  ASSERT_EQ(image.size(), QSize(1000, 1000));
  EXPECT_TRUE(isBar(image.pixel(500, 218)));
  EXPECT_LE(maxChannelError(image.pixel(500, 219), kWhite), 2);
  EXPECT_LE(maxChannelError(image.pixel(500, 780), kWhite), 2);
  EXPECT_TRUE(isBar(image.pixel(500, 781)));
}

TEST_F(NqMacOpenGLViewTest, A4KPictureGrowsTheStagingBufferAndIsDrawn) {
  ViewWindow window(384, 216);
  window.view().startDisplay();
  const QRgb green = qRgb(0, 255, 0);
  const QImage image = window.show(solidI420(3840, 2160, forwardYuv(3, green)), 3840, 2160);
  EXPECT_EQ(window.view().renderer()->length(), 12441600);
  EXPECT_LE(maxChannelError(image.pixel(192, 108), green), 2);
  // View and picture are both 16:9, so there are no bars and even the last pixel belongs to the
  // picture.
  EXPECT_LE(maxChannelError(image.pixel(383, 215), green), 2);
}

TEST_F(NqMacOpenGLViewTest, ColourAnchorsReadBackInEverySpace) {
  struct Anchor {
    const char* name;
    QRgb rgb;
  };
  const Anchor anchors[] = {{"white", kWhite}, {"black", kBlack}, {"red", kRed}, {"green", kGreen}, {"blue", kBlue}};
  const char* spaces[] = {"BT.601 full", "BT.601 limited", "BT.709 full", "BT.709 limited"};
  ViewWindow window(64, 36);
  window.view().startDisplay();
  for (int space = 0; space < 4; ++space) {
    // The space is changed while the view is running and must hold for the next picture drawn. The
    // index passed here and to forwardYuv must agree, otherwise the picture is decoded with other
    // coefficients than it was encoded with.
    window.view().setColorSpace(space);
    int worst = 0;
    for (const Anchor& anchor : anchors) {
      const QImage image = window.show(solidI420(64, 36, forwardYuv(space, anchor.rgb)), 64, 36);
      const int error = maxChannelError(image.pixel(32, 18), anchor.rgb);
      // The worst error per space is only printed; the limit of 2 is checked for each anchor on
      // its own.
      worst = std::max(worst, error);
      EXPECT_LE(error, 2) << spaces[space] << " " << anchor.name;
    }
    std::printf("raster %s: max error %d\n", spaces[space], worst);
  }
}

TEST_F(NqMacOpenGLViewTest, ColourSpaceSetBeforeTheFirstDrawIsInForceForIt) {
  ViewWindow window(64, 36);
  // Space 2 differs from the starting value 3, and startDisplay must leave it as set.
  window.view().setColorSpace(2);
  window.view().startDisplay();
  const QImage image = window.show(solidI420(64, 36, forwardYuv(2, kRed)), 64, 36);
  EXPECT_LE(maxChannelError(image.pixel(32, 18), kRed), 2);
}

TEST_F(NqMacOpenGLViewTest, TheLatestStagedPictureIsTheOneDrawn) {
  ViewWindow window(64, 36);
  window.view().startDisplay();
  const auto red = solidI420(64, 36, forwardYuv(3, kRed));
  const auto blue = solidI420(64, 36, forwardYuv(3, kBlue));
  // Two offers before the GUI thread gets to paint: one paint, the last picture.
  window.view().displayI420(red.data(), 64, 36, static_cast<int32_t>(red.size()));
  window.view().displayI420(blue.data(), 64, 36, static_cast<int32_t>(blue.size()));
  // Both offers were made on this thread without processing events in between, so the painting
  // happens only now, when the second picture has replaced the first in staging.
  settle();
  EXPECT_LE(maxChannelError(window.view().grabFrame().pixel(32, 18), kBlue), 2);
}

TEST_F(NqMacOpenGLViewTest, APictureOfferedWhileReshapingIsDroppedAndTheNextDrawn) {
  ViewWindow window(64, 36);
  window.view().startDisplay();
  const auto green = solidI420(64, 36, forwardYuv(3, kGreen));
  const auto blue = solidI420(64, 36, forwardYuv(3, kBlue));
  window.show(green, 64, 36);
  // Remembered so that the refusal can be seen directly: an accepted picture would change the
  // generation, whatever is on screen.
  const uint64_t staged = window.view().renderer()->stagedGeneration();

  window.view().setReshaping(true);
  window.view().displayI420(blue.data(), 64, 36, static_cast<int32_t>(blue.size()));
  settle();
  EXPECT_EQ(window.view().renderer()->stagedGeneration(), staged);
  window.view().setReshaping(false);
  // The green picture staged before the reshape is still there to be drawn. Refusing a picture
  // does not clear the earlier one.
  EXPECT_LE(maxChannelError(window.view().grabFrame().pixel(32, 18), kGreen), 2);

  EXPECT_LE(maxChannelError(window.show(blue, 64, 36).pixel(32, 18), kBlue), 2);
}

TEST_F(NqMacOpenGLViewTest, AfterTheWindowClosesPicturesAreDroppedUntilStartDisplay) {
  MediaLogCapture capture;
  ViewWindow window(64, 36);
  window.view().startDisplay();
  const auto green = solidI420(64, 36, forwardYuv(3, kGreen));
  const auto red = solidI420(64, 36, forwardYuv(3, kRed));
  window.show(green, 64, 36);

  // Closing the window must stop the view without a call to stopDisplay. The unchanged generation
  // below shows that red is refused before staging, not merely left undrawn.
  window.window()->close();
  settle();
  EXPECT_FALSE(window.view().running());
  EXPECT_EQ(MediaLogCapture::matching("[Mac] -[NqMacOpenGLView windowWillClose:] sink need stop").size(), 1u);
  const uint64_t staged = window.view().renderer()->stagedGeneration();
  window.view().displayI420(red.data(), 64, 36, static_cast<int32_t>(red.size()));
  settle();
  EXPECT_EQ(window.view().renderer()->stagedGeneration(), staged);

  window.window()->show();
  // Showing the window again is not what this test relies on to resume; running is set again by
  // startDisplay.
  window.view().startDisplay();
  EXPECT_LE(maxChannelError(window.show(red, 64, 36).pixel(32, 18), kRed), 2);
}

// A window that refuses to close (the meeting window asks first) stays
// open, and so does the picture in it.
TEST_F(NqMacOpenGLViewTest, ACloseTheWindowRefusesLeavesTheViewRunning) {
  class RefusingWindow final : public QWidget {
   protected:
    // Ignoring the event makes close() return false and leaves the window visible. The view must
    // therefore act on a close that really happened, not on the request.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
  };
  MediaLogCapture capture;
  RefusingWindow window;
  window.resize(64, 36);
  auto view = std::make_shared<NqMacOpenGLView>();
  view->widget()->setParent(&window);
  view->widget()->setGeometry(0, 0, 64, 36);
  window.show();
  settle();
  view->startDisplay();

  EXPECT_FALSE(window.close());
  settle();
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(view->running());
  EXPECT_TRUE(MediaLogCapture::matching("[Mac] -[NqMacOpenGLView windowWillClose:] sink need stop").empty());
  const auto red = solidI420(64, 36, forwardYuv(3, kRed));
  view->displayI420(red.data(), 64, 36, static_cast<int32_t>(red.size()));
  settle();
  EXPECT_LE(maxChannelError(view->grabFrame().pixel(32, 18), kRed), 2);
  // Releases the view while its parent window still exists, then processes what that left pending
  // before the window is destroyed.
  view.reset();
  settle();
}

// A resize clears the drawable to the bars' grey; a stopped view draws
// nothing new into it.
TEST_F(NqMacOpenGLViewTest, AStoppedViewResizedShowsOnlyGrey) {
  ViewWindow window(64, 36);
  window.view().startDisplay();
  window.show(solidI420(64, 36, forwardYuv(3, kRed)), 64, 36);
  window.view().stopDisplay();
  // Both sizes are 16:9, so a drawn picture would fill the view without bars. Grey at (10, 10) and
  // in the centre can therefore come only from the clearing.
  window.resize(128, 72);
  const QImage image = window.view().grabFrame();
  ASSERT_EQ(image.size(), QSize(128, 72));
  EXPECT_TRUE(isBar(image.pixel(10, 10)));
  EXPECT_TRUE(isBar(image.pixel(64, 36)));
}

// The view has to tell its own window's close from that of an unrelated one in the same
// application.
TEST_F(NqMacOpenGLViewTest, ACloseOfAnotherWindowLeavesTheViewRunning) {
  ViewWindow window(64, 36);
  window.view().startDisplay();
  QWidget other;
  other.show();
  other.close();
  settle();
  EXPECT_TRUE(window.view().running());
}

TEST_F(NqMacOpenGLViewTest, SampleCounterLogsEveryHundredthAndWraps) {
  MediaLogCapture capture;
  auto view = std::make_shared<NqMacOpenGLView>();
  const uint8_t byte = 0;
  // The view was never started and the picture is empty, yet the calls are counted: counting and
  // logging come before the decision to drop. The value is logged before it is raised, so 201
  // calls log at 0, 100 and 200.
  for (int i = 0; i < 201; ++i) view->displayI420(&byte, 0, 0, 0);
  const auto lines =
      MediaLogCapture::matching("[Mac] -[NqMacOpenGLView displayI420:frameWidth:frameHeight:length:]");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].message,
            "[Mac] -[NqMacOpenGLView displayI420:frameWidth:frameHeight:length:] 0 running:0 reshaping:0");
  EXPECT_NE(lines[1].message.find("] 100 running"), std::string::npos);

  // The counter may reach 200000000 itself; the next call takes it to 0. Starting one lower shows
  // that the limit is still a valid value.
  view->setSampleCount(200000000);
  view->displayI420(&byte, 0, 0, 0);
  EXPECT_EQ(view->sampleCount(), 0);
  view->setSampleCount(199999999);
  view->displayI420(&byte, 0, 0, 0);
  EXPECT_EQ(view->sampleCount(), 200000000);
}

TEST_F(NqMacOpenGLViewTest, StartAndStopResetTheCountersAndLog) {
  MediaLogCapture capture;
  ViewWindow window(64, 36);
  window.view().setSampleCount(55);
  // Values other than zero are planted before the start, and again before the stop, so that a
  // reset can be told from a counter that was never touched.
  window.view().renderer()->setReshapeCount(7);
  window.view().startDisplay();
  EXPECT_TRUE(window.view().running());
  EXPECT_EQ(window.view().sampleCount(), 0);
  EXPECT_EQ(window.view().renderer()->reshapeCount(), 0);
  window.view().setSampleCount(55);
  window.view().stopDisplay();
  EXPECT_FALSE(window.view().running());
  EXPECT_EQ(window.view().sampleCount(), 0);
  EXPECT_EQ(MediaLogCapture::matching("[Mac] -[NqMacOpenGLView startDisplay]").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("[Mac] -[NqMacOpenGLView stopDisplay]").size(), 1u);
}

TEST_F(NqMacOpenGLViewTest, ReshapeFollowsTheSizeAndCountsModuloTwentyOne) {
  ViewWindow window(64, 36);
  window.view().startDisplay();
  // Created after the start so that the lines from building and first sizing the window are not
  // counted. startDisplay has also set the reshape count to 0, which the arithmetic below depends
  // on.
  MediaLogCapture capture;
  // The size differs on each pass, from 100 x 50 to 121 x 71, so that no resize is skipped as
  // unchanged.
  for (int i = 0; i < 22; ++i) window.resize(100 + i, 50 + i);
  EXPECT_EQ(window.view().renderer()->viewWidth(), 121);
  EXPECT_EQ(window.view().renderer()->viewHeight(), 71);
  // 22 reshapes from 0: the counter ran 0..20, wrapped to 0 and is 1 now.
  EXPECT_EQ(window.view().renderer()->reshapeCount(), 1);
  // Logged for the first two of every 21.
  EXPECT_EQ(MediaLogCapture::matching("[Mac] -[NqMacOpenGLView reshape]").size(), 3u);
  const auto sizes = MediaLogCapture::matching("[Mac] -[NqMacOpenGLView reshapeImple]");
  // The view logs while the count is 0 or 1: at the 1st, 2nd and 22nd reshape. That is why the
  // third line carries the last size, 121 71.
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes[0].message, "[Mac] -[NqMacOpenGLView reshapeImple] 100 50");
  EXPECT_EQ(sizes[2].message, "[Mac] -[NqMacOpenGLView reshapeImple] 121 71");
  // The renderer logs only at a count of 0, so the 2nd reshape is missing here and two lines
  // remain.
  EXPECT_EQ(MediaLogCapture::matching("[Mac] -[NqMacOpenGLRenderer resetSize:]").size(), 2u);
}

TEST_F(NqMacOpenGLViewTest, AViewWhoseWidgetWentWithItsParentStagesButDoesNotDraw) {
  auto view = std::make_shared<NqMacOpenGLView>();
  auto parent = std::make_unique<QWidget>();
  view->widget()->setParent(parent.get());
  parent->show();
  view->startDisplay();
  EXPECT_TRUE(view->hasSuperview());
  // Qt deletes a widget along with its parent, so the widget is gone while the view object lives
  // on and must notice it.
  parent.reset();
  EXPECT_FALSE(view->hasSuperview());
  const auto red = solidI420(64, 36, forwardYuv(3, kRed));
  view->displayI420(red.data(), 64, 36, static_cast<int32_t>(red.size()));
  settle();
  // Staging needs only the renderer, so the picture is accepted although there is no widget to
  // draw it in.
  EXPECT_EQ(view->renderer()->videoWidth(), 64);
  // Placed again: a new widget.
  QWidget another;
  // Asking for the widget creates one if the old one was deleted. A QWidget pointer kept from
  // before the parent's deletion must not be used again.
  QWidget* widget = view->widget();
  ASSERT_NE(widget, nullptr);
  widget->setParent(&another);
  EXPECT_TRUE(view->hasSuperview());
}

TEST_F(NqMacOpenGLViewTest, AScreenChangeLogsTheScaleFactorAndReshapes) {
  ViewWindow window(64, 36);
  window.view().startDisplay();
  MediaLogCapture capture;
  // Called directly, with the size unchanged: the screen change alone must cause the reshape. At a
  // scale of 1 the 64 x 36 view is also 64 x 36 device pixels.
  window.view().windowChangeScreen();
  EXPECT_EQ(MediaLogCapture::matching("[Mac] windowChangeScreen scale factor:  1.000000").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("[Mac] -[NqMacOpenGLView reshapeImple] 64 36").size(), 1u);
  EXPECT_EQ(window.view().renderer()->reshapeCount(), 1);
}

TEST_F(NqMacOpenGLViewTest, AViewReleasedOffTheGuiThreadDeletesItsWidgetThere) {
  auto view = std::make_shared<NqMacOpenGLView>();
  QPointer<QWidget> widget = view->widget();
  // The lambda takes over the only reference, so the view's destructor runs on the worker; join()
  // makes sure it has finished before the widget is looked at.
  std::thread([v = std::move(view)]() mutable { v.reset(); }).join();
  // Qt widgets may be destroyed only on the GUI thread, so the widget must outlive the view until
  // this thread processes events. QPointer turns null by itself once that has happened.
  ASSERT_FALSE(widget.isNull());
  settle();
  EXPECT_TRUE(widget.isNull());
}

// Frames from a worker thread while the GUI thread resizes, stops and starts
// the view: no lost lock, nothing torn (checked under ThreadSanitizer).
TEST_F(NqMacOpenGLViewTest, PicturesFromAWorkerWhileTheViewIsResizedAndRestarted) {
  constexpr int kPictures = 3000;
  ViewWindow window(64, 36);
  window.view().startDisplay();
  std::atomic<int> offered{0};
  std::thread worker([&] {
    const auto a = solidI420(64, 36, forwardYuv(3, kRed));
    const auto b = solidI420(128, 72, forwardYuv(3, kBlue));
    for (int i = 0; i < kPictures; ++i) {
      // Odd passes send 64 x 36 and even ones 128 x 72, so staging keeps switching between two
      // sizes and lengths. w * 9 / 16 gives the matching height of 36 or 72.
      const auto& picture = i % 2 ? a : b;
      const int w = i % 2 ? 64 : 128;
      window.view().displayI420(picture.data(), w, w * 9 / 16, static_cast<int32_t>(picture.size()));
      offered.store(i + 1);
    }
  });
  // Only Qt's own event processing here: waiting for an idle main queue
  // would never end while the worker keeps posting draws.
  for (int i = 0; i < 30 || offered.load() < kPictures; ++i) {
    QWidget* widget = window.view().widget();
    window.window()->resize(64 + i % 30 * 4, 36 + i % 30 * 2);
    widget->setGeometry(0, 0, 64 + i % 30 * 4, 36 + i % 30 * 2);
    if (i % 5 == 0) {
      // Stop and start come as a pair on this thread, so the loop cannot leave the view stopped.
      // The running check after the loop relies on that.
      window.view().stopDisplay();
      window.view().startDisplay();
    }
    QApplication::processEvents();
  }
  // The join comes before settle(), which waits for the queue to run empty and needs the worker to
  // have stopped posting. It also ends the worker's use of window and offered, which it holds by
  // reference.
  worker.join();
  settle();
  EXPECT_TRUE(window.view().running());
  // A loaded machine may have run the whole burst while the view was
  // reshaping: after the storm, a picture from a worker still gets staged.
  std::thread([&] {
    const auto picture = solidI420(64, 36, forwardYuv(3, kRed));
    window.view().displayI420(picture.data(), 64, 36, static_cast<int32_t>(picture.size()));
  }).join();
  settle();
  // Only a generation above zero is asked for, since how many pictures of the burst were accepted
  // depends on timing.
  EXPECT_GT(window.view().renderer()->stagedGeneration(), 0u);
}

}  // namespace
}  // namespace mervo
