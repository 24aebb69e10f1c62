/*
 * Checks delivery order, the posting thread, changes made during a post, nested posts, repeated
 * removal and concurrent use. Apart from the default-center check, each test builds its own
 * center, so no registration carries over. Observers append to a string or list, or raise a
 * counter, and the test compares that record with the expected calls.
 */
#include "platform/foundation/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace platform::foundation {
namespace {

using nlohmann::json;

TEST(NotificationCenterTest, DefaultCenterIsOneInstance) {
  EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

TEST(NotificationCenterTest, DeliversToObserversOfTheNameInOrderOfAdding) {
  NotificationCenter center;
  std::vector<std::string> calls;
  center.addObserver("joined", [&](const Notification& n) { calls.push_back("1:" + n.userInfo.at("id").get<std::string>()); });
  center.addObserver("left", [&](const Notification&) { calls.push_back("other name"); });
  center.addObserver("joined", [&](const Notification& n) { calls.push_back("2:" + n.name); });

  // The nested braces build the JSON object {"id": "a"}, which the first observer reads back
  // through at().
  center.post("joined", {{"id", "a"}});
  EXPECT_EQ(calls, (std::vector<std::string>{"1:a", "2:joined"}));
}

TEST(NotificationCenterTest, DeliversOnThePostingThread) {
  NotificationCenter center;
  std::thread::id deliveredOn;
  center.addObserver("n", [&](const Notification&) { deliveredOn = std::this_thread::get_id(); });
  std::thread::id postedOn;
  std::thread poster([&] {
    postedOn = std::this_thread::get_id();
    center.post("n");
  });
  // Joining first orders both writes of the thread ids before the comparison below.
  poster.join();
  EXPECT_EQ(deliveredOn, postedOn);
}

// Three observers A, B, C of one name; A changes the registrations during
// the first post. Each row: what A does, who hears post 1 and post 2.
struct ChangeDuringPostCase {
  const char* name;
  // kRemoveEarlierNone passes a default-constructed token, which belongs to no registration.
  enum Action { kRemoveSelf, kRemoveLater, kRemoveEarlierNone, kAddNew } action;
  std::string firstPost;
  std::string secondPost;
};
// GoogleTest finds this overload by argument type and prints the row's name instead of its raw
// bytes.
void PrintTo(const ChangeDuringPostCase& row, std::ostream* os) { *os << row.name; }

class NotificationCenterChangeDuringPostTest : public ::testing::TestWithParam<ChangeDuringPostCase> {};

TEST_P(NotificationCenterChangeDuringPostTest, FollowsTheSnapshotRules) {
  const ChangeDuringPostCase& row = GetParam();
  NotificationCenter center;
  std::string heard;
  // The first observer captures both tokens by reference, so it sees the values assigned after its
  // own lambda was created; they are set before the first post.
  ObserverToken a, c;
  bool acted = false;
  a = center.addObserver("n", [&](const Notification&) {
    heard += "A";
    // Only the first call changes registrations, so the second post shows just what that change
    // left behind.
    if (acted) return;
    acted = true;
    switch (row.action) {
      // The post's snapshot still owns this registration, so the running lambda is not destroyed
      // by its own removal.
      case ChangeDuringPostCase::kRemoveSelf: center.removeObserver(a); break;
      case ChangeDuringPostCase::kRemoveLater: center.removeObserver(c); break;
      case ChangeDuringPostCase::kRemoveEarlierNone: center.removeObserver(ObserverToken()); break;
      case ChangeDuringPostCase::kAddNew: center.addObserver("n", [&](const Notification&) { heard += "D"; }); break;
    }
  });
  center.addObserver("n", [&](const Notification&) { heard += "B"; });
  c = center.addObserver("n", [&](const Notification&) { heard += "C"; });

  center.post("n");
  EXPECT_EQ(heard, row.firstPost);
  heard.clear();
  center.post("n");
  EXPECT_EQ(heard, row.secondPost);
}

// Take the second row: C is in the snapshot of post 1, but A sets its removed flag before its
// turn, giving "AB". In the last row D joins the list after the snapshot was copied, so post 1
// gives "ABC" and post 2 "ABCD".
const ChangeDuringPostCase kChangeCases[] = {
    {"RemovedSelfStillFinishesButMissesNextPost", ChangeDuringPostCase::kRemoveSelf, "ABC", "BC"},
    {"RemovedLaterObserverIsNotCalled", ChangeDuringPostCase::kRemoveLater, "AB", "AB"},
    {"RemovingAnInvalidTokenChangesNothing", ChangeDuringPostCase::kRemoveEarlierNone, "ABC", "ABC"},
    {"AddedObserverFirstHearsTheNextPost", ChangeDuringPostCase::kAddNew, "ABC", "ABCD"},
};

// The row names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, NotificationCenterChangeDuringPostTest, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The nested post takes the center's mutex again on the same thread, which works only because the
// outer post released it before calling observers.
TEST(NotificationCenterTest, ObserverMayPostAndSeesNestedDeliveryFirst) {
  NotificationCenter center;
  std::string heard;
  center.addObserver("outer", [&](const Notification&) {
    heard += "outer<";
    center.post("inner", {{"depth", 1}});
    heard += ">";
  });
  center.addObserver("inner", [&](const Notification& n) { heard += "inner" + n.userInfo.at("depth").dump(); });
  center.post("outer");
  EXPECT_EQ(heard, "outer<inner1>");
}

TEST(NotificationCenterTest, RemovedObserverHearsNothingAndSecondRemoveIsIgnored) {
  NotificationCenter center;
  int calls = 0;
  const ObserverToken token = center.addObserver("n", [&](const Notification&) { ++calls; });
  center.removeObserver(token);
  center.removeObserver(token);
  center.post("n");
  EXPECT_EQ(calls, 0);
  // valid() looks only at the id in the token, so it stays true after the registration is gone.
  EXPECT_TRUE(token.valid());
  EXPECT_FALSE(ObserverToken().valid());
}

TEST(NotificationCenterTest, ConcurrentAddPostRemove) {
  NotificationCenter center;
  constexpr int kThreads = 8;
  constexpr int kPosts = 500;
  // Every thread delivers to this one observer, so the counter must be atomic.
  std::atomic<int> sharedCalls{0};
  const ObserverToken shared = center.addObserver("shared", [&](const Notification&) { ++sharedCalls; });
  std::vector<std::thread> threads;
  // Plain ints are enough here: observers run on the posting thread, so each element is written by
  // one thread. The vector has its full size before any thread starts.
  std::vector<int> ownCalls(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = "own" + std::to_string(t);
      const ObserverToken own = center.addObserver(name, [&, t](const Notification&) { ++ownCalls[t]; });
      for (int i = 0; i < kPosts; ++i) {
        center.post(name);
        center.post("shared");
        // Churn on the shared name while others post to it.
        center.removeObserver(center.addObserver("shared", [](const Notification&) {}));
      }
      center.removeObserver(own);
      // This post comes after the removal and must add nothing, so the count stays at exactly
      // kPosts.
      center.post(name);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ownCalls[t], kPosts) << t;
  // The churn removes only its own tokens, so the lasting observer hears all 8 * 500 = 4000 posts.
  EXPECT_EQ(sharedCalls.load(), kThreads * kPosts);
  center.removeObserver(shared);
}

}  // namespace
}  // namespace platform::foundation
