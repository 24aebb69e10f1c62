#pragma once

// An independent listener of a Janus videoroom feed: tools/servers/gst_participant.py
// as a subscriber (GStreamer webrtcbin talking to Janus's HTTP API), which
// decodes the feed's Opus into a WAV file and tells when each decoded buffer
// arrived, and, when asked, its video into raw I420 pictures with their
// arrival times.

#include "tests/support/audio_match.h"
#include "tests/support/i420_frame_file.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

class BackgroundProgram;

class GstFeedSubscriber {
 public:
  static constexpr int kSampleRate = 48000;
  // The subscriber's jitter buffer waits this long for a missing packet;
  // packets that come in order pass at once.
  static constexpr int kLatencyMs = 200;
  static constexpr auto kPoll = std::chrono::milliseconds(100);

  struct Feed {
    std::string janusHttpUrl;  // from GET /__control/media/feeds: janus.http_url
    int64_t room = 0;
    int64_t feed = 0;
  };

  // One decoded buffer: when it arrived (unix ms) and the samples written
  // once it was.
  struct Arrival {
    int64_t unixMs = 0;
    int64_t samples = 0;
  };

  struct Options {
    // Decoded video goes to <dir>/<name>.yuv (and its .index).
    bool video = false;
    // The simulcast substream of the feed's video to take (0 the smallest).
    std::optional<int> substream{};
  };

  // Files go to <dir>/<name>.{wav,json,timing,log}. Null, with the reason in
  // *why, when the program does not start.
  static std::unique_ptr<GstFeedSubscriber> start(const Feed& feed, const std::filesystem::path& dir,
                                                  const std::string& name, std::string* why) {
    return start(feed, dir, name, why, Options{});
  }
  static std::unique_ptr<GstFeedSubscriber> start(const Feed& feed, const std::filesystem::path& dir,
                                                  const std::string& name, std::string* why, const Options& options);
  ~GstFeedSubscriber();
  GstFeedSubscriber(const GstFeedSubscriber&) = delete;
  GstFeedSubscriber& operator=(const GstFeedSubscriber&) = delete;

  // The last status the program wrote (once a second); null before the first.
  nlohmann::json status() const;
  // A number of the status, -1 when absent.
  int64_t statusNumber(const char* key) const;
  int64_t samples() const { return statusNumber("samples"); }
  int64_t rtpPackets() const { return statusNumber("rtp_packets"); }
  // Until the status counts `count` decoded samples, the program fails or
  // the bound passes.
  bool waitForSamples(int64_t count, std::chrono::milliseconds bound) const;

  // What was decoded so far, and when it arrived.
  MonoAudio heard() const;
  std::vector<Arrival> arrivals() const;

  // With Options::video: pictures decoded so far, and until there are
  // `count` of them (false when the program fails or the bound passes).
  int64_t videoFrames() const { return statusNumber("video_frames"); }
  bool waitForVideoFrames(int64_t count, std::chrono::milliseconds bound) const;
  // The pictures as they are now; nothing, with the reason in *why, before
  // the first or when the files are unreadable.
  std::optional<I420FrameFile> pictures(std::string* why) const;
  const std::filesystem::path& videoPath() const { return video_; }

  // Stops the program (SIGTERM, then SIGKILL); its exit code.
  int stop();
  std::string log() const;
  const std::filesystem::path& wavPath() const { return wav_; }

 private:
  GstFeedSubscriber(std::unique_ptr<BackgroundProgram> program, std::filesystem::path wav,
                    std::filesystem::path status, std::filesystem::path timing, std::filesystem::path log,
                    std::filesystem::path video);
  bool waitForStatus(const char* key, int64_t count, std::chrono::milliseconds bound) const;

  std::unique_ptr<BackgroundProgram> program_;
  const std::filesystem::path wav_;
  const std::filesystem::path status_;
  const std::filesystem::path timing_;
  const std::filesystem::path log_;
  const std::filesystem::path video_;
};

// When heard sample `index` arrived by the wall clock: the arrival of its
// buffer less the samples behind it in the buffer (the subscriber's sink does
// not wait for a clock, so that is close to when it was sent). -1 when it
// has not arrived.
int64_t heardAtUnixMs(const std::vector<GstFeedSubscriber::Arrival>& arrivals, int64_t index,
                      int sampleRate = GstFeedSubscriber::kSampleRate);

// The samples [first, second) whose buffers arrived in [fromUnixMs, toUnixMs).
std::pair<size_t, size_t> arrivedBetween(const std::vector<GstFeedSubscriber::Arrival>& arrivals, int64_t fromUnixMs,
                                         int64_t toUnixMs);

}  // namespace testsupport
