/*
 * Runs AudioDeviceTransType against a virtual audio backend, so device lists, transport types and
 * read failures can be set up without hardware. The checker takes no backend argument; it reaches
 * the virtual one while a ScopedBackend is alive, so the tests set up their devices inside that
 * span. A table covers the answers and both error codes, and the other tests cover scopes, an
 * untouched error, hot-plugging, list order and buffers.
 */
#include "app/ui/settings/audio_device_trans_type.h"

#include "platform/audio/virtual_backend.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace audio_device_trans_type_test {
namespace {

namespace pa = platform::audio;
using pa::VirtualDeviceSpec;
using Error = AudioDeviceTransType::Error;

// GoogleTest builds a new fixture object for each test, so devices added in one test are not there
// in the next.
class AudioDeviceTransTypeTest : public testing::Test {
 protected:
  // backend_ must stay declared before scoped_: members are initialised in declaration order, and
  // scoped_ is built from backend_.
  AudioDeviceTransTypeTest() : backend_(pa::VirtualBackend::create()), scoped_(backend_) {}
  std::shared_ptr<pa::VirtualBackend> backend_;
  pa::ScopedBackend scoped_;
};

TEST_F(AudioDeviceTransTypeTest, AnswersVirtualOrAggregateAndTheTwoErrors) {
  struct Row {
    const char* name;
    std::function<void(pa::VirtualBackend&)> shape;
    std::string uid;
    bool input;
    bool expected;
    // None means that no error may be written; reason is then not compared.
    std::optional<int64_t> code;
    std::string reason;
  };
  const Row rows[] = {
      {"built-in microphone: usable, no error",
       [](pa::VirtualBackend& b) { b.addDevice(VirtualDeviceSpec::microphone("mic", "Built-in")); }, "mic", true, false,
       std::nullopt, ""},
      {"aggregate speaker",
       [](pa::VirtualBackend& b) {
         b.addDevice(
             VirtualDeviceSpec::speaker("combined", "Combined", 2, 48000, pa::kAudioDeviceTransportTypeAggregate));
       },
       "combined", false, true, std::nullopt, ""},
      {"virtual loopback",
       [](pa::VirtualBackend& b) { b.addDevice(VirtualDeviceSpec::loopbackDevice("loop", "Loop")); }, "loop", false,
       true, std::nullopt, ""},
      {"usb microphone",
       [](pa::VirtualBackend& b) {
         b.addDevice(VirtualDeviceSpec::microphone("usb-mic", "USB", 1, 48000, pa::kAudioDeviceTransportTypeUSB));
       },
       "usb-mic", true, false, std::nullopt, ""},
      {"unknown uid names itself in the reason",
       [](pa::VirtualBackend& b) { b.addDevice(VirtualDeviceSpec::microphone("mic", "Built-in")); }, "ghost", true,
       false, AudioDeviceTransType::kErrorDeviceNotFound, "can not get audio device : ghost int Id"},
      {"uid differing in case only is unknown",
       [](pa::VirtualBackend& b) { b.addDevice(VirtualDeviceSpec::microphone("mic", "Built-in")); }, "MIC", true, false,
       AudioDeviceTransType::kErrorDeviceNotFound, "can not get audio device : MIC int Id"},
      {"transport reads as 0",
       [](pa::VirtualBackend& b) {
         b.addDevice(VirtualDeviceSpec::microphone("odd", "Odd", 1, 48000, pa::kAudioDeviceTransportTypeUnknown));
       },
       "odd", true, false, AudioDeviceTransType::kErrorTransportUnreadable, "can not get audio device TransportType"},
      {"transport read fails",
       [](pa::VirtualBackend& b) {
         // Only the transport read of this device fails, so the UID still matches and the error is
         // 100086, not 100085.
         const auto id = b.addDevice(VirtualDeviceSpec::microphone("mic", "Built-in"));
         pa::VirtualFailure failure;
         failure.object = id;
         failure.selector = pa::kAudioDevicePropertyTransportType;
         b.injectFailure(failure);
       },
       "mic", true, false, AudioDeviceTransType::kErrorTransportUnreadable, "can not get audio device TransportType"},
      {"same uid twice: the first in the system's order decides (virtual)",
       [](pa::VirtualBackend& b) {
         // Both entries have the UID "twin", and the second keeps the speaker's default transport.
         // Taking the last match would give false here.
         b.addDevice(VirtualDeviceSpec::speaker("twin", "A", 2, 48000, pa::kAudioDeviceTransportTypeVirtual));
         b.addDevice(VirtualDeviceSpec::speaker("twin", "B"));
       },
       "twin", false, true, std::nullopt, ""},
      {"same uid twice: the first in the system's order decides (built-in)",
       [](pa::VirtualBackend& b) {
         // The same pair the other way round, so a search that preferred any virtual match would
         // fail.
         b.addDevice(VirtualDeviceSpec::speaker("twin", "A"));
         b.addDevice(VirtualDeviceSpec::speaker("twin", "B", 2, 48000, pa::kAudioDeviceTransportTypeVirtual));
       },
       "twin", false, false, std::nullopt, ""},
      {"device list cannot be sized: unknown",
       [](pa::VirtualBackend& b) {
         b.addDevice(VirtualDeviceSpec::microphone("mic", "Built-in"));
         pa::VirtualFailure failure;
         // The sizing call is what fails: getAllAudioDevices gives none, the refresh makes that an
         // empty list, and "mic" is not found although it was added.
         failure.kind = pa::HalCallKind::AudioObjectGetPropertyDataSize;
         failure.object = pa::kAudioObjectSystemObject;
         failure.selector = pa::kAudioHardwarePropertyDevices;
         b.injectFailure(failure);
       },
       "mic", true, false, AudioDeviceTransType::kErrorDeviceNotFound, "can not get audio device : mic int Id"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // This scope lies inside the fixture's own and ends with the row, so no device or injected
    // failure carries over to the next row.
    auto backend = pa::VirtualBackend::create();
    pa::ScopedBackend scoped(backend);
    row.shape(*backend);
    std::optional<Error> error;
    EXPECT_EQ(AudioDeviceTransType().ensureTheAudioDevice(row.uid, row.input, &error), row.expected);
    // Stops the test here on a mismatch, since the block below dereferences row.code whenever an
    // error is set.
    ASSERT_EQ(error.has_value(), row.code.has_value());
    if (error) {
      EXPECT_EQ(error->code, *row.code);
      EXPECT_EQ(error->reason, row.reason);
      EXPECT_EQ(error->domain, AudioDeviceTransType::kErrorDomain);
    }
  }
}

TEST_F(AudioDeviceTransTypeTest, ReadsTheTransportInTheScopeAsked) {
  VirtualDeviceSpec headset = VirtualDeviceSpec::microphone("headset", "Headset");
  headset.output.buffers = {2};
  // Only the input side is virtual, so one device must give true for input and false for output.
  headset.input.transport = pa::kAudioDeviceTransportTypeVirtual;
  backend_->addDevice(headset);
  std::optional<Error> error;
  EXPECT_TRUE(AudioDeviceTransType().ensureTheAudioDevice("headset", true, &error));
  EXPECT_FALSE(AudioDeviceTransType().ensureTheAudioDevice("headset", false, &error));
  EXPECT_FALSE(error);
}

TEST_F(AudioDeviceTransTypeTest, LeavesTheErrorAloneWithoutAFailureAndSeesHotPlug) {
  AudioDeviceTransType checker;
  std::optional<Error> error = Error{"earlier", 1, "kept"};
  // Nothing is plugged in yet, so the lookup fails; a null error pointer must be accepted on that
  // path.
  EXPECT_FALSE(checker.ensureTheAudioDevice("late", true, nullptr));
  const auto id = backend_->addDevice(VirtualDeviceSpec::microphone("late", "Late"));
  // The same instance reads the list again, so a device plugged in since is found.
  EXPECT_FALSE(checker.ensureTheAudioDevice("late", true, &error));
  ASSERT_TRUE(error);
  // A false without a failure leaves the caller's old value in place.
  EXPECT_EQ(error->reason, "kept");
  backend_->removeDevice(id);
  // Now the lookup fails, and the same optional is overwritten with 100085.
  EXPECT_FALSE(checker.ensureTheAudioDevice("late", true, &error));
  EXPECT_EQ(error->code, AudioDeviceTransType::kErrorDeviceNotFound);
}

TEST_F(AudioDeviceTransTypeTest, ListsEveryDeviceInOrderAnUnreadableUidAsEmpty) {
  const auto first = backend_->addDevice(VirtualDeviceSpec::microphone("a", "A"));
  const auto second = backend_->addDevice(VirtualDeviceSpec::speaker("b", "B"));
  pa::VirtualFailure failure;
  failure.object = second;
  // Only the second device's UID read fails; its id must still be listed in its place.
  failure.selector = pa::kAudioDevicePropertyDeviceUID;
  backend_->injectFailure(failure);
  AudioDeviceTransType checker;
  checker.updateAllAudioDevice();
  const AudioDeviceTransType::DeviceList expected = {{"a", first}, {"", second}};
  EXPECT_EQ(checker.deviceList(), expected);
}

TEST_F(AudioDeviceTransTypeTest, BuffersPerScope) {
  const auto mic = backend_->addDevice(VirtualDeviceSpec::microphone("mic", "Mic"));
  AudioDeviceTransType checker;
  EXPECT_TRUE(checker.audioObjectIDHasBuffers(mic, pa::kAudioDevicePropertyScopeInput, nullptr));
  EXPECT_FALSE(checker.audioObjectIDHasBuffers(mic, pa::kAudioDevicePropertyScopeOutput, nullptr));
  // Object id 0 is turned down before any property is read.
  EXPECT_FALSE(checker.audioObjectIDHasBuffers(0, pa::kAudioDevicePropertyScopeInput, nullptr));
}

}  // namespace
}  // namespace audio_device_trans_type_test
