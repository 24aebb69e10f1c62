// The RTC bridge program: the meeting app's core over the real SDK, one
// participant per process. It takes the launch record as the client does
// (its first argument), runs the meeting manager with recording delegates on
// an offscreen Qt main loop, reads a script of calls from stdin and prints
// every delegate call as one JSON line on stdout. The manager and the SDK are
// process-wide and the manager's clean-up ends the process, so a scenario
// starts one program per participant.

#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/core/app_delegate.h"
#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qv_meeting_sdk.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_screen_share_model.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/ui/video_layout/qv_meeting_focus_cell.h"
#include "app/ui/video_layout/qvim_meeting_gallery_view.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qvm_audio_transmission.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/application.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"
#include "tests/rtc_bridge/rtc_bridge_delegates.h"
#include "tests/rtc_bridge/rtc_bridge_script.h"
#include "tests/sdk/sdk_client_output.h"
#include "tests/support/forwarding_rtc_cloud.h"

namespace {

using nlohmann::json;

// The SDK's own log lines go to stderr, one write a line, so stdout holds
// only the program's JSON lines.
void writeLogLine(int, const char* data, int len) {
  std::string line(data, static_cast<size_t>(len > 0 ? len : 0));
  if (line.empty() || line.back() != '\n') line += '\n';
  const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

// What reaches the receiver the meeting manager registers for the local
// pre-processed microphone audio: a line for the first frame and then one a
// second (every kLinePeriod frames), with the kinds, lengths and formats seen.
class WatchedAudioReceiver final : public mervo::NqRTCAudioFramePlayCallback {
 public:
  static constexpr int64_t kLinePeriod = 100;

  WatchedAudioReceiver(sdkclient::LineWriter& out, mervo::NqRTCAudioFramePlayCallback* receiver)
      : out_(out), receiver_(receiver) {}

  void onAudioFrame(int32_t kind, mervo::MERVOAudioFrame* frame, const char* userId) override {
    json line;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
      kinds_.insert(kind);
      if (frame != nullptr) {
        lengths_.insert(frame->length);
        rates_.insert(frame->sample_rate);
        channels_.insert(frame->channel);
      }
      if (userId != nullptr) ++withUser_;
      if (count_ == 1 || count_ % kLinePeriod == 0) {
        line = {{"type", "localAudioFrames"}, {"count", count_},       {"kinds", kinds_},      {"lengths", lengths_},
                {"sampleRates", rates_},      {"channels", channels_}, {"withUser", withUser_}};
      }
    }
    if (!line.is_null()) out_.write(std::move(line));
    if (receiver_ != nullptr) receiver_->onAudioFrame(kind, frame, userId);
  }

 private:
  sdkclient::LineWriter& out_;
  mervo::NqRTCAudioFramePlayCallback* const receiver_;
  std::mutex mutex_;
  int64_t count_ = 0;
  std::set<int32_t> kinds_;
  std::set<uint32_t> lengths_;
  std::set<uint32_t> rates_;
  std::set<uint32_t> channels_;
  int64_t withUser_ = 0;
};

int64_t monotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The real SDK, with the local pre-processed audio receiver watched on its
// way in and each stop of a remote view timed; every other call goes on
// unchanged.
class WatchingCloud final : public testsupport::ForwardingRtcCloud {
 public:
  WatchingCloud(mervo::NqRTCCloud* cloud, sdkclient::LineWriter& out) : ForwardingRtcCloud(cloud), out_(out) {}

  int32_t setLocalPreProcessedMicAudioFrameCallback(mervo::NqRTCAudioFramePlayCallback* callback,
                                                    const mervo::MERVOAudioFrameFormat* format) override {
    mervo::NqRTCAudioFramePlayCallback* watched = nullptr;
    if (callback != nullptr) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The SDK may still call a replaced one: every one is kept.
      watchers_.push_back(std::make_unique<WatchedAudioReceiver>(out_, callback));
      watched = watchers_.back().get();
    }
    json shape = nullptr;
    if (format != nullptr) {
      shape = {{"sampleRate", format->sample_rate}, {"channels", format->channel}};
    }
    out_.write({{"type", "localAudioReceiver"},
                {"receiver", dynamic_cast<QvLocalAudioCallback*>(callback) != nullptr ? "QvLocalAudioCallback" : ""},
                {"format", shape}});
    return inner()->setLocalPreProcessedMicAudioFrameCallback(watched, format);
  }

  // When it was asked and when it returned, so a reader can time what the
  // manager does after it.
  void stopRemoteView(const char* userId, mervo::MERVOVideoStreamType streamType) override {
    const int64_t asked = monotonicMs();
    inner()->stopRemoteView(userId, streamType);
    out_.write({{"type", "sdkCall"},
                {"name", "stopRemoteView"},
                {"userId", userId != nullptr ? userId : ""},
                {"streamType", static_cast<int>(streamType)},
                {"ms", asked},
                {"returnedMs", monotonicMs()}});
  }

 private:
  sdkclient::LineWriter& out_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<WatchedAudioReceiver>> watchers_;
};

// The SDK's own share events as they arrive, timed, so a reader can tell how
// long the manager takes to act on them.
class ShareEventWatcher final : public mervo::NqRTCCloudCallback {
 public:
  explicit ShareEventWatcher(sdkclient::LineWriter& out) : out_(out) {}
  void onUserSubStreamAvailable(const char* userId, bool available) override {
    out_.write({{"type", "sdkEvent"},
                {"name", "onUserSubStreamAvailable"},
                {"userId", userId != nullptr ? userId : ""},
                {"available", available},
                {"ms", monotonicMs()}});
  }

 private:
  sdkclient::LineWriter& out_;
};

// The meeting's audio uploader on a link that only counts what it would
// send: a line for the first block and then one a second.
std::shared_ptr<QvMAudioTransmission> countingUploader(sdkclient::LineWriter& out) {
  static constexpr int64_t kLinePeriod = 25;  // 40 ms blocks
  QvMAudioTransmission::Link link;
  link.connectionState = [] { return QvMAudioTransmission::kSocketOpen; };
  link.sendBinary = [&out, blocks = std::make_shared<std::atomic<int64_t>>(0)](const QByteArray&) {
    const int64_t count = ++*blocks;
    if (count == 1 || count % kLinePeriod == 0) out.write({{"type", "uploadBlocks"}, {"count", count}});
  };
  return QvMAudioTransmission::createWithLink(std::move(link));
}

// The camera a scenario gives the program: NV12 frames of 1280 x 720 in a
// file, served in a loop.
constexpr const char* kCameraFileVariable = "CORANDEL_RTC_BRIDGE_CAMERA_NV12";
constexpr int kCameraWidth = 1280;
constexpr int kCameraHeight = 720;
// A tile as a layout sizes its big view, so a picture is measured at more
// than a strip tile's 160 x 98.
constexpr int kShownTileWidth = 640;
constexpr int kShownTileHeight = 400;

bool installCamera(sdkclient::LineWriter& out) {
  const char* path = std::getenv(kCameraFileVariable);
  if (path == nullptr || *path == 0) return true;
  auto cameras = platform::video::VirtualCameraBackend::create();
  cameras->addCamera(platform::video::VirtualCameraSpec::camera("virtual-camera", "Virtual Camera",
                                                                {{kCameraWidth, kCameraHeight}}));
  if (!cameras->setRawNv12File("virtual-camera", path, kCameraWidth, kCameraHeight)) {
    out.write({{"type", "error"}, {"error", "cannot serve the camera file"}});
    return false;
  }
  platform::video::setBackend(cameras);
  return true;
}

// The SDK as the manager has it, for the calls the app itself never makes.
mervo::NqRTCCloud*& programCloud() {
  static mervo::NqRTCCloud* cloud = nullptr;
  return cloud;
}

// The picker's last list, for a later start.
QvMeetingManager::ScreenShareSources& lastSources() {
  static QvMeetingManager::ScreenShareSources sources;
  return sources;
}

nlohmann::json imageJson(const QImage& image) {
  bool painted = false;
  for (int y = 0; y < image.height() && !painted; ++y) {
    for (int x = 0; x < image.width() && !painted; ++x) painted = (image.pixel(x, y) & 0xFFFFFFu) != 0;
  }
  return {{"width", image.width()}, {"height", image.height()}, {"painted", painted}};
}

void showTile(const std::shared_ptr<QvMUserModel>& user, bool visible) {
  user->setIsVisible(visible);
  QvMeetingFocusCell* cell = user->focusCell();
  if (!visible || cell == nullptr) return;
  cell->resize(kShownTileWidth, kShownTileHeight);
  cell->show();
}

// The tile's video view as it shows now, written as PNG.
void grabView(sdkclient::LineWriter& out, const rtcbridge::BridgeCommand& command) {
  const auto user = QvMeetingManager::shared().userForId(command.userId);
  QvMeetingFocusCell* cell = user ? user->focusCell() : nullptr;
  if (cell == nullptr) {
    out.write({{"type", "view"}, {"userId", command.userId}, {"error", "no tile"}});
    return;
  }
  const QImage image = cell->showView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const bool saved = image.save(QString::fromStdString(command.file), "PNG");
  out.write({{"type", "view"},
             {"userId", command.userId},
             {"file", command.file},
             {"saved", saved},
             {"width", image.width()},
             {"height", image.height()},
             {"loading", cell->isLoadingShown()},
             {"showing", user->isShowing()}});
}

// The paged gallery a scenario hosts: a window of its own on the offscreen
// platform, told of joins and leaves as a host would tell it.
QPointer<QvIMMeetingGalleryView>& hostedGallery() {
  static QPointer<QvIMMeetingGalleryView> gallery;
  return gallery;
}

void showGallery(const rtcbridge::BridgeCommand& command) {
  if (!hostedGallery()) hostedGallery() = new QvIMMeetingGalleryView();
  QvIMMeetingGalleryView* gallery = hostedGallery();
  gallery->resize(static_cast<int>(command.width), static_cast<int>(command.height));
  gallery->show();
  gallery->refreshWhenUserCountChange();
}

// The gallery's own grab, with where the participant's video view lies in it.
void grabGallery(sdkclient::LineWriter& out, const rtcbridge::BridgeCommand& command) {
  QvIMMeetingGalleryView* gallery = hostedGallery();
  const auto user = QvMeetingManager::shared().userForId(command.userId);
  QvMeetingFocusCell* cell = user ? user->focusCell() : nullptr;
  if (gallery == nullptr || cell == nullptr || !gallery->isAncestorOf(cell)) {
    out.write({{"type", "gallery"}, {"userId", command.userId}, {"error", "not in the gallery"}});
    return;
  }
  const QImage image = gallery->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const bool saved = image.save(QString::fromStdString(command.file), "PNG");
  const QRect view(cell->showView()->mapTo(gallery, QPoint(0, 0)), cell->showView()->size());
  out.write({{"type", "gallery"},
             {"userId", command.userId},
             {"file", command.file},
             {"saved", saved},
             {"width", image.width()},
             {"height", image.height()},
             {"view", {view.x(), view.y(), view.width(), view.height()}},
             {"page", gallery->currentPage()},
             {"galleryMode", cell->isGalleryMode()},
             {"loading", cell->isLoadingShown()},
             {"showing", user->isShowing()}});
}

void listSources(sdkclient::LineWriter& out) {
  QvMeetingManager::shared().screenShareSources([&out](const QvMeetingManager::ScreenShareSources& sources) {
    lastSources() = sources;
    json list = json::array();
    for (const auto& source : sources) {
      list.push_back({{"sourceId", static_cast<uint64_t>(source->sourceId())},
                      {"name", source->sourceName()},
                      {"sourceType", source->type()},
                      {"thumb", imageJson(source->thumbImg())},
                      {"icon", imageJson(source->iconImg())}});
    }
    out.write({{"type", "screenSources"}, {"sources", std::move(list)}});
  });
}

void run(sdkclient::LineWriter& out, const rtcbridge::BridgeCommand& command) {
  QvMeetingManager& manager = QvMeetingManager::shared();
  const auto user = [&]() -> std::shared_ptr<QvMUserModel> {
    auto found = manager.userForId(command.userId);
    if (!found) out.write({{"type", "error"}, {"error", "no such user"}, {"userId", command.userId}});
    return found;
  };
  switch (command.kind) {
    case rtcbridge::BridgeCommandKind::EnterRoom:
      manager.enterRoom();
      break;
    case rtcbridge::BridgeCommandKind::ExitRoom:
      manager.exitRoom();
      break;
    case rtcbridge::BridgeCommandKind::StartMyAudio:
      manager.startMyAudio();
      break;
    case rtcbridge::BridgeCommandKind::StopMyAudio:
      manager.stopMyAudio();
      break;
    case rtcbridge::BridgeCommandKind::ChangeRole:
      manager.changeRole(command.role, command.accountId);
      break;
    case rtcbridge::BridgeCommandKind::RefuseReceiveAudio:
      manager.MervoRefuseReceiveAudio(command.refuse);
      break;
    case rtcbridge::BridgeCommandKind::SetVisible:
      if (auto u = user()) showTile(u, command.flag);
      break;
    case rtcbridge::BridgeCommandKind::StartVideo:
      if (auto u = user()) manager.startVideoForUser(u);
      break;
    case rtcbridge::BridgeCommandKind::StopVideo:
      if (auto u = user()) manager.stopVideoForUser(u);
      break;
    case rtcbridge::BridgeCommandKind::SwitchBigStream:
      if (auto u = user()) manager.trySwitchBigRemoteStream(command.flag, u);
      break;
    case rtcbridge::BridgeCommandKind::GalleryPage:
      manager.galleryRefreshForPage(command.page, command.oldPage, command.pageSize);
      break;
    case rtcbridge::BridgeCommandKind::StartLocalVideo: {
      // What the camera button does: myself has video, its tile shows it.
      const auto me = manager.myself();
      me->setVideoAvailable(true);
      showTile(me, true);
      manager.startVideoForUser(me);
      break;
    }
    case rtcbridge::BridgeCommandKind::EnableSmallVideoStream: {
      mervo::MERVOVideoEncParamExt small;
      small.resolution = 104;
      small.maxBitrate = 200;
      small.minBitrate = 100;
      programCloud()->enableSmallVideoStream(true, small);
      break;
    }
    case rtcbridge::BridgeCommandKind::GrabView:
      grabView(out, command);
      break;
    case rtcbridge::BridgeCommandKind::ShowGallery:
      showGallery(command);
      break;
    case rtcbridge::BridgeCommandKind::GrabGallery:
      grabGallery(out, command);
      break;
    case rtcbridge::BridgeCommandKind::ScreenSources:
      listSources(out);
      break;
    case rtcbridge::BridgeCommandKind::StartScreenShare: {
      const auto& sources = lastSources();
      const auto at = std::find_if(sources.begin(), sources.end(),
                                   [&](const auto& s) { return s->sourceId() == command.sourceId; });
      if (at == sources.end()) {
        out.write({{"type", "error"}, {"error", "no such source"}, {"sourceId", command.sourceId}});
        break;
      }
      manager.startScreenShare(**at);
      break;
    }
    case rtcbridge::BridgeCommandKind::StopScreenShare:
      manager.stopScreenShare();
      break;
  }
}

// The next line of stdin, read with read(2): a stdio read would hold the
// stream's lock while it waits, and the clean-up's flush of every stream
// before its kill would wait for that lock for ever.
bool nextLine(std::string& pending, std::string* text) {
  for (;;) {
    const size_t end = pending.find('\n');
    if (end != std::string::npos) {
      *text = pending.substr(0, end);
      pending.erase(0, end + 1);
      return true;
    }
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (pending.empty()) return false;
      *text = std::move(pending);
      pending.clear();
      return true;
    }
    pending.append(buffer, static_cast<size_t>(n));
  }
}

// Script lines from stdin, each run on the main queue as the root
// controller would call it; the end of the input ends the program.
void readScript(sdkclient::LineWriter& out) {
  pthread_setname_np(pthread_self(), "bridge_script");
  int64_t number = 0;
  std::string pending;
  for (std::string text; nextLine(pending, &text);) {
    ++number;
    const rtcbridge::ParsedBridgeLine parsed = rtcbridge::parseBridgeLine(text);
    if (parsed.blank) continue;
    if (!parsed.command) {
      out.write({{"type", "error"},
                 {"line", number},
                 {"error", parsed.error},
                 {"cmd", parsed.name},
                 {"field", parsed.field}});
      continue;
    }
    const rtcbridge::BridgeCommand command = *parsed.command;
    platform::dispatch::mainQueue()->async([&out, command] {
      out.write({{"type", "command"}, {"cmd", command.name}, {"args", command.echo}});
      run(out, command);
    });
  }
  // After the commands queued before it.
  platform::dispatch::mainQueue()->async([&out] {
    out.write({{"type", "end"}, {"reason", "end of input"}});
    // The SDK's threads are still running: leave without unwinding them.
    std::_Exit(0);
  });
}

}  // namespace

int main(int argc, char** argv) {
  static sdkclient::LineWriter out(STDOUT_FILENO);
  const std::vector<std::string> arguments(argv, argv + argc);
  // The same argument rule as the client's start-up.
  const std::optional<std::string> record = AppDelegate::selectLaunchRecord(arguments);
  std::optional<json> object;
  if (record) object = AppDelegate::launchRecordObject(*record, "[rtc_bridge] launch record");
  if (!object) {
    out.write({{"type", "error"}, {"error", "no launch record"}});
    return 2;
  }
  auto info = std::make_shared<QvMeetingPreModuleModel>(QvMeetingPreModuleModel::fromJson(*object));

  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  platform::ui::Application app(argc, argv);
  // Tiles shown on their own are windows; the last one going must not end the program.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  if (!installCamera(out)) return 2;
  mervo::logSetWriter(&writeLogLine);
  WdSDKFlowLogManager::sharedInstance().openFileAndStart();

  static auto meetingState = std::make_shared<rtcbridge::RecordingMeetingState>(out);
  static auto userState = std::make_shared<rtcbridge::RecordingUserState>(out);
  // A layout sizes the tiles it shows before their video starts (the video
  // keeps the size it started at), and its big view shows a share as it
  // comes, before the share's delayed start.
  userState->onUserAdded = [](const std::shared_ptr<QvMUserModel>& user) {
    if (user && user->isVisible()) showTile(user, true);
    if (QvIMMeetingGalleryView* gallery = hostedGallery()) gallery->onRtcUserAdded(user);
  };
  // Where the entry stands in the list after the change: -1 once it is gone.
  userState->onSubstreamChanged = [](const std::shared_ptr<QvMUserModel>& sub) {
    if (!sub) return;
    if (sub->substreamAvailable()) showTile(sub, true);
    const auto users = QvMeetingManager::shared().users();
    const auto at = std::find(users.begin(), users.end(), sub);
    out.write({{"type", "entryAt"},
               {"userId", sub->userId()},
               {"available", sub->substreamAvailable()},
               {"index", at == users.end() ? -1 : at - users.begin()}});
  };
  mervo::NqRTCCloud* sdk = mervo::NqRTCCloudImpl::getInstance();
  if (sdk == nullptr) {
    out.write({{"type", "error"}, {"error", "no SDK instance"}});
    return 1;
  }
  // The SDK and the manager keep plain pointers to it for the process.
  static WatchingCloud* const cloud = new WatchingCloud(sdk, out);
  programCloud() = cloud;
  static ShareEventWatcher shareEvents(out);
  sdk->addCallback(&shareEvents);

  // The record applied as for the waiting room: the configuration and the
  // current room without the meeting window, whose root controller would
  // enter by itself.
  QvMeetingSDK::waitRoomWithPreModuleInfo(info, [] {
    QvMeetingManager& manager = QvMeetingManager::shared();
    manager.initRtc(cloud);
    manager.setMeetingStateDelegate(meetingState);
    manager.setUserStateDelegate(userState);
    QvMeetingCrtRoomInfoMgr::shared().setAudioTransmission(countingUploader(out));
    out.write({{"type", "ready"}, {"pid", static_cast<int64_t>(::getpid())}});
    std::thread(readScript, std::ref(out)).detach();
  });
  return app.exec();
}
