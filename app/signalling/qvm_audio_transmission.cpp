/*
 * Turns captured microphone PCM into length-prefixed Speex records and sends them over the meeting
 * socket. QvLocalAudioCallback hands accepted frames to QvMAudioTransmission, which queues them,
 * cuts the queue into fixed blocks and has each block encoded by QvMSpeexCodingProcess, a locked
 * wrapper round the Speex functions. Unfinished input stays in SpeexCodecHandle between calls, so
 * blocks form one stream and must arrive in order. A timer can send ready-made silence records
 * over the same link. When a dump directory is set, the coded audio is also decoded again and
 * saved once as PCM and WAV.
 */
#include "app/signalling/qvm_audio_transmission.h"

#include "app/core/network_ability.h"
#include "app/core/wall_clock.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qvim_socket_connection_object.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"

#include <speex/speex.h>

#include <QDebug>
#include <QDir>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace dispatch = platform::dispatch;

// --- Codec wrapper ---

struct SpeexCodecHandle {
  // Holds two wideband frames of 640 bytes. The encoder needs room for at least one frame, and the
  // decoder uses this size to cap the coded bytes it carries over.
  static constexpr size_t kPendingBytes = 1280;
  SpeexBits bits{};
  void* state = nullptr;
  // Bytes of 16-bit PCM in one frame: 320 samples make 640 bytes in wideband, 160 samples make 320
  // bytes in narrowband.
  size_t frameBytes = 0;
  std::array<uint8_t, kPendingBytes> pending{};
  // In an encoder this counts PCM bytes short of a full frame, in a decoder coded bytes not yet
  // decoded, so one handle serves one direction only.
  size_t pendingCount = 0;
};

namespace {

constexpr size_t kMaxFrameBytes = 200;      // what the packer may write for one frame
constexpr size_t kMaxRecordLength = 127;    // fits the length byte
constexpr size_t kMinDecodeBytes = 7;       // a length byte and the smallest frame worth decoding

const SpeexMode* modeFor(int wideband) {
  return speex_lib_get_mode(wideband ? SPEEX_MODEID_WB : SPEEX_MODEID_NB);
}

// Both directions share this, so destroy must match the init call that made the state. A null
// state is skipped, which lets the init functions release a half-built handle.
void freeHandle(SpeexCodecHandle* handle, void (*destroy)(void*)) {
  if (handle->state) destroy(handle->state);
  speex_bits_destroy(&handle->bits);
  delete handle;
}

}  // namespace

// The handle pointer is written only on success, so a caller that passes in a null pointer still
// holds null after a failure.
int SpeexEncodeInit(SpeexCodecHandle** handle, int wideband) {
  if (!handle) return kSpeexErrNoHandlePlace;
  auto* h = new (std::nothrow) SpeexCodecHandle();
  if (!h) return kSpeexErrNoMemory;
  speex_bits_init(&h->bits);
  h->state = speex_encoder_init(modeFor(wideband));
  if (!h->state) {
    freeHandle(h, speex_encoder_destroy);
    return kSpeexErrCodecState;
  }
  spx_int32_t frameSize = 0;
  const int rc = speex_encoder_ctl(h->state, SPEEX_GET_FRAME_SIZE, &frameSize);
  if (rc != 0) {
    freeHandle(h, speex_encoder_destroy);
    return rc;
  }
  h->frameBytes = static_cast<size_t>(frameSize) * sizeof(spx_int16_t);
  *handle = h;
  return kSpeexOk;
}

// The capacity argument is the room in out on entry and the bytes written on return. Output is a
// run of records, each a length byte followed by one coded frame; PCM that does not fill a frame
// waits for the next call.
int SpeexEncode(SpeexCodecHandle* handle, const uint8_t* pcm, size_t length, uint8_t* out, size_t* capacity,
                int quality) {
  if (!handle || !handle->state) return kSpeexErrNoHandle;
  if (speex_encoder_ctl(handle->state, SPEEX_SET_QUALITY, &quality) != 0) return kSpeexErrControl;
  const size_t room = *capacity;
  size_t written = 0;
  char frame[kMaxFrameBytes];
  // With 640-byte frames, 100 bytes pending and 1280 new ones, the first pass takes 540 and the
  // second 640, which leaves 100 bytes pending again.
  while (handle->pendingCount + length >= handle->frameBytes) {
    const size_t take = handle->frameBytes - handle->pendingCount;
    std::memcpy(handle->pending.data() + handle->pendingCount, pcm, take);
    pcm += take;
    length -= take;
    handle->pendingCount = handle->frameBytes;
    // Without the reset the packer would still hold the previous frame's bits and write them out
    // again.
    speex_bits_reset(&handle->bits);
    speex_encode_int(handle->state, reinterpret_cast<spx_int16_t*>(handle->pending.data()), &handle->bits);
    const auto n = static_cast<size_t>(speex_bits_write(&handle->bits, frame, static_cast<int>(kMaxFrameBytes)));
    // The equal case fails because the length byte needs room too: a 106-byte frame takes 107
    // bytes, so it fits when 107 are left but not when 106 are. On failure this frame and the rest
    // of the input are dropped, while records already written stay valid.
    if (written + n >= room) {
      handle->pendingCount = 0;
      *capacity = written;
      return kSpeexErrNoMemory;
    }
    out[written++] = static_cast<uint8_t>(n);
    std::memcpy(out + written, frame, n);
    written += n;
    handle->pendingCount = 0;
  }
  // The loop ended because the rest is smaller than a frame, so it always fits in pending.
  std::memcpy(handle->pending.data() + handle->pendingCount, pcm, length);
  handle->pendingCount += length;
  *capacity = written;
  return kSpeexOk;
}

int SpeexEncodeFini(SpeexCodecHandle* handle) {
  if (!handle) return kSpeexErrNoHandle;
  freeHandle(handle, speex_encoder_destroy);
  return kSpeexOk;
}

int SpeexDecodeInit(SpeexCodecHandle** handle, int wideband) {
  if (!handle) return kSpeexErrNoHandlePlace;
  auto* h = new (std::nothrow) SpeexCodecHandle();
  if (!h) return kSpeexErrNoMemory;
  speex_bits_init(&h->bits);
  h->state = speex_decoder_init(modeFor(wideband));
  if (!h->state) {
    freeHandle(h, speex_decoder_destroy);
    return kSpeexErrCodecState;
  }
  spx_int32_t frameSize = 0;
  if (speex_decoder_ctl(h->state, SPEEX_GET_FRAME_SIZE, &frameSize) != 0) {
    freeHandle(h, speex_decoder_destroy);
    return kSpeexErrControl;
  }
  h->frameBytes = static_cast<size_t>(frameSize) * sizeof(spx_int16_t);
  *handle = h;
  return kSpeexOk;
}

// Reads the records SpeexEncode produces, and input may be cut at any byte. Each record yields
// exactly frameBytes of PCM, and capacity is room on entry and bytes written on return.
int SpeexDecode(SpeexCodecHandle* handle, const uint8_t* coded, size_t length, uint8_t* out, size_t* capacity) {
  if (!handle || !handle->state) return kSpeexErrNoHandle;
  const size_t room = *capacity;
  *capacity = 0;
  // Pending bytes and the new input read as one stream.
  std::vector<uint8_t> work(handle->pending.begin(), handle->pending.begin() + handle->pendingCount);
  work.insert(work.end(), coded, coded + length);
  // Saves the undecoded tail for the next call. The cap matters only when the output is full,
  // since the other paths leave at most 127 bytes; whatever lies beyond the cap is lost.
  auto keepFrom = [&](size_t pos) {
    const size_t rest = std::min(work.size() - pos, SpeexCodecHandle::kPendingBytes);
    std::memcpy(handle->pending.data(), work.data() + pos, rest);
    handle->pendingCount = rest;
  };
  if (work.size() < kMinDecodeBytes) {
    keepFrom(0);
    return kSpeexOk;
  }
  size_t pos = 0;
  size_t written = 0;
  while (work.size() - pos >= kMinDecodeBytes) {
    const size_t n = work[pos];
    // A bad length means the record boundaries are lost, so pending bytes and the remaining input
    // are discarded instead of being decoded at a wrong offset. PCM from earlier records is still
    // reported.
    if (n == 0 || n > kMaxRecordLength) {
      handle->pendingCount = 0;
      *capacity = written;
      return kSpeexErrBadRecordLength;
    }
    // The record is not complete yet. With 150 bytes of 106-byte frames, the first record ends at
    // 107; the second would end at 214, so the last 43 bytes are kept.
    if (pos + 1 + n > work.size()) break;
    // Checked before the record is consumed, so it stays pending and can be decoded by a later
    // call that has more room.
    if (written + handle->frameBytes > room) {
      keepFrom(pos);
      *capacity = written;
      return kSpeexErrNoMemory;
    }
    speex_bits_read_from(&handle->bits, reinterpret_cast<char*>(work.data() + pos + 1), static_cast<int>(n));
    speex_decode_int(handle->state, &handle->bits, reinterpret_cast<spx_int16_t*>(out + written));
    written += handle->frameBytes;
    pos += 1 + n;
  }
  keepFrom(pos);
  *capacity = written;
  return kSpeexOk;
}

int SpeexDecodeFini(SpeexCodecHandle* handle) {
  if (!handle) return kSpeexErrNoHandle;
  freeHandle(handle, speex_decoder_destroy);
  return kSpeexOk;
}

// --- QvMSpeexCodingProcess ---

QvMSpeexCodingProcess::~QvMSpeexCodingProcess() {
  if (encoder_) SpeexEncodeFini(encoder_);
  if (decoder_) SpeexDecodeFini(decoder_);
}

void QvMSpeexCodingProcess::EncodeInit() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The member is cleared before the new init, so if that fails encoder_ is null and later encodes
  // return kSpeexErrNoHandle instead of using a freed handle.
  if (encoder_) SpeexEncodeFini(std::exchange(encoder_, nullptr));
  const int rc = SpeexEncodeInit(&encoder_, 1);
  if (rc != kSpeexOk) qWarning().noquote() << QStringLiteral("SpeexEncodeInit failed, error code is: %1").arg(rc);
}

void QvMSpeexCodingProcess::EncodeFini() {
  std::lock_guard<std::mutex> lock(mutex_);
  // With no live encoder this passes null, which comes back as kSpeexErrNoHandle and is only
  // logged.
  const int rc = SpeexEncodeFini(std::exchange(encoder_, nullptr));
  if (rc != kSpeexOk) qWarning().noquote() << QStringLiteral("SpeexEncodeFini failed, error code is: %1").arg(rc);
}

void QvMSpeexCodingProcess::DecodeInit() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (decoder_) SpeexDecodeFini(std::exchange(decoder_, nullptr));
  const int rc = SpeexDecodeInit(&decoder_, 1);
  if (rc != kSpeexOk) qWarning().noquote() << QStringLiteral("SpeexDecodeInit failed, error code is: %1").arg(rc);
}

void QvMSpeexCodingProcess::DecodeFini() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int rc = SpeexDecodeFini(std::exchange(decoder_, nullptr));
  if (rc != kSpeexOk) qWarning().noquote() << QStringLiteral("SpeexDecodeFini failed, error code is: %1").arg(rc);
}

int QvMSpeexCodingProcess::speexEncodeByBuffer(const uint8_t* pcm, size_t length, uint8_t* encodeBuffer,
                                               size_t capacity, size_t* written) {
  *written = 0;
  if (length == 0) return kSpeexOk;
  // The lock covers the whole encode, because the handle's pending bytes and codec state change
  // with each call and EncodeInit or EncodeFini may replace the handle.
  std::lock_guard<std::mutex> lock(mutex_);
  size_t bytes = capacity;
  const int rc = SpeexEncode(encoder_, pcm, length, encodeBuffer, &bytes, compressionRatio_.load());
  *written = rc == kSpeexErrNoHandle ? 0 : bytes;
  if (rc != kSpeexOk) qWarning().noquote() << QStringLiteral("SpeexEncode failed, error code is: %1").arg(rc);
  return rc;
}

int QvMSpeexCodingProcess::speexDecodeByBuffer(const uint8_t* coded, size_t length, uint8_t* decodeBuffer,
                                               size_t capacity, size_t* written) {
  *written = 0;
  if (length == 0) return kSpeexOk;
  std::lock_guard<std::mutex> lock(mutex_);
  size_t bytes = capacity;
  // The decoder exists only after DecodeInit; without it the call returns kSpeexErrNoHandle and
  // the written count stays zero.
  const int rc = SpeexDecode(decoder_, coded, length, decodeBuffer, &bytes);
  *written = rc == kSpeexErrNoHandle ? 0 : bytes;
  if (rc != kSpeexOk) qWarning().noquote() << QStringLiteral("SpeexDecode failed 5, error code is: %1").arg(rc);
  return rc;
}

// --- QvMAudioTransmission ---

namespace {

constexpr const char* kSilenceFrameHex =
    "3E9D019EA000007FFFFFFFFFFFDB6DB6DB6DB680003FFFFFFFFFFFEDB6DB6DB6DB40001FFFFFFFFFFFF6DB6DB6DB6DA0000FFFFF"
    "FFFFFFFB6DB6DB6DB6DC3B60ABABABABABABABABABAB0ABABABABABABABABABAB0ABABABABABABABABABAB0ABABABABABABABABA"
    "BAB7";
// 106 in decimal, the length byte emptyData() puts before each copy of the frame. It must equal
// the frame's byte count, or a reader would look for the next record at the wrong place.
constexpr uint8_t kSilenceRecordLength = 0x6A;

void transmissionConsole(const QString& text) { qInfo().noquote() << text; }

// Writes the whole buffer to a file that must not exist yet.
bool writeExclusive(const std::string& path, const char* data, size_t size, std::string* error) {
  // O_EXCL makes the open fail if the name is already taken, O_NOFOLLOW refuses a symbolic link,
  // and mode 0600 limits access to the owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < size) {
    // write may accept fewer bytes than asked, so the loop continues from what was done. An
    // interrupted call is simply repeated.
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

// Appends the low bytes of value, lowest first, as WAV headers need: 16000 is 0x3E80, so four
// bytes give 80 3E 00 00.
void putLe(QByteArray& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::shared_ptr<QvMAudioTransmission> QvMAudioTransmission::create() {
  // The socket is looked up once, so this transmission stays tied to it. The weak pointer keeps
  // the link from prolonging its life: once it is gone the state reads as closed and sends do
  // nothing.
  std::weak_ptr<QvIMSocketConnectionObject> weak = QvMeetingCrtRoomInfoMgr::shared().meetingSocket();
  Link link;
  link.connectionState = [weak] {
    auto socket = weak.lock();
    return socket ? socket->connectionState() : QvIMSocketConnectionObject::kReadyClosed;
  };
  link.sendBinary = [weak](const QByteArray& bytes) {
    if (auto socket = weak.lock()) socket->sendData(nlohmann::json::object(), true, bytes);
  };
  return createWithLink(std::move(link));
}

std::shared_ptr<QvMAudioTransmission> QvMAudioTransmission::createWithLink(Link link) {
  // Shared ownership is required, because startTimerWithEmptyData() relies on weak_from_this().
  return std::shared_ptr<QvMAudioTransmission>(new QvMAudioTransmission(std::move(link)));
}

QvMAudioTransmission::QvMAudioTransmission(Link link)
    : link_(std::move(link)),
      dumpParent_([] {
        // getenv returns null for an unset variable, which must not reach std::string. An empty
        // result turns the dump off.
        const char* dir = std::getenv(kDumpDirVariable);
        return dir ? std::string(dir) : std::string();
      }()),
      wallAnchorSeconds_(wallClockNowMs() / 1000),
      clockAnchor_(dispatch::currentClock()->now()) {
  speexCodingProcess_->setCurrentCompressionRatio(kQuality);
  speexCodingProcess_->EncodeInit();
  // Decoding is needed only to check the coded audio in the dump, so no decoder is created
  // otherwise.
  if (!dumpParent_.empty()) speexCodingProcess_->DecodeInit();
}

QvMAudioTransmission::~QvMAudioTransmission() {
  std::lock_guard<std::mutex> lock(timerMutex_);
  // The timer's handler holds only a weak pointer, so a tick that still arrives finds no object
  // and returns.
  if (timer_) timer_->cancel();
}

void QvMAudioTransmission::addAudioBuffer(const QByteArray& bytes) {
  // Audio that arrives while the socket is not open or the network is down is dropped, not queued
  // for later.
  if (link_.connectionState() != kSocketOpen || !NetworkAbility::sharedAbility().isNetworkConnected()) return;
  {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    bufferDataQueue_.append(bytes);
  }
  // Called after the lock is released, since transferAudioBuffer() takes the same non-recursive
  // mutex.
  transferAudioBuffer();
}

void QvMAudioTransmission::transferAudioBuffer() {
  // Whatever lies beyond a block stays for the next one.
  std::array<uint8_t, kBlockBytes> block;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(bufferMutex_);
      if (static_cast<size_t>(bufferDataQueue_.size()) < kBlockBytes) return;
      std::memcpy(block.data(), bufferDataQueue_.constData(), kBlockBytes);
      bufferDataQueue_.remove(0, static_cast<qsizetype>(kBlockBytes));
    }
    // Runs without bufferMutex_, because countBlock() locks it when a period ends and would
    // deadlock. It also lets other threads use the queue during encoding and sending.
    sendBlock(block.data());
    block.fill(0);
  }
}

void QvMAudioTransmission::sendBlock(const uint8_t* pcm) {
  // One buffer is reused for every block and has no lock of its own, so calls to sendBlock() must
  // not overlap.
  encodeArea_.fill(0);
  size_t written = 0;
  speexCodingProcess_->speexEncodeByBuffer(pcm, kBlockBytes, encodeArea_.data(), encodeArea_.size(), &written);
  countBlock();
  // The dump gets the very bytes that are about to be sent, so it shows the result of a full
  // encode and decode.
  if (!dumpParent_.empty()) decodeDataThenSaveFile(encodeArea_.data(), written);
  link_.sendBinary(QByteArray(reinterpret_cast<const char*>(encodeArea_.data()), static_cast<qsizetype>(written)));
}

void QvMAudioTransmission::countBlock() {
  const int64_t now = dateNow();
  // Periods are closed by the next block, not by a timer, so a pause in the audio makes a period
  // longer than kPeriodSeconds.
  if (now - currentTime_.load() < kPeriodSeconds) {
    audioSendCount_.fetch_add(1);
    return;
  }
  const int64_t last = audioSendCount_.load();
  lastAudioSendCount_.store(last);
  WdSDKFlowLogManager::sharedInstance().insertInfoLog("[mac-rtc][mac-audio]上一周期 上传音频次数：" +
                                                      std::to_string(last));
  // The block that closes the old period is the first of the new one. If 50 blocks were counted
  // and the next comes too late, 50 is reported and the count restarts at 1.
  audioSendCount_.store(1);
  currentTime_.store(now);
  SuccessBlock success;
  {
    // The callback is copied under the lock and called outside it, so it may itself call
    // setSuccessBlock() without deadlock.
    std::lock_guard<std::mutex> lock(bufferMutex_);
    success = successBlock_;
  }
  if (last > kSuccessThreshold && success) success();
}

void QvMAudioTransmission::startTimerWithEmptyData() {
  // Stops an earlier timer so that two never run side by side; this also discards queued
  // microphone audio.
  cancelTimer();
  auto timer = dispatch::createTimerSource(dispatch::createSerialQueue(kSilenceQueueLabel));
  // The zero start delay makes the first silence record due at once, and the following ones come
  // every kSilenceInterval.
  timer->setTimer(dispatch::Duration::zero(), kSilenceInterval, dispatch::Duration::zero());
  // The object owns the timer and the timer owns the handler, so a shared pointer captured here
  // would form a cycle and keep the object alive.
  std::weak_ptr<QvMAudioTransmission> weak = weak_from_this();
  timer->setEventHandler([weak] {
    dispatch::mainQueue()->async([weak] {
      auto self = weak.lock();
      if (!self) return;
      // The timer ends itself at the first tick that finds the socket not open, and nothing here
      // restarts it after a reconnect.
      if (self->link_.connectionState() != kSocketOpen) {
        self->cancelTimer();
        return;
      }
      self->link_.sendBinary(self->emptyData());
    });
  });
  timer->resume();
  std::lock_guard<std::mutex> lock(timerMutex_);
  timer_ = std::move(timer);
}

void QvMAudioTransmission::cancelTimer() {
  {
    std::lock_guard<std::mutex> lock(timerMutex_);
    if (timer_) timer_->cancel();
    timer_.reset();
  }
  // Taken only after timerMutex_ is released, so the two locks are never held together here and no
  // lock order arises.
  std::lock_guard<std::mutex> lock(bufferMutex_);
  // Overwrites the queued samples before the array is released.
  bufferDataQueue_.fill('\0');
  bufferDataQueue_.clear();
}

std::shared_ptr<dispatch::TimerSource> QvMAudioTransmission::timer() {
  std::lock_guard<std::mutex> lock(timerMutex_);
  return timer_;
}

const QByteArray& QvMAudioTransmission::emptyData() {
  // Built once on first use and not changed afterwards, so the returned reference can be read
  // without a lock for as long as the object lives.
  std::call_once(emptyDataOnce_, [this] {
    const QByteArray frame = QByteArray::fromHex(kSilenceFrameHex);
    emptyData_.reserve(static_cast<qsizetype>(kSilenceBlockBytes));
    // Two records, each a length byte and the frame, in the same layout SpeexEncode() writes, so a
    // receiver needs no special case for silence.
    for (int i = 0; i < 2; ++i) {
      emptyData_.append(static_cast<char>(kSilenceRecordLength));
      emptyData_.append(frame);
    }
  });
  return emptyData_;
}

void QvMAudioTransmission::onWebSocketDidConnect() {
  speexCodingProcess_->startEncode();
  std::lock_guard<std::mutex> lock(bufferMutex_);
  // Audio queued before the connection came up is stale and must not lead the new stream.
  bufferDataQueue_.clear();
}

void QvMAudioTransmission::endEncode() {
  auto coder = speexCodingProcess_;
  // The delayed task captures the coder and not this, so it does not reach through the
  // transmission when it runs.
  dispatch::mainQueue()->after(kEndEncodeDelay, [coder] { coder->endEncode(); });
}

void QvMAudioTransmission::decodeDataThenSaveFile(const uint8_t* data, size_t length) {
  // After the one dump has been attempted, further blocks return here and are not even decoded.
  if (!data || length == 0 || pcmFileCreated_.load()) return;
  decodeArea_.fill(0);
  size_t written = 0;
  speexCodingProcess_->speexDecodeByBuffer(data, length, decodeArea_.data(), decodeArea_.size(), &written);
  // The size is tested before appending, so the collection may pass the limit by one decoded
  // block. The next call then writes the files, and its own samples are not part of them.
  if (static_cast<size_t>(audioData_.size()) <= kDumpLimitBytes) {
    audioData_.append(reinterpret_cast<const char*>(decodeArea_.data()), static_cast<qsizetype>(written));
    return;
  }
  // Set before writing, so a failed write is not tried again with later audio.
  pcmFileCreated_.store(true);
  writeDumpFiles();
  audioData_.fill('\0');
  audioData_.clear();
}

void QvMAudioTransmission::writeDumpFiles() {
  // A fresh folder only this user can enter (mkdtemp makes it 0700).
  std::string pattern = dumpParent_ + "/corandel-audio-XXXXXX";
  // mkdtemp replaces the six X characters in place, which is why pattern is a writable string and
  // is read again afterwards for the real path.
  if (!::mkdtemp(pattern.data())) {
    transmissionConsole(QStringLiteral("写入文件失败：%1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return;
  }
  const std::string dir = pattern;
  const std::string pcmPath = dir + "/audio.pcm";
  const std::string partPath = pcmPath + ".part";
  std::string error;
  // Written aside and linked into place, so the name never shows half a file.
  bool ok = writeExclusive(partPath, audioData_.constData(), static_cast<size_t>(audioData_.size()), &error);
  // link fails if the target name exists, whereas rename would replace it. The part file is
  // removed afterwards in either case, and the data stays reachable under the final name.
  if (ok && ::link(partPath.c_str(), pcmPath.c_str()) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
  ::unlink(partPath.c_str());
  if (!ok) {
    transmissionConsole(QStringLiteral("写入文件失败：%1").arg(QString::fromStdString(error)));
    return;
  }
  transmissionConsole(QStringLiteral("成功写入文件：%1").arg(QString::fromStdString(pcmPath)));

  const std::string wavPath = dir + "/audio.wav";
  // Samples are two bytes wide, so an odd last byte is cut off: 641 becomes 640.
  const auto dataSize = static_cast<uint32_t>(audioData_.size()) & ~1u;
  QByteArray wav;
  wav.reserve(static_cast<qsizetype>(44 + dataSize));
  wav.append("RIFF");
  // The RIFF size leaves out the first 8 bytes of the file: the header is 44 bytes, so 36 of them
  // count. For 640 data bytes this is 676 and the whole file is 684 bytes.
  putLe(wav, dataSize + 36, 4);
  wav.append("WAVEfmt ");
  putLe(wav, 16, 4);
  // Format 1 is plain PCM, and the next value is the channel count, here mono.
  putLe(wav, 1, 2);
  putLe(wav, 1, 2);
  // Must match the wideband codec mode, which works at 16 kHz; another rate would play the dump at
  // the wrong speed.
  putLe(wav, 16000, 4);
  // Bytes per second: 16000 samples of 2 bytes in one channel. The two fields after it are the
  // bytes per sample frame and the bits per sample.
  putLe(wav, 32000, 4);
  putLe(wav, 2, 2);
  putLe(wav, 16, 2);
  wav.append("data");
  putLe(wav, dataSize, 4);
  wav.append(audioData_.constData(), static_cast<qsizetype>(dataSize));
  if (!writeExclusive(wavPath, wav.constData(), static_cast<size_t>(wav.size()), &error)) {
    transmissionConsole(QStringLiteral("写入文件失败：%1").arg(QString::fromStdString(error)));
    return;
  }
  transmissionConsole(QStringLiteral("成功生成WAV音频文件：%1").arg(QString::fromStdString(wavPath)));
  // Published only after both files are written, so dumpDirectory() does not name a folder whose
  // dump failed halfway.
  std::lock_guard<std::mutex> lock(dumpMutex_);
  dumpDirectory_ = dir;
}

int64_t QvMAudioTransmission::dateNow() const {
  // The wall clock is read once in the constructor and then advanced by the dispatch clock, so
  // later wall clock changes do not shift the counting periods. Fractions are cut: an anchor of
  // 1000 and 2.9 seconds elapsed give 1002.
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(dispatch::currentClock()->now() - clockAnchor_);
  return wallAnchorSeconds_ + elapsed.count();
}

void QvMAudioTransmission::setSuccessBlock(SuccessBlock block) {
  // Shares the queue's mutex, the same one countBlock() holds while it copies the callback.
  std::lock_guard<std::mutex> lock(bufferMutex_);
  successBlock_ = std::move(block);
}

QByteArray QvMAudioTransmission::bufferDataQueue() const {
  // Returns a snapshot; changes to the queue after the lock is released do not show in it.
  std::lock_guard<std::mutex> lock(bufferMutex_);
  return bufferDataQueue_;
}

std::string QvMAudioTransmission::dumpDirectory() const {
  std::lock_guard<std::mutex> lock(dumpMutex_);
  return dumpDirectory_;
}

// --- QvLocalAudioCallback ---

void QvLocalAudioCallback::onAudioFrame(int32_t kind, mervo::MERVOAudioFrame* frame, const char* userId) {
  // The remote mix names no user either: only the kind tells it from the
  // local microphone.
  if (kind != mervo::kMERVOAudioFramePreProcessedMic || userId != nullptr) return;
  if (!frame || !frame->data || frame->length == 0) return;
  // The local shared pointer keeps the transmission alive until addAudioBuffer() returns, even if
  // the manager lets go of it meanwhile.
  const std::shared_ptr<QvMAudioTransmission> transmission = QvMeetingCrtRoomInfoMgr::shared().audioTransmission();
  if (!transmission) return;
  // QByteArray copies the samples, so the frame's memory is not needed after this callback. Once a
  // block is full, encoding and sending run on the calling thread before the callback returns.
  transmission->addAudioBuffer(
      QByteArray(reinterpret_cast<const char*>(frame->data), static_cast<qsizetype>(frame->length)));
}
