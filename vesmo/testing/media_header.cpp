/*
 * Builds an RTP header whose timestamp follows from its sequence number.
 */
#include "vesmo/testing/media_header.h"

namespace vesmo {
namespace test {

RTPHeader VideoMediaHeader(uint32_t ssrc, uint16_t sequence_number) {
  RTPHeader header;
  header.ssrc = ssrc;
  header.sequenceNumber = sequence_number;
  // 90000 / 30 is 3000 ticks a frame: packet 2 gets 6000.
  header.timestamp = sequence_number * 3000u;
  header.headerLength = 12;
  header.payload_type_frequency = 90000;
  return header;
}

}  // namespace test
}  // namespace vesmo
