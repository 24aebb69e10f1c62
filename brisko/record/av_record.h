// The local meeting recorder: members' raw audio mixed into one stereo
// 48 kHz track, their video laid out on one canvas, both encoded and written
// into one file, driven by an audio and a video timer. One object with two
// interface views, made and released by the create and destroy functions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "brisko/base/av_frame_data.h"
#include "brisko/record/record_codec.h"
#include "brisko/record/record_pcm_buffer.h"
#include "brisko/record/record_timer.h"
#include "brisko/record/record_video_compose.h"
#include "brisko/record/record_writer.h"

extern "C" {
struct AVFrame;
struct AVPacket;
}

namespace brisko {

struct AVRecordMixConfig {
  std::string room;         // the file-name prefix
  std::string record_path;  // the output folder
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitrate = 0;      // video, kbit/s
  int32_t encode_type = 0;  // 0 quality, 1 cbr
};

struct AVRecordVideoUser {
  std::string userid;
  std::string name;  // display name
  bool is_screen = false;
};

struct AVRecordLayoutParam {
  std::vector<AVRecordVideoUser> video_mixer_users;  // layout order
  int32_t type = 0;                                  // 0 overlap, 1 tile, 2 screen
  int32_t align = 0;                                 // 0 top, 1 bottom, 2 left, 3 right
};

// Record types of Start.
enum AVRecordType : int32_t {
  kAVRecordAudioOnly = 0,
  kAVRecordVideoOnly = 1,
  kAVRecordAudioVideo = 2,
};

// Codes of OnRecordError besides the writer's.
enum AVRecordError : int32_t {
  kAVRecordPathCheckFailed = -10002,
  kAVRecordParameterError = -10003,
};

// Implemented by the caller; the recorder does not own it. Events come on
// the caller's thread or on a timer's, with the recorder's callback lock
// held: a handler may call Stop but not SetEventCallback.
class AVRecordCallback {
 public:
  virtual ~AVRecordCallback() = default;
  virtual void OnRecordError(int32_t code, const std::string& message) = 0;
  virtual void OnRecordStart(const std::string& file_path) = 0;
};

class AVRecordMix {
 public:
  virtual ~AVRecordMix() = default;
  virtual int32_t InitMix(const AVRecordMixConfig& config) = 0;
  virtual int32_t SetFilterOption(const std::string& key, const std::string& value) = 0;
  virtual int32_t Start(int32_t type, const AVRecordLayoutParam& param) = 0;
  virtual int32_t Update(const AVRecordLayoutParam& param) = 0;
  virtual int32_t Pause() = 0;
  virtual int32_t Resume() = 0;
  virtual int32_t Stop() = 0;
  virtual int32_t SetEventCallback(AVRecordCallback* callback) = 0;
  virtual int32_t EnablePlaceHold(const std::string& userid, int32_t type) = 0;
  virtual int32_t SetPlaceHoldPath(const std::string& userid, const std::string& path) = 0;
  virtual int32_t AddAudioUser(const std::string& userid, int32_t type) = 0;
  virtual int32_t RemoveAudioUser(const std::string& userid, int32_t type) = 0;
  virtual int32_t PushVideoFrame(const std::string& userid, int32_t type, const AVVideoFrameData& frame) = 0;
  virtual int32_t PushAudioFrame(const std::string& userid, int32_t type, const AVAudioFrameData& frame) = 0;
  // Kept for the interface's layout; they do nothing.
  virtual int32_t Reserved1() = 0;
  virtual int32_t Reserved2() = 0;
  virtual int32_t Reserved3() = 0;
  virtual int32_t Reserved4() = 0;
  virtual int32_t Reserved5() = 0;
  virtual int32_t Reserved6() = 0;
  virtual int32_t Reserved7() = 0;
};

// A view that configures events and placeholders and stops, but never
// starts.
class AVRecordSingle {
 public:
  virtual ~AVRecordSingle() = default;
  virtual int32_t Reserved0() = 0;
  virtual int32_t Stop() = 0;
  virtual int32_t SetEventCallback(AVRecordCallback* callback) = 0;
  virtual int32_t EnablePlaceHold(const std::string& userid, int32_t type) = 0;
  virtual int32_t SetPlaceHoldPath(const std::string& userid, const std::string& path) = 0;
  virtual int32_t Reserved1() = 0;
  virtual int32_t Reserved2() = 0;
  virtual int32_t Reserved3() = 0;
  virtual int32_t Reserved4() = 0;
  virtual int32_t Reserved5() = 0;
  virtual int32_t Reserved6() = 0;
};

AVRecordMix* CreateAVRecordMix();
// Stops and deletes; nothing for null.
void DestroyAVRecordMix(AVRecordMix* record);
AVRecordSingle* CreateAVRecordSingle();
void DestroyAVRecordSingle(AVRecordSingle* record);

// A frame the recorder copied: its data (new[]) and the record.
struct AVRecordFrameFree {
  void operator()(AVVideoFrameData* frame) const;
};
using AVRecordOwnedFrame = std::unique_ptr<AVVideoFrameData, AVRecordFrameFree>;

// One audio or video member of member_map_.
struct AVRecordMember {
  AVRecordMember(std::string member_key, std::string display_name)
      : key(std::move(member_key)), name(std::move(display_name)) {}

  std::string key;
  std::string name;                                // video members; empty for audio ones
  std::shared_ptr<RecordPCMBuffer> audio_buffer_;  // audio members only
  std::deque<AVRecordOwnedFrame> video_frames;
  std::atomic<bool> first_audio_frame_logged{false};
  std::atomic<bool> first_video_frame_logged{false};
};

// What a recorder runs on; the defaults are the real ones. Tests give a
// stepped clock or their own encoders.
struct AVRecordEnvironment {
  // The timers', the writer's recording clock and the polls at stop; null:
  // the steady clock. Must outlive the recorder.
  RecordClock* clock = nullptr;
  // Empty: MP3 for audio-only recordings, AAC otherwise.
  std::function<std::shared_ptr<AVRecordCodec>(int32_t record_type)> make_audio_codec;
  // Empty: H.264.
  std::function<std::shared_ptr<AVRecordCodec>()> make_video_codec;
};

class AVRecordImpl : public AVRecordMix, public AVRecordSingle {
 public:
  static constexpr uint32_t kMaxWidth = 1920;
  static constexpr uint32_t kMaxHeight = 1080;
  static constexpr int32_t kMaxBitrate = 150000;
  static constexpr std::chrono::milliseconds kAudioTickPeriod{20};
  static constexpr std::chrono::milliseconds kVideoTickPeriod{67};
  static constexpr int kStopDrainAttempts = 20;
  static constexpr std::chrono::milliseconds kStopPollStep{1};
  static constexpr int32_t kMaxRecordMinutes = 100000;
  static constexpr int32_t kVideoGop = 75;
  static constexpr int32_t kVideoFps = 15;
  static constexpr int32_t kAudioBitrateKbps = 64;
  static constexpr int32_t kAudioSampleRate = 48000;
  static constexpr int32_t kAudioChannels = 2;
  static constexpr uint32_t kMixGrowStep = 32768;
  static constexpr uint32_t kMixInitialSize = 32768;
  static constexpr char kModeMixer[] = "mixer";
  static constexpr char kModeSingle[] = "single";
  static constexpr char kScreenKeyPrefix[] = "video_share_";

  explicit AVRecordImpl(std::string record_mode, AVRecordEnvironment environment = {});
  ~AVRecordImpl() override;

  int32_t InitMix(const AVRecordMixConfig& config) override;
  int32_t SetFilterOption(const std::string& key, const std::string& value) override;
  int32_t Start(int32_t type, const AVRecordLayoutParam& param) override;
  int32_t Update(const AVRecordLayoutParam& param) override;
  int32_t Pause() override;
  int32_t Resume() override;
  // From inside an event or a tick it returns at once and the teardown
  // follows on a thread of its own, once that tick has ended.
  int32_t Stop() override;
  int32_t SetEventCallback(AVRecordCallback* callback) override;
  int32_t EnablePlaceHold(const std::string& userid, int32_t type) override;
  int32_t SetPlaceHoldPath(const std::string& userid, const std::string& path) override;
  int32_t AddAudioUser(const std::string& userid, int32_t type) override;
  int32_t RemoveAudioUser(const std::string& userid, int32_t type) override;
  int32_t PushVideoFrame(const std::string& userid, int32_t type, const AVVideoFrameData& frame) override;
  int32_t PushAudioFrame(const std::string& userid, int32_t type, const AVAudioFrameData& frame) override;
  int32_t Reserved0() override { return 0; }
  int32_t Reserved1() override { return 0; }
  int32_t Reserved2() override { return 0; }
  int32_t Reserved3() override { return 0; }
  int32_t Reserved4() override { return 0; }
  int32_t Reserved5() override { return 0; }
  int32_t Reserved6() override { return 0; }
  int32_t Reserved7() override { return 0; }

  // -1 when path holds one of "?*|<>", logged with the stored record_path.
  int32_t CheckPath(const std::string& path);
  // The key of a camera (type 0) or a screen share (type 1) member.
  static std::string VideoKey(const std::string& userid, int32_t type);

  AVRecordImpl(const AVRecordImpl&) = delete;
  AVRecordImpl& operator=(const AVRecordImpl&) = delete;

 private:
  // ---- core (av_record.cpp) ----
  void OnErrorCallback(int32_t code, const std::string& message);
  void OnStart(const std::string& file_path);
  // With the callback lock held.
  void BindWriterCallbacks();
  int32_t StopAsyn();
  // StopAsyn under the operation lock; its failure is reported.
  void StopNow();
  // Stop's steps for Start's own failures: no wait for a pending stop,
  // which may be waiting for this very Start.
  void StopWithinStart();
  int32_t FailEncoderStart(const char* which, int32_t ret);
  void DeferStop();
  void JoinPendingStop();
  void MemberMapDel();
  void ResetPauseState();
  void AudioTick();
  void VideoTick();
  std::shared_ptr<AVRecordCodec> MakeAudioCodec(int32_t record_type);
  std::shared_ptr<AVRecordCodec> MakeVideoCodec();

  std::recursive_mutex callback_mutex_;
  AVRecordCallback* callback_ = nullptr;

  std::string room_;
  std::string record_path_ = "./";
  std::atomic<uint32_t> width_{1920};
  std::atomic<uint32_t> height_{1080};
  std::atomic<int32_t> bitrate_{1500};
  std::atomic<int32_t> encode_type_{0};
  const std::string record_mode_;
  std::atomic<int32_t> record_type_{0};

  std::shared_ptr<RecordPCMBuffer> audio_buffer_;  // the mixed track
  std::shared_ptr<AVRecordCodec> audio_codec_;
  std::shared_ptr<AVRecordCodec> video_codec_;
  AVPacket* audio_pkt_ = nullptr;
  AVPacket* video_pkt_ = nullptr;

  // Written by SetFilterOption, read at Start; the caller issues both.
  std::map<std::string, std::string> filter_options_;

  // Set and cleared under the callback lock; the ticks use it only while
  // their timers run.
  std::unique_ptr<AVRecordWriteImpl> record_write_ins_;

  std::atomic<bool> audio_started_{false};
  std::atomic<bool> video_started_{false};
  std::atomic<bool> running_{false};

  // Lock order, outer first: audio tick -> audio member list (released
  // before) -> member -> pause; video tick -> video member list (released
  // before) -> layout -> layer (released before) -> member -> pause; Update:
  // layout (released before) -> member -> placeholder, the video member list
  // after the member lock; Start: audio member list -> member. The callback
  // lock only on the writer's event paths.
  std::mutex member_mutex_;
  std::unordered_map<std::string, std::unique_ptr<AVRecordMember>> member_map_;

  std::mutex audio_member_mutex_;
  std::vector<std::string> audio_real_members_;
  std::atomic<bool> audio_member_change_{false};

  std::mutex video_member_mutex_;
  std::vector<std::string> video_real_members_;
  std::atomic<bool> video_member_change_{false};

  // Both tracks' pause bookkeeping.
  std::mutex pause_mutex_;
  bool paused_ = false;
  bool need_key_frame = false;
  bool audio_pause_pending_ = false;
  int64_t last_pause_audio_pts_ = 0;
  bool audio_resume_pending_ = false;
  int64_t audio_pause_interval_pts_ = 0;
  bool video_pause_pending_ = false;
  int64_t last_pause_video_pts_ = 0;
  bool video_resume_pending_ = false;
  int64_t video_pause_interval_pts_ = 0;

  std::unique_ptr<RecordTimer> audio_source_time_;
  std::unique_ptr<RecordTimer> video_source_time_;
  std::mutex audio_tick_mutex_;
  std::mutex video_tick_mutex_;

  AVRecordEnvironment environment_;
  RecordClock* clock_;
  // Serialises Start with a teardown left to the stop thread. Only Start
  // and the teardown take it: an operation called from inside an event
  // must not wait for a teardown that waits for that event's tick.
  std::recursive_mutex op_mutex_;
  std::mutex stopper_mutex_;
  std::thread stopper_;
  // Set while the stop thread has a teardown still to run.
  std::atomic<bool> stop_pending_{false};

  // ---- steps of the audio area the core runs (av_record_audio.cpp) ----
  // Start: the member record of a registered key.
  int32_t AutoAddAudioUserToMemberMap(const std::string& key);
  // One audio tick, under the audio tick lock.
  void AudioProcess();
  // Stop's drain: the largest member fill.
  uint32_t GetUserMaxAudioFrameSize();
  // Stop, under the audio tick lock: the last block, then what the encoder
  // still holds, through the audio push path.
  void AudioBufferFlush();
  // Stop: the tick's own member list emptied.
  void ClearAudioTickMembers();

  // ---- audio mixing (av_record_audio.cpp) ----
 public:
  static constexpr uint32_t kAudioSliceBytes = 3840;  // 20 ms of 48 kHz stereo 16-bit
  static constexpr int kAudioSliceSamples = 1920;
  static constexpr uint32_t kAudioBlockBytes = 4096;  // one encoder frame: 1024 stereo samples
  static constexpr uint32_t kAudioMemberOverflowBytes = 3840000;  // 20 s
  static constexpr uint32_t kMemberGrowStep = 32768;
  static constexpr uint32_t kMemberInitialSize = 32768;
  static constexpr char kMixerHolderKey[] = "mix_mixer_holder";
  static constexpr int32_t kAudioMemberMix = 3;

 private:
  friend class AVRecordAudioTestPeer;
  // The key of types 0-3; false for any other, whose bare user id would be
  // a camera member's key.
  static bool AudioMemberKey(const std::string& userid, int32_t type, std::string* key);
  int32_t GetAudioFrame(const std::string& key, uint8_t* destination, uint32_t count);
  void AudioEncodeAndWrite();
  // The pause rule for the packet in audio_pkt_: false when it is dropped.
  bool AdjustAudioPacket(AVPacket* packet);
  // audio_pkt_ through the pause rule to the writer; false when paused.
  bool WriteAudioPacket();
  void PushAudioPacket();
  // Sees every packet handed to the writer (tests).
  std::function<void(const AVPacket&)> audio_packet_observer_;
  // The audio tick's copy of audio_real_members_.
  std::vector<std::string> audio_cur_real_members_;

  // ---- steps of the video area the core runs (av_record_video.cpp) ----
  // Update: the layout for the type and align; -1 when none results.
  int32_t SetLayout(int32_t type, int32_t align);
  // Update's EnablePlaceHold steps, with the member lock held.
  void EnablePlaceHoldLocked(const std::string& userid, int32_t type);
  // Start: background and cell colours.
  void ResetCanvasColors();
  // Start of a recording with video, after the encoder: canvas, filter
  // frames and filter texts.
  void PrepareVideoComposition();
  void RefreshVideoMembers();
  // One video tick, under the video tick lock.
  void VideoProcess();
  // Stop, under the video tick lock: what the encoder still holds, through
  // the video push path.
  void VideoFlush();
  // Stop (under the video tick lock) and destruction: the filter frames.
  void ReleaseVideoComposition();
  // Stop: cells, layers, placeholder paths and the tick's member list.
  void ClearVideoTickState();

  // ---- video composition (av_record_video.cpp) ----
  // The member's frame to draw and its display name; -1 without either.
  int32_t GetVideoFrame(const std::string& key, AVRecordOwnedFrame* frame, std::string* name);
  // The cell's layer, made on first use, placed where the cell is.
  std::shared_ptr<AVRecordLayer> GetLayer(const LayoutCell& cell);
  void DrawUserName(AVRecordLayer* layer, const std::string& text, I420Picture* cell);
  void ApplyCanvasFilters();
  void VideoEncodeAndWrite();
  // The pause shift of a packet, then the writer; the packet is unreferenced.
  void WriteVideoPacket(AVPacket* packet);
  void BuildUserNameFilter();
  void BuildCanvasFilters();
  std::string PlaceHoldPathOf(const std::string& userid);
  // A placeholder copy queued on the key's member, if there is one; with the
  // member lock held.
  void QueuePlaceHoldLocked(const std::string& key, const AVVideoFrameData& frame);

  std::shared_ptr<I420Picture> canvas_;
  PictureColor background_color_;
  PictureColor cell_color_;
  std::mutex layout_mutex_;
  std::shared_ptr<AVRecordLayout> layout_;
  // The tick's own: its member list and cells.
  std::vector<std::string> video_cur_real_members_;
  std::vector<LayoutCell> cells_;
  std::mutex layer_mutex_;
  std::unordered_map<std::string, std::shared_ptr<AVRecordLayer>> layers_;
  std::mutex place_hold_mutex_;
  std::unordered_map<std::string, std::string> place_hold_paths_;
  // Made at Start from the filter options; read by the ticks.
  bool logo_on_ = false;
  bool timestamp_on_ = false;
  bool watermark_on_ = false;
  bool user_name_on_ = false;
  std::string username_filters_;
  std::string filters_timestamp_watermark_;
  CanvasFilter canvas_filter_;
  AVFrame* filter_in_frame_ = nullptr;
  AVFrame* filter_out_frame_ = nullptr;
};

}  // namespace brisko
