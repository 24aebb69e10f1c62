// Two meeting clients' worth of engine streams in one process, reached
// through ime alone as the SDK reaches them: the publisher's microphone
// (Opus 111, RTX 112 on SSRC + 1, audio level under ID 1, type 240) and
// camera (H.264 with NACK and RTX), the subscriber's shared audio stream and
// its video stream, each with a receive channel. Every stream's transport is
// a loopback UDP socket; a relay between the two sides of each medium loses
// 2 % of the packets each way, and tshark reads the wire. The engine runs on
// the real clock, on its own threads and on the capture, playout and network
// threads the test plays, so the run takes the speech's ten seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/ime/ime_sdk_driver.h"
#include "tests/engine/media_peer_support.h"
#include "tests/engine/video_send_peer_support.h"
#include "tests/support/packet_capture.h"
#include "vesmo/testing/audio_correlation.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/testing/network_shim.h"
#include "vesmo/testing/speech_fixture.h"

namespace corandel::ime_test {
namespace ime_loopback_test {

using Clock = std::chrono::steady_clock;
using engine_test::CodedPattern;
using engine_test::I420Picture;
using testsupport::PacketCapture;

constexpr double kLossRate = 0.02;
constexpr int kMaxLagMs = 500;
constexpr double kMinCorrelation = 0.8;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr uint8_t kFrameRate = 15;
constexpr int kFrames = vesmo::test::SpeechFixture::kDurationSeconds * kFrameRate;
constexpr uint32_t kFrameTicks = kVideoTicksPerSecond / kFrameRate;
constexpr auto kFrameInterval = std::chrono::microseconds(1000000 / kFrameRate);
constexpr auto kAudioInterval = std::chrono::milliseconds(10);
constexpr double kMinRenderedShare = 0.95;
constexpr double kMinPsnr = 34.0;
// Under ThreadSanitizer the two engines only just keep real time: a stall of
// the machine leaves them queues they never catch up with, so there the run
// looks for races and for media that flows, and prints its quality.
#if defined(__SANITIZE_THREAD__)
constexpr bool kJudgeQuality = false;
#else
constexpr bool kJudgeQuality = true;
#endif
// The statistics windows: opened a second in, read a second before the end.
constexpr int kWindowOpenBlock = 100;
constexpr int kWindowReadBlock = 900;
constexpr int kWindowOpenFrame = kFrameRate;
constexpr int kWindowReadFrame = kFrames - kFrameRate;
// Playout goes on this long after the last captured block.
constexpr int kTailBlocks = 100;
// The run ends once the subscriber renders nothing new for this long.
constexpr auto kRenderQuiet = std::chrono::milliseconds(1500);
// Only against a hang.
constexpr auto kRenderBound = std::chrono::seconds(60);
constexpr int kProbeRounds = 200;

// Loses kLossRate of the packets with seeded draws, never the very first RTP
// packet: no NACK can name it, and the key-frame request that repairs it
// comes a second later, which is not what this run is about.
vesmo::test::NetworkConditions Lossy(uint64_t seed) {
  vesmo::test::NetworkRule rule;
  auto random = std::make_shared<std::mt19937_64>(seed);
  auto seen_rtp = std::make_shared<bool>(false);
  rule.drop = [random, seen_rtp](const vesmo::test::ShimPacket& packet) {
    const bool lose = std::uniform_real_distribution<double>(0.0, 1.0)(*random) < kLossRate;
    if (packet.rtcp || *seen_rtp) return lose;
    *seen_rtp = true;
    return false;
  };
  vesmo::test::NetworkConditions conditions;
  conditions.rules.push_back(rule);
  conditions.seed = seed;
  return conditions;
}

bool WaitUntilCapturing(const PacketCapture& capture, LoopbackUdpSocket& from, int probe_port) {
  const std::vector<std::string> filter = {"-Y", "udp.dstport == " + std::to_string(probe_port)};
  for (int round = 0; round < kProbeRounds; ++round) {
    if (!from.SendTo(probe_port, {0})) return false;
    if (!capture.read(filter).empty()) return true;
  }
  return false;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

// tshark's rows for the RTP packets sent to the port: the payload type and
// the other fields, every occurrence of a field joined by commas.
std::vector<std::vector<std::string>> WireRtp(const PacketCapture& capture, int port, size_t at_least,
                                              const std::vector<std::string>& decode_as,
                                              const std::vector<std::string>& fields) {
  const std::string p = std::to_string(port);
  std::vector<std::string> arguments = {"-d", "udp.port==" + p + ",rtp"};
  for (const std::string& rule : decode_as) {
    arguments.push_back("-d");
    arguments.push_back(rule);
  }
  const std::string filter = "udp.dstport == " + p + " && rtp && !rtcp";
  for (const std::string& option : {std::string("-Y"), filter, std::string("-T"), std::string("fields")}) {
    arguments.push_back(option);
  }
  for (const char* option : {"-E", "separator=|", "-E", "occurrence=a", "-E", "aggregator=,", "-e", "rtp.p_type"}) {
    arguments.push_back(option);
  }
  for (const std::string& field : fields) {
    arguments.push_back("-e");
    arguments.push_back(field);
  }
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : capture.readAtLeast(at_least, arguments)) {
    std::vector<std::string> row = Split(line, '|');
    row.resize(fields.size() + 1);
    rows.push_back(std::move(row));
  }
  return rows;
}

Bytes FromHex(const std::string& text) {
  Bytes bytes;
  int high = -1;
  for (char c : text) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    if (value < 0) continue;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  return bytes;
}

// The H.264 stream the wire carried, as a receiver of our own would rebuild
// it: the media payloads by sequence number, retransmissions (RFC 4588, the
// original number first) filling the holes, then single units, STAP-A and
// FU-A (RFC 6184) into Annex B. A unit that lost a fragment is left out.
Bytes AnnexBFromWire(const std::vector<Bytes>& packets, uint8_t media_type, uint8_t rtx_type, int64_t* holes) {
  std::map<int64_t, Bytes> payloads;
  std::optional<int64_t> last;
  auto unwrap = [&](uint16_t sequence) {
    if (!last) {
      last = sequence;
      return *last;
    }
    const int64_t value = *last + static_cast<int16_t>(sequence - static_cast<uint16_t>(*last));
    last = std::max(*last, value);
    return value;
  };
  for (const Bytes& packet : packets) {
    const std::optional<engine_test::RtpPacketView> view = engine_test::ParseRtpPacket(packet);
    if (!view || view->payload_length == 0) continue;
    const uint8_t* payload = packet.data() + view->payload_offset;
    if (view->header.payload_type == media_type) {
      payloads[unwrap(view->header.sequence_number)] = Bytes(payload, payload + view->payload_length);
    } else if (view->header.payload_type == rtx_type && view->payload_length > 2) {
      const uint16_t original = static_cast<uint16_t>(payload[0] << 8 | payload[1]);
      payloads.emplace(unwrap(original), Bytes(payload + 2, payload + view->payload_length));
    }
  }
  Bytes stream;
  Bytes unit;
  bool in_unit = false;
  *holes = 0;
  const Bytes start_code = {0, 0, 0, 1};
  std::optional<int64_t> previous;
  for (const auto& [sequence, payload] : payloads) {
    if (previous && sequence != *previous + 1) {
      *holes += sequence - *previous - 1;
      in_unit = false;
    }
    previous = sequence;
    const uint8_t type = payload[0] & 0x1F;
    if (type >= 1 && type <= 23) {
      stream.insert(stream.end(), start_code.begin(), start_code.end());
      stream.insert(stream.end(), payload.begin(), payload.end());
    } else if (type == 24) {
      for (size_t at = 1; at + 2 <= payload.size();) {
        const size_t size = static_cast<size_t>(payload[at] << 8 | payload[at + 1]);
        at += 2;
        if (at + size > payload.size()) break;
        stream.insert(stream.end(), start_code.begin(), start_code.end());
        stream.insert(stream.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
                      payload.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
      }
    } else if (type == 28 && payload.size() > 2) {
      const bool first = (payload[1] & 0x80) != 0;
      const bool end = (payload[1] & 0x40) != 0;
      if (first) {
        unit = start_code;
        unit.push_back(static_cast<uint8_t>((payload[0] & 0xE0) | (payload[1] & 0x1F)));
        in_unit = true;
      }
      if (!in_unit) continue;
      unit.insert(unit.end(), payload.begin() + 2, payload.end());
      if (end) {
        stream.insert(stream.end(), unit.begin(), unit.end());
        in_unit = false;
      }
    }
  }
  return stream;
}

// What the subscriber's video channel rendered: the first picture of every
// source index, copied, judged after the run.
struct Rendered {
  std::mutex mutex;
  std::map<int, I420Picture> pictures;
  int calls = 0;
  int unreadable = 0;
  int odd = 0;  // not I420 of the sent size
  Clock::time_point last = Clock::now();

  static void Render(void* user, const ime::VideoRenderFrame* frame) {
    auto* self = static_cast<Rendered*>(user);
    std::optional<I420Picture> picture;
    if (frame->type == 0 && frame->width == kWidth && frame->height == kHeight &&
        static_cast<size_t>(frame->length) == I420Picture::Bytes(kWidth, kHeight)) {
      picture = I420Picture::Blank(kWidth, kHeight);
      std::copy(frame->data, frame->data + frame->length, picture->data.begin());
    }
    std::optional<int> index;
    if (picture) index = CodedPattern::ReadIndex(*picture);
    std::lock_guard<std::mutex> lock(self->mutex);
    ++self->calls;
    self->last = Clock::now();
    if (!picture) {
      ++self->odd;
    } else if (!index) {
      ++self->unreadable;
    } else if (self->pictures.count(*index) == 0) {
      self->pictures.emplace(*index, std::move(*picture));
    }
  }
};

class ImeLoopbackTest : public engine_test::SpeechSuiteTest<ImeLoopbackTest> {
 protected:
  static void SetUpTestSuite() { StartSuite("corandel-ime-loop", {kOpusRate}); }
  static void TearDownTestSuite() { EndSuite(); }
};

TEST_F(ImeLoopbackTest, PublisherReachesSubscriberThroughTwoPercentLoss) {
  const auto run_started = Clock::now();
  EngineLog& engine_log = EngineLog::Start();
  // Beside the callback, an output of the test at the same level: every
  // line it gets from here on must also have reached the callback.
  const size_t callback_before = engine_log.size();
  auto everything = std::make_unique<vesmo::test::LogCapture>(vesmo::LS_INFO);

  const std::vector<int16_t>& speech = speech_->Speech(kOpusRate);
  ASSERT_EQ(speech.size(), static_cast<size_t>(vesmo::test::SpeechFixture::kDurationSeconds * kOpusRate));
  const int blocks = static_cast<int>(speech.size()) / kAudioBlockSamples;
  // Made before the clock starts, so the capture thread keeps its pace.
  std::vector<I420Picture> pictures;
  for (int i = 0; i < kFrames; ++i) pictures.push_back(CodedPattern::Make(i, kWidth, kHeight));

  UdpEndpoint publisher_audio;
  UdpEndpoint subscriber_audio;
  UdpEndpoint publisher_video;
  UdpEndpoint subscriber_video;
  LoopbackUdpSocket probe_from;
  LoopbackUdpSocket probe_to;
  std::string why;
  std::unique_ptr<PacketCapture> capture = PacketCapture::start(
      "lo",
      "udp and (dst port " + std::to_string(subscriber_audio.port()) + " or dst port " +
          std::to_string(subscriber_video.port()) + " or dst port " + std::to_string(probe_to.port()) + ")",
      &why);
  if (!capture) GTEST_SKIP() << why;
  ASSERT_TRUE(WaitUntilCapturing(*capture, probe_from, probe_to.port())) << "tshark never saw a probe";

  vesmo::test::UdpRelay::Config audio_path;
  audio_path.peer_a_port = publisher_audio.port();
  audio_path.peer_b_port = subscriber_audio.port();
  audio_path.a_to_b = Lossy(11);
  audio_path.b_to_a = Lossy(12);
  vesmo::test::UdpRelay audio_relay(audio_path);
  ASSERT_TRUE(audio_relay.Start(&why)) << why;
  vesmo::test::UdpRelay::Config video_path;
  video_path.peer_a_port = publisher_video.port();
  video_path.peer_b_port = subscriber_video.port();
  video_path.a_to_b = Lossy(21);
  video_path.b_to_a = Lossy(22);
  vesmo::test::UdpRelay video_relay(video_path);
  ASSERT_TRUE(video_relay.Start(&why)) << why;
  publisher_audio.SetDestination(audio_relay.port_a());
  subscriber_audio.SetDestination(audio_relay.port_b());
  publisher_video.SetDestination(video_relay.port_a());
  subscriber_video.SetDestination(video_relay.port_b());

  ime::IMediaEngine* engine = ime::IMediaEngine::GetInstance();
  // Outlives the streams: a picture may render until the last one goes.
  Rendered rendered;
  AudioStreamPtr microphone = PublishMicrophone(&publisher_audio, AudioPublishing{}, &why);
  ASSERT_TRUE(microphone) << why;
  VideoStreamPtr camera = PublishCamera(&publisher_video, VideoPublishing{}, &why);
  ASSERT_TRUE(camera) << why;

  AudioStreamPtr shared(engine->CreateAudioStream(0));
  ASSERT_TRUE(shared);
  shared->RegisterSendTransport(&UdpEndpoint::SendRtp, &subscriber_audio, &UdpEndpoint::SendRtcp,
                                &subscriber_audio);
  const int32_t audio_id = SubscribeAudio(shared.get(), microphone->GetSSRC() + 1, &why);
  ASSERT_GE(audio_id, 0) << why;
  VideoStreamPtr remote_camera(engine->CreateVideoStream(1));
  ASSERT_TRUE(remote_camera);
  remote_camera->RegisterSendTransport(&UdpEndpoint::SendRtp, &subscriber_video, &UdpEndpoint::SendRtcp,
                                       &subscriber_video);
  const int32_t video_id = SubscribeVideo(remote_camera.get(), kH264PayloadType, kWidth, kHeight,
                                          camera->GetSSRC() + 1, &Rendered::Render, &rendered, &why);
  ASSERT_GE(video_id, 0) << why;

  // The SDK's network threads; on every way out of the test they stop
  // before the streams they feed go.
  struct StopNetwork {
    std::vector<UdpEndpoint*> endpoints;
    ~StopNetwork() {
      for (UdpEndpoint* endpoint : endpoints) endpoint->StopReceiving();
    }
  } stop_network{{&publisher_audio, &subscriber_audio, &publisher_video, &subscriber_video}};
  std::atomic<int64_t> audio_rtp_in{0};
  std::atomic<int64_t> video_rtp_in{0};
  std::atomic<int64_t> refused_in{0};
  publisher_audio.StartReceiving([&](const uint8_t* packet, size_t length, bool rtcp) {
    if (rtcp && microphone->IncomingRTCP(packet, length) != 0) ++refused_in;
  });
  subscriber_audio.StartReceiving([&](const uint8_t* packet, size_t length, bool rtcp) {
    if (rtcp) {
      shared->IncomingRTCP(packet, length);
      return;
    }
    ++audio_rtp_in;
    if (shared->IncomingRTP(audio_id, packet, length, nullptr) != 0) ++refused_in;
  });
  publisher_video.StartReceiving([&](const uint8_t* packet, size_t length, bool rtcp) {
    if (rtcp) camera->IncomingRTCP(packet, length);
  });
  subscriber_video.StartReceiving([&](const uint8_t* packet, size_t length, bool rtcp) {
    if (rtcp) {
      remote_camera->IncomingRTCP(packet, length);
      return;
    }
    ++video_rtp_in;
    if (remote_camera->IncomingRTP(video_id, packet, length, 0) != 0) ++refused_in;
  });

  // The SDK's capture threads and its playout thread, on one schedule.
  ime::AudioQOSStatistics audio_send{};
  ime::AudioQOSStatistics audio_recv{};
  ime::VideoQOSStatistics video_send{};
  ime::VideoQOSStatistics video_recv{};
  int audio_send_result = -2;
  int audio_recv_result = -2;
  int video_send_result = -2;
  int video_recv_result = -2;
  std::atomic<int> audio_refused{0};
  std::atomic<int> video_refused{0};
  const auto start = Clock::now();
  std::thread audio_capture([&] {
    for (int k = 0; k < blocks; ++k) {
      std::this_thread::sleep_until(start + k * kAudioInterval);
      if (PushMicrophone(microphone.get(), speech.data() + static_cast<size_t>(k) * kAudioBlockSamples) != 0) {
        ++audio_refused;
      }
      if (k == kWindowOpenBlock || k == kWindowReadBlock) {
        audio_send_result = microphone->GetAudioSendQOSStatistics(&audio_send);
        audio_recv_result = shared->GetAudioRecvQOSStatistics(audio_id, &audio_recv);
      }
    }
  });
  std::thread video_capture([&] {
    for (int i = 0; i < kFrames; ++i) {
      std::this_thread::sleep_until(start + i * kFrameInterval);
      if (PushCamera(camera.get(), pictures[static_cast<size_t>(i)].data, kWidth, kHeight, static_cast<uint32_t>(i) * kFrameTicks) != 0) {
        ++video_refused;
      }
      if (i == kWindowOpenFrame || i == kWindowReadFrame) {
        video_send_result = camera->GetVideoQOSStatistics(&video_send);
        video_recv_result = remote_camera->GetVideoRecvQOSStatistics(video_id, &video_recv);
      }
    }
  });
  std::vector<int16_t> output;
  int wrong_pulls = 0;
  std::thread playout([&] {
    PlayoutBlock block;
    for (int k = 0; k < blocks + kTailBlocks; ++k) {
      std::this_thread::sleep_until(start + k * kAudioInterval);
      if (PullPlayout(shared.get(), &block) != 0 || block.samples_per_channel != kAudioBlockSamples ||
          block.channels != 2) {
        ++wrong_pulls;
        output.insert(output.end(), kAudioBlockSamples, 0);
        continue;
      }
      for (int32_t i = 0; i < block.samples_per_channel; ++i) output.push_back(block.samples[i * block.channels]);
    }
  });
  audio_capture.join();
  video_capture.join();
  playout.join();
  const auto bound = Clock::now() + kRenderBound;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> lock(rendered.mutex);
    const auto now = Clock::now();
    if (now - rendered.last > kRenderQuiet || now > bound) break;
  }
  const auto media_done = Clock::now();

  // The SDK's teardown: network threads first, then the streams.
  publisher_audio.StopReceiving();
  subscriber_audio.StopReceiving();
  publisher_video.StopReceiving();
  subscriber_video.StopReceiving();
  const int32_t speech_level = [&] {
    int32_t level = -1;
    microphone->GetSpeechInputLevel(level);
    return level;
  }();
  remote_camera.reset();
  shared.reset();
  camera.reset();
  microphone.reset();
  audio_relay.Stop();
  video_relay.Stop();
  const std::vector<vesmo::test::CapturedLine> captured = everything->lines();
  everything.reset();
  const vesmo::test::DirectionCounters audio_forward = audio_relay.a_to_b().counters();
  const vesmo::test::DirectionCounters audio_back = audio_relay.b_to_a().counters();
  const vesmo::test::DirectionCounters video_forward = video_relay.a_to_b().counters();
  const vesmo::test::DirectionCounters video_back = video_relay.b_to_a().counters();

  // Speech at the subscriber's playout.
  const vesmo::test::CorrelationPeak peak = vesmo::test::PeakCorrelation(speech, output, kOpusRate, kMaxLagMs);
  EXPECT_EQ(wrong_pulls, 0);
  EXPECT_EQ(audio_refused, 0);
  // The jitter buffer settles its delay once the first reports are in (it
  // moves by some tens of milliseconds in the first seconds, and by a
  // hundred or more when a loaded machine stalls the engines), which no
  // single lag fits: the peak is taken per second around the overall lag.
  // A second in which the delay moves correlates poorly however clean the
  // speech, so the median second must reach the mark.
  const auto windows = vesmo::test::PerSecondCorrelation(speech, output, kOpusRate, peak.lag_samples);
  double window_mean = 0;
  std::vector<double> window_peaks;
  std::string window_text;
  for (const auto& w : windows) {
    window_mean += w.peak.correlation / static_cast<double>(windows.size());
    window_peaks.push_back(w.peak.correlation);
    char text[48];
    std::snprintf(text, sizeof(text), " %.2f@%d", w.peak.correlation, w.peak.lag_samples);
    window_text += text;
  }
  ASSERT_GE(windows.size(), 5u);
  std::sort(window_peaks.begin(), window_peaks.end());
  const double window_median = window_peaks.size() % 2 == 1
                                   ? window_peaks[window_peaks.size() / 2]
                                   : (window_peaks[window_peaks.size() / 2 - 1] + window_peaks[window_peaks.size() / 2]) / 2;
  if (kJudgeQuality) {
    EXPECT_GE(window_median, kMinCorrelation);
  }

  // Camera pictures against the pattern they were made from.
  std::vector<double> psnrs;
  int good = 0;
  {
    std::lock_guard<std::mutex> lock(rendered.mutex);
    for (const auto& [index, picture] : rendered.pictures) {
      if (index >= kFrames) continue;
      const double psnr = engine_test::LumaPsnr(picture, pictures[static_cast<size_t>(index)]);
      psnrs.push_back(psnr);
      good += psnr >= kMinPsnr;
    }
    EXPECT_EQ(rendered.odd, 0);
  }
  EXPECT_EQ(video_refused, 0);
  if (kJudgeQuality) {
    EXPECT_GE(good, static_cast<int>(kMinRenderedShare * kFrames));
  } else {
    EXPECT_GT(good, 0);
  }
  const double psnr_min = psnrs.empty() ? 0 : *std::min_element(psnrs.begin(), psnrs.end());
  double psnr_mean = 0;
  for (double psnr : psnrs) psnr_mean += psnr / static_cast<double>(psnrs.size());

  // The statistics slots, over the window from second 1 to second 9.
  EXPECT_EQ(audio_send_result, 0);
  EXPECT_GT(audio_send.firstRate, 0);
  EXPECT_GT(audio_send.inputBitrate, 0);
  EXPECT_GT(audio_send.secondRate, 0);
  EXPECT_GT(audio_send.outputBitrate, 0);
  EXPECT_GE(audio_send.quality, 1);
  EXPECT_LE(audio_send.quality, 5);
  EXPECT_EQ(audio_recv_result, 0);
  EXPECT_GT(audio_recv.firstRate, 0);
  EXPECT_GT(audio_recv.inputBitrate, 0);
  EXPECT_GT(audio_recv.secondRate, 0);
  EXPECT_GE(audio_recv.quality, 1);
  EXPECT_LE(audio_recv.quality, 5);
  EXPECT_EQ(video_send_result, 0);
  EXPECT_GT(video_send.infps, 0u);
  EXPECT_GT(video_send.inkbps, 0u);
  EXPECT_GT(video_send.outfps, 0u);
  EXPECT_GT(video_send.outkbps, 0u);
  EXPECT_GE(video_send.qualityLevel, 1u);
  EXPECT_LE(video_send.qualityLevel, 5u);
  EXPECT_EQ(video_recv_result, 0);
  EXPECT_GT(video_recv.inkbps, 0u);
  // A rate of the last moment: under ThreadSanitizer the receiver may just
  // be catching up when the report is taken.
  if (kJudgeQuality) {
    EXPECT_GT(video_recv.outfps, 0u);
  }
  EXPECT_GT(video_recv.outkbps, 0u);
  EXPECT_GE(video_recv.qualityLevel, 1u);
  EXPECT_LE(video_recv.qualityLevel, 5u);
  EXPECT_EQ(video_recv.width, static_cast<uint32_t>(kWidth));
  EXPECT_EQ(video_recv.height, static_cast<uint32_t>(kHeight));

  // The relays really lost media packets (the few reports back may all
  // pass); nothing was refused.
  EXPECT_GT(audio_forward.dropped, 0);
  EXPECT_GT(video_forward.dropped, 0);
  EXPECT_EQ(refused_in, 0);

  // The wire: Opus and its retransmissions, H.264 and its retransmissions,
  // nothing else; the H.264 payloads read as such by tshark's own parser.
  const auto audio_rows = WireRtp(*capture, subscriber_audio.port(), static_cast<size_t>(audio_rtp_in.load()), {},
                                  {"rtp.ext.rfc5285.id"});
  const auto video_rows =
      WireRtp(*capture, subscriber_video.port(), static_cast<size_t>(video_rtp_in.load()),
              {"rtp.pt==" + std::to_string(kH264PayloadType) + ",h264"}, {"h264.nal_unit_type", "_ws.malformed"});
  const auto video_packets = WireRtp(*capture, subscriber_video.port(), video_rows.size(), {}, {"udp.payload"});
  capture->stop();
  std::vector<Bytes> wire_packets;
  for (const auto& row : video_packets) wire_packets.push_back(FromHex(row[1]));
  int64_t wire_holes = 0;
  const Bytes wire_stream = AnnexBFromWire(wire_packets, kH264PayloadType, kH264RtxPayloadType, &wire_holes);
  vesmo::test::TemporaryFolder wire_dir;
  ASSERT_TRUE(wire_dir.Make("corandel-ime-wire"));
  engine_test::WriteBytes(wire_dir.path() / "wire.h264", wire_stream);
  std::string ffmpeg_why;
  const std::vector<std::string> wire_frames = engine_test::FrameMd5s(wire_dir.path() / "wire.h264", &ffmpeg_why);
  const std::string wire_errors = engine_test::DecodeErrors(wire_dir.path() / "wire.h264");
  // Retransmissions come late under ThreadSanitizer; frames must still have
  // crossed the wire.
  EXPECT_GE(wire_frames.size(), kJudgeQuality ? static_cast<size_t>(kMinRenderedShare * kFrames) : 1u)
      << ffmpeg_why;
  std::map<std::string, int64_t> audio_types;
  int64_t with_level = 0;
  for (const auto& row : audio_rows) {
    ++audio_types[row[0]];
    with_level += Split(row[1], ',')[0] == std::to_string(kAudioLevelExtensionId);
  }
  std::map<std::string, int64_t> video_types;
  std::set<std::string> nal_types;
  int64_t malformed = 0;
  for (const auto& row : video_rows) {
    ++video_types[row[0]];
    if (row[0] == std::to_string(kH264PayloadType)) {
      for (const std::string& type : Split(row[1], ',')) nal_types.insert(type);
    }
    malformed += !row[2].empty();
  }
  EXPECT_EQ(audio_rows.size(), static_cast<size_t>(audio_rtp_in.load()));
  EXPECT_EQ(video_rows.size(), static_cast<size_t>(video_rtp_in.load()));
  std::set<std::string> audio_expected = {std::to_string(kOpusPayloadType)};
  if (publisher_audio.rtx_sent() > 0) audio_expected.insert(std::to_string(kOpusRtxPayloadType));
  std::set<std::string> video_expected = {std::to_string(kH264PayloadType)};
  if (publisher_video.rtx_sent() > 0) video_expected.insert(std::to_string(kH264RtxPayloadType));
  std::set<std::string> audio_seen;
  for (const auto& [type, count] : audio_types) audio_seen.insert(type);
  std::set<std::string> video_seen;
  for (const auto& [type, count] : video_types) video_seen.insert(type);
  EXPECT_EQ(audio_seen, audio_expected);
  EXPECT_EQ(video_seen, video_expected);
  EXPECT_GT(publisher_video.rtx_sent(), 0) << "2 % loss with NACK and RTX on must bring retransmissions";
  EXPECT_EQ(with_level, static_cast<int64_t>(audio_rows.size()))
      << "every audio packet, first sending or repeat, carries the audio level under ID 1 first";
  EXPECT_EQ(malformed, 0);
  EXPECT_TRUE(nal_types.count("5") && nal_types.count("1")) << "IDR and non-IDR slices, as tshark reads them";
  std::set<uint8_t> wire_units;
  for (const engine_test::NalUnit& unit : engine_test::SplitAnnexB(wire_stream)) wire_units.insert(unit.type);
  EXPECT_EQ(wire_units, (std::set<uint8_t>{1, 5, 7, 8})) << "slices and parameter sets, rebuilt from the wire";

  // The log: every line of the run reached the callback, in order, with its
  // length; no file anywhere in sight.
  const std::vector<EngineLog::Line> callback_lines = engine_log.lines();
  ASSERT_GE(callback_lines.size(), callback_before + captured.size());
  size_t differing = 0;
  for (size_t i = 0; i < captured.size(); ++i) {
    const EngineLog::Line& line = callback_lines[callback_before + i];
    if (line.text != captured[i].formatted || line.severity != static_cast<int32_t>(captured[i].severity)) {
      if (differing++ == 0) ADD_FAILURE() << "line " << i << ": callback got \"" << line.text << "\", not \""
                                          << captured[i].formatted << "\"";
    }
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(engine_log.bad_lengths(), 0);
  EXPECT_EQ(EngineLogFilesInPlainSight(), engine_log.files_before());
  size_t creates = 0;
  size_t dumps = 0;
  for (size_t i = callback_before; i < callback_lines.size(); ++i) {
    const EngineLog::Line& line = callback_lines[i];
    EXPECT_GE(line.severity, EngineLog::kLevel);
    creates += line.text.find("Create audio send channel[") != std::string::npos;
    dumps += line.text.find("A-Dump") != std::string::npos || line.text.find("V-Dump") != std::string::npos;
  }
  EXPECT_EQ(creates, 1u);
  EXPECT_GT(dumps, 0u);

  const auto run_ended = Clock::now();
  using Seconds = std::chrono::duration<double>;
  std::printf(
      "[ figures  ] speech: whole signal %.3f at lag %d samples; mean of %zu one-second peaks %.3f, median %.3f (peak@lag:%s); "
      "wire loss audio %lld/%lld forward, %lld/%lld back, "
      "video %lld/%lld forward, %lld/%lld back; retransmissions audio %lld, video %lld\n",
      peak.correlation, peak.lag_samples, windows.size(), window_mean, window_median, window_text.c_str(),
      static_cast<long long>(audio_forward.dropped),
      static_cast<long long>(audio_forward.sent), static_cast<long long>(audio_back.dropped),
      static_cast<long long>(audio_back.sent), static_cast<long long>(video_forward.dropped),
      static_cast<long long>(video_forward.sent), static_cast<long long>(video_back.dropped),
      static_cast<long long>(video_back.sent), static_cast<long long>(publisher_audio.rtx_sent()),
      static_cast<long long>(publisher_video.rtx_sent()));
  std::printf(
      "[ figures  ] camera: %zu of %d frames rendered (%d calls, %d unreadable), %d at >= %.0f dB; PSNR min %.2f, "
      "mean %.2f dB\n",
      psnrs.size(), kFrames, rendered.calls, rendered.unreadable, good, kMinPsnr, psnr_min, psnr_mean);
  std::printf(
      "[ figures  ] audio send: %d frames/s, %d kbit/s in, %d packets/s, %d kbit/s out, rtt %d ms, loss %.3f, "
      "quality %d; audio recv: %d packets/s, %d kbit/s, %d frames/s, rtt %d, loss %.3f, quality %d; speech level %d\n",
      audio_send.firstRate, audio_send.inputBitrate, audio_send.secondRate, audio_send.outputBitrate, audio_send.rtt,
      audio_send.loss, audio_send.quality, audio_recv.firstRate, audio_recv.inputBitrate, audio_recv.secondRate,
      audio_recv.rtt, audio_recv.loss, audio_recv.quality, speech_level);
  std::printf(
      "[ figures  ] video send: %u fps in, %u kbps in, %u fps out, %u kbps out, rtt %u, loss %.3f, quality %u, "
      "%ux%u; video recv: %u kbps in, %u fps, %u kbps out, rtt %u, loss %.3f, quality %u, %ux%u, freeze %u %%\n",
      video_send.infps, video_send.inkbps, video_send.outfps, video_send.outkbps, video_send.rtt, video_send.loss,
      video_send.qualityLevel, video_send.width, video_send.height, video_recv.inkbps, video_recv.outfps,
      video_recv.outkbps, video_recv.rtt, video_recv.loss, video_recv.qualityLevel, video_recv.width,
      video_recv.height, video_recv.videoFreezeRate);
  std::printf(
      "[ figures  ] wire: audio types %s, video types %s (%zu rows, NAL types %s); %zu log lines through the "
      "callback (%zu seen beside it); run %.1f s (set-up %.1f s, media %.1f s, judging %.1f s)\n"
      "[ figures  ] ffmpeg on the wire's H.264: %zu frames decoded, %lld packets never arrived, errors: %s\n",
      [&] {
        std::string text;
        for (const auto& [type, count] : audio_types) text += type + "x" + std::to_string(count) + " ";
        return text;
      }()
          .c_str(),
      [&] {
        std::string text;
        for (const auto& [type, count] : video_types) text += type + "x" + std::to_string(count) + " ";
        return text;
      }()
          .c_str(),
      video_rows.size(),
      [&] {
        std::string text;
        for (const std::string& type : nal_types) text += type + " ";
        return text;
      }()
          .c_str(),
      callback_lines.size(), captured.size(), Seconds(run_ended - run_started).count(), Seconds(start - run_started).count(),
      Seconds(media_done - start).count(), Seconds(run_ended - media_done).count(), wire_frames.size(),
      static_cast<long long>(wire_holes), wire_errors.empty() ? "none" : wire_errors.c_str());
}

}  // namespace ime_loopback_test
}  // namespace corandel::ime_test
