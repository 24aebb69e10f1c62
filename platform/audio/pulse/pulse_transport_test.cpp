#include "platform/audio/pulse/pulse_connection.h"

#include <gtest/gtest.h>

namespace platform::audio {
namespace {

// Transport types are read from the device's properties and active port.
TEST(PulseTransportTypeTest, MapsPropertiesAndPorts) {
  struct Row {
    const char* name;
    PulseDeviceTraits traits;
    bool loopback;
    uint32_t expected;
  };
  const Row rows[] = {
      {"usb bus", {{{"device.bus", "usb"}}, "", ""}, false, pulseFourCC("usb ")},
      {"pci bus is built in", {{{"device.bus", "pci"}}, "", ""}, false, pulseFourCC("bltn")},
      {"internal form factor is built in", {{{"device.form_factor", "internal"}}, "", ""}, false, pulseFourCC("bltn")},
      {"bluetooth bus", {{{"device.bus", "bluetooth"}}, "", ""}, false, pulseFourCC("blue")},
      {"bluez api", {{{"device.api", "bluez"}}, "", ""}, false, pulseFourCC("blue")},
      {"loopback is virtual", {{{"device.bus", "usb"}}, "", ""}, true, pulseFourCC("virt")},
      {"hdmi port over pci bus", {{{"device.bus", "pci"}}, "hdmi-output-0", "HDMI / DisplayPort"}, false,
       pulseFourCC("hdmi")},
      {"displayport port", {{{"device.bus", "pci"}}, "displayport-output-1", "DisplayPort 2"}, false, pulseFourCC("dprt")},
      {"analog port keeps the bus", {{{"device.bus", "pci"}}, "analog-output-speaker", "Speakers"}, false,
       pulseFourCC("bltn")},
      {"nothing known", {{{"device.class", "sound"}}, "", ""}, false, 0},
  };
  for (const Row& row : rows) EXPECT_EQ(pulseTransportType(row.traits, row.loopback), row.expected) << row.name;
}

}  // namespace
}  // namespace platform::audio

namespace platform::audio {
namespace {

// Every connection starts its own loop thread and asks it, at once, to run
// one job; asking without the loop's lock raced the thread's first pass and
// ended the process now and then (a libpulse assertion). Many short-lived
// connections to a server that is not there give the race its chances.
TEST(PulseConnectionLoopTest, ConnectionsMadeAndDroppedInARowNeverBreakTheirLoop) {
  for (int i = 0; i < 10000; ++i) {
    auto connection = PulseConnection::connect("unix:/nonexistent/corandel-no-server");
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(connection->connected());
  }
}

}  // namespace
}  // namespace platform::audio
