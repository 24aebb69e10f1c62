#pragma once

// The sub-packets of a compound RTCP datagram, for tests. Inline: a sub-packet
// that does not parse fails the running test, and only test binaries link
// GoogleTest.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"

namespace vesmo {
namespace test {

// In order, as parsed headers that point into `datagram` (keep it alive). A
// sub-packet that does not parse is a failure and ends the list.
inline std::vector<rtcp::CommonHeader> SubPackets(const std::vector<uint8_t>& datagram) {
  std::vector<rtcp::CommonHeader> packets;
  const uint8_t* at = datagram.data();
  const uint8_t* const end = datagram.data() + datagram.size();
  while (at < end) {
    rtcp::CommonHeader header;
    if (!header.Parse(at, static_cast<size_t>(end - at))) {
      ADD_FAILURE() << "a sub-packet does not parse";
      break;
    }
    packets.push_back(header);
    at = header.NextPacket();
  }
  return packets;
}

// The same sub-packets, each as its own bytes.
inline std::vector<std::vector<uint8_t>> SubPacketBytes(const std::vector<uint8_t>& datagram) {
  std::vector<std::vector<uint8_t>> packets;
  for (const rtcp::CommonHeader& header : SubPackets(datagram)) {
    const uint8_t* const begin = header.payload() - rtcp::CommonHeader::kHeaderSizeBytes;
    packets.emplace_back(begin, begin + header.packet_size());
  }
  return packets;
}

}  // namespace test
}  // namespace vesmo
