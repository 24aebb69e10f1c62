/*
 * Drives the device side of QvMeetingManager against recording fakes of the RTC cloud and its
 * device manager, then checks the SDK calls, log lines, notifications and callbacks that come out.
 * The fixture installs a hand-advanced clock, hooks devices_ into cloud_ and cloud_ into the
 * manager; a test then calls the manager directly or raises an SDK event through cloud_. Work hops
 * between the SDK's event thread, the device queue and the main queue, so asynchronous results are
 * read only after settle(), and delayed ones also need the clock moved. The last test leaves the
 * fixture out and runs events against main-thread calls concurrently.
 */
#include "app/rtc_bridge/qv_meeting_manager.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_device_model.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "platform/audio/virtual_backend.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/notification_center.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace devices_test {
namespace {

using namespace std::chrono_literals;
using platform::dispatch::ManualClock;
using testsupport::RecordingDeviceManager;
using testsupport::Text;
using Device = RecordingDeviceManager::Device;
using UserPtr = std::shared_ptr<QvMUserModel>;

// Kind numbers as the SDK uses them. The client's own type numbers are plain integers too, so a
// mix-up compiles silently: 0 is a microphone here but a camera in QvMDeviceModel.
constexpr int32_t kSdkMic = 0;
constexpr int32_t kSdkSpeaker = 1;
constexpr int32_t kSdkCamera = 2;

// Counts what the flow log gained since it was made.
class LogWatch {
 public:
  // The log is shared by the whole process, so the text so far is kept as a baseline and lines
  // from earlier tests do not count.
  LogWatch() : start_(testsupport::flowLogText()) {}
  size_t count(const std::string& part) const {
    // Both texts are searched whole and the difference is the gain: 3 matches before and 4 now
    // give 1. The subtraction is unsigned, so the log must only grow while a watch is in use; a
    // shorter text would wrap to a huge count.
    return testsupport::occurrences(testsupport::flowLogText(), part) - testsupport::occurrences(start_, part);
  }

 private:
  std::string start_;
};

// A file that cannot be opened gives an empty string instead of an exception, so a missing copy
// shows up as a failed comparison.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Records each test level together with the kind of thread it came in on, for example "mic 37
// (other)". The mutex is needed because the levels arrive on the SDK's event thread while the test
// reads the list from its own.
struct LevelDelegate : QvMeetingManager_meeting_state_delegete {
  std::mutex mutex;
  std::vector<std::string> seen;
  void onRtcTestMicVolume(uint32_t volume) override { note("mic " + std::to_string(volume)); }
  void onRtcTestSpeakerVolume(uint32_t volume) override { note("speaker " + std::to_string(volume)); }
  void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(what + (platform::dispatch::isMainThread() ? " (main)" : " (other)"));
  }
};

// Gives each test a fresh manager wired to recording fakes under a manual clock. Nothing delayed
// fires until a test advances that clock, which makes the exact timing checks possible.
class DevicesTest : public testing::Test {
 protected:
  DevicesTest()
      : clock_(std::make_shared<ManualClock>()), scoped_(clock_), manager_(QvMeetingManager::createForTesting()) {
    // The flow log must be running before the manager does any work, since many checks here read
    // its lines.
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    // The log folder exists before the set-up, which would otherwise keep the
    // stand-in for when it appears, past this test.
    WdSDKFlowLogManager::sharedInstance().flushForTesting();
    // The configuration is a process-wide singleton, so the id is filled in only if no earlier
    // test or set-up has done so.
    if (QvMeetingSdkConfig::shared().accountId().empty()) QvMeetingSdkConfig::shared().setAccountId("local");
    // The device manager is attached before initRtc, so it is already in place whatever the
    // manager asks the cloud for during its set-up.
    cloud_.setDeviceManager(&devices_);
    manager_->initRtc(&cloud_);
    manager_->resetUsersForRoomEntry();
    // The observer checks on every post that it comes on the main thread without user info, and
    // stores the manual clock's time. It captures this, so the destructor has to remove it before
    // the fixture goes.
    token_ = platform::foundation::NotificationCenter::defaultCenter().addObserver(
        QvMeetingManager::kMediaDeviceChangeNotification, [this](const platform::foundation::Notification& note) {
          EXPECT_TRUE(platform::dispatch::isMainThread());
          EXPECT_TRUE(note.userInfo.is_null());
          notified_.push_back(clock_->now());
        });
  }
  // Ten seconds is far beyond the 1.25 s notification delay, so pending posts run while the
  // manager and the observer still exist. The release check comes last because queued work may
  // still hold device records until settle() has let it finish.
  ~DevicesTest() override {
    clock_->advance(10s);
    settle();
    platform::foundation::NotificationCenter::defaultCenter().removeObserver(token_);
    EXPECT_EQ(devices_.outstanding(), 0) << "every collection and record released";
  }
  // Lets the events, the device queue and the main queue finish what they have.
  void settle() {
    // One pass is not enough, because a block on one queue can post to another: an event may queue
    // device work, which then posts to the main queue, which may queue device work again. The
    // clock is not moved, so delayed work stays pending.
    for (int i = 0; i < 3; ++i) {
      cloud_.waitForEvents();
      // The empty block is there only to make this thread wait behind the work queued earlier.
      manager_->deviceQueue()->sync([] {});
      platform::dispatch::runMainQueueUntilIdle();
    }
  }
  // Plays the SDK reporting a device change, with the SDK's kind number, and returns once the
  // immediate effects are done. The id is captured by value because the callback runs on another
  // thread. A delayed notification is still pending afterwards; the caller has to advance the
  // clock to see it.
  void hotPlug(int32_t kind, const std::string& pid, mervo::MERVODeviceState state) {
    cloud_.raise(
        [kind, pid, state](mervo::NqRTCCloudCallback& callback) { callback.onDeviceChange(pid.c_str(), kind, state); });
    settle();
  }
  // Turns each recorded switch into "kind id" with the SDK's kind, such as "2 usb-cam". A null id
  // becomes "(null)" so that it stays distinct from an empty one.
  std::vector<std::string> setCurrentCalls() {
    std::vector<std::string> out;
    for (const auto& call : devices_.calls("setCurrentDevice"))
      out.push_back(std::to_string(call.number(0)) + " " + call.text(1).value_or("(null)"));
    return out;
  }
  // Flattens each model to "pid/name/type" with the client's type, so one comparison covers
  // content and order: "cam-1/Camera/0".
  static std::vector<std::string> pids(const QvMeetingManager::DeviceList& list) {
    std::vector<std::string> out;
    for (const auto& device : list)
      out.push_back(device->pid() + "/" + device->name() + "/" + std::to_string(device->type()));
    return out;
  }

  // The order of these members matters. They are built top down and destroyed bottom up, so
  // scoped_ gets a finished clock_, the manager is created under that clock, and it is destroyed
  // before the cloud_ and devices_ it works with through plain pointers.
  std::shared_ptr<ManualClock> clock_;
  platform::dispatch::ScopedClock scoped_;
  RecordingDeviceManager devices_;
  testsupport::RecordingRtcCloud cloud_;
  std::unique_ptr<QvMeetingManager> manager_;
  platform::foundation::ObserverToken token_;
  // Manual-clock time of each notification received; its size is the number of posts since the
  // last clear().
  std::vector<platform::dispatch::TimePoint> notified_;
};

// The client numbers cameras 0, microphones 1, speakers 2; the SDK 2, 0, 1.
TEST_F(DevicesTest, KindsMapToTheSdkAndBack) {
  // Each kind gets one device with an id of its own, so a list fetched with the wrong kind would
  // return a visibly different entry.
  devices_.setDevices(kSdkMic, {{"mic-1", "Mic"}});
  devices_.setDevices(kSdkSpeaker, {{"spk-1", "Speaker"}});
  devices_.setDevices(kSdkCamera, {{"cam-1", "Camera"}});
  struct Row {
    const char* name;
    std::function<void()> act;
    std::string operation;
    // Expected first argument of the recorded SDK call.
    int64_t sdkKind;
  } toSdk[] = {
      {"camera list", [&] { EXPECT_EQ(pids(manager_->cameraList()), std::vector<std::string>{"cam-1/Camera/0"}); },
       "getDevicesList", kSdkCamera},
      {"microphone list", [&] { EXPECT_EQ(pids(manager_->microphoneList()), std::vector<std::string>{"mic-1/Mic/1"}); },
       "getDevicesList", kSdkMic},
      {"speaker list", [&] { EXPECT_EQ(pids(manager_->speakerList()), std::vector<std::string>{"spk-1/Speaker/2"}); },
       "getDevicesList", kSdkSpeaker},
      {"current camera", [&] { EXPECT_EQ(manager_->crtCamera()->type(), 0u); }, "getCurrentDevice", kSdkCamera},
      {"current microphone", [&] { EXPECT_EQ(manager_->crtMicrophone()->type(), 1u); }, "getCurrentDevice", kSdkMic},
      {"current speaker", [&] { EXPECT_EQ(manager_->crtSpeaker()->type(), 2u); }, "getCurrentDevice", kSdkSpeaker},
      {"switch camera", [&] { manager_->setCamera("cam-1"); }, "setCurrentDevice", kSdkCamera},
      {"switch microphone", [&] { manager_->setMicrophone("mic-1"); }, "setCurrentDevice", kSdkMic},
      {"switch speaker", [&] { manager_->setSpeaker("spk-1"); }, "setCurrentDevice", kSdkSpeaker},
      {"microphone volume", [&] { manager_->setCurrentDeviceVolume(40); }, "setCurrentDeviceVolume", kSdkMic},
      {"speaker volume", [&] { manager_->setCurrentDeviceSpeakerVolume(60); }, "setCurrentDeviceVolume", kSdkSpeaker},
      {"read microphone volume", [&] { (void)manager_->getCurrentDeviceVolume(); }, "getCurrentDeviceVolume", kSdkMic},
      {"read speaker volume", [&] { (void)manager_->getCurrentDeviceSpeakerVolume(); }, "getCurrentDeviceVolume",
       kSdkSpeaker},
  };
  for (const Row& row : toSdk) {
    SCOPED_TRACE(row.name);
    // Calls of earlier rows are dropped, so the count of exactly one below covers this row alone.
    devices_.clearCalls();
    row.act();
    // The switch rows finish on the device queue, so their SDK call may not be recorded yet when
    // act() returns.
    settle();
    const auto calls = devices_.calls(row.operation);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].number(0), row.sdkKind);
  }

  // Removal events carry the SDK's kind; each clears the mark of its own client kind.
  struct Back {
    int32_t sdkKind;
    bool cam, mic, speaker;  // marks left
  } fromSdk[] = {{kSdkMic, true, false, true},
                 {kSdkSpeaker, true, true, false},
                 {kSdkCamera, false, true, true},
                 {-1, true, true, true}};
  for (const Back& row : fromSdk) {
    SCOPED_TRACE(row.sdkKind);
    // All three marks carry the same id, so only the event's kind can decide which one is cleared.
    // For SDK kind 0 the microphone mark goes and the other two stay; the unknown kind -1 clears
    // none.
    manager_->markCamError(true, "gone");
    manager_->markMicError(true, "gone");
    manager_->markSpeakerError(true, "gone");
    hotPlug(row.sdkKind, "gone", mervo::MERVODeviceStateRemove);
    EXPECT_EQ(manager_->isErrorCam("gone"), row.cam);
    EXPECT_EQ(manager_->isErrorMic("gone"), row.mic);
    EXPECT_EQ(manager_->isErrorSpeaker("gone"), row.speaker);
  }
}

// The filter looks at the id, not at the name, and ignores case: "BlackHole_UID_Output" and
// "usb-OUTPUT-2" both drop out of the microphone list. For speakers the word is "input", and
// cameras keep both words.
TEST_F(DevicesTest, ListsLeaveOutIdsOfTheOtherDirectionButLogThem) {
  struct Row {
    const char* name;
    int32_t sdkKind;
    std::vector<Device> devices;
    std::function<QvMeetingManager::DeviceList()> list;
    std::vector<std::string> expected;
  } rows[] = {
      {"microphone whose id says Output in any case",
       kSdkMic,
       {{"BuiltInMic", "Mic"}, {"BlackHole_UID_Output", "Loop out"}, {"usb-OUTPUT-2", "Odd"}},
       [&] { return manager_->microphoneList(); },
       {"BuiltInMic/Mic/1"}},
      {"speaker whose id says input",
       kSdkSpeaker,
       {{"Speaker_Input", "Odd"}, {"BuiltInSpeaker", "Speaker"}},
       [&] { return manager_->speakerList(); },
       {"BuiltInSpeaker/Speaker/2"}},
      {"cameras are never filtered",
       kSdkCamera,
       {{"cam-output", "A"}, {"cam-input", "B"}},
       [&] { return manager_->cameraList(); },
       {"cam-output/A/0", "cam-input/B/0"}},
      {"a name that is not UTF-8 becomes empty",
       kSdkCamera,
       {{"cam", "bad\xff"}},
       [&] { return manager_->cameraList(); },
       {"cam//0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    devices_.setDevices(row.sdkKind, row.devices);
    LogWatch log;
    EXPECT_EQ(pids(row.list()), row.expected);
    EXPECT_EQ(log.count("[mac-rtc][mac-mervo] 所有设备信息>>>"), 1u);
    // Counted against the unfiltered input. In the first row three devices are logged although
    // only one is returned, so the log still shows what the SDK reported.
    EXPECT_EQ(log.count("[mac-rtc][mac-mervo] 硬件设备信息 - pid:"), row.devices.size());
    EXPECT_EQ(log.count("[mac-rtc][mac-mervo] 所有设备信息<<<"), 1u);
  }
  // This looks at the whole log of the process, not at a watch, so it holds only as long as
  // nothing else lists this id. The type printed is the client's number, 1 for a microphone.
  EXPECT_EQ(
      testsupport::occurrences(testsupport::flowLogText(),
                               "[mac-rtc][mac-mervo] 硬件设备信息 - pid:BlackHole_UID_Output, name:Loop out, type:1"),
      1u);

  // No device, or no collection at all: empty, and not a line.
  devices_.setDevices(kSdkMic, {});
  // An empty collection and a missing one are different SDK answers, so one kind is given each.
  devices_.clearList(kSdkSpeaker);
  LogWatch log;
  EXPECT_TRUE(manager_->microphoneList().empty());
  EXPECT_TRUE(manager_->speakerList().empty());
  // The text is the part shared by the opening and closing lines, so neither may appear.
  EXPECT_EQ(log.count("所有设备信息"), 0u);
}

// A model object comes back even when the SDK has no record for the current device. Its id and
// name are then empty, and the log line is still written with both fields blank.
TEST_F(DevicesTest, CurrentDeviceWithAndWithoutARecord) {
  devices_.setCurrent(kSdkMic, Device{"mic-9", "Desk mic"});
  LogWatch log;
  auto mic = manager_->crtMicrophone();
  EXPECT_EQ(mic->pid(), "mic-9");
  EXPECT_EQ(mic->name(), "Desk mic");
  EXPECT_EQ(log.count("[mac-rtc][mac-mervo] 当前麦克风(pid:mic-9, name:Desk mic)"), 1u);
  auto camera = manager_->crtCamera();  // no record
  EXPECT_EQ(camera->pid(), "");
  EXPECT_EQ(camera->name(), "");
  EXPECT_EQ(log.count("[mac-rtc][mac-mervo] 当前摄像头(pid:, name:)"), 1u);
}

// canUse answers true for a device that must not be offered.
TEST_F(DevicesTest, CanUseIsTrueForDevicesNotToOffer) {
  namespace pa = platform::audio;
  // canUse() asks the audio system rather than the RTC SDK, so this test swaps in a virtual audio
  // backend for its scope; the recording device manager plays no part.
  auto backend = pa::VirtualBackend::create();
  pa::ScopedBackend scopedBackend(backend);
  backend->addDevice(
      pa::VirtualDeviceSpec::speaker("null-sink", "Null Output", 2, 48000, pa::kAudioDeviceTransportTypeVirtual));
  backend->addDevice(
      pa::VirtualDeviceSpec::speaker("combined", "Combined", 2, 48000, pa::kAudioDeviceTransportTypeAggregate));
  backend->addDevice(
      pa::VirtualDeviceSpec::microphone("usb-mic", "USB Mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB));
  backend->addDevice(pa::VirtualDeviceSpec::microphone("built-in-mic", "Built-in"));
  // The device is added normally, and only the read of its transport type is made to fail. Its id
  // can therefore still be looked up, which separates code 100086 from the 100085 of an unknown
  // id.
  const auto broken = backend->addDevice(pa::VirtualDeviceSpec::microphone("broken-mic", "Broken"));
  pa::VirtualFailure failure;
  failure.object = broken;
  failure.selector = pa::kAudioDevicePropertyTransportType;
  backend->injectFailure(failure);
  // The logged line tells the reasons apart. An error text means the lookup or the transport read
  // failed; a virtual flag of 1 means a virtual or aggregate device; no error and a flag of 0
  // leaves the name, which is empty or the text "(null)". The last two rows use the working
  // "built-in-mic" so that the name alone decides.
  struct Row {
    const char* name;
    QvMDeviceModel device;
    bool expected;
    std::string line;  // the "设备不可用" line, when expected
  } rows[] = {
      {"null sink is virtual",
       {2, "null-sink", "Null Output"},
       true,
       "[mac-rtc][mac-mervo] 设备不可用 error:(null),虚拟设备：1,名称：Null Output"},
      {"combine sink is aggregate",
       {2, "combined", "Combined"},
       true,
       "[mac-rtc][mac-mervo] 设备不可用 error:(null),虚拟设备：1,名称：Combined"},
      {"usb microphone is usable", {1, "usb-mic", "USB Mic"}, false, ""},
      {"built-in microphone is usable", {1, "built-in-mic", "Built-in"}, false, ""},
      {"unknown id",
       {1, "ghost", "Ghost"},
       true,
       "[mac-rtc][mac-mervo] 设备不可用 error:Error Domain=com.corandel.meeting.audio-device Code=100085 "
       "UserInfo={reason=can not get audio device : ghost int Id},虚拟设备：0,名称：Ghost"},
      {"a camera's id is no audio device", {0, "cam-1", "Camera"}, true, "Code=100085"},
      {"unreadable transport",
       {1, "broken-mic", "Broken"},
       true,
       "[mac-rtc][mac-mervo] 设备不可用 error:Error Domain=com.corandel.meeting.audio-device Code=100086 "
       "UserInfo={reason=can not get audio device TransportType},虚拟设备：0,名称：Broken"},
      {"nameless device",
       {1, "built-in-mic", ""},
       true,
       "[mac-rtc][mac-mervo] 设备不可用 error:(null),虚拟设备：0,名称："},
      {"a null text is no name", {1, "built-in-mic", "(null)"}, true, "虚拟设备：0,名称：(null)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogWatch log;
    EXPECT_EQ(row.device.canUse(), row.expected);
    // A usable device is passed over silently; only a refusal writes a line.
    EXPECT_EQ(log.count("设备不可用"), row.expected ? 1u : 0u);
    if (row.expected) {
      // The expected text may be just a fragment: the camera row checks for "Code=100085" and
      // leaves the rest open.
      EXPECT_EQ(log.count(row.line), 1u);
    }
  }
}

// Events come at 0, 400, 900 and 1100 ms. The delay of 1250 ms runs from the first one and is not
// restarted by the others; a restarting timer would fire only at 1100 + 1250 = 2350 ms.
TEST_F(DevicesTest, ABurstOfDeviceEventsGivesOneNotificationAfterTheFirst) {
  const auto start = clock_->now();
  hotPlug(kSdkMic, "mic-a", mervo::MERVODeviceStateAdd);
  clock_->advance(400ms);
  hotPlug(kSdkSpeaker, "spk-a", mervo::MERVODeviceStateAdd);
  clock_->advance(500ms);
  hotPlug(kSdkSpeaker, "spk-a", mervo::MERVODeviceStateActive);
  clock_->advance(200ms);  // 1.1 s: a fourth while the notification waits
  hotPlug(kSdkMic, "mic-b", mervo::MERVODeviceStateRemove);
  // Brings the clock to 1249 ms, the last millisecond at which nothing may have been posted.
  clock_->advance(149ms);
  settle();
  EXPECT_TRUE(notified_.empty()) << "nothing before 1.25 s";
  LogWatch log;
  clock_->advance(1ms);
  settle();
  ASSERT_EQ(notified_.size(), 1u);
  EXPECT_EQ(notified_[0] - start, 1250ms);
  // The post reads the current devices first, camera, speaker, microphone.
  const auto current = devices_.calls("getCurrentDevice");
  // Counted from the end of the list, so any reads made earlier, while events were handled, do not
  // disturb the check of the order.
  ASSERT_GE(current.size(), 3u);
  EXPECT_EQ(current[current.size() - 3].number(0), kSdkCamera);
  EXPECT_EQ(current[current.size() - 2].number(0), kSdkSpeaker);
  EXPECT_EQ(current[current.size() - 1].number(0), kSdkMic);
  EXPECT_EQ(log.count("当前摄像头(pid:"), 1u);
  // Had the event at 1100 ms started a timer of its own, its notification would have arrived well
  // within these five seconds.
  clock_->advance(5s);
  settle();
  EXPECT_EQ(notified_.size(), 1u) << "the fourth event was absorbed";
  // A later event starts a new burst.
  hotPlug(kSdkMic, "mic-c", mervo::MERVODeviceStateAdd);
  clock_->advance(1250ms);
  settle();
  EXPECT_EQ(notified_.size(), 2u);
}

TEST_F(DevicesTest, HotPlugLogLines) {
  // Gives the manager a known current microphone, because a removal line also quotes the current
  // device of the removed kind. The unknown kind -1 has no current device, so its line shows
  // "(null)".
  manager_->setCrtMicPid("mic-now");
  LogWatch log;
  hotPlug(kSdkSpeaker, "spk-x", mervo::MERVODeviceStateActive);
  hotPlug(kSdkMic, "mic-x", mervo::MERVODeviceStateAdd);
  hotPlug(kSdkMic, "mic-x", mervo::MERVODeviceStateRemove);
  hotPlug(-1, "odd", mervo::MERVODeviceStateRemove);
  // The type in these lines is the SDK's number, so a speaker is 1 here, not the client's 2.
  EXPECT_EQ(log.count("[mac-rtc] 硬件设备激活 - 类型:1 (-1未知,0麦克风,1扬声器或听筒,2摄像头),pid:spk-x"), 1u);
  EXPECT_EQ(log.count("[mac-rtc][mac-mervo] 硬件设备新增 - 类型:0 (-1未知,0麦克风,1扬声器或听筒,2摄像头),pid:mic-x"),
            1u);
  EXPECT_EQ(log.count("[mac-rtc][mac-mervo] 硬件设备移除 - 类型:0 (-1未知,0麦克风,1扬声器或听筒,2摄像头),pid:mic-x,"
                      "当前设备pid:mic-now"),
            1u);
  EXPECT_EQ(log.count("[mac-rtc][mac-mervo] 硬件设备移除 - 类型:-1 (-1未知,0麦克风,1扬声器或听筒,2摄像头),pid:odd,"
                      "当前设备pid:(null)"),
            1u);
  EXPECT_TRUE(setCurrentCalls().empty()) << "only a camera is taken at once";
}

// Plugging in a camera makes the manager switch to it by itself. A result of 0 clears its error
// mark and leads to a notification; a result of -1 keeps the mark and posts nothing. The two log
// lines are written in both cases.
TEST_F(DevicesTest, ACameraPluggedInIsSelectedAndNotifiedOnlyOnSuccess) {
  struct Row {
    const char* name;
    int32_t result;
    bool markLeft;
    size_t notifications;
  } rows[] = {{"selected", 0, false, 1}, {"refused", -1, true, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    devices_.clearCalls();
    notified_.clear();
    devices_.setResult("setCurrentDevice", row.result);
    // Marked beforehand, so that a cleared mark can only come from the successful switch.
    manager_->markCamError(true, "usb-cam");
    LogWatch log;
    hotPlug(kSdkCamera, "usb-cam", mervo::MERVODeviceStateAdd);
    // Two seconds is past the 1.25 s delay, so a missing notification in the refused row is not
    // merely one still waiting.
    clock_->advance(2s);
    settle();
    EXPECT_EQ(setCurrentCalls(), std::vector<std::string>{"2 usb-cam"});
    EXPECT_EQ(manager_->isErrorCam("usb-cam"), row.markLeft);
    EXPECT_EQ(notified_.size(), row.notifications);
    EXPECT_EQ(log.count("[mac-rtc][mac-mervo] 自动切换摄像头设备(usb-cam) - 开始"), 1u);
    EXPECT_EQ(log.count("[mac-rtc][mac-mervo] 自动切换摄像头设备(usb-cam) - 结果:" + std::to_string(row.result) +
                        "(0:成功，负数：失败)"),
              1u);
  }
}

TEST_F(DevicesTest, TheLastCameraRemovedWhileMyVideoShowsStopsItAndRefreshesMyTile) {
  std::vector<std::string> refreshed;
  // Records "me" only if the tile handed over is the manager's own user object, otherwise that
  // user's id.
  manager_->setOnRefreshFocusTile([&](const UserPtr& user) {
    EXPECT_TRUE(platform::dispatch::isMainThread());
    refreshed.push_back(user == manager_->myself() ? "me" : user->userId());
  });
  struct Row {
    const char* name;
    // What the SDK lists after the removal. This list decides whether the camera was the last one;
    // the removed "cam-1" is not in it in any row.
    std::vector<Device> camerasLeft;
    bool showing;
    bool videoAvailableAfter;
    std::vector<std::string> refreshed;
  } rows[] = {
      {"last camera, my video shows", {}, true, false, {"me"}},
      {"last camera, my video off", {}, false, true, {}},
      {"another camera left", {{"cam-2", "Other"}}, true, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    refreshed.clear();
    notified_.clear();
    devices_.setDevices(kSdkCamera, row.camerasLeft);
    auto me = manager_->myself();
    // Set again for every row, because the first row leaves my video unavailable.
    me->setIsShowing(row.showing);
    me->setVideoAvailable(true);
    hotPlug(kSdkCamera, "cam-1", mervo::MERVODeviceStateRemove);
    // Video goes off only if no camera is left and my video is showing. hotPlug() does not move
    // the clock, so this and the tile refresh happen at once, ahead of the delayed notification.
    EXPECT_EQ(me->videoAvailable(), row.videoAvailableAfter);
    EXPECT_EQ(refreshed, row.refreshed);
    clock_->advance(2s);
    settle();
    EXPECT_EQ(notified_.size(), 1u) << "notified in every case";
  }
}

// A camera switch completes on the device queue, while microphone and speaker switches complete on
// the main queue. A camera completion that touches main-thread state therefore has to get there by
// itself. Every completion runs once and reports success only for a result of 0.
TEST_F(DevicesTest, SwitchingCompletesOnTheQueueOfItsKind) {
  struct Row {
    const char* name;
    void (QvMeetingManager::*set)(const std::string&, QvMeetingManager::DeviceCompletion);
    bool (QvMeetingManager::*isError)(const std::string&) const;
    void (QvMeetingManager::*mark)(bool, const std::string&);
    int32_t result;
    bool onMain;
    std::string line;
  } rows[] = {
      {"camera", &QvMeetingManager::setCamera, &QvMeetingManager::isErrorCam, &QvMeetingManager::markCamError, 0, false,
       "[mac-rtc][mac-mervo] 设置摄像头(dev) 结果:0"},
      {"camera refused", &QvMeetingManager::setCamera, &QvMeetingManager::isErrorCam, &QvMeetingManager::markCamError,
       -3, false, "[mac-rtc][mac-mervo] 设置摄像头(dev) 结果:-3"},
      {"microphone", &QvMeetingManager::setMicrophone, &QvMeetingManager::isErrorMic, &QvMeetingManager::markMicError,
       0, true, "[mac-rtc][mac-mervo] 设置麦克风(dev)结果:0"},
      {"microphone refused", &QvMeetingManager::setMicrophone, &QvMeetingManager::isErrorMic,
       &QvMeetingManager::markMicError, -1, true, "[mac-rtc][mac-mervo] 设置麦克风(dev)结果:-1"},
      {"speaker", &QvMeetingManager::setSpeaker, &QvMeetingManager::isErrorSpeaker, &QvMeetingManager::markSpeakerError,
       0, true, "[mac-rtc][mac-mervo] 设置扬声器(dev)结果:0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    devices_.setResult("setCurrentDevice", row.result);
    ((*manager_).*row.mark)(true, "dev");
    // Marks are applied asynchronously, so this one has to be in place before the switch is asked
    // for.
    settle();
    // Atomics, since a camera completion writes them from the device queue's thread. The plain
    // label is read only after settle() has waited for that queue.
    std::atomic<int> calls{0};
    std::atomic<bool> ok{false};
    std::atomic<bool> onMain{false};
    std::string label;
    LogWatch log;
    ((*manager_).*row.set)("dev", [&](bool success) {
      ++calls;
      ok = success;
      onMain = platform::dispatch::isMainThread();
      label = platform::dispatch::currentQueueLabel();
    });
    settle();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(ok.load(), row.result == 0);
    EXPECT_EQ(onMain.load(), row.onMain);
    if (!row.onMain) {
      EXPECT_EQ(label, "qvim_device_mgr");
    }
    // With the result -3 the mark set above must survive; with 0 it must be gone.
    EXPECT_EQ(((*manager_).*row.isError)("dev"), row.result != 0) << "a success clears the mark";
    EXPECT_EQ(log.count(") - 准备dispatch"), 1u);
    EXPECT_EQ(log.count(") - 即将调用API"), 1u);
    EXPECT_EQ(log.count(row.line), 1u);
  }
}

// Marks are held per kind and id: "mic" marked as a microphone says nothing about a camera or
// speaker of the same id. An empty id is ignored, and clearing a mark that was not set has no
// effect.
TEST_F(DevicesTest, ErrorMarks) {
  manager_->markMicError(true, "");
  settle();
  EXPECT_FALSE(manager_->isErrorMic(""));
  EXPECT_FALSE(manager_->isErrorMic("mic"));
  manager_->markMicError(false, "mic");  // before any set: nothing
  // Not settled after the clear above, so the mark ends up set only if the two requests are
  // applied in the order they were made.
  manager_->markMicError(true, "mic");
  settle();
  EXPECT_TRUE(manager_->isErrorMic("mic"));
  EXPECT_FALSE(manager_->isErrorCam("mic"));
  EXPECT_FALSE(manager_->isErrorSpeaker("mic"));
  manager_->markMicError(false, "mic");
  settle();
  EXPECT_FALSE(manager_->isErrorMic("mic"));
}

TEST_F(DevicesTest, TestsStartedTwiceCallTheSdkOnce) {
  // The speaker test copies a sound before it plays, so a real file is needed or that row would
  // not start at all.
  const char* resource = "/tmp/corandel-devices-test-sound.mp3";
  std::ofstream(resource) << "ID3 sound";
  testsupport::TemporaryFolder cache("devices-cache");
  // The cache variable is pointed at a temporary folder, so the copied sound does not land in the
  // user's own cache.
  testsupport::ScopedEnvironment xdg("XDG_CACHE_HOME", cache.path().string());
  manager_->setSpeakerTestResourceForTesting(resource);
  // Only its address is used: it stands for a native view and must reach the SDK unchanged.
  int view = 0;
  struct Row {
    const char* name;
    std::function<void()> start, stop;
    std::string startOp, stopOp;
    std::string again;  // logged by the second start; empty: nothing
    std::string notStarted;
  } rows[] = {
      {"camera", [&] { manager_->startCameraTestOnView(&view); }, [&] { manager_->stopCameraTest(); },
       "startCameraDeviceTest", "stopCameraDeviceTest", "[mac-rtc][mac-mervo] 摄像头测试 - 已经开始 return",
       "[mac-rtc][mac-mervo] 停止摄像头测试 - 并未开始 return"},
      {"microphone", [&] { manager_->startMicrophoneTest(); }, [&] { manager_->stopMicrophoneTest(); },
       "startMicDeviceTest", "stopMicDeviceTest", "[mac-rtc][mac-mervo] 开始麦克风测试 - 已经开始 return",
       "[mac-rtc][mac-mervo] 停止麦克风测试 - 并未开始 return"},
      {"speaker", [&] { manager_->startSpeakerTest(); }, [&] { manager_->stopSpeakerTest(); }, "startSpeakerDeviceTest",
       "stopSpeakerDeviceTest", "", "[mac-rtc][mac-mervo] 停止扬声器测试 - 并未开始 return"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.start();
    // Made after the first start, so only the lines of the second start and of the stops are
    // counted.
    LogWatch log;
    row.start();
    EXPECT_EQ(devices_.calls(row.startOp).size(), 1u);
    if (!row.again.empty()) {
      EXPECT_EQ(log.count(row.again), 1u);
    } else {
      // Checked before stop(), because the speaker's stop lines contain this text as well.
      EXPECT_EQ(log.count("扬声器测试"), 0u) << "the speaker's second start says nothing";
    }
    row.stop();
    // The second stop finds the test already ended: it logs that and makes no SDK call, which
    // keeps the count below at one.
    row.stop();
    EXPECT_EQ(devices_.calls(row.stopOp).size(), 1u);
    EXPECT_EQ(log.count(row.notStarted), 1u);
  }
  EXPECT_EQ(devices_.calls("startCameraDeviceTest")[0].pointer(0), &view);
  EXPECT_EQ(devices_.calls("startMicDeviceTest")[0].number(0), 1);
  // The sound lies outside the temporary folder, so it has to be removed by hand.
  std::filesystem::remove(resource);
}

// The sound played is a fresh copy in a folder of this user alone: whatever
// another user put where the copy goes is neither reused nor followed.
TEST_F(DevicesTest, SpeakerTestPlaysAFreshCopyFromAPrivateFolder) {
  testsupport::TemporaryFolder work("devices-sound");
  const auto resource = work.path() / "test.mp3";
  std::ofstream(resource) << "the real chime";
  // Target for the link in the third row. Its content must stay the same, which shows that the
  // copy was not written through the link.
  const auto planted = work.path() / "planted.mp3";
  std::ofstream(planted) << "planted";
  const auto cache = work.path() / "cache";
  testsupport::ScopedEnvironment xdg("XDG_CACHE_HOME", cache.string());
  manager_->setSpeakerTestResourceForTesting(resource.string());
  const auto folder = cache / "corandel";
  const auto copy = folder / "test.mp3";
  // The path is known before the folder or the copy exists.
  EXPECT_EQ(QvMeetingManager::speakerTestCopyPath(), copy.string());

  struct Row {
    const char* name;
    // Changes what lies at the destination before the start. The rows build on each other: the
    // first start creates the folder and the copy, which the next rows overwrite, replace by a
    // link or open up, so their order matters.
    std::function<void()> plant;
  } rows[] = {
      {"nothing there yet", [] {}},
      {"an old copy is replaced", [&] { std::ofstream(copy) << "stale"; }},
      {"a link planted at the copy's place is not followed",
       [&] {
         std::filesystem::remove(copy);
         std::filesystem::create_symlink(planted, copy);
       }},
      {"a folder others could enter is closed first", [&] { ::chmod(folder.c_str(), 0777); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.plant();
    devices_.clearCalls();
    manager_->startSpeakerTest();
    const auto started = devices_.calls("startSpeakerDeviceTest");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].text(0), Text(copy.string()));
    // Checked separately, because reading the copy follows links and would not reveal one.
    EXPECT_FALSE(std::filesystem::is_symlink(copy));
    EXPECT_EQ(readFile(copy), "the real chime");
    EXPECT_EQ(readFile(planted), "planted");
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // Only the owner has access, even in the last row, where the folder was set to 0777 just
    // before the start.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    // Without this the next row's start would count as a second start and make no SDK call.
    manager_->stopSpeakerTest();
  }
}

// With the sound missing the test does not start, and it can start once the
// sound is there (the flag used to stay set and block every later start).
TEST_F(DevicesTest, SpeakerTestWithTheSoundMissingPlaysNothingAndCanStartLater) {
  testsupport::TemporaryFolder work("devices-missing");
  testsupport::ScopedEnvironment xdg("XDG_CACHE_HOME", (work.path() / "cache").string());
  const auto resource = work.path() / "test.mp3";
  // Only the path is set; the file itself is created further down, after the failed start.
  manager_->setSpeakerTestResourceForTesting(resource.string());
  LogWatch log;
  manager_->startSpeakerTest();
  EXPECT_EQ(log.count("[mac-rtc] 扬声器测试文件 - 没有找到 - " + resource.string()), 1u);
  // The text stops at "err:" because the error that follows is left open. The resource is printed
  // as "(null)" as none was found.
  EXPECT_EQ(log.count("[mac-rtc] 扬声器测试文件拷贝失败,没有开始扬声器测试 - resource:(null) - dest:" +
                      QvMeetingManager::speakerTestCopyPath() + " - err:"),
            1u);
  EXPECT_EQ(log.count("开始扬声器测试 - 结束"), 0u);
  EXPECT_TRUE(devices_.calls("startSpeakerDeviceTest").empty());
  // The flag stays clear after a failed copy, and that is what lets the start below go through.
  EXPECT_FALSE(manager_->speakerTestStarted());

  std::ofstream(resource) << "chime";
  manager_->startSpeakerTest();
  EXPECT_EQ(devices_.calls("startSpeakerDeviceTest").size(), 1u);
  EXPECT_TRUE(manager_->speakerTestStarted());
  EXPECT_EQ(log.count("[mac-rtc] 扬声器测试文件拷贝成功 - resource:" + resource.string() +
                      " - dest:" + QvMeetingManager::speakerTestCopyPath() + " - err:(null)"),
            1u);
  EXPECT_EQ(log.count("[mac-rtc][mac-mervo] 开始扬声器测试 - 结束"), 1u);
}

// Levels are passed straight on from the SDK's event thread, hence "(other)". A delegate that
// updates the interface has to move to the main thread itself.
TEST_F(DevicesTest, TestLevelsReachTheDelegateOnTheCallingThread) {
  auto delegate = std::make_shared<LevelDelegate>();
  manager_->setMeetingStateDelegate(delegate);
  cloud_.raise([](mervo::NqRTCCloudCallback& callback) {
    callback.onTestMicVolume(37);
    callback.onTestSpeakerVolume(81);
  });
  settle();
  std::lock_guard<std::mutex> lock(delegate->mutex);
  EXPECT_EQ(delegate->seen, (std::vector<std::string>{"mic 37 (other)", "speaker 81 (other)"}));
}

// The rows run as a sequence on one manager that starts at level 2. A real change calls willSet
// and then didSet with the new level and sends one encoder record. Level 0 or the current level
// calls only notSet, with the level that stays: after the change to 3, asking for 0 gives "notSet
// 3".
TEST_F(DevicesTest, LocalVideoResolutionLevels) {
  EXPECT_EQ(manager_->crtLocalRes(), 2u);
  struct Row {
    const char* name;
    uint64_t level;
    std::vector<std::string> callbacks;
    // Empty when no record may be sent at all, which the size check below relies on.
    std::optional<int64_t> resolution;  // of the encoder record sent
  } rows[] = {
      {"0 before any change", 0, {"notSet 2"}, std::nullopt}, {"1080 lines", 3, {"willSet 3", "didSet 3"}, 114},
      {"the current level", 3, {"notSet 3"}, std::nullopt},   {"0 after a change", 0, {"notSet 3"}, std::nullopt},
      {"480 lines", 1, {"willSet 1", "didSet 1"}, 108},       {"720 lines", 2, {"willSet 2", "didSet 2"}, 112},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cloud_.clearCalls();
    std::vector<std::string> seen;
    // Builds a callback that records its own label and the level it was given, so one list shows
    // both which callbacks ran and in what order.
    const auto note = [&seen](const char* what) {
      return [&seen, what](uint64_t level) { seen.push_back(std::string(what) + " " + std::to_string(level)); };
    };
    manager_->setLocalVideoRes(row.level, note("notSet"), note("willSet"), note("didSet"));
    EXPECT_EQ(seen, row.callbacks);
    const auto sent = cloud_.calls("setVideoEncoderParam");
    ASSERT_EQ(sent.size(), row.resolution ? 1u : 0u);
    if (row.resolution) {
      const auto& record = sent[0].arg<testsupport::VideoEncParamCopy>(0).record;
      // Resolution is the one field that depends on the level; the values checked below are the
      // same for all three levels.
      EXPECT_EQ(record.resolution, *row.resolution);
      EXPECT_EQ(record.resMode, 0);
      EXPECT_EQ(record.fps, 15);
      EXPECT_EQ(record.maxBitrate, 1000);
      EXPECT_EQ(record.minBitrate, 500);
      EXPECT_EQ(record.mainType, 2);
      EXPECT_EQ(record.subType, 98);
      EXPECT_EQ(record.gopSize, 300);
      EXPECT_FALSE(sent[0].arg<testsupport::VideoEncParamCopy>(0).fmtp);
    }
  }
  // Callbacks may be left out.
  manager_->setLocalVideoRes(3, {}, {}, {});
  // The last row left level 2, so asking for 3 was a real change and went through the empty
  // willSet and didSet callbacks.
  EXPECT_EQ(manager_->crtLocalRes(), 3u);
}

TEST_F(DevicesTest, MirrorAndStoppingThePreview) {
  for (const bool mirror : {true, false}) {
    cloud_.clearCalls();
    manager_->setLocalMirrorRenderParams(mirror);
    const auto calls = cloud_.calls("setLocalRenderParams");
    ASSERT_EQ(calls.size(), 1u);
    const auto& params = calls[0].arg<mervo::MERVORenderParams>(0);
    EXPECT_EQ(static_cast<int>(params.rotation), 0);
    EXPECT_EQ(params.fillMode, 1);
    // Switching the mirror off is sent as the explicit value 2, not as 0.
    EXPECT_EQ(params.mirrorType, mirror ? 1 : 2);
    EXPECT_EQ(static_cast<int>(params.colorSpace), 3);
  }
  cloud_.clearCalls();
  std::vector<std::string> order;
  // Notes how many SDK calls had been made when the view was hidden. "hide view (0)" shows that it
  // comes before the mute and before the preview is stopped.
  manager_->setOnHideMyVideoView([&] { order.push_back("hide view (" + std::to_string(cloud_.calls().size()) + ")"); });
  manager_->stopLocalPreview();
  EXPECT_EQ(order, std::vector<std::string>{"hide view (0)"});
  const auto calls = cloud_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, "muteLocalVideo");
  EXPECT_TRUE(calls[0].flag(0));
  EXPECT_EQ(calls[1].operation, "stopLocalPreview");
  EXPECT_TRUE(manager_->isMyVideoMute());
}

TEST_F(DevicesTest, VolumesPassThrough) {
  // The fake gives one result for both kinds, so both reads return 73; which kind is asked for is
  // checked in the mapping test.
  devices_.setResult("getCurrentDeviceVolume", 73);
  LogWatch log;
  EXPECT_EQ(manager_->getCurrentDeviceVolume(), 73u);
  EXPECT_EQ(manager_->getCurrentDeviceSpeakerVolume(), 73u);
  manager_->setCurrentDeviceVolume(12);
  manager_->setCurrentDeviceSpeakerVolume(34);
  const auto set = devices_.calls("setCurrentDeviceVolume");
  ASSERT_EQ(set.size(), 2u);
  // Argument 0 is the kind and argument 1 the volume, which is passed on unscaled.
  EXPECT_EQ(set[0].number(1), 12);
  EXPECT_EQ(set[1].number(1), 34);
  for (const char* line :
       {"[mac-rtc][mac-mervo] 获取当前麦克风音量 - 开始", "[mac-rtc][mac-mervo] 获取当前麦克风音量 - 音量: 73",
        "[mac-rtc][mac-mervo] 获取当前扬声器音量 - 音量: 73", "[mac-rtc][mac-mervo] 设置麦克风音量 - 12",
        "[mac-rtc][mac-mervo] 设置麦克风音量 - 结果:0", "[mac-rtc][mac-mervo] 设置扬声器音量 - 34",
        "[mac-rtc][mac-mervo] 设置扬声器音量 - 结果:0"})
    EXPECT_EQ(log.count(line), 1u) << line;
}

// Hot-plug events on the SDK's callback thread while the main thread
// switches devices and lists them.
TEST(QvMeetingManagerDeviceThreads, HotPlugWhileMainSwitchesAndLists) {
  // Rounds on each side; the totals at the end are derived from it.
  constexpr int kRounds = 200;
  auto clock = std::make_shared<ManualClock>();
  platform::dispatch::ScopedClock scoped(clock);
  RecordingDeviceManager devices;
  devices.setDevices(kSdkCamera, {{"cam-1", "Camera"}});
  devices.setDevices(kSdkMic, {{"mic-1", "Mic"}, {"mic-2", "Mic 2"}});
  devices.setDevices(kSdkSpeaker, {{"spk-1", "Speaker"}});
  // Declared after the devices and before the manager, so the manager is destroyed first and both
  // fakes outlive it.
  testsupport::RecordingRtcCloud cloud;
  cloud.setDeviceManager(&devices);
  if (QvMeetingSdkConfig::shared().accountId().empty()) QvMeetingSdkConfig::shared().setAccountId("local");
  WdSDKFlowLogManager::sharedInstance().openFileAndStart();
  WdSDKFlowLogManager::sharedInstance().flushForTesting();
  auto manager = QvMeetingManager::createForTesting();
  manager->initRtc(&cloud);
  manager->resetUsersForRoomEntry();
  // Needed so that a camera removal with an empty list takes the path that stops my video, adding
  // to the work done under contention.
  manager->myself()->setIsShowing(true);
  std::atomic<int> raised{0};
  std::atomic<int> completions{0};
  std::thread producer([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Kind, id and state repeat with different periods, so they meet in many combinations. Even
      // rounds add, rounds 1, 5, 9 remove and rounds 3, 7, 11 activate; round 5, for example,
      // removes camera "dev-0".
      const int32_t kind = i % 3;
      const std::string pid = "dev-" + std::to_string(i % 5);
      const auto state = static_cast<mervo::MERVODeviceState>(
          i % 2 == 0 ? mervo::MERVODeviceStateAdd
                     : (i % 4 == 1 ? mervo::MERVODeviceStateRemove : mervo::MERVODeviceStateActive));
      cloud.raise([kind, pid, state](mervo::NqRTCCloudCallback& callback) {
        callback.onDeviceChange(pid.c_str(), kind, state);
      });
      // Every seventh round swaps the camera list, empty at 0 and 14, one camera at 7 and 21, so
      // the main thread lists cameras while the collection changes under it.
      if (i % 7 == 0)
        devices.setDevices(kSdkCamera, i % 14 == 0 ? std::vector<Device>{} : std::vector<Device>{{"cam-1", "C"}});
      ++raised;
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    // The two switches of a round complete on different queues, this one on main and the camera's
    // on the device queue, so the shared counter is atomic.
    manager->setMicrophone(i % 2 == 0 ? "mic-1" : "mic-2", [&](bool) { ++completions; });
    manager->setCamera("cam-1", [&](bool) { ++completions; });
    manager->markSpeakerError(i % 2 == 0, "spk-1");
    (void)manager->microphoneList();
    (void)manager->cameraList();
    (void)manager->crtSpeaker();
    (void)manager->isErrorMic("dev-1");
    (void)manager->isErrorCam("dev-2");
    // Running the main queue inside the loop lets completions and notifications interleave with
    // incoming events instead of piling up to the end.
    platform::dispatch::runMainQueueUntilIdle();
    // 200 rounds of 100 ms make 20 s, enough for the 1.25 s notification delay to run out many
    // times during the race.
    clock->advance(100ms);
  }
  // The producer must be finished before the wait for events, or it could raise more after that
  // wait had returned.
  producer.join();
  cloud.waitForEvents();
  // Repeated because device work can post to the main queue and the other way round. The clock
  // moves as well, so that delayed notifications run before the totals are read.
  for (int i = 0; i < 3; ++i) {
    manager->deviceQueue()->sync([] {});
    clock->advance(2s);
    platform::dispatch::runMainQueueUntilIdle();
  }
  EXPECT_EQ(raised.load(), kRounds);
  // Two switches a round, 400 in all: a lost or repeated completion would change the total.
  EXPECT_EQ(completions.load(), 2 * kRounds);
  EXPECT_EQ(devices.outstanding(), 0);
  // The rounds leave a backlog of flow-log lines; written before the process
  // ends, so the log's thread does not print through Qt while it is torn down.
  WdSDKFlowLogManager::sharedInstance().flushForTesting();
}

}  // namespace
}  // namespace devices_test
