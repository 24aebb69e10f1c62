// GStreamer as the far end of the engine, reached through ime alone: the
// publishing microphone stream (Opus 111, audio level under ID 1, type 240,
// RTX off) into rtpjitterbuffer ! rtpopusdepay ! opusdec, whose WAV must keep
// the speech's shape; and GStreamer's x264 camera stream into a subscribing
// video stream's receive channel, whose every rendered picture must be the
// picture ffmpeg decodes from the very stream GStreamer sent.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/engine/ime/ime_sdk_driver.h"
#include "tests/engine/media_peer_support.h"
#include "tests/support/reference_server.h"
#include "vesmo/testing/audio_correlation.h"
#include "vesmo/testing/speech_fixture.h"

namespace corandel::ime_test {
namespace {

using Clock = std::chrono::steady_clock;

// Drives the engine's streams with real media and judges what comes out at the far side. Speech is
// lossy after Opus, so that test looks for the best correlation between input and decoded WAV;
// video decoding is exact, so the camera test demands equal MD5s. For the camera, packets are
// first collected from the peer and later replayed at the pace of their timestamps. The engine
// then calls RenderedHashes::Render for each picture while the test thread waits on its condition
// variable. Both tests share the speech fixture and the peer that the suite setup starts.
constexpr int kMaxLagMs = 1000;
constexpr double kMinCorrelation = 0.8;
// opusdec's socket takes a burst; a short pause per packet keeps it calm.
constexpr int64_t kPauseAfterRtpUs = 500;
constexpr char kCameraRecipe[] = "h264_camera_testsrc";
constexpr uint8_t kCameraPayloadType = 98;
constexpr int kCameraWidth = 640;
constexpr int kCameraHeight = 360;
constexpr int kCameraFrameRate = 15;
// As many pictures as fill the length of the speech fixture: ten seconds, for example, would make
// 150.
constexpr size_t kCameraFrames = vesmo::test::SpeechFixture::kDurationSeconds * kCameraFrameRate;
constexpr int kGstWaitMs = 60000;

// Writes lower-case hex, high digit first, so byte 0x3F becomes "3f". The result is compared as
// text with ffmpeg's hashes, so the letter case matters.
std::string Md5Hex(const uint8_t* data, size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data, length, digest, &size, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0xF]);
  }
  return text;
}

// Reads the big-endian timestamp in bytes 4 to 7 of the RTP header. A packet shorter than the
// 12-byte header gives 0.
uint32_t RtpTimestamp(const Bytes& packet) {
  return packet.size() >= 12 ? (uint32_t{packet[4]} << 24) | (uint32_t{packet[5]} << 16) |
                                   (uint32_t{packet[6]} << 8) | packet[7]
                             : 0;
}

// Every picture the receive channel renders, hashed as ffmpeg hashes a
// yuv420p frame.
struct RenderedHashes {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> md5s;
  // Frames that did not have the expected type, size or length. They are counted instead of
  // hashed, and the test wants none.
  int odd = 0;

  // A static function, because the engine takes a plain function pointer; user brings back the
  // object that was registered with it.
  static void Render(void* user, const ime::VideoRenderFrame* frame) {
    auto* self = static_cast<RenderedHashes*>(user);
    // A 640x360 picture in yuv420p takes 640 * 360 * 3 / 2 = 345,600 bytes.
    const bool camera = frame->type == 0 && frame->width == kCameraWidth && frame->height == kCameraHeight &&
                        frame->length == frame->width * frame->height * 3 / 2 && frame->data != nullptr;
    // Hashed before the lock is taken, so a waiting test thread is not held up by the MD5. Only
    // the hash is kept, not the frame's data pointer.
    const std::string md5 = camera ? Md5Hex(frame->data, static_cast<size_t>(frame->length)) : std::string();
    std::lock_guard<std::mutex> lock(self->mutex);
    if (camera) {
      self->md5s.push_back(md5);
    } else {
      ++self->odd;
    }
    self->arrived.notify_all();
  }

  // Counts only pictures that were hashed, so odd frames do not end the wait. Returns false if the
  // bound passes first.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, std::chrono::milliseconds(engine_test::kBoundMs),
                            [&] { return md5s.size() >= count; });
  }
};

class ImeGstPeerTest : public engine_test::SpeechSuiteTest<ImeGstPeerTest> {
 protected:
  static void SetUpTestSuite() {
    StartSuite("corandel-ime-gst", {kOpusRate}, {"opus_receive", kCameraRecipe},
               engine_test::FindProgram("ffmpeg") ? "" : "ffmpeg is not installed (Debian package ffmpeg)");
  }
  static void TearDownTestSuite() { EndSuite(); }
};

TEST_F(ImeGstPeerTest, OpusdecDecodesThePublishedMicrophone) {
  EngineLog::Start();
  const std::vector<int16_t>& input = speech_->Speech(kOpusRate);
  const std::filesystem::path wav = speech_->folder() / "opusdec-of-ours.wav";
  const nlohmann::json started =
      peer_->call("POST", "start", {{"recipe", "opus_receive"}, {"wav", wav.string()}, {"channels", 1}});
  ASSERT_TRUE(started.contains("ports")) << started.dump();

  UdpEndpoint transport;
  transport.SetDestination(started["ports"]["rtp"]);
  transport.SetRtcpDestination(0);
  transport.SetPauseAfterRtpUs(kPauseAfterRtpUs);
  std::string why;
  AudioPublishing setup;
  setup.rtx = false;
  AudioStreamPtr microphone = PublishMicrophone(&transport, setup, &why);
  ASSERT_TRUE(microphone) << why;
  // Pushes whole blocks only: with blocks of 480 samples, 1,000 samples would make two blocks and
  // leave 40 unused.
  for (size_t k = 0; (k + 1) * kAudioBlockSamples <= input.size(); ++k) {
    ASSERT_EQ(PushMicrophone(microphone.get(), input.data() + k * kAudioBlockSamples), 0);
  }
  // The stream is destroyed before rtp_sent() is read, so the count given to the peer is final.
  // The transport was declared earlier and outlives it.
  microphone.reset();
  const nlohmann::json result =
      peer_->call("POST", "finish", {{"id", started["id"]}, {"packets", transport.rtp_sent()}});
  peer_->call("POST", "stop", {{"id", started["id"]}});
  ASSERT_EQ(result["state"], "eos") << result["error"];
  EXPECT_EQ(result["packets"], transport.rtp_sent());
  EXPECT_EQ(transport.send_failures(), 0);
  // The divisor is the number of samples in one packet. At 48 kHz and 20 ms it would be 960.
  EXPECT_EQ(transport.rtp_sent(), static_cast<int64_t>(input.size() / (kOpusRate / 1000 * kAudioPacketMs)));

  int rate = 0;
  int channels = 0;
  const std::vector<int16_t> decoded = vesmo::test::ReadWav(wav, &rate, &channels);
  // The lag is counted in samples, so correlation makes sense only if both signals have the same
  // rate.
  ASSERT_EQ(rate, kOpusRate);
  ASSERT_EQ(channels, 1);
  // Searches for the best alignment within a second, so the delay added by coding and buffering
  // does not count against the match.
  const vesmo::test::CorrelationPeak peak = vesmo::test::PeakCorrelation(input, decoded, kOpusRate, kMaxLagMs);
  std::printf("[ figures  ] %lld packets of ours to opusdec: correlation %.3f at lag %d samples\n",
              static_cast<long long>(transport.rtp_sent()), peak.correlation, peak.lag_samples);
  EXPECT_GE(peak.correlation, kMinCorrelation);
}

TEST_F(ImeGstPeerTest, OurReceiveChannelRendersGStreamersCameraAsFfmpegDecodesIt) {
  EngineLog::Start();
  vesmo::test::TemporaryFolder dir;
  ASSERT_TRUE(dir.Make("corandel-ime-camera"));
  const std::filesystem::path reference = dir.path() / "reference.h264";

  // GStreamer sends faster than real time: the datagrams are kept first.
  LoopbackUdpSocket socket;
  std::vector<Bytes> datagrams;
  std::mutex mutex;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      if (auto datagram = socket.Receive(20)) {
        std::lock_guard<std::mutex> lock(mutex);
        datagrams.push_back(std::move(*datagram));
      }
    }
  });
  const nlohmann::json started = peer_->call("POST", "start",
                                             {{"recipe", kCameraRecipe},
                                              {"port", socket.port()},
                                              {"file", reference.string()},
                                              {"frames", kCameraFrames},
                                              {"pt", kCameraPayloadType}});
  nlohmann::json result;
  if (started.contains("id")) {
    result = peer_->call("POST", "wait", {{"id", started["id"]}, {"timeout_ms", kGstWaitMs}});
    peer_->call("POST", "stop", {{"id", started["id"]}});
  }
  const size_t sent = result.value("packets", 0);
  // The peer can be done while datagrams still wait in the socket, so the reader gets a bounded
  // time to catch up.
  const auto deadline = Clock::now() + std::chrono::milliseconds(engine_test::kBoundMs);
  while (Clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (datagrams.size() >= sent) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  // The thread must be joined before the first ASSERT, which would otherwise leave the function
  // with it still running and end the program.
  reader.join();
  ASSERT_EQ(result.value("state", ""), "eos") << started.dump() << " " << result.dump();
  ASSERT_EQ(datagrams.size(), sent);
  ASSERT_FALSE(datagrams.empty());
  std::string why;
  const std::vector<std::string> reference_md5s = engine_test::FrameMd5s(reference, &why);
  // The reference must be complete, or the final comparison would measure against a shortened
  // list.
  ASSERT_EQ(reference_md5s.size(), kCameraFrames) << why;

  // The subscribing side; its RTCP goes nowhere (GStreamer's sender here
  // has no RTCP).
  UdpEndpoint transport;
  transport.SetDestination(0);
  transport.SetRtcpDestination(0);
  // Declared before the stream, like the transport, because the stream is given raw pointers to
  // both. Locals are destroyed in reverse order, so they outlive it.
  RenderedHashes rendered;
  VideoStreamPtr stream(ime::IMediaEngine::GetInstance()->CreateVideoStream(1));
  ASSERT_TRUE(stream);
  stream->RegisterSendTransport(&UdpEndpoint::SendRtp, &transport, &UdpEndpoint::SendRtcp, &transport);
  const int32_t id = SubscribeVideo(stream.get(), kCameraPayloadType, kCameraWidth, kCameraHeight, 0,
                                    &RenderedHashes::Render, &rendered, &why);
  ASSERT_GE(id, 0) << why;
  ime::VideoQOSStatistics statistics{};
  // The first read opens the window the last one reports.
  stream->GetVideoRecvQOSStatistics(id, &statistics);

  // As the network thread would: each frame's packets at the real time its
  // RTP timestamp gives after the first.
  const uint32_t first = RtpTimestamp(datagrams.front());
  const auto start = Clock::now();
  int refused = 0;
  for (const Bytes& packet : datagrams) {
    // The unsigned difference read as signed stays right across a wrap: from 0xFFFFFFF0 to 0x10 is
    // 32 ticks. An earlier timestamp gives a negative value, and the sleep then returns at once.
    const int64_t ticks = static_cast<int32_t>(RtpTimestamp(packet) - first);
    // At 90,000 ticks per second, 6,000 ticks become 66,666 microseconds, one frame at 15 per
    // second. The product needs the 64-bit type, as 32 bits would overflow beyond 2,147 ticks.
    std::this_thread::sleep_until(start + std::chrono::microseconds(ticks * 1000000 / kVideoTicksPerSecond));
    // Refusals are counted instead of asserted, so the replay runs to its end and the summary
    // still shows the whole picture.
    if (stream->IncomingRTP(id, packet.data(), packet.size(), 0) != 0) ++refused;
  }
  // Waits before receiving is stopped, since pictures may still be rendered after the last packet
  // went in. A timeout is noted, but the channel is still taken down in order.
  EXPECT_TRUE(rendered.WaitFor(kCameraFrames));
  const int32_t statistics_result = stream->GetVideoRecvQOSStatistics(id, &statistics);
  stream->StopRecv(id);
  EXPECT_EQ(stream->DeleteRecvChannel(id), 0);
  // The stream is gone before the hashes are read for the last time.
  stream.reset();

  std::lock_guard<std::mutex> lock(rendered.mutex);
  std::printf("[ figures  ] %zu packets from GStreamer, %zu pictures rendered of %zu; recv statistics (%d): %u fps, "
              "%u kbps in, quality %u\n",
              datagrams.size(), rendered.md5s.size(), kCameraFrames, statistics_result, statistics.outfps,
              statistics.inkbps, statistics.qualityLevel);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(rendered.odd, 0);
  // Compares number, order and content at once: a missing, repeated or swapped picture fails just
  // like a wrongly decoded one.
  EXPECT_EQ(rendered.md5s, reference_md5s);
}

}  // namespace
}  // namespace corandel::ime_test
