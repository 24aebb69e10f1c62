/*
 * Draws I420 pictures with OpenGL 4.1 core, or hands them to a CPU conversion when there is no GL
 * path. presentYUVData copies a picture into the staging buffer; render, renderRaster and
 * copyStaged later read it from there, so the caller's lock must cover both sides. On the GL path
 * initRenderContext has to succeed first, with the context current, and releaseGL must run while
 * that context still exists. Drawable size and colour space are atomics that may change between
 * draws, and the next draw picks them up.
 */
#include "mervo/modules/sink/mac/nq_mac_opengl_renderer.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/sink/mac/nq_mac_yuv_raster.h"
#include "platform/dispatch/main_queue.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_4_1_Core>
#include <QOpenGLVersionFunctionsFactory>

#include <algorithm>
#include <cstring>
#include <string>

namespace mervo {
namespace {

// These test switches are shared by the whole process and read each time a program is built, so a
// program that already exists is unaffected. If both are set, the compile failure wins.
std::atomic<bool> gShaderFailure{false};
std::atomic<bool> gLinkFailure{false};

// Positions arrive already in clip space. The buffer supplies two floats per vertex, and GL fills
// the rest of the vec4 with z = 0 and w = 1.
constexpr const char* kVertexShader = R"(#version 410
in vec4 vertexIn;
in vec2 textureIn;
out vec2 textureOut;
void main(void) {
  gl_Position = vertexIn;
  textureOut = textureIn;
}
)";

// Chroma is stored around 0.5, so 0.5 is taken off before the matrix. Spaces 1 and the final
// branch also stretch luma: 0.0625 becomes 0 and 0.92 becomes about 1. The final branch serves the
// default of 3 and every value other than 0, 1 and 2.
constexpr const char* kFragmentShader = R"(#version 410
in vec2 textureOut;
out vec4 fragColor;
uniform int color_space;
uniform sampler2D tex_y;
uniform sampler2D tex_u;
uniform sampler2D tex_v;
void main(void) {
  float y = texture(tex_y, textureOut).r;
  float u = texture(tex_u, textureOut).r - 0.5;
  float v = texture(tex_v, textureOut).r - 0.5;
  vec3 rgb;
  if (color_space == 0) {
    rgb = vec3(y + 1.402 * v, y - 0.344 * u - 0.714 * v, y + 1.772 * u);
  } else if (color_space == 1) {
    y = 1.164 * (y - 0.0625);
    rgb = vec3(y + 1.596 * v, y - 0.391 * u - 0.813 * v, y + 2.018 * u);
  } else if (color_space == 2) {
    rgb = vec3(y + 1.5748 * v, y - 0.1873 * u - 0.4681 * v, y + 1.8556 * u);
  } else {
    y = 1.164 * (y - 0.0625);
    rgb = vec3(y + 1.793 * v, y - 0.213 * u - 0.533 * v, y + 2.112 * u);
  }
  fragColor = vec4(rgb, 1.0);
}
)";

// Not GLSL: the compiler refuses it and says why.
constexpr const char* kBrokenFragmentShader = "#version 410\nout vec4 fragColor;\nvoid main(void) { fragColor = ; }\n";

// Compiles, but its input matches no output of the vertex shader.
constexpr const char* kUnlinkableFragmentShader =
    "#version 410\nin vec3 textureOut;\nout vec4 fragColor;\nvoid main(void) { fragColor = vec4(textureOut, 1.0); }\n";

constexpr int kQuadBytes = 16 * static_cast<int>(sizeof(float));

const char* glErrorName(GLenum error) {
  switch (error) {
    case GL_INVALID_ENUM:
      return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
      return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
      return "GL_INVALID_OPERATION";
    case GL_OUT_OF_MEMORY:
      return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
      return "GL_INVALID_FRAMEBUFFER_OPERATION";
    default:
      return "(ERROR: Unknown Error Enum)";
  }
}

// Builds four vertices of x, y, u, v in triangle strip order: bottom left, bottom right, top left,
// top right. The bottom vertices take v = 1 because the first row uploaded is the top of the
// picture. With sx = 1 and sy = 0.75 the picture spans the full width and y from -0.75 to 0.75,
// which leaves bars above and below.
void fillQuad(float* v, float sx, float sy) {
  const float quad[16] = {-sx, -sy, 0.0f, 1.0f, sx, -sy, 1.0f, 1.0f, -sx, sy, 0.0f, 0.0f, sx, sy, 1.0f, 0.0f};
  std::memcpy(v, quad, sizeof(quad));
}

}  // namespace

// The trailing parentheses zero the buffer, so bytes that no picture has written yet read as zero.
NqMacOpenGLRenderer::NqMacOpenGLRenderer() : staging_(new uint8_t[kInitialCapacity]()) {
  MERVO_LOG_INFO("[Mac] %s", "-[NqMacOpenGLRenderer init]");
}

NqMacOpenGLRenderer::~NqMacOpenGLRenderer() {
  const int main = platform::dispatch::isMainThread() ? 1 : 0;
  MERVO_LOG_INFO("[Mac] %s in %d isMainThread", "-[NqMacOpenGLRenderer dealloc]", main);
  // The GL objects went with their context (releaseGL); only the staging
  // buffer is left.
  staging_.reset();
  MERVO_LOG_INFO("[Mac] %s out %d isMainThread", "-[NqMacOpenGLRenderer dealloc]", main);
}

void NqMacOpenGLRenderer::setShaderFailureForTesting(bool fail) { gShaderFailure.store(fail); }
void NqMacOpenGLRenderer::setLinkFailureForTesting(bool fail) { gLinkFailure.store(fail); }

// Looked up on each call because the answer depends on the context current on the calling thread.
// Null when there is none, or when it cannot offer the 4.1 core functions.
QOpenGLFunctions_4_1_Core* NqMacOpenGLRenderer::gl() const {
  QOpenGLContext* context = QOpenGLContext::currentContext();
  if (!context) return nullptr;
  return QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_4_1_Core>(context);
}

// Both halves matter: the raster path never sets glReady_, and a thread without a current context
// gets no functions even when the objects exist.
bool NqMacOpenGLRenderer::glUsable() const { return glReady_ && gl() != nullptr; }

bool NqMacOpenGLRenderer::initRenderContext() {
  if (!initializeGL()) return false;
  clearRenderBuffer();
  return true;
}

// Builds the program first, so a shader failure returns before any buffer or texture is made.
// glReady_ stays false until the last step, which keeps resetSize and the draw methods away from a
// half-built set of objects.
bool NqMacOpenGLRenderer::initializeGL() {
  QOpenGLFunctions_4_1_Core* f = gl();
  if (!f) return false;
  glReady_ = false;
  if (!prepareShaderProgram()) return false;
  // A name that the linked program does not use gives -1, and glUniform1i ignores that location.
  textureUniformY_ = f->glGetUniformLocation(program_, "tex_y");
  textureUniformU_ = f->glGetUniformLocation(program_, "tex_u");
  textureUniformV_ = f->glGetUniformLocation(program_, "tex_v");
  colorSpaceUniform_ = f->glGetUniformLocation(program_, "color_space");

  f->glGenVertexArrays(1, &vertexArray_);
  f->glBindVertexArray(vertexArray_);
  f->glGenBuffers(1, &vertexBuffer_);
  f->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  float quad[16];
  fillQuad(quad, 1.0f, 1.0f);
  f->glBufferData(GL_ARRAY_BUFFER, kQuadBytes, quad, GL_DYNAMIC_DRAW);
  const GLint vertexIn = f->glGetAttribLocation(program_, "vertexIn");
  const GLint textureIn = f->glGetAttribLocation(program_, "textureIn");
  // Each vertex takes 16 bytes: the position at offset 0 and the texture coordinate at offset 8.
  // The vertex array records this layout, so later draws only bind it and refill the buffer.
  const GLsizei stride = 4 * sizeof(float);
  if (vertexIn >= 0) {
    f->glVertexAttribPointer(vertexIn, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
    f->glEnableVertexAttribArray(vertexIn);
  }
  if (textureIn >= 0) {
    f->glVertexAttribPointer(textureIn, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(2 * sizeof(float)));
    f->glEnableVertexAttribArray(textureIn);
  }

  GLuint textures[3];
  f->glGenTextures(3, textures);
  idY_ = textures[0];
  idU_ = textures[1];
  idV_ = textures[2];
  for (GLuint texture : textures) {
    f->glBindTexture(GL_TEXTURE_2D, texture);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  // A new program has no colour space yet.
  refreshShader_.store(true);
  glReady_ = true;
  return true;
}

// Needs a current context, as gl() is not checked here. On failure the shader is deleted and
// *shader set to 0, which tells loadShaders that there is nothing left to free.
bool NqMacOpenGLRenderer::compileShader(uint32_t* shader, uint32_t type, const char* source) {
  QOpenGLFunctions_4_1_Core* f = gl();
  *shader = f->glCreateShader(type);
  f->glShaderSource(*shader, 1, &source, nullptr);
  f->glCompileShader(*shader);
  GLint ok = GL_FALSE;
  f->glGetShaderiv(*shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return true;
  GLint size = 0;
  f->glGetShaderiv(*shader, GL_INFO_LOG_LENGTH, &size);
  // At least one byte is kept so the string is never empty when the driver reports no log. The
  // driver counts the closing NUL in the size, and the resize trims it off.
  std::string log(static_cast<size_t>(std::max(size, 1)), '\0');
  f->glGetShaderInfoLog(*shader, size, nullptr, log.data());
  log.resize(std::strlen(log.c_str()));
  MERVO_LOG_ERROR("[Mac] %s %s shader failed: %s", "-[NqMacOpenGLRenderer compileShader:type:file:]",
                  type == GL_VERTEX_SHADER ? "vertex" : "fragment", log.c_str());
  f->glDeleteShader(*shader);
  *shader = 0;
  return false;
}

// Returns the linked program, or 0 after freeing whatever was made on the way. The caller owns the
// program and must have a context current.
uint32_t NqMacOpenGLRenderer::loadShaders(const char* vertexSource, const char* fragmentSource) {
  QOpenGLFunctions_4_1_Core* f = gl();
  const GLuint program = f->glCreateProgram();
  GLuint vertex = 0;
  GLuint fragment = 0;
  if (!compileShader(&vertex, GL_VERTEX_SHADER, vertexSource) ||
      !compileShader(&fragment, GL_FRAGMENT_SHADER, fragmentSource)) {
    if (vertex) f->glDeleteShader(vertex);
    f->glDeleteProgram(program);
    return 0;
  }
  f->glAttachShader(program, vertex);
  f->glAttachShader(program, fragment);
  // Attached shaders are only marked for deletion here; GL frees them together with the program.
  f->glDeleteShader(vertex);
  f->glDeleteShader(fragment);
  // Must come before glLinkProgram, since the binding takes effect only at link time.
  f->glBindFragDataLocation(program, 0, "fragColor");
  f->glLinkProgram(program);
  GLint ok = GL_FALSE;
  f->glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok == GL_TRUE) return program;
  GLint size = 0;
  f->glGetProgramiv(program, GL_INFO_LOG_LENGTH, &size);
  std::string log(static_cast<size_t>(std::max(size, 1)), '\0');
  f->glGetProgramInfoLog(program, size, nullptr, log.data());
  log.resize(std::strlen(log.c_str()));
  MERVO_LOG_ERROR("[Mac] %s link failed: %s", "-[NqMacOpenGLRenderer loadShaders:frag:]", log.c_str());
  f->glDeleteProgram(program);
  return 0;
}

bool NqMacOpenGLRenderer::prepareShaderProgram() {
  const char* fragment = kFragmentShader;
  if (gShaderFailure.load()) fragment = kBrokenFragmentShader;
  else if (gLinkFailure.load()) fragment = kUnlinkableFragmentShader;
  program_ = loadShaders(kVertexShader, fragment);
  return program_ != 0;
}

// glGetError hands back one recorded error per call, so the loop drains them until none is left.
void NqMacOpenGLRenderer::reportGLErrors(int line) {
  QOpenGLFunctions_4_1_Core* f = gl();
  if (!f) return;
  // A lost context keeps answering with an error: bounded.
  for (int i = 0; i < 32; ++i) {
    const GLenum error = f->glGetError();
    if (error == GL_NO_ERROR) break;
    MERVO_LOG_ERROR("GLError %s set in File:%s Line:%d", glErrorName(error), __FILE_NAME__, line);
  }
}

// May be called more than once: the first full pass zeroes the names, and a later one takes the
// early exit. Without a current context nothing can be deleted, so only glReady_ is dropped.
void NqMacOpenGLRenderer::releaseGL() {
  QOpenGLFunctions_4_1_Core* f = gl();
  if (!f || (!program_ && !vertexArray_ && !idY_)) {
    glReady_ = false;
    return;
  }
  f->glBindTexture(GL_TEXTURE_2D, 0);
  if (program_) f->glDeleteProgram(program_);
  if (idY_) {
    const GLuint textures[3] = {idY_, idU_, idV_};
    f->glDeleteTextures(3, textures);
  }
  if (vertexBuffer_) f->glDeleteBuffers(1, &vertexBuffer_);
  if (vertexArray_) f->glDeleteVertexArrays(1, &vertexArray_);
  reportGLErrors(__LINE__);
  program_ = vertexArray_ = vertexBuffer_ = idY_ = idU_ = idV_ = 0;
  glReady_ = false;
}

// On the raster path this only stores the size, because the viewport call and the clear both
// depend on glUsable.
void NqMacOpenGLRenderer::resetSize(int32_t width, int32_t height) {
  if (width != 0) viewWidth_.store(width);
  if (height != 0) viewHeight_.store(height);
  if (glUsable()) gl()->glViewport(0, 0, viewWidth_.load(), viewHeight_.load());
  if (reshapeCount_.load() <= 0) {
    MERVO_LOG_INFO("[Mac] %s %d %d", "-[NqMacOpenGLRenderer resetSize:]", viewWidth_.load(), viewHeight_.load());
  }
  clearRenderBuffer();
}

bool NqMacOpenGLRenderer::presentYUVData(const uint8_t* data, uint32_t width, uint32_t height, int32_t length) {
  // The planes the draw reads must be in the buffer, whatever length says.
  const uint64_t planes = static_cast<uint64_t>(width) * height * 3 / 2;
  if (!data || length < 0 || static_cast<uint64_t>(length) < planes || planes > INT32_MAX) return false;
  videoW_ = static_cast<int32_t>(width);
  videoH_ = static_cast<int32_t>(height);
  if (!staging_) return false;
  // The buffer only grows. The new one needs no zeroing because the copy below fills it exactly,
  // and resetting stagedLength_ skips the tail clearing.
  if (length > capacity_) {
    staging_.reset(new uint8_t[static_cast<size_t>(length)]);
    capacity_ = length;
    stagedLength_ = 0;
  }
  std::memcpy(staging_.get(), data, static_cast<size_t>(length));
  // Bytes past the picture read as zero; only what the last one left is cleared.
  if (stagedLength_ > length) std::memset(staging_.get() + length, 0, static_cast<size_t>(stagedLength_ - length));
  stagedLength_ = length;
  // Advances for every accepted picture, even one with identical bytes, so a cached conversion of
  // the one before is not reused.
  ++stagedGeneration_;
  return true;
}

void NqMacOpenGLRenderer::clearRenderBuffer() {
  if (!glUsable()) return;
  QOpenGLFunctions_4_1_Core* f = gl();
  f->glClearColor(kNqMacBarGrey, kNqMacBarGrey, kNqMacBarGrey, 1.0f);
  f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// The grey clear comes first, so it forms the bars and is all that shows when no picture has been
// staged.
void NqMacOpenGLRenderer::render() {
  clearRenderBuffer();
  rendeYUVData(staging_.get());
}

void NqMacOpenGLRenderer::rendeYUVData(const uint8_t* data) {
  if (!glUsable() || !data || videoW_ <= 0 || videoH_ <= 0) return;
  QOpenGLFunctions_4_1_Core* f = gl();
  f->glUseProgram(program_);
  // glUniform1i acts on the program in use, so it has to follow glUseProgram. The flag is cleared
  // before the colour space is read: a change that lands in between raises it again and is
  // uploaded by the next draw.
  if (refreshShader_.exchange(false)) f->glUniform1i(colorSpaceUniform_, colorSpace_.load());

  const int32_t vw = viewWidth_.load();
  const int32_t vh = viewHeight_.load();
  const NqMacLetterbox box = nqMacLetterbox(vw, vh, videoW_, videoH_);
  // Rows are packed without padding. With the GL default of 4, a chroma row of 321 bytes would be
  // read as 324 and the plane would skew.
  f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  f->glBindVertexArray(vertexArray_);
  f->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  float quad[16];
  fillQuad(quad, box.sx, box.sy);
  f->glBufferData(GL_ARRAY_BUFFER, kQuadBytes, quad, GL_DYNAMIC_DRAW);

  const int32_t cw = videoW_ / 2;
  const int32_t ch = videoH_ / 2;
  // The V plane starts after the luma and a quarter of its size again. For 640x360, U starts at
  // 230400 and V at 288000.
  const size_t ySize = static_cast<size_t>(videoW_) * videoH_;
  const struct {
    GLuint id;
    GLint uniform;
    int32_t w;
    int32_t h;
    const uint8_t* pixels;
  } planes[3] = {{idY_, textureUniformY_, videoW_, videoH_, data},
                 {idU_, textureUniformU_, cw, ch, data + ySize},
                 {idV_, textureUniformV_, cw, ch, data + ySize * 5 / 4}};
  for (int unit = 0; unit < 3; ++unit) {
    f->glActiveTexture(GL_TEXTURE0 + unit);
    f->glBindTexture(GL_TEXTURE_2D, planes[unit].id);
    // Storage is specified anew on each draw, so a change of picture size needs no separate step.
    // The single channel lands in red, which is what the shader samples.
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, planes[unit].w, planes[unit].h, 0, GL_RED, GL_UNSIGNED_BYTE,
                    planes[unit].pixels);
    f->glUniform1i(planes[unit].uniform, unit);
  }
  f->glViewport(0, 0, vw, vh);
  f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  f->glBindVertexArray(0);
  f->glActiveTexture(GL_TEXTURE0);
}

QImage NqMacOpenGLRenderer::renderRaster() const {
  return nqMacRasterI420(videoW_ > 0 ? staging_.get() : nullptr, videoW_, videoH_, colorSpace_.load(),
                         viewWidth_.load(), viewHeight_.load());
}

bool NqMacOpenGLRenderer::copyStaged(std::vector<uint8_t>* planes, int32_t* width, int32_t* height) const {
  if (videoW_ <= 0 || videoH_ <= 0 || !staging_) return false;
  // Copies just the three planes and not any extra bytes staged after them. assign reuses the
  // vector's memory when it is already large enough.
  const size_t size = static_cast<size_t>(videoW_) * videoH_ * 3 / 2;
  planes->assign(staging_.get(), staging_.get() + size);
  *width = videoW_;
  *height = videoH_;
  return true;
}

// The value is stored before the flag, so a draw that sees the flag also sees the new colour
// space.
void NqMacOpenGLRenderer::setColorSpace(int32_t colorSpace) {
  colorSpace_.store(colorSpace);
  refreshShader_.store(true);
  MERVO_LOG_INFO("load rendeYUVData  ---01 colorSpace: %d", colorSpace);
}

}  // namespace mervo
