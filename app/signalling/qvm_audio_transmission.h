#pragma once

#include "nq_rtc_audio_frame.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/timer_source.h"

#include <QByteArray>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QvIMSocketConnectionObject;

// --- Codec wrapper: PCM <-> length-prefixed Speex frames ---

struct SpeexCodecHandle;

constexpr int kSpeexOk = 0;
constexpr int kSpeexErrControl = 10106;
constexpr int kSpeexErrBadRecordLength = 10109;
constexpr int kSpeexErrNoHandle = 10111;
constexpr int kSpeexErrNoHandlePlace = 10112;
constexpr int kSpeexErrNoMemory = 10117;
constexpr int kSpeexErrCodecState = 10129;

int SpeexEncodeInit(SpeexCodecHandle** handle, int wideband);
// capacity: in the output area's size, out the bytes written.
int SpeexEncode(SpeexCodecHandle* handle, const uint8_t* pcm, size_t length, uint8_t* out, size_t* capacity,
                int quality);
int SpeexEncodeFini(SpeexCodecHandle* handle);
int SpeexDecodeInit(SpeexCodecHandle** handle, int wideband);
int SpeexDecode(SpeexCodecHandle* handle, const uint8_t* coded, size_t length, uint8_t* out, size_t* capacity);
int SpeexDecodeFini(SpeexCodecHandle* handle);

// A thread-safe coder over the wrapper: coding calls and the closing of the
// handles never overlap.
class QvMSpeexCodingProcess {
 public:
  static constexpr int kDefaultCompressionRatio = 7;

  QvMSpeexCodingProcess() = default;
  ~QvMSpeexCodingProcess();
  QvMSpeexCodingProcess(const QvMSpeexCodingProcess&) = delete;
  QvMSpeexCodingProcess& operator=(const QvMSpeexCodingProcess&) = delete;

  void EncodeInit();
  void startEncode() { EncodeInit(); }
  void EncodeFini();
  void endEncode() { EncodeFini(); }
  void DecodeInit();
  void DecodeFini();

  int compressionRatio() const { return compressionRatio_.load(); }
  void setCurrentCompressionRatio(int ratio) { compressionRatio_.store(ratio); }

  // Both return the wrapper's result code; *written is the byte count.
  int speexEncodeByBuffer(const uint8_t* pcm, size_t length, uint8_t* encodeBuffer, size_t capacity,
                          size_t* written);
  int speexDecodeByBuffer(const uint8_t* coded, size_t length, uint8_t* decodeBuffer, size_t capacity,
                          size_t* written);

 private:
  std::mutex mutex_;
  std::atomic<int> compressionRatio_{kDefaultCompressionRatio};
  SpeexCodecHandle* encoder_ = nullptr;
  SpeexCodecHandle* decoder_ = nullptr;
};

// --- The uploader ---

// Cuts the local microphone PCM (16 kHz mono 16-bit) into 40 ms blocks,
// codes each with Speex wideband and sends it as one binary message on the
// meeting WebSocket, counting blocks per 10 s period. Audio calls come from
// the SDK's audio thread, one frame at a time.
class QvMAudioTransmission : public std::enable_shared_from_this<QvMAudioTransmission> {
 public:
  using SuccessBlock = std::function<void()>;

  // Where blocks go: the meeting socket by default, a stand-in in tests.
  struct Link {
    std::function<int()> connectionState;
    std::function<void(const QByteArray&)> sendBinary;
  };

  static constexpr size_t kBlockBytes = 1280;  // 640 samples, 40 ms
  static constexpr size_t kEncodeAreaBytes = 240;
  static constexpr size_t kDecodeAreaBytes = 2048;
  static constexpr int kQuality = 10;
  static constexpr int kSocketOpen = 1;
  static constexpr int64_t kPeriodSeconds = 10;
  static constexpr int64_t kSuccessThreshold = 150;
  static constexpr size_t kSilenceBlockBytes = 214;
  static constexpr platform::dispatch::Duration kSilenceInterval = std::chrono::milliseconds(40);
  static constexpr platform::dispatch::Duration kEndEncodeDelay = std::chrono::seconds(1);
  static constexpr size_t kDumpLimitBytes = 512000;
  static constexpr const char* kSilenceQueueLabel = "qvm_audio_silence";
  // Names the folder under which a private dump folder is made; unset, the
  // user's voice is never written to disk.
  static constexpr const char* kDumpDirVariable = "CORANDEL_AUDIO_DUMP_DIR";

  // Takes the socket from the current room state.
  static std::shared_ptr<QvMAudioTransmission> create();
  static std::shared_ptr<QvMAudioTransmission> createWithLink(Link link);
  ~QvMAudioTransmission();
  QvMAudioTransmission(const QvMAudioTransmission&) = delete;
  QvMAudioTransmission& operator=(const QvMAudioTransmission&) = delete;

  void addAudioBuffer(const QByteArray& bytes);
  void transferAudioBuffer();
  void startTimerWithEmptyData();
  void cancelTimer();
  const QByteArray& emptyData();
  void onWebSocketDidConnect();
  void onWebSocketDisconnected() {}
  void onMyAudioStatusChanged() {}
  void endEncode();
  void decodeDataThenSaveFile(const uint8_t* data, size_t length);
  int64_t dateNow() const;

  int64_t audioSendCount() const { return audioSendCount_.load(); }
  int64_t lastAudioSendCount() const { return lastAudioSendCount_.load(); }
  void setLastAudioSendCount(int64_t value) { lastAudioSendCount_.store(value); }
  int64_t currentTime() const { return currentTime_.load(); }
  void setSuccessBlock(SuccessBlock block);
  // Bytes waiting to fill the next block.
  QByteArray bufferDataQueue() const;
  bool pcmFileCreated() const { return pcmFileCreated_.load(); }
  // The silence timer; none while it is stopped.
  std::shared_ptr<platform::dispatch::TimerSource> timer();
  // The private folder of the diagnostic dump; empty until its files exist.
  std::string dumpDirectory() const;
  const std::shared_ptr<QvMSpeexCodingProcess>& speexCodingProcess() const { return speexCodingProcess_; }

 private:
  explicit QvMAudioTransmission(Link link);
  void sendBlock(const uint8_t* pcm);
  void countBlock();
  void writeDumpFiles();

  const std::shared_ptr<QvMSpeexCodingProcess> speexCodingProcess_ = std::make_shared<QvMSpeexCodingProcess>();
  const Link link_;
  const std::string dumpParent_;  // empty: no dump
  // Turns the dispatch clock into whole seconds since 1970.
  const int64_t wallAnchorSeconds_;
  const platform::dispatch::TimePoint clockAnchor_;

  mutable std::mutex bufferMutex_;  // the audio thread and cancelTimer()
  QByteArray bufferDataQueue_;
  SuccessBlock successBlock_;

  // Audio thread only.
  std::array<uint8_t, kEncodeAreaBytes> encodeArea_{};
  std::array<uint8_t, kDecodeAreaBytes> decodeArea_{};
  QByteArray audioData_;
  std::string dumpDirectory_;

  std::atomic<int64_t> audioSendCount_{0};
  std::atomic<int64_t> lastAudioSendCount_{0};
  std::atomic<int64_t> currentTime_{0};
  std::atomic<bool> pcmFileCreated_{false};

  std::mutex timerMutex_;
  std::shared_ptr<platform::dispatch::TimerSource> timer_;
  std::once_flag emptyDataOnce_;
  QByteArray emptyData_;
  mutable std::mutex dumpMutex_;
};

// The SDK's receiver of the local pre-processed microphone audio: feeds
// every usable frame of that kind to the current uploader. Frames of any
// other kind, and frames that name a user, are not the local speech.
class QvLocalAudioCallback : public mervo::NqRTCAudioFramePlayCallback {
 public:
  void onAudioFrame(int32_t kind, mervo::MERVOAudioFrame* frame, const char* userId) override;
};
