// Exported SRTP key material must not stay behind in released heap memory.
// This binary's global allocation functions are replaced by plain malloc and
// free, so that while a handshake is watched every release can be looked at
// before the memory goes back; unwatched they only forward.

#include "mervo/modules/srtp/dtls_transport.h"

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/modules/srtp/dtls_test_support.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// The leading bytes of a write key; every suite's key is at least this long.
constexpr size_t kKeyPrefix = 16;
constexpr int kMaxWatched = 4;

struct HeapWatch {
  std::mutex mutex;
  std::atomic<bool> armed{false};
  unsigned char keys[kMaxWatched][kKeyPrefix] = {};
  int keyCount = 0;
  const void* buffers[kMaxWatched] = {};
  int bufferCount = 0;
  int buffersReleased = 0;
  int releasedHoldingKey = 0;

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    armed.store(false);
    keyCount = bufferCount = buffersReleased = releasedHoldingKey = 0;
  }
};

// Constant-initialised, so it exists before and after every other object.
HeapWatch gWatch;

void InspectRelease(void* p) {
  if (p == nullptr || !gWatch.armed.load(std::memory_order_acquire)) return;
  const size_t size = malloc_usable_size(p);
  std::lock_guard<std::mutex> lock(gWatch.mutex);
  for (int i = 0; i < gWatch.bufferCount; ++i) {
    if (gWatch.buffers[i] == p) {
      // The address may come back for the other side's buffers.
      gWatch.buffers[i] = nullptr;
      ++gWatch.buffersReleased;
    }
  }
  for (int i = 0; i < gWatch.keyCount; ++i) {
    if (memmem(p, size, gWatch.keys[i], kKeyPrefix) != nullptr) {
      ++gWatch.releasedHoldingKey;
      return;
    }
  }
}

void* Allocate(std::size_t size) {
  if (size == 0) size = 1;
  void* p = std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void Release(void* p) {
  InspectRelease(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace mervo {
namespace {

using testing::Bytes;

// Arms the watch with the keys it is handed; keeps no copy on the heap.
struct KeyWatchingListener : DtlsTransport::Listener {
  testing::DatagramWire* wire = nullptr;
  bool towardsB = false;
  int connected = 0, failed = 0;

  void OnDtlsTransportConnecting(const DtlsTransport*) override {}
  void OnDtlsTransportConnected(const DtlsTransport*, SrtpSession::CryptoSuite, const uint8_t* local, size_t localLength,
                                const uint8_t* remote, size_t remoteLength, const std::string&) override {
    ++connected;
    ASSERT_GE(localLength, kKeyPrefix);
    ASSERT_GE(remoteLength, kKeyPrefix);
    std::lock_guard<std::mutex> lock(gWatch.mutex);
    for (const uint8_t* material : {local, remote}) {
      ASSERT_LT(gWatch.keyCount, kMaxWatched);
      std::memcpy(gWatch.keys[gWatch.keyCount++], material, kKeyPrefix);
      gWatch.buffers[gWatch.bufferCount++] = material;
    }
    gWatch.armed.store(true, std::memory_order_release);
  }
  void OnDtlsTransportFailed(const DtlsTransport*) override { ++failed; }
  void OnDtlsTransportClosed(const DtlsTransport*) override {}
  void OnDtlsTransportSendData(const DtlsTransport*, const uint8_t* data, size_t length) override {
    if (towardsB) {
      wire->SendToB(data, length);
    } else {
      wire->SendToA(data, length);
    }
  }
  void OnDtlsTransportApplicationDataReceived(const DtlsTransport*, const uint8_t*, size_t) override {}
};

TEST(DtlsKeyWipeTest, ExportedKeyMaterialIsWipedBeforeItsMemoryIsReleased) {
  gWatch.Reset();
  ASSERT_TRUE(DtlsTransport::Init());
  ManualClock clock;
  net::EventLoop loop{clock};
  testing::DatagramWire wire;
  KeyWatchingListener clientEvents, serverEvents;
  clientEvents.wire = serverEvents.wire = &wire;
  clientEvents.towardsB = true;
  auto client = std::make_shared<DtlsTransport>(&clientEvents, &loop);
  auto server = std::make_shared<DtlsTransport>(&serverEvents, &loop);
  ASSERT_TRUE(client->CreateSsl());
  ASSERT_TRUE(server->CreateSsl());
  std::string fingerprint;
  DtlsTransport::GetLocalFingerprint(fingerprint, "sha-256");
  client->SetRemoteFingerprint({DtlsTransport::FingerprintAlgorithm::SHA256, fingerprint});
  server->SetRemoteFingerprint({DtlsTransport::FingerprintAlgorithm::SHA256, fingerprint});
  server->Start(DtlsTransport::Role::SERVER);
  client->Start(DtlsTransport::Role::CLIENT);
  wire.Pump([&](const std::string& d) { client->InputDtlsData(Bytes(d), d.size()); },
            [&](const std::string& d) { server->InputDtlsData(Bytes(d), d.size()); });
  gWatch.armed.store(false, std::memory_order_release);

  EXPECT_EQ(clientEvents.connected, 1);
  EXPECT_EQ(serverEvents.connected, 1);
  EXPECT_EQ(clientEvents.failed + serverEvents.failed, 0);
  std::lock_guard<std::mutex> lock(gWatch.mutex);
  // Both sides' local and remote buffers were seen going back to the heap...
  EXPECT_EQ(gWatch.buffersReleased, 4);
  // ...and neither they nor the exported block still held a key then.
  EXPECT_EQ(gWatch.releasedHoldingKey, 0);
}

}  // namespace
}  // namespace mervo
