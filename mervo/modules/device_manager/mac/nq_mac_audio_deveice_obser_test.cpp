/*
 * Drives the device observer against a virtual audio backend and a hand-moved clock, then checks
 * its block calls, log lines, flags, stored lists and listener registrations. In the table, a row
 * prepares devices, the observer starts, the row acts, settle() runs and the row checks. Block
 * calls land as text in a collector that the blocks co-own, so it outlives the observer and can
 * record a call that comes too late. Two further tests destroy the observer while another thread
 * feeds it events or while a check is held half-way. Devices that should count as present at
 * start-up must be added before startObserver(), or they appear as reports.
 */
#include "mervo/modules/device_manager/mac/nq_mac_audio_deveice_obser.h"

#include "mervo/modules/device_manager/mac/audio_layer_test_fixture.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/audio_hardware.h"
#include "platform/audio/virtual_backend.h"
#include "platform/dispatch/clock.h"
#include "platform/foundation/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <ostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;
namespace pd = platform::dispatch;
using testing::MediaLogCapture;
using Obser = NqMacAudioDeveiceObser;

constexpr const char* kVirtualUid = MacLoopbackAudioCapture::kDefaultVirtualDeviceUid;

// One block call as text ("device 0 0 usb-mic", "volume 3 0 7",
// "default 1 spk usb-spk") with the number of log lines written before it.
struct Report {
  std::string text;
  // A count, not an index: a log line at index n had been written before this report if the count
  // is greater than n.
  size_t logLinesBefore = 0;
};

// Collects block calls from whichever thread makes them. The list and the late count are guarded
// by mutex_; closed_ is atomic, so close() takes no lock.
class Reports {
 public:
  void add(std::string text) {
    // Counted before mutex_ is taken, so lines written while this call waits for the mutex are
    // left out. The figure can be too low but does not include a line written after the report
    // arrived.
    const size_t before = MediaLogCapture::lines().size();
    std::lock_guard<std::mutex> lock(mutex_);
    all_.push_back({std::move(text), before});
    // The report is stored even when late, so a failing test can still show what arrived.
    if (closed_.load()) ++late_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const Report& r : all_) out.push_back(r.text);
    return out;
  }
  // Returns a copy, so the caller can walk it without the mutex while further reports come in.
  std::vector<Report> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return all_;
  }
  // From now on every report counts as late.
  void close() { closed_.store(true); }
  size_t late() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return late_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Report> all_;
  std::atomic<bool> closed_{false};
  size_t late_ = 0;
};

// Keeps the order of the records. A record without the id key gives an empty string, so the result
// has one entry per record.
std::vector<std::string> idsOf(const NqAudioDeviceRecordArray& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.value(kDevicePIdKey, std::string()));
  return ids;
}

bool has(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Threads of this process named like the monitor thread.
size_t monitorThreads() {
  size_t n = 0;
  // Linux keeps at most 15 characters of a thread name, so the constant is cut the same way:
  // "mervo_audio_device_dection" is compared as "mervo_audio_dev". Another thread whose name
  // starts with those 15 characters would be counted too.
  const std::string name = std::string(Obser::kMonitorThreadName).substr(0, 15);
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    // Stays empty if the thread ends between the directory listing and the read, so a vanished
    // thread is simply not counted.
    std::string line;
    std::getline(comm, line);
    n += line == name;
  }
  return n;
}

// A joined thread leaves the process's task list a moment after the join
// returns, so the count is awaited, up to a generous bound.
size_t monitorThreadsSettledAt(size_t expected) {
  // Up to 5000 sleeps of at least 1 ms, so about five seconds or more before giving up. It stops
  // early as soon as the count matches.
  for (int i = 0; i < 5000 && monitorThreads() != expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Counts afresh instead of returning a success flag, so a failed expectation shows the real
  // number of threads.
  return monitorThreads();
}

// HAL listener registrations left after replaying the operation log's adds
// and removals (only the observer registers listeners).
std::set<std::tuple<uint32_t, uint32_t, uint32_t>> listenersLeft(const pa::VirtualBackend& backend) {
  std::set<std::tuple<uint32_t, uint32_t, uint32_t>> left;
  for (const pa::HalCall& call : backend.operations()) {
    // The same triple that the observer keys its own registrations by. Because the result is a
    // set, adding one triple twice and removing it once leaves nothing, and removing a triple that
    // is not there has no effect.
    const auto key = std::make_tuple(call.object, call.address.mSelector, call.address.mScope);
    if (call.kind == pa::HalCallKind::AudioObjectAddPropertyListener) left.insert(key);
    if (call.kind == pa::HalCallKind::AudioObjectRemovePropertyListener) left.erase(key);
  }
  return left;
}

// Public members: the table's rows act on them.
class ObserverFixture : public testing::AudioLayerTest {
 public:
  void SetUp() override {
    AudioLayerTest::SetUp();
    loopback()->setPlayoutDeviceUid("");
    // Done before the observer exists, so the built-in microphone and speaker are in its first
    // lists and are not reported as added. Rows that compare the whole report list depend on this.
    addBuiltinDevices();
  }

  void TearDown() override {
    // The observer goes first, while the base fixture's backend and clock are still in place for
    // its destructor, which removes listeners and joins the monitor thread. If a test has already
    // destroyed it, this does nothing.
    observer_.reset();
    AudioLayerTest::TearDown();
  }

  // The blocks can only be set once the constructor has returned, so nothing that happens during
  // construction is recorded.
  void startObserver() {
    observer_ = std::make_unique<Obser>();
    // Each block captures its own shared pointer to the collector, not the fixture, so a call made
    // during or after the observer's destruction still has a live object to write to.
    observer_->setDeviceBlock([r = reports_](int32_t state, uint64_t type, const std::string& id) {
      r->add("device " + std::to_string(state) + " " + std::to_string(type) + " " + id);
    });
    observer_->setVolumeBlock([r = reports_](int32_t kind, uint64_t type, uint32_t device) {
      r->add("volume " + std::to_string(kind) + " " + std::to_string(type) + " " + std::to_string(device));
    });
    observer_->setDefaultDeviceBlock([r = reports_](uint64_t type, const std::string& last, const std::string& now) {
      r->add("default " + std::to_string(type) + " " + last + " " + now);
    });
  }




  std::vector<std::string> reports() const { return reports_->texts(); }

  MediaLogCapture log_;
  std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
  std::unique_ptr<Obser> observer_;
  // Free for a row's own use.
  pa::AudioObjectID deviceA_ = 0;
  pa::AudioObjectID deviceB_ = 0;
  // Log-line counts taken after each step of a row, so the expectation can check how they grew and
  // not just the final total.
  std::vector<size_t> counts_;
};

// One table entry. The functions get the fixture as an argument because they are plain lambdas
// outside the class, which is why its members are public.
struct ObserverRow {
  // Also becomes the test's name in GoogleTest, so it must be unique and made of letters, digits
  // and underscores.
  const char* name;
  // Before the observer starts (devices that are there at start-up).
  std::function<void(ObserverFixture&)> before;
  // Runs with the observer alive and its blocks set. It needs its own settle() only where one step
  // must be handled before the next.
  std::function<void(ObserverFixture&)> act;
  std::function<void(ObserverFixture&)> expect;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ObserverRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const ObserverRow& row, std::ostream* os) { *os << row.name; }

class ObserverTableTest : public ObserverFixture, public ::testing::WithParamInterface<ObserverRow> {};

TEST_P(ObserverTableTest, Row) {
  const ObserverRow& row = GetParam();
  if (row.before) row.before(*this);
  startObserver();
  // An ASSERT inside a row's lambda leaves only that lambda, so settle() and the expectations
  // still run after it fails.
  row.act(*this);
  // HAL changes are handled on the notification thread, and the expectations compare exact report
  // lists, so pending work has to be finished before they look.
  settle();
  row.expect(*this);
}

void nothing(ObserverFixture&) {}

// The loopback plays out to the default speaker, here a USB one.
void usbSpeakerAsDefaultBesideTheVirtualDevice(ObserverFixture& f) {
  f.deviceA_ = f.addUsbSpeaker("usb-spk");
  // Made the default before the observer starts, so the change is part of its initial state and
  // gives no "default" report.
  f.backend_->setDefaultDevice(false, f.deviceA_);
  f.deviceB_ = f.addVirtual();
}

void usbMicInUseByTheCaptureUnit(ObserverFixture& f) {
  f.deviceA_ = f.addUsbMic("usb-mic");
  // The unit is pointed at the device before the observer starts, so the observer finds it already
  // in use when it reads the start-up state.
  f.capture()->setAudioDeviceId("usb-mic");
}

const ObserverRow kRows[] = {
    {"UsbMicrophonePluggedIsReportedAddedOnceAndIsNewToTheNextCheck", nothing,
     [](ObserverFixture& f) { f.deviceA_ = f.addUsbMic("usb-mic"); },
     [](ObserverFixture& f) {
       // State 0 is added and type 0 is microphone. Comparing the whole list also proves that
       // plugging the device in caused no second report and no default change.
       EXPECT_EQ(f.reports(), std::vector<std::string>{"device 0 0 usb-mic"});
       EXPECT_EQ(MediaLogCapture::matching("[MAC] [AD] add in:usb-mic").size(), 1u);
       // The list accessors take no lock themselves, and the monitor thread may use the lists too,
       // so the reader holds the shared lock across both reads.
       std::shared_lock<std::shared_mutex> read(f.observer_->lock());
       EXPECT_TRUE(has(idsOf(f.observer_->inputDetectionArray()), "usb-mic"));
       // The clock has not moved, so no check has run. The device is in the detected list but not
       // yet in the list in use, and that difference is what makes it new to the next check.
       EXPECT_FALSE(has(idsOf(f.observer_->inputUsingArray()), "usb-mic"));
     }},
    {"UsbMicrophoneUnpluggedIsReportedRemoved", [](ObserverFixture& f) { f.deviceA_ = f.addUsbMic("usb-mic"); },
     [](ObserverFixture& f) { f.backend_->removeDevice(f.deviceA_); },
     [](ObserverFixture& f) {
       EXPECT_EQ(f.reports(), std::vector<std::string>{"device 1 0 usb-mic"});
       EXPECT_EQ(MediaLogCapture::matching("[MAC] [AD] remove in:usb-mic").size(), 1u);
       std::shared_lock<std::shared_mutex> read(f.observer_->lock());
       EXPECT_FALSE(has(idsOf(f.observer_->inputDetectionArray()), "usb-mic"));
     }},
    {"SpeakerPluggedIsReportedAddedAsOutput", nothing, [](ObserverFixture& f) { f.addUsbSpeaker("usb-spk"); },
     [](ObserverFixture& f) {
       EXPECT_EQ(f.reports(), std::vector<std::string>{"device 0 1 usb-spk"});
       EXPECT_EQ(MediaLogCapture::matching("[Mac] [AD] add out:usb-spk").size(), 1u);
     }},
    {"LoopbackPlayoutDeviceUnpluggedStopsThatPlayoutBeforeTheRemovalReport",
     usbSpeakerAsDefaultBesideTheVirtualDevice,
     [](ObserverFixture& f) {
       ASSERT_EQ(f.loopback()->Start(), 0);
       ASSERT_EQ(f.loopback()->getPlayoutDeviceUid(), "usb-spk");
       f.backend_->stepIo(3);
       ObserverFixture::settle();
       // Cleared after settle() and before the removal, so lines from starting the loopback are
       // gone and the positions compared below count from the unplug.
       MediaLogCapture::clear();
       f.backend_->removeDevice(f.deviceA_);
     },
     [](ObserverFixture& f) {
       const auto stopped = MediaLogCapture::matching("play device:usb-spk in abnormal status");
       ASSERT_EQ(stopped.size(), 1u);
       // Position of the stop line in the log. If it is at index 2, a report made after it must
       // have counted at least 3 lines, hence the strict comparison below.
       size_t stoppedAt = 0;
       const auto lines = MediaLogCapture::lines();
       while (stoppedAt < lines.size() && lines[stoppedAt].message.find("in abnormal status") == std::string::npos) {
         ++stoppedAt;
       }
       bool reported = false;
       for (const Report& r : f.reports_->all()) {
         // Other reports, such as a change of the default output, may also follow the unplug and
         // have no bearing on the order checked here.
         if (r.text != "device 1 1 usb-spk") continue;
         reported = true;
         EXPECT_GT(r.logLinesBefore, stoppedAt) << "reported before the loopback playout was stopped";
       }
       // Without this, a missing removal report would leave the loop with nothing to compare and
       // the row would pass.
       EXPECT_TRUE(reported);
     }},
    {"OtherSpeakerUnpluggedLeavesTheLoopbackPlayoutAlone",
     usbSpeakerAsDefaultBesideTheVirtualDevice,
     [](ObserverFixture& f) {
       ASSERT_EQ(f.loopback()->Start(), 0);
       ObserverFixture::settle();
       f.backend_->removeDevice(f.builtinSpk_);
     },
     [](ObserverFixture& f) {
       EXPECT_TRUE(MediaLogCapture::matching("in abnormal status").empty());
       EXPECT_TRUE(has(f.reports(), "device 1 1 builtin-spk"));
     }},
    {"ReplugOfTheCaptureUnitsDeviceSetsItsFlag",
     usbMicInUseByTheCaptureUnit,
     [](ObserverFixture& f) {
       f.backend_->removeDevice(f.deviceA_);
       // Lets the observer take in the list without the device first. If removal and return were
       // read as one change, the id could be present both before and after and no reappearance
       // would be seen.
       ObserverFixture::settle();
       // The device comes back under the same string id, which is what the unit was given.
       // deviceA_ still holds the numeric id from before the unplug.
       f.addUsbMic("usb-mic");
     },
     [](ObserverFixture& f) {
       EXPECT_TRUE(f.observer_->currentUsingInputDeviceIdMaybeChangedFlag());
       EXPECT_FALSE(f.observer_->currentUsingOutputDeviceIdMaybeChangedFlag());
       EXPECT_EQ(f.reports(), (std::vector<std::string>{"device 1 0 usb-mic", "device 0 0 usb-mic"}));
     }},
    {"UnplugOfTheCaptureUnitsDeviceLeavesItsFlag",
     usbMicInUseByTheCaptureUnit,
     [](ObserverFixture& f) { f.backend_->removeDevice(f.deviceA_); },
     [](ObserverFixture& f) { EXPECT_FALSE(f.observer_->currentUsingInputDeviceIdMaybeChangedFlag()); }},
    {"PlugOfAnotherMicrophoneLeavesTheFlag", nothing, [](ObserverFixture& f) { f.addUsbMic("usb-mic"); },
     [](ObserverFixture& f) { EXPECT_FALSE(f.observer_->currentUsingInputDeviceIdMaybeChangedFlag()); }},
    {"ReplugOfThePlayoutUnitsDeviceSetsItsFlag",
     [](ObserverFixture& f) {
       f.deviceA_ = f.addUsbSpeaker("usb-spk");
       f.player()->setAudioDeviceId("usb-spk");
     },
     [](ObserverFixture& f) {
       f.backend_->removeDevice(f.deviceA_);
       ObserverFixture::settle();
       // Checked half-way through to show that the flag comes from the reappearance and not from
       // the unplug.
       EXPECT_FALSE(f.observer_->currentUsingOutputDeviceIdMaybeChangedFlag());
       f.addUsbSpeaker("usb-spk");
     },
     [](ObserverFixture& f) {
       EXPECT_TRUE(f.observer_->currentUsingOutputDeviceIdMaybeChangedFlag());
       EXPECT_FALSE(f.observer_->currentUsingInputDeviceIdMaybeChangedFlag());
     }},
    {"DefaultOutputToTheVirtualDeviceUpdatesOutputDefaultWithoutAReport",
     [](ObserverFixture& f) { f.deviceB_ = f.addVirtual(); },
     [](ObserverFixture& f) { f.backend_->setDefaultDevice(false, f.deviceB_); },
     [](ObserverFixture& f) {
       // A virtual device as default output is kept from the block, yet the stored defaults below
       // and the log line do follow it.
       EXPECT_EQ(f.reports(), std::vector<std::string>{});
       EXPECT_EQ(MediaLogCapture::matching(std::string("[MAC] [AD] default_lastOutputId : builtin-spk default_newOutputId : ") +
                                           kVirtualUid)
                     .size(),
                 1u);
       std::shared_lock<std::shared_mutex> read(f.observer_->lock());
       EXPECT_EQ(f.observer_->OutputDefault().value(kDevicePIdKey, std::string()), kVirtualUid);
       EXPECT_EQ(f.observer_->LastOutputDefault().value(kDevicePIdKey, std::string()), "builtin-spk");
     }},
    {"DefaultOutputToASpeakerIsReported", [](ObserverFixture& f) { f.deviceA_ = f.addUsbSpeaker("usb-spk"); },
     [](ObserverFixture& f) { f.backend_->setDefaultDevice(false, f.deviceA_); },
     [](ObserverFixture& f) {
       // Type 1 is output here, followed by the previous id and then the new one.
       EXPECT_EQ(f.reports(), std::vector<std::string>{"default 1 builtin-spk usb-spk"});
       std::shared_lock<std::shared_mutex> read(f.observer_->lock());
       EXPECT_EQ(f.observer_->OutputDefault().value(kDevicePIdKey, std::string()), "usb-spk");
     }},
    {"DefaultInputChangeIsReportedWithThePreviousAndTheNewId",
     [](ObserverFixture& f) { f.deviceA_ = f.addUsbMic("usb-mic"); },
     [](ObserverFixture& f) { f.backend_->setDefaultDevice(true, f.deviceA_); },
     [](ObserverFixture& f) {
       EXPECT_EQ(f.reports(), std::vector<std::string>{"default 0 builtin-mic usb-mic"});
       EXPECT_EQ(
           MediaLogCapture::matching("[MAC] [AD] default_lastInputId : builtin-mic default_newInputId : usb-mic").size(),
           1u);
       std::shared_lock<std::shared_mutex> read(f.observer_->lock());
       EXPECT_EQ(f.observer_->InputDefault().value(kDevicePIdKey, std::string()), "usb-mic");
       EXPECT_EQ(f.observer_->LastInputDefault().value(kDevicePIdKey, std::string()), "builtin-mic");
     }},
    {"TenVolumeNotificationsLogTheFirstFifthAndNinthAndReportEveryOne", nothing,
     [](ObserverFixture& f) {
       for (int i = 0; i < 10; ++i) {
         // Each pass sets a different level, from 0.05 up to 0.50, so that every one is a real
         // change.
         f.backend_->setVolume(f.builtinMic_, pa::kAudioDevicePropertyScopeInput, pa::kAudioObjectPropertyElementMain,
                               0.05f * static_cast<float>(i + 1));
         // Inside the loop so that each notification has been handled before its log lines are
         // counted.
         ObserverFixture::settle();
         f.counts_.push_back(MediaLogCapture::matching(" Volume Change").size());
       }
     },
     [](ObserverFixture& f) {
       const std::string id = std::to_string(f.builtinMic_);
       EXPECT_EQ(f.reports(), std::vector<std::string>(10, "volume 3 0 " + id));
       EXPECT_EQ(MediaLogCapture::matching("[MAC] [AD] DeviceId:" + id + " Volume Change").size(), 3u);
       // Lines after each notification: the 1st, 5th and 9th are logged.
       EXPECT_EQ(f.counts_, (std::vector<size_t>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3}));
       // Notifications are counted whether or not they are logged. With one in four logged, the
       // lines come when the count stands at 0, 4 and 8, which are the first, fifth and ninth.
       EXPECT_EQ(f.observer_->volumeLogCount(), 10);
     }},
    {"VolumeCountWrapsAtTheLargestValue", nothing,
     [](ObserverFixture& f) {
       // Set before the volume changes, because the count is a plain integer that the listener
       // procedure also writes.
       f.observer_->setVolumeLogCount(std::numeric_limits<int64_t>::max());
       f.backend_->setVolume(f.builtinMic_, pa::kAudioDevicePropertyScopeInput, pa::kAudioObjectPropertyElementMain,
                             0.3f);
     },
     [](ObserverFixture& f) {
       // The count goes from the largest value back to 0, since adding one to it would be signed
       // overflow. The notification is still reported.
       EXPECT_EQ(f.observer_->volumeLogCount(), 0);
       EXPECT_EQ(f.reports().size(), 1u);
     }},
    {"VolumeListenerFollowsTheCaptureUnitToItsNewDevice",
     [](ObserverFixture& f) { f.deviceA_ = f.addUsbMic("usb-mic"); },
     [](ObserverFixture& f) {
       f.capture()->setAudioDeviceId("usb-mic");
       // The device the unit has just left. Its change must not be reported, so the expected list
       // holds only the second one.
       f.backend_->setVolume(f.builtinMic_, pa::kAudioDevicePropertyScopeInput, pa::kAudioObjectPropertyElementMain,
                             0.2f);
       f.backend_->setVolume(f.deviceA_, pa::kAudioDevicePropertyScopeInput, pa::kAudioObjectPropertyElementMain, 0.2f);
     },
     [](ObserverFixture& f) {
       EXPECT_EQ(f.reports(), std::vector<std::string>{"volume 3 0 " + std::to_string(f.deviceA_)});
       EXPECT_EQ(MediaLogCapture::matching("[MAC] [AD] ListenerEvent REMOVE").size(), 1u);
       EXPECT_EQ(MediaLogCapture::matching("[MAC] [AD] ListenerEvent ADD").size(), 1u);
     }},
    {"RateChangeOfADeviceNoUnitUsesChangesNothing",
     [](ObserverFixture& f) { f.deviceA_ = f.addUsbMic("usb-mic"); },
     [](ObserverFixture& f) {
       f.backend_->setNominalSampleRate(f.deviceA_, pa::kAudioObjectPropertyScopeGlobal, 44100);
       ObserverFixture::settle();
       // Called directly because no unit uses this device, so a listener may never bring its rate
       // change here. This tests the method's own decision to ignore it.
       f.observer_->updateDeviceSampleRate(f.deviceA_);
     },
     [](ObserverFixture& f) {
       EXPECT_FALSE(f.observer_->inputDeviceSampleRateChangedFlag());
       EXPECT_FALSE(f.observer_->outputDeviceSampleRateChangedFlag());
       EXPECT_TRUE(MediaLogCapture::matching("[MAC] [AD] Devices SampleRate change").empty());
     }},
    {"RateChangeOfTheCaptureDeviceSetsTheInputFlag", nothing,
     [](ObserverFixture& f) {
       f.backend_->setNominalSampleRate(f.builtinMic_, pa::kAudioObjectPropertyScopeGlobal, 44100);
     },
     [](ObserverFixture& f) {
       EXPECT_TRUE(f.observer_->inputDeviceSampleRateChangedFlag());
       EXPECT_FALSE(f.observer_->outputDeviceSampleRateChangedFlag());
       EXPECT_EQ(MediaLogCapture::matching("[MAC] [AD] Devices SampleRate change " + std::to_string(f.builtinMic_)).size(),
                 1u);
     }},
    {"RateChangeOfThePlayoutDeviceSetsTheOutputFlagOnceTheUnitWatchesIt", nothing,
     [](ObserverFixture& f) {
       // The row relies on starting playout to get a sample-rate listener onto the playout device;
       // start-up puts one on the capture device only.
       ASSERT_EQ(f.player()->startAudioPlay(), 0);
       f.backend_->setNominalSampleRate(f.builtinSpk_, pa::kAudioObjectPropertyScopeGlobal, 44100);
     },
     [](ObserverFixture& f) {
       EXPECT_TRUE(f.observer_->outputDeviceSampleRateChangedFlag());
       EXPECT_FALSE(f.observer_->inputDeviceSampleRateChangedFlag());
       f.player()->stopAudioPlay();
     }},
    {"RateChangeOfADeviceBothUnitsUseSetsOnlyTheOutputFlag",
     [](ObserverFixture& f) {
       f.deviceA_ = f.addVirtual();
       f.capture()->setAudioDeviceId(kVirtualUid);
       f.player()->setAudioDeviceId(kVirtualUid);
     },
     [](ObserverFixture& f) {
       ASSERT_EQ(f.player()->startAudioPlay(), 0);
       f.backend_->setNominalSampleRate(f.deviceA_, pa::kAudioObjectPropertyScopeGlobal, 44100);
     },
     [](ObserverFixture& f) {
       // The capture unit uses this device as well, but the output side takes precedence and the
       // input flag stays clear.
       EXPECT_TRUE(f.observer_->outputDeviceSampleRateChangedFlag());
       EXPECT_FALSE(f.observer_->inputDeviceSampleRateChangedFlag());
       f.player()->stopAudioPlay();
     }},
    {"ActiveNotificationWithEmptyUserInfoIsIgnored", nothing,
     [](ObserverFixture&) {
       // Posted once with an empty object and once with no user info at all; both forms must be
       // ignored.
       platform::foundation::NotificationCenter::defaultCenter().post(kMervoMacAudioActiveNotification,
                                                                      nlohmann::json::object());
       platform::foundation::NotificationCenter::defaultCenter().post(kMervoMacAudioActiveNotification);
     },
     [](ObserverFixture& f) { EXPECT_EQ(f.reports(), std::vector<std::string>{}); }},
    {"ActiveNotificationIsReportedAsActive", nothing,
     [](ObserverFixture&) {
       // No device called "usb-spk" is plugged in here: type and id are reported as given in the
       // notification, without a look at the device lists.
       platform::foundation::NotificationCenter::defaultCenter().post(
           kMervoMacAudioActiveNotification, nlohmann::json{{"audio_type", 1}, {"deviceId", "usb-spk"}});
     },
     [](ObserverFixture& f) { EXPECT_EQ(f.reports(), std::vector<std::string>{"device 2 1 usb-spk"}); }},
    {"CaptureStartIsReportedActive", nothing,
     [](ObserverFixture& f) {
       ASSERT_EQ(f.capture()->startAudioCapture(), 0);
       f.capture()->stopAudioCapture();
     },
     [](ObserverFixture& f) { EXPECT_EQ(f.reports(), std::vector<std::string>{"device 2 0 builtin-mic"}); }},
    {"TheCheckRunsOncePerSecondOfTheInstalledClockOnItsOwnThread", nothing,
     [](ObserverFixture& f) {
       EXPECT_EQ(monitorThreadsSettledAt(1), 1u);
       // 900 ms is short of the one-second interval, so no check may run. The next 100 ms reach it
       // exactly, and a further second gives the second check.
       f.clock_->advance(std::chrono::milliseconds(900));
       // The check runs on the monitor thread, so the count means something only after waiting for
       // that thread to catch up with the clock.
       f.observer_->waitForMonitorIdle();
       EXPECT_EQ(f.observer_->checkCount(), 0u);
       f.clock_->advance(std::chrono::milliseconds(100));
       f.observer_->waitForMonitorIdle();
       EXPECT_EQ(f.observer_->checkCount(), 1u);
       f.clock_->advance(std::chrono::seconds(1));
       f.observer_->waitForMonitorIdle();
     },
     [](ObserverFixture& f) {
       EXPECT_EQ(f.observer_->checkCount(), 2u);
       f.observer_.reset();
       EXPECT_EQ(monitorThreadsSettledAt(0), 0u);
     }},
    {"DestructionRemovesEveryListenerItInstalled",
     [](ObserverFixture& f) { f.deviceA_ = f.addUsbMic("usb-mic"); },
     [](ObserverFixture& f) {
       // Device listeners on the start-up capture device, then on the device
       // the unit moved to, and a sample-rate listener on the playout device.
       f.capture()->setAudioDeviceId("usb-mic");
       ASSERT_EQ(f.player()->startAudioPlay(), 0);
       // Makes sure there is something to remove; otherwise the empty result after destruction
       // would prove nothing.
       ASSERT_FALSE(listenersLeft(*f.backend_).empty());
       f.observer_.reset();
     },
     [](ObserverFixture& f) {
       const auto left = listenersLeft(*f.backend_);
       // GoogleTest evaluates the streamed values only when the expectation fails, and then the
       // set is not empty, so begin() can be dereferenced.
       EXPECT_TRUE(left.empty()) << left.size() << " registrations left, first on object "
                                 << std::get<0>(*left.begin());
       // The player outlives the observer here, so stopping it also runs the unit's side after the
       // observer is gone.
       f.player()->stopAudioPlay();
     }},
};

INSTANTIATE_TEST_SUITE_P(Observer, ObserverTableTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ObserverRow>& info) { return info.param.name; });

// Device changes, volume and rate notifications, device-active notices, unit
// rebuilds and clock steps keep coming from another thread while the
// observer is destroyed: nothing reaches it once its destructor returns.
TEST_F(ObserverFixture, DestructionWhileEventsArriveLetsNothingReachTheObserverAfterwards) {
  deviceA_ = addUsbMic("usb-mic");
  startObserver();
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread events([&] {
    // Numeric id of the microphone that comes and goes, or 0 while it is unplugged; one round adds
    // it and the next removes it.
    pa::AudioObjectID hot = 0;
    for (int i = 0; !stop.load(); ++i) {
      if (hot) {
        backend_->removeDevice(hot);
        hot = 0;
      } else {
        hot = addUsbMic("hot-mic");
      }
      // Read again in each round because the unit is moved to another device further down.
      const pa::AudioObjectID using_ = capture()->getUsingUintAudioDeviceId();
      backend_->setVolume(using_, pa::kAudioDevicePropertyScopeInput, pa::kAudioObjectPropertyElementMain,
                          (i % 2) ? 0.4f : 0.6f);
      backend_->setNominalSampleRate(using_, pa::kAudioObjectPropertyScopeGlobal, (i % 2) ? 44100 : 48000);
      backend_->setDefaultDevice(true, (i % 2) ? deviceA_ : builtinMic_);
      // Even rounds move the unit to "usb-mic" and odd rounds to "builtin-mic", so its device
      // listeners keep moving while the destructor may be removing them.
      capture()->setAudioDeviceId((i % 2) ? "builtin-mic" : "usb-mic");
      platform::foundation::NotificationCenter::defaultCenter().post(
          kMervoMacAudioActiveNotification, nlohmann::json{{"audio_type", 0}, {"deviceId", "usb-mic"}});
      // Two rounds make one check interval, so checks keep falling due among the other events.
      clock_->advance(std::chrono::milliseconds(500));
      rounds.fetch_add(1);
    }
  });
  while (rounds.load() < 20) std::this_thread::yield();
  observer_.reset();
  // Closed only after the destructor has returned: reports made while it is still running are
  // allowed, later ones are not.
  reports_->close();
  // The events must go on for 20 more rounds after this point, so that a listener or block left
  // behind would have the chance to be called.
  const int closedAt = rounds.load();
  while (rounds.load() < closedAt + 20) std::this_thread::yield();
  stop.store(true);
  // The thread uses the fixture and locals by reference, so it has to end before the checks and
  // before the test returns.
  events.join();
  settle();

  EXPECT_EQ(reports_->late(), 0u);
  // Shows that the blocks really were being called, without which a late count of zero would say
  // nothing.
  EXPECT_FALSE(reports_->all().empty());
  EXPECT_TRUE(listenersLeft(*backend_).empty());
  EXPECT_EQ(monitorThreadsSettledAt(0), 0u);
}

// A check that is under way when the observer goes (held at its first step,
// which reads the user's choice under the adapter lock) ends before the
// destructor returns, so it never runs on a destroyed observer.
TEST_F(ObserverFixture, CheckUnderWayAtDestructionEndsBeforeTheDestructorReturns) {
  startObserver();
  // Taken before the clock moves, so the first check cannot get past its first step until this is
  // released.
  std::unique_lock<std::mutex> adapter(NqMacAudioDeviceAdapte::lazyCreateLock());
  clock_->advance(Obser::kCheckInterval);
  while (observer_->checkCount() == 0) std::this_thread::yield();

  std::atomic<bool> entered{false};
  std::atomic<bool> returned{false};
  // The destructor needs a thread of its own: it waits for the check, and the check waits for the
  // lock held here, so calling it on this thread would deadlock.
  std::thread destroyer([&] {
    entered.store(true);
    observer_.reset();
    returned.store(true);
  });
  while (!entered.load()) std::this_thread::yield();
  // A destructor that does not wait for the check returns within these.
  for (int i = 0; i < 100000 && !returned.load(); ++i) std::this_thread::yield();
  // Must be read before the unlock, since afterwards the destructor is free to return. One that
  // waits for the check cannot have returned yet, however the threads are scheduled.
  const bool returnedDuringTheCheck = returned.load();
  // Has to come before the join, because the destroyer thread can finish only once the check gets
  // this lock.
  adapter.unlock();
  destroyer.join();

  EXPECT_FALSE(returnedDuringTheCheck);
  EXPECT_EQ(monitorThreadsSettledAt(0), 0u);
}

}  // namespace
}  // namespace mervo
