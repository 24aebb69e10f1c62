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
      {"usb bus", {{{"device.bus", "usb"}}, "", "", ""}, false, pulseFourCC("usb ")},
      {"pci bus is built in", {{{"device.bus", "pci"}}, "", "", ""}, false, pulseFourCC("bltn")},
      {"internal form factor is built in", {{{"device.form_factor", "internal"}}, "", "", ""}, false, pulseFourCC("bltn")},
      {"bluetooth bus", {{{"device.bus", "bluetooth"}}, "", "", ""}, false, pulseFourCC("blue")},
      {"bluez api", {{{"device.api", "bluez"}}, "", "", ""}, false, pulseFourCC("blue")},
      {"loopback is virtual", {{{"device.bus", "usb"}}, "", "", ""}, true, pulseFourCC("virt")},
      {"hdmi port over pci bus", {{{"device.bus", "pci"}}, "hdmi-output-0", "HDMI / DisplayPort", ""}, false,
       pulseFourCC("hdmi")},
      {"displayport port", {{{"device.bus", "pci"}}, "displayport-output-1", "DisplayPort 2", ""}, false, pulseFourCC("dprt")},
      {"analog port keeps the bus", {{{"device.bus", "pci"}}, "analog-output-speaker", "Speakers", ""}, false,
       pulseFourCC("bltn")},
      {"nothing known", {{{"device.class", "sound"}}, "", "", ""}, false, 0},
      {"combine sink is aggregate", {{{"device.class", "filter"}}, "", "", "module-combine-sink.c"}, false,
       pulseFourCC("grup")},
      {"combine sink named with its folder", {{{"device.class", "filter"}}, "", "", "modules/module-combine-sink.c"},
       false, pulseFourCC("grup")},
      {"remap source says filter too but stays usable", {{{"device.class", "filter"}}, "", "", "module-remap-source.c"},
       false, 0},
      {"remap sink over usb keeps its bus", {{{"device.class", "filter"}, {"device.bus", "usb"}}, "", "",
       "module-remap-sink.c"}, false, pulseFourCC("usb ")},
  };
  for (const Row& row : rows) EXPECT_EQ(pulseTransportType(row.traits, row.loopback), row.expected) << row.name;
}

}  // namespace
}  // namespace platform::audio

namespace platform::audio {
namespace {

// Every connection starts its own loop thread and raises its priority; a
// request queued into a loop that had just started raced the thread's first
// pass and now and then ended the process (a libpulse assertion), and one
// left unrun when the loop ended was never freed. Many short-lived
// connections to a server that is not there give both their chances (the
// sanitizer build sees a leak).
TEST(PulseConnectionLoopTest, ConnectionsMadeAndDroppedInARowNeverBreakTheirLoop) {
  for (int i = 0; i < 3000; ++i) {
    auto connection = PulseConnection::connect("unix:/nonexistent/corandel-no-server");
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(connection->connected());
  }
}

}  // namespace
}  // namespace platform::audio
