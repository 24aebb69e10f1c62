// The fmtp text of a video codec can come from a remote answer: whatever its
// bytes, the parser reads nothing past the text's NUL and gives either a
// default or a value of the field's range.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "vesmo/engine/api/video_fmtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the text and its NUL, so a read past it shows; an embedded NUL
  // ends the text early, as it would for the engine.
  auto text = std::make_unique<char[]>(size + 1);
  if (size > 0) std::memcpy(text.get(), data, size);
  text[size] = '\0';
  const ime::VideoFmtp fmtp = ime::ParseVideoFmtp(text.get());
  if (fmtp.packetizationMode < 0 || fmtp.packetizationMode > 9) __builtin_trap();
  if (fmtp.profile < 0 || fmtp.profile > 0xFF || fmtp.level < 0 || fmtp.level > 0xFF) __builtin_trap();
  return 0;
}
