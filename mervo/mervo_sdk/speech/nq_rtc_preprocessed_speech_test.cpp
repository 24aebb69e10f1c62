// The transcription road of the SDK's side: speech that the engine hands
// to the pre-processed microphone (10 ms blocks of 48 kHz stereo) reaches
// the application's callback in the meeting client's format, 16 kHz mono,
// and a speech recogniser (pocketsphinx with a grammar of the sentence's
// words) understands it about as well as the same sentence resampled by sox.
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"

#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_cloud_impl_test_support.h"
#include "mervo/modules/core/testing/recording_room_manager.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/pre_processed_audio_source.h"
#include "platform/audio/backend.h"
#include "platform/audio/virtual_backend.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"
#include "tests/support/program.h"
#include "vesmo/testing/speech_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace preprocessed_speech_test {

namespace fs = std::filesystem;

constexpr const char* kSentence = "please open seven green windows before the morning train arrives";
constexpr const char* kModel = "/usr/share/pocketsphinx/model/en-us/en-us";
constexpr const char* kDictionary = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
constexpr uint32_t kBlockBytes = 1920;  // 10 ms of 48 kHz stereo
constexpr int kSafetyRounds = 3000;
constexpr int kPollMs = 10;

std::vector<std::string> wordsOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Words of the sentence found, in order, in the recogniser's answer.
size_t recognised(const std::string& answer) {
  const std::vector<std::string> reference = wordsOf(kSentence);
  const std::vector<std::string> heard = wordsOf(answer);
  std::vector<std::vector<size_t>> common(reference.size() + 1, std::vector<size_t>(heard.size() + 1, 0));
  for (size_t i = 1; i <= reference.size(); ++i)
    for (size_t j = 1; j <= heard.size(); ++j)
      common[i][j] = reference[i - 1] == heard[j - 1] ? common[i - 1][j - 1] + 1
                                                      : std::max(common[i - 1][j], common[i][j - 1]);
  return common[reference.size()][heard.size()];
}

void writeWav(const fs::path& file, const std::vector<int16_t>& samples, uint32_t rate, uint16_t channels) {
  std::ofstream out(file, std::ios::binary);
  const auto bytes = static_cast<uint32_t>(samples.size() * 2);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// 16-bit samples of a WAV file that sox wrote (the data chunk found by name).
std::vector<int16_t> readWav(const fs::path& file) {
  const std::string bytes = testsupport::readFileBytes(file);
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 2;
      std::vector<int16_t> samples(n);
      std::memcpy(samples.data(), bytes.data() + at + 8, n * 2);
      return samples;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

// The application's callback: every delivery as it came, with its thread.
class Transcriber : public NqRTCAudioFramePlayCallback {
 public:
  void onAudioFrame(int32_t kind, MERVOAudioFrame* frame, const char* userId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kind != kMERVOAudioFramePreProcessedMic || frame->length != 320 || userId != nullptr ||
        frame->sample_rate != 16000 || frame->channel != 1) {
      ++wrong_;
    }
    threads_.push_back(std::this_thread::get_id());
    stamps_.push_back(std::chrono::steady_clock::now());
    const auto* samples = reinterpret_cast<const int16_t*>(frame->data);
    samples_.insert(samples_.end(), samples, samples + frame->length / 2);
  }
  size_t samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_.size();
  }
  std::vector<int16_t> audio() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }
  size_t wrong() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wrong_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  std::vector<std::chrono::steady_clock::time_point> stamps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stamps_;
  }

 private:
  std::mutex mutex_;
  size_t wrong_ = 0;
  std::vector<std::thread::id> threads_;
  std::vector<std::chrono::steady_clock::time_point> stamps_;
  std::vector<int16_t> samples_;
};

class SpeechFacade : public testing::LoopFacade {
 public:
  explicit SpeechFacade(std::shared_ptr<testing::RecordingRoomManager> room)
      : LoopFacade([room] { return room; }) {
    setEntryIds("me", "r1");
    roomInstance();
    setRoomState(kRoomStateInRoom);
  }
  ~SpeechFacade() override { release(); }
  std::thread::id loopThread() { return msgLoop()->getThreadId(); }
};

class NqRTCPreProcessedSpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"espeak-ng", "sox", "pocketsphinx_continuous"}) {
      if (!testsupport::programOnPath(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    if (!fs::exists(kDictionary)) GTEST_SKIP() << "the pocketsphinx en-us model is not installed";
    ASSERT_TRUE(folder_.Make("preprocessed-speech"));
    audio_ = std::make_unique<platform::audio::ScopedBackend>(platform::audio::VirtualBackend::create());
    cameras_ = std::make_unique<platform::video::ScopedBackend>(platform::video::VirtualCameraBackend::create());
  }
  void TearDown() override {
    facade_.reset();
    cameras_.reset();
    audio_.reset();
  }

  // The recogniser's answer for a 16 kHz mono WAV file.
  std::string recognise(const fs::path& wav) {
    const fs::path grammar = folder_.path() / "words.jsgf";
    {
      std::ofstream out(grammar);
      out << "#JSGF V1.0;\ngrammar words;\npublic <utterance> = <word>+;\n<word> = ";
      const std::vector<std::string> words = wordsOf(kSentence);
      for (size_t i = 0; i < words.size(); ++i) out << (i ? " | " : "") << words[i];
      out << ";\n";
    }
    const fs::path answer = folder_.path() / (wav.stem().string() + ".txt");
    const int code = testsupport::runProgram({"sh", "-c",
                                              "pocketsphinx_continuous -infile '" + wav.string() + "' -hmm " + kModel +
                                                  " -dict " + kDictionary + " -jsgf '" + grammar.string() +
                                                  "' -logfn /dev/null > '" + answer.string() + "'"},
                                             folder_.path() / "pocketsphinx.log");
    EXPECT_EQ(code, 0);
    std::string text = testsupport::readFileBytes(answer);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
  }

  vesmo::test::TemporaryFolder folder_;
  std::unique_ptr<platform::audio::ScopedBackend> audio_;
  std::unique_ptr<platform::video::ScopedBackend> cameras_;
  std::unique_ptr<SpeechFacade> facade_;
};

TEST_F(NqRTCPreProcessedSpeechTest, SpeechReachesTheCallbackAt16kMonoAndIsRecognisedAsWellAsSoxResampling) {
  const fs::path spoken = folder_.path() / "spoken.wav";
  const fs::path engineRate = folder_.path() / "engine48k.wav";
  const fs::path direct = folder_.path() / "direct16k.wav";
  const fs::path log = folder_.path() / "tools.log";
  ASSERT_EQ(testsupport::runProgram({"espeak-ng", "-w", spoken.string(), kSentence}, log), 0);
  ASSERT_EQ(testsupport::runProgram({"sox", spoken.string(), "-r", "48000", "-c", "2", "-b", "16", engineRate.string()},
                                    log),
            0);
  ASSERT_EQ(testsupport::runProgram({"sox", spoken.string(), "-r", "16000", "-c", "1", "-b", "16", direct.string()}, log),
            0);
  const std::vector<int16_t> engine = readWav(engineRate);
  ASSERT_GT(engine.size(), 48000u * 2);

  // The engine's side: the speech in 10 ms blocks, then silence, made at
  // the microphone's pace. Like the engine's buffer, it says when more
  // blocks wait than one pull takes, since the source's timer runs late.
  auto source = std::dynamic_pointer_cast<PreProcessedAudioSource>(
      MediaRegistry::GetInstance().getPreProcessedMicAudioSource(makeMicAudioKey("me")));
  ASSERT_NE(source, nullptr);
  std::atomic<size_t> offset{0};
  std::atomic<bool> feeding{false};
  std::chrono::steady_clock::time_point fedFrom;
  size_t blocksFed = 0;
  source->SetPullDataCb([&](AudioFrame* frame, uint32_t* more) {
    *more = 0;
    if (!feeding.load()) {
      frame->length_ = 0;
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (blocksFed == 0) fedFrom = now;
    const size_t due = static_cast<size_t>((now - fedFrom) / std::chrono::milliseconds(10)) + 1;
    if (blocksFed >= due) {
      frame->length_ = 0;
      return;
    }
    ++blocksFed;
    *more = blocksFed < due ? 1 : 0;
    const size_t at = offset.load();
    const size_t samples = kBlockBytes / 2;
    std::memset(frame->data_, 0, kBlockBytes);
    if (at < engine.size()) std::memcpy(frame->data_, engine.data() + at, std::min(samples, engine.size() - at) * 2);
    offset.store(at + samples);
    frame->length_ = kBlockBytes;
  });

  auto room = std::make_shared<testing::RecordingRoomManager>();
  facade_ = std::make_unique<SpeechFacade>(room);
  facade_->startLocalAudio(MERVOAudioQuality(1));
  facade_->drain();
  Transcriber transcriber;
  MERVOAudioFrameFormat transcription;
  transcription.sample_rate = 16000;
  transcription.channel = 1;
  facade_->setLocalPreProcessedMicAudioFrameCallback(&transcriber, &transcription);
  facade_->drain();
  ASSERT_EQ(room->count("enableAudioProcessedFrameAcquisition"), 1u);
  (void)source->Start();
  feeding.store(true);
  // The speech and half a second of silence after it.
  const size_t wanted = engine.size() / 6 + 8000;
  for (int round = 0; round < kSafetyRounds && transcriber.samples() < wanted; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  feeding.store(false);
  (void)source->Stop();
  facade_->setLocalPreProcessedMicAudioFrameCallback(nullptr, nullptr);
  facade_->drain();
  source->RemovePullDataCb();

  EXPECT_EQ(transcriber.wrong(), 0u);
  const std::vector<std::thread::id> threads = transcriber.threads();
  ASSERT_FALSE(threads.empty());
  for (const std::thread::id& thread : threads) {
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_NE(thread, facade_->loopThread());
    EXPECT_EQ(thread, threads.front());
  }
  const auto stamps = transcriber.stamps();
  const double seconds = std::chrono::duration<double>(stamps.back() - stamps.front()).count();
  const double callsPerSecond = double(stamps.size() - 1) / seconds;
  EXPECT_NEAR(callsPerSecond, 100.0, 2.0);

  const fs::path delivered = folder_.path() / "delivered16k.wav";
  writeWav(delivered, transcriber.audio(), 16000, 1);
  const std::string fromDirect = recognise(direct);
  const std::string fromDelivered = recognise(delivered);
  const size_t directWords = recognised(fromDirect);
  const size_t deliveredWords = recognised(fromDelivered);
  std::printf("recognised words of 10: sox-resampled %zu (\"%s\"), delivered %zu (\"%s\"); %.1f calls/s\n",
              directWords, fromDirect.c_str(), deliveredWords, fromDelivered.c_str(), callsPerSecond);
  EXPECT_GE(deliveredWords, 8u);
  EXPECT_GE(deliveredWords + 1, directWords);
}

}  // namespace preprocessed_speech_test
}  // namespace mervo
