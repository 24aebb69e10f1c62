#include "mervo/modules/device_manager/mac/nq_mac_speaker_tester.h"

#include "mervo/modules/device_manager/mac/device_test_level.h"

#include <utility>

namespace mervo {

namespace pa = platform::audio;
namespace pd = platform::dispatch;

std::shared_ptr<NqMacSpeakerTester> NqMacSpeakerTester::create() {
  return std::shared_ptr<NqMacSpeakerTester>(new NqMacSpeakerTester());
}

NqMacSpeakerTester::NqMacSpeakerTester() : taskQueue_(pd::createSerialQueue(kTaskQueueLabel)) {}

NqMacSpeakerTester::~NqMacSpeakerTester() {
  std::lock_guard<std::mutex> lock(lock_);
  if (timer_) timer_->cancel();
  if (avplayer_) avplayer_->stop();
}

bool NqMacSpeakerTester::setPath(const std::string& path, pa::AVAudioPlayerError* error) {
  std::shared_ptr<pa::AVAudioPlayer> player = pa::AVAudioPlayer::createWithContentsOfFile(path, error);
  if (player) {
    player->setNumberOfLoops(kNumberOfLoops);
    player->setVolume(kPlayerVolume);
    player->setMeteringEnabled(true);
    player->setDelegate(weak_from_this());
    player->prepareToPlay();
  }
  std::lock_guard<std::mutex> lock(lock_);
  avplayer_ = std::move(player);
  return avplayer_ != nullptr;
}

int NqMacSpeakerTester::play(const std::string& uid) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!avplayer_) return -1;
  avplayer_->setCurrentDevice(uid);
  const bool started = avplayer_->play();
  if (started) {
    createTimer();
    timer_->resume();
  }
  running_ = started;
  // Playback that did not start is a failure: nothing would play and no
  // level would come.
  return started ? 0 : -1;
}

int NqMacSpeakerTester::stop() {
  std::lock_guard<std::mutex> lock(lock_);
  if (avplayer_) avplayer_->stop();
  if (timer_) timer_->cancel();
  running_ = false;
  return 0;
}

void NqMacSpeakerTester::clear() {
  if (running()) stop();
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (timer_) timer_->cancel();
    timer_.reset();
  }
  // A report that began before the cancel finishes before this returns (on
  // the queue itself the block runs inline).
  taskQueue_->sync([] {});
}

void NqMacSpeakerTester::createTimer() {
  if (timer_) {
    timer_->cancel();
    timer_.reset();
  }
  timer_ = pd::createTimerSource(taskQueue_);
  timer_->setTimer(pd::Duration::zero(), kLevelInterval, pd::Duration::zero());
  std::weak_ptr<NqMacSpeakerTester> weak = weak_from_this();
  timer_->setEventHandler([weak] {
    if (std::shared_ptr<NqMacSpeakerTester> self = weak.lock()) self->testPlayerVolume();
  });
}

void NqMacSpeakerTester::testPlayerVolume() {
  std::shared_ptr<pa::AVAudioPlayer> player;
  VolumeCallback callback;
  {
    std::lock_guard<std::mutex> lock(lock_);
    player = avplayer_;
    callback = volumeCallback_;
  }
  if (!player) return;
  player->updateMeters();
  const int level = deviceTestLevel(player->averagePowerForChannel(0));
  if (callback) callback(level);
}

void NqMacSpeakerTester::setVolumeCallback(VolumeCallback callback) {
  std::lock_guard<std::mutex> lock(lock_);
  volumeCallback_ = std::move(callback);
}

bool NqMacSpeakerTester::running() {
  std::lock_guard<std::mutex> lock(lock_);
  return running_;
}

std::shared_ptr<pa::AVAudioPlayer> NqMacSpeakerTester::avplayer() {
  std::lock_guard<std::mutex> lock(lock_);
  return avplayer_;
}

}  // namespace mervo
