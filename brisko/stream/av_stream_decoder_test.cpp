// The stream decoders on their own: queue limits, the pixel formats that are
// delivered and how they are packed, PCM as is or through the resampler with
// its timestamps, and the threads (pushing while decoding, destroying while
// decoding, slow callbacks).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "brisko/base/av_log_capture.h"
#include "brisko/rtmp/rtmp_test_media.h"
#include "brisko/stream/av_stream_decoder.h"
#include "brisko/stream/av_stream_decoder_testing.h"
#include "brisko/stream/stream_test_media.h"

namespace brisko {
namespace av_stream_decoder_test {

using streamtest::CollectingCallback;
using streamtest::MemoryInput;
using streamtest::Packet;
using streamtest::WaitFor;

// Copies the bytes into a buffer owned by the packet, so the decoder can take the data over while
// the caller keeps its vector. The stamps count as milliseconds for a MemoryInput stream, whose
// time base is 1/1000.
Packet MakePacket(const std::vector<uint8_t>& bytes, int64_t pts, int64_t dts, int64_t duration = 0) {
  Packet packet(av_packet_alloc());
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes;
  // such a packet simply keeps size 0.
  if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) == 0 && !bytes.empty()) {
    std::memcpy(packet->data, bytes.data(), bytes.size());
  }
  packet->pts = pts;
  packet->dts = dts;
  packet->duration = duration;
  return packet;
}

// ------------------------------------------------------------ pixel formats

TEST(StreamDecoderPixelFormatTest, MapsTheDeliveredFormatsToTheirCodes) {
  // One format and the code expected for it; -1 stands for a format that is not delivered.
  struct Row {
    AVPixelFormat format;
    int32_t code;
  };
  // The -1 rows include close relatives of mapped formats, such as 10-bit 4:2:0 next to code 0 and
  // full-range 4:2:2 next to code 4. They pin down that the exact format decides, not its family.
  const Row rows[] = {
      {AV_PIX_FMT_YUV420P, 0}, {AV_PIX_FMT_NV12, 1},    {AV_PIX_FMT_NV21, 2},       {AV_PIX_FMT_YUYV422, 3},
      {AV_PIX_FMT_YUV422P, 4}, {AV_PIX_FMT_YUV444P, 5}, {AV_PIX_FMT_UYVY422, 6},    {AV_PIX_FMT_YUVJ420P, 7},
      {AV_PIX_FMT_NONE, -1},   {AV_PIX_FMT_RGB24, -1},  {AV_PIX_FMT_YUV420P10LE, -1}, {AV_PIX_FMT_YUVJ422P, -1},
      {AV_PIX_FMT_GRAY8, -1},  {AV_PIX_FMT_NV16, -1},
  };
  for (const Row& row : rows) {
    // FFmpeg has no name for AV_PIX_FMT_NONE and returns null, which must not be streamed into the
    // failure message.
    const char* name = av_get_pix_fmt_name(row.format);
    EXPECT_EQ(MapPixelFormat(row.format), row.code) << (name != nullptr ? name : "none");
  }
}

// ------------------------------------------------------------------ queues

template <typename Decoder>
void CheckQueueLimit(const std::string& flush_line) {
  // With no thread running, nothing takes packets from the queue, so its length is exactly the
  // number of pushes since the last flush.
  AVLogCapture log;
  auto decoder = AVStreamDecoderTesting::WithoutThread<Decoder>(nullptr, -1, nullptr);
  const size_t limit = Decoder::kQueueLimit;
  // Up to limit + 1 packets queue without a flush.
  for (size_t i = 1; i <= limit + 1; ++i) {
    // With a limit of 10, IsFull turns true at i = 10 and push 11 is still accepted. The flag asks
    // the pusher to wait; it does not refuse packets.
    Packet packet = MakePacket({static_cast<uint8_t>(i), 1, 2, 3}, static_cast<int64_t>(i), static_cast<int64_t>(i));
    decoder->PushPacket(packet.get());
    ASSERT_EQ(packet->data, nullptr);  // taken over
    ASSERT_EQ(packet->size, 0);
    ASSERT_EQ(AVStreamDecoderTesting::Queued(*decoder), i);
    ASSERT_EQ(decoder->IsFull(), i >= limit) << i;
  }
  // Checked before the extra push, so that the single line counted at the end can only come from
  // that push.
  EXPECT_EQ(log.Count(kLogWarning, flush_line), 0);
  // The next push finds more than the limit queued: all of them go, and
  // only the new packet stays.
  Packet last = MakePacket({0xAB, 0xCD}, 9999, 9999);
  // For a limit of 10 this is push 12: it finds 11 packets, drops them and queues itself, which
  // leaves a length of 1 and IsFull false again.
  decoder->PushPacket(last.get());
  EXPECT_EQ(AVStreamDecoderTesting::Queued(*decoder), 1u);
  EXPECT_FALSE(decoder->IsFull());
  EXPECT_EQ(log.Count(kLogWarning, flush_line), 1);
}

// The numbers follow from the limit of 10: 10 + 1 packets may wait, and the one after them, the
// twelfth, flushes.
TEST(StreamDecoderQueueTest, VideoPushTwelveFlushesTheElevenQueued) {
  CheckQueueLimit<AVStreamVideoDecoder>("video cache is large than limit 10,so flush...\n");
}

// The same rule with the audio limit of 1000: 1001 packets wait and push 1002 clears them.
TEST(StreamDecoderQueueTest, AudioPush1002FlushesThe1001Queued) {
  CheckQueueLimit<AVStreamAudioDecoder>("audio cache is large than limit 1000,so flush...\n");
}

// A decoder that cannot open its codec ends its thread with its line; its
// queue still obeys the limit.
TEST(StreamDecoderQueueTest, DecoderWithoutCodecEndsItsThreadWithItsLine) {
  // AV_CODEC_ID_NONE has no decoder, so both threads are expected to log their open error and
  // leave by themselves. The decoder objects stay alive and usable after that.
  AVLogCapture log;
  auto video_input = MemoryInput::Video(AV_CODEC_ID_NONE, AV_PIX_FMT_YUV420P, 16, 16);
  auto audio_input = MemoryInput::Audio(AV_CODEC_ID_NONE, 48000, 2);
  CollectingCallback callback;
  auto video = std::make_unique<AVStreamVideoDecoder>(video_input->Context(), 0, &callback);
  auto audio = std::make_unique<AVStreamAudioDecoder>(audio_input->Context(), 0, &callback);
  // The leave lines are the signal that both threads are done. Only then is it certain that the
  // error lines are in the log and that nobody takes packets from the queues.
  ASSERT_TRUE(WaitFor([&] {
    return log.Count(kLogInfo, "leave AVStreamVideoDecoder::DecoderThread\n") == 1 &&
           log.Count(kLogInfo, "leave AVStreamAudioDecoder::DecoderThread\n") == 1;
  }));
  EXPECT_EQ(log.Count(kLogError, "avcodec_open2 video failed!\n"), 1);
  EXPECT_EQ(log.Count(kLogError, "avcodec_open2 audio failed!\n"), 1);
  // Twelve pushes against the limit of 10: eleven queue up, and the twelfth flushes them and stays
  // alone, hence the length of 1 below.
  for (int i = 0; i < 12; ++i) {
    Packet packet = MakePacket({0, 0, 0, 1, 0x65}, i, i);
    video->PushPacket(packet.get());
  }
  EXPECT_EQ(AVStreamDecoderTesting::Queued(*video), 1u);
  // Destroying a decoder whose thread has already ended must still work. It also comes before the
  // callback counts are read, so they are final.
  video.reset();
  audio.reset();
  EXPECT_EQ(log.Count(kLogInfo, "AVStreamVideoDecoder dtor\n"), 1);
  EXPECT_EQ(log.Count(kLogInfo, "AVStreamAudioDecoder dtor\n"), 1);
  EXPECT_EQ(callback.PictureCount() + callback.PcmCount(), 0u);
}

// ---------------------------------------------------------------- pictures

std::vector<uint8_t> Pattern(size_t size, int seed) {
  // Byte i is i * 7 + i / 251 + seed, modulo 256. With seed 34, byte 0 is 34, byte 1 is 41 and
  // byte 251 is (1757 + 1 + 34) mod 256 = 0. The i / 251 term keeps the pattern from repeating
  // every 256 bytes, so shifted or missing rows change the MD5.
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251 + seed) & 0xff);
  return bytes;
}

// One raw picture and what must become of it: either a code, or -1 together with the exact warning
// line that the test waits for.
struct PictureRow {
  // Becomes the suffix of the generated test's name, so it must be unique among the rows and made
  // of letters and digits.
  const char* name;
  AVPixelFormat format;
  int width;
  int height;
  int32_t code;               // -1: not delivered
  const char* warning = nullptr;  // the line of a picture not delivered
};

// Raw pictures through the real decoder thread: each mapped format arrives
// with its code, packed without row gaps; the picture area is the limit.
const PictureRow kPictureRows[] = {
    {"I420", AV_PIX_FMT_YUV420P, 34, 18, 0},
    {"NV12", AV_PIX_FMT_NV12, 34, 18, 1},
    {"NV21", AV_PIX_FMT_NV21, 34, 18, 2},
    {"YUYV", AV_PIX_FMT_YUYV422, 34, 18, 3},
    {"I422", AV_PIX_FMT_YUV422P, 34, 18, 4},
    {"I444", AV_PIX_FMT_YUV444P, 34, 18, 5},
    {"UYVY", AV_PIX_FMT_UYVY422, 34, 18, 6},
    {"J420", AV_PIX_FMT_YUVJ420P, 34, 18, 7},
    {"Rgb24NotDelivered", AV_PIX_FMT_RGB24, 34, 18, -1, "video fmt is 2,not support,.\n"},
    {"I444FillsTheWholeArea", AV_PIX_FMT_YUV444P, 4096, 2880, 5},
    {"I444OneRowBeyondTheArea", AV_PIX_FMT_YUV444P, 4096, 2881, -1,
     "video picture 4096x2881 needs 35401728 bytes, more than the picture area of 35389440, skipped\n"},
};

// Carries only the row; each row runs as a test with its own input, callback and decoder.
class StreamDecoderRawPictureTest : public ::testing::TestWithParam<PictureRow> {};

TEST_P(StreamDecoderRawPictureTest, ArrivesWithItsCodePackedOrIsSkipped) {
  const PictureRow& row = GetParam();
  // The two large rows are built around this value: 4096 * 2880 * 3 = 35389440 fills the area
  // exactly, and one more row of pixels gives 35401728. If the area changes, those rows and the
  // warning text must change with it.
  ASSERT_EQ(AVStreamVideoDecoder::kPictureArea, 35389440u);
  AVLogCapture log;
  auto input = MemoryInput::Video(AV_CODEC_ID_RAWVIDEO, row.format, row.width, row.height);
  CollectingCallback callback;
  auto decoder = std::make_unique<AVStreamVideoDecoder>(input->Context(), input->StreamIndex(), &callback);
  // A packet pushed before the codec is open would be dropped as stale, and the wait for the
  // picture would then time out.
  ASSERT_TRUE(WaitFor([&] { return AVStreamDecoderTesting::Ready(*decoder); }));
  // An alignment of 1 gives the size without row padding: 34x18 in I420 is 612 + 306 = 918 bytes,
  // and in YUYV 1224.
  const int size = av_image_get_buffer_size(row.format, row.width, row.height, 1);
  ASSERT_GT(size, 0);
  const std::vector<uint8_t> bytes = Pattern(static_cast<size_t>(size), row.width);
  // The two timestamps differ on purpose, so a decoder that mixed up pts and dts would fail the
  // checks below.
  Packet packet = MakePacket(bytes, 1040, 1000, 40);
  packet->flags |= AV_PKT_FLAG_KEY;
  decoder->PushPacket(packet.get());
  if (row.code < 0) {
    // The warning shows that the thread has handled the packet. Checking for zero pictures
    // straight after the push would pass even if one were still on its way.
    ASSERT_TRUE(WaitFor([&] { return log.Count(kLogWarning, row.warning) == 1; }));
    decoder.reset();
    EXPECT_EQ(callback.PictureCount(), 0u);
    return;
  }
  ASSERT_TRUE(WaitFor([&] { return callback.PictureCount() == 1; }));
  // Destroyed before the results are read, so the thread is no longer delivering while the picture
  // is checked.
  decoder.reset();
  const CollectingCallback::Video picture = callback.Pictures()[0];
  EXPECT_EQ(picture.type, row.code);
  EXPECT_EQ(picture.size, size);
  // Equal to the MD5 of the bytes sent, so the picture was neither converted nor given row gaps.
  EXPECT_EQ(picture.md5, streamtest::Md5Hex(bytes.data(), bytes.size()));
  EXPECT_EQ(picture.width, row.width);
  EXPECT_EQ(picture.height, row.height);
  EXPECT_EQ(picture.pts, 1040);
  EXPECT_EQ(picture.dts, 1000);
  // MemoryInput sets no frame rate, so this is the value reported for a stream without one.
  EXPECT_EQ(picture.fps, 30);
}

// The row's name replaces the default numeric suffix, so a failure tells which format it concerns.
INSTANTIATE_TEST_SUITE_P(Rows, StreamDecoderRawPictureTest, ::testing::ValuesIn(kPictureRows),
                         [](const ::testing::TestParamInfo<PictureRow>& info) { return info.param.name; });

// Packets queued before the video codec is open are stale by the time it
// is: they are dropped, and the first one after is decoded.
TEST(StreamDecoderReadyTest, PacketsQueuedBeforeTheCodecOpensAreDropped) {
  auto input = MemoryInput::Video(AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_YUV420P, 34, 18);
  CollectingCallback callback;
  // The thread is held back so that the three packets are certainly queued before the codec opens;
  // with a running thread this would be a race.
  auto decoder = AVStreamDecoderTesting::WithoutThread<AVStreamVideoDecoder>(input->Context(), 0, &callback);
  const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, 34, 18, 1);
  for (int i = 0; i < 3; ++i) {
    // Seeds 0 to 2 here and 9 for the later packet make every picture different, so a stale one
    // that slipped through would show by its MD5 as well as its pts.
    Packet early = MakePacket(Pattern(static_cast<size_t>(size), i), i * 40, i * 40);
    decoder->PushPacket(early.get());
  }
  ASSERT_EQ(AVStreamDecoderTesting::Queued(*decoder), 3u);
  AVStreamDecoderTesting::StartThread(*decoder);
  // Nothing is pushed between the start of the thread and this point, so an empty queue afterwards
  // means that the three early packets were discarded.
  ASSERT_TRUE(WaitFor([&] { return AVStreamDecoderTesting::Ready(*decoder); }));
  EXPECT_EQ(AVStreamDecoderTesting::Queued(*decoder), 0u);
  const std::vector<uint8_t> bytes = Pattern(static_cast<size_t>(size), 9);
  Packet packet = MakePacket(bytes, 400, 400);
  decoder->PushPacket(packet.get());
  ASSERT_TRUE(WaitFor([&] { return callback.PictureCount() == 1; }));
  decoder.reset();
  const std::vector<CollectingCallback::Video> pictures = callback.Pictures();
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].pts, 400);
  EXPECT_EQ(pictures[0].md5, streamtest::Md5Hex(bytes.data(), bytes.size()));
}

// The clip as a plain single-threaded libavcodec decode packs it: one MD5
// per picture in output order.
std::vector<std::string> PlainDecodeMd5(const std::vector<std::vector<uint8_t>>& units) {
  // Gives the reference for the threaded decoder. If the codec cannot be opened the list stays
  // empty, and the caller's check of its size reports that.
  std::vector<std::string> hashes;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  // One thread avoids the delay of frame threading and keeps the reference independent of the
  // machine's core count.
  context->thread_count = 1;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return hashes;
  }
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  std::vector<uint8_t> packed;
  // Takes every picture that is ready, since one packet may give none or several; the loop ends
  // when the codec wants more input or is fully drained.
  auto take = [&] {
    while (avcodec_receive_frame(context, frame) == 0) {
      const auto format = static_cast<AVPixelFormat>(frame->format);
      // Packed with an alignment of 1, without the padding the codec leaves after each row, so
      // that the hashes compare with the decoder's packed pictures.
      packed.resize(static_cast<size_t>(av_image_get_buffer_size(format, frame->width, frame->height, 1)));
      av_image_copy_to_buffer(packed.data(), static_cast<int>(packed.size()), frame->data, frame->linesize, format,
                              frame->width, frame->height, 1);
      hashes.push_back(streamtest::Md5Hex(packed.data(), packed.size()));
      av_frame_unref(frame);
    }
  };
  for (const std::vector<uint8_t>& unit : units) {
    av_new_packet(packet, static_cast<int>(unit.size()));
    std::memcpy(packet->data, unit.data(), unit.size());
    avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    take();
  }
  // A null packet puts the codec into draining mode. Without it, pictures held back for reordering
  // would be missing at the end of the reference.
  avcodec_send_packet(context, nullptr);
  take();
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  return hashes;
}

// Shares one encoded clip and its input between tests that push from a second thread. Each test
// makes its own decoder and must join the pusher before destroying it.
class StreamDecoderThreadTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 330;  // FFmpeg pads these rows
  static constexpr int kHeight = 190;
  static constexpr int kFps = 25;
  static constexpr int kFrames = 50;

  void SetUp() override {
    clip_ = rtmptest::X264Clip(kWidth, kHeight, kFps, kFps, kFrames);
    // GTEST_SKIP returns from SetUp and the test body does not run, so the tests can rely on clip_
    // and input_ being filled.
    if (clip_.empty()) GTEST_SKIP() << "libx264 is not available";
    input_ = MemoryInput::Video(AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, kWidth, kHeight);
  }

  // Pushes the clip from a thread of its own, waiting whenever the queue is
  // at its limit (`pace`), or as fast as it can.
  std::thread PushFromThread(AVStreamVideoDecoder& decoder, bool pace) {
    // The decoder is captured by reference, so it must outlive the thread; the callers join first.
    // pace is copied, as it is a parameter that is gone once this function returns.
    return std::thread([this, &decoder, pace] {
      for (int i = 0; i < kFrames; ++i) {
        // This thread is the only pusher, so the queue cannot grow between the check and the push,
        // and a paced run causes no flush. If the wait times out the thread gives up, and the
        // test's picture count then fails.
        if (pace && !WaitFor([&] { return !decoder.IsFull(); })) return;
        // 40 ms per picture matches 25 pictures a second: picture 3 gets pts and dts 120.
        Packet packet = MakePacket(clip_[static_cast<size_t>(i)], i * 40, i * 40, 40);
        decoder.PushPacket(packet.get());
      }
    });
  }

  // One access unit per picture, in decoding order; empty when there is no encoder.
  std::vector<std::vector<uint8_t>> clip_;
  std::unique_ptr<MemoryInput> input_;
};

TEST_F(StreamDecoderThreadTest, PicturesPushedFromAnotherThreadEqualAPlainDecode) {
  // Decoded before the threaded run. All 50 pictures must be present, since the comparison below
  // indexes this list by position.
  const std::vector<std::string> reference = PlainDecodeMd5(clip_);
  ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames));
  CollectingCallback callback;
  auto decoder = std::make_unique<AVStreamVideoDecoder>(input_->Context(), input_->StreamIndex(), &callback);
  ASSERT_TRUE(WaitFor([&] { return AVStreamDecoderTesting::Ready(*decoder); }));
  std::thread pusher = PushFromThread(*decoder, true);
  pusher.join();
  // Three decoding threads hold the last pictures back until more come.
  ASSERT_TRUE(WaitFor([&] { return callback.PictureCount() >= kFrames - 3; })) << callback.PictureCount();
  decoder.reset();
  const std::vector<CollectingCallback::Video> pictures = callback.Pictures();
  // Compares what was delivered, in order. A lost, repeated or swapped picture shifts the
  // positions and breaks both the MD5 and the i * 40 timestamps from there on.
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    EXPECT_EQ(pictures[i].md5, reference[i]);
    // 330 * 190 * 3 / 2 = 94050 bytes, the I420 size without row padding.
    EXPECT_EQ(pictures[i].size, kWidth * kHeight * 3 / 2);
    EXPECT_EQ(pictures[i].type, kAVFrameI420);
    EXPECT_EQ(pictures[i].pts, static_cast<int64_t>(i) * 40);
    EXPECT_EQ(pictures[i].dts, static_cast<int64_t>(i) * 40);
  }
}

// Destroyed with packets queued and pictures being decoded and delivered:
// pushed as fast as they come (the queue flushes on the way) or paced.
TEST_F(StreamDecoderThreadTest, DestroyedWhileDecoding) {
  for (int round = 0; round < 6; ++round) {
    CollectingCallback callback;
    auto decoder = std::make_unique<AVStreamVideoDecoder>(input_->Context(), input_->StreamIndex(), &callback);
    ASSERT_TRUE(WaitFor([&] { return AVStreamDecoderTesting::Ready(*decoder); }));
    // Even rounds push without waiting, odd rounds are paced, so destruction meets both a flushed
    // queue and a steadily filled one.
    std::thread pusher = PushFromThread(*decoder, round % 2 == 1);
    // The pusher must be finished first, as a push into a destroyed decoder would touch freed
    // memory. The decoding itself is still under way.
    pusher.join();
    decoder.reset();
    const size_t delivered = callback.PictureCount();
    // How many pictures arrive depends on timing, so only the upper bound of one per packet is
    // checked.
    EXPECT_LE(delivered, static_cast<size_t>(kFrames));
  }
}

// A callback of 25 ms gets its warning each time, and the rate line counts
// the pictures of each second.
TEST_F(StreamDecoderThreadTest, SlowCallbackLinesAndTheRateLine) {
  AVLogCapture log;
  CollectingCallback callback;
  // The sleep runs inside the callback on the decoder thread, so it counts fully towards the
  // measured delivery time. 25 ms leaves a margin above the 20 ms expected below.
  callback.SetOnPicture([] { std::this_thread::sleep_for(std::chrono::milliseconds(25)); });
  auto decoder = std::make_unique<AVStreamVideoDecoder>(input_->Context(), input_->StreamIndex(), &callback);
  ASSERT_TRUE(WaitFor([&] { return AVStreamDecoderTesting::Ready(*decoder); }));
  std::thread pusher = PushFromThread(*decoder, true);
  pusher.join();
  ASSERT_TRUE(WaitFor([&] { return callback.PictureCount() >= kFrames - 3; }));
  decoder.reset();
  // Counted after the decoder is gone, so the number of pictures and the captured warnings belong
  // to the same finished run.
  const size_t delivered = callback.PictureCount();
  int slow = 0;
  int rate_lines = 0;
  for (const AVLogCapture::Line& line : log.Lines()) {
    long long ms = 0;
    int fps = 0;
    if (line.level == kLogWarning && std::sscanf(line.text.c_str(), "OnVideoFrameAfterDecodeuse:%lld ms", &ms) == 1) {
      EXPECT_GE(ms, 20);
      // sscanf reports success as soon as the number is read and ignores what follows, so the
      // whole line is rebuilt to check its ending too.
      EXPECT_EQ(line.text, "OnVideoFrameAfterDecodeuse:" + std::to_string(ms) + " ms \n");
      ++slow;
    }
    if (line.level == kLogInfo &&
        std::sscanf(line.text.c_str(), "OnVideoFrameAfterDecode fps %d, use %lld ms", &fps, &ms) == 2) {
      EXPECT_GE(ms, 1000);
      EXPECT_GT(fps, 0);
      EXPECT_LE(static_cast<size_t>(fps), delivered);
      ++rate_lines;
    }
  }
  // One warning per picture, none missed. Together the 47 or more calls sleep at least 47 * 25 =
  // 1175 ms, which is why a rate line must have appeared.
  EXPECT_EQ(static_cast<size_t>(slow), delivered);
  EXPECT_GE(rate_lines, 1);  // 25 ms for each of more than 40 pictures
}

// ------------------------------------------------------------------- audio

// A 1 kHz tone in 16-bit or float samples, `frames` per channel.
std::vector<uint8_t> TonePacketBytes(AVCodecID codec, int rate, int channels, int64_t first, int frames) {
  // first is the index of the packet's first sample in the whole tone, so the sine continues
  // without a jump from packet to packet.
  std::vector<uint8_t> bytes;
  for (int i = 0; i < frames; ++i) {
    // Half of full scale. At 48000 Hz a period has 48 samples, so sample 12 is the peak: v = 0.5,
    // stored as 16384, or the bytes 00 40.
    const double v = 0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(first + i) / rate);
    for (int c = 0; c < channels; ++c) {
      if (codec == AV_CODEC_ID_PCM_F32LE) {
        const float f = static_cast<float>(v);
        // Copies the float in the machine's byte order, which matches PCM_F32LE on a little-endian
        // machine.
        const auto* p = reinterpret_cast<const uint8_t*>(&f);
        bytes.insert(bytes.end(), p, p + 4);
      } else {
        const auto s = static_cast<int16_t>(std::lround(v * 32767.0));
        // Low byte first, as PCM_S16LE demands, whatever the machine's own order.
        bytes.push_back(static_cast<uint8_t>(s & 0xff));
        bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xff));
      }
    }
  }
  return bytes;
}

// One input format, how its packets are stamped and whether the resampler must step in. A null
// convert_line also makes the test demand byte-identical output.
struct PcmRow {
  const char* name;
  AVCodecID codec;
  int rate;
  int channels;
  bool stamped;             // every packet has a timestamp; else only the first
  const char* convert_line;  // null: delivered as decoded
};

const PcmRow kPcmRows[] = {
    {"S16Stereo48kAsIs", AV_CODEC_ID_PCM_S16LE, 48000, 2, true, nullptr},
    {"S16Stereo44k", AV_CODEC_ID_PCM_S16LE, 44100, 2, true,
     "we not support audio pcm format:s16-ch2-44100,so convert to s16-ch2-48000.\n"},
    {"FloatMono48k", AV_CODEC_ID_PCM_F32LE, 48000, 1, true,
     "we not support audio pcm format:flt-ch1-48000,so convert to s16-ch2-48000.\n"},
    {"S16Mono8k", AV_CODEC_ID_PCM_S16LE, 8000, 1, true,
     "we not support audio pcm format:s16-ch1-8000,so convert to s16-ch2-48000.\n"},
    {"UnstampedAsIsPredicted", AV_CODEC_ID_PCM_S16LE, 48000, 2, false, nullptr},
    {"Unstamped44kPredicted", AV_CODEC_ID_PCM_S16LE, 44100, 2, false,
     "we not support audio pcm format:s16-ch2-44100,so convert to s16-ch2-48000.\n"},
};

class StreamDecoderPcmTest : public ::testing::TestWithParam<PcmRow> {};

TEST_P(StreamDecoderPcmTest, ComesOutAs48kStereoWithItsTimestamps) {
  constexpr int kBlock = 1024;
  constexpr int64_t kFirstMs = 1000;
  const PcmRow& row = GetParam();
  AVLogCapture log;
  auto input = MemoryInput::Audio(row.codec, row.rate, row.channels);
  CollectingCallback callback;
  auto decoder = std::make_unique<AVStreamAudioDecoder>(input->Context(), input->StreamIndex(), &callback);
  // One second at any rate, in blocks of 1024: 47 packets at 48000 Hz, 44 at 44100 Hz and 8 at
  // 8000 Hz. That is far below the audio queue limit, so pushing without waiting causes no flush.
  const int total = row.rate;  // one second
  std::vector<uint8_t> sent;
  std::vector<int64_t> pushed_ms;
  for (int first = 0; first < total; first += kBlock) {
    const int frames = std::min(kBlock, total - first);
    const std::vector<uint8_t> bytes = TonePacketBytes(row.codec, row.rate, row.channels, first, frames);
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    // Rounded to whole milliseconds, as a container would store it: sample 1024 at 44100 Hz lies
    // at 23.22 ms and gets the stamp 1023.
    const int64_t ms = kFirstMs + static_cast<int64_t>(std::llround(first * 1000.0 / row.rate));
    const bool stamp = row.stamped || first == 0;
    Packet packet = MakePacket(bytes, stamp ? ms : AV_NOPTS_VALUE, stamp ? ms : AV_NOPTS_VALUE);
    // Kept for unstamped packets too, so that the index always equals the packet's number.
    pushed_ms.push_back(ms);
    decoder->PushPacket(packet.get());
  }
  // With total equal to the rate this is 48000 sample pairs in every row, one second of output.
  const int64_t expected = static_cast<int64_t>(total) * 48000 / row.rate;
  // The resampler keeps up to its filter's delay back.
  const int64_t held = row.convert_line == nullptr ? 0 : 200;
  // Samples are interleaved stereo, so half their number is the count per channel.
  ASSERT_TRUE(WaitFor([&] { return static_cast<int64_t>(callback.PcmSamples().size() / 2) >= expected - held; }))
      << callback.PcmSamples().size() / 2 << " of " << expected;
  decoder.reset();

  const std::vector<CollectingCallback::Audio> blocks = callback.Pcm();
  const std::vector<int16_t> samples = callback.PcmSamples();
  EXPECT_LE(static_cast<int64_t>(samples.size() / 2), expected + 8);
  if (row.convert_line != nullptr) {
    // Exactly one line although dozens of packets are converted: the notice belongs to the format,
    // not to each packet.
    EXPECT_EQ(log.Count(kLogWarning, row.convert_line), 1);
  } else {
    EXPECT_EQ(log.Count(kLogWarning, "we not support audio pcm format"), 0);
    ASSERT_EQ(samples.size() * 2, sent.size());
    // Without conversion the output must be the input bit for bit, joined over all packets.
    EXPECT_EQ(std::memcmp(samples.data(), sent.data(), sent.size()), 0);
  }
  int64_t previous = INT64_MIN;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const CollectingCallback::Audio& block = blocks[i];
    EXPECT_EQ(block.sample_rate, 48000);
    EXPECT_EQ(block.channels, 2);
    EXPECT_EQ(block.type, kAVFramePCM);
    EXPECT_EQ(block.size, block.samples * 4);
    // In samples of the input's rate: from the packet's milliseconds, or
    // predicted from the frame before.
    if (row.stamped) {
      const double ms = static_cast<double>(block.pts) * 1000.0 / row.rate;
      // The index pairs block i with packet i, so each packet must give one block. For the stamp
      // 1023 at 44100 Hz the pts is about 45114 samples, which leads back to 1023 ms within the
      // tolerance.
      EXPECT_NEAR(ms, static_cast<double>(pushed_ms.at(i)), 0.5) << i;
    } else {
      // Only the first packet had a stamp, so each later block continues from the one before: at
      // 48000 Hz 48000, 49024, 50048 and so on, without rounding drift.
      EXPECT_EQ(block.pts, kFirstMs * row.rate / 1000 + static_cast<int64_t>(i) * kBlock) << i;
    }
    EXPECT_GT(block.pts, previous);
    previous = block.pts;
  }
  // The tone, on both channels, at 48 kHz.
  std::vector<int16_t> left, right;
  // Splits the pairs so that each channel is checked by itself; a mono input must be heard on
  // both.
  for (size_t i = 0; i + 1 < samples.size(); i += 2) {
    left.push_back(samples[i]);
    right.push_back(samples[i + 1]);
  }
  // Samples passed on without the right rate conversion would fail here: a 1000 Hz tone recorded
  // at 44100 Hz and played at 48000 Hz sounds at about 1088 Hz.
  EXPECT_GE(rtmptest::ToneCorrelation(left, 48000, 1000.0, 4800, 24000), 0.99);
  EXPECT_GE(rtmptest::ToneCorrelation(right, 48000, 1000.0, 4800, 24000), 0.99);
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamDecoderPcmTest, ::testing::ValuesIn(kPcmRows),
                         [](const ::testing::TestParamInfo<PcmRow>& info) { return info.param.name; });

// Packets pushed from one thread while the decoder thread decodes them,
// then the decoder destroyed with packets still queued.
TEST(StreamDecoderAudioTest, PushedFromAnotherThreadAndDestroyedWhileDecoding) {
  auto input = MemoryInput::Audio(AV_CODEC_ID_PCM_S16LE, 44100, 2);
  for (int round = 0; round < 4; ++round) {
    CollectingCallback callback;
    auto decoder = std::make_unique<AVStreamAudioDecoder>(input->Context(), input->StreamIndex(), &callback);
    std::thread pusher([&] {
      for (int i = 0; i < 300; ++i) {
        // 441 samples are 10 ms at 44100 Hz, matching the stamp i * 10. All 300 packets fit under
        // the queue limit of 1000 even if none is decoded meanwhile.
        Packet packet = MakePacket(TonePacketBytes(AV_CODEC_ID_PCM_S16LE, 44100, 2, i * 441, 441), i * 10, i * 10);
        decoder->PushPacket(packet.get());
        // Short pauses let the decoder thread run in between, so pushing and taking really
        // overlap.
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    pusher.join();
    // Odd rounds wait until PCM has arrived, so the decoder is destroyed in mid-work; even rounds
    // destroy it at once, perhaps before it has decoded anything.
    if (round % 2 == 1) WaitFor([&] { return callback.PcmCount() > 0; });
    decoder.reset();
    EXPECT_LE(callback.PcmCount(), 300u);
  }
}

}  // namespace av_stream_decoder_test
}  // namespace brisko
