#include "vesmo/branch/system_wrappers/rw_lock_wrapper.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesmo {
namespace {

// What the threads of a test did, and a way to wait for it.
class Record {
 public:
  explicit Record(RWLockWrapper& lock) {
    lock.SetWaitObserverForTesting([this](bool exclusive) {
      std::lock_guard<std::mutex> guard(mutex_);
      ++(exclusive ? exclusive_waits_ : shared_waits_);
      cond_.notify_all();
    });
  }
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> guard(mutex_);
    order_.push_back(event);
    cond_.notify_all();
  }
  // Waits until the lock has seen that many waiting requests, or until
  // something got the lock.
  void AwaitWaits(int exclusive, int shared) {
    std::unique_lock<std::mutex> guard(mutex_);
    cond_.wait(guard,
               [&] { return (exclusive_waits_ >= exclusive && shared_waits_ >= shared) || !order_.empty(); });
  }
  std::vector<std::string> order() {
    std::lock_guard<std::mutex> guard(mutex_);
    return order_;
  }
  int shared_waits() {
    std::lock_guard<std::mutex> guard(mutex_);
    return shared_waits_;
  }
  std::mutex mutex_;
  std::condition_variable cond_;

 private:
  int exclusive_waits_ = 0;
  int shared_waits_ = 0;
  std::vector<std::string> order_;
};

TEST(RWLockWrapper, WaitingWriterBlocksNewReadersAndGoesFirst) {
  RWLockWrapper lock;
  Record record(lock);
  lock.AcquireLockShared();
  std::thread writer([&] {
    WriteLockScoped hold(lock);
    record.Add("writer");
  });
  record.AwaitWaits(1, 0);
  std::thread reader([&] {
    ReadLockScoped hold(lock);
    record.Add("reader");
  });
  record.AwaitWaits(1, 1);
  // The new reader waits behind the writer although only readers hold the lock.
  EXPECT_EQ(record.order(), std::vector<std::string>());
  EXPECT_EQ(record.shared_waits(), 1);
  // The last reader leaving wakes the writer; the writer leaving wakes the reader.
  lock.ReleaseLockShared();
  writer.join();
  reader.join();
  EXPECT_EQ(record.order(), (std::vector<std::string>{"writer", "reader"}));
}

TEST(RWLockWrapper, ExclusiveReleaseWakesOneWriterThenAllReaders) {
  RWLockWrapper lock;
  Record record(lock);
  int holding_readers = 0;
  lock.AcquireLockExclusive();
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      ReadLockScoped hold(lock);
      record.Add("reader");
      // Both readers hold the lock at the same time: they were woken together.
      std::unique_lock<std::mutex> guard(record.mutex_);
      ++holding_readers;
      record.cond_.notify_all();
      record.cond_.wait(guard, [&] { return holding_readers == 2; });
    });
  }
  record.AwaitWaits(0, 2);
  std::thread writer([&] {
    WriteLockScoped hold(lock);
    record.Add("writer");
  });
  record.AwaitWaits(1, 2);
  EXPECT_EQ(record.order(), std::vector<std::string>());
  lock.ReleaseLockExclusive();
  writer.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(record.order(), (std::vector<std::string>{"writer", "reader", "reader"}));
}

}  // namespace
}  // namespace vesmo
