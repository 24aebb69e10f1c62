// The transcription road end to end: this process is a meeting client on the
// real SDK and engine, entered into the reference RTC service in its Janus
// videoroom mode, its virtual microphone speaking a sentence. The
// pre-processed microphone frames (16 kHz mono) are what a recogniser
// understands about as well as the sentence itself, and the meeting app's
// receiver uploads them to the reference meeting service as Speex, one
// message per 40 ms.
#include "app/signalling/meeting_service_test_fixture.h"
#include "app/signalling/qvm_audio_transmission.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "mervo/modules/media_source/pre_processed_audio_source.h"
#include "platform/audio/backend.h"
#include "platform/audio/virtual_backend.h"
#include "platform/screen/backend.h"
#include "platform/screen/virtual_backend.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"
#include "tests/sdk/sdk_client_audio_scene.h"
#include "tests/support/program.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace sdk_transcription_janus_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kUserSig = "us-transcribe-7a14";
constexpr const char* kAppId = "ak-transcribe-2c60";
constexpr const char* kRoom = "room-89-transcribe";
constexpr const char* kUser = "alice";
constexpr const char* kMicrophone = "virtual-mic";
constexpr const char* kSpeaker = "virtual-speaker";
// Ten words the recogniser's en-us model knows well, each once.
constexpr const char* kSentence = "morning sunlight warms twelve golden pumpkins beside the river market";
constexpr size_t kWords = 10;
constexpr size_t kLeastRecognised = 8;
constexpr int kTranscriptionRate = 16000;
constexpr uint32_t kFrameBytes = 320;  // 10 ms of 16 kHz mono
constexpr size_t kFramesPerMessage = 4;  // the uploader's 40 ms blocks
// Frames the callback delivers before the speech starts, and after it.
constexpr size_t kLeadFrames = 100;
constexpr size_t kTailFrames = 150;
constexpr const char* kNoiseFloorGain = "0.003";
// Far below that floor (about 100 steps): what digital silence becomes.
constexpr int kSilentSample = 8;
constexpr const char* kModel = "/usr/share/pocketsphinx/model/en-us";
// Against a hang; nothing here is a measured duration.
constexpr int kBoundMs = 30000;

std::vector<std::string> wordsOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The words of `heard` in the sentence's order (longest common subsequence):
// a repeated or inserted word earns nothing.
size_t wordsRecognised(const std::vector<std::string>& said, const std::vector<std::string>& heard) {
  std::vector<std::vector<size_t>> best(said.size() + 1, std::vector<size_t>(heard.size() + 1, 0));
  for (size_t i = 1; i <= said.size(); ++i) {
    for (size_t j = 1; j <= heard.size(); ++j) {
      best[i][j] = said[i - 1] == heard[j - 1] ? best[i - 1][j - 1] + 1 : std::max(best[i - 1][j], best[i][j - 1]);
    }
  }
  return best[said.size()][heard.size()];
}

// The microphone's digital silence before and after the file it played
// goes: the recogniser then hears what it would from the file itself.
std::vector<int16_t> withoutSilentEnds(const std::vector<int16_t>& samples) {
  const auto audible = [](int16_t s) { return std::abs(static_cast<int>(s)) > kSilentSample; };
  const auto first = std::find_if(samples.begin(), samples.end(), audible);
  const auto last = std::find_if(samples.rbegin(), samples.rend(), audible);
  if (first == samples.end()) return {};
  return {first, last.base()};
}

bool writeMonoWav(const fs::path& path, const std::vector<int16_t>& samples, int rate) {
  std::string out = "RIFF";
  const auto le = [&out](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  le(36 + data, 4);
  out += "WAVEfmt ";
  le(16, 4), le(1, 2), le(1, 2), le(static_cast<uint32_t>(rate), 4), le(static_cast<uint32_t>(rate) * 2, 4), le(2, 2),
      le(16, 2);
  out += "data";
  le(data, 4);
  for (const int16_t s : samples) le(static_cast<uint16_t>(s), 2);
  std::ofstream file(path, std::ios::binary);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

// What every pre-processed frame was, and the meeting app's receiver beside.
class TranscriptionReceiver : public mervo::NqRTCAudioFramePlayCallback {
 public:
  void onAudioFrame(int32_t kind, mervo::MERVOAudioFrame* frame, const char* userId) override {
    char thread[16] = {};
    pthread_getname_np(pthread_self(), thread, sizeof thread);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stamps_.push_back(Clock::now());
      if (kind != mervo::kMERVOAudioFramePreProcessedMic) ++wrongKind_;
      if (userId != nullptr) ++withUser_;
      // The kernel keeps 15 characters of a thread's name.
      if (std::strncmp(thread, mervo::PreProcessedAudioSource::kThreadName, sizeof thread - 1) != 0) ++otherThread_;
      if (frame == nullptr || frame->length != kFrameBytes || frame->sample_rate != kTranscriptionRate ||
          frame->channel != 1) {
        ++wrongShape_;
      } else {
        const auto* pcm = reinterpret_cast<const int16_t*>(frame->data);
        samples_.insert(samples_.end(), pcm, pcm + kFrameBytes / 2);
      }
    }
    upload_.onAudioFrame(kind, frame, userId);
  }

  size_t calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stamps_.size();
  }
  // Calls per second between the first and the last call.
  double callsPerSecond() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stamps_.size() < 2) return 0;
    return static_cast<double>(stamps_.size() - 1) /
           std::chrono::duration<double>(stamps_.back() - stamps_.front()).count();
  }
  double seconds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stamps_.size() < 2 ? 0 : std::chrono::duration<double>(stamps_.back() - stamps_.front()).count();
  }
  std::vector<int16_t> samplesFrom(size_t frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t at = std::min(samples_.size(), frame * kFrameBytes / 2);
    return {samples_.begin() + static_cast<std::ptrdiff_t>(at), samples_.end()};
  }
  size_t wrongKind() { return locked(wrongKind_); }
  size_t withUser() { return locked(withUser_); }
  size_t otherThread() { return locked(otherThread_); }
  size_t wrongShape() { return locked(wrongShape_); }

 private:
  size_t locked(const size_t& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return value;
  }

  std::mutex mutex_;
  std::vector<Clock::time_point> stamps_;
  std::vector<int16_t> samples_;
  size_t wrongKind_ = 0;
  size_t withUser_ = 0;
  size_t otherThread_ = 0;
  size_t wrongShape_ = 0;
  QvLocalAudioCallback upload_;
};

class EntryCallback : public mervo::NqRTCCloudCallback {
 public:
  void onEnterRoom(int32_t result) override { entered_.store(result); }
  void onExitRoom(int32_t) override { exited_.store(true); }
  int32_t entered() const { return entered_.load(); }
  bool exited() const { return exited_.load(); }

 private:
  std::atomic<int32_t> entered_{0};
  std::atomic<bool> exited_{false};
};

class SdkTranscriptionJanusTest : public testsupport::MeetingServiceTest {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string skip = sdkaudio::skipReason();
    if (!skip.empty()) GTEST_SKIP() << skip;
    if (!testsupport::programOnPath("pocketsphinx_continuous") || !fs::is_directory(kModel))
      GTEST_SKIP() << "pocketsphinx and its en-us model are not installed (pocketsphinx, pocketsphinx-en-us)";
    MeetingServiceTest::SetUp();
    folder_ = std::make_unique<testsupport::TemporaryFolder>("corandel-sdk-transcription-janus");
    std::string noNetns;
    service_ = std::make_unique<sdkaudio::JanusRtcService>(dir() / "service", kAppId, kUserSig, &noNetns);
    if (!noNetns.empty()) GTEST_SKIP() << noNetns;
    ASSERT_TRUE(service_->running());
    service_->reset();

    audio_ = platform::audio::VirtualBackend::create();
    audio_->addDevice(platform::audio::VirtualDeviceSpec::microphone(kMicrophone, "Virtual Microphone"));
    audio_->addDevice(platform::audio::VirtualDeviceSpec::speaker(kSpeaker, "Virtual Speaker"));
    scopedAudio_ = std::make_unique<platform::audio::ScopedBackend>(audio_);
    auto cameras = platform::video::VirtualCameraBackend::create();
    cameras->addCamera(platform::video::VirtualCameraSpec::camera("virtual-camera", "Virtual Camera", {{640, 480}}));
    scopedCameras_ = std::make_unique<platform::video::ScopedBackend>(cameras);
    auto screens = platform::screen::VirtualScreenBackend::create();
    platform::screen::VirtualScreenSpec screen;
    screen.bounds = {{0, 0}, {1920, 1080}};
    screen.localizedName = "Virtual Screen";
    screens->addScreen(screen);
    scopedScreens_ = std::make_unique<platform::screen::ScopedBackend>(screens);
  }
  void TearDown() override {
    if (cloud_ != nullptr) {
      cloud_->removeCallback(&entry_);
      mervo::NqRTCCloudImpl::destroyInstance();
      cloud_ = nullptr;
    }
    scopedScreens_.reset();
    scopedCameras_.reset();
    scopedAudio_.reset();
    service_.reset();
    if (folder_) MeetingServiceTest::TearDown();
  }

  fs::path dir() const { return folder_->path(); }

  // pocketsphinx on a 16 kHz mono WAV with a grammar of the sentence's words:
  // how many of them it heard, in order; *heard the hypothesis.
  size_t recognise(const fs::path& wav, std::string* heard) {
    const fs::path grammar = dir() / "words.gram";
    std::string alternatives;
    for (const std::string& word : wordsOf(kSentence)) alternatives += (alternatives.empty() ? "" : " | ") + word;
    std::ofstream(grammar) << "#JSGF V1.0;\ngrammar words;\npublic <words> = ( " << alternatives << " )* ;\n";
    const std::string model = kModel;
    int code = -1;
    *heard = testsupport::programOutput({"pocketsphinx_continuous", "-infile", wav.string(), "-hmm", model + "/en-us",
                                         "-dict", model + "/cmudict-en-us.dict", "-jsgf", grammar.string(), "-logfn",
                                         "/dev/null"},
                                        &code);
    if (code != 0) return 0;
    return wordsRecognised(wordsOf(kSentence), wordsOf(*heard));
  }

  std::unique_ptr<testsupport::TemporaryFolder> folder_;
  std::unique_ptr<sdkaudio::JanusRtcService> service_;
  std::shared_ptr<platform::audio::VirtualBackend> audio_;
  std::unique_ptr<platform::audio::ScopedBackend> scopedAudio_;
  std::unique_ptr<platform::video::ScopedBackend> scopedCameras_;
  std::unique_ptr<platform::screen::ScopedBackend> scopedScreens_;
  mervo::NqRTCCloud* cloud_ = nullptr;
  EntryCallback entry_;
};

TEST_F(SdkTranscriptionJanusTest, SpokenSentenceIsDeliveredAt16kHzRecognisedAndUploadedAsSpeex) {
  // The sentence at the microphone's rate, and the same at 16 kHz for the
  // recogniser directly.
  const fs::path raw = dir() / "sentence-raw.wav";
  const fs::path atDevice = dir() / "microphone-48k.wav";
  const fs::path direct = dir() / "sentence-16k.wav";
  const fs::path log = dir() / "tools.log";
  ASSERT_EQ(testsupport::runProgram({"espeak-ng", "-v", "en-us", "-w", raw.string(), kSentence}, log), 0)
      << testsupport::readFileBytes(log);
  // A microphone is never digitally silent: the sentence (halved by sox's
  // mix, a speaking level below espeak-ng's near full scale), a second of
  // room before and after it, over a pink-noise floor about 50 dB down.
  // Speech that is the first sound after digital silence loses much of its
  // first half second in the processing's start-up.
  const fs::path padded = dir() / "sentence-padded.wav";
  const fs::path floor = dir() / "noise-floor.wav";
  ASSERT_EQ(testsupport::runProgram(
                {"sox", raw.string(), "-r", "48000", "-c", "1", "-b", "16", padded.string(), "pad", "1", "1"}, log),
            0)
      << testsupport::readFileBytes(log);
  const int paddedMs = sdkaudio::durationMs(testsupport::readMonoWav(padded));
  ASSERT_EQ(testsupport::runProgram({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", floor.string(), "synth",
                                     std::to_string(paddedMs / 1000.0), "pinknoise", "vol", kNoiseFloorGain},
                                    log),
            0)
      << testsupport::readFileBytes(log);
  ASSERT_EQ(testsupport::runProgram({"sox", "-m", padded.string(), floor.string(), atDevice.string()}, log), 0)
      << testsupport::readFileBytes(log);
  ASSERT_EQ(testsupport::runProgram({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", direct.string()}, log), 0)
      << testsupport::readFileBytes(log);
  const int speechMs = sdkaudio::durationMs(testsupport::readMonoWav(atDevice));
  ASSERT_GT(speechMs, 1000);

  // The meeting app's side: the meeting socket and its uploader.
  ASSERT_TRUE(connectMeetingSocket());
  auto upload = QvMAudioTransmission::create();
  QvMeetingCrtRoomInfoMgr::shared().setAudioTransmission(upload);

  cloud_ = mervo::NqRTCCloudImpl::getInstance();
  ASSERT_NE(cloud_, nullptr);
  cloud_->addCallback(&entry_);
  const fs::path logs = dir() / "sdk-logs";
  cloud_->setLogDirPath(logs.c_str());
  mervo::MERVOParamsExt params;
  params.strSdkAppId = kAppId;
  const std::string server = service_->baseUrl();
  params.serverAddress = server.c_str();
  params.userId = kUser;
  params.userSig = kUserSig;
  params.strRoomId = kRoom;
  cloud_->enterRoom(params, static_cast<mervo::MERVOAppScene>(0));
  ASSERT_TRUE(testsupport::waitUntil([&] { return entry_.entered() != 0; }, kBoundMs));
  ASSERT_GT(entry_.entered(), 0);
  cloud_->startLocalAudio(static_cast<mervo::MERVOAudioQuality>(0));
  // The microphone is published through Janus: its feed is in the room.
  const auto published = [&] {
    const nlohmann::json feeds = service_->call("GET", "media/feeds");
    const auto list = feeds.find("feeds");
    if (list == feeds.end() || !list->is_array()) return false;
    for (const nlohmann::json& feed : *list) {
      const auto user = feed.find("userId");
      if (user != feed.end() && user->is_string() && user->get<std::string>() == kUser) return true;
    }
    return false;
  };
  ASSERT_TRUE(testsupport::waitUntil(published, kBoundMs)) << service_->call("GET", "media/feeds").dump();

  TranscriptionReceiver receiver;
  mervo::MERVOAudioFrameFormat transcription;
  transcription.audio_format = 1;
  transcription.sample_rate = kTranscriptionRate;
  transcription.channel = 1;
  transcription.bit_depth = 16;
  ASSERT_EQ(cloud_->setLocalPreProcessedMicAudioFrameCallback(&receiver, &transcription), 0);
  ASSERT_TRUE(testsupport::waitUntil([&] { return receiver.calls() >= kLeadFrames; }, kBoundMs))
      << "no pre-processed frames";
  const size_t speechFrom = receiver.calls();
  ASSERT_TRUE(audio_->setInputWav(audio_->deviceId(kMicrophone), atDevice.string()));
  const size_t until = speechFrom + static_cast<size_t>(speechMs / 10) + kTailFrames;
  ASSERT_TRUE(testsupport::waitUntil([&] { return receiver.calls() >= until; }, kBoundMs));
  ASSERT_EQ(cloud_->setLocalPreProcessedMicAudioFrameCallback(nullptr, nullptr), 0);
  // A call under way when the callback went still counts.
  testsupport::waitUntil([] { return false; }, 50);
  const size_t calls = receiver.calls();
  const double rate = receiver.callsPerSecond();
  const double seconds = receiver.seconds();

  std::printf("[ figures  ] pre-processed microphone callback: %zu calls in %.2f s, %.2f a second\n", calls, seconds, rate);
  EXPECT_NEAR(rate, 100.0, 2.0);
  EXPECT_EQ(receiver.wrongShape(), 0u) << "frames other than 320 bytes of 16 kHz mono";
  EXPECT_EQ(receiver.wrongKind(), 0u);
  EXPECT_EQ(receiver.withUser(), 0u);
  EXPECT_EQ(receiver.otherThread(), 0u) << "frames off the pre-processed source's thread";

  // Recognised from what was delivered about as well as from the sentence.
  const fs::path delivered = dir() / "delivered-16k.wav";
  ASSERT_TRUE(writeMonoWav(delivered, withoutSilentEnds(receiver.samplesFrom(speechFrom)), kTranscriptionRate));
  std::string heardDirect;
  std::string heardDelivered;
  const size_t fromDirect = recognise(direct, &heardDirect);
  const size_t fromDelivered = recognise(delivered, &heardDelivered);
  std::printf("[ figures  ] words recognised of %zu: %zu from the sentence (\"%s\"), %zu from the delivered audio "
              "(\"%s\")\n",
              kWords, fromDirect, heardDirect.substr(0, heardDirect.find('\n')).c_str(), fromDelivered,
              heardDelivered.substr(0, heardDelivered.find('\n')).c_str());
  EXPECT_GE(fromDelivered + 1, fromDirect);
  EXPECT_GE(fromDelivered, kLeastRecognised);

  // Every 40 ms of it reached the meeting service as one Speex message.
  const int expected = static_cast<int>(calls / kFramesPerMessage);
  const auto messages = [&] {
    const auto all = server_->call("GET", "ws/connections");
    return all.empty() || !all.back().contains("binary_frames") || !all.back()["binary_frames"].is_number_integer()
               ? 0
               : all.back()["binary_frames"].get<int>();
  };
  EXPECT_TRUE(testsupport::waitUntil([&] { return messages() >= expected; }, kBoundMs));
  const int sent = messages();
  const double per10s = seconds > 0 ? sent * 10.0 / seconds : 0;
  std::printf("[ figures  ] %d Speex messages from %zu frames, %.1f per 10 s\n", sent, calls, per10s);
  EXPECT_NEAR(sent, expected, 1);
  EXPECT_NEAR(per10s, 250.0, 5.0);
  QvMeetingCrtRoomInfoMgr::shared().setAudioTransmission(nullptr);

  cloud_->exitRoom();
  EXPECT_TRUE(testsupport::waitUntil([&] { return entry_.exited(); }, kBoundMs));
  // Neither signature nor meeting token in the SDK's log files.
  ASSERT_TRUE(fs::is_directory(logs));
  for (const auto& file : fs::recursive_directory_iterator(logs)) {
    if (!file.is_regular_file()) continue;
    const std::string bytes = testsupport::readFileBytes(file.path());
    EXPECT_EQ(bytes.find(kUserSig), std::string::npos) << file.path();
    EXPECT_EQ(bytes.find(kToken), std::string::npos) << file.path();
  }
}

}  // namespace
}  // namespace sdk_transcription_janus_test
