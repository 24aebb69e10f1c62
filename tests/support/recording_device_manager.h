/*
 * Answers device queries from lists held in memory and logs each call on the way. The interface
 * methods go through record(), which stores the operation's name and arguments and returns the
 * result set for that name. The list and current-device getters then look up the kind and hand out
 * heap objects that own copies, so changing a list later leaves those already given out as they
 * were. These objects count in outstanding_ through a reference, so the manager must outlive them.
 */
#pragma once

// A recording stand-in of the SDK's device manager for the application's
// tests: device lists and current devices the test sets per SDK kind (0
// microphone, 1 speaker, 2 camera), every call kept with its arguments, and
// the results the test chooses. Safe from any thread. The collections and
// records it hands out count themselves, so a test sees each one released.

#include "mervo/mervo_sdk/include/nq_device_collection.h"
#include "mervo/mervo_sdk/include/nq_device_info.h"
#include "mervo/mervo_sdk/include/nq_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class RecordingDeviceManager : public mervo::NqDeviceManager {
 public:
  struct Device {
    std::string pid;
    std::string name;
    bool isDefault = false;
  };

  // --- what the test sets and reads ---

  // The list of a kind; a kind never set (or cleared with clearList) has no
  // collection at all.
  void setDevices(int32_t kind, std::vector<Device> devices) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty list is not the same as a cleared one: it gives a collection with count 0, where a
    // kind without an entry gives null.
    lists_[kind] = std::move(devices);
  }
  void clearList(int32_t kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    lists_.erase(kind);
  }
  // What getCurrentDevice gives; none: a null record.
  void setCurrent(int32_t kind, std::optional<Device> device) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_[kind] = std::move(device);
  }
  // The result of an operation; 0 unless set.
  void setResult(const std::string& operation, int32_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The key is the method's name as text, so the two overloads of startCameraDeviceTest share
    // one result.
    results_[operation] = result;
  }
  // A snapshot; calls made afterwards do not show up in it.
  std::vector<RecordedCall> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<RecordedCall> calls(const std::string& operation) const {
    std::vector<RecordedCall> found;
    // calls() returns a copy and has let go of the lock by now, so moving entries out of it leaves
    // calls_ untouched.
    for (RecordedCall& call : calls())
      if (call.operation == operation) found.push_back(std::move(call));
    return found;
  }
  void clearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  // Collections and records handed out and not yet released.
  int outstanding() const { return outstanding_.load(); }

  // --- the interface ---

  mervo::NqDeviceCollection* getDevicesList(int32_t type) override {
    // record() locks mutex_ itself and the mutex is not recursive, so it must run before the lock
    // below or the call would block on itself.
    record("getDevicesList", num(type));
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = lists_.find(type);
    if (found == lists_.end()) return nullptr;
    return new Collection(found->second, outstanding_);
  }
  int32_t setCurrentDevice(int32_t type, const char* deviceId) override {
    return record("setCurrentDevice", num(type), textOf(deviceId));
  }
  mervo::NqDeviceInfo* getCurrentDevice(int32_t type) override {
    record("getCurrentDevice", num(type));
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = current_.find(type);
    // No entry for the kind and an entry without a device both give null.
    if (found == current_.end() || !found->second) return nullptr;
    return new Info(*found->second, outstanding_);
  }
  int32_t setCurrentDeviceVolume(int32_t type, int32_t volume) override {
    return record("setCurrentDeviceVolume", num(type), num(volume));
  }
  // The volume comes from setResult and not from an earlier setCurrentDeviceVolume: after
  // setResult("getCurrentDeviceVolume", 40) this gives 40 whatever was set.
  int32_t getCurrentDeviceVolume(int32_t type) override { return record("getCurrentDeviceVolume", num(type)); }
  int32_t setCurrentDeviceMute(int32_t type, bool mute) override {
    return record("setCurrentDeviceMute", num(type), mute);
  }
  // Any result other than 0 reads as muted; unset means not muted.
  bool getCurrentDeviceMute(int32_t type) override { return record("getCurrentDeviceMute", num(type)) != 0; }
  int32_t startCameraDeviceTest(void* view) override {
    return record("startCameraDeviceTest", static_cast<const void*>(view));
  }
  int32_t startCameraDeviceTest(const mervo::MERVOVideoRenderFormat* format,
                                mervo::NqRTCVideoRenderCallback* callback) override {
    // Recorded under the same name as the overload above; two arguments instead of one tell them
    // apart.
    return record("startCameraDeviceTest", copyOf(format), static_cast<const void*>(callback));
  }
  int32_t stopCameraDeviceTest() override { return record("stopCameraDeviceTest"); }
  int32_t startMicDeviceTest(int32_t value) override { return record("startMicDeviceTest", num(value)); }
  int32_t stopMicDeviceTest() override { return record("stopMicDeviceTest"); }
  int32_t startSpeakerDeviceTest(const char* filePath) override {
    return record("startSpeakerDeviceTest", textOf(filePath));
  }
  int32_t stopSpeakerDeviceTest() override { return record("stopSpeakerDeviceTest"); }
  int32_t reservedOperation() override {
    record("reservedOperation");
    // Fixed, so setResult has no effect on this operation.
    return 1;
  }

 private:
  class Collection : public mervo::NqDeviceCollection {
   public:
    Collection(std::vector<Device> devices, std::atomic<int>& outstanding)
        : devices_(std::move(devices)), outstanding_(outstanding) {
      ++outstanding_;
    }
    int32_t getCount() override { return static_cast<int32_t>(devices_.size()); }
    const char* getDeviceName(uint32_t index) override {
      // An index out of range gives an empty text, not null. A pointer into the list is valid
      // until release().
      return index < devices_.size() ? devices_[index].name.c_str() : "";
    }
    const char* getDevicePID(uint32_t index) override {
      return index < devices_.size() ? devices_[index].pid.c_str() : "";
    }
    bool IsDefaultDevice(uint32_t index) override { return index < devices_.size() && devices_[index].isDefault; }
    void release() override {
      // Counted down first, because the reference is a member and is gone after the delete. The
      // object must come from new and must not be used after this call.
      --outstanding_;
      delete this;
    }

   private:
    std::vector<Device> devices_;
    std::atomic<int>& outstanding_;
  };

  class Info : public mervo::NqDeviceInfo {
   public:
    Info(Device device, std::atomic<int>& outstanding) : device_(std::move(device)), outstanding_(outstanding) {
      ++outstanding_;
    }
    const char* getDeviceName() override { return device_.name.c_str(); }
    const char* getDevicePID() override { return device_.pid.c_str(); }
    // A number here, where the collection's method of the same name gives a bool.
    int32_t IsDefaultDevice() override { return device_.isDefault ? 1 : 0; }
    void release() override {
      --outstanding_;
      delete this;
    }

   private:
    Device device_;
    std::atomic<int>& outstanding_;
  };

  // Integers of any width and enumerations are stored as int64_t, so a test reads them all with
  // number().
  template <typename T>
  static int64_t num(T value) {
    return static_cast<int64_t>(value);
  }
  template <typename... Args>
  int32_t record(const char* operation, Args&&... args) {
    // The arguments are packed before the lock is taken, which keeps the locked part short.
    RecordedCall call{operation, {}};
    (call.args.emplace_back(std::forward<Args>(args)), ...);
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    const auto found = results_.find(operation);
    return found != results_.end() ? found->second : 0;
  }

  // Guards the two maps of devices, the results and the calls. outstanding_ is atomic instead,
  // because release() runs without this lock.
  mutable std::mutex mutex_;
  std::map<int32_t, std::vector<Device>> lists_;
  std::map<int32_t, std::optional<Device>> current_;
  std::map<std::string, int32_t> results_;
  std::vector<RecordedCall> calls_;
  std::atomic<int> outstanding_{0};
};

}  // namespace testsupport
