// Device names and uids are bytes of the system's: whatever they hold, the
// lists stay records that can be printed, and the preferred-device pass
// picks one of them.

#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"

#include "mervo/common/foundation/log/xlog.h"
#include "platform/audio/backend.h"
#include "platform/audio/virtual_backend.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

namespace pa = platform::audio;

// Each device: [flags][uid length][name length][uid][name].
pa::VirtualDeviceSpec nextDevice(const uint8_t*& data, size_t& size) {
  // Cuts n to what is left, so short input gives a shorter or empty string and never a read past
  // the end.
  auto take = [&](size_t n) {
    n = n < size ? n : size;
    std::string out(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return out;
  };
  const std::string head = take(3);
  const uint8_t flags = head.size() > 0 ? static_cast<uint8_t>(head[0]) : 0;
  // Absent header bytes count as 0. A length byte of 67 gives 67 % 64 = 3 uid bytes.
  const size_t uidLength = head.size() > 1 ? static_cast<uint8_t>(head[1]) % 64 : 0;
  const size_t nameLength = head.size() > 2 ? static_cast<uint8_t>(head[2]) % 160 : 0;
  const std::string uid = take(uidLength);
  const std::string name = take(nameLength);
  static constexpr uint32_t kTransports[] = {0, pa::kAudioDeviceTransportTypeBuiltIn, pa::kAudioDeviceTransportTypeUSB,
                                             pa::kAudioDeviceTransportTypeVirtual,
                                             pa::kAudioDeviceTransportTypeDisplayPort};
  pa::VirtualDeviceSpec spec =
      pa::VirtualDeviceSpec::speaker(uid, name, flags & 3u, 48000, kTransports[(flags >> 2) % 5]);
  if (flags & 0x20u) spec.input = pa::VirtualDeviceSpec::microphone(uid, name).input;
  // Gives the two sides of one device different names whenever the uid is not empty.
  if (flags & 0x40u) spec.input.name = name + uid;
  return spec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the log level is set once per process and not for each input.
  static const bool quiet = [] {
    mervo::xlogSetLevel(0);
    return true;
  }();
  (void)quiet;
  // A fresh backend per input, so devices do not carry over and a crash can be repeated from its
  // bytes.
  auto backend = pa::VirtualBackend::create();
  pa::ScopedBackend scoped(backend);
  // Each round uses up at least one byte, so short inputs end early.
  for (int i = 0; i < 8 && size > 0; ++i) {
    const pa::AudioObjectID id = backend->addDevice(nextDevice(data, size));
    if (i == 1) backend->setDefaultDevice(true, id);
  }
  for (const bool input : {true, false}) {
    const mervo::NqAudioDeviceRecordArray devices = mervo::NqMacAudioDeviceUtil::getAllAudioDevicesWithInput(input);
    for (const mervo::NqAudioDeviceRecord& record : devices) (void)record.dump();
    const auto chosen = mervo::NqMacAudioDeviceUtil::prioritizeSelectNonBuildInDeviceFrom(devices);
    // Traps when an empty list yields a choice or a filled one yields none.
    if (devices.empty() != !chosen.has_value()) __builtin_trap();
    (void)(input ? mervo::NqMacAudioDeviceUtil::getDefaultUsingInputDevice()
                 : mervo::NqMacAudioDeviceUtil::getDefaultUsingOutputDevice())
        .dump();
  }
  return 0;
}
