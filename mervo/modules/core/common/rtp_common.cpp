/*
 * Classifies datagrams by their first bytes, reads fields out of RTP and RTCP packets, and holds
 * the extension, layer and resolution tables. The packet readers check the length before they read
 * and answer 0 or false when a field is out of reach; the sequence number and SSRC readers also
 * log why. Multi-byte fields go through the big-endian readers, which check nothing themselves.
 * Two atomic decode switches are the only state that changes, and each stands alone.
 */
#include "mervo/modules/core/common/rtp_common.h"

#include "mervo/common/foundation/log/xlog.h"

#include <atomic>
#include <iomanip>
#include <sstream>

namespace mervo {

const std::map<int, std::string> kAudioRtpExtensions = {
    {1, "urn:ietf:params:rtp-hdrext:ssrc-audio-level"},
    {240, "urn:ietf:params:rtp-hdrext:audio-retransmission-red"},
};

const std::map<int, std::string> kVideoRtpExtensions = {
    {5, "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id"},
    {6, "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id"},
};

const std::vector<std::string> kSimulcastLayerNames = {"h", "m", "l"};

namespace {

constexpr size_t kRtpHeaderSize = 12;
constexpr size_t kRtcpHeaderSize = 8;
constexpr size_t kRtcpCommonHeaderSize = 4;
constexpr size_t kSequenceNumberEnd = 4;

constexpr uint8_t kRtcpSenderReport = 200;
constexpr uint8_t kRtcpReceiverReport = 201;
constexpr uint8_t kRtcpSdes = 202;
constexpr uint8_t kRtcpTransportFeedback = 205;
constexpr uint8_t kRtcpPayloadFeedback = 206;
constexpr uint8_t kFeedbackFormatNack = 1;
// FIR and PLI are told apart by format within type 206; PLI shares the number 1 with NACK, so a
// format means something only together with its type.
constexpr uint8_t kFeedbackFormatFir = 4;
constexpr uint8_t kFeedbackFormatPli = 1;

// Where each packet type keeps the SSRC of the source it is about.
constexpr size_t kSrReportBlockSsrcOffset = 28;
// An SR has 20 bytes of sender info between its sender SSRC and the first report block, which puts
// the block at 8 + 20 = 28; an RR has none and its block starts at 8.
constexpr size_t kRrReportBlockSsrcOffset = 8;
constexpr size_t kSdesChunkSsrcOffset = 4;
constexpr size_t kFeedbackMediaSsrcOffset = 8;
constexpr size_t kFirRequestSsrcOffset = 12;

std::atomic<bool> gAudioDecodeEnabled{true};
std::atomic<bool> gVideoDecodeEnabled{true};

bool isVersion2(uint8_t first) { return first >= 0x80 && first <= 0xBF; }
// An RTP packet with the marker bit set and a payload type of 64 to 95 has the same second byte:
// 0x80 + 72 is 200, an SR.
bool isRtcpPacketType(uint8_t type) { return type >= 192 && type <= 223; }

uint16_t readBigEndian16(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }
uint32_t readBigEndian32(const uint8_t* at) {
  return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
         (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]);
}

struct ResolutionSides {
  int code;
  int larger;
  int smaller;
};

constexpr ResolutionSides kResolutions[] = {
    {1, 120, 120},   {3, 160, 160},   {5, 270, 270},    {7, 480, 480},    {50, 160, 120},
    {52, 240, 180},  {54, 280, 210},  {56, 320, 240},   {58, 400, 300},   {60, 480, 360},
    {62, 640, 480},  {64, 960, 720},  {100, 160, 90},   {102, 256, 144},  {104, 320, 180},
    {106, 480, 270}, {108, 640, 360}, {110, 960, 540},  {112, 1280, 720}, {114, 1920, 1080},
};
constexpr ResolutionSides kDefaultResolution = {0, 640, 480};

const ResolutionSides& findResolution(int code) {
  for (const ResolutionSides& row : kResolutions) {
    if (row.code == code) return row;
  }
  return kDefaultResolution;
}

constexpr int kLandscapeMode = 0;

}  // namespace

bool isRtpPacket(const uint8_t* data, size_t length) {
  return data != nullptr && length >= kRtpHeaderSize && isVersion2(data[0]);
}

bool isRtcpPacket(const uint8_t* data, size_t length) {
  return data != nullptr && length >= kRtcpHeaderSize && isVersion2(data[0]) && isRtcpPacketType(data[1]);
}

bool isDtlsRecord(const uint8_t* data, size_t length) {
  constexpr uint8_t kFirstByteMin = 20;
  constexpr uint8_t kFirstByteMax = 63;
  // Content type 1, version 2, epoch 2, sequence number 6 and length 2 bytes.
  constexpr size_t kRecordHeaderLength = 13;
  return data && length >= kRecordHeaderLength && data[0] >= kFirstByteMin && data[0] <= kFirstByteMax;
}

uint16_t getRtpSequenceNumber(const uint8_t* data, size_t length) {
  if (data == nullptr || length < kSequenceNumberEnd) {
    MERVO_LOG_WARN("get rtp sequence number failed! data is too short: %d", static_cast<int>(length));
    return 0;
  }
  return readBigEndian16(data + 2);
}

namespace {

constexpr uint8_t kNalIdr = 5;
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalStapA = 24;
constexpr uint8_t kNalFuA = 28;

// Takes a NAL header or an FU header alike, since both keep the type in the low five bits: 0x65
// and 0x85 both give 5.
bool isKeyNal(uint8_t header) {
  const uint8_t type = header & 0x1F;
  return type == kNalIdr || type == kNalSps;
}

}  // namespace

bool isH264KeyFrameRtp(const uint8_t* data, size_t length) {
  constexpr size_t kFixedHeader = 12;
  if (data == nullptr || length < kFixedHeader || (data[0] & 0xC0) != 0x80) return false;
  // The low four bits count 4-byte CSRC entries: a first byte of 0x91 puts the next part at 12 + 4
  // = 16.
  size_t offset = kFixedHeader + 4 * static_cast<size_t>(data[0] & 0x0F);
  if (data[0] & 0x10) {
    if (offset + 4 > length) return false;
    // The extension's length field counts 32-bit words without its own 4-byte header: from 16, a
    // length of 1 leads to 16 + 4 + 4 = 24. The offset may now lie past the buffer, which the next
    // test catches.
    offset += 4 + 4 * static_cast<size_t>(readBigEndian16(data + offset + 2));
  }
  if (offset >= length) return false;
  size_t end = length;
  if (data[0] & 0x20) {
    const size_t padding = data[length - 1];
    // The last byte counts the padding including itself. offset is below end here, so the
    // subtraction cannot wrap, and end never falls below offset.
    if (padding > end - offset) return false;
    end -= padding;
  }
  if (offset >= end) return false;
  const uint8_t nal = data[offset];
  switch (nal & 0x1F) {
    case kNalStapA:
      // Each unit has a 2-byte size in front. With unit at 13 and size 2, its header is at 15 and
      // the next size at 17; a size of 0 or one running past the end rejects the rest.
      for (size_t unit = offset + 1; unit + 2 < end;) {
        const size_t size = readBigEndian16(data + unit);
        if (size == 0 || unit + 2 + size > end) return false;
        if (isKeyNal(data[unit + 2])) return true;
        unit += 2 + size;
      }
      return false;
    // After 0x7C, the byte 0x85 has the start bit and type 5 and counts; 0x05 marks a later
    // fragment of such a slice and does not.
    case kNalFuA:
      // The start bit, then the fragmented unit's type.
      return offset + 1 < end && (data[offset + 1] & 0x80) && isKeyNal(data[offset + 1]);
    default:
      return isKeyNal(nal);
  }
}

uint32_t parseRtcpLocalSourceSsrc(const uint8_t* data, size_t length) {
  if (data == nullptr || length < kRtcpCommonHeaderSize) {
    MERVO_LOG_WARN("parse rtcp local source ssrc failed! data==nullptr:%d len=%d", data == nullptr ? 1 : 0,
                   static_cast<int>(length));
    return 0;
  }
  // Buffers of 4 to 7 bytes pass the first test and are turned away here.
  if (!isRtcpPacket(data, length)) {
    MERVO_LOG_WARN("parse rtcp local source ssrc failed!this pk is not rtcp");
    return 0;
  }
  // The field holds the packet's length in 32-bit words less one: 0x000C gives (12 + 1) * 4 = 52
  // bytes.
  const size_t packetLength = (static_cast<size_t>(readBigEndian16(data + 2)) + 1) * 4;
  if (packetLength > length) {
    MERVO_LOG_WARN("parse rtcp local source ssrc failed! packet length exceeds remaining data [len:%d packet len:%d]",
                   static_cast<int>(length), static_cast<int>(packetLength));
    return 0;
  }
  const uint8_t countOrFormat = data[0] & 0x1F;
  const uint8_t type = data[1];
  // A field beyond the packet's own end belongs to the next packet of the
  // compound (or to nothing): such a packet names no source.
  const auto ssrcAt = [&](size_t offset) -> uint32_t {
    return offset + 4 <= packetLength ? readBigEndian32(data + offset) : 0;
  };
  switch (type) {
    case kRtcpSenderReport: {
      // The count is tested as well as the length, since an SR may carry profile-specific data
      // after its sender info that is no report block.
      const uint32_t ssrc = countOrFormat >= 1 ? ssrcAt(kSrReportBlockSsrcOffset) : 0;
      if (ssrc == 0) MERVO_LOG_WARN("SR parse local source ssrc error");
      return ssrc;
    }
    case kRtcpReceiverReport: {
      const uint32_t ssrc = countOrFormat >= 1 ? ssrcAt(kRrReportBlockSsrcOffset) : 0;
      if (ssrc == 0) MERVO_LOG_WARN("RR parse local source ssrc error");
      return ssrc;
    }
    case kRtcpSdes: {
      const uint32_t ssrc = ssrcAt(kSdesChunkSsrcOffset);
      if (ssrc == 0) MERVO_LOG_WARN("SDES parse local source ssrc error");
      return ssrc;
    }
    case kRtcpTransportFeedback: {
      if (countOrFormat != kFeedbackFormatNack) {
        MERVO_LOG_WARN("parse rtcp local source ssrc failed,unknown FeedbackRtp::MessageType");
        return 0;
      }
      const uint32_t ssrc = ssrcAt(kFeedbackMediaSsrcOffset);
      if (ssrc == 0) MERVO_LOG_WARN("RTPFB parse local source ssrc error");
      return ssrc;
    }
    case kRtcpPayloadFeedback: {
      if (countOrFormat != kFeedbackFormatFir && countOrFormat != kFeedbackFormatPli) {
        MERVO_LOG_WARN("parse rtcp local source ssrc failed,unkonwn FeedbackPs::MessageType");
        return 0;
      }
      // A media server asks a layer for a key frame by PLI, which names the
      // layer as its media source; a FIR leaves that field 0 and names the
      // layer in its first request entry.
      uint32_t ssrc = ssrcAt(kFeedbackMediaSsrcOffset);
      if (ssrc == 0 && countOrFormat == kFeedbackFormatFir) ssrc = ssrcAt(kFirRequestSsrcOffset);
      if (ssrc == 0) MERVO_LOG_WARN("PSFB parse local source ssrc error");
      // Written even when no SSRC was found, after the warning, and then shows 0.
      if (countOrFormat == kFeedbackFormatFir) MERVO_LOG_INFO("===== recv PSFB::FIR rtcp pk.SSRC:%x =====", ssrc);
      return ssrc;
    }
    default:
      MERVO_LOG_WARN("parse rtcp local source ssrc failed,unkonw packet type:%d", type);
      return 0;
  }
}

// Code 104 has sides 320 and 180: the width is 320 in mode 0 and 180 in mode 1. resolutionHeight
// takes the opposite side by the same test.
int resolutionWidth(int resolutionMode, int resolution) {
  const ResolutionSides& sides = findResolution(resolution);
  return resolutionMode == kLandscapeMode ? sides.larger : sides.smaller;
}

int resolutionHeight(int resolutionMode, int resolution) {
  const ResolutionSides& sides = findResolution(resolution);
  return resolutionMode == kLandscapeMode ? sides.smaller : sides.larger;
}

bool isCustomPixelFormat(int pixelFormat) { return pixelFormat >= 99 && pixelFormat <= 102; }

void setAudioDecodeEnable(bool enable) { gAudioDecodeEnabled.store(enable); }
void setVideoDecodeEnable(bool enable) { gVideoDecodeEnabled.store(enable); }
bool isAudioDecodeEnabled() { return gAudioDecodeEnabled.load(); }
bool isVideoDecodeEnabled() { return gVideoDecodeEnabled.load(); }

std::string floatToString(float value) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(1) << value;
  return out.str();
}

}  // namespace mervo
