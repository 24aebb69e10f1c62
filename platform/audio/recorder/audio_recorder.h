#pragma once

// A file recorder of the platform's kind: one HAL unit with only its input
// side on, bound to an input device named by UID, whose input is encoded
// with FFmpeg's own "aac" encoder into an ADTS file, with a level meter of
// channel 0 and an optional maximum duration.
//
// Control calls (prepare, record, stop, delete, the setters) may come from
// any thread, one at a time or concurrently; the meter calls may run beside
// them on another thread. The file is written on the unit's I/O thread.

#include "platform/audio/audio_types.h"

#include <filesystem>
#include <memory>
#include <string>

namespace platform::audio {

inline constexpr AudioFormatID kAudioFormatMPEG4AAC = fourCC("aac ");

// Encoder quality, as the platform's settings give it.
inline constexpr int kAudioQualityMin = 0;
inline constexpr int kAudioQualityLow = 0x20;
inline constexpr int kAudioQualityMedium = 0x40;
inline constexpr int kAudioQualityHigh = 0x60;
inline constexpr int kAudioQualityMax = 0x7F;

struct AudioRecorderSettings {
  AudioFormatID formatId = kAudioFormatMPEG4AAC;
  Float64 sampleRate = 44100;
  // 1 or 2: a mono device fills both channels, a larger one gives its first
  // two.
  UInt32 numberOfChannels = 2;
  // A hint for PCM files; AAC has no bit depth and ignores it.
  UInt32 encoderBitDepthHint = 16;
  int encoderAudioQuality = kAudioQualityHigh;
};

class AudioRecorder {
 public:
  // Nothing is opened yet. Null (the reason in *error) for settings the
  // encoder does not take: another format, a rate it has no table for, a
  // channel count other than 1 or 2.
  static std::unique_ptr<AudioRecorder> create(std::filesystem::path path, const AudioRecorderSettings& settings,
                                               std::string* error = nullptr);
  // Stops; the file stays.
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  const std::filesystem::path& url() const;
  const AudioRecorderSettings& settings() const;

  // The input device (UID) of the next recording; empty: the system default
  // input at the time the recording is prepared.
  void setCurrentDevice(std::string uid);
  std::string currentDevice() const;

  // Opens the file (created or emptied, mode 0600; a link or anything but a
  // regular file at the path is refused), the encoder and a unit on the
  // device. False (nothing left open, no file made) when one of them fails.
  bool prepareToRecord();
  // Starts, preparing first when needed; true while recording. After a stop
  // a new recording replaces the file.
  bool record();
  // As record(), ending the recording by itself after `seconds` of input
  // (the file is then complete; the unit runs on until stop()).
  bool recordForDuration(double seconds);
  // Stops the unit, writes what the encoder still holds and closes the file,
  // which stays. Nothing to stop: no effect.
  void stop();
  bool isRecording() const;
  // Seconds of input in the current (or last) recording.
  double currentTime() const;
  // Removes the file; false while recording or when there is none.
  bool deleteRecording();

  // Off by default; the meter reads channel 0 of the device's input.
  void setMeteringEnabled(bool enabled);
  bool isMeteringEnabled() const;
  // Closes the meter window: the power of the input since the last update.
  void updateMeters();
  // dBFS (-160 .. 0) of the window closed by the last updateMeters();
  // channels other than 0 are not metered and read -160.
  float averagePowerForChannel(UInt32 channel) const;

  // Why the last prepare or record failed, empty after a success.
  std::string lastError() const;

  struct Impl;

 private:
  explicit AudioRecorder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::audio
