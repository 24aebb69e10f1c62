/*
 * Drives an NqMacRenderTyper, directly or through a MacRenderSink, and checks where its OpenGL
 * view sits, whether it runs, which sizes it reports and what it logs. The test's own thread is
 * the GUI thread, and work posted to it waits until runMainQueueUntilIdle(), so a check placed
 * before that call sees the state before the posted work and one placed after it sees the result.
 * Control-thread calls are made on a std::thread that is joined before the queue is drained, which
 * fixes the order of events. The usual path is bind a content view, start, drain, then act and
 * check.
 */
#include "mervo/modules/sink/mac/nq_mac_render_typer.h"

#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/sink/mac/mac_render_sink.h"
#include "mervo/modules/sink/mac/nq_mac_opengl_renderer.h"
#include "mervo/modules/sink/mac/nq_mac_opengl_view.h"
#include "mervo/modules/sink/mac/render/render_test_support.h"
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace mervo {
namespace {

using testing::I420Image;
using testing::MediaLogCapture;
using platform::dispatch::runMainQueueUntilIdle;

// Gives each test a fresh typer and a 640x360 content view that are not yet bound to each other.
// Tests bind them with setSinkView(), because several need the state before binding.
class NqMacRenderTyperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_ = std::make_unique<QWidget>();
    content_->resize(640, 360);
    typer_ = std::make_shared<NqMacRenderTyper>();
  }
  void TearDown() override {
    // Blocks a test left in the queue run while the typer and the content view still exist.
    runMainQueueUntilIdle();
    typer_.reset();
    // Whatever the release of the typer posted runs before the content view, the parent of the
    // view's widget, is deleted.
    runMainQueueUntilIdle();
    content_.reset();
    runMainQueueUntilIdle();
  }
  // The callback is swapped under the typer's lock. The tests that use it start and offer pictures
  // on the GUI thread and read reported_ there too, so the vector has no lock of its own.
  void installRecorder() {
    typer_->lock();
    typer_->setCallBack([this](double width, double height) { reported_.emplace_back(width, height); });
    typer_->unlock();
  }
  // The OpenGL view's widget is a child of the content view.
  bool placed() {
    // hasSuperview() is asked first, so a detached view is not asked for its widget's parent.
    auto view = typer_->openGLView();
    return view->hasSuperview() && view->widget()->parentWidget() == content_.get();
  }
  // Passes the start of the whole packed picture, not just the luma: a 640x360 picture has 230400
  // + 2 * 57600 = 345600 bytes.
  void offer(const I420Image& picture) {
    typer_->displayI420(picture.y(), picture.width, picture.height, static_cast<int32_t>(picture.bytes.size()));
  }

  // A test may reset this early to play a released content view; the reset in TearDown() then
  // finds it empty and does nothing.
  std::unique_ptr<QWidget> content_;
  std::shared_ptr<NqMacRenderTyper> typer_;
  // Sizes passed to the callback, in call order, width first.
  std::vector<std::pair<double, double>> reported_;
};

TEST_F(NqMacRenderTyperTest, StartWithoutContentViewLogsAnErrorAndTheSinkStillStarts) {
  MediaLogCapture capture(kLogInfo);
  // This sink brings its own typer, so the fixture's typer_ plays no part here, and no window is
  // set before the start.
  MacRenderSink sink;
  EXPECT_TRUE(sink.Start().ok());
  EXPECT_EQ(sink.getState(), MediaState::Started);
  const auto lines = MediaLogCapture::matching("[Mac] start without contentView");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogError);
  // Drained before the check, so a start that was merely queued would show up as a running view.
  runMainQueueUntilIdle();
  EXPECT_FALSE(sink.transfer()->typer()->openGLView()->running());
}

TEST_F(NqMacRenderTyperTest, StartPlacesTheViewOverTheContentViewAndRunsIt) {
  // Installed before the binding, so the single report expected below covers binding and start
  // together: 640x360 comes once, not once for each.
  installRecorder();
  typer_->setSinkView(content_.get());
  runMainQueueUntilIdle();
  EXPECT_EQ(typer_->start(), 0);
  runMainQueueUntilIdle();
  auto view = typer_->openGLView();
  EXPECT_TRUE(view->running());
  EXPECT_TRUE(placed());
  EXPECT_EQ(view->widget()->geometry(), QRect(0, 0, 640, 360));
  // content_ is never shown, so isVisible() would be false here; isVisibleTo() asks whether the
  // widget would appear if its parent did.
  EXPECT_TRUE(view->widget()->isVisibleTo(content_.get()));
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0], std::make_pair(640.0, 360.0));
}

TEST_F(NqMacRenderTyperTest, SecondStartLogsThatTheViewIsRunningAndChangesNothing) {
  typer_->setSinkView(content_.get());
  typer_->start();
  runMainQueueUntilIdle();
  // Installed after the first layout has run, so a report can come only from the second start.
  installRecorder();
  MediaLogCapture capture(kLogInfo);
  // A repeated start counts as success for the caller, although it is logged at error level.
  EXPECT_EQ(typer_->start(), 0);
  runMainQueueUntilIdle();
  const auto lines = MediaLogCapture::matching("[Mac] start when _openGLView is running");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogError);
  EXPECT_TRUE(reported_.empty()) << "no second layout";
}

TEST_F(NqMacRenderTyperTest, StopOffTheGuiThreadReturnsAtOnceAndTheViewStopsOnTheGuiThread) {
  typer_->setSinkView(content_.get());
  typer_->start();
  runMainQueueUntilIdle();
  auto view = typer_->openGLView();
  // Starts at -1 so that the 0 checked below must come from stop().
  int32_t result = -1;
  std::thread control([&] { result = typer_->stop(); });
  control.join();
  EXPECT_EQ(result, 0);
  // The queue has not been drained since the stop, so the view must still be as the start left it.
  EXPECT_TRUE(view->running()) << "nothing touched the view off the GUI thread";
  EXPECT_TRUE(placed());
  runMainQueueUntilIdle();
  EXPECT_FALSE(view->running());
  EXPECT_FALSE(view->hasSuperview());
}

TEST_F(NqMacRenderTyperTest, StopOnTheGuiThreadStopsAndRemovesAtOnceAndAStartPlacesItAgain) {
  typer_->setSinkView(content_.get());
  typer_->start();
  runMainQueueUntilIdle();
  // No drain follows before the checks: on the GUI thread stop() has to take effect before it
  // returns.
  EXPECT_EQ(typer_->stop(), 0);
  auto view = typer_->openGLView();
  EXPECT_FALSE(view->running());
  EXPECT_FALSE(view->hasSuperview());
  typer_->start();
  runMainQueueUntilIdle();
  EXPECT_TRUE(view->running());
  EXPECT_TRUE(placed());
}

TEST_F(NqMacRenderTyperTest, ResizedContentViewIsReportedOnceWithTheNextPicture) {
  installRecorder();
  typer_->setSinkView(content_.get());
  typer_->start();
  runMainQueueUntilIdle();
  // Drops the report made by the start's own layout, leaving those caused by pictures.
  reported_.clear();
  const I420Image picture = I420Image::pattern(640, 360);
  // The bounds are still the stored 640x360, so this picture has nothing to report.
  offer(picture);
  runMainQueueUntilIdle();
  EXPECT_TRUE(reported_.empty()) << "the size did not change";
  content_->resize(800, 450);
  EXPECT_TRUE(reported_.empty()) << "only a picture reports the size";
  offer(picture);
  runMainQueueUntilIdle();
  // The picture before this one already stored 800x450, so this one finds no change and the count
  // stays at one.
  offer(picture);
  runMainQueueUntilIdle();
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0], std::make_pair(800.0, 450.0));
  EXPECT_EQ(typer_->lastWidth(), 800);
  EXPECT_EQ(typer_->lastHeight(), 450);
  EXPECT_EQ(typer_->openGLView()->widget()->size(), QSize(640, 360)) << "the view keeps its size until a new start";
}

TEST_F(NqMacRenderTyperTest, PicturesAreDroppedWhileTheViewIsStoppedOrReshaping) {
  installRecorder();
  typer_->setSinkView(content_.get());
  runMainQueueUntilIdle();
  // The binding stored 640x360, so a picture that got through now would report 800x450; an empty
  // list therefore proves the drop.
  content_->resize(800, 450);
  const I420Image picture = I420Image::pattern(640, 360);
  offer(picture);  // no view yet
  runMainQueueUntilIdle();
  EXPECT_TRUE(reported_.empty());
  typer_->start();
  runMainQueueUntilIdle();
  // The start laid the view out and reported; that entry must not be counted below.
  reported_.clear();
  auto view = typer_->openGLView();
  // Changes the size again, so that here too a picture that was not dropped would leave a report.
  content_->resize(320, 180);
  view->setReshaping(true);
  offer(picture);
  runMainQueueUntilIdle();
  EXPECT_TRUE(reported_.empty());
  view->setReshaping(false);
  // The dropped picture did not update the stored size, so the change to 320x180 is still there to
  // be reported, once.
  offer(picture);
  runMainQueueUntilIdle();
  EXPECT_EQ(reported_.size(), 1u);
}

TEST_F(NqMacRenderTyperTest, ColourSpaceSetBeforeTheViewExistsReachesItWhenItIsMade) {
  typer_->setColorSpace(1);
  typer_->setSinkView(content_.get());
  typer_->start();
  runMainQueueUntilIdle();
  EXPECT_EQ(typer_->openGLView()->renderer()->colorSpace(), 1);
}

TEST_F(NqMacRenderTyperTest, ColourSpaceSetToTheCurrentValueIsNotPassedOn) {
  auto view = typer_->openGLView();
  // Set on the view directly, past the typer, so the two disagree: the typer still holds its
  // initial 3. If the call below were passed on, the renderer would read 3 instead of 0.
  view->setColorSpace(0);
  typer_->setColorSpace(3);
  runMainQueueUntilIdle();
  EXPECT_EQ(view->renderer()->colorSpace(), 0);
}

TEST_F(NqMacRenderTyperTest, ColourSpaceSetFromTheControlThreadReachesTheViewOnTheGuiThread) {
  // Fetched on the GUI thread first, so the control thread changes the colour space of a view that
  // already exists.
  auto view = typer_->openGLView();
  std::thread control([&] { typer_->setColorSpace(2); });
  control.join();
  runMainQueueUntilIdle();
  EXPECT_EQ(view->renderer()->colorSpace(), 2);
}

TEST_F(NqMacRenderTyperTest, LayoutWithoutContentViewRefuses) {
  MediaLogCapture capture(kLogInfo);
  EXPECT_EQ(typer_->layoutRenderView(), -1);
  EXPECT_EQ(MediaLogCapture::matching("[Mac] -[NqMacRenderTyper layoutRenderView] !_contentView is nil").size(), 1u);
}

TEST_F(NqMacRenderTyperTest, SetSinkViewStoresTheBoundsOnTheGuiThread) {
  std::thread control([&] { typer_->setSinkView(content_.get()); });
  control.join();
  // Checked before the drain: the content view is stored at once on the calling thread, while its
  // bounds are read later on the GUI thread.
  EXPECT_EQ(typer_->contentView().data(), content_.get());
  runMainQueueUntilIdle();
  EXPECT_EQ(typer_->lastWidth(), 640);
  EXPECT_EQ(typer_->lastHeight(), 360);
}

// Window, then start, both from the control thread before the GUI thread
// ran anything: the start finds the content view.
TEST_F(NqMacRenderTyperTest, StartRightAfterBindingFromTheControlThreadShowsTheView) {
  MacRenderSink sink;
  MediaLogCapture capture(kLogInfo);
  std::thread control([&] {
    sink.SetRenderWindow(content_.get());
    EXPECT_TRUE(sink.Start().ok());
  });
  control.join();
  runMainQueueUntilIdle();
  EXPECT_TRUE(MediaLogCapture::matching("[Mac] start without contentView").empty());
  auto view = sink.transfer()->typer()->openGLView();
  EXPECT_TRUE(view->running());
  EXPECT_EQ(view->widget()->parentWidget(), content_.get());
  EXPECT_EQ(sink.transfer()->winWidth(), 640);
  EXPECT_EQ(sink.transfer()->winHeight(), 360);
  // The sink is a local and goes before TearDown(), so the view is stopped and the queue emptied
  // while both the sink and content_ exist.
  EXPECT_TRUE(sink.Stop().ok());
  runMainQueueUntilIdle();
}

// Control calls in a row off the GUI thread take effect in their order.
struct ControlOrderRow {
  // Becomes the test's name suffix, so it must be unique among the rows and hold nothing but
  // letters, digits and underscores.
  const char* name;
  bool moveToOtherView;  // Stop, SetRenderWindow(other), Start after a first start
  bool stopLast;         // Start then Stop, before the GUI thread ran anything
  bool wantRunning;
};

class NqMacRenderTyperOrderTest : public NqMacRenderTyperTest,
                                  public ::testing::WithParamInterface<ControlOrderRow> {};

TEST_P(NqMacRenderTyperOrderTest, ViewEndsInTheStateOfTheLastCall) {
  const ControlOrderRow& row = GetParam();
  // Declared before the sink, so it is destroyed after it and outlives the view that may sit
  // inside it.
  QWidget other;
  other.resize(320, 240);
  MacRenderSink sink;
  std::thread first([&] {
    sink.SetRenderWindow(content_.get());
    sink.Start();
    // Queued behind a start that has not run yet; if the two were applied out of order the view
    // would end up running.
    if (row.stopLast) sink.Stop();
  });
  first.join();
  runMainQueueUntilIdle();
  if (row.moveToOtherView) {
    // All three calls wait in the queue together, so the view has to leave content_, pick up the
    // new binding and start again within one drain.
    std::thread move([&] {
      sink.Stop();
      sink.SetRenderWindow(&other);
      sink.Start();
    });
    move.join();
    runMainQueueUntilIdle();
  }
  auto view = sink.transfer()->typer()->openGLView();
  EXPECT_EQ(view->running(), row.wantRunning);
  // The three rows give &other for the move, nullptr for start then stop, and content_ for a plain
  // start.
  QWidget* wantParent = !row.wantRunning ? nullptr : row.moveToOtherView ? &other : content_.get();
  EXPECT_EQ(view->hasSuperview() ? view->widget()->parentWidget() : nullptr, wantParent);
  if (row.moveToOtherView) { EXPECT_EQ(view->widget()->size(), QSize(320, 240)); }
  sink.Stop();
  runMainQueueUntilIdle();
}

const ControlOrderRow kControlOrderRows[] = {
    {"MovedToAnotherViewRunsThere", true, false, true},
    {"StartThenStopLeavesItStopped", false, true, false},
    {"StartAloneRuns", false, false, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, NqMacRenderTyperOrderTest, ::testing::ValuesIn(kControlOrderRows),
                         [](const ::testing::TestParamInfo<ControlOrderRow>& info) { return info.param.name; });

TEST_F(NqMacRenderTyperTest, ContentViewReleasedWhileRunningLeavesTheViewRunningButDetached) {
  typer_->setSinkView(content_.get());
  typer_->start();
  runMainQueueUntilIdle();
  auto view = typer_->openGLView();
  content_.reset();  // Qt deletes the view's widget with it
  MediaLogCapture capture(kLogInfo);
  // With the content view gone, stop() logs and still returns 0, but leaves the view marked as
  // running. The rebind tests below begin from this state.
  EXPECT_EQ(typer_->stop(), 0);
  EXPECT_EQ(MediaLogCapture::matching("[Mac] stop without contentView").size(), 1u);
  EXPECT_TRUE(view->running());
  EXPECT_FALSE(view->hasSuperview());
  const I420Image picture = I420Image::pattern(640, 360);
  // No expectation follows: the point is that a running view without a widget gets through a
  // picture and the drain.
  offer(picture);
  runMainQueueUntilIdle();
}

// The sink is then moved to a new view: the start places the detached view
// there, on the GUI thread or from the control thread.
class NqMacRenderTyperRebindTest : public NqMacRenderTyperTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NqMacRenderTyperRebindTest, StartAfterTheContentViewWasReleasedPlacesTheViewInTheNewOne) {
  const bool fromControlThread = GetParam();
  MacRenderSink sink;
  sink.SetRenderWindow(content_.get());
  ASSERT_TRUE(sink.Start().ok());
  runMainQueueUntilIdle();
  auto view = sink.transfer()->typer()->openGLView();
  content_.reset();
  EXPECT_TRUE(sink.Stop().ok());
  // The case depends on this: a start on a running view that is still placed changes nothing,
  // whereas this one is running but detached and has to be placed again.
  ASSERT_TRUE(view->running()) << "stop found no content view";
  QWidget other;
  other.resize(320, 240);
  // The same calls serve both parameter values, so the two cases differ only in the calling
  // thread.
  auto move = [&] {
    sink.SetRenderWindow(&other);
    EXPECT_TRUE(sink.Start().ok());
  };
  if (fromControlThread) {
    std::thread control(move);
    control.join();
  } else {
    move();
  }
  runMainQueueUntilIdle();
  EXPECT_TRUE(view->running());
  ASSERT_TRUE(view->hasSuperview());
  EXPECT_EQ(view->widget()->parentWidget(), &other);
  EXPECT_EQ(view->widget()->geometry(), QRect(0, 0, 320, 240));
  // other is declared after the sink and so is destroyed first; the stop and the drain come while
  // it still holds the view.
  EXPECT_TRUE(sink.Stop().ok());
  runMainQueueUntilIdle();
  EXPECT_FALSE(view->running());
}

INSTANTIATE_TEST_SUITE_P(Threads, NqMacRenderTyperRebindTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "FromTheControlThread" : "OnTheGuiThread";
                         });

// A host released off the GUI thread while its view runs: the queued stop
// holds the view, so it runs after the host is gone.
TEST_F(NqMacRenderTyperTest, HostReleasedOffTheGuiThreadStopsItsViewThroughTheQueue) {
  // Held by a shared_ptr so that the control thread can drop the last reference and run the
  // destructor there.
  auto sink = std::make_shared<MacRenderSink>();
  sink->SetRenderWindow(content_.get());
  sink->Start();
  runMainQueueUntilIdle();
  // Weak, because a strong reference held by the test would itself keep the view alive and defeat
  // the expired() checks.
  std::weak_ptr<NqMacOpenGLView> view = sink->transfer()->typer()->openGLView();
  ASSERT_TRUE(view.lock()->running());
  MediaLogCapture capture(kLogInfo);
  std::thread control([&] { sink.reset(); });
  control.join();
  // Both lines are there before the drain, so the destructor called stop() on the control thread
  // and just the work on the view was queued.
  EXPECT_EQ(MediaLogCapture::matching("[Mac] NqMacRenderTyper dealloc stop inner").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("[Mac] -[NqMacRenderTyper stop] ").size(), 1u);
  EXPECT_FALSE(view.expired()) << "the queued stop holds the view";
  runMainQueueUntilIdle();
  EXPECT_TRUE(view.expired()) << "released on the GUI thread";
  EXPECT_TRUE(content_->findChildren<QWidget*>().isEmpty()) << "the view's widget left the content view";
}

TEST_F(NqMacRenderTyperTest, PauseAndResumeOnlyLog) {
  typer_->setSinkView(content_.get());
  typer_->start();
  runMainQueueUntilIdle();
  MediaLogCapture capture(kLogInfo);
  EXPECT_EQ(typer_->pause(), 0);
  EXPECT_EQ(typer_->resume(), 0);
  EXPECT_TRUE(typer_->openGLView()->running());
  EXPECT_EQ(MediaLogCapture::matching("[Mac]  -[NqMacRenderTyper pause]").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("[Mac]  -[NqMacRenderTyper resume]").size(), 1u);
}

}  // namespace
}  // namespace mervo
