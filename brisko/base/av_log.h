// FFmpeg's process-wide log callback and the routing of FFmpeg error lines
// to the stream source whose decoder wrote them.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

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

// Texts no line may show (the stream keys of URLs that FFmpeg's protocols
// log at debug level): the trampoline writes "***" for every occurrence
// before the application sees the line.
class AVLogRedactor {
 public:
  static constexpr char kMask[] = "***";

  static AVLogRedactor& Instance();

  // Until Remove with the returned id; an empty text is ignored (id 0).
  int64_t Add(const std::string& secret);
  void Remove(int64_t id);
  // Rewrites the NUL-terminated line in its buffer of `capacity` bytes.
  void Apply(char* line, size_t capacity);
  // Masks every registered text in the whole line.
  void Apply(std::string& line);
  bool Active() const { return count_.load() != 0; }

  AVLogRedactor(const AVLogRedactor&) = delete;
  AVLogRedactor& operator=(const AVLogRedactor&) = delete;

 private:
  AVLogRedactor() = default;

  std::mutex mutex_;
  std::map<int64_t, std::string> secrets_;
  int64_t next_id_ = 1;
  // Lets every line pass without the lock while nothing is registered.
  std::atomic<size_t> count_{0};
};

class AVLogErrorRouter {
 public:
  static AVLogErrorRouter& Instance();

  // The key of an FFmpeg context: its first word, the class pointer.
  static uint64_t KeyOf(const void* avcl);

  void Register(uint64_t key, AVLogErrorListener* source);
  void Unregister(uint64_t key);
  // Removes the key's entry only while it is this source: a source that
  // stops does not take away a later one registered under the same key.
  void Unregister(uint64_t key, const AVLogErrorListener* source);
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
