#pragma once

// The interface every speech encoder offers the audio coding module. The
// module hands over one 10 ms block per call (NumChannels() x SampleRateHz()
// / 100 interleaved samples, stamped in the encoder's RTP clock); the encoder
// collects blocks and, when a packet is complete, appends it to the output.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesmo {

class AudioEncoder {
 public:
  // What one call produced. encoded_bytes 0 with send_even_if_empty false
  // means there is nothing to send yet.
  struct EncodedInfoLeaf {
    size_t encoded_bytes = 0;
    uint32_t encoded_timestamp = 0;
    int payload_type = 0;
    bool send_even_if_empty = false;
    bool speech = true;
  };

  // The packet, and for encoders that bundle several payloads (RED) the
  // payloads it is made of, newest first. Plain encoders leave `redundant`
  // empty.
  struct EncodedInfo : EncodedInfoLeaf {
    std::vector<EncodedInfoLeaf> redundant;
  };

  enum class Application { kSpeech, kAudio };

  virtual ~AudioEncoder() = default;

  virtual int SampleRateHz() const = 0;
  virtual size_t NumChannels() const = 0;
  // The clock of the encoded packets' RTP timestamps.
  virtual int RtpTimestampRateHz() const { return SampleRateHz(); }
  // 10 ms blocks the next packet will take, and the most any packet takes.
  virtual size_t Num10MsFramesInNextPacket() const = 0;
  virtual size_t Max10MsFramesInAPacket() const = 0;
  // Bits per second the encoder aims at.
  virtual int GetTargetBitrate() const = 0;

  // Takes one 10 ms block stamped rtp_timestamp and appends what it encodes
  // to *encoded. A block of the wrong size is refused (logged; nothing
  // encoded).
  EncodedInfo Encode(uint32_t rtp_timestamp, std::span<const int16_t> audio, std::vector<uint8_t>* encoded);

  // Drops what has been collected and starts again.
  virtual void Reset() = 0;

  // Settings an encoder may ignore: those with a result report whether the
  // encoder took them.
  virtual bool SetFec(bool enable) { return !enable; }
  virtual bool SetDtx(bool enable) { return !enable; }
  virtual bool GetDtx() const { return false; }
  virtual bool SetApplication(Application application) {
    (void)application;
    return false;
  }
  virtual void SetMaxPlaybackRate(int frequency_hz) { (void)frequency_hz; }
  // Expected loss as a fraction, 0.0 to 1.0.
  virtual void SetProjectedPacketLossRate(double fraction) { (void)fraction; }
  virtual void SetTargetBitrate(int target_bps) { (void)target_bps; }

 protected:
  // One 10 ms block of the right size. Appends the packet, when one is
  // complete, to *encoded; the result's encoded_bytes is what was appended.
  virtual EncodedInfo EncodeImpl(uint32_t rtp_timestamp, std::span<const int16_t> audio,
                                 std::vector<uint8_t>* encoded) = 0;
};

}  // namespace vesmo
