/*
 * Resets each header struct by assigning a newly constructed one over it.
 */
#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"

namespace vesmo {

void RTPHeaderExtension::Reset() { *this = RTPHeaderExtension(); }

void RTPHeader::Reset() { *this = RTPHeader(); }

}  // namespace vesmo
