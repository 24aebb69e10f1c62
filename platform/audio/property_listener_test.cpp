/*
 * Makes property changes on a VirtualBackend and checks which listeners are called, on which
 * queue, and what they can read while being called. The fixture creates a fresh backend, installs
 * it through a ScopedBackend and registers one shared callback, record, which writes into a Seen.
 * Notifications arrive on a queue of their own, so a test makes its change, flushes the listeners
 * and only then looks at the log.
 */
#include "platform/audio/audio_hardware.h"

#include "platform/audio/virtual_backend.h"
#include "platform/dispatch/queue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace platform::audio {
namespace {

// What a listener saw, and what it could read from inside.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> events;  // "<object> <selector>/<scope>/<element>"
  std::vector<std::string> queues;
  std::vector<AudioObjectID> defaultInputs;  // read inside the listener
};

// The data pointer is the Seen to write to. Each address in a call becomes one event, while the
// queue and the default input are stored once per call.
OSStatus record(AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses, void* data) {
  auto* seen = static_cast<Seen*>(data);
  AudioObjectID defaultInput = 0;
  UInt32 size = sizeof defaultInput;
  const AudioObjectPropertyAddress din{kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal,
                                       kAudioObjectPropertyElementMain};
  // Read before the lock is taken, so this callback does not hold the log's mutex while the audio
  // layer works.
  AudioObjectGetPropertyData(kAudioObjectSystemObject, &din, 0, nullptr, &size, &defaultInput);
  std::lock_guard<std::mutex> lock(seen->mutex);
  for (UInt32 i = 0; i < count; ++i) {
    seen->events.push_back(std::to_string(object) + " " + fourCharText(addresses[i].mSelector) + "/" +
                           fourCharText(addresses[i].mScope) + "/" + std::to_string(addresses[i].mElement));
  }
  seen->queues.push_back(dispatch::currentQueueLabel());
  seen->defaultInputs.push_back(defaultInput);
  return 0;
}

class PropertyListenerTest : public ::testing::Test {
 protected:
  PropertyListenerTest() : backend_(VirtualBackend::create()), scoped_(backend_) {}
  // The body runs before the members are destroyed, so the backend and seen_ are still alive here.
  // A listener left registered would keep a pointer to a dead seen_.
  ~PropertyListenerTest() override {
    for (auto& [object, address] : registered_) AudioObjectRemovePropertyListener(object, &address, record, &seen_);
  }

  // Removal needs the same object, address, callback and data as registration, so the first two
  // are remembered, and only once registration has succeeded.
  void listen(AudioObjectID object, AudioObjectPropertyAddress address) {
    ASSERT_EQ(AudioObjectAddPropertyListener(object, &address, record, &seen_), 0);
    registered_.emplace_back(object, address);
  }

  // The flush has to come before the lock, because record needs the same mutex to finish. The
  // caller must not hold it either.
  std::vector<std::string> events() {
    AudioHardwareFlushListeners();
    std::lock_guard<std::mutex> lock(seen_.mutex);
    return seen_.events;
  }

  std::shared_ptr<VirtualBackend> backend_;
  ScopedBackend scoped_;
  Seen seen_;
  std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>> registered_;
};

const AudioObjectPropertyAddress kDevices{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                                          kAudioObjectPropertyElementMain};
const AudioObjectPropertyAddress kDefaultInput{kAudioHardwarePropertyDefaultInputDevice,
                                               kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};

TEST_F(PropertyListenerTest, ChangesReachTheirListenersOnTheNotificationQueue) {
  // Added before any listener exists, so its arrival is not logged. As the first microphone it is
  // already the default input, so adding usb later gives dev# but no dIn event.
  const AudioObjectID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic"));
  listen(kAudioObjectSystemObject, kDevices);
  listen(kAudioObjectSystemObject, kDefaultInput);
  listen(mic, {kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyScopeInput, kAudioObjectPropertyElementMain});
  listen(mic, {kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal,
               kAudioObjectPropertyElementMain});
  const std::string m = std::to_string(mic);
  const std::string sys = "1";

  // The rows build on each other: usb is added in the first, made default in the second and
  // removed in the sixth, where losing the default device gives two events. Reordering them
  // changes what they should expect.
  struct Row {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> expected;
  } rows[] = {
      {"device added (and the first of its side becomes the default)",
       [&] { backend_->addDevice(VirtualDeviceSpec::microphone("usb", "USB")); },
       {sys + " dev#/glob/0"}},
      {"default input changed", [&] { backend_->setDefaultDevice(true, backend_->deviceId("usb")); },
       {sys + " dIn /glob/0"}},
      {"volume changed through the layer",
       [&] {
         const AudioObjectPropertyAddress a{kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyScopeInput, 0};
         Float32 v = 0.3f;
         AudioObjectSetPropertyData(mic, &a, 0, nullptr, sizeof v, &v);
       },
       {m + " volm/inpt/0"}},
      {"volume changed on the machine", [&] { backend_->setVolume(mic, kAudioDevicePropertyScopeInput, 0, 0.4f); },
       {m + " volm/inpt/0"}},
      {"rate changed", [&] { backend_->setNominalSampleRate(mic, kAudioObjectPropertyScopeGlobal, 44100); },
       {m + " nsrt/glob/0"}},
      {"default device removed", [&] { backend_->removeDevice(backend_->deviceId("usb")); },
       {sys + " dev#/glob/0", sys + " dIn /glob/0"}},
      {"unwatched property", [&] { backend_->setMute(mic, kAudioDevicePropertyScopeInput, true); }, {}},
  };
  for (const Row& row : rows) {
    {
      std::lock_guard<std::mutex> lock(seen_.mutex);
      seen_.events.clear();
    }
    row.change();
    EXPECT_EQ(events(), row.expected) << row.name;
  }
  std::lock_guard<std::mutex> lock(seen_.mutex);
  for (const std::string& q : seen_.queues) EXPECT_EQ(q, kAudioNotificationQueueLabel);
}

TEST_F(PropertyListenerTest, ListenerReadsTheNewStateFromInside) {
  const AudioObjectID a = backend_->addDevice(VirtualDeviceSpec::microphone("a", "A"));
  const AudioObjectID b = backend_->addDevice(VirtualDeviceSpec::microphone("b", "B"));
  listen(kAudioObjectSystemObject, kDefaultInput);
  backend_->setDefaultDevice(true, b);
  // Lets the first notification run while b is still the default. Without it both calls could run
  // after the second change and read a twice.
  AudioHardwareFlushListeners();
  backend_->setDefaultDevice(true, a);
  events();
  std::lock_guard<std::mutex> lock(seen_.mutex);
  EXPECT_EQ(seen_.defaultInputs, (std::vector<AudioObjectID>{b, a}));
}

TEST_F(PropertyListenerTest, WildcardsAndRemoval) {
  const AudioObjectID mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic", 2));
  // Set before the listener exists, so only the change to 0.6 is logged. Its event names the real
  // scope and element, not the wildcards.
  backend_->setVolume(mic, kAudioDevicePropertyScopeInput, 2, 0.5f);
  listen(mic, {kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeWildcard,
               kAudioObjectPropertyElementWildcard});
  backend_->setVolume(mic, kAudioDevicePropertyScopeInput, 2, 0.6f);
  EXPECT_EQ(events(), (std::vector<std::string>{std::to_string(mic) + " volm/inpt/2"}));

  // A copy, so it stays valid after pop_back. The entry leaves the list because the test removes
  // this listener itself.
  auto [object, address] = registered_.back();
  registered_.pop_back();
  EXPECT_EQ(AudioObjectRemovePropertyListener(object, &address, record, &seen_), 0);
  EXPECT_EQ(AudioObjectRemovePropertyListener(object, &address, record, &seen_), kAudioHardwareIllegalOperationError);
  backend_->setVolume(mic, kAudioDevicePropertyScopeInput, 2, 0.7f);
  EXPECT_EQ(events().size(), 1u);
}

// A listener that removes itself and adds another from inside.
struct Reentrant {
  int calls = 0;
  Seen* other = nullptr;
};

// Both calls happen during delivery, so they would hang if the layer held a lock they need while
// it runs a listener.
OSStatus removeSelf(AudioObjectID object, UInt32, const AudioObjectPropertyAddress*, void* data) {
  auto* r = static_cast<Reentrant*>(data);
  ++r->calls;
  AudioObjectRemovePropertyListener(object, &kDevices, removeSelf, data);
  AudioObjectAddPropertyListener(object, &kDefaultInput, record, r->other);
  return 0;
}

TEST_F(PropertyListenerTest, ListenerMayAddAndRemoveListenersFromInside) {
  Reentrant r;
  r.other = &seen_;
  ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDevices, removeSelf, &r), 0);
  // Listed by hand because removeSelf, not listen(), makes this registration; the destructor then
  // removes it.
  registered_.emplace_back(kAudioObjectSystemObject, kDefaultInput);
  // A speaker changes the device list but not the default input. removeSelf runs and swaps the
  // listeners, so the later microphone is logged only as dIn and calls stays at 1.
  backend_->addDevice(VirtualDeviceSpec::speaker("s1", "S1"));
  AudioHardwareFlushListeners();
  backend_->addDevice(VirtualDeviceSpec::microphone("m1", "M1"));  // also becomes default input
  AudioHardwareFlushListeners();
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(events(), (std::vector<std::string>{"1 dIn /glob/0"}));
}

}  // namespace
}  // namespace platform::audio
