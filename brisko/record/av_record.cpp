#include "brisko/record/av_record.h"

#include <algorithm>
#include <ctime>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "brisko/brisko.h"
#include "brisko/record/aac_audio_codec.h"
#include "brisko/record/av_record_video_codec.h"
#include "brisko/record/mp3_audio_codec.h"

namespace brisko {

namespace {

constexpr char kPathCheckFailedText[] = "AVRecordPathCheckFailed, please check path again";
constexpr char kParameterErrorText[] = "AVRecordPrameterError, please check prameter again";
constexpr char kStopFailedText[] = "stop record failed";
constexpr char kRecordFailedText[] = "AVRecordFailed";
constexpr int kFFmpegDebugLevel = 48;

// The recorder whose event or tick this thread is inside, if any: a Stop
// from there must not wait for the tick it runs in.
thread_local const AVRecordImpl* t_delivering = nullptr;
thread_local const AVRecordImpl* t_ticking = nullptr;

class ThreadMark {
 public:
  ThreadMark(const AVRecordImpl** slot, const AVRecordImpl* self) : slot_(slot), previous_(*slot) { *slot = self; }
  ~ThreadMark() { *slot_ = previous_; }
  ThreadMark(const ThreadMark&) = delete;
  ThreadMark& operator=(const ThreadMark&) = delete;

 private:
  const AVRecordImpl** slot_;
  const AVRecordImpl* previous_;
};

}  // namespace

void AVRecordFrameFree::operator()(AVVideoFrameData* frame) const {
  if (frame == nullptr) return;
  delete[] frame->data;
  delete frame;
}

// ---- creation ----

AVRecordMix* CreateAVRecordMix() {
  AVRecordImpl* record = new AVRecordImpl(AVRecordImpl::kModeMixer);
  Log(kAVLogInfo, "[avrecord] AVRecordMix ctor\n");
  return record;
}

void DestroyAVRecordMix(AVRecordMix* record) {
  if (record == nullptr) return;
  record->Stop();
  Log(kAVLogInfo, "[avrecord] AVRecordMix dtor\n");
  delete record;
}

AVRecordSingle* CreateAVRecordSingle() {
  AVRecordImpl* record = new AVRecordImpl(AVRecordImpl::kModeSingle);
  Log(kAVLogInfo, "[avrecord] AVRecordSingle ctor\n");
  return record;
}

void DestroyAVRecordSingle(AVRecordSingle* record) {
  if (record == nullptr) return;
  record->Stop();
  Log(kAVLogInfo, "[avrecord] AVRecordSingle dtor\n");
  delete record;
}

AVRecordImpl::AVRecordImpl(std::string record_mode, AVRecordEnvironment environment)
    : record_mode_(std::move(record_mode)),
      environment_(std::move(environment)),
      clock_(environment_.clock != nullptr ? environment_.clock : &SteadyRecordClock()) {
  // FFmpeg registers its formats by itself; the network layer once.
  static std::once_flag network_once;
  std::call_once(network_once, [] { avformat_network_init(); });
  av_log_set_level(kFFmpegDebugLevel);
}

AVRecordImpl::~AVRecordImpl() {
  Log(kAVLogInfo, "[avrecord] AVRecordImpl ~AVRecordImpl()\n");
  JoinPendingStop();
  // Normally Stop has released all of it already.
  video_source_time_.reset();
  audio_source_time_.reset();
  if (audio_codec_ != nullptr) audio_codec_->Close();
  if (video_codec_ != nullptr) video_codec_->Close();
  audio_codec_.reset();
  video_codec_.reset();
  av_packet_free(&audio_pkt_);
  av_packet_free(&video_pkt_);
  ReleaseVideoComposition();
  {
    std::lock_guard<std::mutex> lock(member_mutex_);
    member_map_.clear();
  }
  record_write_ins_.reset();
}

std::string AVRecordImpl::VideoKey(const std::string& userid, int32_t type) {
  return type == 1 ? kScreenKeyPrefix + userid : userid;
}

// ---- configuration ----

int32_t AVRecordImpl::CheckPath(const std::string& path) {
  struct Refused {
    char c;
    const char* line;
  };
  static constexpr Refused kRefused[] = {
      {'?', "[avrecord] AVRecordImpl CheckPath FAILED, ? record_path:%s\n"},
      {'*', "[avrecord] AVRecordImpl CheckPath FAILED, * record_path:%s\n"},
      {'|', "[avrecord] AVRecordImpl CheckPath FAILED, | record_path:%s\n"},
      {'<', "[avrecord] AVRecordImpl CheckPath FAILED, < record_path:%s\n"},
      {'>', "[avrecord] AVRecordImpl CheckPath FAILED, > record_path:%s\n"},
  };
  for (const Refused& r : kRefused) {
    if (path.find(r.c) != std::string::npos) {
      Log(kAVLogError, r.line, record_path_.c_str());
      return -1;
    }
  }
  return 0;
}

int32_t AVRecordImpl::InitMix(const AVRecordMixConfig& config) {
  room_ = config.room;
  record_path_ = config.record_path;
  if (CheckPath(record_path_) != 0) return -1;
  width_.store(static_cast<uint32_t>(config.width));
  height_.store(static_cast<uint32_t>(config.height));
  bitrate_.store(config.bitrate);
  encode_type_.store(config.encode_type);
  Log(kAVLogInfo,
      "[avrecord] AVRecordImpl InitMix, encode_type:%d[0:quality, 1:cbr], room:%s, record_path:%s, width:%d, "
      "height:%d, bitrate:%d\n",
      config.encode_type, room_.c_str(), record_path_.c_str(), config.width, config.height, config.bitrate);
  return 0;
}

int32_t AVRecordImpl::SetFilterOption(const std::string& key, const std::string& value) {
  if (key.empty() || value.empty()) {
    Log(kAVLogError, "[avrecord] AVRecordImpl SetFilterOption ERROR, key:%s, value:%s\n", key.c_str(), value.c_str());
    return -1;
  }
  filter_options_[key] = value;
  Log(kAVLogInfo, "[avrecord] AVRecordImpl SetFilterOption, key:%s, value:%s\n", key.c_str(), value.c_str());
  return 0;
}

// ---- events ----

int32_t AVRecordImpl::SetEventCallback(AVRecordCallback* callback) {
  Log(kAVLogInfo, "[avrecord] AVRecordImpl SetEventCallback\n");
  std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
  if (callback != nullptr) {
    callback_ = callback;
    if (record_write_ins_ != nullptr) BindWriterCallbacks();
  } else {
    Log(kAVLogInfo, "[avrecord] AVRecordImpl SetEventCallback null\n");
    callback_ = nullptr;
  }
  return 0;
}

void AVRecordImpl::BindWriterCallbacks() {
  record_write_ins_->SetOnErrorCallback(
      [this](int32_t code, const std::string& text) { OnErrorCallback(code, text); });
  record_write_ins_->SetOnStartCallback([this](const std::string& path) { OnStart(path); });
}

void AVRecordImpl::OnErrorCallback(int32_t code, const std::string& message) {
  std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
  if (callback_ == nullptr) return;
  Log(kAVLogInfo, "[avrecord] AVRecordImpl OnErrorCallback, errCode:%d, errMsg:%s\n", code, message.c_str());
  ThreadMark mark(&t_delivering, this);
  callback_->OnRecordError(code, message);
}

void AVRecordImpl::OnStart(const std::string& file_path) {
  std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
  if (callback_ == nullptr) return;
  Log(kAVLogInfo, "[avrecord] AVRecordImpl OnStart, filepath:%s\n", file_path.c_str());
  ThreadMark mark(&t_delivering, this);
  callback_->OnRecordStart(file_path);
}

// ---- start ----

std::shared_ptr<AVRecordCodec> AVRecordImpl::MakeAudioCodec(int32_t record_type) {
  if (environment_.make_audio_codec) return environment_.make_audio_codec(record_type);
  if (record_type == kAVRecordAudioOnly) return std::make_shared<MP3AudioCodec>();
  return std::make_shared<AACAudioCodec>();
}

std::shared_ptr<AVRecordCodec> AVRecordImpl::MakeVideoCodec() {
  if (environment_.make_video_codec) return environment_.make_video_codec();
  return std::make_shared<AVRecordVideoCodec>();
}

void AVRecordImpl::ResetPauseState() {
  // A new recording starts its time stamps afresh: what an earlier one left
  // would shift them.
  std::lock_guard<std::mutex> lock(pause_mutex_);
  paused_ = false;
  need_key_frame = false;
  audio_pause_pending_ = false;
  last_pause_audio_pts_ = 0;
  audio_resume_pending_ = false;
  audio_pause_interval_pts_ = 0;
  video_pause_pending_ = false;
  last_pause_video_pts_ = 0;
  video_resume_pending_ = false;
  video_pause_interval_pts_ = 0;
}

int32_t AVRecordImpl::FailEncoderStart(const char* which, int32_t ret) {
  Log(kAVLogError, "[avrecord] AVRecordImpl %s encoder init failed, ret:%d\n", which, ret);
  OnErrorCallback(kAVRecordFailed, kRecordFailedText);
  StopWithinStart();
  return -1;
}

int32_t AVRecordImpl::Start(int32_t type, const AVRecordLayoutParam& param) {
  // From inside an event the pending teardown may be waiting for this very
  // tick or for this Start's caller: waiting for it would never end.
  if ((t_delivering == this || t_ticking == this) && stop_pending_.load()) {
    Log(kAVLogError, "[avrecord] AVRecordImpl Start error, the last stop is still running\n");
    return -1;
  }
  JoinPendingStop();
  std::lock_guard<std::recursive_mutex> op(op_mutex_);
  Log(kAVLogInfo,
      "[avrecord] AVRecordImpl Start, type:%d[0:a, 1:v, 2:av], room:%s, record_path:%s,tempalte:%d[0:over,1:tile,"
      "2:screen]\n",
      type, room_.c_str(), record_path_.c_str(), param.type);
  if (CheckPath(record_path_) != 0) {
    OnErrorCallback(kAVRecordPathCheckFailed, kPathCheckFailedText);
    return -1;
  }
  for (const AVRecordVideoUser& user : param.video_mixer_users) {
    Log(kAVLogInfo, "[avrecord] AVRecordImpl Start,video_mixer_users:%s, name:%s, is_screen:%d\n",
        user.userid.c_str(), user.name.c_str(), user.is_screen ? 1 : 0);
  }
  if (audio_started_.load() || video_started_.load()) {
    Log(kAVLogError, "[avrecord] AVRecordImpl Start error, recording existed!\n");
    return -1;
  }
  // A type other than the three would record nothing.
  const bool known_type = type == kAVRecordAudioOnly || type == kAVRecordVideoOnly || type == kAVRecordAudioVideo;
  if (record_path_.empty() || width_.load() > kMaxWidth || height_.load() > kMaxHeight ||
      bitrate_.load() > kMaxBitrate || !known_type) {
    Log(kAVLogError, "[avrecord] AVRecordImpl Start error, prameter error\n");
    OnErrorCallback(kAVRecordParameterError, kParameterErrorText);
    return -1;
  }

  record_type_.store(type);
  ResetPauseState();
  RecordClock* clock = clock_;
  auto writer = std::make_unique<AVRecordWriteImpl>([clock] { return clock->Now(); },
                                                    [] { return std::time(nullptr); });
  {
    std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
    record_write_ins_ = std::move(writer);
    if (callback_ != nullptr) BindWriterCallbacks();
  }
  AVRecordWriteConfig config;
  config.name = room_;
  config.path = record_path_;
  config.max_record_minutes = kMaxRecordMinutes;
  if (type == kAVRecordAudioOnly) {
    config.format = 0;
    config.type = 0;
  } else {
    config.format = 3;
    config.type = 2;  // also for video only
    config.bitrate = bitrate_.load();
    config.width = static_cast<int32_t>(width_.load());
    config.height = static_cast<int32_t>(height_.load());
    config.gop = kVideoGop;
  }
  int32_t ret = record_write_ins_->Start(config);
  if (ret != 0) {
    Log(kAVLogError, "[avrecord] record_write_ins_ Start failed, ret:%d\n", ret);
    StopWithinStart();
    return -1;
  }

  ResetCanvasColors();
  ret = Update(param);
  if (ret != 0) {
    Log(kAVLogError, "[avrecord] AVRecordImpl Update error, ret:%d\n", ret);
    StopWithinStart();
    return -1;
  }
  Log(kAVLogInfo, "[avrecord] AVRecordImpl Update success\n");

  if (type == kAVRecordAudioOnly || type == kAVRecordAudioVideo) {
    audio_buffer_ = std::make_shared<RecordPCMBuffer>();
    audio_buffer_->Init(kMixGrowStep, kMixInitialSize, 0);
    audio_codec_ = MakeAudioCodec(type);
    AVRecordAudioConfig audio;
    audio.bitrate = kAudioBitrateKbps;
    audio.sample_rate = kAudioSampleRate;
    audio.channels = kAudioChannels;
    ret = audio_codec_ != nullptr ? audio_codec_->InitAudio(audio) : -1;
    audio_pkt_ = av_packet_alloc();
    // Without its encoder the recording would lack the track.
    if (ret != 0 || audio_pkt_ == nullptr) return FailEncoderStart("audio", ret);
    audio_started_.store(true);
    std::lock_guard<std::mutex> lock(audio_member_mutex_);
    for (const std::string& key : audio_real_members_) AutoAddAudioUserToMemberMap(key);
    audio_member_change_.store(true);
  }

  if (type == kAVRecordVideoOnly || type == kAVRecordAudioVideo) {
    video_codec_ = MakeVideoCodec();
    AVRecordVideoConfig video;
    video.bitrate = bitrate_.load();
    video.width = static_cast<int32_t>(width_.load());
    video.height = static_cast<int32_t>(height_.load());
    video.gop = kVideoGop;
    video.fps = kVideoFps;
    video.encode_type = encode_type_.load();
    AVRecordWriteImpl* recording_clock = record_write_ins_.get();
    ret = video_codec_ != nullptr
              ? video_codec_->InitVideo(video, [recording_clock] { return recording_clock->CurrentTimestamp(); })
              : -1;
    video_pkt_ = av_packet_alloc();
    if (ret != 0 || video_pkt_ == nullptr) return FailEncoderStart("video", ret);
    PrepareVideoComposition();
    video_started_.store(true);
  }

  if (record_write_ins_ != nullptr) {
    record_write_ins_->UpdateTimer();
    Log(kAVLogInfo, "[avrecord] AVRecordImpl Start, UpdateTimer success\n");
  }
  if (video_started_.load()) {
    video_source_time_ = std::make_unique<RecordTimer>("avrecord_video", kVideoTickPeriod, [this] { VideoTick(); }, clock_);
  }
  if (audio_started_.load()) {
    audio_source_time_ = std::make_unique<RecordTimer>("avrecord_audio", kAudioTickPeriod, [this] { AudioTick(); }, clock_);
  }
  // A Stop from the start event is already on its way.
  if (!stop_pending_.load()) running_.store(true);
  Log(kAVLogInfo, "[avrecord] AVRecordImpl Start success\n");
  return 0;
}

void AVRecordImpl::AudioTick() {
  ThreadMark mark(&t_ticking, this);
  std::lock_guard<std::mutex> lock(audio_tick_mutex_);
  AudioProcess();
}

void AVRecordImpl::VideoTick() {
  ThreadMark mark(&t_ticking, this);
  std::lock_guard<std::mutex> lock(video_tick_mutex_);
  RefreshVideoMembers();
  VideoProcess();
}

// ---- update ----

int32_t AVRecordImpl::Update(const AVRecordLayoutParam& param) {
  Log(kAVLogInfo,
      "[avrecord] AVRecordImpl Update, type:%d,[0:overlap, 1:tile, 2:screen], align:%d[0:top, 1:bot, 2:left, "
      "3:right]\n",
      param.type, param.align);
  if (SetLayout(param.type, param.align) != 0) return -1;

  std::vector<std::string> keys;
  keys.reserve(param.video_mixer_users.size());
  for (const AVRecordVideoUser& user : param.video_mixer_users) keys.push_back(VideoKey(user.userid, user.is_screen ? 1 : 0));

  {
    std::lock_guard<std::mutex> lock(member_mutex_);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (member_map_.count(keys[i]) != 0) continue;
      const AVRecordVideoUser& user = param.video_mixer_users[i];
      member_map_.emplace(keys[i], std::make_unique<AVRecordMember>(keys[i], user.name));
      EnablePlaceHoldLocked(user.userid, user.is_screen ? 1 : 0);
      Log(kAVLogInfo, "[avrecord] AVRecordImpl Update, member_map_ add userid:%s, name:%s\n", keys[i].c_str(),
          user.name.c_str());
    }
    for (auto it = member_map_.begin(); it != member_map_.end();) {
      const bool video_member = it->second->audio_buffer_ == nullptr;
      if (video_member && std::find(keys.begin(), keys.end(), it->first) == keys.end()) {
        Log(kAVLogInfo, "[avrecord] AVRecordImpl Update, member_map_ del userid:%s\n", it->first.c_str());
        it = member_map_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const int32_t record_type = record_type_.load();
  if (record_mode_ == kModeMixer && (record_type == kAVRecordVideoOnly || record_type == kAVRecordAudioVideo)) {
    std::lock_guard<std::mutex> lock(video_member_mutex_);
    video_real_members_.clear();
    for (size_t i = 0; i < keys.size(); ++i) {
      if (std::find(video_real_members_.begin(), video_real_members_.end(), keys[i]) != video_real_members_.end()) {
        if (!param.video_mixer_users[i].is_screen) {
          Log(kAVLogError,
              "[avrecord] AVRecordImpl Update, video_real_members_ push err, user already existed, userid:%s\n",
              keys[i].c_str());
        }
        continue;
      }
      video_real_members_.push_back(keys[i]);
      Log(kAVLogInfo, "[avrecord] AVRecordImpl Update, video_real_members_ push userid:%s\n", keys[i].c_str());
    }
    video_member_change_.store(true);
  }
  return 0;
}

// ---- pause ----

int32_t AVRecordImpl::Pause() {
  std::lock_guard<std::mutex> lock(pause_mutex_);
  paused_ = true;
  audio_pause_pending_ = true;
  video_pause_pending_ = true;
  return 0;
}

int32_t AVRecordImpl::Resume() {
  std::lock_guard<std::mutex> lock(pause_mutex_);
  paused_ = false;
  return 0;
}

// ---- stop ----

int32_t AVRecordImpl::Stop() {
  Log(kAVLogInfo, "[avrecord] ~~AVRecordImpl stop\n");
  running_.store(false);
  if (t_delivering == this || t_ticking == this) {
    DeferStop();
    return 0;
  }
  JoinPendingStop();
  StopNow();
  return 0;
}

void AVRecordImpl::StopWithinStart() {
  Log(kAVLogInfo, "[avrecord] ~~AVRecordImpl stop\n");
  running_.store(false);
  StopNow();
}

void AVRecordImpl::StopNow() {
  std::lock_guard<std::recursive_mutex> op(op_mutex_);
  if (StopAsyn() != 0) {
    Log(kAVLogError, "[avrecord] AVRecordImpl Stop failed\n");
    OnErrorCallback(kAVRecordFailed, kStopFailedText);
  }
}

void AVRecordImpl::DeferStop() {
  std::lock_guard<std::mutex> lock(stopper_mutex_);
  // One still to run covers this one.
  if (stop_pending_.load()) return;
  // One that has run but was not joined (a Start slipped in before it began)
  // must not swallow this stop.
  if (stopper_.joinable()) stopper_.join();
  Log(kAVLogInfo, "[avrecord] AVRecordImpl Stop from an event or a tick, teardown on its own thread\n");
  stop_pending_.store(true);
  stopper_ = std::thread([this] {
    StopNow();
    stop_pending_.store(false);
  });
}

void AVRecordImpl::JoinPendingStop() {
  std::thread pending;
  {
    std::lock_guard<std::mutex> lock(stopper_mutex_);
    if (stopper_.joinable() && stopper_.get_id() != std::this_thread::get_id()) pending = std::move(stopper_);
  }
  if (pending.joinable()) pending.join();
}

int32_t AVRecordImpl::StopAsyn() {
  Log(kAVLogInfo, "[avrecord] AVRecordImpl StopAsyn\n");
  if (video_started_.exchange(false) && video_source_time_ != nullptr) {
    video_source_time_->cancel();
    while (!video_source_time_->testCancel()) {
      Log(kAVLogInfo, "[avrecord] AVRecordImpl dispatch_testcancel video_source_time_ not canceled, wait 1ms\n");
      clock_->SleepFor(kStopPollStep);
    }
    Log(kAVLogInfo, "[avrecord] AVRecordImpl video_source_time_ dispatch_cancel success\n");
    video_source_time_.reset();
  }
  Log(kAVLogInfo, "[avrecord] AVRecordImpl video_hook_thread join success\n");

  if (audio_started_.load()) {
    for (int attempt = 0; attempt < kStopDrainAttempts; ++attempt) {
      if (GetUserMaxAudioFrameSize() == 0) break;
      clock_->SleepFor(kStopPollStep);
      Log(kAVLogInfo, "[avrecord] AVRecordImpl GetUserMaxAudioFrameSize sleep_for std::chrono::milliseconds(1)\n");
    }
    audio_started_.store(false);
    if (audio_source_time_ != nullptr) {
      Log(kAVLogInfo, "[avrecord] AVRecordImpl audio_source_time_ dispatch_cancel begin\n");
      audio_source_time_->cancel();
      while (!audio_source_time_->testCancel()) {
        Log(kAVLogInfo, "[avrecord] AVRecordImpl dispatch_testcancel  audio_source_time_ not canceled, wait 1ms\n");
        clock_->SleepFor(kStopPollStep);
      }
      audio_source_time_.reset();
      Log(kAVLogInfo, "[avrecord] AVRecordImpl audio_source_time_ dispatch_cancel success\n");
    }
    std::lock_guard<std::mutex> lock(audio_tick_mutex_);
    AudioBufferFlush();
  }
  Log(kAVLogInfo, "[avrecord] AVRecordImpl audio_hook_thread join success\n");

  {
    std::lock_guard<std::mutex> lock(audio_tick_mutex_);
    if (audio_codec_ != nullptr) {
      audio_codec_->Close();
      audio_codec_.reset();
    }
    Log(kAVLogInfo, "[avrecord] AVRecordImpl audio_codec_->Close() success\n");
    av_packet_free(&audio_pkt_);
    Log(kAVLogInfo, "[avrecord] AVRecordImpl av_packet_free(&audio_pkt_) success\n");
    if (audio_buffer_ != nullptr) {
      Log(kAVLogInfo, "[avrecord] AVRecordImpl StopAsyn, buffer_inuse:%d\n", static_cast<int>(audio_buffer_->Size()));
      audio_buffer_->Free();
      audio_buffer_.reset();
    }
  }

  {
    std::lock_guard<std::mutex> lock(video_tick_mutex_);
    VideoFlush();
    if (video_codec_ != nullptr) {
      video_codec_->Close();
      video_codec_.reset();
    }
    Log(kAVLogInfo, "[avrecord] AVRecordImpl video_codec_->Close() success\n");
    av_packet_free(&video_pkt_);
    Log(kAVLogInfo, "[avrecord] AVRecordImpl av_packet_free(&video_pkt_) success\n");
    ReleaseVideoComposition();
  }

  MemberMapDel();
  ClearVideoTickState();
  ClearAudioTickMembers();
  {
    std::lock_guard<std::mutex> lock(video_member_mutex_);
    video_real_members_.clear();
  }

  std::unique_ptr<AVRecordWriteImpl> writer;
  {
    std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
    writer = std::move(record_write_ins_);
  }
  if (writer != nullptr) {
    const int32_t ret = writer->Stop();
    writer.reset();
    Log(kAVLogInfo, "[avrecord] AVRecordImpl record_write_ins_ close success\n");
    if (ret != 0) return -1;
  }
  Log(kAVLogInfo, "[avrecord] AVRecordImpl StopAsyn success\n");
  return 0;
}

void AVRecordImpl::MemberMapDel() {
  std::lock_guard<std::mutex> lock(member_mutex_);
  for (auto& [key, member] : member_map_) {
    member->video_frames.clear();
    if (member->audio_buffer_ != nullptr) {
      Log(kAVLogInfo, "[avrecord] AVRecordImpl MemberMapDel, buffer_inuse:%d, userid:%s\n",
          static_cast<int>(member->audio_buffer_->Size()), key.c_str());
      member->audio_buffer_->Free();
    }
  }
  member_map_.clear();
}

}  // namespace brisko
