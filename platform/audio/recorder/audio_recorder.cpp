/*
 * Records an audio input device into an AAC file in an ADTS stream. Control calls find the device,
 * open the file and set up an input unit; from then on the unit's I/O thread pulls float samples
 * in onInput, feeds the meter and hands them to the writer, which maps channels, resamples, cuts
 * encoder frames and writes packets. Two mutexes split the state: one orders the control calls,
 * the other guards the writer and the render buffer, and where both are held the control one is
 * taken first. Preparing comes before starting, and stopping halts the unit before it finishes the
 * file. The frame count and the duration limit are kept in frames at the device's rate, not the
 * file's.
 */
#include "platform/audio/recorder/audio_recorder.h"

#include "platform/audio/audio_hardware.h"
#include "platform/audio/audio_unit.h"
#include "platform/audio/power_meter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::audio {

namespace {

constexpr UInt32 kInputBus = 1;
constexpr UInt32 kOutputBus = 0;
constexpr int kIoBufferBytes = 4096;
constexpr UInt32 kMaxClientChannels = 2;

std::string avErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// Bit rate per channel for the platform's quality steps.
int64_t bitRatePerChannel(int quality) {
  // The steps are tested from the highest down, so a value between two steps gets the rate of the
  // lower one, and anything under medium gets 32000.
  if (quality >= kAudioQualityMax) return 96000;
  if (quality >= kAudioQualityHigh) return 64000;
  if (quality >= kAudioQualityMedium) return 48000;
  return 32000;
}

const AVCodec* aacEncoder() { return avcodec_find_encoder_by_name("aac"); }

bool encoderTakesRate(const AVCodec* codec, int rate) {
  // A codec without a list states no restriction, so the rate passes here and avcodec_open2 has
  // the last word. A list ends with a 0 entry.
  if (codec->supported_samplerates == nullptr) return true;
  for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
    if (*r == rate) return true;
  }
  return false;
}

std::string deviceUid(AudioObjectID device) {
  const AudioObjectPropertyAddress address{kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
  std::string uid;
  UInt32 size = sizeof(uid);
  // An error gives an empty string. findInputDevice compares only with a non-empty UID, so a
  // device that cannot be read does not match.
  if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &uid) != kAudioHardwareNoError) return {};
  return uid;
}

// The device with that UID; the default input for an empty one; 0 for none.
AudioObjectID findInputDevice(const std::string& uid) {
  if (uid.empty()) {
    const AudioObjectPropertyAddress address{kAudioHardwarePropertyDefaultInputDevice,
                                             kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    AudioObjectID device = kAudioObjectUnknown;
    UInt32 size = sizeof(device);
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &device) !=
        kAudioHardwareNoError) {
      return kAudioObjectUnknown;
    }
    return device;
  }
  const AudioObjectPropertyAddress address{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
  // The list is read in two steps, first its size in bytes and then the ids. A size of 0 means
  // there are no devices at all.
  UInt32 size = 0;
  if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size) !=
          kAudioHardwareNoError ||
      size == 0) {
    return kAudioObjectUnknown;
  }
  std::vector<AudioObjectID> devices(size / sizeof(AudioObjectID));
  if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, devices.data()) !=
      kAudioHardwareNoError) {
    return kAudioObjectUnknown;
  }
  // The second call writes back how many bytes it filled. If the list shrank between the two
  // calls, this drops the unused zero entries at the end.
  devices.resize(size / sizeof(AudioObjectID));
  for (AudioObjectID device : devices) {
    if (deviceUid(device) == uid) return device;
  }
  return kAudioObjectUnknown;
}

// The ADTS file: the encoder, the resampler to the file's rate, the frame
// queue that cuts the input into the encoder's frames, and the file itself,
// opened by us so its mode and the no-link rule hold.
class AacFileWriter {
 public:
  AacFileWriter() = default;
  // Closing only releases resources. Samples still held by the resampler, the queue or the encoder
  // reach the file only through finish().
  ~AacFileWriter() { close(); }
  AacFileWriter(const AacFileWriter&) = delete;
  AacFileWriter& operator=(const AacFileWriter&) = delete;

  // Builds the chain in dependency order, and any failure goes through fail(), which releases what
  // was made so far. The writer is then closed again and may be opened anew.
  bool open(const std::filesystem::path& path, const AudioRecorderSettings& settings, UInt32 inRate,
            UInt32 inChannels, std::string* error) {
    close();
    inChannels_ = inChannels;
    outChannels_ = settings.numberOfChannels;
    const int outRate = static_cast<int>(settings.sampleRate);
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. O_NONBLOCK
    // keeps the open from hanging on a FIFO that has no reader; the fstat below then turns away
    // everything but regular files.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd_ < 0) return fail(error, "cannot open " + path.string() + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return fail(error, path.string() + " is no regular file");
    // An older file of the same name may have had a wider mode.
    if (::fchmod(fd_, 0600) != 0) return fail(error, "cannot restrict " + path.string());
    // Non-blocking mode was wanted for the open alone, so it is taken off before writeBytes uses
    // the descriptor.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);

    const AVCodec* codec = aacEncoder();
    if (codec == nullptr) return fail(error, "no aac encoder");
    codec_ = avcodec_alloc_context3(codec);
    if (codec_ == nullptr) return fail(error, "no encoder context");
    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec_->sample_rate = outRate;
    av_channel_layout_default(&codec_->ch_layout, static_cast<int>(outChannels_));
    // Two channels at kAudioQualityHigh give 2 * 64000 = 128000 bits per second.
    codec_->bit_rate = bitRatePerChannel(settings.encoderAudioQuality) * outChannels_;
    // One tick is one sample at the file's rate, so pts_ can simply count samples.
    codec_->time_base = AVRational{1, outRate};

    int status = avformat_alloc_output_context2(&format_, nullptr, "adts", nullptr);
    if (status < 0 || format_ == nullptr) return fail(error, "no adts muxer: " + avErrorText(status));
    // Has to come before avcodec_open2, because the encoder reads this flag while it opens.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    status = avcodec_open2(codec_, codec, nullptr);
    if (status < 0) return fail(error, "aac encoder: " + avErrorText(status));
    AVStream* stream = avformat_new_stream(format_, nullptr);
    if (stream == nullptr) return fail(error, "no stream");
    status = avcodec_parameters_from_context(stream->codecpar, codec_);
    if (status < 0) return fail(error, "stream parameters: " + avErrorText(status));
    stream->time_base = codec_->time_base;
    stream_ = stream;

    // The buffer must come from av_malloc, since libavformat may free it and put another in its
    // place. Once io_ exists the buffer belongs to it; until then it is freed here by hand.
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (buffer == nullptr) return fail(error, "no memory");
    io_ = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &AacFileWriter::writeBytes, nullptr);
    if (io_ == nullptr) {
      av_free(buffer);
      return fail(error, "no memory");
    }
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Every packet reaches the file at once, so it can be read while it grows.
    format_->flush_packets = 1;
    status = avformat_write_header(format_, nullptr);
    if (status < 0) return fail(error, "adts header: " + avErrorText(status));

    // Both sides have the file's channel layout because write() has already mapped the channels.
    // What is left for the resampler is the rate and the change from interleaved to planar floats.
    status = swr_alloc_set_opts2(&resampler_, &codec_->ch_layout, AV_SAMPLE_FMT_FLTP, outRate, &codec_->ch_layout,
                                 AV_SAMPLE_FMT_FLT, static_cast<int>(inRate), 0, nullptr);
    if (status < 0 || resampler_ == nullptr || swr_init(resampler_) < 0) return fail(error, "no resampler");
    // frame_size is known only after avcodec_open2. Two frames are just the starting size, as the
    // FIFO grows by itself when more is written.
    fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, static_cast<int>(outChannels_), codec_->frame_size * 2);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (fifo_ == nullptr || frame_ == nullptr || packet_ == nullptr) return fail(error, "no memory");
    frame_->nb_samples = codec_->frame_size;
    frame_->format = codec_->sample_fmt;
    frame_->sample_rate = codec_->sample_rate;
    // av_frame_get_buffer sizes the planes from the sample count, format and layout set above, so
    // those must be filled in first.
    if (av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout) < 0 || av_frame_get_buffer(frame_, 0) < 0) {
      return fail(error, "no memory");
    }
    pts_ = 0;
    failed_ = false;
    return true;
  }

  // A failed writer counts as not open although it still holds its file and contexts; close() is
  // what lets go of them.
  bool isOpen() const { return format_ != nullptr && !failed_; }

  // Interleaved float frames of the input's channel count.
  bool write(const float* input, UInt32 frames) {
    if (!isOpen() || frames == 0) return isOpen();
    // The channels are mapped into a scratch buffer. Mono input to a stereo file is copied to both
    // sides, and stereo input to a mono file keeps the first channel.
    mapped_.resize(static_cast<size_t>(frames) * outChannels_);
    for (UInt32 f = 0; f < frames; ++f) {
      const float* in = input + static_cast<size_t>(f) * inChannels_;
      float* out = mapped_.data() + static_cast<size_t>(f) * outChannels_;
      out[0] = in[0];
      if (outChannels_ == 2) out[1] = inChannels_ >= 2 ? in[1] : in[0];
    }
    const auto* in = reinterpret_cast<const uint8_t*>(mapped_.data());
    return convert(&in, static_cast<int>(frames));
  }

  // Everything still held goes into the file, then the file is complete.
  bool finish() {
    if (!isOpen()) return false;
    // The order follows the data: the resampler's tail goes into the queue, the rest of the queue
    // into a last short frame, then the encoder is drained. With 1024-sample frames, 2500 queued
    // samples leave as two full frames and one of 452.
    bool ok = convert(nullptr, 0);
    const int rest = av_audio_fifo_size(fifo_);
    if (ok && rest > 0) ok = encode(rest);
    if (ok) ok = send(nullptr);
    // Written before close(), because the trailer still goes through io_ and fd_. It is written
    // even after an earlier step failed, and the result then stays false.
    const int status = av_write_trailer(format_);
    close();
    return ok && status >= 0;
  }

  // May be called at any stage and more than once: each pointer is null or gets reset, and fd_
  // goes back to -1.
  void close() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
    fifo_ = nullptr;
    swr_free(&resampler_);
    if (format_ != nullptr) avformat_free_context(format_);
    format_ = nullptr;
    stream_ = nullptr;
    if (io_ != nullptr) {
      // Frees the buffer through io_ and not through the pointer from open(), since libavformat
      // may have replaced it. With AVFMT_FLAG_CUSTOM_IO the I/O context is ours to free, not the
      // format context's.
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
    avcodec_free_context(&codec_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // For errors inside open(). The text is built before close() runs, so an errno in it is still
  // the one of the failed call.
  bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    close();
    return false;
  }

  // libavformat's write callback, with the writer passed as opaque. write() may take fewer bytes
  // than asked, so it loops until all are out; an interrupted call is repeated, and any other
  // error goes back as a negative AVERROR.
  static int writeBytes(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<AacFileWriter*>(opaque);
    int left = size;
    while (left > 0) {
      const ssize_t n = ::write(self->fd_, data, static_cast<size_t>(left));
      if (n < 0) {
        if (errno == EINTR) continue;
        return AVERROR(errno);
      }
      data += n;
      left -= static_cast<int>(n);
    }
    return size;
  }

  // Null input flushes the resampler.
  bool convert(const uint8_t** input, int frames) {
    // An upper bound that includes samples the resampler still holds, so the planes are large
    // enough for whatever swr_convert returns. From 48000 to 44100, 512 input frames make about
    // 470.
    const int room = swr_get_out_samples(resampler_, frames);
    if (room < 0) return broken();
    if (room == 0) return true;
    for (auto& plane : planes_) plane.resize(static_cast<size_t>(room));
    // Both planes are sized and passed even for mono, where the second pointer goes unused.
    uint8_t* out[2] = {reinterpret_cast<uint8_t*>(planes_[0].data()), reinterpret_cast<uint8_t*>(planes_[1].data())};
    const int made = swr_convert(resampler_, out, room, input, frames);
    if (made < 0) return broken();
    if (made > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(out), made) < made) return broken();
    // Only whole encoder frames leave the queue here. The remainder waits for the next call or for
    // finish().
    while (av_audio_fifo_size(fifo_) >= codec_->frame_size) {
      if (!encode(codec_->frame_size)) return false;
    }
    return true;
  }

  bool encode(int frames) {
    // The encoder may still hold a reference to the buffer of the previous frame, so it must not
    // be overwritten in place.
    if (av_frame_make_writable(frame_) < 0) return broken();
    frame_->nb_samples = frames;
    if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), frames) < frames) return broken();
    frame_->pts = pts_;
    // Each frame's timestamp is the number of samples sent before it, for instance 0, 1024, 2048
    // with 1024-sample frames.
    pts_ += frames;
    return send(frame_);
  }

  // Null drains the encoder.
  bool send(AVFrame* frame) {
    if (avcodec_send_frame(codec_, frame) < 0) return broken();
    for (;;) {
      // One frame may yield no packet or several, so packets are taken until the encoder asks for
      // more input (EAGAIN) or has been drained (EOF). Emptying it every time also leaves room for
      // the next avcodec_send_frame.
      const int status = avcodec_receive_packet(codec_, packet_);
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
      if (status < 0) return broken();
      // The muxer may pick its own time base for the stream when the header is written, so packet
      // times are converted from the encoder's.
      av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      const int written = av_write_frame(format_, packet_);
      av_packet_unref(packet_);
      if (written < 0) return broken();
    }
  }

  // For errors after open(). Unlike fail() it frees nothing, it only makes isOpen() false, and the
  // owner has to call close().
  bool broken() {
    failed_ = true;
    return false;
  }

  int fd_ = -1;
  UInt32 inChannels_ = 0;
  UInt32 outChannels_ = 0;
  AVCodecContext* codec_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVStream* stream_ = nullptr;
  AVIOContext* io_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t pts_ = 0;
  bool failed_ = false;
  std::vector<float> mapped_;
  std::vector<float> planes_[2];
};

}  // namespace

// Holds the state and both threads' work. Functions ending in Locked expect control to be held;
// the I/O thread takes only io, so control calls may take io while holding control, but nothing
// holding io may wait for control.
struct AudioRecorder::Impl {
  Impl(std::filesystem::path p, const AudioRecorderSettings& s) : path(std::move(p)), settings(s) {}

  static OSStatus inputProc(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                            UInt32 /*bus*/, UInt32 frames, AudioBufferList* /*data*/) {
    // The callback only signals that input is ready; the samples are fetched with AudioUnitRender.
    // Errors end up in the recorder's state, so the unit is told that all went well.
    static_cast<Impl*>(refCon)->onInput(flags, timeStamp, frames);
    return kAudioHardwareNoError;
  }

  void onInput(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, UInt32 frames) {
    std::lock_guard<std::mutex> lock(io);
    // Cycles that arrive after the file was closed, or while not recording, end here without
    // rendering.
    if (!writer.isOpen() || !recording.load()) return;
    // The vector keeps its capacity, so it allocates only when a cycle is larger than those before
    // it.
    input.resize(static_cast<size_t>(frames) * channels);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = channels;
    list.mBuffers[0].mDataByteSize = static_cast<UInt32>(input.size() * sizeof(float));
    list.mBuffers[0].mData = input.data();
    if (AudioUnitRender(unit, flags, timeStamp, kInputBus, frames, &list) != kAudioHardwareNoError) return;
    // The unit reports the bytes it really delivered: 4096 bytes of stereo float are 4096 / (4 *
    // 2) = 512 frames.
    UInt64 got = list.mBuffers[0].mDataByteSize / (sizeof(float) * channels);
    const UInt64 before = framesRecorded.load();
    // Cuts the last cycle at the limit. With a limit of 120000 and 119808 frames done, a cycle of
    // 512 gives only 192 to the meter and the file.
    if (frameLimit != 0) got = std::min<UInt64>(got, frameLimit - before);
    if (metering.load()) meter.feed(input.data(), static_cast<size_t>(got), channels);
    if (!writer.write(input.data(), static_cast<UInt32>(got))) {
      // A file that cannot take more ends the recording.
      writer.close();
      recording.store(false);
      return;
    }
    framesRecorded.store(before + got);
    // The file is completed right here on the I/O thread. The unit itself keeps running, and its
    // later cycles return at the top until stopLocked() disposes of it.
    if (frameLimit != 0 && before + got >= frameLimit) {
      writer.finish();
      recording.store(false);
    }
  }

  bool fail(const std::string& text) {
    lastError = text;
    return false;
  }

  // Under control.
  bool prepareLocked() {
    // An earlier preparation is kept together with its device, so a UID set since then counts only
    // from the next preparation.
    if (prepared) return true;
    const AudioObjectID device = findInputDevice(deviceUid);
    if (device == kAudioObjectUnknown) {
      return fail(deviceUid.empty() ? "no default input device" : "no input device " + deviceUid);
    }
    const AudioObjectPropertyAddress formatAddress{kAudioDevicePropertyStreamFormat, kAudioDevicePropertyScopeInput,
                                                   kAudioObjectPropertyElementMain};
    AudioStreamBasicDescription deviceFormat;
    UInt32 size = sizeof(deviceFormat);
    if (AudioObjectGetPropertyData(device, &formatAddress, 0, nullptr, &size, &deviceFormat) !=
            kAudioHardwareNoError ||
        deviceFormat.mChannelsPerFrame == 0 || !(deviceFormat.mSampleRate > 0)) {
      return fail("the device has no input");
    }
    // This is the device's rate and may differ from the file's; the writer resamples between them.
    // An eight-channel device is read as two channels.
    rate = deviceFormat.mSampleRate;
    channels = std::min(deviceFormat.mChannelsPerFrame, kMaxClientChannels);

    std::string why;
    {
      std::lock_guard<std::mutex> lock(io);
      // The file is opened before the unit is made, so a refused path needs no unit teardown.
      if (!writer.open(path, settings, static_cast<UInt32>(rate), channels, &why)) return fail(why);
    }
    if (!createUnit(device, &why)) {
      {
        std::lock_guard<std::mutex> lock(io);
        writer.close();
      }
      ::unlink(path.c_str());
      return fail(why);
    }
    prepared = true;
    framesRecorded.store(0);
    return true;
  }

  // Makes an input-only unit whose callback points at this object. On failure *why is set and unit
  // is null again.
  bool createUnit(AudioObjectID device, std::string* why) {
    AudioComponentDescription description;
    description.componentType = kAudioUnitType_Output;
    description.componentSubType = kAudioUnitSubType_HALOutput;
    description.componentManufacturer = kAudioUnitManufacturer_Apple;
    AudioComponent component = AudioComponentFindNext(nullptr, &description);
    if (component == nullptr) {
      *why = "no HAL unit";
      return false;
    }
    if (OSStatus s = AudioComponentInstanceNew(component, &unit)) {
      *why = "unit: " + statusText(s);
      unit = nullptr;
      return false;
    }
    const auto check = [&](OSStatus status, const char* what) {
      if (status == kAudioHardwareNoError) return true;
      *why = std::string(what) + ": " + statusText(status);
      return false;
    };
    UInt32 on = 1;
    UInt32 off = 0;
    // The format the samples are delivered in: interleaved float at the device's own rate, with
    // the capped channel count.
    const AudioStreamBasicDescription client = floatPackedFormat(rate, channels);
    AURenderCallbackStruct callback;
    callback.inputProc = &Impl::inputProc;
    callback.inputProcRefCon = this;
    // The chain stops at the first failure, so *why names that step. Input is enabled and output
    // disabled before the device is set, and initializing comes last. The client format goes on
    // the output scope of the input bus, the side where captured samples leave the unit.
    const bool ok =
        check(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, kInputBus, &on,
                                   sizeof(on)),
              "enable input") &&
        check(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, kOutputBus, &off,
                                   sizeof(off)),
              "disable output") &&
        check(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &device,
                                   sizeof(device)),
              "current device") &&
        check(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, kInputBus, &client,
                                   sizeof(client)),
              "client format") &&
        check(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global,
                                   kInputBus, &callback, sizeof(callback)),
              "input callback") &&
        check(AudioUnitInitialize(unit), "initialize");
    if (!ok) disposeUnit();
    return ok;
  }

  // Works on a half-configured or already stopped unit as well as on a running one, and does
  // nothing when there is none.
  void disposeUnit() {
    if (unit == nullptr) return;
    AudioOutputUnitStop(unit);
    AudioUnitUninitialize(unit);
    AudioComponentInstanceDispose(unit);
    unit = nullptr;
  }

  // Starting while already recording succeeds and changes nothing, so the running recording keeps
  // its own limit. A seconds value of 0 means no limit.
  bool recordLocked(double seconds) {
    if (recording.load()) return true;
    lastError.clear();
    if (!prepareLocked()) return false;
    // Can be worked out only after preparing, which sets rate: 2.5 seconds at 48000 are 120000
    // frames.
    frameLimit = seconds > 0 ? static_cast<UInt64>(std::llround(seconds * rate)) : 0;
    framesRecorded.store(0);
    meter.reset();
    // Set before the unit starts, or the first cycles could arrive while it is still false and be
    // dropped.
    recording.store(true);
    if (OSStatus s = AudioOutputUnitStart(unit)) {
      recording.store(false);
      stopLocked();
      ::unlink(path.c_str());
      return fail("start: " + statusText(s));
    }
    return true;
  }

  void stopLocked() {
    // The unit first: after its stop no cycle touches the writer.
    if (unit != nullptr) AudioOutputUnitStop(unit);
    recording.store(false);
    {
      std::lock_guard<std::mutex> lock(io);
      // finish() closes the file by itself. The close() after it is for a writer that broke: it no
      // longer counts as open but still holds its resources.
      if (writer.isOpen()) writer.finish();
      writer.close();
    }
    disposeUnit();
    prepared = false;
  }

  // Path and settings are const, so url() and settings() can hand out references without a lock.
  const std::filesystem::path path;
  const AudioRecorderSettings settings;

  // Serialises the control calls.
  mutable std::mutex control;
  // Empty means the system's default input, looked up anew at each preparation.
  std::string deviceUid;
  std::string lastError;
  bool prepared = false;
  // Read by the I/O thread; written under control while no cycle runs.
  AudioUnit unit = nullptr;
  Float64 rate = 0;
  UInt32 channels = 0;
  // In frames at the device's rate; 0 means no limit.
  UInt64 frameLimit = 0;

  // These are atomic because callers read or set them without taking control while the I/O thread
  // uses them.
  std::atomic<bool> recording{false};
  std::atomic<bool> metering{false};
  std::atomic<UInt64> framesRecorded{0};
  PowerMeter meter;

  // The writer and the render buffer: the I/O thread while a unit runs,
  // the control calls otherwise.
  std::mutex io;
  AacFileWriter writer;
  std::vector<float> input;
};

std::unique_ptr<AudioRecorder> AudioRecorder::create(std::filesystem::path path,
                                                     const AudioRecorderSettings& settings, std::string* error) {
  // Each refusal fills *error when the caller gave one and returns null. All checks run before any
  // file or device is touched.
  const auto refuse = [&](const std::string& why) -> std::unique_ptr<AudioRecorder> {
    if (error) *error = why;
    return nullptr;
  };
  if (settings.formatId != kAudioFormatMPEG4AAC) return refuse("format " + fourCharText(settings.formatId));
  if (settings.numberOfChannels != 1 && settings.numberOfChannels != 2) return refuse("channels must be 1 or 2");
  const AVCodec* codec = aacEncoder();
  if (codec == nullptr) return refuse("no aac encoder");
  const double rate = settings.sampleRate;
  // The encoder takes whole rates only, so 44100.5 is refused before the cast could cut it to
  // 44100. The negated comparison also catches NaN.
  if (!(rate > 0) || rate != std::floor(rate) || !encoderTakesRate(codec, static_cast<int>(rate))) {
    return refuse("sample rate not taken by the encoder");
  }
  if (path.empty()) return refuse("no path");
  return std::unique_ptr<AudioRecorder>(new AudioRecorder(std::make_unique<Impl>(std::move(path), settings)));
}

AudioRecorder::AudioRecorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Destroying the recorder completes a running recording. It also disposes of the unit while Impl,
// which the input callback points to, still exists.
AudioRecorder::~AudioRecorder() { stop(); }

const std::filesystem::path& AudioRecorder::url() const { return impl_->path; }
const AudioRecorderSettings& AudioRecorder::settings() const { return impl_->settings; }

// Does not move a recording that is prepared or running; the new UID is looked up at the next
// preparation.
void AudioRecorder::setCurrentDevice(std::string uid) {
  std::lock_guard<std::mutex> lock(impl_->control);
  impl_->deviceUid = std::move(uid);
}

std::string AudioRecorder::currentDevice() const {
  std::lock_guard<std::mutex> lock(impl_->control);
  return impl_->deviceUid;
}

bool AudioRecorder::prepareToRecord() {
  std::lock_guard<std::mutex> lock(impl_->control);
  impl_->lastError.clear();
  return impl_->prepareLocked();
}

bool AudioRecorder::record() {
  std::lock_guard<std::mutex> lock(impl_->control);
  return impl_->recordLocked(0);
}

bool AudioRecorder::recordForDuration(double seconds) {
  std::lock_guard<std::mutex> lock(impl_->control);
  // Refused here because recordLocked() would take 0 as recording without a limit.
  if (!(seconds > 0)) return impl_->fail("no duration");
  return impl_->recordLocked(seconds);
}

void AudioRecorder::stop() {
  std::lock_guard<std::mutex> lock(impl_->control);
  impl_->stopLocked();
}

bool AudioRecorder::isRecording() const { return impl_->recording.load(); }

double AudioRecorder::currentTime() const {
  std::lock_guard<std::mutex> lock(impl_->control);
  // Frames at the device's rate divided by that rate, so 96000 frames at 48000 are 2.0 seconds.
  // The value outlives stop() and returns to 0 at the next preparation; before the first one rate
  // is 0 and so is the result.
  return impl_->rate > 0 ? static_cast<double>(impl_->framesRecorded.load()) / impl_->rate : 0.0;
}

bool AudioRecorder::deleteRecording() {
  std::lock_guard<std::mutex> lock(impl_->control);
  if (impl_->recording.load()) return false;
  // A prepared recorder may still hold the file open and a unit set up, so both are let go before
  // the file is removed. The result is false if there was no file to remove.
  if (impl_->prepared) impl_->stopLocked();
  return ::unlink(impl_->path.c_str()) == 0;
}

void AudioRecorder::setMeteringEnabled(bool enabled) { impl_->metering.store(enabled); }
bool AudioRecorder::isMeteringEnabled() const { return impl_->metering.load(); }
void AudioRecorder::updateMeters() { impl_->meter.update(); }

float AudioRecorder::averagePowerForChannel(UInt32 channel) const {
  // The meter gives a single value, reported as channel 0; every other channel reads as the floor.
  return channel == 0 ? impl_->meter.averagePower() : PowerMeter::kMinDb;
}

std::string AudioRecorder::lastError() const {
  std::lock_guard<std::mutex> lock(impl_->control);
  return impl_->lastError;
}

}  // namespace platform::audio
