// Screen sharing through an engine video stream: a send channel that is
// neither camera channel, with screen-content detection on and the software
// encoder selected, starts in screen-sharing mode; a still slide keeps it
// there, moving content turns the verdict to real-time video, and the stream
// reconfigures the encoder. The H.264 the stream sends is written out as an
// Annex B stream and ffprobe reads the profile of each part of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/media_peer_support.h"
#include "tests/engine/video_send_peer_support.h"
#include "tests/engine/video_stream_sdk.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/video_engine/WebRTCVideoStream.h"
#include "vesmo/testing/log_capture.h"

namespace corandel::engine_test {
namespace video_stream_screen_test {

namespace fs = std::filesystem;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr uint8_t kFrameRate = 15;
constexpr auto kFrameInterval = std::chrono::microseconds(1000000 / kFrameRate);
constexpr uint32_t kFrameTicks = 90000 / kFrameRate;
constexpr uint8_t kPayloadType = 96;
constexpr const char* kScreenChannel = "screen share";
constexpr int kStillFrames = 2 * kFrameRate;
// Moving frames until the verdict changes (the classifier needs a few
// seconds of them), then this many more so the new encoder sends a while.
constexpr int kMaxMovingFrames = 20 * kFrameRate;
constexpr int kFramesAfterChange = 2 * kFrameRate;
constexpr char kModeChange[] = "TextMovieDetect mode change from 1 to 0";

// The H.264 units of the RTP payloads (RFC 6184: single units, STAP-A and
// FU-A), in sequence-number order, as one Annex B stream per coded video
// sequence: a new part starts at each sequence parameter set.
class AnnexBWriter {
 public:
  void Add(const uint8_t* packet, size_t length) {
    if (length < 12 || (packet[0] >> 6) != 2) return;
    size_t header = 12 + 4 * static_cast<size_t>(packet[0] & 0x0F);
    if ((packet[0] & 0x10) != 0) {
      if (length < header + 4) return;
      header += 4 + 4 * static_cast<size_t>(ReadBigEndian16(packet + header + 2));
    }
    size_t end = length;
    if ((packet[0] & 0x20) != 0 && length > 0) end -= std::min<size_t>(packet[length - 1], length);
    if (end <= header) return;
    std::lock_guard<std::mutex> lock(mutex_);
    payloads_[Unwrap(ReadBigEndian16(packet + 2))] = Bytes(packet + header, packet + end);
  }

  // Parts in order; each starts with its parameter sets.
  std::vector<Bytes> Parts() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Bytes> parts;
    Bytes fragment;
    auto emit = [&](const uint8_t* unit, size_t size) {
      if (size == 0) return;
      if ((unit[0] & 0x1F) == 7 || parts.empty()) parts.emplace_back();
      static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
      parts.back().insert(parts.back().end(), kStartCode, kStartCode + 4);
      parts.back().insert(parts.back().end(), unit, unit + size);
    };
    for (const auto& [sequence, payload] : payloads_) {
      const uint8_t type = payload[0] & 0x1F;
      if (type >= 1 && type <= 23) {
        emit(payload.data(), payload.size());
      } else if (type == 24) {
        for (size_t pos = 1; pos + 2 <= payload.size();) {
          const size_t size = ReadBigEndian16(payload.data() + pos);
          pos += 2;
          if (size > payload.size() - pos) break;
          emit(payload.data() + pos, size);
          pos += size;
        }
      } else if (type == 28 && payload.size() > 2) {
        const uint8_t fu = payload[1];
        if ((fu & 0x80) != 0) fragment.assign(1, static_cast<uint8_t>((payload[0] & 0xE0) | (fu & 0x1F)));
        if (!fragment.empty()) fragment.insert(fragment.end(), payload.begin() + 2, payload.end());
        if ((fu & 0x40) != 0 && !fragment.empty()) {
          emit(fragment.data(), fragment.size());
          fragment.clear();
        }
      }
    }
    return parts;
  }

 private:
  int64_t Unwrap(uint16_t sequence) {
    if (!last_) {
      last_ = sequence;
      return sequence;
    }
    int64_t step = static_cast<int16_t>(static_cast<uint16_t>(sequence - static_cast<uint16_t>(*last_)));
    *last_ += step;
    return *last_;
  }

  std::mutex mutex_;
  std::optional<int64_t> last_;
  std::map<int64_t, Bytes> payloads_;
};

// A slide: dark text-like bars on a light page, the same every frame.
I420Picture Slide() {
  I420Picture picture = I420Picture::Blank(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool ink = (y / 12) % 2 == 1 && (x / 7) % 5 != 4 && x > 40 && x < kWidth - 40;
      picture.y()[y * kWidth + x] = ink ? 30 : 230;
    }
  }
  std::fill(picture.u(), picture.data.data() + picture.data.size(), 128);
  return picture;
}

// ffprobe's name for the profile of the stream's first sequence.
std::string Profile(const fs::path& file, std::string* why) {
  const fs::path out = file.string() + ".probe";
  const int status = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream=profile", "-of", "default=noprint_wrappers=1:nokey=1", file.string()},
                                out);
  std::string text = ReadText(out);
  if (status != 0) {
    *why = text;
    return "";
  }
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return text;
}

// The encoder's parameter dump lines ("Porfile <n>", "iUsageType <n>"): each
// encoder set-up in order.
std::vector<std::string> DumpValues(const std::vector<std::string>& messages, const std::string& name) {
  std::vector<std::string> values;
  for (const std::string& message : messages) {
    if (message.rfind(name, 0) != 0) continue;
    std::istringstream in(message.substr(name.size()));
    std::string value;
    in >> value;
    values.push_back(value);
  }
  return values;
}

TEST(VideoStreamScreenTest, MovingContentAfterASlideTurnsTheEncoderFromHighToBaseline) {
  if (!FindProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  std::string dir = (fs::temp_directory_path() / "corandel-video-screen-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);

  vesmo::test::LogCapture log(vesmo::LS_INFO);
  vesmo::Clock* clock = vesmo::Clock::GetRealTimeClock();
  AnnexBWriter writer;
  std::atomic<int64_t> packets{0};
  PacketSink out;
  out.SetRtpHandler([&](const uint8_t* packet, size_t length) {
    ++packets;
    writer.Add(packet, length);
  });
  auto stream = std::make_unique<ime::WebRTCVideoStream>(1);
  out.RegisterWith(stream.get());

  SendSetup send;
  send.payload_type = kPayloadType;
  send.channel_name = kScreenChannel;
  send.codec = StreamH264Codec(kPayloadType, kWidth, kHeight, kFrameRate, vesmo::kScreensharing, 0, true);
  ASSERT_NE(SetUpSendChannel(stream.get(), send), nullptr);
  EXPECT_EQ(stream->ChannelKind(), ime::WebRTCVideoSendChannelAPI::kKindScreen);

  const I420Picture slide = Slide();
  auto due = std::chrono::steady_clock::now();
  auto feed = [&](const I420Picture& picture, int index) {
    EXPECT_EQ(stream->IncomingCaptureData(picture.data.data(), static_cast<int32_t>(picture.data.size()), kWidth,
                                          kHeight, 0, static_cast<uint32_t>(index) * kFrameTicks,
                                          clock->TimeInMilliseconds(), 0, 0.0),
              0);
    due += kFrameInterval;
    std::this_thread::sleep_until(due);
  };
  int index = 0;
  for (; index < kStillFrames; ++index) feed(slide, index);
  const bool changed_on_slide = log.Contains("TextMovieDetect mode change");
  int after_change = -1;
  for (int moving = 0; moving < kMaxMovingFrames && after_change < kFramesAfterChange; ++moving, ++index) {
    feed(CodedPattern::Make(moving, kWidth, kHeight), index);
    if (after_change >= 0) {
      ++after_change;
    } else if (log.Contains(kModeChange)) {
      after_change = 0;
    }
  }
  // The pacer's queue drains before the stream goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stream.reset();

  const std::vector<std::string> messages = log.messages();
  EXPECT_FALSE(changed_on_slide);
  EXPECT_EQ(log.Count(kModeChange), 1u);
  EXPECT_EQ(log.Count("TextMovieDetect mode change"), 1u);
  // Screen content first, then the re-created encoder for real-time video.
  const std::vector<std::string> profiles = DumpValues(messages, "Porfile");
  const std::vector<std::string> usages = DumpValues(messages, "iUsageType");
  ASSERT_GE(profiles.size(), 2u);
  ASSERT_EQ(usages.size(), profiles.size());
  EXPECT_EQ(profiles.front(), "100");
  EXPECT_EQ(usages.front(), "1");
  EXPECT_EQ(profiles.back(), "66");
  EXPECT_EQ(usages.back(), "0");
  // The change makes a new encoder, after the verdict.
  const auto change = std::find_if(messages.begin(), messages.end(),
                                   [](const std::string& m) { return m.rfind(kModeChange, 0) == 0; });
  ASSERT_NE(change, messages.end());
  EXPECT_NE(std::find(change, messages.end(), "Create H264 Software Encode."), messages.end());
  EXPECT_EQ(DumpValues(std::vector<std::string>(change, messages.end()), "Porfile"), std::vector<std::string>{"66"});

  // On the wire: the first sequence is High, the last one Baseline.
  const std::vector<Bytes> parts = writer.Parts();
  ASSERT_GE(parts.size(), 2u) << packets << " packets";
  std::vector<std::string> probed;
  for (size_t i = 0; i < parts.size(); ++i) {
    const fs::path file = fs::path(dir) / ("part" + std::to_string(i) + ".h264");
    WriteBytes(file, parts[i]);
    std::string why;
    probed.push_back(Profile(file, &why));
    EXPECT_FALSE(probed.back().empty()) << file << ": " << why;
  }
  std::cout << "[ video screen ] " << packets << " packets, profiles:";
  for (const std::string& profile : probed) std::cout << " [" << profile << "]";
  std::cout << "\n";
  EXPECT_EQ(probed.front(), "High");
  EXPECT_NE(probed.back().find("Baseline"), std::string::npos) << probed.back();
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace video_stream_screen_test
}  // namespace corandel::engine_test
