#include "tests/sdk/sdk_client_runner.h"

#include <algorithm>
#include <chrono>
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

}  // namespace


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
        renderWriters_.push_back(std::make_unique<FrameFileWriter>(*command.file));
        writer = renderWriters_.back().get();
      }
      const int32_t result =
          command.kind == CommandKind::SetLocalVideoRenderCallback
              ? cloud_->setLocalVideoRenderCallback(&command.renderFormat, writer)
              : cloud_->setRemoteVideoRenderCallback(command.text.c_str(), &command.renderFormat, writer);
      out_.write({{"type", "return"}, {"line", lineNumber_}, {"cmd", command.name}, {"value", result}});
      break;
    }
  }
}

}  // namespace sdkclient
