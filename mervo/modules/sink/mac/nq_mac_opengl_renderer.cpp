#include "mervo/modules/sink/mac/nq_mac_opengl_renderer.h"

namespace mervo {

NqMacOpenGLRenderer::NqMacOpenGLRenderer() : staging_(new uint8_t[kInitialCapacity]()) {}
NqMacOpenGLRenderer::~NqMacOpenGLRenderer() = default;
bool NqMacOpenGLRenderer::initRenderContext() { return false; }
bool NqMacOpenGLRenderer::initializeGL() { return false; }
bool NqMacOpenGLRenderer::prepareShaderProgram() { return false; }
void NqMacOpenGLRenderer::releaseGL() {}
void NqMacOpenGLRenderer::resetSize(int32_t, int32_t) {}
bool NqMacOpenGLRenderer::presentYUVData(const uint8_t*, uint32_t, uint32_t, int32_t) { return false; }
void NqMacOpenGLRenderer::render() {}
void NqMacOpenGLRenderer::clearRenderBuffer() {}
void NqMacOpenGLRenderer::rendeYUVData(const uint8_t*) {}
QImage NqMacOpenGLRenderer::renderRaster() const { return {}; }
void NqMacOpenGLRenderer::setColorSpace(int32_t colorSpace) { colorSpace_.store(colorSpace); }
void NqMacOpenGLRenderer::setShaderFailureForTesting(bool) {}
QOpenGLFunctions_4_1_Core* NqMacOpenGLRenderer::gl() const { return nullptr; }
bool NqMacOpenGLRenderer::compileShader(uint32_t*, uint32_t, const char*) { return false; }
uint32_t NqMacOpenGLRenderer::loadShaders(const char*, const char*) { return 0; }
void NqMacOpenGLRenderer::reportGLErrors(int) {}

}  // namespace mervo
