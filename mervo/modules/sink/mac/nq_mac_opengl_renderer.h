#pragma once

// The drawing code behind NqMacOpenGLView: the staging buffer a frame thread
// copies each I420 picture into, the colour space and drawable size, and on
// the GL path the shader program, vertex buffer and plane textures.

#include <QImage>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class QOpenGLFunctions_4_1_Core;

namespace mervo {

class NqMacOpenGLRenderer {
 public:
  static constexpr int32_t kInitialCapacity = 7372800;
  static constexpr int32_t kInitialViewWidth = 640;
  static constexpr int32_t kInitialViewHeight = 360;
  static constexpr int32_t kDefaultColorSpace = 3;

  NqMacOpenGLRenderer();
  ~NqMacOpenGLRenderer();
  NqMacOpenGLRenderer(const NqMacOpenGLRenderer&) = delete;
  NqMacOpenGLRenderer& operator=(const NqMacOpenGLRenderer&) = delete;

  // GL path, with the view's context current. False when the shader program
  // cannot be built (the compiler's log is logged); the view then paints on
  // the CPU instead.
  bool initRenderContext();
  bool initializeGL();
  bool prepareShaderProgram();
  // Frees the GL objects and reports pending GL errors; context current.
  void releaseGL();
  bool hasProgram() const { return program_ != 0; }

  // New drawable size in pixels; a zero keeps the old value.
  void resetSize(int32_t width, int32_t height);
  // Copies one picture into the staging buffer (caller holds the context
  // lock). False, and nothing staged, when `length` is shorter than the
  // picture's planes.
  bool presentYUVData(const uint8_t* data, uint32_t width, uint32_t height, int32_t length);
  // GL path: clears and draws the staged picture.
  void render();
  void clearRenderBuffer();
  void rendeYUVData(const uint8_t* data);
  // Raster path: the staged picture converted and letterboxed into an image
  // of the drawable's size (grey bars).
  QImage renderRaster() const;
  // The staged picture's planes (caller holds the context lock), so the
  // conversion can run without it. False when nothing is staged.
  bool copyStaged(std::vector<uint8_t>* planes, int32_t* width, int32_t* height) const;

  void setColorSpace(int32_t colorSpace);
  int32_t colorSpace() const { return colorSpace_.load(); }
  bool refreshShader() const { return refreshShader_.load(); }

  int32_t viewWidth() const { return viewWidth_.load(); }
  void setViewWidth(int32_t width) { viewWidth_.store(width); }
  int32_t viewHeight() const { return viewHeight_.load(); }
  void setViewHeight(int32_t height) { viewHeight_.store(height); }
  int32_t reshapeCount() const { return reshapeCount_.load(); }
  void setReshapeCount(int32_t count) { reshapeCount_.store(count); }

  // The staged picture (read under the context lock).
  int32_t videoWidth() const { return videoW_; }
  int32_t videoHeight() const { return videoH_; }
  int32_t length() const { return capacity_; }
  const uint8_t* stagingBuffer() const { return staging_.get(); }
  // Counts staged pictures, so a painter knows when to convert again.
  uint64_t stagedGeneration() const { return stagedGeneration_; }

  // Tests: makes the fragment shader fail to compile, or the program fail to
  // link, in the next builds.
  static void setShaderFailureForTesting(bool fail);
  static void setLinkFailureForTesting(bool fail);

 private:
  QOpenGLFunctions_4_1_Core* gl() const;
  bool compileShader(uint32_t* shader, uint32_t type, const char* source);
  uint32_t loadShaders(const char* vertexSource, const char* fragmentSource);
  void reportGLErrors(int line);
  // GL calls only with this renderer's objects made and a context current.
  bool glUsable() const;

  uint32_t program_ = 0;
  uint32_t vertexArray_ = 0;
  int32_t textureUniformY_ = 0;
  int32_t textureUniformU_ = 0;
  int32_t textureUniformV_ = 0;
  int32_t colorSpaceUniform_ = -1;
  uint32_t vertexBuffer_ = 0;
  uint32_t idY_ = 0;
  uint32_t idU_ = 0;
  uint32_t idV_ = 0;

  int32_t videoW_ = 0;
  int32_t videoH_ = 0;
  std::unique_ptr<uint8_t[]> staging_;
  int32_t capacity_ = kInitialCapacity;
  int32_t stagedLength_ = 0;
  uint64_t stagedGeneration_ = 0;
  bool glReady_ = false;
  std::atomic<bool> refreshShader_{true};
  std::atomic<int32_t> colorSpace_{kDefaultColorSpace};
  std::atomic<int32_t> viewWidth_{kInitialViewWidth};
  std::atomic<int32_t> viewHeight_{kInitialViewHeight};
  std::atomic<int32_t> reshapeCount_{0};
};

}  // namespace mervo
