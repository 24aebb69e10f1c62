// The main queue while applications come and go: blocks posted from other
// threads while an application is being destroyed are dropped, never posted
// into the half-destroyed application. This binary has a main without an
// application of its own so the test can create and destroy them.
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace platform::dispatch {
namespace {

TEST(MainQueueShutdownTest, FirstPostsRacingAnApplicationsDestructionAreDropped) {
  constexpr int kApplications = 300;
  int argc = 1;
  char name[] = "main_queue_shutdown_test";
  char* argv[] = {name, nullptr};
  {
    // Qt's logging sets itself up on its first message; with no
    // application and several threads at once that can hang inside Qt.
    QCoreApplication app(argc, argv);
    qInfo("main queue shutdown test");
  }
  std::atomic<int> round{0};
  std::atomic<bool> stop{false};
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&] {
      int seen = 0;
      while (!stop) {
        // The first post an application gets comes while it is destroyed.
        if (round.load() == seen) {
          std::this_thread::yield();
          continue;
        }
        seen = round.load();
        for (int i = 0; i < 50; ++i) mainQueue()->async([&ran] { ran.fetch_add(1); });
      }
    });
  }
  for (int i = 1; i <= kApplications; ++i) {
    QCoreApplication app(argc, argv);
    round.store(i);
  }
  stop = true;
  for (auto& t : posters) t.join();
  // A later application gets the blocks posted to it.
  QCoreApplication app(argc, argv);
  const int before = ran.load();
  mainQueue()->async([&ran] { ran.fetch_add(1); });
  while (ran.load() == before) QCoreApplication::processEvents();
  EXPECT_EQ(ran.load(), before + 1);
}

// An object with an event of its own still queued, as a widget has: its
// destructor takes Qt's event lock to drop that event.
struct HoldsAQueuedObject {
  QObject* object = new QObject;
  void queueAnEvent() const { QCoreApplication::postEvent(object, new QEvent(QEvent::Type(QEvent::User + 7))); }
  ~HoldsAQueuedObject() { delete object; }
};

void onHang(int) {
  static const char text[] = "the application's destruction hung on a queued block\n";
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text, sizeof text - 1);
  ::_exit(3);
}

TEST(MainQueueShutdownTest, BlocksStillQueuedWhenTheApplicationGoesAreDroppedBeforeItsTeardown) {
  int argc = 1;
  char name[] = "main_queue_shutdown_test";
  char* argv[] = {name, nullptr};
  // A hang ends the test binary with a message instead of stalling the run.
  ::signal(SIGALRM, onHang);
  ::alarm(20);
  {
    QCoreApplication app(argc, argv);
    auto held = std::make_shared<HoldsAQueuedObject>();
    mainQueue()->async([held] {});
    // Posted from another thread at the last moment, as a timer fires.
    std::thread([held] { mainQueue()->async([held] {}); }).join();
    // The object's own event comes after the blocks, as a widget's update does.
    held->queueAnEvent();
    held.reset();
  }
  ::alarm(0);
  SUCCEED();
}

}  // namespace
}  // namespace platform::dispatch
