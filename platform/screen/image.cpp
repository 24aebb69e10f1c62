#include "platform/screen/image.h"

namespace platform::screen {

CGImageRef CGImageCreate(size_t, size_t, size_t, CGBitmapInfo, std::vector<uint8_t>) { return nullptr; }
CGImageRef CGImageCreateFilled(size_t, size_t, uint32_t) { return nullptr; }
CGImageRef CGImageCreateWithImageInRect(const CGImageRef&, const CGRect&) { return nullptr; }
size_t CGImageGetWidth(const CGImageRef& image) { return image ? image->width() : 0; }
size_t CGImageGetHeight(const CGImageRef& image) { return image ? image->height() : 0; }
size_t CGImageGetBytesPerRow(const CGImageRef& image) { return image ? image->bytesPerRow() : 0; }
size_t CGImageGetBitsPerComponent(const CGImageRef& image) { return image ? 8 : 0; }
size_t CGImageGetBitsPerPixel(const CGImageRef& image) { return image ? 32 : 0; }
CGBitmapInfo CGImageGetBitmapInfo(const CGImageRef& image) { return image ? image->bitmapInfo() : 0; }
std::vector<uint8_t> CGImageCopyData(const CGImageRef&) { return {}; }
uint32_t CGImageGetPixel(const CGImageRef&, size_t, size_t) { return 0; }
CGContextRef CGBitmapContextCreate(void*, size_t, size_t, size_t, size_t, CGBitmapInfo) { return nullptr; }
void CGContextDrawImage(const CGContextRef&, const CGRect&, const CGImageRef&) {}
CGImageRef CGBitmapContextCreateImage(const CGContextRef&) { return nullptr; }

NSImageRef NSImage::imageWithRepresentations(CGSize, std::vector<CGImageRef>) { return nullptr; }
NSImageRef NSImage::imageWithCGImage(CGImageRef) { return nullptr; }
CGImageRef NSImage::CGImageForProposedRect(CGRect*) const { return nullptr; }

}  // namespace platform::screen
