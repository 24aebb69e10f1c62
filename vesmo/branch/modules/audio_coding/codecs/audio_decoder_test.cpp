/*
 * Tests the room check in front of decoding with a fake mono decoder whose reported duration is
 * set apart from the number of samples it writes. A table runs known, unknown and zero durations
 * through Decode and DecodeRedundant, at and just below the room each one needs. A guard sample
 * behind the usable room shows whether a refused payload was decoded anyway.
 */
#include "vesmo/branch/modules/audio_coding/codecs/audio_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesmo {
namespace {

// Writes a given number of samples whatever the payload, like a decoder that
// only finds the duration while decoding.
class WritingDecoder : public AudioDecoder {
 public:
  WritingDecoder(int duration, int writes) : duration_(duration), writes_(writes) {}
  void Reset() override {}
  size_t Channels() const override { return 1; }
  int PacketDuration(const uint8_t*, size_t) const override { return duration_; }

 protected:
  int DecodeInternal(const uint8_t*, size_t, int, int16_t* decoded, SpeechType* speech_type) override {
    // Takes no notice of the room, so the check in the base class is all that keeps these writes
    // inside the buffer.
    for (int i = 0; i < writes_; ++i) decoded[i] = 1;
    *speech_type = kSpeech;
    return writes_;
  }

 private:
  const int duration_;
  const int writes_;
};

TEST(AudioDecoderRoomTest, RoomIsCheckedAgainstTheDurationOr120MsWhenUnknown) {
  struct Case {
    const char* name;
    int duration;      // what the decoder reports
    size_t room;       // samples
    bool redundant;    // through DecodeRedundant's fallback
    int result;
  } cases[] = {
      {"known duration that fits", 960, 960, false, 960},
      {"known duration that does not fit", 960, 959, false, -1},
      {"unknown duration needs 120 ms", AudioDecoder::kNotImplemented, 5759, false, -1},
      {"unknown duration with 120 ms of room", AudioDecoder::kNotImplemented, 5760, false, 960},
      {"duration 0 (cannot tell) needs 120 ms", 0, 5759, false, -1},
      {"duration 0 with 120 ms of room", 0, 5760, false, 960},
      {"redundant fallback to a duration of 0 needs 120 ms", 0, 959, true, -1},
      {"redundant fallback checks the payload's own duration", 960, 480, true, -1},
      {"redundant fallback that fits", 960, 960, true, 960},
  };
  for (const Case& c : cases) {
    // The decoder writes 960 samples in every case; only the duration it reports changes. Accepted
    // cases therefore return 960, even where 5760 samples of room were required.
    WritingDecoder decoder(c.duration, 960);
    // With room for 959 samples, a decode that should have been refused would set the guard at
    // index 959 to 1.
    std::vector<int16_t> out(c.room + 1, 0);  // one guard sample
    const uint8_t payload[4] = {};
    AudioDecoder::SpeechType type;
    const size_t bytes = c.room * sizeof(int16_t);
    // WritingDecoder does not override the redundant methods, so DecodeRedundant falls back to
    // PacketDuration and DecodeInternal.
    const int result = c.redundant ? decoder.DecodeRedundant(payload, sizeof(payload), 48000, bytes, out.data(), &type)
                                   : decoder.Decode(payload, sizeof(payload), 48000, bytes, out.data(), &type);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(out[c.room], 0) << c.name;
  }
}

}  // namespace
}  // namespace vesmo
