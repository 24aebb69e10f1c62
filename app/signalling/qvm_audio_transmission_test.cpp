/*
 * Tests the path of microphone audio from the SDK's frame callback to the binary messages on the
 * socket, together with the Speex wrapper and the coder beneath it. PCM goes in mainly through the
 * receiver, which looks up the uploader registered with the room info manager; a recording link
 * then shows what was sent, and the uploader's buffer shows what is still waiting. The uploader
 * fixture runs on a manual clock with forced reachability, so periods, timer ticks and outages
 * happen where a test makes them. Expected results come from libspeex used directly, from a second
 * coder or from fixed sizes. The last case sends over the room's meeting socket and asks the
 * reference server what arrived.
 */
#include "app/signalling/qvm_audio_transmission.h"

#include "app/core/network_ability.h"
#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wall_clock.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qvim_socket_connection_object.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/reference_server.h"
#include "app/signalling/meeting_service_test_fixture.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>
#include <speex/speex.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

namespace dispatch = platform::dispatch;
using std::chrono::milliseconds;

// In bytes, not samples: 10 ms at 16 kHz is 160 samples of 2 bytes each, so four such frames fill
// one 1280-byte block.
constexpr size_t kFrame10Ms = 320;
// One 40 ms block is coded as two 20 ms Speex frames, each a length byte followed by 106 bytes: 2
// * (1 + 106) = 214.
constexpr size_t kMessageBytes = 214;
constexpr int kSampleRate = 16000;
// Wall time stays at this value for a whole test, so elapsed time can only come from the dispatch
// clock.
constexpr int64_t kWallNowMs = 1766116800000;

using testsupport::waitUntil;

// Reads in binary mode, since the dump tests compare sizes and contents byte for byte. A file that
// cannot be opened gives an empty string, which then fails the caller's size or text check.
std::string readTransmissionFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A voiced-like sound: a 140 Hz buzz with two formant-ish partials, slowly
// swelling, so a codec that keeps only noise cannot match it.
std::vector<int16_t> voiced(size_t samples, size_t offset = 0) {
  // The offset shifts the time axis, so a later stretch of the same sound can be made without a
  // jump in phase.
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i + offset) / kSampleRate;
    // Swings between 0.2 and 1.0, so the sound gets quieter but does not go silent.
    const double envelope = 0.6 + 0.4 * std::sin(2 * M_PI * 3 * t);
    const double v = 0.5 * std::sin(2 * M_PI * 140 * t) + 0.3 * std::sin(2 * M_PI * 700 * t) +
                     0.2 * std::sin(2 * M_PI * 1220 * t);
    // The partials' weights add up to 1.0 and the envelope peaks at 1.0, so a sample stays within
    // 9000 either way and the cast cannot overflow 16 bits.
    out[i] = static_cast<int16_t>(envelope * v * 9000);
  }
  return out;
}

// Makes a deep copy, so the result may outlive the vector. The size doubles because a sample takes
// two bytes.
QByteArray bytesOf(const std::vector<int16_t>& samples) {
  return QByteArray(reinterpret_cast<const char*>(samples.data()), static_cast<qsizetype>(samples.size() * 2));
}

// Decodes messages with libspeex alone: the receiving side's view.
std::vector<int16_t> decodeWithLibspeex(const std::vector<QByteArray>& messages) {
  // One decoder serves the whole list, because Speex carries state from frame to frame. The
  // messages must therefore be passed in the order they were sent, starting with the first.
  void* decoder = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<int16_t> pcm;
  // A wideband frame is 20 ms, which is 320 samples at 16 kHz.
  spx_int16_t frame[320];
  for (const QByteArray& message : messages) {
    qsizetype pos = 0;
    while (pos < message.size()) {
      // The cast to unsigned keeps a length byte above 127 from turning negative.
      const int n = static_cast<uint8_t>(message[pos]);
      speex_bits_read_from(&bits, const_cast<char*>(message.constData() + pos + 1), n);
      EXPECT_EQ(speex_decode_int(decoder, &bits, frame), 0);
      pcm.insert(pcm.end(), frame, frame + 320);
      // Steps over the length byte and its payload. In a 214-byte message the position goes 0,
      // 107, 214, which yields two frames, or 640 samples.
      pos += 1 + n;
    }
  }
  speex_bits_destroy(&bits);
  speex_decoder_destroy(decoder);
  return pcm;
}

double energy(const std::vector<int16_t>& x, size_t from, size_t count) {
  double sum = 0;
  for (size_t i = from; i < from + count; ++i) sum += static_cast<double>(x[i]) * x[i];
  return sum;
}

// Best normalised correlation of b against a over codec delays up to maxLag.
double bestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from, size_t count,
                       size_t maxLag) {
  // Starts at the lowest value a correlation can have. If b is all zeros at some lag, the division
  // gives NaN, which std::max drops in this argument order, so a silent b ends at -1 and fails the
  // caller's threshold.
  double best = -1;
  // Reads b up to index from + count + maxLag - 1, so b must be at least from + count + maxLag
  // samples long. Dividing by both energies makes the result independent of loudness, which is why
  // the caller checks the energy ratio separately.
  for (size_t lag = 0; lag <= maxLag; ++lag) {
    double ab = 0, bb = 0;
    for (size_t i = from; i < from + count; ++i) {
      ab += static_cast<double>(a[i]) * b[i + lag];
      bb += static_cast<double>(b[i + lag]) * b[i + lag];
    }
    best = std::max(best, ab / std::sqrt(energy(a, from, count) * bb));
  }
  return best;
}

// Gives each test an uploader whose link records messages instead of sending them. The link's
// callbacks capture the fixture, so an uploader and its timer must be stopped before the fixture's
// members go away.
class QvMAudioTransmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before makeUpload(), because the uploader fixes its wall-time anchor when it is
    // constructed.
    setWallClockForTesting([] { return kWallNowMs; });
    NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusReachableViaWiFiValue);
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
  }
  void TearDown() override {
    // The order matters: stop the timer first so that no further ticks are scheduled, then drop
    // the manager's reference and the fixture's own, and only then drain the main queue. The
    // process-wide overrides are lifted last.
    if (upload_) upload_->cancelTimer();
    QvMeetingCrtRoomInfoMgr::shared().setAudioTransmission(nullptr);
    upload_.reset();
    dispatch::runMainQueueUntilIdle();
    NetworkAbility::sharedAbility().setForcedStatusForTesting(std::nullopt);
    setWallClockForTesting({});
    // Done here and not in the dump test, so the variable is cleared even when an ASSERT leaves
    // that test early. Otherwise later uploaders would write dumps as well.
    unsetenv(QvMAudioTransmission::kDumpDirVariable);
  }

  // Replaces the previous uploader both in the fixture and in the manager, so a table row starts
  // with an empty buffer and fresh counters. The recorded messages are kept; a test that counts
  // them per row has to clear sent_ itself.
  std::shared_ptr<QvMAudioTransmission> makeUpload() {
    QvMAudioTransmission::Link link;
    link.connectionState = [this] { return state_.load(); };
    link.sendBinary = [this](const QByteArray& bytes) {
      // The silence timer can send from another thread while the test thread reads the list.
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(bytes);
    };
    upload_ = QvMAudioTransmission::createWithLink(std::move(link));
    QvMeetingCrtRoomInfoMgr::shared().setAudioTransmission(upload_);
    return upload_;
  }
  // Through the SDK-side receiver, as the audio thread does: by default a
  // frame of the local pre-processed microphone, which names no user.
  void feed(const QByteArray& bytes, int32_t kind = mervo::kMERVOAudioFramePreProcessedMic,
            const char* userId = nullptr) {
    // The frame only points into the byte array, so it is good for the length of this call and no
    // longer.
    mervo::MERVOAudioFrame frame;
    frame.data = reinterpret_cast<const uint8_t*>(bytes.constData());
    frame.length = static_cast<uint32_t>(bytes.size());
    receiver_.onAudioFrame(kind, &frame, userId);
  }
  size_t sentCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_.size();
  }
  // Returns a copy taken under the lock, so callers can walk it while more messages arrive.
  std::vector<QByteArray> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  void advance(dispatch::Duration by) { clock_->advance(by); }

  std::shared_ptr<dispatch::ManualClock> clock_ = std::make_shared<dispatch::ManualClock>();
  // Declared after clock_ because it is built from it, and ahead of upload_ so that the manual
  // clock is already in place when an uploader is made.
  dispatch::ScopedClock scopedClock_{clock_};
  std::atomic<int> state_{QvMAudioTransmission::kSocketOpen};
  QvLocalAudioCallback receiver_;
  std::shared_ptr<QvMAudioTransmission> upload_;
  // This mutex and the list below are declared after upload_ and so are destroyed before it.
  // TearDown has to release the uploader while they still exist.
  std::mutex mutex_;
  std::vector<QByteArray> sent_;
};

TEST_F(QvMAudioTransmissionTest, FourTenMsFramesMakeOneSpeexMessageThatDecodesBackToTheVoice) {
  makeUpload();
  const std::vector<int16_t> voice = voiced(kSampleRate);  // 1 s: 25 blocks
  const QByteArray pcm = bytesOf(voice);
  // Three frames make 960 bytes, 320 short of a block.
  for (int i = 0; i < 3; ++i) feed(pcm.mid(i * kFrame10Ms, kFrame10Ms));
  EXPECT_EQ(sentCount(), 0u) << "three frames are 30 ms, less than a block";
  feed(pcm.mid(3 * kFrame10Ms, kFrame10Ms));
  ASSERT_EQ(sentCount(), 1u);
  const QByteArray first = sent()[0];
  ASSERT_EQ(first.size(), static_cast<qsizetype>(kMessageBytes));
  // 0x6A is 106, the length of the first record. The second record's length byte follows at 1 +
  // 106 = 107.
  EXPECT_EQ(static_cast<uint8_t>(first[0]), 0x6A);
  EXPECT_EQ(static_cast<uint8_t>(first[107]), 0x6A);

  // Feeds the rest of the second: 32000 bytes in total are exactly 25 blocks of 1280, so no tail
  // is left unsent and the decoded length can equal the input length.
  for (qsizetype pos = 4 * kFrame10Ms; pos < pcm.size(); pos += kFrame10Ms) feed(pcm.mid(pos, kFrame10Ms));
  const auto messages = sent();
  ASSERT_EQ(messages.size(), 25u);
  for (const QByteArray& m : messages) EXPECT_EQ(m.size(), static_cast<qsizetype>(kMessageBytes));
  const std::vector<int16_t> decoded = decodeWithLibspeex(messages);
  ASSERT_EQ(decoded.size(), voice.size());
  // Past the codec's start-up, compare a 0.5 s stretch.
  constexpr size_t kFrom = 3200, kCount = 8000, kMaxLag = 800;
  // Guards the loudness, which the correlation below cannot see. The window starts 0.2 s in, and
  // with the largest lag of 50 ms it ends at sample 3200 + 8000 + 800 = 12000, inside the 16000
  // decoded.
  const double ratio = energy(decoded, kFrom, kCount) / energy(voice, kFrom, kCount);
  EXPECT_GT(ratio, 0.5);
  EXPECT_LT(ratio, 2.0);
  EXPECT_GT(bestCorrelation(voice, decoded, kFrom, kCount, kMaxLag), 0.8);
}

TEST_F(QvMAudioTransmissionTest, ReceiverTakesOnlyTheLocalPreProcessedMicrophone) {
  using mervo::kMERVOAudioFrameMicrophone;
  using mervo::kMERVOAudioFramePreProcessedMic;
  struct Row {
    const char* name;
    size_t bytes;
    int32_t kind;
    const char* userId;
    // Bytes expected in the uploader's buffer afterwards. A 320-byte frame is less than a block,
    // so an accepted one stays there where it can be seen.
    size_t buffered;
  };
  const Row rows[] = {
      {"pre-processed microphone frame is taken", kFrame10Ms, kMERVOAudioFramePreProcessedMic, nullptr, kFrame10Ms},
      {"raw microphone frame is ignored", kFrame10Ms, kMERVOAudioFrameMicrophone, nullptr, 0},
      {"screen audio frame is ignored", kFrame10Ms, mervo::kMERVOAudioFrameScreen, nullptr, 0},
      {"remote mix, which names no user, is ignored", kFrame10Ms, mervo::kMERVOAudioFrameRemoteMix, nullptr, 0},
      {"pre-processed screen frame is ignored", kFrame10Ms, mervo::kMERVOAudioFramePreProcessedScreen, nullptr, 0},
      {"frame that names a user is ignored", kFrame10Ms, kMERVOAudioFramePreProcessedMic, "remote-user", 0},
      {"remote user's microphone frame is ignored", kFrame10Ms, kMERVOAudioFrameMicrophone, "remote-user", 0},
      {"empty frame is ignored", 0, kMERVOAudioFramePreProcessedMic, nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    makeUpload();
    feed(QByteArray(static_cast<qsizetype>(row.bytes), '\x11'), row.kind, row.userId);
    EXPECT_EQ(static_cast<size_t>(upload_->bufferDataQueue().size()), row.buffered);
  }
  {
    SCOPED_TRACE("frame without data is ignored");
    makeUpload();
    // Has a length but no data pointer, unlike the empty row above, whose pointer is set and whose
    // length is 0. The second call passes no frame at all.
    mervo::MERVOAudioFrame frame;
    frame.length = kFrame10Ms;
    receiver_.onAudioFrame(kMERVOAudioFramePreProcessedMic, &frame, nullptr);
    receiver_.onAudioFrame(kMERVOAudioFramePreProcessedMic, nullptr, nullptr);
    EXPECT_EQ(upload_->bufferDataQueue().size(), 0);
  }
  // With nothing registered the receiver finds no uploader, and the feed below only has to return
  // without crashing.
  QvMeetingCrtRoomInfoMgr::shared().setAudioTransmission(nullptr);
  feed(QByteArray(kFrame10Ms, '\x11'));  // no uploader: nothing happens
}

TEST_F(QvMAudioTransmissionTest, BytesBeyondABlockWaitForTheNextOne) {
  struct Row {
    const char* name;
    size_t frameBytes;
  };
  const Row rows[] = {
      {"odd small frames", 333},     {"just under a block", 1279}, {"just over a block", 1281},
      {"two blocks and some", 2600}, {"tiny frames", 7},           {"even 10 ms frames", 320},
  };
  // 20000 bytes are 15 whole blocks (19200) and a tail of 800, so each row ends with bytes still
  // pending, however the stream was cut.
  constexpr size_t kTotal = 20000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.clear();
    }
    makeUpload();
    const QByteArray pcm = bytesOf(voiced(kTotal / 2));
    size_t in = 0;
    while (in < kTotal) {
      // Shortens the last frame so that the feed ends exactly at kTotal. With frames of 333 bytes,
      // 60 full ones make 19980 and the last carries 20.
      const size_t n = std::min(row.frameBytes, kTotal - in);
      feed(pcm.mid(static_cast<qsizetype>(in), static_cast<qsizetype>(n)));
      in += n;
    }
    const size_t pending = static_cast<size_t>(upload_->bufferDataQueue().size());
    // Conservation check: each byte fed is either in a sent block or still waiting.
    EXPECT_EQ(in, sentCount() * QvMAudioTransmission::kBlockBytes + pending);
    EXPECT_LT(pending, QvMAudioTransmission::kBlockBytes);
    EXPECT_EQ(upload_->bufferDataQueue(), pcm.right(static_cast<qsizetype>(pending)));
    // The same stream cut into exact blocks codes to the same messages: nothing lost or repeated.
    QvMSpeexCodingProcess reference;
    // Without this the coder would stay at its default of 7 and its messages would differ from the
    // uploader's.
    reference.setCurrentCompressionRatio(QvMAudioTransmission::kQuality);
    reference.EncodeInit();
    const auto messages = sent();
    for (size_t b = 0; b < messages.size(); ++b) {
      uint8_t area[QvMAudioTransmission::kEncodeAreaBytes] = {};
      size_t written = 0;
      // The blocks must be coded in stream order with one encoder, since its state runs on from
      // block to block. For the same reason the first mismatch stops the test.
      reference.speexEncodeByBuffer(reinterpret_cast<const uint8_t*>(pcm.constData()) + b * 1280, 1280, area,
                                    sizeof(area), &written);
      ASSERT_EQ(messages[b], QByteArray(reinterpret_cast<const char*>(area), static_cast<qsizetype>(written)))
          << "block " << b;
    }
  }
}

TEST_F(QvMAudioTransmissionTest, PeriodCountDecidesTheSuccessCallback) {
  struct Row {
    const char* name;
    int blocks;
    milliseconds spacing;
    int successRuns;
  };
  // In each row the last block falls inside the 10 s period: 249 * 40 = 9960 ms, 150 * 66 = 9900,
  // 149 * 66 = 9834 and 59 * 160 = 9440. The middle rows sit on either side of the threshold,
  // which 150 must not pass and 151 must.
  const Row rows[] = {
      {"25 blocks a second for 10 s", 250, milliseconds(40), 1},
      {"151 blocks are enough", 151, milliseconds(66), 1},
      {"150 blocks are not", 150, milliseconds(66), 0},
      {"a starved feed leaves the warning count", 60, milliseconds(160), 0},
  };
  const QByteArray block(static_cast<qsizetype>(QvMAudioTransmission::kBlockBytes), '\x05');
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.clear();
    }
    makeUpload();
    int successRuns = 0;
    upload_->setSuccessBlock([&] { ++successRuns; });
    const auto start = clock_->now();
    for (int i = 0; i < row.blocks; ++i) {
      // Aims at an absolute time counted from the start, so the spacing does not depend on how far
      // the clock has already moved.
      advance(start + i * row.spacing - clock_->now());
      feed(block);
      if (i == 0) {
        EXPECT_EQ(upload_->lastAudioSendCount(), 0) << "the first block ends the empty period";
      }
    }
    EXPECT_EQ(upload_->audioSendCount(), row.blocks);
    // The callback waits for the period to close, even when the count passed the threshold
    // earlier.
    EXPECT_EQ(successRuns, 0);
    // Moves to exactly 10 s after the first block. The next block closes the period and is itself
    // counted in the new one, hence 1 below and blocks + 1 messages sent.
    advance(start + std::chrono::seconds(10) - clock_->now());
    feed(block);
    EXPECT_EQ(upload_->lastAudioSendCount(), row.blocks);
    EXPECT_EQ(upload_->audioSendCount(), 1);
    EXPECT_EQ(successRuns, row.successRuns);
    EXPECT_EQ(sentCount(), static_cast<size_t>(row.blocks + 1));
  }
  auto& log = WdSDKFlowLogManager::sharedInstance();
  // Flushes the log before the file is read, so that the lines written above can be found in it.
  log.flushForTesting();
  const std::string text = readTransmissionFile(log.txtPath());
  EXPECT_NE(text.find("[mac-rtc][mac-audio]上一周期 上传音频次数：0"), std::string::npos);
  EXPECT_NE(text.find("[mac-rtc][mac-audio]上一周期 上传音频次数：250"), std::string::npos);
  EXPECT_NE(text.find("[mac-rtc][mac-audio]上一周期 上传音频次数：60"), std::string::npos);
}

TEST_F(QvMAudioTransmissionTest, AudioIsDroppedWhileTheSocketOrTheNetworkIsDown) {
  struct Row {
    const char* name;
    int socketState;
    int network;
  };
  const Row rows[] = {
      {"socket still connecting", QvIMSocketConnectionObject::kReadyConnecting,
       NetworkAbility::kNetworkStatusReachableViaWiFiValue},
      {"socket closed", QvIMSocketConnectionObject::kReadyClosed, NetworkAbility::kNetworkStatusReachableViaWiFiValue},
      {"no route although the socket is open", QvMAudioTransmission::kSocketOpen,
       NetworkAbility::kNetworkStatusNotReachableValue},
  };
  const QByteArray frame(kFrame10Ms, '\x21');
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.clear();
    }
    makeUpload();
    // Leaves 640 bytes, half a block, in the buffer before the outage.
    feed(frame);
    feed(frame);
    state_ = row.socketState;
    NetworkAbility::sharedAbility().setForcedStatusForTesting(row.network);
    // Eight frames are 2560 bytes, enough for two blocks, so any buffering or sending during the
    // outage would show.
    for (int i = 0; i < 8; ++i) feed(frame);
    EXPECT_EQ(sentCount(), 0u);
    EXPECT_EQ(upload_->bufferDataQueue().size(), static_cast<qsizetype>(2 * kFrame10Ms)) << "what was there stays";
    // Both conditions go back to good, for the two frames below and for the next row's start.
    // Those frames complete the 640 held bytes to 1280, so exactly one message goes out.
    state_ = QvMAudioTransmission::kSocketOpen;
    NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusReachableViaWiFiValue);
    feed(frame);
    feed(frame);
    EXPECT_EQ(sentCount(), 1u) << "the buffer goes on from where it stood";
  }
}

TEST_F(QvMAudioTransmissionTest, SilenceTimerSendsTheSilenceBlockAndStopsOnceTheSocketIsNotOpen) {
  makeUpload();
  const QByteArray silence = upload_->emptyData();
  ASSERT_EQ(silence.size(), static_cast<qsizetype>(kMessageBytes));
  // The silence block is two identical 107-byte records, the same layout as a coded 40 ms block.
  EXPECT_EQ(silence.left(107), silence.mid(107));
  EXPECT_EQ(silence.left(4).toHex(), "6a3e9d01");
  EXPECT_EQ(silence.right(2).toHex(), "bab7");

  feed(QByteArray(kFrame10Ms, '\x01'));
  upload_->startTimerWithEmptyData();
  EXPECT_TRUE(upload_->bufferDataQueue().isEmpty()) << "starting the timer empties the PCM buffer";
  // Advancing by zero runs what is already due. The handler may finish on another thread, so the
  // test waits for each send before it moves the clock again.
  advance(milliseconds(0));
  ASSERT_TRUE(waitUntil([&] { return sentCount() == 1; })) << "fires at once";
  advance(milliseconds(40));
  ASSERT_TRUE(waitUntil([&] { return sentCount() == 2; }));
  for (const QByteArray& m : sent()) EXPECT_EQ(m, silence);

  state_ = QvIMSocketConnectionObject::kReadyClosing;
  advance(milliseconds(40));
  // The tick that finds the socket closing sends nothing and stops the timer. Waiting for the
  // timer to vanish shows that this tick has been handled.
  ASSERT_TRUE(waitUntil([&] { return upload_->timer() == nullptr; }));
  // Ten more intervals would add ten messages if the timer were still running.
  advance(milliseconds(400));
  dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(sentCount(), 2u);
}

TEST_F(QvMAudioTransmissionTest, VoiceDumpIsOffUnlessAskedAndThenPrivate) {
  const QByteArray block(static_cast<qsizetype>(QvMAudioTransmission::kBlockBytes), '\x00');
  // 402 blocks of 640 samples, the number that triggers a dump when it is switched on. The first
  // part feeds the same amount to show that nothing is written by default.
  const QByteArray voice = bytesOf(voiced(402 * 640));
  QTemporaryDir parent;
  {
    SCOPED_TRACE("off by default");
    makeUpload();
    for (int i = 0; i < 402; ++i) upload_->addAudioBuffer(voice.mid(i * 1280, 1280));
    EXPECT_FALSE(upload_->pcmFileCreated());
    EXPECT_TRUE(upload_->dumpDirectory().empty());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / "audio.pcm"));
  }
  // Set before makeUpload() because an uploader takes the parent folder once, at construction. The
  // temporary parent folder is removed when the test ends.
  setenv(QvMAudioTransmission::kDumpDirVariable, parent.path().toUtf8().constData(), 1);
  makeUpload();
  // After 400 blocks the collected PCM is exactly the limit of 512000 bytes, which does not
  // trigger the dump. The 401st takes it to 513280, and the next call writes the files without
  // adding its own block.
  for (int i = 0; i < 401; ++i) upload_->addAudioBuffer(voice.mid(i * 1280, 1280));
  EXPECT_FALSE(upload_->pcmFileCreated());
  upload_->addAudioBuffer(voice.mid(401 * 1280, 1280));
  ASSERT_TRUE(upload_->pcmFileCreated()) << "written at the 402nd block";
  const std::string dir = upload_->dumpDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(std::filesystem::path(dir).parent_path(), std::filesystem::path(parent.path().toStdString()));
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  // Only the owner may enter the folder, and the files inside are readable and writable by the
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const std::string pcm = readTransmissionFile(dir + "/audio.pcm");
  const std::string wav = readTransmissionFile(dir + "/audio.wav");
  EXPECT_EQ(pcm.size(), 513280u) << "the PCM of the first 401 blocks";
  // The WAV file is the same PCM behind a 44-byte header.
  ASSERT_EQ(wav.size(), 513280u + 44);
  for (const char* name : {"/audio.pcm", "/audio.wav"}) {
    ASSERT_EQ(::stat((dir + name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  uint32_t riff = 0, dataSize = 0;
  // The RIFF size at offset 4 counts what follows its own field: 513280 + 36 = 513316. The size at
  // offset 40 is that of the samples alone.
  std::memcpy(&riff, wav.data() + 4, 4);
  std::memcpy(&dataSize, wav.data() + 40, 4);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(riff, 513316u);
  EXPECT_EQ(dataSize, 513280u);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(wav.substr(44), pcm);
  for (int i = 0; i < 5; ++i) upload_->addAudioBuffer(block);
  EXPECT_EQ(readTransmissionFile(dir + "/audio.pcm"), pcm) << "nothing collected after the dump";

  // A second dump in the same folder gets a folder of its own and leaves the first alone.
  makeUpload();
  // Feeds zeros this time, while the first dump holds the voice, so an overwritten first file
  // would show in the comparison below.
  for (int i = 0; i < 402; ++i) upload_->addAudioBuffer(block);
  ASSERT_TRUE(upload_->pcmFileCreated());
  EXPECT_NE(upload_->dumpDirectory(), dir);
  EXPECT_EQ(readTransmissionFile(dir + "/audio.pcm"), pcm);
}

TEST(SpeexCodecWrapper, ResultCodes) {
  SpeexCodecHandle* encoder = nullptr;
  SpeexCodecHandle* decoder = nullptr;
  ASSERT_EQ(SpeexEncodeInit(&encoder, 1), kSpeexOk);
  ASSERT_EQ(SpeexDecodeInit(&decoder, 1), kSpeexOk);
  EXPECT_EQ(SpeexEncodeInit(nullptr, 1), kSpeexErrNoHandlePlace);
  const QByteArray pcm = bytesOf(voiced(640));
  uint8_t out[2048] = {};

  struct Row {
    const char* name;
    std::function<int()> call;
    int expected;
  };
  // The capacity is both input and output, so each row sets up its own. An area of 100 bytes
  // cannot hold even the first 107-byte record, and the 8-byte inputs are long enough for their
  // length byte to be examined rather than kept pending.
  const Row rows[] = {
      {"encode without a handle",
       [&] {
         size_t c = 240;
         return SpeexEncode(nullptr, out, 640, out, &c, 10);
       },
       kSpeexErrNoHandle},
      {"encode into too small an area",
       [&] {
         size_t c = 100;
         return SpeexEncode(encoder, reinterpret_cast<const uint8_t*>(pcm.constData()), 1280, out, &c, 10);
       },
       kSpeexErrNoMemory},
      {"decode a record of length 0",
       [&] {
         const uint8_t coded[8] = {0, 1, 2, 3, 4, 5, 6, 7};
         size_t c = sizeof(out);
         return SpeexDecode(decoder, coded, sizeof(coded), out, &c);
       },
       kSpeexErrBadRecordLength},
      {"decode a record longer than 127",
       [&] {
         const uint8_t coded[8] = {200, 1, 2, 3, 4, 5, 6, 7};
         size_t c = sizeof(out);
         return SpeexDecode(decoder, coded, sizeof(coded), out, &c);
       },
       kSpeexErrBadRecordLength},
  };
  for (const Row& row : rows) EXPECT_EQ(row.call(), row.expected) << row.name;

  // A message split anywhere decodes the same once all of it is there.
  uint8_t coded[240] = {};
  size_t codedLength = sizeof(coded);
  ASSERT_EQ(SpeexEncode(encoder, reinterpret_cast<const uint8_t*>(pcm.constData()), 1280, coded, &codedLength, 10),
            kSpeexOk);
  ASSERT_EQ(codedLength, kMessageBytes);
  size_t first = sizeof(out);
  // Uses the decoder that has just refused two bad records. The full result below is possible only
  // if nothing of them stayed pending ahead of this message.
  EXPECT_EQ(SpeexDecode(decoder, coded, 5, out, &first), kSpeexOk);
  EXPECT_EQ(first, 0u) << "under 7 bytes stay pending";
  size_t rest = sizeof(out);
  EXPECT_EQ(SpeexDecode(decoder, coded + 5, codedLength - 5, out, &rest), kSpeexOk);
  // The pending 5 bytes and the remaining 209 form two records, each decoding to 320 samples or
  // 640 bytes.
  EXPECT_EQ(rest, 1280u);
  EXPECT_EQ(SpeexEncodeFini(encoder), kSpeexOk);
  EXPECT_EQ(SpeexDecodeFini(decoder), kSpeexOk);
}

TEST(QvMSpeexCodingProcessTest, ClosedEncoderCodesNothingUntilReopened) {
  QvMSpeexCodingProcess coder;
  EXPECT_EQ(coder.compressionRatio(), 7);
  // The 214-byte size expected below belongs to quality 10, not to the default.
  coder.setCurrentCompressionRatio(10);
  coder.EncodeInit();
  const QByteArray pcm = bytesOf(voiced(640));
  uint8_t area[240] = {};
  size_t written = 0;
  const auto* data = reinterpret_cast<const uint8_t*>(pcm.constData());
  EXPECT_EQ(coder.speexEncodeByBuffer(data, 1280, area, sizeof(area), &written), kSpeexOk);
  EXPECT_EQ(written, kMessageBytes);
  coder.endEncode();
  EXPECT_EQ(coder.speexEncodeByBuffer(data, 1280, area, sizeof(area), &written), kSpeexErrNoHandle);
  // A refused call resets the count instead of leaving the 214 of the earlier success, so a caller
  // cannot mistake old bytes in the area for a new message.
  EXPECT_EQ(written, 0u);
  coder.startEncode();
  EXPECT_EQ(coder.speexEncodeByBuffer(data, 1280, area, sizeof(area), &written), kSpeexOk);
  EXPECT_EQ(written, kMessageBytes);
}

// --- Against the reference meeting service ---

using QvMAudioTransmissionServiceTest = testsupport::MeetingServiceTest;

TEST_F(QvMAudioTransmissionServiceTest, EachBlockArrivesAsOneBinaryMessage) {
  ASSERT_TRUE(connectMeetingSocket());
  auto upload = QvMAudioTransmission::create();  // takes the room's meeting socket
  QvMeetingCrtRoomInfoMgr::shared().setAudioTransmission(upload);

  constexpr int kBlocks = 25;
  QvLocalAudioCallback receiver;
  const QByteArray pcm = bytesOf(voiced(kBlocks * 640));
  // 25 blocks are 32000 bytes, fed as 100 frames of 10 ms.
  for (qsizetype pos = 0; pos < pcm.size(); pos += kFrame10Ms) {
    // Held in a named variable because the frame points into it until the callback returns.
    const QByteArray piece = pcm.mid(pos, kFrame10Ms);
    mervo::MERVOAudioFrame frame;
    frame.data = reinterpret_cast<const uint8_t*>(piece.constData());
    frame.length = static_cast<uint32_t>(piece.size());
    receiver.onAudioFrame(mervo::kMERVOAudioFramePreProcessedMic, &frame, nullptr);
  }
  // Messages arrive asynchronously, so the test polls the server until its latest connection
  // reports 25 binary frames.
  ASSERT_TRUE(waitUntil([&] {
    const auto all = server_->call("GET", "ws/connections");
    return !all.empty() && all.back()["binary_frames"] == kBlocks;
  }));
  const auto last = server_->call("GET", "ws/connections").back();
  // 25 * 214 = 5350 bytes. With the frame count this shows that blocks were neither merged nor
  // split on the way.
  EXPECT_EQ(last["binary_bytes"], kBlocks * static_cast<int>(kMessageBytes));
}

}  // namespace
