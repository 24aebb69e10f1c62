#include "mervo/modules/sink/mac/mac_speaker_sink.h"

#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace mervo {
namespace {

using platform::audio::AudioBufferList;

// One cycle's output: a single interleaved float buffer of `bytes`.
struct Output {
  explicit Output(uint32_t bytes, float fill = 7.0f) : samples(bytes / sizeof(float), fill) {
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = 2;
    list.mBuffers[0].mDataByteSize = bytes;
    list.mBuffers[0].mData = samples.data();
  }
  std::vector<float> samples;
  AudioBufferList list;
};

AudioFrame pullFrame() {
  AudioFrame frame;
  frame.format_ = 1;
  frame.length_ = MacSpeakerSink::kPcmBufferBytes;
  frame.sample_rate_ = 48000;
  frame.channels_ = 2;
  return frame;
}

// A provider that fills only when offered a whole frame, and reports 0
// otherwise, as the mixed remote audio sink does.
struct Provider {
  std::vector<int16_t> samples;
  int emptyPulls = 0;
  std::vector<int32_t> offered;
  void operator()(AudioFrame* frame) {
    offered.push_back(frame->length_);
    if (emptyPulls > 0 || frame->length_ < static_cast<int32_t>(samples.size() * 2)) {
      if (emptyPulls > 0) --emptyPulls;
      frame->length_ = 0;
      return;
    }
    std::memcpy(frame->data_, samples.data(), samples.size() * 2);
    frame->length_ = static_cast<int32_t>(samples.size() * 2);
  }
};

std::vector<int16_t> ramp() {
  std::vector<int16_t> s(960);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(static_cast<int>(i) * 67 - 32000);
  s[0] = 32767;
  s[1] = -32768;
  s[2] = 0;
  return s;
}

TEST(MacSpeakerSinkRender, WholeFrameBecomes3840FloatBytesAsSampleOver32767) {
  MacSpeakerSink sink;
  auto provider = std::make_shared<Provider>();
  provider->samples = ramp();
  sink.SetPullDataCb([provider](AudioFrame* f) { (*provider)(f); });
  Output out(3840);
  AudioFrame frame = pullFrame();
  sink.renderCycle(&frame, &out.list, 48000);
  EXPECT_EQ(out.samples[0], 1.0f);
  EXPECT_EQ(out.samples[1], static_cast<float>(-32768 / 32767.0));
  EXPECT_LT(out.samples[1], -1.0f);
  EXPECT_EQ(out.samples[2], 0.0f);
  for (size_t i = 0; i < 960; ++i)
    ASSERT_EQ(out.samples[i], static_cast<float>(provider->samples[i] / 32767.0)) << "sample " << i;
}

TEST(MacSpeakerSinkRender, EmptyPullDoesNotSilenceTheNextCycle) {
  MacSpeakerSink sink;
  auto provider = std::make_shared<Provider>();
  provider->samples = ramp();
  provider->emptyPulls = 1;
  sink.SetPullDataCb([provider](AudioFrame* f) { (*provider)(f); });
  AudioFrame frame = pullFrame();
  Output first(3840);
  sink.renderCycle(&frame, &first.list, 48000);
  EXPECT_EQ(first.samples, std::vector<float>(960, 7.0f)) << "an empty pull writes nothing";
  Output second(3840);
  sink.renderCycle(&frame, &second.list, 48000);
  ASSERT_EQ(provider->offered, (std::vector<int32_t>{1920, 1920}));
  EXPECT_EQ(second.samples[0], 1.0f);
}

struct CycleRow {
  const char* name;
  uint32_t outputBytes;
  int32_t sampleRate;
  bool withPull;
  bool written;
  const char* line;  // the cycle's log line, or empty
  int level;
};

class MacSpeakerSinkCycleTest : public ::testing::TestWithParam<CycleRow> {};

TEST_P(MacSpeakerSinkCycleTest, WritesOnlyAWholeFrameAt48k) {
  const CycleRow& row = GetParam();
  MacSpeakerSink sink;
  auto provider = std::make_shared<Provider>();
  provider->samples = ramp();
  if (row.withPull) sink.SetPullDataCb([provider](AudioFrame* f) { (*provider)(f); });
  Output out(row.outputBytes);
  AudioFrame frame = pullFrame();
  testing::MediaLogCapture log(kLogInfo);
  sink.renderCycle(&frame, &out.list, row.sampleRate);
  EXPECT_EQ(out.samples[0] == 1.0f, row.written);
  // Only the frame's 3840 bytes are written; the rest of the buffer is left.
  const size_t untouchedFrom = row.written ? 960 : 0;
  EXPECT_EQ(std::vector<float>(out.samples.begin() + untouchedFrom, out.samples.end()),
            std::vector<float>(out.samples.size() - untouchedFrom, 7.0f));
  if (row.line[0] != '\0') {
    const auto lines = testing::MediaLogCapture::matching(row.line);
    ASSERT_EQ(lines.size(), 1u) << row.line;
    EXPECT_EQ(lines[0].message, row.line);
    EXPECT_EQ(lines[0].level, row.level);
  } else {
    EXPECT_TRUE(testing::MediaLogCapture::matching("MacSpeakerSink").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MacSpeakerSinkCycleTest,
    ::testing::Values(CycleRow{"ExactBufferIsWritten", 3840, 48000, true, true, "", 0},
                      CycleRow{"LargerBufferIsWrittenOnlyForTheFrame", 8000, 48000, true, true, "", 0},
                      CycleRow{"ShortBufferIsLeftAlone", 3836, 48000, true, false, "", 0},
                      CycleRow{"OtherRateIsLeftAloneAndLogged", 3840, 44100, true, false,
                               "MacSpeakerSink Player should not be here, sampleRate = 44100", kLogInfo},
                      CycleRow{"NoPullFunctionWritesNothingAndLogsAnError", 3840, 48000, false, false,
                               "MacSpeakerSink get audio data callback is nil", kLogError}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mervo
