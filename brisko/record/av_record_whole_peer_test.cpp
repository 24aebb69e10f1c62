// Whole recordings on the real timers, members fed from threads of their
// own, the files read back by ffprobe and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "brisko/base/av_log_capture.h"
#include "brisko/record/av_record.h"
#include "brisko/record/record_test_support.h"
#include "tests/support/program.h"

namespace brisko {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kRate = 48000;
constexpr long kSliceFrames = 960;  // 20 ms
constexpr int kLeadSlices = 10;     // fed ahead of the audio tick
// Video time stamps are the recording clock read at each encode: a tick
// that a loaded machine runs late lengthens one step and shortens the next,
// while a missing picture (or an unremoved pause) makes a step of two or more
// periods.
constexpr double kNoPictureMissing = 2 * 0.067 - 0.010;

// A stereo tone, both channels alike.
std::vector<int16_t> Tone(double hz, double amplitude, long frames) {
  std::vector<int16_t> samples(2 * frames);
  for (long i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / kRate)));
    samples[2 * i] = samples[2 * i + 1] = v;
  }
  return samples;
}

std::vector<int16_t> Sum(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  std::vector<int16_t> out(std::max(a.size(), b.size()));
  for (size_t i = 0; i < out.size(); ++i) {
    const int v = (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
    out[i] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
  }
  return out;
}

// A feeding thread's clock: waits end at their time or at once on Stop, so
// that the recording stops right after its feeders.
class Pacer {
 public:
  // False once stopped.
  bool WaitUntil(Clock::time_point when) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !stopped_.wait_until(lock, when, [this] { return stop_; });
  }
  bool Stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
};

// Audio members' signals pushed in 20 ms slices from a thread: a lead of
// ten slices at once, then one slice per member every 20 ms; silence once a
// signal has run out.
class AudioFeeder {
 public:
  struct Member {
    std::string userid;
    int32_t type;
    std::vector<int16_t> signal;
  };
  AudioFeeder(AVRecordMix* recorder, std::vector<Member> members)
      : recorder_(recorder), members_(std::move(members)), thread_([this] { Run(); }) {}
  ~AudioFeeder() { Stop(); }
  void Stop() {
    pacer_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  int refused() const { return refused_; }

 private:
  void Run() {
    // The first tick runs at Start: let it pass before the first slice, so
    // that no later tick falls between two members' slices of one round.
    if (!pacer_.WaitUntil(Clock::now() + milliseconds(5))) return;
    const Clock::time_point t0 = Clock::now();
    std::vector<int16_t> slice(2 * kSliceFrames);
    for (long k = 0; !pacer_.Stopped(); ++k) {
      if (k >= kLeadSlices && !pacer_.WaitUntil(t0 + milliseconds(20) * (k - kLeadSlices + 1))) return;
      for (const Member& m : members_) {
        for (long i = 0; i < 2 * kSliceFrames; ++i) {
          const size_t at = static_cast<size_t>(2 * kSliceFrames * k + i);
          slice[i] = at < m.signal.size() ? m.signal[at] : 0;
        }
        AVAudioFrameData frame;
        frame.data = reinterpret_cast<uint8_t*>(slice.data());
        frame.size = static_cast<int32_t>(slice.size() * 2);
        frame.sample_rate = kRate;
        frame.channels = 2;
        frame.samples = kSliceFrames;
        if (recorder_->PushAudioFrame(m.userid, m.type, frame) != 0) ++refused_;
      }
    }
  }
  AVRecordMix* recorder_;
  std::vector<Member> members_;
  Pacer pacer_;
  std::atomic<int> refused_{0};
  std::thread thread_;
};

struct Yuv {
  int y, u, v;
};

// Camera members each pushing a plain picture of their colour at 30 fps.
class VideoFeeder {
 public:
  VideoFeeder(AVRecordMix* recorder, const std::vector<std::pair<std::string, Yuv>>& members, int width, int height)
      : recorder_(recorder), width_(width), height_(height) {
    for (const auto& [userid, colour] : members) {
      std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3 / 2);
      const size_t luma = static_cast<size_t>(width) * height;
      std::fill(picture.begin(), picture.begin() + luma, colour.y);
      std::fill(picture.begin() + luma, picture.begin() + luma + luma / 4, colour.u);
      std::fill(picture.begin() + luma + luma / 4, picture.end(), colour.v);
      members_.emplace_back(userid, std::move(picture));
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~VideoFeeder() { Stop(); }
  void Stop() {
    pacer_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  int refused() const { return refused_; }

 private:
  void Run() {
    const Clock::time_point t0 = Clock::now();
    for (long k = 0; !pacer_.Stopped(); ++k) {
      for (auto& [userid, picture] : members_) {
        AVVideoFrameData frame;
        frame.data = picture.data();
        frame.size = static_cast<int32_t>(picture.size());
        frame.width = width_;
        frame.height = height_;
        frame.type = kAVFrameI420;
        if (recorder_->PushVideoFrame(userid, 0, frame) != 0) ++refused_;
      }
      if (!pacer_.WaitUntil(t0 + milliseconds(33) * (k + 1))) return;
    }
  }
  AVRecordMix* recorder_;
  int width_, height_;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> members_;
  Pacer pacer_;
  std::atomic<int> refused_{0};
  std::thread thread_;
};

// One track's packets as ffprobe reads them, in presentation order.
struct Track {
  std::vector<double> pts;
  int dts_differs = 0;
  double last_duration = 0;
  std::vector<std::string> flags;

  double Duration() const { return pts.empty() ? 0 : pts.back() + last_duration - pts.front(); }
  // The largest step between neighbouring time stamps.
  double LargestStep() const {
    double step = 0;
    for (size_t i = 1; i < pts.size(); ++i) step = std::max(step, pts[i] - pts[i - 1]);
    return step;
  }
  // Steps further than `slack` from the nominal one (late or early ticks).
  int Irregular(double step, double slack) const {
    int count = 0;
    for (size_t i = 1; i < pts.size(); ++i) count += std::abs(pts[i] - pts[i - 1] - step) > slack;
    return count;
  }
  double SmallestStep() const {
    double step = 1e9;
    for (size_t i = 1; i < pts.size(); ++i) step = std::min(step, pts[i] - pts[i - 1]);
    return step;
  }
};

Track ReadTrack(const fs::path& file, const char* stream) {
  Track track;
  const auto rows = recordtest::ProbeRows(
      file, {"-select_streams", stream, "-show_entries", "packet=pts_time,dts_time,duration_time,flags"});
  std::vector<std::pair<double, double>> stamps;  // pts, duration
  for (const auto& row : rows) {
    const double pts = std::atof(row.at("pts_time").c_str());
    const auto dts = row.find("dts_time");
    if (dts != row.end() && dts->second != "N/A" && std::atof(dts->second.c_str()) != pts) ++track.dts_differs;
    const auto duration = row.find("duration_time");
    stamps.emplace_back(pts, duration == row.end() ? 0.0 : std::atof(duration->second.c_str()));
    track.flags.push_back(row.count("flags") != 0 ? row.at("flags") : "");
  }
  std::sort(stamps.begin(), stamps.end());
  for (const auto& [pts, duration] : stamps) track.pts.push_back(pts);
  if (!stamps.empty()) track.last_duration = stamps.back().second;
  return track;
}

class AVRecordWholePeerTest : public recordtest::ScratchTest<> {
 protected:
  void SetUp() override { MakeScratch("avrecord_whole_peer", {"ffmpeg", "ffprobe"}); }

  // The one recording in the folder with this extension.
  fs::path OnlyRecording(const std::string& extension) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (entry.path().extension() == extension) files.push_back(entry.path());
    }
    EXPECT_EQ(files.size(), 1u) << extension;
    return files.empty() ? fs::path() : files[0];
  }

  AVRecordMixConfig Config(int width, int height) {
    AVRecordMixConfig config;
    config.room = "whole";
    config.record_path = dir_.string();
    config.width = width;
    config.height = height;
    config.bitrate = 2000;
    return config;
  }

  // The best lag near the start (encoder delay and the first silent tick),
  // then the whole signal and its seconds at that lag.
  void Correlate(const std::vector<int16_t>& recorded, const std::vector<int16_t>& reference, const char* what,
                 double* whole, double* per_second) {
    const long frames = static_cast<long>(reference.size() / 2);
    // The window: the loudest tenth of a second of the first seconds.
    long window = kRate / 10, begin = 0;
    double loudest = -1;
    for (long b = 0; b + window <= std::min(frames, 3L * kRate); b += window) {
      double energy = 0;
      for (long i = 2 * b; i < 2 * (b + window); ++i) energy += static_cast<double>(reference[i]) * reference[i];
      if (energy > loudest) {
        loudest = energy;
        begin = b;
      }
    }
    double window_r = 0;
    const long lag = recordtest::BestStereoLag(recorded, reference, -2 * kSliceFrames, 6 * kSliceFrames, begin,
                                               window, &window_r);
    *whole = recordtest::StereoCorrelationAt(recorded, reference, lag, 0, frames);
    // Each second on its own, at the best lag within 5 ms of the global one.
    double sum = 0;
    int seconds = 0;
    for (long s = 0; (s + 1) * kRate <= frames; ++s) {
      const long best = recordtest::BestStereoLag(recorded, reference, lag - 240, lag + 240, s * kRate, kRate / 10);
      sum += recordtest::StereoCorrelationAt(recorded, reference, best, s * kRate, kRate);
      ++seconds;
    }
    *per_second = seconds > 0 ? sum / seconds : 0;
    std::printf("[ figures  ] %s: lag %ld frames (%.2f ms), correlation whole %.4f, per-second mean %.4f over %d s, "
                "window %.4f; %zu frames recorded, %ld pushed\n",
                what, lag, lag * 1000.0 / kRate, *whole, *per_second, seconds, window_r, recorded.size() / 2, frames);
  }

  AVLogCapture log_;
};

// The mean of a plane's rectangle [x0, x1) x [y0, y1).
double PlaneMean(const uint8_t* plane, int stride, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) sum += plane[static_cast<size_t>(y) * stride + x];
  }
  return sum / ((x1 - x0) * (y1 - y0));
}

TEST_F(AVRecordWholePeerTest, TenSecondTileMeetingIsOneMatroskaFileWithBothTracksAndEveryMemberInItsCell) {
  constexpr int kWidth = 1280, kHeight = 720;
  AVRecordImpl recorder(AVRecordImpl::kModeMixer);
  ASSERT_EQ(recorder.InitMix(Config(kWidth, kHeight)), 0);
  ASSERT_EQ(recorder.SetFilterOption("vpm_user_name", "xenable=1"), 0);
  ASSERT_EQ(recorder.AddAudioUser("a1", 0), 0);
  ASSERT_EQ(recorder.AddAudioUser("a2", 0), 0);
  // Colours well inside the video range, each far from the white names.
  const std::vector<std::pair<std::string, Yuv>> colours = {
      {"v1", {81, 90, 240}}, {"v2", {145, 54, 34}}, {"v3", {110, 200, 70}}};
  const char* names[] = {"Alice", "Bob", "Carol"};
  AVRecordLayoutParam layout;
  layout.type = 1;
  for (int i = 0; i < 3; ++i) layout.video_mixer_users.push_back({colours[i].first, names[i], false});

  const long frames = 11L * kRate;
  const std::vector<int16_t> first = Tone(440, 8000, frames), second = Tone(1013, 6000, frames);
  const Clock::time_point started = Clock::now();
  ASSERT_EQ(recorder.Start(2, layout), 0);
  {
    AudioFeeder audio(&recorder, {{"a1", 0, first}, {"a2", 0, second}});
    VideoFeeder video(&recorder, colours, 640, 360);
    std::this_thread::sleep_until(started + milliseconds(10000));
    audio.Stop();
    video.Stop();
    EXPECT_EQ(audio.refused(), 0);
    EXPECT_EQ(video.refused(), 0);
  }
  ASSERT_EQ(recorder.Stop(), 0);

  const fs::path file = OnlyRecording(".quorvel");
  ASSERT_FALSE(file.empty());
  const auto format = testsupport::probeEntries(file, "format=format_name", dir_ / "ffprobe.log");
  EXPECT_NE(format.count("format_name") ? format.at("format_name").find("matroska") : std::string::npos,
            std::string::npos);
  const auto streams = recordtest::ProbeRows(
      file, {"-show_entries", "stream=codec_type,codec_name,avg_frame_rate,r_frame_rate,sample_rate,channels"});
  ASSERT_EQ(streams.size(), 2u);
  int video_streams = 0, audio_streams = 0;
  std::string avg_frame_rate;
  for (const auto& stream : streams) {
    if (stream.at("codec_type") == "video") {
      ++video_streams;
      EXPECT_EQ(stream.at("codec_name"), "h264");
      avg_frame_rate = stream.at("avg_frame_rate");
    } else {
      ++audio_streams;
      EXPECT_EQ(stream.at("codec_name"), "aac");
      EXPECT_EQ(stream.at("sample_rate"), "48000");
      EXPECT_EQ(stream.at("channels"), "2");
    }
  }
  EXPECT_EQ(video_streams, 1);
  EXPECT_EQ(audio_streams, 1);

  const Track video = ReadTrack(file, "v:0");
  const Track audio = ReadTrack(file, "a:0");
  const double fps = video.pts.size() / video.Duration();
  std::printf("[ figures  ] video %zu packets, %.3f s, %.2f fps (ffprobe avg_frame_rate %s), steps %.3f-%.3f s, "
              "%d off 67 ms by over 5 ms; audio %zu packets, %.3f s, steps %.4f-%.4f s\n",
              video.pts.size(), video.Duration(), fps, avg_frame_rate.c_str(), video.SmallestStep(),
              video.LargestStep(), video.Irregular(0.067, 0.005), audio.pts.size(), audio.Duration(),
              audio.SmallestStep(), audio.LargestStep());
  EXPECT_NEAR(static_cast<double>(video.pts.size()), 150, 2);
  EXPECT_NEAR(fps, 15.0, 0.2);
  EXPECT_NEAR(video.Duration(), 10.0, 0.1);
  EXPECT_NEAR(audio.Duration(), 10.0, 0.1);
  EXPECT_LT(video.LargestStep(), kNoPictureMissing);
  EXPECT_GT(video.SmallestStep(), 0.0);
  EXPECT_LE(audio.LargestStep(), 1024.0 / kRate + 0.0015);
  EXPECT_GT(audio.SmallestStep(), 0.0);
  EXPECT_EQ(video.dts_differs, 0);
  EXPECT_EQ(audio.dts_differs, 0);

  // Both audio members in the track.
  std::vector<int16_t> mix = Sum(first, second);
  mix.resize(static_cast<size_t>(2 * 10 * kRate) - 2 * kSliceFrames);
  double whole = 0, per_second = 0;
  Correlate(DecodePcm(file), mix, "aac of two tones", &whole, &per_second);
  EXPECT_GE(whole, 0.95);

  // The picture at 5 s: 2 x 2 cells of 640 x 360, members row by row.
  const fs::path picture = dir_ / "at5.yuv";
  ASSERT_TRUE(Ffmpeg({"-ss", "5", "-i", file.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                      picture.string()}));
  const std::string bytes = testsupport::readFileBytes(picture);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  const auto* y_plane = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* u_plane = y_plane + kWidth * kHeight;
  const uint8_t* v_plane = u_plane + kWidth * kHeight / 4;
  constexpr int kCellW = kWidth / 2, kCellH = kHeight / 2;
  for (int k = 0; k < 3; ++k) {
    const int cx = (k % 2) * kCellW, cy = (k / 2) * kCellH;
    const Yuv want = colours[k].second;
    // Inside the cell, clear of its edges and of the name at the bottom left.
    const int x0 = cx + kCellW / 4, x1 = cx + kCellW * 9 / 10, y0 = cy + kCellH / 10, y1 = cy + kCellH * 6 / 10;
    const double y = PlaneMean(y_plane, kWidth, x0, y0, x1, y1);
    const double u = PlaneMean(u_plane, kWidth / 2, x0 / 2, y0 / 2, x1 / 2, y1 / 2);
    const double v = PlaneMean(v_plane, kWidth / 2, x0 / 2, y0 / 2, x1 / 2, y1 / 2);
    // The name: white, drawn at the cell's left edge, its baseline 10 rows
    // above the bottom; pixels there that are far from the member's colour.
    int name_pixels = 0, plain_pixels = 0;
    for (int row = cy + kCellH - 60; row < cy + kCellH - 8; ++row) {
      for (int col = cx; col < cx + kCellW / 2; ++col) {
        if (std::abs(y_plane[static_cast<size_t>(row) * kWidth + col] - want.y) > 40) ++name_pixels;
      }
    }
    for (int row = y0; row < y1; ++row) {
      for (int col = x0; col < x1; ++col) {
        if (std::abs(y_plane[static_cast<size_t>(row) * kWidth + col] - want.y) > 40) ++plain_pixels;
      }
    }
    std::printf("[ figures  ] cell %d (%s): mean YUV %.1f/%.1f/%.1f for %d/%d/%d; %d name pixels, %d in the plain "
                "area\n",
                k, names[k], y, u, v, want.y, want.u, want.v, name_pixels, plain_pixels);
    EXPECT_NEAR(y, want.y, 3) << names[k];
    EXPECT_NEAR(u, want.u, 3) << names[k];
    EXPECT_NEAR(v, want.v, 3) << names[k];
    EXPECT_GE(name_pixels, 300) << names[k];
    EXPECT_EQ(plain_pixels, 0) << names[k];
  }
}

TEST_F(AVRecordWholePeerTest, ThreeSecondPauseInTenSecondsLeavesSevenContinuousSeconds) {
  AVRecordImpl recorder(AVRecordImpl::kModeMixer);
  ASSERT_EQ(recorder.InitMix(Config(640, 360)), 0);
  ASSERT_EQ(recorder.AddAudioUser("a1", 0), 0);
  AVRecordLayoutParam layout;
  layout.type = 1;
  layout.video_mixer_users = {{"v1", "One", false}};

  const Clock::time_point started = Clock::now();
  ASSERT_EQ(recorder.Start(2, layout), 0);
  {
    AudioFeeder audio(&recorder, {{"a1", 0, Tone(440, 8000, 11L * kRate)}});
    VideoFeeder video(&recorder, {{"v1", {81, 90, 240}}}, 640, 360);
    std::this_thread::sleep_until(started + milliseconds(3500));
    ASSERT_EQ(recorder.Pause(), 0);
    std::this_thread::sleep_until(started + milliseconds(6500));
    ASSERT_EQ(recorder.Resume(), 0);
    std::this_thread::sleep_until(started + milliseconds(10000));
    audio.Stop();
    video.Stop();
    EXPECT_EQ(audio.refused(), 0);
    EXPECT_EQ(video.refused(), 0);
  }
  ASSERT_EQ(recorder.Stop(), 0);

  const fs::path file = OnlyRecording(".quorvel");
  ASSERT_FALSE(file.empty());
  const Track video = ReadTrack(file, "v:0");
  const Track audio = ReadTrack(file, "a:0");
  // Where the pause began, in the encoder's 1/90000: the first picture after
  // the resume takes that time stamp.
  double resume_time = -1;
  for (const AVLogCapture::Line& line : log_.Lines()) {
    const size_t at = line.text.find("VideoEncodeAndWrite pause, last_pause_video_pts_:");
    if (at != std::string::npos) resume_time = std::atoll(line.text.c_str() + line.text.find(':', at) + 1) / 90000.0;
  }
  ASSERT_GT(resume_time, 0);
  // The pictures as the decoder sees them, in presentation order.
  const auto rows = recordtest::ProbeRows(
      file, {"-select_streams", "v:0", "-show_entries", "frame=pts_time,key_frame,pict_type"});
  std::vector<std::pair<double, bool>> pictures;  // pts, key
  std::string keys;
  for (const auto& row : rows) {
    const bool key = row.at("key_frame") == "1";
    pictures.emplace_back(std::atof(row.at("pts_time").c_str()), key);
    if (key) {
      EXPECT_EQ(row.at("pict_type"), "I") << row.at("pts_time");
      keys += " " + row.at("pts_time");
    }
  }
  std::sort(pictures.begin(), pictures.end());
  ASSERT_GE(pictures.size(), 2u);
  // The encoder's first picture has pts 0; the muxer moves the file's times
  // by the audio priming that begins before it.
  resume_time += pictures[0].first;
  size_t resumed = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (std::abs(pictures[i].first - resume_time) < std::abs(pictures[resumed].first - resume_time)) resumed = i;
  }
  std::printf("[ figures  ] video %zu packets, %.3f s, steps %.3f-%.3f s, %d off 67 ms by over 5 ms, key pictures "
              "at%s, resumed at %.3f s (picture %zu); audio %zu packets, %.3f s, steps %.4f-%.4f s; dts != pts: "
              "video %d, audio %d\n",
              video.pts.size(), video.Duration(), video.SmallestStep(), video.LargestStep(),
              video.Irregular(0.067, 0.005), keys.c_str(), resume_time, resumed, audio.pts.size(), audio.Duration(),
              audio.SmallestStep(), audio.LargestStep(), video.dts_differs, audio.dts_differs);
  EXPECT_NEAR(video.Duration(), 7.0, 0.15);
  EXPECT_NEAR(audio.Duration(), 7.0, 0.15);
  EXPECT_LT(video.LargestStep(), kNoPictureMissing);
  EXPECT_GT(video.SmallestStep(), 0.0);
  EXPECT_LE(audio.LargestStep(), 1024.0 / kRate + 0.0015);
  EXPECT_GT(audio.SmallestStep(), 0.0);
  EXPECT_EQ(video.dts_differs, 0);
  EXPECT_EQ(audio.dts_differs, 0);
  // The first picture is a key one, and the first after the resume is one
  // too while the picture before it is not (the group of 75 alone would
  // give the next key picture at 5 s).
  EXPECT_TRUE(pictures[0].second);
  EXPECT_NEAR(resume_time, 3.5, 0.15);
  EXPECT_NEAR(pictures[resumed].first, resume_time, 0.002);
  EXPECT_TRUE(pictures[resumed].second) << keys;
  ASSERT_GT(resumed, 0u);
  EXPECT_FALSE(pictures[resumed - 1].second) << keys;
}

TEST_F(AVRecordWholePeerTest, AudioOnlyRecordingIsRawMp3OfTheMixedTones) {
  AVRecordImpl recorder(AVRecordImpl::kModeMixer);
  ASSERT_EQ(recorder.InitMix(Config(640, 360)), 0);
  ASSERT_EQ(recorder.AddAudioUser("a1", 0), 0);
  ASSERT_EQ(recorder.AddAudioUser("a2", 1), 0);
  const long frames = 5L * kRate;
  const std::vector<int16_t> first = Tone(440, 8000, frames), second = Tone(1013, 6000, frames);
  const Clock::time_point started = Clock::now();
  ASSERT_EQ(recorder.Start(0, {}), 0);
  {
    AudioFeeder audio(&recorder, {{"a1", 0, first}, {"a2", 1, second}});
    std::this_thread::sleep_until(started + milliseconds(4000));
    audio.Stop();
    EXPECT_EQ(audio.refused(), 0);
  }
  ASSERT_EQ(recorder.Stop(), 0);

  const fs::path file = OnlyRecording(".mp3");
  ASSERT_FALSE(file.empty());
  const auto format = testsupport::probeEntries(file, "format=format_name", dir_ / "ffprobe.log");
  EXPECT_EQ(format.count("format_name") ? format.at("format_name") : "", "mp3");
  const auto streams =
      recordtest::ProbeRows(file, {"-show_entries", "stream=codec_type,codec_name,sample_rate,channels"});
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].at("codec_name"), "mp3");
  EXPECT_EQ(streams[0].at("sample_rate"), "48000");
  EXPECT_EQ(streams[0].at("channels"), "2");

  const std::vector<int16_t> recorded = DecodePcm(file);
  ASSERT_FALSE(recorded.empty());
  // What was recorded of the mix: the 4 s the ticks took.
  std::vector<int16_t> mix = Sum(first, second);
  mix.resize(std::min(mix.size(), static_cast<size_t>(2 * 4 * kRate) - 2 * kSliceFrames));
  double whole = 0, per_second = 0;
  Correlate(recorded, mix, "mp3 of two tones", &whole, &per_second);
  EXPECT_GE(whole, 0.95);
}

TEST_F(AVRecordWholePeerTest, SpeechOfAMemberIsRecordedAsItWasPushed) {
  if (!testsupport::programOnPath("espeak-ng") || !testsupport::programOnPath("sox")) {
    GTEST_SKIP() << "espeak-ng or sox is not installed";
  }
  const fs::path wav = dir_ / "speech.wav", raw = dir_ / "speech.s16";
  ASSERT_EQ(testsupport::runProgram({"espeak-ng", "-v", "en", "-s", "160", "-w", wav.string(),
                                     "The recorder mixes every member into one track and writes it to disk."},
                                    dir_ / "espeak.log"),
            0)
      << testsupport::readFileBytes(dir_ / "espeak.log");
  ASSERT_EQ(testsupport::runProgram({"sox", wav.string(), "-r", "48000", "-c", "2", "-b", "16", "-e",
                                     "signed-integer", "-t", "raw", raw.string()},
                                    dir_ / "sox.log"),
            0)
      << testsupport::readFileBytes(dir_ / "sox.log");
  const std::vector<int16_t> speech = recordtest::ReadPcm16(raw);
  const long speech_frames = static_cast<long>(speech.size() / 2);
  ASSERT_GT(speech_frames, kRate);
  // The speech and a second of silence, ten seconds at most.
  const long record_ms = std::min(10000L, speech_frames * 1000 / kRate + 1000);

  AVRecordImpl recorder(AVRecordImpl::kModeMixer);
  ASSERT_EQ(recorder.InitMix(Config(640, 360)), 0);
  ASSERT_EQ(recorder.AddAudioUser("talker", 0), 0);
  AVRecordLayoutParam layout;
  layout.type = 1;
  layout.video_mixer_users = {{"v1", "One", false}};
  const Clock::time_point started = Clock::now();
  ASSERT_EQ(recorder.Start(2, layout), 0);
  {
    AudioFeeder audio(&recorder, {{"talker", 0, speech}});
    std::this_thread::sleep_until(started + milliseconds(record_ms));
    audio.Stop();
    EXPECT_EQ(audio.refused(), 0);
  }
  ASSERT_EQ(recorder.Stop(), 0);

  const fs::path file = OnlyRecording(".quorvel");
  ASSERT_FALSE(file.empty());
  const std::vector<int16_t> recorded = DecodePcm(file);
  ASSERT_FALSE(recorded.empty());
  double whole = 0, per_second = 0;
  Correlate(recorded, speech, "aac of espeak-ng speech", &whole, &per_second);
  EXPECT_GE(whole, 0.95);
}

}  // namespace
}  // namespace brisko
