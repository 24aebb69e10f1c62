// The decoders against the ffmpeg tool decoding the same inputs: every
// picture equal to ffmpeg's (per-picture MD5 of the packed planes), and AAC
// at 44.1 kHz coming out as the 48 kHz stereo that ffmpeg makes of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/intreadwrite.h>
}

#include "brisko/stream/av_stream_decoder.h"
#include "brisko/stream/av_stream_decoder_testing.h"
#include "brisko/stream/stream_test_media.h"

namespace brisko {
namespace {

using streamtest::CollectingCallback;
using streamtest::DemuxedInput;
using streamtest::Input;
using streamtest::MediaSpec;
using streamtest::WaitFor;

struct PictureRow {
  const char* name;
  Input input;
  MediaSpec spec;
};

// H.264 as RTMP carries it (FLV, 1/1000), H.265 from MP4 (time base
// 1/12800 rescaled to ms), and a size whose rows FFmpeg pads.
const PictureRow kPictureRows[] = {
    {"H264Flv", Input::kH264Aac, MediaSpec{2, 640, 360, 25}},
    {"H265Mp4", Input::kH265Aac, MediaSpec{2, 640, 360, 25}},
    {"H264OddSizeMp4", Input::kH264File, MediaSpec{2, 330, 190, 25}},
};

class StreamDecoderFfmpegPeerTest : public streamtest::StreamMediaTest,
                                    public ::testing::WithParamInterface<PictureRow> {};

TEST_P(StreamDecoderFfmpegPeerTest, EveryPictureEqualsFfmpegDecode) {
  if (Stopped()) return;
  const PictureRow& row = GetParam();
  const std::filesystem::path file = Make(row.input, row.spec);
  ASSERT_FALSE(file.empty());
  std::string log;
  const std::vector<streamtest::FrameHash> reference = streamtest::FfmpegFrameMd5(file, &log);
  ASSERT_EQ(reference.size(), static_cast<size_t>(row.spec.seconds * row.spec.fps)) << log;
  std::string why;
  std::unique_ptr<DemuxedInput> demuxed = DemuxedInput::Open(file, AVMEDIA_TYPE_VIDEO, &why);
  ASSERT_NE(demuxed, nullptr) << why;
  const size_t n = demuxed->Packets().size();
  ASSERT_EQ(n, reference.size());
  // The first unit is a key frame in Annex B with its parameter sets.
  const AVPacket* first = demuxed->Packets()[0].get();
  ASSERT_GE(first->size, 5);
  EXPECT_EQ(AV_RB32(first->data), 1u);

  CollectingCallback callback;
  auto decoder = std::make_unique<AVStreamVideoDecoder>(demuxed->Context(), demuxed->StreamIndex(), &callback);
  ASSERT_TRUE(WaitFor([&] { return AVStreamDecoderTesting::Ready(*decoder); }));
  // The input once; the drain brings out the pictures the codec's threads
  // and reordering still hold.
  for (size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(WaitFor([&] { return !decoder->IsFull(); }));
    streamtest::Packet packet = demuxed->Copy(i);
    decoder->PushPacket(packet.get());
    EXPECT_EQ(packet->data, nullptr);
    EXPECT_EQ(packet->size, 0);
  }
  const std::shared_future<void> drained = decoder->Drain();
  ASSERT_EQ(drained.wait_for(streamtest::kHangBound), std::future_status::ready);
  EXPECT_EQ(callback.PictureCount(), n) << "every picture, once, as the drain ends";
  ASSERT_GE(callback.PictureCount(), n);
  decoder.reset();

  std::set<int64_t> pushed_pts;
  for (const streamtest::Packet& p : demuxed->Packets()) pushed_pts.insert(p->pts);
  const std::vector<CollectingCallback::Video> pictures = callback.Pictures();
  int64_t previous_pts = INT64_MIN;
  int equal = 0;
  for (size_t i = 0; i < n; ++i) {
    const CollectingCallback::Video& picture = pictures[i];
    SCOPED_TRACE("picture " + std::to_string(i));
    EXPECT_EQ(picture.md5, reference[i].md5);
    equal += picture.md5 == reference[i].md5 ? 1 : 0;
    EXPECT_EQ(picture.size, reference[i].size);
    EXPECT_EQ(picture.size, row.spec.width * row.spec.height * 3 / 2);
    EXPECT_EQ(picture.width, row.spec.width);
    EXPECT_EQ(picture.height, row.spec.height);
    EXPECT_EQ(picture.type, kAVFrameI420);
    EXPECT_EQ(picture.fps, 30);
    // Milliseconds, as the packets carried them, in presentation order.
    EXPECT_EQ(pushed_pts.count(picture.pts), 1u) << picture.pts;
    EXPECT_GT(picture.pts, previous_pts);
    previous_pts = picture.pts;
  }
  EXPECT_EQ(equal, static_cast<int>(n));
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamDecoderFfmpegPeerTest, ::testing::ValuesIn(kPictureRows),
                         [](const ::testing::TestParamInfo<PictureRow>& info) { return info.param.name; });

// Sets the samples the decoder drops from the front of the first packet.
void SetStartSkip(AVPacket* packet, uint32_t samples) {
  size_t size = 0;
  uint8_t* side = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
  if (side == nullptr || size < 10) side = av_packet_new_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, 10);
  ASSERT_NE(side, nullptr);
  AV_WL32(side, samples);
}

struct AudioRow {
  const char* name;
  // Samples dropped from the front of the first kept frame (-1: as the
  // muxer says): all but 24, so the first frame the resampler sees is far
  // shorter than every later one.
  int64_t first_skip;
};

const AudioRow kAudioRows[] = {
    {"AsMuxed", -1},
    {"ShortFirstFrame", 1000},
};

class StreamDecoderAacFfmpegPeerTest : public streamtest::StreamMediaTest,
                                       public ::testing::WithParamInterface<AudioRow> {};

TEST_P(StreamDecoderAacFfmpegPeerTest, Aac44kComesOutAsFfmpeg48kStereo) {
  if (Stopped()) return;
  const AudioRow& row = GetParam();
  const std::filesystem::path file = Make(Input::kAac44k, MediaSpec{3});
  ASSERT_FALSE(file.empty());
  const std::vector<int16_t> reference = DecodePcm(file);
  ASSERT_GT(reference.size(), static_cast<size_t>(2 * 48000 * 2));
  std::string why;
  std::unique_ptr<DemuxedInput> demuxed = DemuxedInput::Open(file, AVMEDIA_TYPE_AUDIO, &why);
  ASSERT_NE(demuxed, nullptr) << why;
  ASSERT_EQ(demuxed->Stream()->time_base.den, 44100);  // rescaled to ms for the decoder
  AVLogCapture log;
  CollectingCallback callback;
  auto decoder = std::make_unique<AVStreamAudioDecoder>(demuxed->Context(), demuxed->StreamIndex(), &callback);
  std::vector<int64_t> pushed_ms;
  bool skip_set = false;
  for (size_t i = 0; i < demuxed->Packets().size(); ++i) {
    streamtest::Packet packet = demuxed->Copy(i);
    // The muxer marks the priming frame as discarded; the skip goes to
    // the first frame that is kept.
    if (!skip_set && row.first_skip >= 0 && (packet->flags & AV_PKT_FLAG_DISCARD) == 0) {
      SetStartSkip(packet.get(), static_cast<uint32_t>(row.first_skip));
      skip_set = true;
    }
    pushed_ms.push_back(packet->pts);
    decoder->PushPacket(packet.get());
    // A drain half way: the decoder delivers what it holds and then goes
    // on with the packets after it.
    if (i + 1 == demuxed->Packets().size() / 2 || i + 1 == demuxed->Packets().size()) {
      ASSERT_EQ(decoder->Drain().wait_for(streamtest::kHangBound), std::future_status::ready) << i;
    }
  }
  const size_t wanted = reference.size() - 2 * 2048;
  ASSERT_TRUE(WaitFor([&] { return callback.PcmSamples().size() >= wanted; }))
      << callback.PcmSamples().size() << " of " << reference.size();
  decoder.reset();

  EXPECT_EQ(log.Count(kLogWarning, "we not support audio pcm format:fltp-ch2-44100,so convert to s16-ch2-48000.\n"),
            1);
  const std::vector<CollectingCallback::Audio> blocks = callback.Pcm();
  for (const CollectingCallback::Audio& block : blocks) {
    EXPECT_EQ(block.sample_rate, 48000);
    EXPECT_EQ(block.channels, 2);
    EXPECT_EQ(block.type, kAVFramePCM);
    EXPECT_EQ(block.reserved, 0);
    EXPECT_EQ(block.size, block.samples * 4);
    // The frame's time in samples of the input's rate, from the
    // packet's milliseconds.
    const double ms = static_cast<double>(block.pts) * 1000.0 / 44100.0;
    const bool from_a_packet = std::any_of(pushed_ms.begin(), pushed_ms.end(),
                                           [&](int64_t p) { return std::fabs(static_cast<double>(p) - ms) < 1.0; });
    EXPECT_TRUE(from_a_packet) << block.pts;
  }
  if (row.first_skip == 1000) {
    // The short frame's 24 samples stay inside the resampler (its first
    // conversion had room for about 30); the first block delivered needs
    // far more room than that.
    ASSERT_FALSE(blocks.empty());
    EXPECT_GT(blocks[0].samples, 1024 * 48000 / 44100);
  }

  const std::vector<int16_t> decoded = callback.PcmSamples();
  for (long begin : {4800L, 96000L}) {
    double r = 0;
    const long lag = recordtest::BestStereoLag(decoded, reference, -1200, 1200, begin, 24000, &r);
    std::printf("[ %s ] window at %ld: correlation %.5f at lag %ld frames\n", row.name, begin, r, lag);
    EXPECT_GE(r, 0.95) << "window at " << begin;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamDecoderAacFfmpegPeerTest, ::testing::ValuesIn(kAudioRows),
                         [](const ::testing::TestParamInfo<AudioRow>& info) { return info.param.name; });

}  // namespace
}  // namespace brisko
