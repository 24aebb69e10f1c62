// Test support for the recorder's own tests: colours, packed I420 frames,
// PNG files of one colour and a codec whose packets the muxer refuses.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "brisko/base/av_frame_data.h"
#include "brisko/record/av_record.h"
#include "brisko/record/i420_picture.h"
#include "brisko/record/record_codec.h"

namespace brisko {
namespace recordtest {

inline PictureColor Rgb(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  PictureColor c;
  c.red = r;
  c.green = g;
  c.blue = b;
  c.alpha = a;
  return c;
}

// A recording of `room` into the folder `path`, the encoder's type left at
// its default.
inline AVRecordMixConfig MixConfig(std::string room, std::string path, int32_t width, int32_t height,
                                   int32_t bitrate) {
  AVRecordMixConfig config;
  config.room = std::move(room);
  config.record_path = std::move(path);
  config.width = width;
  config.height = height;
  config.bitrate = bitrate;
  return config;
}

// A packed I420 frame of one colour.
struct SolidFrame {
  SolidFrame(int32_t w, int32_t h, const PictureColor& color) {
    I420Picture picture;
    picture.Alloc(w, h);
    picture.FillRect(0, 0, w, h, color);
    bytes.assign(picture.buffer, picture.buffer + I420Picture::BufferSize(w, h));
    frame.data = bytes.data();
    frame.size = static_cast<int32_t>(bytes.size());
    frame.width = w;
    frame.height = h;
    frame.type = kAVFrameI420;
  }
  std::vector<uint8_t> bytes;
  AVVideoFrameData frame;
};

// An RGB file of one colour written by libpng's own writer.
inline std::filesystem::path WriteRgbPng(const std::filesystem::path& path, uint32_t w, uint32_t h,
                                         const PictureColor& color) {
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = color.red;
    pixels[i + 1] = color.green;
    pixels[i + 2] = color.blue;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr), 0) << image.message;
  return path;
}

// Keeps the recorder's events; a hook set for an event runs after it is
// kept, on the thread that sends it, outside the lock.
class RecordEvents : public AVRecordCallback {
 public:
  void OnRecordError(int32_t code, const std::string& message) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      errors_.emplace_back(code, message);
      hook = on_error_;
    }
    if (hook) hook();
  }
  void OnRecordStart(const std::string& file_path) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      starts_.push_back(file_path);
      hook = on_start_;
    }
    if (hook) hook();
  }
  void SetOnError(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_error_ = std::move(hook);
  }
  void SetOnStart(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_start_ = std::move(hook);
  }
  std::vector<std::pair<int32_t, std::string>> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  std::vector<std::string> starts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
  }

 private:
  std::mutex mutex_;
  std::function<void()> on_error_;
  std::function<void()> on_start_;
  std::vector<std::pair<int32_t, std::string>> errors_;
  std::vector<std::string> starts_;
};

// Packets whose stamps run backwards after the first, which the muxer
// refuses: the writer's failure then comes on the tick thread.
class BackwardsCodec : public AVRecordCodec {
 public:
  int32_t Close() override { return 0; }
  int32_t EncodeAudio(const uint8_t* /*pcm*/, int32_t /*size*/, AVPacket* packet) override { return Fill(packet); }
  int32_t EncodeVideo(const I420Picture& /*picture*/, AVPacket* packet, bool /*key_frame*/) override {
    return Fill(packet);
  }

 private:
  int32_t Fill(AVPacket* packet) {
    static const uint8_t kPayload[] = {0, 0, 0, 1, 9, 0xf0};
    if (av_new_packet(packet, sizeof(kPayload)) != 0) return -1;
    std::memcpy(packet->data, kPayload, sizeof(kPayload));
    packet->pts = packet->dts = next_pts_;
    packet->flags |= AV_PKT_FLAG_KEY;
    next_pts_ -= 1024;
    return 0;
  }
  int64_t next_pts_ = 1000000;
};

}  // namespace recordtest
}  // namespace brisko
