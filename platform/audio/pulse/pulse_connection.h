#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

// Four-character codes of the transport types the PulseAudio devices map to.
constexpr uint32_t pulseFourCC(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// What a device's transport type is read from.
struct PulseDeviceTraits {
  std::map<std::string, std::string> properties;  // device.* properties of the sink or source
  std::string activePortName;
  std::string activePortDescription;
  std::string driver;  // the module file that made the sink or source
};
// 'virt' for a loopback device, 'grup' for a sink of module-combine-sink,
// 'hdmi'/'dprt' for an HDMI or DisplayPort port, then the bus: usb 'usb ',
// pci or internal 'bltn', bluetooth 'blue'; 0 otherwise.
uint32_t pulseTransportType(const PulseDeviceTraits& traits, bool loopback);

// One client connection to a PulseAudio server over libpulse's threaded
// mainloop, with the server's sinks and sources kept as a device table.
// Sinks are output devices, sources input devices; monitors are hidden except
// the monitor of a null sink of class "abstract", which is the input side of
// that sink's one loopback device. Reads come from the table, which
// subscription events keep current, so no read waits for the server and any
// thread may read, I/O threads included. Writes wait for the server's answer
// (never on the mainloop thread).
class PulseConnection {
 public:
  static constexpr int kConnectBoundMs = 5000;     // a server that accepts but never answers
  static constexpr int kOperationBoundMs = 5000;  // one write's answer
  static constexpr uint32_t kFirstDeviceId = 64;   // small ids belong to the system object

  // The status of a failed operation: no server, unknown device, refused.
  static constexpr int kNotConnected = -1;
  static constexpr int kUnknownDevice = -2;
  static constexpr int kRefused = -3;
  static constexpr int kNoChannel = -4;

  struct Side {
    bool present = false;
    std::string pulseName;  // sink or source name
    uint32_t index = UINT32_MAX;
    uint32_t rate = 0;
    uint32_t channels = 0;
    std::vector<float> volumes;  // per channel, PulseAudio volume / normal volume
    bool mute = false;
  };
  struct Device {
    uint32_t id = 0;
    std::string uid;   // the PulseAudio name (of the sink for a loopback device)
    std::string name;  // the description
    uint32_t transport = 0;
    bool loopback = false;
    Side input;
    Side output;
  };

  enum class Change { DeviceList, DefaultInput, DefaultOutput, Volume, Mute, NominalRate };
  struct Event {
    Change what;
    uint32_t device = 0;  // 0 for the device list and the defaults
    bool input = false;
  };
  // Called on the connection's own notification thread, never the mainloop's;
  // it may call back into the connection.
  using EventCallback = std::function<void(const std::vector<Event>&)>;

  // Connects to `server` (empty: the client's default, PULSE_SERVER) without
  // spawning a daemon. A connection that failed is still usable: it has no devices.
  static std::unique_ptr<PulseConnection> connect(const std::string& server = {});
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  bool connected() const;
  std::vector<Device> devices() const;  // in id order
  std::optional<Device> device(uint32_t id) const;
  uint32_t defaultDevice(bool input) const;  // 0: none

  int setDefaultDevice(bool input, uint32_t id);
  // element 0 sets every channel, 1..N one channel.
  int setVolume(uint32_t id, bool input, uint32_t element, float scalar);
  int setMute(uint32_t id, bool input, bool mute);

  // Once it returns, a callback replaced from another thread has finished running.
  void setEventCallback(EventCallback callback);

  // One stream of a unit: the I/O thread of the stream calls `cycle` with
  // exactly `framesPerCycle` frames of interleaved float samples, captured
  // ones (record) or ones to fill (playback). The thread is the stream's own;
  // neither the mainloop nor the caller's.
  class Stream {
   public:
    virtual ~Stream() = default;
    // Once it returns no cycle runs; from inside `cycle` that cycle finishes and no other follows.
    virtual void stop() = 0;
    virtual bool failed() const = 0;
    // True on the stream's own I/O thread (inside a cycle).
    virtual bool onIoThread() const = 0;
  };
  using CycleCallback = std::function<void(float* samples, uint32_t frames, uint64_t sampleTime)>;
  static constexpr uint32_t kFragmentMs = 10;
  // Null with *status set when the device has no such side or the server refuses.
  std::unique_ptr<Stream> openStream(uint32_t id, bool input, uint32_t rate, uint32_t channels,
                                     uint32_t framesPerCycle, CycleCallback cycle, int* status = nullptr);

  struct Impl;

 private:
  explicit PulseConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::audio
