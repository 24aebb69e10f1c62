/*
 * Implements a media engine for tests: streams log the calls made on them, keep copies of what
 * they are given, and return what a test put in beforehand. FakeMediaEngine creates and owns the
 * audio streams, video streams and resamplers, and a stream asks it for channel ids and for the
 * codecs a test has refused. FakeStream holds the channel, packet and transport handling that both
 * stream kinds share. A result scripted in a CallLog replaces the one a method worked out. Stored
 * state sits behind a mutex, and the callbacks a test triggers are called after that mutex is
 * released.
 */
#include "vesmo/engine/api/testing/fake_media_engine.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

namespace ime {
namespace fake {

namespace {

// Constructing a std::string from a null pointer is undefined, so null becomes an empty string
// here. The copies built with it therefore cannot tell a null text from an empty one.
std::string TextOf(const char* text) { return text ? std::string(text) : std::string(); }

// Takes the texts into owned strings and then clears the raw pointers in the copied struct, so a
// kept copy does not point into memory the caller may free after the call.
AudioProcessConfigCopy CopyOf(const AudioProcessConfig& config) {
  AudioProcessConfigCopy copy;
  copy.config = config;
  copy.mode1Path = TextOf(config.mode1_path);
  copy.mode2Path = TextOf(config.mode2_path);
  copy.config.mode1_path = nullptr;
  copy.config.mode2_path = nullptr;
  return copy;
}

// Channel names arrive beside the config, not inside it, so the copy carries both. A null name is
// stored as an empty string.
AudioCodecConfigCopy CopyOf(const AudioCodecConfig& config, const char* channelName) {
  AudioCodecConfigCopy copy;
  copy.config = config;
  copy.payloadName = TextOf(config.payloadName);
  copy.channelName = TextOf(channelName);
  copy.config.payloadName = nullptr;
  return copy;
}

VideoCodecConfigCopy CopyOf(const VideoCodecConfig& config, const char* channelName) {
  VideoCodecConfigCopy copy;
  copy.config = config;
  if (config.fmtp) copy.fmtp = config.fmtp;
  copy.payloadName = TextOf(config.payloadName);
  copy.channelName = TextOf(channelName);
  copy.config.fmtp = nullptr;
  copy.config.payloadName = nullptr;
  return copy;
}

std::vector<uint8_t> BytesOf(const uint8_t* data, size_t length) {
  if (!data || length == 0) return {};
  return std::vector<uint8_t>(data, data + length);
}

// A row of the engine's audio codec table: a codec at one clock rate, with
// the packet sizes (samples per channel) it takes and the one bitrate it
// takes (opus: a range instead).
struct AudioCodecRow {
  const char* name;  // compared without regard to case
  int32_t clockRate;
  uint64_t channels;  // opus: mono or stereo from one row
  int32_t rate;
  // Slots a row does not list are filled with zeros, so a search for size 0 would match in a short
  // list; IsUsableSendCodec rules such sizes out first.
  std::array<int32_t, 6> packetSizes;  // 0: no more
  bool sendable;  // comfort noise and telephone events only decode
};

// No two rows share a name, clock rate and channel count, so the search order does not affect the
// result. Sizes are per channel: 320 at 16000 Hz is 20 ms, for mono and stereo alike.
constexpr AudioCodecRow kAudioCodecTable[] = {
    {"L16", 8000, 1, 128000, {80, 160, 240, 320}, true},
    {"L16", 16000, 1, 256000, {160, 320, 480, 640}, true},
    {"L16", 32000, 1, 512000, {320, 640}, true},
    {"L16", 8000, 2, 128000, {80, 160, 240, 320}, true},
    {"L16", 16000, 2, 256000, {160, 320, 480, 640}, true},
    {"L16", 32000, 2, 512000, {320, 640}, true},
    {"PCMU", 8000, 1, 64000, {80, 160, 240, 320, 400, 480}, true},
    {"PCMA", 8000, 1, 64000, {80, 160, 240, 320, 400, 480}, true},
    {"PCMU", 8000, 2, 64000, {80, 160, 240, 320, 400, 480}, true},
    {"PCMA", 8000, 2, 64000, {80, 160, 240, 320, 400, 480}, true},
    {"opus", 48000, 2, 64000, {480, 960, 1920, 2880}, true},
    {"opus", 16000, 2, 64000, {160, 320, 640, 960}, true},
    {"opus", 8000, 2, 64000, {80, 160, 320, 480}, true},
    {"CN", 8000, 1, 0, {240}, false},
    {"CN", 16000, 1, 0, {480}, false},
    {"CN", 32000, 1, 0, {960}, false},
    {"telephone-event", 8000, 1, 0, {240}, false},
    {"amr-nb", 8000, 1, 12000, {80, 160}, true},
    {"amr-wb", 16000, 1, 24000, {160, 320}, true},
};

constexpr int32_t kOpusMinSendRate = 6000;
constexpr int32_t kOpusMaxSendRate = 64000;
// What opus's encoder takes at all (the interface holds the send rate to
// the narrower range above only for the lower-case name).
constexpr int32_t kOpusMinRate = 6000;
constexpr int32_t kOpusMaxRate = 510000;

// Case does not count here, while SendRateOf compares exactly; the two must not be swapped, since
// the send rate rules depend on the spelling.
bool NameIs(const std::string& name, const char* expected) { return strcasecmp(name.c_str(), expected) == 0; }

// Matches name, clock rate and channel count, and returns a pointer into the static table, or null
// when no row fits. Opus rows say 2 channels but also accept 1, which is why opus gets its own
// channel test.
const AudioCodecRow* FindAudioCodec(const AudioCodecConfig& config) {
  const std::string name = TextOf(config.payloadName);
  const bool opus = NameIs(name, "opus");
  for (const AudioCodecRow& row : kAudioCodecTable) {
    const bool channels = opus ? (config.payloadChannels == 1 || config.payloadChannels == 2)
                               : config.payloadChannels == row.channels;
    if (NameIs(name, row.name) && config.payloadFreq == row.clockRate && channels) return &row;
  }
  return nullptr;
}

// RTP carries the payload type in seven bits, hence 0 to 127.
bool IsPayloadType(int32_t payloadType) { return payloadType >= 0 && payloadType <= 127; }

// The send bitrate after the interface's rules; names match exactly.
int32_t SendRateOf(const AudioCodecConfig& config) {
  // Spelling decides the outcome. "pcmu" is given 64000 whatever the config says, while "PCMU"
  // keeps its encodeRate and is usable only if that is already 64000. "opus" asking for 100000
  // gets 64000; "OPUS" keeps 100000, which the wider encoder range still allows.
  const std::string name = TextOf(config.payloadName);
  if (name == "opus") return std::clamp(config.encodeRate, kOpusMinSendRate, kOpusMaxSendRate);
  if (name == "amr-wb") return 24000;
  if (name == "amr-nb") return 12000;
  if (name == "pcmu" || name == "pcma") return 64000;
  return config.encodeRate;
}

// The video codec type whose implementation choices are 4 to 6.
constexpr int32_t kH265 = 3;
constexpr int32_t kFirstH265Selection = 4;
constexpr int32_t kLastH265Selection = 6;
constexpr int32_t kNoSelection = 99;

// Copies a block's samples into a caller's buffer of `byteLength` bytes.
void CopySamples(const AudioBlock& block, int16_t* buffer, size_t byteLength) {
  if (!buffer) return;
  // The buffer length is in bytes and samples take two, so an odd last byte stays unused: 5 bytes
  // hold 2 samples. When the block is shorter than the buffer the rest is left as it was, so
  // callers wanting silence there must clear it first.
  const size_t count = std::min(block.samples.size(), byteLength / sizeof(int16_t));
  std::copy_n(block.samples.begin(), count, buffer);
}

}  // namespace

// --- CallLog ---

std::vector<std::string> CallLog::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> CallLog::CallsOf(const std::string& slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> found;
  // Logged calls are matched by the slot name and an opening parenthesis. Adding the parenthesis
  // to the prefix keeps a slot from matching another whose name only starts the same way.
  const std::string prefix = slot + "(";
  for (const std::string& call : calls_) {
    if (call.compare(0, prefix.size(), prefix) == 0) found.push_back(call);
  }
  return found;
}

// Drops the logged calls only; scripted results stay until ClearResult removes them one by one.
void CallLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void CallLog::SetResult(const std::string& slot, int32_t result) {
  std::lock_guard<std::mutex> lock(mutex_);
  results_[slot] = result;
}

void CallLog::ClearResult(const std::string& slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  results_.erase(slot);
}

// Callers work out their own result first and pass it as the fallback, so a scripted value wins
// over it. Streams call this with their own mutex held, so nothing in the log may call back into a
// stream.
int32_t CallLog::ResultOr(const std::string& slot, int32_t fallback) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = results_.find(slot);
  return it == results_.end() ? fallback : it->second;
}

// --- FakeAudioResampler ---

FakeAudioResampler::~FakeAudioResampler() = default;

// Accepts positive rates with one or two channels, but hands only rates divisible by 100 to the
// inner resampler, since a 10 ms block then has a whole number of frames. 44100 gives 441 frames;
// 11025 would give 110.25, so initializing still returns 0 but Resample refuses later.
int32_t FakeAudioResampler::InitializeIfNeeded(int32_t sourceRateHz, int32_t destinationRateHz, size_t channels) {
  log_.Record("InitializeIfNeeded", sourceRateHz, destinationRateHz, channels);
  int32_t result = -1;
  if (sourceRateHz > 0 && destinationRateHz > 0 && (channels == 1 || channels == 2)) {
    const bool wholeBlocks = sourceRateHz % 100 == 0 && destinationRateHz % 100 == 0;
    result = wholeBlocks ? resampler_.InitializeIfNeeded(sourceRateHz, destinationRateHz, channels) : 0;
    // The format is kept only when the outcome before scripting was success, so a failed call
    // leaves the earlier format in force. A scripted result affects the return value alone.
    if (result == 0) {
      wholeBlocks_ = wholeBlocks;
      sourceRate_ = sourceRateHz;
      destinationRate_ = destinationRateHz;
      channels_ = channels;
    }
  }
  return log_.ResultOr("InitializeIfNeeded", result);
}

// Lengths count samples over all channels and must describe one 10 ms block. For 48000 to 16000 Hz
// in stereo, the source must be exactly 960 samples and the destination must hold at least 320; a
// larger destination is fine.
int32_t FakeAudioResampler::Resample(const int16_t* source, size_t sourceLength, int16_t* destination,
                                     size_t destinationCapacity) {
  log_.Record("Resample", source, sourceLength, destination, destinationCapacity);
  int32_t result = -1;
  if (wholeBlocks_ && source && destination) {
    const size_t sourceFrames = static_cast<size_t>(sourceRate_) / 100;
    const size_t destinationFrames = static_cast<size_t>(destinationRate_) / 100;
    if (sourceLength == sourceFrames * channels_ && destinationCapacity >= destinationFrames * channels_) {
      result = resampler_.Resample(source, sourceLength, destination, destinationCapacity);
    }
  }
  return log_.ResultOr("Resample", result);
}

// --- FakeStream, the part both streams share ---

#define FAKE_STREAM_TEMPLATE \
  template <typename Interface, typename CodecConfig, typename CodecConfigCopy, typename CaptureFrameCopy>
#define FAKE_STREAM FakeStream<Interface, CodecConfig, CodecConfigCopy, CaptureFrameCopy>

// Draws an id, checks the codec, lets a scripted result override the outcome, and stores the
// channel only after that. A scripted id of 7 therefore becomes the channel id even for a codec
// that was refused, so later calls agree with what the caller was told. A null config returns -1
// by default and leaves the channel as it was.
FAKE_STREAM_TEMPLATE
int32_t FAKE_STREAM::CreateSendChannel(const CodecConfig* config, const char* channelName) {
  log_.Record("CreateSendChannel", config, channelName);
  std::lock_guard<std::mutex> lock(mutex_);
  int32_t created = -1;
  if (config && SendChannelAllowedLocked()) {
    // The id is drawn before the codec is checked, so a refused codec uses one up too.
    created = engine_->NextChannelId();
    if (!SendCodecAccepted(*config) || CodecRefused(config->payloadName)) {
      // Made (replacing the one there was) and deleted again.
      sendChannelId_ = -1;
      sendCodec_.reset();
      SendChannelDeletedLocked();
      created = -1;
    }
  }
  const int32_t result = log_.ResultOr("CreateSendChannel", created);
  if (result >= 0 && config) {
    sendChannelId_ = result;
    sendCodec_ = CopyOf(*config, channelName);
  }
  return result;
}

// Deleting without a channel still returns 0 by default. SendChannelDeletedLocked runs with mutex_
// held, here and after a refused codec, so it must not lock mutex_ again.
FAKE_STREAM_TEMPLATE
int32_t FAKE_STREAM::DeleteSendChannel() {
  log_.Record("DeleteSendChannel");
  std::lock_guard<std::mutex> lock(mutex_);
  sendChannelId_ = -1;
  sendCodec_.reset();
  SendChannelDeletedLocked();
  return log_.ResultOr("DeleteSendChannel", 0);
}

FAKE_STREAM_TEMPLATE
int32_t FAKE_STREAM::SetSendRtxConfigure(bool enable, int32_t mediaPayloadType, uint32_t rtxSsrc,
                                         int32_t rtxPayloadType) {
  return log_.Answer("SetSendRtxConfigure", 0, enable, mediaPayloadType, rtxSsrc, rtxPayloadType);
}

FAKE_STREAM_TEMPLATE
int32_t FAKE_STREAM::StartSend() { return log_.Answer("StartSend", 0); }

FAKE_STREAM_TEMPLATE
int32_t FAKE_STREAM::StopSend() { return log_.Answer("StopSend", 0); }

// Works like CreateSendChannel, but a new channel joins the others in place of replacing one.
// recvChannels_ holds the ids and recvCodecs_ their configs; both are filled together here and
// emptied together in DeleteRecvChannel.
FAKE_STREAM_TEMPLATE
int32_t FAKE_STREAM::CreateRecvChannel(const CodecConfig* config, const char* channelName) {
  log_.Record("CreateRecvChannel", config, channelName);
  std::lock_guard<std::mutex> lock(mutex_);
  int32_t created = -1;
  if (config) {
    created = engine_->NextChannelId();
    // Made and deleted again.
    if (!RecvCodecAccepted(*config) || CodecRefused(config->payloadName)) created = -1;
  }
  const int32_t result = log_.ResultOr("CreateRecvChannel", created);
  if (result >= 0 && config) {
    recvChannels_.insert(result);
    recvCodecs_[result] = CopyOf(*config, channelName);
  }
  return result;
}

// Erasing an id that is not there does nothing, so an unknown channel also yields 0 unless a
// result is scripted.
FAKE_STREAM_TEMPLATE
int32_t FAKE_STREAM::DeleteRecvChannel(int32_t channelId) {
  log_.Record("DeleteRecvChannel", channelId);
  std::lock_guard<std::mutex> lock(mutex_);
  recvChannels_.erase(channelId);
  recvCodecs_.erase(channelId);
  return log_.ResultOr("DeleteRecvChannel", 0);
}

FAKE_STREAM_TEMPLATE
int32_t FAKE_STREAM::IncomingRTCP(const uint8_t* packet, size_t length) {
  // A load feeds RTCP without end too.
  if (countReceivedOnly_.load(std::memory_order_relaxed)) return log_.ResultOr("IncomingRTCP", 0);
  log_.Record("IncomingRTCP", packet, length);
  std::lock_guard<std::mutex> lock(mutex_);
  // RTCP belongs to no single channel here, so it is stored under channel -1, and receivedCount_
  // is not raised for it.
  received_.push_back(Packet{-1, BytesOf(packet, length)});
  return log_.ResultOr("IncomingRTCP", 0);
}

FAKE_STREAM_TEMPLATE
int32_t FAKE_STREAM::RegisterSendTransport(SendPacketFunction sendRtp, void* rtpUserData, SendPacketFunction sendRtcp,
                                           void* rtcpUserData) {
  log_.Record("RegisterSendTransport", sendRtp, rtpUserData, sendRtcp, rtcpUserData);
  std::lock_guard<std::mutex> lock(mutex_);
  transport_ = SendTransport{sendRtp, rtpUserData, sendRtcp, rtcpUserData};
  return log_.ResultOr("RegisterSendTransport", 0);
}

FAKE_STREAM_TEMPLATE
uint32_t FAKE_STREAM::GetSSRC() {
  log_.Record("GetSSRC");
  std::lock_guard<std::mutex> lock(mutex_);
  return ssrc_;
}

// A null name counts as empty and clears the stored one if the stream takes it. Names up to and
// including kMaxCnameLength bytes pass, and CnameNeedsSendChannel decides whether a send channel
// must exist first. A refused name leaves the old one in place.
FAKE_STREAM_TEMPLATE
int32_t FAKE_STREAM::SetSendRTCPCNAME(const char* cname) {
  log_.Record("SetSendRTCPCNAME", cname);
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string text = TextOf(cname);
  const bool taken = text.size() <= kMaxCnameLength && (!CnameNeedsSendChannel() || sendChannelId_ >= 0);
  if (taken) cname_ = text;
  return log_.ResultOr("SetSendRTCPCNAME", taken ? 0 : -1);
}

FAKE_STREAM_TEMPLATE
int32_t FAKE_STREAM::SendChannelId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sendChannelId_;
}

FAKE_STREAM_TEMPLATE
std::set<int32_t> FAKE_STREAM::RecvChannelIds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recvChannels_;
}

FAKE_STREAM_TEMPLATE
std::optional<CodecConfigCopy> FAKE_STREAM::SendCodec() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sendCodec_;
}

FAKE_STREAM_TEMPLATE
std::optional<CodecConfigCopy> FAKE_STREAM::RecvCodec(int32_t channelId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = recvCodecs_.find(channelId);
  if (it == recvCodecs_.end()) return std::nullopt;
  return it->second;
}

FAKE_STREAM_TEMPLATE
std::vector<CaptureFrameCopy> FAKE_STREAM::CapturedFrames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return captured_;
}

FAKE_STREAM_TEMPLATE
std::vector<Packet> FAKE_STREAM::ReceivedPackets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

FAKE_STREAM_TEMPLATE
size_t FAKE_STREAM::ReceivedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return receivedCount_;
}

FAKE_STREAM_TEMPLATE
void FAKE_STREAM::SetCountReceivedOnly(bool countOnly) { countReceivedOnly_.store(countOnly); }

FAKE_STREAM_TEMPLATE
std::string FAKE_STREAM::Cname() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cname_;
}

FAKE_STREAM_TEMPLATE
int32_t FAKE_STREAM::EmitRtp(const std::vector<uint8_t>& packet) { return Emit(true, packet); }

FAKE_STREAM_TEMPLATE
int32_t FAKE_STREAM::EmitRtcp(const std::vector<uint8_t>& packet) { return Emit(false, packet); }

// The lambda writes to a local by reference. That works because RunOnEngineThread joins the thread
// before it returns, so result is set and still alive.
FAKE_STREAM_TEMPLATE
int32_t FAKE_STREAM::EmitRtpFromEngineThread(const std::vector<uint8_t>& packet) {
  int32_t result = -1;
  FakeMediaEngine::RunOnEngineThread([&] { result = Emit(true, packet); });
  return result;
}

FAKE_STREAM_TEMPLATE
int32_t FAKE_STREAM::EmitRtcpFromEngineThread(const std::vector<uint8_t>& packet) {
  int32_t result = -1;
  FakeMediaEngine::RunOnEngineThread([&] { result = Emit(false, packet); });
  return result;
}

// Channel creation calls this with the stream's mutex_ held, and the engine then takes its own, so
// the lock order is stream first, engine second. Engine code holding its mutex must not call
// stream methods that lock.
FAKE_STREAM_TEMPLATE
bool FAKE_STREAM::CodecRefused(const char* payloadName) const { return engine_->IsCodecRefused(payloadName); }

FAKE_STREAM_TEMPLATE
void FAKE_STREAM::SetSsrc(uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mutex_);
  ssrc_ = ssrc;
}

// Packets for an unknown channel are neither counted nor stored and give -1. For a known one the
// count rises in both modes, while the bytes are copied only outside count-only mode. The slot
// name comes from the caller so that the scripted result is looked up under the right method.
FAKE_STREAM_TEMPLATE
int32_t FAKE_STREAM::KeepReceived(const char* slot, int32_t channelId, const uint8_t* packet, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!HasRecvChannel(channelId)) return log_.ResultOr(slot, -1);
  ++receivedCount_;
  if (!countReceivedOnly_.load(std::memory_order_relaxed)) received_.push_back(Packet{channelId, BytesOf(packet, length)});
  return log_.ResultOr(slot, 0);
}

FAKE_STREAM_TEMPLATE
int32_t FAKE_STREAM::ChannelResult(const char* slot, int32_t channelId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_.ResultOr(slot, HasRecvChannel(channelId) ? 0 : -1);
}

// Copies the transport under the lock and calls it after releasing, because the receiving function
// may call back into this stream and mutex_ is not recursive. Without a function for the chosen
// kind it returns -1.
FAKE_STREAM_TEMPLATE
int32_t FAKE_STREAM::Emit(bool rtp, const std::vector<uint8_t>& packet) {
  SendTransport transport;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    transport = transport_;
  }
  SendPacketFunction send = rtp ? transport.sendRtp : transport.sendRtcp;
  void* user = rtp ? transport.rtpUserData : transport.rtcpUserData;
  if (!send) return -1;
  return send(user, packet.data(), packet.size());
}

// The member definitions live in a source file, so other files can link only against the
// instantiations named here, and these must follow the definitions. A further stream kind needs
// its own line.
template class FakeStream<IMediaEngineAudioStream, AudioCodecConfig, AudioCodecConfigCopy, AudioCaptureFrameCopy>;
template class FakeStream<IMediaEngineVideoStream, VideoCodecConfig, VideoCodecConfigCopy, VideoCaptureFrameCopy>;

#undef FAKE_STREAM
#undef FAKE_STREAM_TEMPLATE

// --- FakeAudioStream ---

FakeAudioStream::FakeAudioStream(FakeMediaEngine* engine, int32_t type, uint32_t ssrc)
    : FakeStream(engine, ssrc), type_(type) {}

FakeAudioStream::~FakeAudioStream() = default;

// Both bounds are accepted, so 0 and maximum themselves are stored. Outside them the old value
// stays and the default result is -1. Taking the member by reference lets the write happen under
// the lock for whichever field the caller names.
int32_t FakeAudioStream::StoreScaling(const char* slot, float& member, float value, float maximum) {
  log_.Record(slot, value);
  std::lock_guard<std::mutex> lock(mutex_);
  if (value < 0.0f || value > maximum) return log_.ResultOr(slot, -1);
  member = value;
  return log_.ResultOr(slot, 0);
}

// Writes the value out even without a send channel, while the default result is then -1, so a
// caller gets both. The member comes in by reference so that it is read only once the lock is
// held.
template <typename T>
int32_t FakeAudioStream::Report(const char* slot, T& out, const T& member) {
  log_.Record(slot);
  std::lock_guard<std::mutex> lock(mutex_);
  out = member;
  return log_.ResultOr(slot, HasSendChannel() ? 0 : -1);
}

// Checks in turn the table row, the payload type, the packet size and the bitrate. L16 at 16000 Hz
// mono with pactime 20 gives 16 * 20 = 320 samples, which the row lists, and needs 256000 as its
// rate; pactime 25 gives 400 and is refused.
bool FakeAudioStream::IsUsableSendCodec(const AudioCodecConfig& config) {
  const AudioCodecRow* row = FindAudioCodec(config);
  if (!row || !row->sendable || !IsPayloadType(config.payloadType)) return false;
  const int32_t packetSize = config.payloadFreq / 1000 * config.pactime;
  // Sizes below 1 are refused before the search, because a pactime of 0 would otherwise match the
  // zero slots that end a short list.
  if (packetSize < 1 || std::find(row->packetSizes.begin(), row->packetSizes.end(), packetSize) ==
                            row->packetSizes.end()) {
    return false;
  }
  const int32_t rate = SendRateOf(config);
  if (NameIs(row->name, "opus")) return rate >= kOpusMinRate && rate <= kOpusMaxRate;
  return rate == row->rate;
}

// Receiving needs no packet size or bitrate, and rows that are not sendable count too, so "CN" and
// "telephone-event" are accepted here but not for sending.
bool FakeAudioStream::IsUsableRecvCodec(const AudioCodecConfig& config) {
  return FindAudioCodec(config) != nullptr && IsPayloadType(config.payloadType);
}

void FakeAudioStream::ConfigAudioProcess(const AudioProcessConfig* config) {
  log_.Record("ConfigAudioProcess", config);
  if (!config) return;
  std::lock_guard<std::mutex> lock(mutex_);
  processConfig_ = CopyOf(*config);
  configured_ = true;
}

int32_t FakeAudioStream::SetSendHowlingSuppressionConfig(bool enable) {
  log_.Record("SetSendHowlingSuppressionConfig", enable);
  std::lock_guard<std::mutex> lock(mutex_);
  return log_.ResultOr("SetSendHowlingSuppressionConfig", HasSendChannel() ? 0 : -1);
}

int32_t FakeAudioStream::SetSendRtpHeaderExtension(bool enable, int32_t extensionType, uint8_t extensionId) {
  // The retransmission type only switches on, whatever the flag; any other
  // type is taken away first, so disabling it reports -1.
  const bool taken = extensionType == kRetransmissionRedExtension || enable;
  return log_.Answer("SetSendRtpHeaderExtension", taken ? 0 : -1, enable, extensionType, extensionId);
}

// A non-null frame is kept even without a send channel, although the default result is then -1.
// That lets a test see frames a caller sent too early.
int32_t FakeAudioStream::IncomingCaptureData(AudioCaptureFrame* frame) {
  log_.Record("IncomingCaptureData", frame);
  if (!frame) return log_.ResultOr("IncomingCaptureData", -1);
  std::lock_guard<std::mutex> lock(mutex_);
  AudioCaptureFrameCopy copy;
  // The copy is taken before micLevel is overwritten below, so the kept frame shows the level the
  // caller passed in. Its data pointer is cleared because the samples are owned separately.
  copy.frame = *frame;
  copy.frame.data = nullptr;
  if (frame->data && frame->samplesPerChannel > 0 && frame->channels > 0) {
    // samplesPerChannel counts one channel only, so 160 in stereo copies 320 samples.
    copy.samples.assign(frame->data, frame->data + static_cast<size_t>(frame->samplesPerChannel) * frame->channels);
  }
  captured_.push_back(std::move(copy));
  if (micLevelOut_) frame->micLevel = *micLevelOut_;
  return log_.ResultOr("IncomingCaptureData", sendChannelId_ >= 0 ? 0 : -1);
}

void FakeAudioStream::SetLocalRecordStatus(bool enable) { log_.Record("SetLocalRecordStatus", enable); }

// length is in bytes both ways: capacity on entry, amount filled on return. With 640 given and a
// block of 160 samples, 160 samples are copied and length becomes 320. Without a send channel or a
// block, length and moreData keep the caller's values.
int32_t FakeAudioStream::GetLocalRecordData(int16_t* buffer, int32_t sampleRate, int32_t channels, uint32_t& length,
                                            int32_t& moreData) {
  log_.Record("GetLocalRecordData", buffer, sampleRate, channels, length);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!HasSendChannel() || !localRecordBlock_) return log_.ResultOr("GetLocalRecordData", -1);
  CopySamples(*localRecordBlock_, buffer, length);
  length = static_cast<uint32_t>(
      std::min<size_t>(length / sizeof(int16_t), localRecordBlock_->samples.size()) * sizeof(int16_t));
  moreData = localRecordMore_;
  return log_.ResultOr("GetLocalRecordData", 0);
}

int32_t FakeAudioStream::GetAudioSendQOSStatistics(AudioQOSStatistics* statistics) {
  log_.Record("GetAudioSendQOSStatistics", statistics);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!statistics || !HasSendChannel()) return log_.ResultOr("GetAudioSendQOSStatistics", -1);
  *statistics = sendStatistics_;
  return log_.ResultOr("GetAudioSendQOSStatistics", 0);
}

int32_t FakeAudioStream::SetSendMute(bool mute) { return log_.Answer("SetSendMute", 0, mute); }

int32_t FakeAudioStream::SetRenderMute(bool mute) {
  log_.Record("SetRenderMute", mute);
  std::lock_guard<std::mutex> lock(mutex_);
  renderMuted_ = mute;
  return log_.ResultOr("SetRenderMute", 0);
}

bool FakeAudioStream::RenderMuted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return renderMuted_;
}

int32_t FakeAudioStream::SetRecvRTXConfigure(int32_t channelId, bool enable, int32_t rtxPayloadType, uint32_t rtxSsrc,
                                             int32_t associatedPayloadType) {
  return log_.Answer("SetRecvRTXConfigure", 0, channelId, enable, rtxPayloadType, rtxSsrc, associatedPayloadType);
}

int32_t FakeAudioStream::IncomingRTP(int32_t channelId, const uint8_t* packet, size_t length, const void* perPacket) {
  return ReceiveRtp("IncomingRTP", channelId, packet, length, perPacket);
}

// With no block set, the call still returns 0 by default and leaves the buffer and both format
// values alone. Muting zeroes the whole samples in the buffer but reports the block's format as
// usual, so a caller cannot detect it from the format.
int32_t FakeAudioStream::GetRenderData(int16_t* buffer, int32_t length, int32_t& samplesPerChannel,
                                       int32_t& channels) {
  log_.Record("GetRenderData", buffer, length);
  std::lock_guard<std::mutex> lock(mutex_);
  if (renderBlock_ && length > 0) {
    if (renderMuted_) {
      if (buffer) std::memset(buffer, 0, static_cast<size_t>(length) / sizeof(int16_t) * sizeof(int16_t));
    } else {
      CopySamples(*renderBlock_, buffer, static_cast<size_t>(length));
    }
    samplesPerChannel = renderBlock_->samplesPerChannel;
    channels = renderBlock_->channels;
  }
  return log_.ResultOr("GetRenderData", 0);
}

// Answers from the channel's queue of decoded blocks if it has entries, else from its fixed block,
// else with silence. A queue that holds nothing newer than the hint gives silence too and is left
// as it is; the fixed block returns only once the queue is empty. frame->length is in bytes and
// must be 1 to 3839.
int32_t FakeAudioStream::GetChannelRenderData(int32_t channelId, AudioRenderFrame* frame, uint32_t rtpTimestampHint) {
  log_.Record("GetChannelRenderData", channelId, frame, rtpTimestampHint);
  // Sleeps before taking the lock, so a slow render does not hold up other calls on the stream.
  if (const int64_t delayUs = renderDelayUs_.load(); delayUs > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
  if (!frame || !frame->data || frame->length < 1 || frame->length > 3839) {
    return log_.ResultOr("GetChannelRenderData", -1);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  AudioBlock block;
  auto queued = decodedBlocks_.find(channelId);
  if (queued != decodedBlocks_.end() && !queued->second.empty()) {
    if (HasRecvChannel(channelId)) {
      std::deque<AudioBlock>& blocks = queued->second;
      // Looks for the first block newer than the hint; a hint of 0 takes the front one. With 160,
      // 320 and 480 queued, a hint of 200 returns 320, drops 160 with it and leaves 480.
      auto newer = std::find_if(blocks.begin(), blocks.end(), [&](const AudioBlock& candidate) {
        return rtpTimestampHint == 0 || IsNewerTimestamp(candidate.rtpTimestamp, rtpTimestampHint);
      });
      if (newer != blocks.end()) {
        block = *newer;
        blocks.erase(blocks.begin(), newer + 1);
      }
    }
  } else {
    auto it = channelBlocks_.find(channelId);
    if (it != channelBlocks_.end()) block = it->second;
  }
  // The real slot hands zeros and an all-zero format for a channel with nothing.
  std::memset(frame->data, 0, static_cast<size_t>(frame->length) / sizeof(int16_t) * sizeof(int16_t));
  // Muting leaves the zeros from above, yet the queue has already moved on and the format and
  // timestamp are still reported, so playback time goes on while silent.
  if (!renderMuted_) CopySamples(block, frame->data, static_cast<size_t>(frame->length));
  frame->samplesPerChannel = block.samplesPerChannel;
  frame->sampleRate = block.sampleRate;
  frame->channels = block.channels;
  frame->rtpTimestamp = block.rtpTimestamp;
  return log_.ResultOr("GetChannelRenderData", 0);
}

// Null statistics are accepted and skip the write, while GetAudioSendQOSStatistics treats them as
// a failure. A known channel without figures from SetRecvStatistics reports default ones.
int32_t FakeAudioStream::GetAudioRecvQOSStatistics(int32_t channelId, AudioQOSStatistics* statistics) {
  log_.Record("GetAudioRecvQOSStatistics", channelId, statistics);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!HasRecvChannel(channelId)) return log_.ResultOr("GetAudioRecvQOSStatistics", -1);
  auto it = recvStatistics_.find(channelId);
  if (statistics) *statistics = it == recvStatistics_.end() ? AudioQOSStatistics{} : it->second;
  return log_.ResultOr("GetAudioRecvQOSStatistics", 0);
}

int32_t FakeAudioStream::EnableReceiveRtpHeaderExtension(int32_t channelId, const char* uri, int32_t extensionId) {
  log_.Record("EnableReceiveRtpHeaderExtension", channelId, uri, extensionId);
  return ChannelResult("EnableReceiveRtpHeaderExtension", channelId);
}

int32_t FakeAudioStream::StartPlayout(int32_t channelId) { return log_.Answer("StartPlayout", 0, channelId); }

int32_t FakeAudioStream::StopPlayout(int32_t channelId) { return log_.Answer("StopPlayout", 0, channelId); }

int32_t FakeAudioStream::SetChannelInputVolumeScaling(float scaling) {
  return StoreScaling("SetChannelInputVolumeScaling", inputScaling_, scaling, kMaxVolumeScaling);
}

int32_t FakeAudioStream::SetChannelAuxiliaryInputVolumeScaling(float scaling) {
  return StoreScaling("SetChannelAuxiliaryInputVolumeScaling", auxiliaryInputScaling_, scaling, kMaxVolumeScaling);
}

int32_t FakeAudioStream::SetChannelAuxiliaryMixVolumeRatio(float ratio) {
  return StoreScaling("SetChannelAuxiliaryMixVolumeRatio", auxiliaryMixRatio_, ratio, kMaxAuxiliaryMixRatio);
}

int32_t FakeAudioStream::GetChannelInputVolumeScaling(float& scaling) {
  return Report("GetChannelInputVolumeScaling", scaling, inputScaling_);
}

int32_t FakeAudioStream::GetChannelAuxiliaryInputVolumeScaling(float& scaling) {
  return Report("GetChannelAuxiliaryInputVolumeScaling", scaling, auxiliaryInputScaling_);
}

int32_t FakeAudioStream::GetChannelAuxiliaryMixVolumeRatio(float& ratio) {
  return Report("GetChannelAuxiliaryMixVolumeRatio", ratio, auxiliaryMixRatio_);
}

int32_t FakeAudioStream::GetSpeechInputLevel(int32_t& level) {
  log_.Record("GetSpeechInputLevel");
  std::lock_guard<std::mutex> lock(mutex_);
  // Without a send channel the level is left as the caller set it.
  if (HasSendChannel()) level = speechInputLevel_;
  return log_.ResultOr("GetSpeechInputLevel", 0);
}

int32_t FakeAudioStream::SetOutputVolumeScaling(int32_t channelId, float scaling) {
  log_.Record("SetOutputVolumeScaling", channelId, scaling);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!HasRecvChannel(channelId) || scaling < 0.0f || scaling > kMaxVolumeScaling) {
    return log_.ResultOr("SetOutputVolumeScaling", -1);
  }
  outputScalings_[channelId] = scaling;
  return log_.ResultOr("SetOutputVolumeScaling", 0);
}

int32_t FakeAudioStream::SetMixedOutputVolumeScaling(float scaling) {
  return StoreScaling("SetMixedOutputVolumeScaling", mixedOutputScaling_, scaling, kMaxVolumeScaling);
}

float FakeAudioStream::GetMixedOutputVolumeScaling() {
  log_.Record("GetMixedOutputVolumeScaling");
  std::lock_guard<std::mutex> lock(mutex_);
  return mixedOutputScaling_;
}

int32_t FakeAudioStream::GetRecvAudioLevel(int32_t channelId, int32_t& level) {
  log_.Record("GetRecvAudioLevel", channelId);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!HasRecvChannel(channelId)) return log_.ResultOr("GetRecvAudioLevel", -1);
  auto it = recvLevels_.find(channelId);
  level = it == recvLevels_.end() ? 0 : it->second;
  return log_.ResultOr("GetRecvAudioLevel", 0);
}

std::optional<AudioProcessConfigCopy> FakeAudioStream::ProcessConfig() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return processConfig_;
}

void FakeAudioStream::SetRenderBlock(const AudioBlock& block) {
  std::lock_guard<std::mutex> lock(mutex_);
  renderBlock_ = block;
}

void FakeAudioStream::SetChannelRenderBlock(int32_t channelId, const AudioBlock& block) {
  std::lock_guard<std::mutex> lock(mutex_);
  channelBlocks_[channelId] = block;
}

void FakeAudioStream::QueueDecodedAudio(int32_t channelId, const AudioBlock& block) {
  std::lock_guard<std::mutex> lock(mutex_);
  decodedBlocks_[channelId].push_back(block);
}

// Builds consecutive 10 ms blocks whose samples count upwards, so a test can spot a lost or
// repeated one. Two blocks at 16000 Hz in stereo from timestamp 1000 and sample 0 hold samples 0
// to 319 at 1000 and 320 to 639 at 1160.
std::vector<AudioBlock> FakeAudioStream::MakeDecodedAudio(int count, int32_t sampleRate, int32_t channels,
                                                          uint32_t firstRtpTimestamp, int16_t firstSample) {
  std::vector<AudioBlock> blocks;
  const int32_t samplesPerChannel = sampleRate / 100;
  uint32_t timestamp = firstRtpTimestamp;
  // Counting unsigned avoids signed overflow at the top of the range: after 32767 the stored
  // sample is -32768.
  uint16_t sample = static_cast<uint16_t>(firstSample);
  for (int i = 0; i < count; ++i) {
    AudioBlock block;
    block.samplesPerChannel = samplesPerChannel;
    block.sampleRate = sampleRate;
    block.channels = channels;
    block.rtpTimestamp = timestamp;
    block.samples.resize(static_cast<size_t>(samplesPerChannel) * static_cast<size_t>(channels));
    for (int16_t& value : block.samples) value = static_cast<int16_t>(sample++);
    blocks.push_back(std::move(block));
    timestamp += static_cast<uint32_t>(samplesPerChannel);
  }
  return blocks;
}

void FakeAudioStream::SetLocalRecordBlock(const AudioBlock& block, int32_t moreData) {
  std::lock_guard<std::mutex> lock(mutex_);
  localRecordBlock_ = block;
  localRecordMore_ = moreData;
}

void FakeAudioStream::SetSendStatistics(const AudioQOSStatistics& statistics) {
  std::lock_guard<std::mutex> lock(mutex_);
  sendStatistics_ = statistics;
}

void FakeAudioStream::SetRecvStatistics(int32_t channelId, const AudioQOSStatistics& statistics) {
  std::lock_guard<std::mutex> lock(mutex_);
  recvStatistics_[channelId] = statistics;
}

void FakeAudioStream::SetSpeechInputLevel(int32_t level) {
  std::lock_guard<std::mutex> lock(mutex_);
  speechInputLevel_ = level;
}

void FakeAudioStream::SetRecvAudioLevel(int32_t channelId, int32_t level) {
  std::lock_guard<std::mutex> lock(mutex_);
  recvLevels_[channelId] = level;
}

// An empty value leaves the caller's micLevel untouched in IncomingCaptureData.
void FakeAudioStream::SetMicLevelOut(std::optional<int32_t> level) {
  std::lock_guard<std::mutex> lock(mutex_);
  micLevelOut_ = level;
}

// --- FakeVideoStream ---

FakeVideoStream::FakeVideoStream(FakeMediaEngine* engine, int32_t mode, uint32_t ssrc)
    : FakeStream(engine, ssrc), mode_(mode) {}

FakeVideoStream::~FakeVideoStream() = default;

int32_t FakeVideoStream::UpdateSendBiratebps(int32_t minBitrate, int32_t startBitrate, int32_t maxBitrate) {
  const bool taken = minBitrate > 0 && startBitrate > 0 && maxBitrate > 0;
  return log_.Answer("UpdateSendBiratebps", taken ? 0 : -1, minBitrate, startBitrate, maxBitrate);
}

// Checks the update against the open channel, keeps a copy even if it is refused, and applies it
// only when the final result is 0. Unlike channel creation, where a result from 0 up is an id, a
// scripted positive value here leaves the stored codec alone.
int32_t FakeVideoStream::UpdateSendChannel(const VideoCodecConfig* config) {
  log_.Record("UpdateSendChannel", config);
  std::lock_guard<std::mutex> lock(mutex_);
  // The refused-codec test uses the stored name, since an update leaves that name as it is.
  const bool taken = config && HasSendChannel() && HasAllBitrates(*config) && IsUsableSelection(*config) &&
                     !(sendCodec_ && CodecRefused(sendCodec_->payloadName.c_str()));
  if (config) sendCodecUpdates_.push_back(CopyOf(*config, nullptr));
  const int32_t result = log_.ResultOr("UpdateSendChannel", taken ? 0 : -1);
  if (result == 0 && config) {
    // A scripted 0 can get here without a stored codec; one is then made from the config, since
    // the reference below needs an object to refer to.
    if (!sendCodec_) sendCodec_ = CopyOf(*config, nullptr);
    VideoCodecConfig& kept = sendCodec_->config;
    // Just these fields change; the payload name, channel name and fmtp stay as stored.
    kept.codecType = config->codecType;
    kept.width = config->width;
    kept.height = config->height;
    kept.startBitrate = config->startBitrate;
    kept.maxBitrate = config->maxBitrate;
    kept.minBitrate = config->minBitrate;
    kept.maxFramerate = config->maxFramerate;
    kept.codecSelected = config->codecSelected;
  }
  return result;
}

std::vector<VideoCodecConfigCopy> FakeVideoStream::SendCodecUpdates() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sendCodecUpdates_;
}

int32_t FakeVideoStream::IncomingCaptureData(const VideoCaptureFrame* frame) {
  log_.Record("IncomingCaptureData", frame);
  if (!frame) return log_.ResultOr("IncomingCaptureData", -1);
  std::lock_guard<std::mutex> lock(mutex_);
  VideoCaptureFrameCopy copy;
  copy.frame = *frame;
  copy.frame.data = nullptr;
  if (frame->length > 0) copy.bytes = BytesOf(frame->data, static_cast<size_t>(frame->length));
  captured_.push_back(std::move(copy));
  // A muted stream drops the frame before it looks for a send channel.
  return log_.ResultOr("IncomingCaptureData", muted_ || HasSendChannel() ? 0 : -1);
}

int32_t FakeVideoStream::GetVideoQOSStatistics(VideoQOSStatistics* statistics) {
  log_.Record("GetVideoQOSStatistics", statistics);
  std::lock_guard<std::mutex> lock(mutex_);
  if (sendChannelId_ < 0) return log_.ResultOr("GetVideoQOSStatistics", -1);
  if (statistics) *statistics = sendStatistics_;
  return log_.ResultOr("GetVideoQOSStatistics", 0);
}

int32_t FakeVideoStream::SetVideoRID(int32_t rid) {
  log_.Record("SetVideoRID", rid);
  std::lock_guard<std::mutex> lock(mutex_);
  return log_.ResultOr("SetVideoRID", HasSendChannel() ? 0 : -1);
}

int32_t FakeVideoStream::SetSendRtpHeaderExtension(bool enable, int32_t extensionType, uint8_t extensionId) {
  log_.Record("SetSendRtpHeaderExtension", enable, extensionType, extensionId);
  std::lock_guard<std::mutex> lock(mutex_);
  return log_.ResultOr("SetSendRtpHeaderExtension", HasSendChannel() ? 0 : -1);
}

int32_t FakeVideoStream::SetMute(bool muted) {
  log_.Record("SetMute", muted);
  std::lock_guard<std::mutex> lock(mutex_);
  muted_ = muted;
  return log_.ResultOr("SetMute", 0);
}

// The shared part runs first because it takes mutex_ itself; locking before that call would
// deadlock. The render callback goes with the channel, so DeliverFrame returns false for it
// afterwards.
int32_t FakeVideoStream::DeleteRecvChannel(int32_t channelId) {
  const int32_t result = FakeStream::DeleteRecvChannel(channelId);
  std::lock_guard<std::mutex> lock(mutex_);
  renderCallbacks_.erase(channelId);
  return result;
}

int32_t FakeVideoStream::EnableRecvRtpHeaderExtension(int32_t channelId, const char* uri, int32_t extensionId) {
  log_.Record("EnableRecvRtpHeaderExtension", channelId, uri, extensionId);
  return ChannelResult("EnableRecvRtpHeaderExtension", channelId);
}

int32_t FakeVideoStream::SetRecvRTXConfigure(int32_t channelId, bool enable, int32_t mediaPayloadType,
                                             uint32_t rtxSsrc, int32_t rtxPayloadType) {
  return log_.Answer("SetRecvRTXConfigure", 0, channelId, enable, mediaPayloadType, rtxSsrc, rtxPayloadType);
}

int32_t FakeVideoStream::IncomingRTP(int32_t channelId, const uint8_t* packet, size_t length, int64_t packetTime) {
  return ReceiveRtp("IncomingRTP", channelId, packet, length, packetTime);
}

// Replaces an earlier callback for the channel. Registration needs the channel to exist, so
// CreateRecvChannel has to come first.
int32_t FakeVideoStream::RegisterRenderFrameCallbak(int32_t channelId, RenderFrameFunction render, void* userData) {
  log_.Record("RegisterRenderFrameCallbak", channelId, render, userData);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!HasRecvChannel(channelId)) return log_.ResultOr("RegisterRenderFrameCallbak", -1);
  renderCallbacks_[channelId] = RenderFrameCallback{render, userData};
  return log_.ResultOr("RegisterRenderFrameCallbak", 0);
}

int32_t FakeVideoStream::RegisteExternalEncoderCallbak(SetBitrateFunction setBitrate, ForceIntraFunction forceIntra,
                                                       void* userData) {
  log_.Record("RegisteExternalEncoderCallbak", setBitrate, forceIntra, userData);
  std::lock_guard<std::mutex> lock(mutex_);
  encoderCallback_ = ExternalEncoderCallback{setBitrate, forceIntra, userData};
  return log_.ResultOr("RegisteExternalEncoderCallbak", 0);
}

int32_t FakeVideoStream::GetVideoRecvQOSStatistics(int32_t channelId, VideoQOSStatistics* statistics) {
  log_.Record("GetVideoRecvQOSStatistics", channelId, statistics);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!HasRecvChannel(channelId)) return log_.ResultOr("GetVideoRecvQOSStatistics", -1);
  auto it = recvStatistics_.find(channelId);
  if (statistics) *statistics = it == recvStatistics_.end() ? VideoQOSStatistics{} : it->second;
  return log_.ResultOr("GetVideoRecvQOSStatistics", 0);
}

int32_t FakeVideoStream::StartRecv(int32_t channelId) { return log_.Answer("StartRecv", 0, channelId); }

int32_t FakeVideoStream::StopRecv(int32_t channelId) { return log_.Answer("StopRecv", 0, channelId); }

// Replaces the stored codec as a whole, where UpdateSendChannel changes selected fields. The
// config brings no channel name, so the one stored before is carried over.
int32_t FakeVideoStream::SetRecvCodecPayload(int32_t channelId, const VideoCodecConfig* config) {
  log_.Record("SetRecvCodecPayload", channelId, config);
  std::lock_guard<std::mutex> lock(mutex_);
  const bool taken =
      config && HasRecvChannel(channelId) && IsUsableSelection(*config) && !CodecRefused(config->payloadName);
  const int32_t result = log_.ResultOr("SetRecvCodecPayload", taken ? 0 : -1);
  if (result == 0 && config) {
    auto it = recvCodecs_.find(channelId);
    const std::string channelName = it == recvCodecs_.end() ? std::string() : it->second.channelName;
    recvCodecs_[channelId] = CopyOf(*config, channelName.c_str());
  }
  return result;
}

int32_t FakeVideoStream::RequestRemoteKeyFrame(int32_t channelId) {
  // An unknown channel is no failure here.
  return log_.Answer("RequestRemoteKeyFrame", 0, channelId);
}

int32_t FakeVideoStream::SetRecvKeyFrameRequestMethod(int32_t channelId, int32_t method) {
  return log_.Answer("SetRecvKeyFrameRequestMethod", 0, channelId, method);
}

int32_t FakeVideoStream::Reserved() {
  log_.Record("Reserved");
  return 0;
}

// Runs the callback on the calling thread, with the lock released so that it can call the stream
// again. Returns false without calling anything when the channel has no render function.
bool FakeVideoStream::DeliverFrame(int32_t channelId, const VideoRenderFrame& frame) {
  RenderFrameCallback callback{};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = renderCallbacks_.find(channelId);
    if (it == renderCallbacks_.end() || !it->second.render) return false;
    callback = it->second;
  }
  callback.render(callback.userData, &frame);
  return true;
}

// Fills a buffer with a pattern a test can compute again. Types 5 and 14 take 4 bytes per pixel
// and others 3 bytes per 2 pixels, so 4 by 4 gives 64 or 24. Byte i is i * 7 plus the type, cut to
// 8 bits: for type 5, byte 40 is 285 - 256 = 29.
std::vector<uint8_t> FakeVideoStream::DecodedFrameBytes(int32_t type, int32_t width, int32_t height) {
  constexpr int32_t kArgbWithAlpha = 5;
  constexpr int32_t kBgraWithAlpha = 14;
  const size_t pixels = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
  const bool fourBytes = type == kArgbWithAlpha || type == kBgraWithAlpha;
  std::vector<uint8_t> bytes(fourBytes ? pixels * 4 : pixels * 3 / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(type));
  return bytes;
}

bool FakeVideoStream::DeliverDecodedFrame(int32_t channelId, int32_t type, int32_t width, int32_t height,
                                          int32_t renderTime) {
  RenderFrameCallback callback{};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = renderCallbacks_.find(channelId);
    if (it == renderCallbacks_.end() || !it->second.render) return false;
    callback = it->second;
  }
  const std::vector<uint8_t> bytes = DecodedFrameBytes(type, width, height);
  const VideoRenderFrame frame{bytes.data(), static_cast<int32_t>(bytes.size()), width, height, type, renderTime,
                               {0, 0, 0}};
  // bytes and frame are locals, which is enough because the thread is joined before this returns.
  // The callback must copy what it wants to keep.
  FakeMediaEngine::RunOnEngineThread([&] { callback.render(callback.userData, &frame); });
  return true;
}

// Copies the callbacks under the lock and calls outside it, so an encoder may register again from
// within. Without a setBitrate function nothing is called and the result is false.
bool FakeVideoStream::RequestEncoderBitrate(uint32_t bitrateKbps) {
  ExternalEncoderCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = encoderCallback_;
  }
  if (!callback.setBitrate) return false;
  callback.setBitrate(callback.userData, bitrateKbps);
  return true;
}

bool FakeVideoStream::RequestEncoderIntraFrame() {
  ExternalEncoderCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = encoderCallback_;
  }
  if (!callback.forceIntra) return false;
  callback.forceIntra(callback.userData);
  return true;
}

// Tests only for zero, so it is looser than UpdateSendBiratebps, which also refuses negative
// values.
bool FakeVideoStream::HasAllBitrates(const VideoCodecConfig& config) {
  return config.minBitrate != 0 && config.startBitrate != 0 && config.maxBitrate != 0;
}

// Selections 4 to 6 belong to type 3: 5 passes for it and fails for other types, while 2 and 99 do
// the opposite.
bool FakeVideoStream::IsUsableSelection(const VideoCodecConfig& config) {
  const int32_t selected = config.codecSelected;
  // H.265 needs one of its own implementations and has no default here;
  // H.264 takes none of them and turns "no choice" into one of its own.
  if (config.codecType == kH265) return selected >= kFirstH265Selection && selected != kNoSelection;
  return selected < kFirstH265Selection || selected > kLastH265Selection;
}

void FakeVideoStream::SetSendStatistics(const VideoQOSStatistics& statistics) {
  std::lock_guard<std::mutex> lock(mutex_);
  sendStatistics_ = statistics;
}

void FakeVideoStream::SetRecvStatistics(int32_t channelId, const VideoQOSStatistics& statistics) {
  std::lock_guard<std::mutex> lock(mutex_);
  recvStatistics_[channelId] = statistics;
}

// --- FakeMediaEngine ---

FakeMediaEngine::FakeMediaEngine() = default;

// Streams and resamplers still alive go with the engine. Streams point back to it, so neither they
// nor pointers to them may be used after this.
FakeMediaEngine::~FakeMediaEngine() {
  for (FakeAudioStream* stream : audioStreams_) delete stream;
  for (FakeVideoStream* stream : videoStreams_) delete stream;
  for (FakeAudioResampler* resampler : resamplers_) delete resampler;
}

// Each call is kept for InitLogCalls, but only the first one sets the callback, level and path;
// EmitLog goes on using that first callback.
int32_t FakeMediaEngine::InitLog(LogCallback callback, int32_t level, const char* logPath) {
  log_.Record("InitLog", callback, level, logPath);
  std::lock_guard<std::mutex> lock(mutex_);
  initLogCalls_.push_back(InitLogCall{callback, level, TextOf(logPath)});
  // The engine sets its log up once per process and ignores later calls.
  if (!logInitialized_) {
    logInitialized_ = true;
    logCallback_ = callback;
    logLevel_ = level;
    logPath_ = TextOf(logPath);
  }
  return log_.ResultOr("InitLog", 0);
}

// The engine owns the stream and the caller holds a plain pointer until DeleteAudioStream. With
// streamCreationFails_ set, the call is logged and returns null before an SSRC is drawn. Audio and
// video streams draw from the same counter, so a stream does not start with another's SSRC until
// it wraps.
IMediaEngineAudioStream* FakeMediaEngine::CreateAudioStream(int32_t type) {
  log_.Record("CreateAudioStream", type);
  if (streamCreationFails_) return nullptr;
  auto* stream = new FakeAudioStream(this, type, nextSsrc_.fetch_add(1));
  std::lock_guard<std::mutex> lock(mutex_);
  audioStreams_.push_back(stream);
  return stream;
}

// A pointer not in the list, null included, deletes nothing and still gives 0 by default. The
// stream is destroyed with the engine's mutex_ held, so its destructor must not call engine
// methods that lock.
int32_t FakeMediaEngine::DeleteAudioStream(IMediaEngineAudioStream* stream) {
  log_.Record("DeleteAudioStream", stream);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(audioStreams_.begin(), audioStreams_.end(), stream);
  if (it != audioStreams_.end()) {
    delete *it;
    audioStreams_.erase(it);
  }
  return log_.ResultOr("DeleteAudioStream", 0);
}

IMediaEngineVideoStream* FakeMediaEngine::CreateVideoStream(int32_t mode) {
  log_.Record("CreateVideoStream", mode);
  if (streamCreationFails_) return nullptr;
  auto* stream = new FakeVideoStream(this, mode, nextSsrc_.fetch_add(1));
  std::lock_guard<std::mutex> lock(mutex_);
  videoStreams_.push_back(stream);
  return stream;
}

int32_t FakeMediaEngine::DeleteVideoStream(IMediaEngineVideoStream* stream) {
  log_.Record("DeleteVideoStream", stream);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(videoStreams_.begin(), videoStreams_.end(), stream);
  if (it != videoStreams_.end()) {
    delete *it;
    videoStreams_.erase(it);
  }
  return log_.ResultOr("DeleteVideoStream", 0);
}

IAudioResampler* FakeMediaEngine::CreateResampler() {
  log_.Record("CreateResampler");
  auto* resampler = new FakeAudioResampler();
  std::lock_guard<std::mutex> lock(mutex_);
  resamplers_.push_back(resampler);
  return resampler;
}

int32_t FakeMediaEngine::DeleteResampler(IAudioResampler* resampler) {
  log_.Record("DeleteResampler", resampler);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(resamplers_.begin(), resamplers_.end(), resampler);
  if (it != resamplers_.end()) {
    delete *it;
    resamplers_.erase(it);
  }
  return log_.ResultOr("DeleteResampler", 0);
}

const char* FakeMediaEngine::GetVersion() {
  log_.Record("GetVersion");
  return kVersion;
}

void FakeMediaEngine::NoOperation() { log_.Record("NoOperation"); }

int32_t FakeMediaEngine::SetEngineFlag(int32_t value) {
  log_.Record("SetEngineFlag", value);
  std::lock_guard<std::mutex> lock(mutex_);
  engineFlag_ = value;
  return log_.ResultOr("SetEngineFlag", 0);
}

// The answer is fixed and the first argument is only logged. A null pointer skips the write.
int32_t FakeMediaEngine::QueryConstantA(int32_t unused, int32_t* value) {
  log_.Record("QueryConstantA", unused, value);
  if (value) *value = 2;
  return log_.ResultOr("QueryConstantA", 0);
}

int32_t FakeMediaEngine::QueryConstantB(int32_t unused, int32_t* value) {
  log_.Record("QueryConstantB", unused, value);
  if (value) *value = 5;
  return log_.ResultOr("QueryConstantB", 0);
}

std::vector<FakeAudioStream*> FakeMediaEngine::AudioStreams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return audioStreams_;
}

std::vector<FakeVideoStream*> FakeMediaEngine::VideoStreams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return videoStreams_;
}

std::vector<FakeAudioResampler*> FakeMediaEngine::Resamplers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resamplers_;
}

// Counts what has been created and not yet deleted, so 0 shows that a caller has released
// everything.
size_t FakeMediaEngine::LiveObjects() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return audioStreams_.size() + videoStreams_.size() + resamplers_.size();
}

LogCallback FakeMediaEngine::InstalledLogCallback() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logCallback_;
}

int32_t FakeMediaEngine::LogLevel() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logLevel_;
}

std::string FakeMediaEngine::LogPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logPath_;
}

int32_t FakeMediaEngine::EngineFlag() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return engineFlag_;
}

// Goes through InstalledLogCallback, which copies the pointer under the lock, so the callback runs
// unlocked and may call the engine. The length passed excludes the terminating zero.
bool FakeMediaEngine::EmitLog(int32_t severity, const std::string& text) {
  LogCallback callback = InstalledLogCallback();
  if (!callback) return false;
  callback(severity, text.c_str(), static_cast<int32_t>(text.size()));
  return true;
}

std::vector<FakeMediaEngine::InitLogCall> FakeMediaEngine::InitLogCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return initLogCalls_;
}

void FakeMediaEngine::RefuseCodec(const std::string& payloadName) {
  std::lock_guard<std::mutex> lock(mutex_);
  refusedCodecs_.push_back(payloadName);
}

void FakeMediaEngine::AcceptAllCodecs() {
  std::lock_guard<std::mutex> lock(mutex_);
  refusedCodecs_.clear();
}

// Case does not matter, so refusing "opus" also refuses "OPUS". A null name is compared as empty
// text.
bool FakeMediaEngine::IsCodecRefused(const char* payloadName) const {
  const std::string name = TextOf(payloadName);
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(refusedCodecs_.begin(), refusedCodecs_.end(),
                     [&](const std::string& refused) { return NameIs(name, refused.c_str()); });
}

// Runs the task on a new thread and waits for it, so callbacks arrive on a foreign thread while
// the caller still sees their effects on return. The caller must not hold a lock that the task
// needs, or the join never ends.
void FakeMediaEngine::RunOnEngineThread(const std::function<void()>& task) {
  std::thread thread(task);
  thread.join();
}

}  // namespace fake
}  // namespace ime
