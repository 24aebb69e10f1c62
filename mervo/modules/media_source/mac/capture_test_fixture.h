/*
 * Puts the shared capture object on a virtual audio backend and keeps a deep copy of each
 * delivered block for later inspection. SetUp installs the backend before a test body runs.
 * capture() then hooks the recorder onto the shared instance, and each delivery appends one record
 * under the recorder's mutex. TearDown destroys the shared instance first and drops the scoped
 * backend after it.
 */
#pragma once

// Test support: the shared capture object on a virtual audio backend whose
// I/O cycles the test steps, with every delivered record copied out.

#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "platform/audio/virtual_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo {
namespace testing {

struct CapturedRecord {
  std::vector<int16_t> samples;
  int32_t length = 0;
  uint32_t frames = 0;
  uint16_t reserved = 0;
  uint32_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t volume = 0;
};

class CaptureRecords {
 public:
  // The returned block holds a raw pointer to this recorder, so the recorder must outlive the
  // capture object that calls it.
  NqMacAudioCapture::AudioDataBlock block() {
    return [this](NqMacCaptureAudioData* data) {
      CapturedRecord record;
      // length is in bytes and a sample takes two, so a length of 960 copies 480 samples.
      record.samples.assign(data->data, data->data + data->length / 2);
      record.length = data->length;
      record.frames = data->frames;
      record.reserved = data->reserved;
      record.channels = data->channels;
      record.sampleRate = data->sampleRate;
      record.volume = data->volume;
      // The record is complete before the lock is taken, which keeps the samples copy out of the
      // locked section.
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(std::move(record));
    };
  }
  // Hands out a copy made under the lock, so a test can walk it while deliveries go on.
  std::vector<CapturedRecord> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

class VirtualCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = platform::audio::VirtualBackend::create();
    backend_->setPacing(platform::audio::VirtualBackend::Pacing::Test);
    scoped_ = std::make_unique<platform::audio::ScopedBackend>(backend_);
  }
  void TearDown() override {
    // Must come first: the shared instance still has a block that points into records_.
    NqMacAudioCapture::destroySharedIntance();
    scoped_.reset();
  }

  platform::audio::AudioObjectID addMicrophone(const std::string& uid, const std::string& name,
                                               platform::audio::UInt32 channels = 1, double rate = 48000,
                                               platform::audio::UInt32 transport =
                                                   platform::audio::kAudioDeviceTransportTypeBuiltIn,
                                               bool makeDefault = false) {
    const platform::audio::AudioObjectID id = backend_->addDevice(
        platform::audio::VirtualDeviceSpec::microphone(uid, name, channels, rate, transport));
    if (makeDefault) backend_->setDefaultDevice(true, id);
    return id;
  }

  // The shared instance with its data block on records_.
  std::shared_ptr<NqMacAudioCapture> capture() {
    std::shared_ptr<NqMacAudioCapture> shared = NqMacAudioCapture::sharedInstance();
    shared->setAudioDataBlock(records_.block());
    return shared;
  }

  // Unit calls of one kind in the operation log.
  size_t countCalls(platform::audio::HalCallKind kind) const {
    // Counts over the whole log as it stands; compare two readings to isolate one step.
    size_t n = 0;
    for (const platform::audio::HalCall& call : backend_->operations()) {
      if (call.kind == kind) ++n;
    }
    return n;
  }

  std::shared_ptr<platform::audio::VirtualBackend> backend_;
  std::unique_ptr<platform::audio::ScopedBackend> scoped_;
  CaptureRecords records_;
};

}  // namespace testing
}  // namespace mervo
