// The main queue while applications come and go: blocks posted from other
// threads while an application is being destroyed are dropped, never posted
// into the half-destroyed application. This binary has a main without an
// application of its own so the test can create and destroy them.
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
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

}  // namespace
}  // namespace platform::dispatch
