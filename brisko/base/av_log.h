// FFmpeg's process-wide log callback and the routing of FFmpeg error lines
// to the stream source whose decoder wrote them.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <mutex>

namespace brisko {

// FFmpeg's log callback once an application callback is installed: formats
// the line, maps its level and hands it on; error lines of a context also go
// to AVLogErrorRouter.
void LogTrampoline(void* avcl, int level, const char* fmt, va_list vl);

// FFmpeg level to the level the application's callback receives.
int32_t MapAVLogLevel(int level);

// What the router calls with an FFmpeg error line (the stream source).
class AVLogErrorListener {
 public:
  virtual void CheckDecoderError(const char* text) = 0;

 protected:
  virtual ~AVLogErrorListener() = default;
};

class AVLogErrorRouter {
 public:
  static AVLogErrorRouter& Instance();

  // The key of an FFmpeg context: its first word, the class pointer.
  static uint64_t KeyOf(const void* avcl);

  void Register(uint64_t key, AVLogErrorListener* source);
  void Unregister(uint64_t key);
  // Holds the lock across the call into the source, so Unregister returns
  // only once no dispatch reaches it any more.
  void Dispatch(uint64_t key, const char* text);

  AVLogErrorRouter(const AVLogErrorRouter&) = delete;
  AVLogErrorRouter& operator=(const AVLogErrorRouter&) = delete;

 private:
  AVLogErrorRouter() = default;

  std::map<uint64_t, AVLogErrorListener*> sources_;
  std::mutex mutex_;
};

}  // namespace brisko
