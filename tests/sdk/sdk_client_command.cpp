#include "tests/sdk/sdk_client_command.h"

#include "tests/sdk/sdk_client_callback.h"

#include <functional>
#include <limits>
#include <map>
#include <set>

namespace sdkclient {
namespace {

using nlohmann::json;

// The first refusal found while reading a line's members.
struct Refusal {
  std::string error;
  std::string field;
};

class Reader {
 public:
  Reader(const json& object, std::string prefix) : object_(object), prefix_(std::move(prefix)) {}

  bool allowOnly(const std::set<std::string>& keys, Refusal* refusal) const {
    for (auto it = object_.begin(); it != object_.end(); ++it) {
      if (!keys.count(it.key())) return refuse(refusal, "unknown field", it.key());
    }
    return true;
  }

  bool text(const char* key, std::optional<std::string>* out, Refusal* refusal) const {
    const auto it = object_.find(key);
    if (it == object_.end()) return true;
    if (!it->is_string()) return refuse(refusal, "wrong type", key);
    *out = it->get<std::string>();
    return true;
  }

  bool text(const char* key, std::string* out, bool required, Refusal* refusal) const {
    std::optional<std::string> value;
    if (!text(key, &value, refusal)) return false;
    if (!value) return required ? refuse(refusal, "wrong type", key) : true;
    *out = *value;
    return true;
  }

  bool boolean(const char* key, bool* out, Refusal* refusal) const {
    const auto it = object_.find(key);
    if (it == object_.end()) return true;
    if (!it->is_boolean()) return refuse(refusal, "wrong type", key);
    *out = it->get<bool>();
    return true;
  }

  bool real(const char* key, double* out, bool required, Refusal* refusal) const {
    const auto it = object_.find(key);
    if (it == object_.end()) return required ? refuse(refusal, "wrong type", key) : true;
    if (!it->is_number()) return refuse(refusal, "wrong type", key);
    *out = it->get<double>();
    return true;
  }

  bool integer(const char* key, int64_t lowest, int64_t highest, int64_t* out, bool required,
               Refusal* refusal) const {
    const auto it = object_.find(key);
    if (it == object_.end()) return required ? refuse(refusal, "wrong type", key) : true;
    if (it->is_number_unsigned()) {
      const uint64_t value = it->get<uint64_t>();
      // nlohmann reads every non-negative number as unsigned: both bounds apply.
      if (value > static_cast<uint64_t>(highest) || (lowest > 0 && value < static_cast<uint64_t>(lowest)))
        return refuse(refusal, "out of range", key);
      *out = static_cast<int64_t>(value);
      return true;
    }
    if (!it->is_number_integer()) return refuse(refusal, "wrong type", key);
    const int64_t value = it->get<int64_t>();
    if (value < lowest || value > highest) return refuse(refusal, "out of range", key);
    *out = value;
    return true;
  }

  template <typename T>
  bool integer(const char* key, T* out, Refusal* refusal) const {
    int64_t value = *out;
    if (!integer(key, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), &value, false, refusal)) {
      return false;
    }
    *out = static_cast<T>(value);
    return true;
  }

  bool textList(const char* key, std::vector<std::string>* out, Refusal* refusal) const {
    const auto it = object_.find(key);
    if (it == object_.end()) return true;
    if (!it->is_array()) return refuse(refusal, "wrong type", key);
    for (const json& entry : *it) {
      if (!entry.is_string()) return refuse(refusal, "wrong type", key);
      out->push_back(entry.get<std::string>());
    }
    return true;
  }

  const json& raw() const { return object_; }
  const std::string& prefix() const { return prefix_; }
  bool has(const char* key) const { return object_.contains(key); }

  // A member that must be an object when present.
  const json* object(const char* key, Refusal* refusal) const {
    const auto it = object_.find(key);
    if (it == object_.end()) return &empty();
    if (!it->is_object()) {
      refuse(refusal, "wrong type", key);
      return nullptr;
    }
    return &*it;
  }

 private:
  static const json& empty() {
    static const json none = json::object();
    return none;
  }
  bool refuse(Refusal* refusal, const char* error, const std::string& key) const {
    refusal->error = error;
    refusal->field = prefix_ + key;
    return false;
  }

  const json& object_;
  std::string prefix_;
};

bool readApmConfig(const json& object, EnterRoomArgs* args, Refusal* refusal) {
  const Reader r(object, "params.apmConfig.");
  mervo::MERVOAudioProcessConfigExt& apm = args->apmConfig;
  return r.allowOnly({"enableANS", "enableAGC", "enableAEC", "enableAIANS", "enableAIAECNS", "modelPath"}, refusal) &&
         r.boolean("enableANS", &apm.enableANS, refusal) && r.boolean("enableAGC", &apm.enableAGC, refusal) &&
         r.boolean("enableAEC", &apm.enableAEC, refusal) && r.boolean("enableAIANS", &apm.enableAIANS, refusal) &&
         r.boolean("enableAIAECNS", &apm.enableAIAECNS, refusal) &&
         r.text("modelPath", &args->apmModelPath, refusal);
}

bool readParams(const json& object, EnterRoomArgs* args, Refusal* refusal) {
  const Reader r(object, "params.");
  if (!r.allowOnly({"sdkAppId", "strSdkAppId", "serverAddress", "userId", "userSig", "roomId", "strRoomId", "role",
                    "privateKey", "enableApmConfig", "apmConfig", "backupServers", "extraJson", "enableAutoPlayer"},
                   refusal)) {
    return false;
  }
  const json* apm = r.object("apmConfig", refusal);
  return r.integer("sdkAppId", &args->sdkAppId, refusal) && r.text("strSdkAppId", &args->strSdkAppId, refusal) &&
         r.text("serverAddress", &args->serverAddress, refusal) && r.text("userId", &args->userId, refusal) &&
         r.text("userSig", &args->userSig, refusal) && r.integer("roomId", &args->roomId, refusal) &&
         r.text("strRoomId", &args->strRoomId, refusal) && r.integer("role", &args->role, refusal) &&
         r.text("privateKey", &args->privateKey, refusal) &&
         r.integer("enableApmConfig", &args->enableApmConfig, refusal) && apm != nullptr &&
         readApmConfig(*apm, args, refusal) && r.textList("backupServers", &args->backupServers, refusal) &&
         r.text("extraJson", &args->extraJson, refusal) &&
         r.integer("enableAutoPlayer", &args->enableAutoPlayer, refusal);
}

struct CommandSpec {
  CommandKind kind;
  std::set<std::string> fields;
  std::function<bool(const Reader&, Command*, Refusal*)> read;
};

bool readNothing(const Reader&, Command*, Refusal*) { return true; }

bool readVideoEnc(const Reader& outer, VideoEncArgs* args, Refusal* refusal) {
  const json* object = outer.object("params", refusal);
  if (object == nullptr) return false;
  const Reader r(*object, "params.");
  mervo::MERVOVideoEncParamExt& p = args->params;
  return r.allowOnly({"resolution", "resMode", "fps", "maxBitrate", "minBitrate", "keepPixelFormat", "mainType",
                      "subType", "gopSize", "fmtp"},
                     refusal) &&
         r.integer("resolution", &p.resolution, refusal) && r.integer("resMode", &p.resMode, refusal) &&
         r.integer("fps", &p.fps, refusal) && r.integer("maxBitrate", &p.maxBitrate, refusal) &&
         r.integer("minBitrate", &p.minBitrate, refusal) &&
         r.boolean("keepPixelFormat", &p.keepPixelFormat, refusal) && r.integer("mainType", &p.mainType, refusal) &&
         r.integer("subType", &p.subType, refusal) && r.integer("gopSize", &p.gopSize, refusal) &&
         r.text("fmtp", &args->fmtp, refusal);
}

bool readRemoteView(const Reader& r, Command* c, Refusal* refusal) {
  return r.text("userId", &c->text, true, refusal) &&
         r.integer("streamType", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), &c->number,
                   false, refusal);
}

bool readLayer(const Reader& r, Command* c, Refusal* refusal) {
  return r.boolean("enable", &c->flag, refusal) && readVideoEnc(r, &c->videoEnc, refusal);
}

// Video scenario: a render callback's format and the file it writes.
bool readRenderFormat(const Reader& r, Command* c, Refusal* refusal) {
  int32_t pixelFormat = c->renderFormat.pixelFormat;
  if (!r.integer("pixelFormat", &pixelFormat, refusal) || !r.integer("maxFps", &c->renderFormat.maxFps, refusal) ||
      !r.text("file", &c->file, refusal)) {
    return false;
  }
  c->renderFormat.pixelFormat = static_cast<mervo::MERVOVideoPixelFormat>(pixelFormat);
  return true;
}

// Local recording: a list of objects, each read by `one` through a reader
// of its own ("members[1].name" names a refused field).
bool readObjectList(const Reader& r, const char* key, const std::function<bool(const Reader&, Refusal*)>& one,
                    Refusal* refusal) {
  const auto it = r.raw().find(key);
  if (it == r.raw().end()) return true;
  if (!it->is_array()) {
    *refusal = {"wrong type", r.prefix() + key};
    return false;
  }
  for (size_t i = 0; i < it->size(); ++i) {
    const std::string name = r.prefix() + key + "[" + std::to_string(i) + "]";
    if (!(*it)[i].is_object()) {
      *refusal = {"wrong type", name};
      return false;
    }
    if (!one(Reader((*it)[i], name + "."), refusal)) return false;
  }
  return true;
}

// A text that may also be null, which stays null.
bool nullableText(const Reader& r, const char* key, std::optional<std::string>* out, Refusal* refusal) {
  const auto it = r.raw().find(key);
  if (it != r.raw().end() && it->is_null()) return true;
  return r.text(key, out, refusal);
}

bool readRecordConfig(const Reader& r, Command* c, Refusal* refusal) {
  LocalRecordArgs& a = c->localRecord;
  return r.text("room", &a.room, refusal) && r.text("path", &a.path, refusal) &&
         r.integer("width", &a.width, refusal) && r.integer("height", &a.height, refusal) &&
         r.integer("bitrate", &a.bitrate, refusal) && r.integer("encodeType", &a.encodeType, refusal) &&
         readObjectList(
             r, "filterOptions",
             [&](const Reader& option, Refusal* why) {
               a.filterOptions.emplace_back();
               return option.allowOnly({"key", "value"}, why) &&
                      nullableText(option, "key", &a.filterOptions.back().first, why) &&
                      nullableText(option, "value", &a.filterOptions.back().second, why);
             },
             refusal);
}

bool readRecordParams(const Reader& r, Command* c, Refusal* refusal) {
  LocalRecordArgs& a = c->localRecord;
  return r.integer("layout", &a.layout, refusal) && r.integer("align", &a.align, refusal) &&
         readObjectList(
             r, "members",
             [&](const Reader& member, Refusal* why) {
               a.members.emplace_back();
               LocalRecordArgs::Member& m = a.members.back();
               return member.allowOnly({"userId", "name", "isScreen"}, why) &&
                      member.text("userId", &m.userId, why) && member.text("name", &m.name, why) &&
                      member.boolean("isScreen", &m.isScreen, why);
             },
             refusal);
}

const std::map<std::string, CommandSpec>& commandSpecs() {
  static const std::map<std::string, CommandSpec> specs = {
      {"addCallback", {CommandKind::AddCallback, {}, readNothing}},
      {"removeCallback", {CommandKind::RemoveCallback, {}, readNothing}},
      {"enterRoom",
       {CommandKind::EnterRoom, {"params", "scene"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          const json* params = r.object("params", refusal);
          return params != nullptr && readParams(*params, &c->enterRoom, refusal) &&
                 r.integer("scene", &c->enterRoom.scene, refusal);
        }}},
      {"exitRoom", {CommandKind::ExitRoom, {}, readNothing}},
      {"setLogLevel",
       {CommandKind::SetLogLevel, {"level"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          return r.integer("level", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                           &c->number, true, refusal);
        }}},
      {"setLogDirPath",
       {CommandKind::SetLogDirPath, {"path"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          return r.text("path", &c->text, true, refusal);
        }}},
      {"setLogCallback",
       {CommandKind::SetLogCallback, {"on"},
        [](const Reader& r, Command* c, Refusal* refusal) { return r.boolean("on", &c->flag, refusal); }}},
      {"getSDKVersion", {CommandKind::GetSdkVersion, {}, readNothing}},
      {"sleep_ms",
       {CommandKind::SleepMs, {"ms"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          return r.integer("ms", 0, Command::kLongestWaitMs, &c->number, true, refusal);
        }}},
      {"wait_for",
       {CommandKind::WaitFor, {"name", "timeout_ms", "contains"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          if (!r.text("name", &c->text, true, refusal) || !r.text("contains", &c->contains, false, refusal) ||
              !r.integer("timeout_ms", 0, Command::kLongestWaitMs, &c->timeoutMs, false, refusal)) {
            return false;
          }
          if (!isCallbackName(c->text)) {
            refusal->error = "unknown callback";
            refusal->field = "name";
            return false;
          }
          return true;
        }}},
      // The application's custom signature: its type (0 headers, 1 query)
      // and its JSON object of texts; "none" unregisters it.
      {"setCustomeSignatureCallback",
       {CommandKind::SetCustomSignature, {"authType", "signature", "none"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          c->flag = false;
          if (!r.boolean("none", &c->flag, refusal)) return false;
          if (c->flag) return true;
          return r.integer("authType", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                           &c->number, true, refusal) &&
                 r.text("signature", &c->text, true, refusal);
        }}},
      {"startLocalPreview", {CommandKind::StartLocalPreview, {}, readNothing}},
      {"stopLocalPreview", {CommandKind::StopLocalPreview, {}, readNothing}},
      {"muteLocalVideo",
       {CommandKind::MuteLocalVideo, {"mute"},
        [](const Reader& r, Command* c, Refusal* refusal) { return r.boolean("mute", &c->flag, refusal); }}},
      {"setVideoEncoderParam",
       {CommandKind::SetVideoEncoderParam, {"params"},
        [](const Reader& r, Command* c, Refusal* refusal) { return readVideoEnc(r, &c->videoEnc, refusal); }}},
      {"enableSmallVideoStream", {CommandKind::EnableSmallVideoStream, {"enable", "params"}, readLayer}},
      {"enableMiddleVideoStream", {CommandKind::EnableMiddleVideoStream, {"enable", "params"}, readLayer}},
      {"startRemoteView", {CommandKind::StartRemoteView, {"userId", "streamType"}, readRemoteView}},
      {"stopRemoteView", {CommandKind::StopRemoteView, {"userId", "streamType"}, readRemoteView}},
      {"setRemoteVideoStreamType", {CommandKind::SetRemoteVideoStreamType, {"userId", "streamType"}, readRemoteView}},
      {"quit", {CommandKind::Quit, {}, readNothing}},
      // Video scenario commands.
      {"setRemoteVideoRenderCallback",
       {CommandKind::SetRemoteVideoRenderCallback, {"userId", "pixelFormat", "maxFps", "file"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          return r.text("userId", &c->text, false, refusal) && readRenderFormat(r, c, refusal);
        }}},
      {"setLocalVideoRenderCallback",
       {CommandKind::SetLocalVideoRenderCallback, {"pixelFormat", "maxFps", "file"}, readRenderFormat}},
      {"enableCustomVideoCapture",
       {CommandKind::EnableCustomVideoCapture, {"enable"},
        [](const Reader& r, Command* c, Refusal* refusal) { return r.boolean("enable", &c->flag, refusal); }}},
      {"enableCustomAudioCapture",
       {CommandKind::EnableCustomAudioCapture, {"enable"},
        [](const Reader& r, Command* c, Refusal* refusal) { return r.boolean("enable", &c->flag, refusal); }}},
      {"startCustomFeed",
       {CommandKind::StartCustomFeed, {"width", "height", "fps", "toneHz", "sampleRate", "channels"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          CustomFeedArgs& f = c->feed;
          int64_t width = f.width, height = f.height, fps = f.fps, tone = f.toneHz, rate = f.sampleRate,
                  channels = f.channels;
          if (!r.integer("width", 0, 7680, &width, false, refusal) ||
              !r.integer("height", 0, 4320, &height, false, refusal) ||
              !r.integer("fps", 1, 60, &fps, false, refusal) || !r.integer("toneHz", 0, 20000, &tone, false, refusal) ||
              !r.integer("sampleRate", 8000, 192000, &rate, false, refusal) ||
              !r.integer("channels", 1, 2, &channels, false, refusal)) {
            return false;
          }
          // Even sizes for I420; a picture with one side 0 would send no video without a word.
          width &= ~int64_t{1};
          height &= ~int64_t{1};
          if ((width == 0) != (height == 0)) {
            *refusal = {"out of range", width == 0 ? "width" : "height"};
            return false;
          }
          f = {static_cast<int32_t>(width), static_cast<int32_t>(height),
               static_cast<int32_t>(fps),   static_cast<int32_t>(tone),
               static_cast<int32_t>(rate),  static_cast<int32_t>(channels)};
          return true;
        }}},
      {"stopCustomFeed", {CommandKind::StopCustomFeed, {}, readNothing}},
      {"saveSpeakerPlayed",
       {CommandKind::SaveSpeakerPlayed, {"file"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          c->file.emplace();
          return r.text("file", &*c->file, true, refusal);
        }}},
      // Audio: the microphone, remote audio, volumes, role, virtual devices.
      {"startLocalAudio",
       {CommandKind::StartLocalAudio, {"quality"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          c->number = 0;
          return r.integer("quality", 0, std::numeric_limits<int32_t>::max(), &c->number, false, refusal);
        }}},
      {"stopLocalAudio", {CommandKind::StopLocalAudio, {}, readNothing}},
      {"muteLocalAudio",
       {CommandKind::MuteLocalAudio, {"mute"},
        [](const Reader& r, Command* c, Refusal* refusal) { return r.boolean("mute", &c->flag, refusal); }}},
      {"muteRemoteAudio",
       {CommandKind::MuteRemoteAudio, {"userId", "streamType", "mute"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          c->number = 1;
          return r.text("userId", &c->text, true, refusal) &&
                 r.integer("streamType", 0, std::numeric_limits<int32_t>::max(), &c->number, false, refusal) &&
                 r.boolean("mute", &c->flag, refusal);
        }}},
      {"enableAudioVolumeEvaluation",
       {CommandKind::EnableAudioVolumeEvaluation, {"intervalMs"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          return r.integer("intervalMs", 0, std::numeric_limits<uint32_t>::max(), &c->number, true, refusal);
        }}},
      {"switchRole",
       {CommandKind::SwitchRole, {"role"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          return r.integer("role", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                           &c->number, true, refusal);
        }}},
      {"setInputSine",
       {CommandKind::SetInputSine, {"frequency", "dbfs"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          return r.real("frequency", &c->frequency, true, refusal) && r.real("dbfs", &c->dbfs, false, refusal);
        }}},
      {"setInputWav",
       {CommandKind::SetInputWav, {"path"},
        [](const Reader& r, Command* c, Refusal* refusal) { return r.text("path", &c->text, true, refusal); }}},
      {"setInputSilence", {CommandKind::SetInputSilence, {}, readNothing}},
      {"writePlayed",
       {CommandKind::WritePlayed, {"path"},
        [](const Reader& r, Command* c, Refusal* refusal) { return r.text("path", &c->text, true, refusal); }}},
      // Local recording.
      {"initLocalRecord",
       {CommandKind::InitLocalRecord, {"recordType", "userId"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          return r.integer("recordType", &c->localRecord.recordType, refusal) &&
                 r.text("userId", &c->localRecord.userId, refusal);
        }}},
      {"destroyLocalRecord", {CommandKind::DestroyLocalRecord, {}, readNothing}},
      {"setLocalRecordConfig",
       {CommandKind::SetLocalRecordConfig,
        {"room", "path", "width", "height", "bitrate", "encodeType", "filterOptions"}, readRecordConfig}},
      {"startLocalRecord", {CommandKind::StartLocalRecord, {"members", "layout", "align"}, readRecordParams}},
      {"updateLocalRecord", {CommandKind::UpdateLocalRecord, {"members", "layout", "align"}, readRecordParams}},
      {"pauseLocalRecord", {CommandKind::PauseLocalRecord, {}, readNothing}},
      {"resumeLocalRecord", {CommandKind::ResumeLocalRecord, {}, readNothing}},
      {"stopLocalRecord", {CommandKind::StopLocalRecord, {}, readNothing}},
      {"setLocalRecordCallback",
       {CommandKind::SetLocalRecordCallback, {"on"},
        [](const Reader& r, Command* c, Refusal* refusal) { return r.boolean("on", &c->flag, refusal); }}},
      {"setLocalRecordPlaceHolder",
       {CommandKind::SetLocalRecordPlaceHolder, {"imagePath", "userId"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          return r.text("imagePath", &c->localRecord.imagePath, refusal) &&
                 r.text("userId", &c->localRecord.userId, refusal);
        }}},
      // Loopback and audio frames.
      {"startSystemAudioLoopback", {CommandKind::StartSystemAudioLoopback, {}, readNothing}},
      {"stopSystemAudioLoopback", {CommandKind::StopSystemAudioLoopback, {}, readNothing}},
      {"setRemoteUserAudioFrameCallback",
       {CommandKind::SetRemoteUserAudioFrameCallback, {"userId", "audioType", "sampleRate", "channels", "file"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          c->number = mervo::MERVOAudioType_MIC;
          return r.text("userId", &c->text, false, refusal) &&
                 r.integer("audioType", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                           &c->number, false, refusal) &&
                 r.integer("sampleRate", &c->audioFormat.sample_rate, refusal) &&
                 r.integer("channels", &c->audioFormat.channel, refusal) && r.text("file", &c->file, refusal);
        }}},
      // Screen sharing.
      {"getScreenCaptureSources", {CommandKind::GetScreenCaptureSources, {}, readNothing}},
      {"selectScreenCaptureTarget",
       {CommandKind::SelectScreenCaptureTarget, {"sourceType", "id"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          return r.integer("sourceType", 0, 1, &c->sourceType, false, refusal) &&
                 r.integer("id", 0, std::numeric_limits<uint32_t>::max(), &c->number, true, refusal);
        }}},
      {"startScreenCapture",
       {CommandKind::StartScreenCapture, {"params"},
        [](const Reader& r, Command* c, Refusal* refusal) {
          c->hasVideoEnc = r.has("params");
          return !c->hasVideoEnc || readVideoEnc(r, &c->videoEnc, refusal);
        }}},
      {"stopScreenCapture", {CommandKind::StopScreenCapture, {}, readNothing}},
      {"pauseScreenCapture", {CommandKind::PauseScreenCapture, {}, readNothing}},
      {"resumeScreenCapture", {CommandKind::ResumeScreenCapture, {}, readNothing}},
      {"muteScreenCapture",
       {CommandKind::MuteScreenCapture, {"mute"},
        [](const Reader& r, Command* c, Refusal* refusal) { return r.boolean("mute", &c->flag, refusal); }}},
  };
  return specs;
}

bool blankText(const std::string& line) {
  return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

mervo::MERVOParamsExt toParams(const EnterRoomArgs& args, std::vector<const char*>& backups) {
  const auto pointer = [](const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; };
  mervo::MERVOParamsExt params;
  params.sdkAppId = args.sdkAppId;
  params.strSdkAppId = pointer(args.strSdkAppId);
  params.serverAddress = pointer(args.serverAddress);
  params.userId = pointer(args.userId);
  params.userSig = pointer(args.userSig);
  params.roomId = args.roomId;
  params.strRoomId = pointer(args.strRoomId);
  params.role = static_cast<mervo::MERVORoleType>(args.role);
  params.privateKey = pointer(args.privateKey);
  params.enableApmConfig = args.enableApmConfig;
  params.apmConfig = args.apmConfig;
  params.apmConfig.modelPath = pointer(args.apmModelPath);
  backups.clear();
  for (const std::string& server : args.backupServers) backups.push_back(server.c_str());
  params.backupServers = backups.empty() ? nullptr : backups.data();
  params.backupServerCount = static_cast<uint32_t>(backups.size());
  params.extraJson = pointer(args.extraJson);
  params.enableAutoPlayer = args.enableAutoPlayer;
  return params;
}

mervo::MERVOLocalRecordConfig LocalRecordArgs::config(std::vector<mervo::MERVOLocalRecordFilterOption>& options) const {
  const auto pointer = [](const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; };
  mervo::MERVOLocalRecordConfig out;
  out.room = pointer(room);
  out.record_path = pointer(path);
  out.width = width;
  out.height = height;
  out.bitrate = bitrate;
  out.encode_type = encodeType;
  options.clear();
  for (const auto& [key, value] : filterOptions) options.push_back({pointer(key), pointer(value)});
  out.filterOptions = options.empty() ? nullptr : options.data();
  out.filterOptionCount = static_cast<uint32_t>(options.size());
  return out;
}

mervo::MERVOLocalRecordParams LocalRecordArgs::params(std::vector<mervo::MERVOLocalRecordMember>& list) const {
  const auto pointer = [](const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; };
  list.clear();
  for (const Member& m : members) list.push_back({pointer(m.userId), pointer(m.name), m.isScreen ? 1 : 0});
  mervo::MERVOLocalRecordParams out;
  out.members = list.empty() ? nullptr : list.data();
  out.memberCount = static_cast<uint32_t>(list.size());
  out.layout = layout;
  out.align = align;
  return out;
}

ParsedLine parseCommandLine(const std::string& line) {
  ParsedLine parsed;
  if (blankText(line)) {
    parsed.blank = true;
    return parsed;
  }
  const json object = json::parse(line, nullptr, false);
  if (object.is_discarded()) {
    parsed.error = "bad JSON";
    return parsed;
  }
  if (!object.is_object()) {
    parsed.error = "not an object";
    return parsed;
  }
  const auto cmd = object.find("cmd");
  if (cmd == object.end() || !cmd->is_string()) {
    parsed.error = "missing cmd";
    parsed.field = "cmd";
    return parsed;
  }
  parsed.name = cmd->get<std::string>();
  const auto spec = commandSpecs().find(parsed.name);
  if (spec == commandSpecs().end()) {
    parsed.error = "unknown command";
    return parsed;
  }
  std::set<std::string> allowed = spec->second.fields;
  allowed.insert("cmd");
  const Reader reader(object, "");
  Refusal refusal;
  Command command;
  command.kind = spec->second.kind;
  command.name = parsed.name;
  if (!reader.allowOnly(allowed, &refusal) || !spec->second.read(reader, &command, &refusal)) {
    parsed.error = refusal.error;
    parsed.field = refusal.field;
    return parsed;
  }
  command.echo = object;
  command.echo.erase("cmd");
  if (command.kind == CommandKind::EnterRoom && command.echo.contains("params")) {
    json& params = command.echo["params"];
    for (const char* secret : {"userSig", "privateKey", "strSdkAppId"}) {
      if (params.contains(secret)) params[secret] = kMasked;
    }
  }
  if (command.kind == CommandKind::SetCustomSignature && command.echo.contains("signature")) {
    command.echo["signature"] = kMasked;
  }
  parsed.command = std::move(command);
  return parsed;
}

}  // namespace sdkclient
