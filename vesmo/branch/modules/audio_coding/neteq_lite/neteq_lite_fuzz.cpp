// Arbitrary RTP headers and payloads for every registered receive codec into
// the coding module's jitter buffer, interleaved with 10 ms pulls at the
// rates the engine asks for, on a simulated clock. Every pull must give
// exactly 10 ms.
//
// The input is a list of steps, each led by one byte:
//   0..4  a packet: payload type (index into the registered ones, or the
//         byte itself from 0xE0 on), sequence number step (signed byte),
//         timestamp step (signed 16 bits, in 10 ms blocks of 80 samples,
//         or a raw 32-bit timestamp when the step is -32768), payload
//         length (one byte), payload;
//   5, 6  a pull at one of the rates, the clock 10 ms on;
//   7     a query: NACK list at an RTT of the next byte x 4 ms, network and
//         decoding statistics, the minimum delay set to the next byte x 50 ms.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/audio_coding/include/audio_coding_module.h"

namespace {

struct Receive {
  const char* name;
  int rate;
  size_t channels;
  int payload_type;
};

// One of each receive codec, at payload types of their own.
constexpr Receive kCodecs[] = {
    {"opus", 48000, 2, 111},  {"opus", 48000, 1, 112},   {"opus", 16000, 2, 121},  {"opus", 8000, 1, 122},
    {"PCMU", 8000, 1, 0},     {"PCMA", 8000, 1, 8},      {"PCMU", 8000, 2, 110},   {"L16", 16000, 1, 108},
    {"L16", 32000, 2, 113},   {"amr-nb", 8000, 1, 100},  {"amr-wb", 16000, 1, 101}, {"telephone-event", 8000, 1, 106},
};
// InitializeReceiver registers the comfort-noise rows.
constexpr int kComfortNoise[] = {13, 98, 99};
constexpr int kRates[] = {48000, 16000, 8000, 32000, 44100, -1};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }
  std::span<const uint8_t> Bytes(size_t n) {
    n = std::min(n, size_ - std::min(pos_, size_));
    std::span<const uint8_t> out(data_ + pos_, n);
    pos_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

vesmo::CodecInst Record(const Receive& r) {
  vesmo::CodecInst record;
  record.pltype = r.payload_type;
  std::strncpy(record.plname, r.name, sizeof(record.plname) - 1);
  record.plfreq = r.rate;
  record.pacsize = r.rate / 50;
  record.channels = r.channels;
  record.rate = -1;
  return record;
}

void Pull(vesmo::AudioCodingModule& acm, vesmo::SimulatedClock& clock, int rate) {
  vesmo::AudioFrame frame;
  const int result = acm.PlayoutData10Ms(rate, &frame);
  if (result == 0) {
    const int expected = rate == -1 ? acm.PlayoutFrequency() : rate;
    if (frame.samples_per_channel_ != static_cast<size_t>(expected / 100) || frame.sample_rate_hz_ != expected) {
      std::abort();
    }
  } else if (rate != -1) {
    std::abort();
  }
  clock.AdvanceTimeMilliseconds(10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesmo::SimulatedClock clock(1000000);
  vesmo::AudioCodingModule::Config config;
  config.clock = &clock;
  config.receiver.enable_post_decode_vad = true;
  std::unique_ptr<vesmo::AudioCodingModule> acm = vesmo::AudioCodingModule::Create(config);
  acm->InitializeReceiver();
  for (const Receive& r : kCodecs) acm->RegisterReceiveCodec(Record(r));
  acm->EnableNack(15);

  std::vector<int> payload_types;
  for (const Receive& r : kCodecs) payload_types.push_back(r.payload_type);
  for (int pt : kComfortNoise) payload_types.push_back(pt);

  Reader in(data, size);
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  size_t steps = 0;
  constexpr size_t kMaxSteps = 4000;
  while (!in.empty() && steps++ < kMaxSteps) {
    const uint8_t step = in.Byte() % 8;
    if (step <= 4) {
      const uint8_t pick = in.Byte();
      vesmo::WebRtcRTPHeader header;
      header.header.payloadType =
          static_cast<uint8_t>(pick >= 0xE0 ? pick & 0x7F : payload_types[pick % payload_types.size()]);
      sequence_number = static_cast<uint16_t>(sequence_number + static_cast<int8_t>(in.Byte()));
      const int16_t ts_step = static_cast<int16_t>(in.Word());
      if (ts_step == -32768) {
        timestamp = static_cast<uint32_t>(in.Word()) << 16 | in.Word();
      } else {
        timestamp = static_cast<uint32_t>(timestamp + static_cast<int32_t>(ts_step) * 80);
      }
      header.header.sequenceNumber = sequence_number;
      header.header.timestamp = timestamp;
      header.header.ssrc = 0x1234;
      header.header.markerBit = (pick & 1) != 0;
      const std::span<const uint8_t> payload = in.Bytes(in.Byte());
      // The payload copied, so a read past its end is caught.
      const std::vector<uint8_t> copy(payload.begin(), payload.end());
      acm->IncomingPacket(copy.data(), copy.size(), header);
    } else if (step <= 6) {
      Pull(*acm, clock, kRates[in.Byte() % std::size(kRates)]);
    } else {
      acm->GetNackList(in.Byte() * 4);
      vesmo::NetworkStatistics stats;
      acm->GetNetworkStatistics(&stats);
      vesmo::AudioDecodingCallStats calls;
      acm->GetDecodingCallStatistics(&calls);
      uint32_t playout = 0;
      acm->PlayoutTimestamp(&playout);
      acm->SetMinimumPlayoutDelay(in.Byte() * 50);
      acm->LeastRequiredDelayMs();
    }
  }
  // Whatever is still waiting plays out.
  for (int i = 0; i < 30; ++i) Pull(*acm, clock, 48000);
  return 0;
}
