#include "platform/audio/audio_types.h"

#include <cstring>

namespace platform::audio {

std::string fourCharText(UInt32 code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = static_cast<unsigned char>((code >> (24 - 8 * i)) & 0xFF);
    if (c < 0x20 || c > 0x7E) return {};
    text[i] = static_cast<char>(c);
  }
  return text;
}

std::string statusText(OSStatus status) {
  std::string text = fourCharText(static_cast<UInt32>(status));
  return text.empty() ? std::to_string(status) : text;
}

bool operator==(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b) {
  return a.mSampleRate == b.mSampleRate && a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags &&
         a.mBytesPerPacket == b.mBytesPerPacket && a.mFramesPerPacket == b.mFramesPerPacket &&
         a.mBytesPerFrame == b.mBytesPerFrame && a.mChannelsPerFrame == b.mChannelsPerFrame &&
         a.mBitsPerChannel == b.mBitsPerChannel && a.mReserved == b.mReserved;
}

AudioStreamBasicDescription floatPackedFormat(Float64 rate, UInt32 channels) {
  AudioStreamBasicDescription f;
  f.mSampleRate = rate;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
  f.mBytesPerFrame = channels * sizeof(Float32);
  f.mBytesPerPacket = f.mBytesPerFrame;
  f.mFramesPerPacket = 1;
  f.mChannelsPerFrame = channels;
  f.mBitsPerChannel = 32;
  return f;
}

}  // namespace platform::audio
