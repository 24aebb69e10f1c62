// The recorder stops and starts its encoders from another thread than the
// one that feeds them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "brisko/base/av_log_capture.h"
#include "brisko/record/aac_audio_codec.h"
#include "brisko/record/av_record_video_codec.h"
#include "brisko/record/i420_picture.h"
#include "brisko/record/mp3_audio_codec.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace brisko {
namespace {

// One codec under test. Building and opening are separate functions because the test opens the
// same object again after each Close; video selects which encode call the feeder makes.
struct ThreadRow {
  const char* name;
  std::function<std::unique_ptr<AVRecordCodec>()> make;
  std::function<int32_t(AVRecordCodec&)> init;
  bool video;
};
void PrintTo(const ThreadRow& row, std::ostream* os) { *os << row.name; }

class RecordCodecThreadTest : public ::testing::TestWithParam<ThreadRow> {};

// One thread encodes without pause while this one drains, closes and reopens the same codec 15
// times. Each Close and each Init must still return 0.
TEST_P(RecordCodecThreadTest, CloseAndInitWhileEncodingOnAnotherThread) {
  const ThreadRow& row = GetParam();
  AVLogCapture log;
  std::unique_ptr<AVRecordCodec> codec = row.make();
  ASSERT_EQ(row.init(*codec), 0);
  std::atomic<bool> done{false};
  std::atomic<int> produced{0};
  std::thread feeder([&] {
    AVPacket* packet = av_packet_alloc();
    std::vector<uint8_t> pcm(4096, 0);
    I420Picture picture;
    picture.Alloc(64, 48);
    picture.FillRect(0, 0, 64, 48, PictureColor{10, 200, 30, 255});
    bool key = true;
    while (!done.load()) {
      // Negative results are expected and ignored: between a drain and the next Init, encoding
      // fails.
      const int32_t result =
          row.video ? codec->EncodeVideo(picture, packet, key) : codec->EncodeAudio(pcm.data(), 4096, packet);
      if (result == 0) {
        produced.fetch_add(1);
        // A key frame is requested until one packet has come out, and not again after that.
        key = false;
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  });
  for (int i = 0; i < 15; ++i) {
    // Three new packets show that the codec is really encoding again after the previous Init
    // before it is drained once more.
    const int before = produced.load();
    while (produced.load() < before + 3) std::this_thread::yield();
    // Each thread fills a packet of its own, so the codec is the object they contend for.
    AVPacket* packet = av_packet_alloc();
    while (codec->Drain(packet) == 0) av_packet_unref(packet);
    av_packet_free(&packet);
    // EXPECT and not ASSERT, because returning while the feeder is still joinable would end in
    // std::terminate.
    EXPECT_EQ(codec->Close(), 0);
    EXPECT_EQ(row.init(*codec), 0);
  }
  done.store(true);
  // The feeder uses the codec and the locals by reference, so it has to finish before the last
  // Close and before they go out of scope.
  feeder.join();
  EXPECT_EQ(codec->Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, RecordCodecThreadTest,
    ::testing::Values(
        ThreadRow{"aac", [] { return std::make_unique<AACAudioCodec>(); },
                  [](AVRecordCodec& codec) { return codec.InitAudio(AVRecordAudioConfig{64, 48000, 2}); }, false},
        ThreadRow{"mp3", [] { return std::make_unique<MP3AudioCodec>(); },
                  [](AVRecordCodec& codec) { return codec.InitAudio(AVRecordAudioConfig{64, 48000, 2}); }, false},
        ThreadRow{"h264", [] { return std::make_unique<AVRecordVideoCodec>(); },
                  [](AVRecordCodec& codec) {
                    // The clock stands still at 5 ms; the test looks at results, not at stamps.
                    return codec.InitVideo(AVRecordVideoConfig{300, 64, 48, 75, 15, 1}, [] { return int64_t{5}; });
                  },
                  true}),
    [](const ::testing::TestParamInfo<ThreadRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisko
