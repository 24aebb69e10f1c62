#include "tests/sdk/sdk_client_runner.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace sdkclient {
namespace {

// A signature of the script: its text handed out as the application would.
class ScriptSignature : public mervo::MERVOCustomeSignatureCallback {
 public:
  ScriptSignature(int32_t type, std::string text) : type_(type), text_(std::move(text)) {}
  void GetCustomSignatureConfigLength(uint32_t* length) override {
    if (length != nullptr) *length = static_cast<uint32_t>(text_.size());
  }
  void GetCustomSignatureConfigContent(mervo::MERVOCustomSignatureConfig* config) override {
    if (config == nullptr || config->content == nullptr) return;
    config->authType = static_cast<mervo::MERVOCustomSignAuthType>(type_);
    const size_t size = std::min<size_t>(text_.size(), config->length);
    std::copy(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(size), config->content);
  }

 private:
  int32_t type_;
  std::string text_;
};

// Video scenario: every picture a render callback gets, appended to a file
// with an index line after its bytes (so a reader sees whole pictures only).
class FrameFileWriter : public mervo::NqRTCVideoRenderCallback {
 public:
  explicit FrameFileWriter(const std::string& path)
      : frames_(std::fopen(path.c_str(), "wb")), index_(std::fopen((path + ".index").c_str(), "w")) {}
  ~FrameFileWriter() override {
    if (frames_ != nullptr) std::fclose(frames_);
    if (index_ != nullptr) std::fclose(index_);
  }
  FrameFileWriter(const FrameFileWriter&) = delete;
  FrameFileWriter& operator=(const FrameFileWriter&) = delete;
  // Whether both files could be made.
  bool opened() const { return frames_ != nullptr && index_ != nullptr; }

  void onRenderVideoFrame(const char*, int32_t, mervo::MERVOVideoFrame* frame) override {
    if (frame == nullptr || frame->data == nullptr || frame->length <= 0) return;
    const int64_t arrival = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    std::lock_guard<std::mutex> lock(mutex_);
    if (frames_ == nullptr || index_ == nullptr) return;
    if (std::fwrite(frame->data, 1, static_cast<size_t>(frame->length), frames_) !=
        static_cast<size_t>(frame->length)) {
      return;
    }
    std::fflush(frames_);
    std::fprintf(index_, "%lld %d %d %lld %lld\n", static_cast<long long>(offset_), frame->width, frame->height,
                 static_cast<long long>(arrival), static_cast<long long>(frame->timestamp));
    std::fflush(index_);
    offset_ += frame->length;
  }

 private:
  std::mutex mutex_;
  std::FILE* frames_;
  std::FILE* index_;
  int64_t offset_ = 0;
};

// Loopback and audio frames: every frame an audio frame callback gets, as a
// 16-bit WAV whose header is rewritten after each frame (so a reader sees a
// whole file at any time), and an index line per frame.
class AudioFrameWavWriter : public mervo::NqRTCAudioFramePlayCallback {
 public:
  explicit AudioFrameWavWriter(const std::string& path)
      : wav_(std::fopen(path.c_str(), "wb")), index_(std::fopen((path + ".index").c_str(), "w")) {}
  ~AudioFrameWavWriter() override {
    if (wav_ != nullptr) std::fclose(wav_);
    if (index_ != nullptr) std::fclose(index_);
  }
  AudioFrameWavWriter(const AudioFrameWavWriter&) = delete;
  AudioFrameWavWriter& operator=(const AudioFrameWavWriter&) = delete;
  bool opened() const { return wav_ != nullptr && index_ != nullptr; }

  void onAudioFrame(int32_t kind, mervo::MERVOAudioFrame* frame, const char* userId) override {
    if (frame == nullptr || frame->data == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (wav_ == nullptr || index_ == nullptr) return;
    std::fprintf(index_, "%d %s %u\n", kind, userId != nullptr && userId[0] != '\0' ? userId : "-", frame->length);
    std::fflush(index_);
    // The first frame's format is the file's; a later different one is
    // only indexed.
    if (channels_ == 0) {
      channels_ = frame->channel;
      rate_ = frame->sample_rate;
    }
    if (frame->channel != channels_ || frame->sample_rate != rate_ || frame->length == 0) return;
    std::fseek(wav_, static_cast<long>(kHeaderBytes + dataBytes_), SEEK_SET);
    if (std::fwrite(frame->data, 1, frame->length, wav_) != frame->length) return;
    dataBytes_ += frame->length;
    writeHeader();
    std::fflush(wav_);
  }

 private:
  static constexpr uint32_t kHeaderBytes = 44;
  void writeHeader() {
    std::string out = "RIFF";
    const auto le = [&out](uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    le(36 + dataBytes_, 4);
    out += "WAVEfmt ";
    le(16, 4);
    le(1, 2);
    le(channels_, 2);
    le(rate_, 4);
    le(rate_ * channels_ * 2, 4);
    le(channels_ * 2, 2);
    le(16, 2);
    out += "data";
    le(dataBytes_, 4);
    std::fseek(wav_, 0, SEEK_SET);
    std::fwrite(out.data(), 1, out.size(), wav_);
  }

  std::mutex mutex_;
  std::FILE* wav_;
  std::FILE* index_;
  uint32_t channels_ = 0;
  uint32_t rate_ = 0;
  uint32_t dataBytes_ = 0;
};

}  // namespace

// Video scenario: the test pattern as custom video and a sine as custom
// audio, each on a thread of its own paced by the steady clock.
class ScriptRunner::CustomFeed {
 public:
  CustomFeed(mervo::NqRTCCloud* cloud, const CustomFeedArgs& args,
             std::function<void(uint32_t, int, int, uint8_t*)> paint)
      : cloud_(cloud), args_(args), paint_(std::move(paint)) {
    if (args_.width > 0 && args_.height > 0 && paint_) video_ = std::thread([this] { sendVideo(); });
    if (args_.toneHz > 0) audio_ = std::thread([this] { sendAudio(); });
  }
  ~CustomFeed() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (video_.joinable()) video_.join();
    if (audio_.joinable()) audio_.join();
  }
  CustomFeed(const CustomFeed&) = delete;
  CustomFeed& operator=(const CustomFeed&) = delete;

 private:
  // False once stopping.
  bool sleepUntil(std::chrono::steady_clock::time_point at) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_until(lock, at, [this] { return stopping_; });
  }
  static int64_t nowUnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  void sendVideo() {
    pthread_setname_np(pthread_self(), "custom_video");
    std::vector<uint8_t> i420(static_cast<size_t>(args_.width) * args_.height * 3 / 2);
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t n = 0;; ++n) {
      if (!sleepUntil(start + std::chrono::microseconds(int64_t{1000000} * n / args_.fps))) return;
      paint_(n, args_.width, args_.height, i420.data());
      mervo::MERVOVideoFrame frame;
      frame.pixelFormat = mervo::MERVOVideoPixelFormat_I420;
      frame.bufferType = mervo::MERVOVideoBufferType_MEMORY;
      frame.data = i420.data();
      frame.length = static_cast<int32_t>(i420.size());
      frame.width = args_.width;
      frame.height = args_.height;
      frame.timestamp = nowUnixMs();
      frame.frameRate = args_.fps;
      frame.userFrameRate = args_.fps;
      cloud_->sendCustomVideoData(&frame);
    }
  }

  void sendAudio() {
    pthread_setname_np(pthread_self(), "custom_audio");
    constexpr double kAmplitude = 0.3 * 32767;
    constexpr double kTwoPi = 6.283185307179586;
    const int samples = args_.sampleRate / 100;
    std::vector<int16_t> pcm(static_cast<size_t>(samples) * args_.channels);
    const auto start = std::chrono::steady_clock::now();
    int64_t sent = 0;
    for (int64_t block = 0;; ++block) {
      if (!sleepUntil(start + std::chrono::milliseconds(10 * block))) return;
      for (int i = 0; i < samples; ++i, ++sent) {
        const auto value = static_cast<int16_t>(
            kAmplitude * std::sin(kTwoPi * args_.toneHz * static_cast<double>(sent) / args_.sampleRate));
        for (int c = 0; c < args_.channels; ++c) pcm[static_cast<size_t>(i) * args_.channels + c] = value;
      }
      mervo::MERVOAudioFrame frame;
      frame.audio_format = 1;
      frame.data = reinterpret_cast<const uint8_t*>(pcm.data());
      frame.length = static_cast<uint32_t>(pcm.size() * sizeof(int16_t));
      frame.sample_rate = static_cast<uint32_t>(args_.sampleRate);
      frame.channel = static_cast<uint32_t>(args_.channels);
      frame.timestamp = nowUnixMs();
      cloud_->sendCustomAudioData(&frame);
    }
  }

  mervo::NqRTCCloud* cloud_;
  const CustomFeedArgs args_;
  const std::function<void(uint32_t, int, int, uint8_t*)> paint_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread video_;
  std::thread audio_;
};

ScriptRunner::~ScriptRunner() { stopFeed(); }

void ScriptRunner::stopFeed() { feed_.reset(); }


using nlohmann::json;

ScriptRunner::ScriptRunner(mervo::NqRTCCloud* cloud, PrintingCallback* callback, LineWriter& out,
                           CallbackLog& log, std::function<void()> destroy)
    : cloud_(cloud), callback_(callback), out_(out), log_(log), destroy_(std::move(destroy)) {}

bool ScriptRunner::runLine(const std::string& line) {
  ++lineNumber_;
  const ParsedLine parsed = parseCommandLine(line);
  if (parsed.blank) return true;
  if (!parsed.command) {
    // Never the line itself: it may hold a secret.
    json error = {{"type", "error"}, {"line", lineNumber_}, {"error", parsed.error}};
    if (!parsed.name.empty()) error["cmd"] = parsed.name;
    if (!parsed.field.empty()) error["field"] = parsed.field;
    out_.write(std::move(error));
    return true;
  }
  const Command& command = *parsed.command;
  out_.write({{"type", "command"}, {"line", lineNumber_}, {"cmd", command.name}, {"args", command.echo}});
  if (command.kind == CommandKind::Quit) {
    finish("quit");
    return false;
  }
  run(command);
  return true;
}

bool ScriptRunner::runAll(std::istream& input) {
  for (std::string line; std::getline(input, line);) {
    if (!runLine(line)) return false;
  }
  return true;
}

void ScriptRunner::finish(const char* reason) {
  if (finished_) return;
  finished_ = true;
  stopFeed();
  if (destroy_) destroy_();
  out_.write({{"type", "end"}, {"reason", reason}});
}

void ScriptRunner::run(const Command& command) {
  switch (command.kind) {
    case CommandKind::AddCallback:
      cloud_->addCallback(callback_);
      break;
    case CommandKind::RemoveCallback:
      cloud_->removeCallback(callback_);
      break;
    case CommandKind::EnterRoom: {
      std::vector<const char*> backups;
      const mervo::MERVOParamsExt params = toParams(command.enterRoom, backups);
      cloud_->enterRoom(params, static_cast<mervo::MERVOAppScene>(command.enterRoom.scene));
      break;
    }
    case CommandKind::ExitRoom:
      cloud_->exitRoom();
      break;
    case CommandKind::SetCustomSignature:
      if (command.flag) {
        // The old one stays alive: the SDK may still hold it for a room.
        cloud_->setCustomeSignatureCallback(nullptr);
        break;
      }
      if (signature_) retired_.push_back(std::move(signature_));
      signature_ = std::make_unique<ScriptSignature>(static_cast<int32_t>(command.number), command.text);
      cloud_->setCustomeSignatureCallback(signature_.get());
      break;
    case CommandKind::SetLogLevel:
      cloud_->setLogLevel(static_cast<int32_t>(command.number));
      break;
    case CommandKind::SetLogCallback:
      cloud_->setLogCallback(command.flag ? callback_ : nullptr);
      break;
    case CommandKind::SetLogDirPath:
      cloud_->setLogDirPath(command.text.c_str());
      break;
    case CommandKind::GetSdkVersion: {
      const char* version = cloud_->getSDKVersion();
      out_.write({{"type", "return"},
                  {"line", lineNumber_},
                  {"cmd", command.name},
                  {"value", version != nullptr ? json(version) : json(nullptr)}});
      break;
    }
    case CommandKind::SleepMs:
      std::this_thread::sleep_for(std::chrono::milliseconds(command.number));
      break;
    case CommandKind::WaitFor:
      if (log_.waitFor(command.text, command.contains, std::chrono::milliseconds(command.timeoutMs))) {
        out_.write({{"type", "waited"}, {"line", lineNumber_}, {"name", command.text}});
      } else {
        out_.write({{"type", "error"},
                    {"line", lineNumber_},
                    {"error", "timed out"},
                    {"cmd", command.name},
                    {"name", command.text}});
      }
      break;
    case CommandKind::StartLocalPreview:
      cloud_->startLocalPreview(nullptr);
      break;
    case CommandKind::StopLocalPreview:
      cloud_->stopLocalPreview();
      break;
    case CommandKind::MuteLocalVideo:
      cloud_->muteLocalVideo(command.flag);
      break;
    case CommandKind::SetVideoEncoderParam:
      cloud_->setVideoEncoderParam(command.videoEnc.record());
      break;
    case CommandKind::EnableSmallVideoStream:
      cloud_->enableSmallVideoStream(command.flag, command.videoEnc.record());
      break;
    case CommandKind::EnableMiddleVideoStream:
      cloud_->enableMiddleVideoStream(command.flag, command.videoEnc.record());
      break;
    case CommandKind::StartRemoteView:
      cloud_->startRemoteView(command.text.c_str(), static_cast<mervo::MERVOVideoStreamType>(command.number), nullptr);
      break;
    case CommandKind::StopRemoteView:
      cloud_->stopRemoteView(command.text.c_str(), static_cast<mervo::MERVOVideoStreamType>(command.number));
      break;
    case CommandKind::SetRemoteVideoStreamType:
      cloud_->setRemoteVideoStreamType(command.text.c_str(), static_cast<mervo::MERVOVideoStreamType>(command.number));
      break;
    case CommandKind::Quit:
      break;
    // Video scenario commands.
    case CommandKind::SetRemoteVideoRenderCallback:
    case CommandKind::SetLocalVideoRenderCallback: {
      mervo::NqRTCVideoRenderCallback* writer = nullptr;
      if (command.file) {
        auto made = std::make_unique<FrameFileWriter>(*command.file);
        // Refused before the SDK sees it, so the callback set before stays.
        if (!made->opened()) {
          out_.write({{"type", "error"}, {"line", lineNumber_}, {"error", "cannot write the file"}, {"cmd", command.name}});
          break;
        }
        renderWriters_.push_back(std::move(made));
        writer = renderWriters_.back().get();
      }
      const int32_t result =
          command.kind == CommandKind::SetLocalVideoRenderCallback
              ? cloud_->setLocalVideoRenderCallback(&command.renderFormat, writer)
              : cloud_->setRemoteVideoRenderCallback(command.text.c_str(), &command.renderFormat, writer);
      out_.write({{"type", "return"}, {"line", lineNumber_}, {"cmd", command.name}, {"value", result}});
      break;
    }
    case CommandKind::EnableCustomVideoCapture:
      cloud_->enableCustomVideoCapture(command.flag);
      break;
    case CommandKind::EnableCustomAudioCapture:
      cloud_->enableCustomAudioCapture(command.flag);
      break;
    case CommandKind::StartCustomFeed:
      stopFeed();
      if (!hooks_.paintPattern && command.feed.width > 0) {
        out_.write({{"type", "error"}, {"line", lineNumber_}, {"error", "no test pattern"}, {"cmd", command.name}});
        break;
      }
      feed_ = std::make_unique<CustomFeed>(cloud_, command.feed, hooks_.paintPattern);
      break;
    case CommandKind::StopCustomFeed:
      stopFeed();
      break;
    case CommandKind::SaveSpeakerPlayed: {
      const json saved = hooks_.saveSpeakerPlayed ? hooks_.saveSpeakerPlayed(*command.file) : json();
      if (saved.is_null()) {
        out_.write({{"type", "error"}, {"line", lineNumber_}, {"error", "no virtual speaker"}, {"cmd", command.name}});
      } else if (saved.is_object() && saved.contains("error")) {
        out_.write({{"type", "error"}, {"line", lineNumber_}, {"error", saved["error"]}, {"cmd", command.name}});
      } else {
        out_.write({{"type", "return"}, {"line", lineNumber_}, {"cmd", command.name}, {"value", saved}});
      }
      break;
    }
    // Audio.
    case CommandKind::StartLocalAudio:
      cloud_->startLocalAudio(static_cast<mervo::MERVOAudioQuality>(command.number));
      break;
    case CommandKind::StopLocalAudio:
      cloud_->stopLocalAudio();
      break;
    case CommandKind::MuteLocalAudio:
      cloud_->muteLocalAudio(command.flag);
      break;
    case CommandKind::MuteRemoteAudio:
      cloud_->muteRemoteAudio(command.text.c_str(), static_cast<mervo::MERVOAudioStreamType>(command.number),
                              command.flag);
      break;
    case CommandKind::EnableAudioVolumeEvaluation:
      cloud_->enableAudioVolumeEvaluation(static_cast<uint32_t>(command.number));
      break;
    case CommandKind::SwitchRole:
      cloud_->switchRole(static_cast<mervo::MERVORoleType>(command.number));
      break;
    case CommandKind::SetInputSine:
    case CommandKind::SetInputWav:
    case CommandKind::SetInputSilence:
    case CommandKind::WritePlayed:
      runVirtualAudio(command);
      break;
    // Local recording.
    case CommandKind::InitLocalRecord:
      cloud_->initLocalRecord(command.localRecord.recordType,
                              command.localRecord.userId ? command.localRecord.userId->c_str() : nullptr);
      break;
    case CommandKind::DestroyLocalRecord:
      cloud_->destroyLocalRecord();
      break;
    case CommandKind::SetLocalRecordConfig: {
      std::vector<mervo::MERVOLocalRecordFilterOption> options;
      const mervo::MERVOLocalRecordConfig config = command.localRecord.config(options);
      cloud_->setLocalRecordConfig(&config);
      break;
    }
    case CommandKind::StartLocalRecord:
    case CommandKind::UpdateLocalRecord: {
      std::vector<mervo::MERVOLocalRecordMember> members;
      const mervo::MERVOLocalRecordParams params = command.localRecord.params(members);
      if (command.kind == CommandKind::StartLocalRecord)
        cloud_->startLocalRecord(&params);
      else
        cloud_->updateLocalRecord(&params);
      break;
    }
    case CommandKind::PauseLocalRecord:
      cloud_->pauseLocalRecord();
      break;
    case CommandKind::ResumeLocalRecord:
      cloud_->resumeLocalRecord();
      break;
    case CommandKind::StopLocalRecord:
      cloud_->stopLocalRecord();
      break;
    case CommandKind::SetLocalRecordCallback:
      cloud_->setLocalRecordCallback(command.flag ? callback_ : nullptr);
      break;
    case CommandKind::SetLocalRecordPlaceHolder: {
      const LocalRecordArgs& a = command.localRecord;
      cloud_->setLocalRecordPlaceHolder(a.imagePath ? a.imagePath->c_str() : nullptr,
                                        a.userId ? a.userId->c_str() : nullptr);
      break;
    }
    // Loopback and audio frames.
    case CommandKind::StartSystemAudioLoopback:
      cloud_->startSystemAudioLoopback();
      break;
    case CommandKind::StopSystemAudioLoopback:
      cloud_->stopSystemAudioLoopback();
      break;
    case CommandKind::SetRemoteUserAudioFrameCallback: {
      mervo::NqRTCAudioFramePlayCallback* writer = nullptr;
      if (command.file) {
        auto made = std::make_unique<AudioFrameWavWriter>(*command.file);
        if (!made->opened()) {
          out_.write({{"type", "error"}, {"line", lineNumber_}, {"error", "cannot write the file"}, {"cmd", command.name}});
          break;
        }
        audioWriters_.push_back(std::move(made));
        writer = audioWriters_.back().get();
      }
      const int32_t result = cloud_->setRemoteUserAudioFrameCallback(
          command.text.c_str(), static_cast<mervo::MERVOAudioType>(command.number), writer, &command.audioFormat);
      out_.write({{"type", "return"}, {"line", lineNumber_}, {"cmd", command.name}, {"value", result}});
      break;
    }
    case CommandKind::GetScreenCaptureSources: {
      json value = json::array();
      if (mervo::NqRTCScreenCaptureSourceList* list =
              cloud_->getScreenCaptureSources(mervo::SIZE{320, 200}, mervo::SIZE{64, 64})) {
        for (uint32_t i = 0; i < list->getCount(); ++i) {
          const mervo::MERVOScreenCaptureSourceInfo info = list->getSourceInfo(i);
          value.push_back({{"type", static_cast<int>(info.type)},
                           {"id", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.sourceId))},
                           {"name", info.sourceName ? info.sourceName : ""},
                           {"width", info.thumbBGRA.width},
                           {"height", info.thumbBGRA.height}});
        }
        list->release();
      }
      out_.write({{"type", "return"}, {"line", lineNumber_}, {"cmd", command.name}, {"value", value}});
      break;
    }
    case CommandKind::SelectScreenCaptureTarget: {
      mervo::MERVOScreenCaptureSourceInfo info;
      info.type = static_cast<mervo::MERVOScreenCaptureSourceType>(command.sourceType);
      // The handle carries the number itself.
      info.sourceId = reinterpret_cast<void*>(static_cast<uintptr_t>(command.number));
      mervo::MERVOScreenCaptureProperty property;
      property.enableHighLight = false;
      cloud_->selectScreenCaptureTarget(info, mervo::RECT{}, property);
      break;
    }
    case CommandKind::StartScreenCapture: {
      const mervo::MERVOVideoEncParamExt params = command.videoEnc.record();
      cloud_->startScreenCapture(nullptr, mervo::MERVOVideoStreamType_SUB, command.hasVideoEnc ? &params : nullptr);
      break;
    }
    case CommandKind::StopScreenCapture:
      cloud_->stopScreenCapture();
      break;
    case CommandKind::PauseScreenCapture:
      cloud_->pauseScreenCapture();
      break;
    case CommandKind::ResumeScreenCapture:
      cloud_->resumeScreenCapture();
      break;
    case CommandKind::MuteScreenCapture:
      cloud_->muteScreenCapture(command.flag);
      break;
  }
}

void ScriptRunner::runVirtualAudio(const Command& command) {
  const auto fail = [&](const char* why) {
    out_.write({{"type", "error"}, {"line", lineNumber_}, {"error", why}, {"cmd", command.name}});
  };
  const auto unixMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  if (audio_ == nullptr) return fail("no virtual audio");
  json value = json::object();
  switch (command.kind) {
    case CommandKind::SetInputSine:
      audio_->inputSine(command.frequency, command.dbfs);
      return;
    case CommandKind::SetInputSilence:
      audio_->inputSilence();
      return;
    case CommandKind::SetInputWav:
      if (!audio_->inputWav(command.text)) return fail("cannot read the file");
      value["unixMs"] = unixMs();
      break;
    case CommandKind::WritePlayed: {
      const std::optional<VirtualAudio::Played> played = audio_->writePlayed(command.text);
      if (!played) return fail("cannot write the file");
      value = {{"frames", played->frames},
               {"channels", played->channels},
               {"sampleRate", played->sampleRate},
               {"unixMs", played->unixMs}};
      break;
    }
    default:
      return;
  }
  out_.write({{"type", "return"}, {"line", lineNumber_}, {"cmd", command.name}, {"value", value}});
}

}  // namespace sdkclient
