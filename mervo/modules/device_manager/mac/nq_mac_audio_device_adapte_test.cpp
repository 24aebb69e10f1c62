#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"

#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/virtual_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace mervo {
namespace {

namespace pa = platform::audio;
using testing::MediaLogCapture;

class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = pa::VirtualBackend::create();
    backend_->setPacing(pa::VirtualBackend::Pacing::Test);
    scoped_ = std::make_unique<pa::ScopedBackend>(backend_);
    spk_ = backend_->addDevice(pa::VirtualDeviceSpec::speaker("spk", "Speaker"));
    other_ = backend_->addDevice(
        pa::VirtualDeviceSpec::speaker("other", "Other", 2, 48000, pa::kAudioDeviceTransportTypeUSB));
    backend_->setDefaultDevice(false, spk_);
    MacLoopbackAudioCapture::GetInstance()->setPlayoutDeviceUid("");
  }
  void TearDown() override {
    NqMacAudioDeviceAdapte::setOutputDeviceId("");
    NqMacAudioPlayer::destroySharedIntance();
    scoped_.reset();
  }
  static size_t lines(const std::string& text) {
    size_t n = 0;
    for (const auto& line : MediaLogCapture::lines()) n += line.message == text;
    return n;
  }

  MediaLogCapture log_;
  std::shared_ptr<pa::VirtualBackend> backend_;
  std::unique_ptr<pa::ScopedBackend> scoped_;
  pa::AudioObjectID spk_ = 0;
  pa::AudioObjectID other_ = 0;
};

TEST_F(AdapterTest, ChoiceIsRecordedAndPassedToPlayerAndLoopback) {
  auto player = NqMacAudioPlayer::sharedInstance();
  NqMacAudioDeviceAdapte::setOutputDeviceId("other");
  EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetOutputDeviceId(), "other");
  EXPECT_EQ(lines("[Mac] [AD] user set output deviceid:other"), 1u);
  EXPECT_EQ(player->getUsingUintAudioDeviceId(), other_);
  EXPECT_EQ(MacLoopbackAudioCapture::GetInstance()->playoutDeviceUid(), "other");
}

TEST_F(AdapterTest, EmptyChoiceFollowsTheSystemDefault) {
  auto player = NqMacAudioPlayer::sharedInstance();
  NqMacAudioDeviceAdapte::setOutputDeviceId("");
  EXPECT_EQ(lines("[Mac] [AD] user set output nil and current devices is equal to system, so no need to set"), 1u);
  EXPECT_EQ(MacLoopbackAudioCapture::GetInstance()->playoutDeviceUid(), "");

  NqMacAudioDeviceAdapte::setOutputDeviceId("other");
  NqMacAudioDeviceAdapte::setOutputDeviceId("");
  EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetOutputDeviceId(), "");
  EXPECT_EQ(player->getUsingUintAudioDeviceId(), spk_);
  EXPECT_EQ(MacLoopbackAudioCapture::GetInstance()->playoutDeviceUid(), "spk");
}

TEST_F(AdapterTest, PlayoutRestartRebuildsTheUnit) {
  auto player = NqMacAudioPlayer::sharedInstance();
  ASSERT_EQ(player->startAudioPlay(), 0);
  NqMacAudioDeviceAdapte::restartPlayoutOnly();
  EXPECT_EQ(lines("[Mac] [AU] player releaseDeviceAndRestart OUT"), 1u);
  EXPECT_TRUE(player->running());
  backend_->stepIo(1);
  EXPECT_EQ(backend_->played(spk_).frames(), 480u);
  EXPECT_EQ(player->stopAudioPlay(), 0);
}

TEST(LoopbackCaptureTest, VirtualDeviceUidDefaultsAndCanBeReplaced) {
  MacLoopbackAudioCapture* capture = MacLoopbackAudioCapture::GetInstance();
  EXPECT_EQ(capture->getVirtualDeviceUid(), "BlackHole2ch_UID_PELLISTER");
  capture->setVirtualDeviceUid("my-loopback");
  EXPECT_EQ(capture->getVirtualDeviceUid(), "my-loopback");
  capture->setVirtualDeviceUid(MacLoopbackAudioCapture::kDefaultVirtualDeviceUid);
}

}  // namespace
}  // namespace mervo
