/*
 * Tests PulseConnection directly against a real PulseAudio daemon started per test: how devices
 * are described and numbered, and how defaults, volumes and mute travel in both directions. The
 * connection delivers batches of events on a notification thread, and an EventLog collects them
 * and lets a test wait until the state it expects is reached. Tests that use the log create it
 * first, connect, set the callback, and only then make the change they wait for.
 */
#include "platform/audio/pulse/pulse_connection.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "tests/support/pulseaudio_daemon.h"

namespace platform::audio {
namespace {

using testsupport::PulseAudioDaemon;

// Collects the connection's events with the thread they came on.
struct EventLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PulseConnection::Event> events;
  std::vector<std::thread::id> threads;

  // Appends whole batches in order but notes the thread once per batch. The function holds a
  // pointer to this log, so the log must outlive the connection.
  PulseConnection::EventCallback callback() {
    return [this](const std::vector<PulseConnection::Event>& batch) {
      std::lock_guard<std::mutex> lock(mutex);
      events.insert(events.end(), batch.begin(), batch.end());
      threads.push_back(std::this_thread::get_id());
      changed.notify_all();
    };
  }
  // Device 0 matches any device. Events stay until clear(), so one that came before the call is
  // enough; call clear() first when only a new one should count.
  bool waitFor(PulseConnection::Change what, uint32_t device = 0) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(testSafetyMs), [&] {
      for (const auto& e : events)
        if (e.what == what && (device == 0 || e.device == device)) return true;
      return false;
    });
  }
  // Re-checked after every event batch.
  bool waitUntil(const std::function<bool()>& done) {
    // The condition runs with the mutex held, so it must not call clear() or waitFor(). It is also
    // tested once at the start, which covers a state reached before the wait.
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(testSafetyMs), done);
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    events.clear();
  }
  static constexpr int testSafetyMs = 20000;  // against a hang only
};

class PulseConnectionPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    daemon_ = PulseAudioDaemon::start(&why);
    if (daemon_ == nullptr) GTEST_SKIP() << why;
  }

  // The result points into the given vector, so the vector must live as long as the pointer is
  // used. With a temporary list the pointer is good only within that one expression, which is
  // enough to read an id.
  const PulseConnection::Device* find(const std::vector<PulseConnection::Device>& devices, const std::string& uid) {
    for (const auto& d : devices)
      if (d.uid == uid) return &d;
    return nullptr;
  }

  std::unique_ptr<PulseAudioDaemon> daemon_;
};

TEST_F(PulseConnectionPeerTest, DevicesShowUidNameTransportAndDistinctIds) {
  ASSERT_GE(daemon_->loadMicrophone("usb_mic", {{"device.description", "USB Mic"}, {"device.bus", "usb"}}), 0);
  ASSERT_GE(daemon_->loadNullSink("speaker_out", {{"device.description", "Desk Speaker"}, {"device.class", "sound"},
                                                  {"device.bus", "pci"}}),
            0);
  ASSERT_GE(daemon_->loadNullSink("loop_dev", {{"device.description", "Loop"}}), 0);
  auto connection = PulseConnection::connect();
  ASSERT_TRUE(connection->connected());
  const auto devices = connection->devices();

  const auto* mic = find(devices, "usb_mic");
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(mic->name, "USB Mic");
  // The code has four characters, so usb is padded with a space. Here the bus usb gives this code,
  // pci gives bltn, and the loopback sink loaded without a bus gives virt.
  EXPECT_EQ(mic->transport, pulseFourCC("usb "));
  EXPECT_TRUE(mic->input.present);
  EXPECT_FALSE(mic->output.present);

  const auto* speaker = find(devices, "speaker_out");
  ASSERT_NE(speaker, nullptr);
  EXPECT_EQ(speaker->name, "Desk Speaker");
  EXPECT_EQ(speaker->transport, pulseFourCC("bltn"));
  EXPECT_FALSE(speaker->input.present) << "a sound sink's monitor is no input";
  EXPECT_TRUE(speaker->output.present);

  const auto* loop = find(devices, "loop_dev");
  ASSERT_NE(loop, nullptr);
  EXPECT_TRUE(loop->loopback);
  EXPECT_TRUE(loop->input.present);
  EXPECT_TRUE(loop->output.present);
  EXPECT_EQ(loop->input.pulseName, "loop_dev.monitor");
  EXPECT_EQ(loop->transport, pulseFourCC("virt"));

  for (const auto& d : devices) {
    EXPECT_EQ(d.uid.find(".monitor"), std::string::npos) << d.uid << " is a monitor";
    for (const auto& other : devices) {
      if (&d != &other) {
        EXPECT_NE(d.id, other.id) << d.uid << " and " << other.uid;
      }
    }
  }
}

TEST_F(PulseConnectionPeerTest, NoServerMeansNoDevices) {
  daemon_.reset();
  // connect() returns an object even without a server, so callers test connected() and not the
  // pointer. Queries then give an empty list or 0, and a write gives an error.
  auto connection = PulseConnection::connect();
  EXPECT_FALSE(connection->connected());
  EXPECT_TRUE(connection->devices().empty());
  EXPECT_EQ(connection->defaultDevice(true), 0u);
  EXPECT_NE(connection->setVolume(PulseConnection::kFirstDeviceId, true, 0, 0.5f), 0);
}

TEST_F(PulseConnectionPeerTest, ReloadedDeviceKeepsUidAndGetsNewId) {
  EventLog log;  // outlives the connection's notification thread
  auto connection = PulseConnection::connect();
  connection->setEventCallback(log.callback());
  const int module = daemon_->loadMicrophone("replug_mic", {{"device.bus", "usb"}});
  ASSERT_GE(module, 0);
  auto present = [&] { return find(connection->devices(), "replug_mic") != nullptr; };
  ASSERT_TRUE(log.waitUntil(present));
  const uint32_t firstId = find(connection->devices(), "replug_mic")->id;

  ASSERT_TRUE(daemon_->unloadModule(module));
  ASSERT_TRUE(log.waitUntil([&] { return !present(); }));

  ASSERT_GE(daemon_->loadRemappedSource("replug_mic", "replug_mic_feed.monitor", {{"device.bus", "usb"}}), 0);
  ASSERT_TRUE(log.waitUntil(present));
  const auto devices = connection->devices();
  const auto* again = find(devices, "replug_mic");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->id, firstId);
}

TEST_F(PulseConnectionPeerTest, DefaultsFollowTheServerBothWays) {
  ASSERT_GE(daemon_->loadMicrophone("mic_a", {}), 0);
  ASSERT_GE(daemon_->loadMicrophone("mic_b", {}), 0);
  ASSERT_GE(daemon_->loadNullSink("out_a", {{"device.class", "sound"}}), 0);
  ASSERT_GE(daemon_->loadNullSink("out_b", {{"device.class", "sound"}}), 0);
  EventLog log;  // outlives the connection's notification thread
  auto connection = PulseConnection::connect();
  connection->setEventCallback(log.callback());
  const auto devices = connection->devices();
  const uint32_t micB = find(devices, "mic_b")->id;
  const uint32_t outA = find(devices, "out_a")->id;
  const uint32_t outB = find(devices, "out_b")->id;

  ASSERT_TRUE(daemon_->setDefaultSource("mic_b"));
  ASSERT_TRUE(log.waitUntil([&] { return connection->defaultDevice(true) == micB; }));

  ASSERT_TRUE(daemon_->setDefaultSink("out_b"));
  ASSERT_TRUE(log.waitUntil([&] { return connection->defaultDevice(false) == outB; }));

  // out_b was confirmed as the default just before, so this is a real change. The next line reads
  // without waiting: the setter must have updated the connection's state by the time it returns.
  EXPECT_EQ(connection->setDefaultDevice(false, outA), 0);
  EXPECT_EQ(connection->defaultDevice(false), outA);
  EXPECT_EQ(daemon_->defaultSink(), "out_a");
}

TEST_F(PulseConnectionPeerTest, VolumesAndMuteGoBothWays) {
  ASSERT_GE(daemon_->loadMicrophone("vol_mic", {}), 0);
  EventLog log;  // outlives the connection's notification thread
  auto connection = PulseConnection::connect();
  connection->setEventCallback(log.callback());
  const uint32_t mic = find(connection->devices(), "vol_mic")->id;

  // 32768 is half of PulseAudio's full volume of 65536, so it reads as 0.5; the 0.25 written below
  // arrives as 16384.
  ASSERT_TRUE(daemon_->setSourceVolume("vol_mic", "32768"));
  ASSERT_TRUE(log.waitFor(PulseConnection::Change::Volume, mic));
  EXPECT_FLOAT_EQ(connection->device(mic)->input.volumes.at(0), 0.5f);

  EXPECT_EQ(connection->setVolume(mic, true, 0, 0.25f), 0);
  EXPECT_EQ(daemon_->sourceVolume("vol_mic"), 16384);
  // Channel 0 means all and 1 upwards a single one, while the volumes vector counts from 0:
  // channel 2 is volumes.at(1). Channel 3 does not exist on this two-channel device.
  EXPECT_EQ(connection->setVolume(mic, true, 2, 0.75f), 0);
  const auto volumes = connection->device(mic)->input.volumes;
  EXPECT_FLOAT_EQ(volumes.at(0), 0.25f);
  EXPECT_FLOAT_EQ(volumes.at(1), 0.75f);
  EXPECT_EQ(connection->setVolume(mic, true, 3, 0.5f), PulseConnection::kNoChannel);

  // Empties the log so that only a mute event from here on can end the wait.
  log.clear();
  ASSERT_TRUE(daemon_->setSourceMute("vol_mic", true));
  ASSERT_TRUE(log.waitFor(PulseConnection::Change::Mute, mic));
  EXPECT_TRUE(connection->device(mic)->input.mute);
  EXPECT_EQ(connection->setMute(mic, true, false), 0);
  EXPECT_FALSE(connection->device(mic)->input.mute);
}

TEST_F(PulseConnectionPeerTest, EventsComeOnTheNotificationThreadWhichMayCallBack) {
  // These locals are declared before the connection because its callback refers to them and may
  // still run until the connection is destroyed.
  std::mutex mutex;
  std::condition_variable done;
  bool answered = false;
  std::thread::id thread;
  auto connection = PulseConnection::connect();
  connection->setEventCallback([&](const std::vector<PulseConnection::Event>&) {
    // A write from the notification thread must not wait on itself.
    for (const auto& d : connection->devices())
      if (d.uid == "cb_mic") connection->setVolume(d.id, true, 0, 0.5f);
    std::lock_guard<std::mutex> lock(mutex);
    answered = true;
    thread = std::this_thread::get_id();
    done.notify_all();
  });
  ASSERT_GE(daemon_->loadMicrophone("cb_mic", {}), 0);
  // Declared last and so released before the connection is destroyed; a callback still running
  // then can get the mutex and finish. The answered flag covers a callback that came before the
  // wait.
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::milliseconds(EventLog::testSafetyMs), [&] { return answered; }));
  EXPECT_TRUE(thread != std::this_thread::get_id());
}

}  // namespace
}  // namespace platform::audio
