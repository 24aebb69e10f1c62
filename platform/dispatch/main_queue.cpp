#include "platform/dispatch/main_queue.h"

#include "platform/dispatch/current_queue.h"
#include "platform/dispatch/sync_wait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <thread>

namespace platform::dispatch {

namespace {

constexpr char kMainQueueLabel[] = "main";

// Static initialisation runs on the thread that started the process.
const std::thread::id kStartThread = std::this_thread::get_id();

class MainQueue;
MainQueue& mainQueueImpl();

class MainQueue final : public Queue {
 public:
  MainQueue() : Queue(kMainQueueLabel) {}

  void async(Block block) override { post(std::move(block), nullptr); }

  void sync(Block block) override {
    if (isMainThread()) {
      detail::CurrentQueueScope mark(this, &label());
      block();
      return;
    }
    auto wait = std::make_shared<detail::SyncWait>();
    post(std::move(block), std::make_shared<Done>(wait));
    wait->wait();
  }

  void barrierAsync(Block block) override { async(std::move(block)); }
  void barrierSync(Block block) override { sync(std::move(block)); }

  bool hasPending() const { return pending_.load() > 0; }

 private:
  // Signals the waiting sync() when its event is deleted: after the block
  // ran, or when Qt discards the event.
  struct Done {
    explicit Done(std::shared_ptr<detail::SyncWait> w) : wait(std::move(w)) {}
    ~Done() { wait->signal(); }
    std::shared_ptr<detail::SyncWait> wait;
  };

  // One posted event per block: Qt keeps posted events in order and owns
  // the event from the post on, so the posting thread never touches it again.
  class BlockEvent final : public QEvent {
   public:
    BlockEvent(Block b, std::shared_ptr<Done> d) : QEvent(QEvent::User), block(std::move(b)), done(std::move(d)) {}
    Block block;
    std::shared_ptr<Done> done;
  };

  // Lives on the main thread and runs the blocks posted to it.
  class Receiver final : public QObject {
   public:
    explicit Receiver(MainQueue& queue) : queue_(queue) {}
    bool event(QEvent* e) override {
      // Pairs with the release in post(): Qt's own locks are invisible to
      // race checkers, this makes the hand-over of the block visible. Read
      // through the process-wide queue, not this object: the first posting
      // thread may have built the receiver, so its fields come after this.
      mainQueueImpl().pending_.load(std::memory_order_acquire);
      if (e->type() != QEvent::User) return QObject::event(e);
      {
        detail::CurrentQueueScope mark(&queue_, &queue_.label());
        static_cast<BlockEvent*>(e)->block();
      }
      queue_.pending_.fetch_sub(1, std::memory_order_acq_rel);
      return true;
    }

   private:
    MainQueue& queue_;
  };

  void post(Block block, std::shared_ptr<Done> done) {
    // The application is read and used under the lock its destructor takes
    // first (appClosing), so no thread posts into a half-destroyed one.
    std::lock_guard<std::mutex> lock(receiverMutex_);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || closing_) {
      // Expected while an application closes; said once, not per block.
      if (!app && !warnedNoApp_) {
        warnedNoApp_ = true;
        qWarning("platform::dispatch: main queue block dropped: no QCoreApplication");
      }
      return;
    }
    QObject* receiver = receiverFor(app);
    auto* event = new BlockEvent(std::move(block), std::move(done));
    pending_.fetch_add(1, std::memory_order_acq_rel);
    QCoreApplication::postEvent(receiver, event);
  }

 public:
  // Called by every QCoreApplication constructor and destructor.
  void appStarted() {
    std::lock_guard<std::mutex> lock(receiverMutex_);
    closing_ = false;
    // The last application's receiver has nothing left to run (its
    // events went with that application); a new one may sit at the old
    // address, so it always gets a receiver of its own.
    delete receiver_;
    receiver_ = nullptr;
    receiverApp_ = nullptr;
  }
  // Blocks still queued may own objects with events of their own (widgets).
  // The application's teardown deletes leftover events under its event
  // lock, and such a destructor takes that lock again: they are dropped
  // here, where Qt deletes them after letting go of it. Nothing can be
  // queued after this.
  void appClosing() {
    QObject* receiver = nullptr;
    {
      std::lock_guard<std::mutex> lock(receiverMutex_);
      closing_ = true;
      receiver = receiver_;
    }
    // Outside the lock: a dropped block's destructor may try to post.
    if (receiver) QCoreApplication::removePostedEvents(receiver, QEvent::User);
    pending_.store(0, std::memory_order_release);
  }

 private:
  // One receiver per application, kept until the next application starts
  // so no posting thread races with its destruction. Called with
  // receiverMutex_ held.
  QObject* receiverFor(QCoreApplication* app) {
    if (receiverApp_ != app) {
      receiver_ = new Receiver(*this);
      receiver_->moveToThread(app->thread());
      receiverApp_ = app;
    }
    return receiver_;
  }

  std::mutex receiverMutex_;
  QObject* receiver_ = nullptr;
  QCoreApplication* receiverApp_ = nullptr;
  bool closing_ = false;
  bool warnedNoApp_ = false;
  std::atomic<int> pending_{0};
};

MainQueue& mainQueueImpl() {
  static std::shared_ptr<MainQueue>* queue = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
  return **queue;
}

void onAppClosing() { mainQueueImpl().appClosing(); }

// Runs in every QCoreApplication constructor, and asks to hear of that
// application's destruction before its instance pointer goes. Registered at
// static initialisation, so Qt's routine lists are only touched on the
// thread that creates and destroys applications.
void onAppStarted() {
  mainQueueImpl().appStarted();
  qAddPostRoutine(onAppClosing);
}
Q_COREAPP_STARTUP_FUNCTION(onAppStarted)

}  // namespace

std::shared_ptr<Queue> mainQueue() {
  return std::static_pointer_cast<Queue>(mainQueueImpl().shared_from_this());
}

bool isMainThread() {
  if (QCoreApplication* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
  return std::this_thread::get_id() == kStartThread;
}

void performOnMain(Queue::Block block) {
  if (isMainThread()) {
    block();
  } else {
    mainQueue()->async(std::move(block));
  }
}

void runMainQueueUntilIdle() {
  if (!isMainThread()) {
    qWarning("platform::dispatch: runMainQueueUntilIdle called off the main thread");
    return;
  }
  MainQueue& queue = mainQueueImpl();
  while (queue.hasPending()) {
    QCoreApplication::sendPostedEvents(nullptr, 0);
    // A block counted by another thread may be a moment away from its post.
    if (queue.hasPending()) std::this_thread::yield();
  }
}

}  // namespace platform::dispatch
