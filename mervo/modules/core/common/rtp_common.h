#pragma once

// Packet helpers and process-wide tables shared by the publishers, the
// subscribers and the media transport. Stateless; callable from any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mervo {

// RTP header extensions offered in SDP, by extension id (extmap lines go out
// in id order).
extern const std::map<int, std::string> kAudioRtpExtensions;
extern const std::map<int, std::string> kVideoRtpExtensions;
// The simulcast layers' rids: high, middle, low.
extern const std::vector<std::string> kSimulcastLayerNames;

// Look at the first bytes only; neither logs. Receivers test RTCP first,
// since an RTCP packet of 12 bytes or more also passes the RTP test.
bool isRtpPacket(const uint8_t* data, size_t length);
bool isRtcpPacket(const uint8_t* data, size_t length);

// A DTLS record on the media port: a record header's length at least, and a
// first byte in 20-63 (what neither RTP nor STUN starts with).
bool isDtlsRecord(const uint8_t* data, size_t length);

// Bytes 2-3 big-endian; 0 (with a warning) when the buffer is shorter than 4.
uint16_t getRtpSequenceNumber(const uint8_t* data, size_t length);

// Whether an H.264 RTP packet starts a key frame: an IDR slice or a sequence
// parameter set, alone, in a STAP-A, or as the first FU-A fragment. Reads
// only inside the buffer; false for anything it cannot read. No log.
bool isH264KeyFrameRtp(const uint8_t* data, size_t length);

// The SSRC of our own media source that an incoming RTCP packet refers to,
// read from the first packet of a compound one; 0 when there is none.
uint32_t parseRtcpLocalSourceSsrc(const uint8_t* data, size_t length);

// Sides of a video resolution code. Mode 0 is landscape (width the larger
// side); any other mode swaps them. Unknown codes stand for 640 x 480.
int resolutionWidth(int resolutionMode, int resolution);
int resolutionHeight(int resolutionMode, int resolution);

bool isCustomPixelFormat(int pixelFormat);

// Both start enabled.
void setAudioDecodeEnable(bool enable);
void setVideoDecodeEnable(bool enable);
bool isAudioDecodeEnabled();
bool isVideoDecodeEnabled();

// Fixed notation, one digit after the point: 12.345 -> "12.3".
std::string floatToString(float value);

}  // namespace mervo
