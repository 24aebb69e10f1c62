/*
 * Plays an audio file from memory: the file is decoded and resampled in full before a player
 * exists, and the output unit's callback then copies from those samples. Control methods run under
 * mutex_, and the Locked helpers expect it to be held. The I/O thread never takes that mutex; it
 * shares position, loop count, volume and the end flag with the control side through atomics.
 * Stopping frees the unit but keeps the position, so a later play resumes there. Reaching the end
 * only sets a flag and posts the delegate call to the main queue, while the unit keeps running on
 * silence until a control call frees it.
 */
#include "platform/audio/file/av_audio_player.h"

#include "platform/audio/audio_hardware.h"
#include "platform/dispatch/main_queue.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform::audio {

namespace {

// Channels offered to the output unit, whatever the file has; render maps between the two.
constexpr UInt32 kClientChannels = 2;
// Error codes of a player that could not be made (the platform's are
// OSStatus-like; these only need to be distinct and non-zero).
constexpr int kErrorOpen = -43;
constexpr int kErrorNoAudio = -39;
constexpr int kErrorDecode = -50;
constexpr int kErrorTooLong = -41;

std::string avText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof(text));
  return text;
}

// A caller that does not want details passes null.
void fail(AVAudioPlayerError* error, int code, std::string description) {
  if (error == nullptr) return;
  error->code = code;
  error->localizedDescription = std::move(description);
}

// The FFmpeg free functions take the address of a pointer and null it, so this closer and the ones
// below pass the address of their own parameter copy.
struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrCloser {
  void operator()(SwrContext* c) const { swr_free(&c); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Decodes the best audio stream to float interleaved at the playback rate
// with the file's own channels (no down- or up-mix, so channel 0 is the
// file's channel 0 at its own level).
bool decodeFile(const std::string& path, std::vector<float>* samples, UInt32* channels, AVAudioPlayerError* error) {
  if (path.empty()) {
    fail(error, kErrorOpen, "The file could not be opened: empty path");
    return false;
  }
  // Only the file protocol, and the path after "file:" as it is: a path
  // that looks like a URL or holds "%" still names a local file.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVFormatContext* raw = nullptr;
  const int opened = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &options);
  // Opening leaves the entries it did not use in the dictionary, so it is freed on success and
  // failure alike.
  av_dict_free(&options);
  if (opened < 0) {
    fail(error, kErrorOpen, "The file could not be opened: " + avText(opened));
    return false;
  }
  // Owned only from here on: a failed open has already freed the context.
  std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
  if (const int s = avformat_find_stream_info(format.get(), nullptr); s < 0) {
    fail(error, kErrorNoAudio, "The file holds no readable streams: " + avText(s));
    return false;
  }
  const AVCodec* decoder = nullptr;
  // Also picks the decoder, so a stream for which none is available is turned down here.
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (stream < 0 || decoder == nullptr) {
    fail(error, kErrorNoAudio, "The file holds no audio that can be decoded");
    return false;
  }
  std::unique_ptr<AVCodecContext, CodecCloser> codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), format->streams[stream]->codecpar) < 0 ||
      avcodec_open2(codec.get(), decoder, nullptr) < 0) {
    fail(error, kErrorDecode, "The audio decoder could not be opened");
    return false;
  }
  const int inChannels = codec->ch_layout.nb_channels;
  // Read after the decoder is open, since opening can settle these values. The channel count must
  // not be zero because the constructor divides by it.
  if (inChannels <= 0 || codec->sample_rate <= 0) {
    fail(error, kErrorNoAudio, "The audio stream has no channels or no sample rate");
    return false;
  }
  if (codec->sample_rate > AVAudioPlayer::kMaxFileSampleRate ||
      codec->sample_rate < AVAudioPlayer::kMinFileSampleRate) {
    fail(error, kErrorDecode, "The audio stream's sample rate of " + std::to_string(codec->sample_rate) +
                                  " Hz is not supported");
    return false;
  }
  AVChannelLayout layout;
  if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&layout, inChannels);
  } else {
    av_channel_layout_copy(&layout, &codec->ch_layout);
  }
  SwrContext* rawSwr = nullptr;
  // The output is packed rather than planar float, which is what lets convert write all channels
  // through a single destination pointer.
  int s = swr_alloc_set_opts2(&rawSwr, &layout, AV_SAMPLE_FMT_FLT, static_cast<int>(AVAudioPlayer::kPlaybackSampleRate),
                              &layout, codec->sample_fmt, codec->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&layout);
  std::unique_ptr<SwrContext, SwrCloser> swr(rawSwr);
  // The order matters: without a context, swr_init must not be reached.
  if (s < 0 || swr_init(swr.get()) < 0) {
    fail(error, kErrorDecode, "The audio could not be converted");
    return false;
  }

  // Counted in samples of two channels' worth, so many channels do not
  // multiply the memory a file may take.
  const size_t maxSamples =
      static_cast<size_t>(AVAudioPlayer::kMaxDurationSeconds * AVAudioPlayer::kPlaybackSampleRate) * 2;
  std::vector<float> out;
  bool tooLong = false;
  // The output is taken in bounded pieces and the buffer never grows past
  // the cap: the resampler's estimate for one packet is sized from the file.
  constexpr int kPieceFrames = 4096;
  // Counted in floats, not frames: 8192 for a stereo file.
  const size_t piece = static_cast<size_t>(kPieceFrames) * inChannels;
  // Appends the converted input to out, piece by piece, until the resampler returns less than a
  // full piece. Input that yields 10000 frames is taken as 4096, 4096 and 1808. Null data with no
  // frames flushes the resampler's tail instead.
  const auto convert = [&](const uint8_t** data, int inFrames) {
    const uint8_t** in = data;
    int inCount = inFrames;
    while (!tooLong) {
      const size_t at = out.size();
      if (at + piece > out.capacity()) {
        // Capacity doubles up to the cap plus one piece. The loop goes on only while at is no more
        // than maxSamples, so the clamped size still covers at + piece.
        out.reserve(std::min(std::max(2 * out.capacity(), at + piece), maxSamples + piece));
      }
      out.resize(at + piece);
      uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + at);
      const int got = swr_convert(swr.get(), &dst, kPieceFrames, in, inCount);
      // The buffer was grown by a whole piece for the resampler to write into; this trims it to
      // what arrived. An error counts as no frames and ends the loop below.
      out.resize(at + static_cast<size_t>(std::max(got, 0)) * inChannels);
      if (out.size() > maxSamples) tooLong = true;
      if (got < kPieceFrames) return;
      // The rest of the input is buffered in the resampler; a non-null
      // input of no frames takes more of it without flushing.
      inCount = 0;
    }
  };

  std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
  // Takes all frames the decoder has ready. Needing more input and having reached the end both
  // give a non-zero result and end the loop.
  const auto drain = [&] {
    while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
      // A stream whose layout changes mid-way is cut there.
      if (frame->ch_layout.nb_channels == inChannels && frame->sample_rate == codec->sample_rate &&
          frame->format == codec->sample_fmt) {
        // extended_data rather than data, because planar audio with more than eight channels does
        // not fit in the fixed array.
        convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
      }
      av_frame_unref(frame.get());
      if (tooLong) return;
    }
  };
  // A read error ends the loop just as the end of the file does, so what was decoded until then is
  // kept. A packet the decoder refuses is skipped.
  while (!tooLong && av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream && avcodec_send_packet(codec.get(), packet.get()) >= 0) drain();
    av_packet_unref(packet.get());
  }
  if (!tooLong) {
    // The null packet makes the decoder release the frames it holds back. They must pass through
    // the resampler before its own tail is flushed, or the end of the file would be lost.
    avcodec_send_packet(codec.get(), nullptr);
    drain();
    convert(nullptr, 0);
  }
  if (tooLong) {
    fail(error, kErrorTooLong, "The file is too long to play");
    return false;
  }
  // render depends on this: with no frames and endless loops it would wrap around forever without
  // filling the buffer.
  if (out.empty()) {
    fail(error, kErrorDecode, "The file holds no audio samples");
    return false;
  }
  *samples = std::move(out);
  *channels = static_cast<UInt32>(inChannels);
  return true;
}

// The property is delivered as a std::string object, so the size passed is that of the object, not
// of the text. A failed query gives an empty UID, which outputDevice never searches for.
std::string deviceUid(AudioObjectID device) {
  const AudioObjectPropertyAddress address{kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
  std::string uid;
  UInt32 size = sizeof(std::string);
  if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &uid) != kAudioHardwareNoError) return {};
  return uid;
}

// An empty UID means the default output device at the moment of the call; any other is looked up
// among the present devices. kAudioObjectUnknown covers both a failed query and a device that is
// gone.
AudioDeviceID outputDevice(const std::string& uid) {
  if (uid.empty()) {
    const AudioObjectPropertyAddress address{kAudioHardwarePropertyDefaultOutputDevice,
                                             kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    AudioDeviceID device = kAudioObjectUnknown;
    UInt32 size = sizeof(device);
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &device) != 0) {
      return kAudioObjectUnknown;
    }
    return device;
  }
  const AudioObjectPropertyAddress address{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
  UInt32 size = 0;
  if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size) != 0) {
    return kAudioObjectUnknown;
  }
  std::vector<AudioDeviceID> devices(size / sizeof(AudioDeviceID));
  if (devices.empty() ||
      AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, devices.data()) != 0) {
    return kAudioObjectUnknown;
  }
  // The list may have shrunk between the two queries; size now tells how much was really written.
  devices.resize(size / sizeof(AudioDeviceID));
  for (AudioDeviceID device : devices) {
    if (deviceUid(device) == uid) return device;
  }
  return kAudioObjectUnknown;
}

}  // namespace

std::shared_ptr<AVAudioPlayer> AVAudioPlayer::createWithContentsOfFile(const std::string& path,
                                                                       AVAudioPlayerError* error) {
  std::vector<float> samples;
  UInt32 channels = 0;
  if (!decodeFile(path, &samples, &channels, error)) return nullptr;
  // The player has to be owned by a shared_ptr, because finished uses weak_from_this to reach it
  // later.
  return std::shared_ptr<AVAudioPlayer>(new AVAudioPlayer(std::move(samples), channels));
}

// frames_ is computed from samples_, so samples_ must be declared before it in the class. channels
// is at least 1, as decodeFile checks.
AVAudioPlayer::AVAudioPlayer(std::vector<float> samples, UInt32 channels)
    : samples_(std::move(samples)), channels_(channels), frames_(samples_.size() / channels) {}

// The unit's callback holds a raw pointer to this player, so the unit has to be gone before the
// samples are destroyed.
AVAudioPlayer::~AVAudioPlayer() {
  std::lock_guard<std::mutex> lock(mutex_);
  freeUnitLocked();
}

// Counts repeats after the first pass: 0 plays once, 2 plays three times, and any negative value
// is stored as -1 and repeats without end.
void AVAudioPlayer::setNumberOfLoops(int loops) { loops_.store(loops < 0 ? -1 : loops); }
int AVAudioPlayer::numberOfLoops() const { return loops_.load(); }
// render reads the volume once per cycle, so a change is heard from the next cycle on.
void AVAudioPlayer::setVolume(float volume) { volume_.store(std::clamp(volume, 0.0f, 1.0f)); }
float AVAudioPlayer::volume() const { return volume_.load(); }
void AVAudioPlayer::setMeteringEnabled(bool enabled) {
  metering_.store(enabled);
  // Cleared after the flag went down, so that cycles starting later do not feed the meter again.
  if (!enabled) meter_.reset();
}
bool AVAudioPlayer::isMeteringEnabled() const { return metering_.load(); }

void AVAudioPlayer::setDelegate(std::weak_ptr<AVAudioPlayerDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(delegate);
}

// Nothing is left to prepare: the samples were decoded at creation, and the unit is made when
// playback starts.
bool AVAudioPlayer::prepareToPlay() { return true; }

// While playing, the unit is replaced by one on the new device and playback goes on from the
// stored position. If that start fails, the player is stopped but keeps the new UID for the next
// play.
bool AVAudioPlayer::setCurrentDevice(const std::string& uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (uid == deviceUid_) return true;
  deviceUid_ = uid;
  if (!playing_) {
    freeUnitLocked();
    return true;
  }
  freeUnitLocked();
  playing_ = startUnitLocked();
  return playing_;
}

std::string AVAudioPlayer::currentDevice() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deviceUid_;
}

bool AVAudioPlayer::play() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_.load()) {
    // Played to the end before: a new play starts from the top, with the
    // I/O thread stopped while the position is reset.
    freeUnitLocked();
    // Without this the check below would return before a new unit is started.
    playing_ = false;
    ended_.store(false);
    position_.store(0);
    loopsPlayed_.store(0);
  }
  if (playing_) return true;
  playing_ = startUnitLocked();
  return playing_;
}

// Leaves position and loop count alone, so play continues from here; after the end, ended_ still
// makes play start from the top.
void AVAudioPlayer::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  freeUnitLocked();
  playing_ = false;
}

bool AVAudioPlayer::isPlaying() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The I/O thread sets only ended_, and playing_ stays true until a control call, so both are
  // needed.
  return playing_ && !ended_.load();
}

void AVAudioPlayer::updateMeters() {
  if (!metering_.load()) return;
  // Output devices take their data in bursts (a server fills its buffer
  // ahead): a window in which no cycle ran keeps the level of the last one
  // while the file still plays.
  if (meter_.pendingFrames() == 0 && isPlaying()) return;
  meter_.update();
}

float AVAudioPlayer::averagePowerForChannel(UInt32 channel) const {
  // Only channel 0 is metered; other channels read as the lowest level.
  if (channel != 0 || !metering_.load()) return PowerMeter::kMinDb;
  return meter_.averagePower();
}

// Length of a single pass, without repeats.
double AVAudioPlayer::duration() const { return static_cast<double>(frames_) / kPlaybackSampleRate; }

AudioDeviceID AVAudioPlayer::playingDeviceId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unit_ ? unitDevice_ : kAudioObjectUnknown;
}

// Needs mutex_ held. Makes and configures a unit if there is none, then starts it. unit_ is set
// only once initialization succeeded, so a half-configured unit never outlives this function.
bool AVAudioPlayer::startUnitLocked() {
  if (unit_ == nullptr) {
    const AudioDeviceID device = outputDevice(deviceUid_);
    if (device == kAudioObjectUnknown) return false;
    AudioComponentDescription description;
    description.componentType = kAudioUnitType_Output;
    description.componentSubType = kAudioUnitSubType_HALOutput;
    description.componentManufacturer = kAudioUnitManufacturer_Apple;
    AudioComponent component = AudioComponentFindNext(nullptr, &description);
    if (component == nullptr) return false;
    AudioUnit unit = nullptr;
    if (AudioComponentInstanceNew(component, &unit) != 0 || unit == nullptr) return false;
    AudioStreamBasicDescription format;
    format.mSampleRate = kPlaybackSampleRate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    format.mBitsPerChannel = 32;
    format.mChannelsPerFrame = kClientChannels;
    // Four bytes per float sample and two channels make 8 bytes per frame; a PCM packet is one
    // frame.
    format.mBytesPerFrame = 4 * kClientChannels;
    format.mBytesPerPacket = format.mBytesPerFrame;
    format.mFramesPerPacket = 1;
    AURenderCallbackStruct callback;
    callback.inputProc = &AVAudioPlayer::renderCallback;
    callback.inputProcRefCon = this;
    // Device, format and callback are set before the unit is initialized. The chain stops at the
    // first failure, where disposing is enough because initialization has not succeeded.
    if (AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &device,
                             sizeof(device)) != 0 ||
        AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format,
                             sizeof(format)) != 0 ||
        AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Global, 0, &callback,
                             sizeof(callback)) != 0 ||
        AudioUnitInitialize(unit) != 0) {
      AudioComponentInstanceDispose(unit);
      return false;
    }
    unit_ = unit;
    unitDevice_ = device;
    outChannels_.store(kClientChannels);
  }
  if (AudioOutputUnitStart(unit_) != 0) {
    // Dropping the unit makes the next attempt look the device up again.
    freeUnitLocked();
    return false;
  }
  return true;
}

// Needs mutex_ held; does nothing without a unit. The stop may wait for a running cycle while the
// mutex is held, so render must never lock mutex_.
void AVAudioPlayer::freeUnitLocked() {
  if (unit_ == nullptr) return;
  // After the stop no render callback runs, so the samples and the
  // position are the control thread's again.
  AudioOutputUnitStop(unit_);
  AudioUnitUninitialize(unit_);
  AudioComponentInstanceDispose(unit_);
  unit_ = nullptr;
  unitDevice_ = kAudioObjectUnknown;
}

OSStatus AVAudioPlayer::renderCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                       const AudioTimeStamp*, UInt32, UInt32 inNumberFrames,
                                       AudioBufferList* ioData) {
  auto* player = static_cast<AVAudioPlayer*>(inRefCon);
  if (ioData == nullptr || ioData->mNumberBuffers == 0 || ioData->mBuffers[0].mData == nullptr) return 0;
  AudioBuffer& buffer = ioData->mBuffers[0];
  // At least 1, because the next line divides by it.
  const UInt32 outChannels = std::max<UInt32>(buffer.mNumberChannels, 1);
  // Never more frames than the buffer has room for: 4096 bytes with 2 channels hold 512 frames.
  const UInt32 frames = std::min<UInt32>(inNumberFrames, buffer.mDataByteSize / (4 * outChannels));
  // Only a cycle that began after the end is silence as a whole.
  const bool endedBefore = player->ended_.load();
  // Called even after the end, since it then fills the buffer with zeros.
  player->render(static_cast<float*>(buffer.mData), frames, outChannels);
  if (endedBefore && ioActionFlags) *ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;
  return 0;
}

// Fills one cycle, wrapping as often as needed. With a 100-frame file, one repeat and a 256-frame
// cycle, it copies 100 frames, wraps, copies 100 more, ends, and writes 56 frames of silence.
void AVAudioPlayer::render(float* out, UInt32 frames, UInt32 outChannels) {
  const float gain = volume_.load();
  const bool metering = metering_.load();
  size_t position = position_.load();
  UInt32 done = 0;
  bool justEnded = false;
  while (done < frames && !ended_.load()) {
    // Checked only while frames are still wanted: a file whose last frame fills the buffer exactly
    // is found to have ended in the next cycle.
    if (position >= frames_) {
      const int loops = loops_.load();
      const int played = loopsPlayed_.load() + 1;
      if (loops >= 0 && played > loops) {
        ended_.store(true);
        justEnded = true;
        break;
      }
      loopsPlayed_.store(played);
      position = 0;
    }
    const UInt32 n = static_cast<UInt32>(std::min<size_t>(frames - done, frames_ - position));
    const float* src = samples_.data() + position * channels_;
    // Fed before the gain is applied, so the measured level does not follow the volume.
    if (metering) meter_.feed(src, n, channels_);
    float* dst = out + static_cast<size_t>(done) * outChannels;
    for (UInt32 i = 0; i < n; ++i) {
      // For a mono file the index is held at 0, so both outputs get the same sample; a six-channel
      // file plays its channels 0 and 1.
      for (UInt32 c = 0; c < outChannels; ++c) {
        // A mono file plays on every channel; extra file channels are left out.
        dst[i * outChannels + c] = gain * src[i * channels_ + std::min(c, channels_ - 1)];
      }
    }
    done += n;
    position += n;
  }
  if (done < frames) {
    std::memset(out + static_cast<size_t>(done) * outChannels, 0,
                static_cast<size_t>(frames - done) * outChannels * sizeof(float));
  }
  position_.store(position);
  // Happens once per playthrough: ended_ stays set until play clears it, and until then the loop
  // above is not entered.
  if (justEnded) finished();
}

void AVAudioPlayer::finished() {
  // From the I/O thread: the delegate hears of it on the main queue, and
  // only while the player still exists.
  std::weak_ptr<AVAudioPlayer> weak = weak_from_this();
  dispatch::mainQueue()->async([weak] {
    std::shared_ptr<AVAudioPlayer> self = weak.lock();
    if (!self) return;
    std::shared_ptr<AVAudioPlayerDelegate> delegate;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      delegate = self->delegate_.lock();
    }
    // Called after mutex_ is released, so the delegate may call play or stop, which lock it. self
    // keeps the player alive during the call.
    if (delegate) delegate->audioPlayerDidFinishPlaying(self.get(), true);
  });
}

}  // namespace platform::audio
