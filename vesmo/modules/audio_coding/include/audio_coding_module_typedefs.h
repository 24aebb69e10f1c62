#pragma once

// Plain records of the audio coding module's interface.

#include <cstddef>
#include <cstdint>

namespace vesmo {

// Aggressiveness of voice activity detection, least to most.
enum ACMVADMode {
  VADNormal = 0,
  VADLowBitrate = 1,
  VADAggr = 2,
  VADVeryAggr = 3,
};

// The jitter buffer's figures as the receive channel reads them. Rates are
// fractions in Q14 (16384 = 1.0).
struct NetworkStatistics {
  uint16_t currentBufferSize = 0;    // ms of audio buffered now
  uint16_t preferredBufferSize = 0;  // ms the buffer aims at
  bool jitterPeaksFound = false;
  uint16_t currentPacketLossRate = 0;
  uint16_t currentDiscardRate = 0;
  uint16_t currentExpandRate = 0;        // share of output made up by concealment
  uint16_t currentSpeechExpandRate = 0;  // the same, audible concealment only
  uint16_t currentPreemptiveRate = 0;    // share added by stretching
  uint16_t currentAccelerateRate = 0;    // share removed by shortening
  uint16_t currentSecondaryDecodedRate = 0;  // share decoded from redundant copies
  int32_t clockDriftPPM = 0;
  int meanWaitingTimeMs = -1;  // packets' time in the buffer; -1 without packets
  int medianWaitingTimeMs = -1;
  int minWaitingTimeMs = -1;
  int maxWaitingTimeMs = -1;
  size_t addedSamples = 0;  // zero samples inserted, per channel
};

// How the 10 ms output frames were made since the module was created.
struct AudioDecodingCallStats {
  int calls_to_silence_generator = 0;  // frames the receiver made without the jitter buffer
  int calls_to_neteq = 0;              // frames taken from the jitter buffer
  int decoded_normal = 0;
  int decoded_plc = 0;
  int decoded_cng = 0;
  int decoded_plc_cng = 0;
  int decoded_muted_output = 0;
};

}  // namespace vesmo
