#include "mervo/modules/sink/rtmp/rtmp_sink_manager.h"

#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/media_source/thread_count_test_support.h"
#include "mervo/modules/sink/rtmp/rtmp_test_support.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/rtmp_dispatch_service.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace rtmp_sink_release_test {

using testing::MediaLogCapture;
using testing::pusherThreads;
using testing::threadsNamed;
using testsupport::RtmpDispatchService;

using Clock = std::chrono::steady_clock;

constexpr char kUser[] = "U";
// Well inside the 5 s dispatch and connect time-outs: only against a hang.
constexpr int kReleaseBoundMs = 2000;
constexpr auto kReleaseBound = std::chrono::milliseconds(kReleaseBoundMs);
constexpr int kBoundMs = 20000;  // only against a hang
constexpr int kQuietMs = 150;    // a pause in which nothing may happen

// Waits until the condition holds; false when the bound passed.
bool waitUntil(const std::function<bool()>& condition, int boundMs = kBoundMs) {
  for (int waited = 0; waited < boundMs; waited += 2) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

// A TCP listener on loopback that accepts and never answers: the library's
// RTMP handshake waits for ever on it.
class SilentServer {
 public:
  ~SilentServer() {
    for (const int fd : accepted_) ::close(fd);
  }
  int port() const { return listener_.port(); }
  // Takes the connections that came within the wait; how many there are now.
  size_t acceptFor(int waitMs) {
    pollfd waiting{listener_.fd(), POLLIN, 0};
    while (::poll(&waiting, 1, waitMs) == 1) {
      const int fd = ::accept(listener_.fd(), nullptr, nullptr);
      if (fd < 0) break;
      accepted_.push_back(fd);
      waitMs = 0;
    }
    return accepted_.size();
  }
  // Waits until `count` connections were taken.
  bool acceptCount(size_t count) {
    return waitUntil([&] { return acceptFor(2) >= count; });
  }
  // Every connection taken was closed by the client.
  bool allClosed() {
    for (const int fd : accepted_) {
      // The client's handshake comes first; the end of the stream follows once it closes.
      const bool closed = waitUntil([fd] {
        char bytes[4096];
        pollfd waiting{fd, POLLIN, 0};
        while (::poll(&waiting, 1, 0) == 1) {
          if (::recv(fd, bytes, sizeof(bytes), 0) <= 0) return true;
        }
        return false;
      });
      if (!closed) return false;
    }
    return true;
  }

 private:
  testsupport::LoopbackListener listener_{8};
  std::vector<int> accepted_;
};

enum class Wait { kHeldDispatch, kSilentServer };
enum class Release { kTypeChange, kFreeVideo, kFreeAudio, kDestroy };

struct Row {
  const char* name;
  Wait wait;
  Release release;
};

// The SDK thread releases pushers that are still connecting, with the
// manager's lock held: the library's own publishers, waiting either for a
// dispatch reply that does not come or for an RTMP server that accepts and
// never answers. Each release returns well inside those time-outs, nothing
// of the pushers runs once the manager is gone, and the requests and
// connections they left behind end without effect.
TEST(RtmpSinkManagerReleaseTest, ReleasingPushersThatStillConnectDoesNotWaitForTheNetwork) {
  const Row rows[] = {
      {"type change, dispatch held", Wait::kHeldDispatch, Release::kTypeChange},
      {"video freed, dispatch held", Wait::kHeldDispatch, Release::kFreeVideo},
      {"audio freed, dispatch held", Wait::kHeldDispatch, Release::kFreeAudio},
      {"manager destroyed, dispatch held", Wait::kHeldDispatch, Release::kDestroy},
      {"type change, server silent", Wait::kSilentServer, Release::kTypeChange},
      {"video freed, server silent", Wait::kSilentServer, Release::kFreeVideo},
      {"audio freed, server silent", Wait::kSilentServer, Release::kFreeAudio},
      {"manager destroyed, server silent", Wait::kSilentServer, Release::kDestroy},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture log(kLogInfo);
    ASSERT_TRUE(waitUntil([] { return pusherThreads() == 0; }));
    SilentServer server;
    ASSERT_GT(server.port(), 0);
    RtmpDispatchService::Settings settings;
    settings.rtmpPort = server.port();  // every answer, a held one too, names the silent server
    const auto dispatch = RtmpDispatchService::Start(settings);
    const bool held = row.wait == Wait::kHeldDispatch;
    if (held) dispatch->Hold();

    RtmpSinkConfig config;
    config.dispatch_url = dispatch->DispatchUrl();
    config.token = settings.token;
    config.app_key = settings.appKey;
    config.room_id = "R";
    config.local_user_id = "me";
    auto manager = std::make_unique<RtmpSinkManager>(config);

    // The pushers the release lets go, all of them still connecting.
    size_t connecting = 1;
    switch (row.release) {
      case Release::kTypeChange:
      case Release::kFreeVideo:
        manager->GetRtmpVideoSinkCallBack(kUser, RtmpPusher::kVideoTypeCameraBig);
        break;
      case Release::kFreeAudio:
        manager->GetRtmpAudioSinkCallBack(kUser, false);
        break;
      case Release::kDestroy:
        for (const char* user : {"U", "V"}) {
          manager->GetRtmpVideoSinkCallBack(user, RtmpPusher::kVideoTypeCameraBig);
          manager->GetRtmpVideoSinkCallBack(user, RtmpPusher::kVideoTypeScreenShare);
        }
        connecting = 4;
        break;
    }
    if (held) {
      ASSERT_TRUE(waitUntil([&] { return dispatch->HeldCount() == static_cast<int>(connecting); }));
    } else {
      ASSERT_TRUE(server.acceptCount(connecting));
      std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));  // inside the handshakes now
    }
    EXPECT_EQ(threadsNamed("rtmp_connect"), connecting);

    const auto before = Clock::now();
    switch (row.release) {
      case Release::kTypeChange:
        manager->GetRtmpVideoSinkCallBack(kUser, RtmpPusher::kVideoTypeCameraSmall);
        break;
      case Release::kFreeVideo:
        manager->FreeRtmpVideoSinkCallBack(kUser, RtmpPusher::kVideoTypeCameraBig);
        break;
      case Release::kFreeAudio:
        manager->FreeRtmpAudioSinkCallBack(kUser, false);
        break;
      case Release::kDestroy:
        manager.reset();
        break;
    }
    const auto took = Clock::now() - before;
    EXPECT_LT(took, kReleaseBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    if (row.release == Release::kTypeChange) {
      // The small stream's pusher connects in its turn; the manager's end lets it go as well.
      if (held) {
        EXPECT_TRUE(waitUntil([&] { return dispatch->HeldCount() == 2; }));
      } else {
        EXPECT_TRUE(server.acceptCount(2));
      }
    }
    const auto destroyBegin = Clock::now();
    manager.reset();
    const auto destroyTook = Clock::now() - destroyBegin;
    EXPECT_LT(destroyTook, kReleaseBound)
        << std::chrono::duration_cast<std::chrono::milliseconds>(destroyTook).count() << " ms";

    // Held requests are never released before this: the manager's end alone
    // ends their threads, well inside the 5 s time-outs.
    EXPECT_TRUE(waitUntil([] { return pusherThreads() == 0; }, kReleaseBoundMs))
        << "a connection or dispatch thread outlives the manager";
    const size_t linesAtEnd = MediaLogCapture::lines().size();
    const size_t connections = server.acceptFor(0);
    if (held) {
      // The abandoned requests are answered now: their threads end and
      // nothing starts from the answers.
      EXPECT_GE(dispatch->Release(), 1);
      EXPECT_TRUE(waitUntil([] { return threadsNamed("rtmp_dispatch") == 0; }));
    } else {
      // The client closed every handshake it had begun.
      EXPECT_TRUE(server.allClosed());
    }
    EXPECT_EQ(server.acceptFor(kQuietMs), connections) << "a connect began after the manager was gone";
    EXPECT_EQ(pusherThreads(), 0u);
    const std::vector<testing::LogLine> lines = MediaLogCapture::lines();
    for (size_t i = linesAtEnd; i < lines.size(); ++i) {
      ADD_FAILURE() << "after the manager: " << lines[i].message;
    }
  }
}

}  // namespace rtmp_sink_release_test
}  // namespace mervo
