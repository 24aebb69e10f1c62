/*
 * Turns one FFmpeg log call into text, masks the registered texts in it, and passes the result
 * first to the source registered for the context's class, if the line is an error, and then to the
 * application's callback. The redactor and the router are process-wide and lock separate mutexes,
 * as lines may come from several threads at once.
 */
#include "brisko/base/av_log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "brisko/brisko.h"

namespace brisko {

namespace internal {
extern std::atomic<LogCallback> g_log_callback;
}  // namespace internal

int32_t MapAVLogLevel(int level) {
  switch (level) {
    case 8:
    case 16:
      return kLogError;
    case 24:
      return kLogWarning;
    case 32:
      return kLogInfo;
    case 40:
    case 48:
      return kLogDebug;
    // Other levels pass through: 56 stays 56, and 0 arrives as 0, which is also kLogError.
    default:
      return level;
  }
}

void LogTrampoline(void* avcl, int level, const char* fmt, va_list vl) {
  LogCallback cb = internal::g_log_callback.load(std::memory_order_acquire);
  if (cb == nullptr) {
    return;
  }
  char line[512] = {0};
  // The first vsnprintf uses up vl, so a second pass over the arguments needs this copy.
  va_list whole;
  va_copy(whole, vl);
  const int length = vsnprintf(line, sizeof(line), fmt, vl);
  AVLogRedactor& redactor = AVLogRedactor::Instance();
  // length is the full, uncut length: 511 characters fit, 512 or more take the second pass. A
  // negative result from a failed format goes to the short branch.
  if (length >= static_cast<int>(sizeof(line)) && redactor.Active()) {
    // Masked before the cut, so no part of a text across it shows.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(text.data(), text.size(), fmt, whole);
    text.resize(static_cast<size_t>(length));
    redactor.Apply(text);
    const size_t kept = std::min(text.size(), sizeof(line) - 1);
    std::memcpy(line, text.data(), kept);
    line[kept] = '\0';
  } else {
    redactor.Apply(line, sizeof(line));
  }
  va_end(whole);
  // Tests FFmpeg's own numbers for fatal and error, before mapping; a null context has no class
  // pointer to read.
  if ((level == 8 || level == 16) && avcl != nullptr) {
    AVLogErrorRouter::Instance().Dispatch(AVLogErrorRouter::KeyOf(avcl), line);
  }
  cb(MapAVLogLevel(level), line);
}

AVLogRedactor& AVLogRedactor::Instance() {
  static AVLogRedactor redactor;
  return redactor;
}

int64_t AVLogRedactor::Add(const std::string& secret) {
  if (secret.empty()) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t id = next_id_++;
  secrets_[id] = secret;
  count_.store(secrets_.size());
  return id;
}

void AVLogRedactor::Remove(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  secrets_.erase(id);
  count_.store(secrets_.size());
}

void AVLogRedactor::Apply(std::string& line) {
  if (count_.load() == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, secret] : secrets_) {
    // The search resumes behind the mask, so the text "*" turns "a*b" into "a***b" and ends.
    for (size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at + sizeof(kMask) - 1)) {
      line.replace(at, secret.size(), kMask);
    }
  }
}

void AVLogRedactor::Apply(char* line, size_t capacity) {
  if (count_.load() == 0 || capacity == 0) return;
  std::string text(line);
  const std::string before = text;
  Apply(text);
  if (text == before) return;
  // A mask can lengthen the line, as "k1" becomes three characters, so the end may be cut.
  const size_t length = std::min(text.size(), capacity - 1);
  std::memcpy(line, text.data(), length);
  line[length] = '\0';
}

AVLogErrorRouter& AVLogErrorRouter::Instance() {
  static AVLogErrorRouter router;
  return router;
}

uint64_t AVLogErrorRouter::KeyOf(const void* avcl) {
  const void* cls = nullptr;
  std::memcpy(&cls, avcl, sizeof(cls));
  return reinterpret_cast<uint64_t>(cls);
}

void AVLogErrorRouter::Register(uint64_t key, AVLogErrorListener* source) {
  std::lock_guard<std::mutex> lock(mutex_);
  sources_[key] = source;
}

void AVLogErrorRouter::Unregister(uint64_t key) {
  std::lock_guard<std::mutex> lock(mutex_);
  sources_.erase(key);
}

void AVLogErrorRouter::Unregister(uint64_t key, const AVLogErrorListener* source) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sources_.find(key);
  if (it != sources_.end() && it->second == source) {
    sources_.erase(it);
  }
}

void AVLogErrorRouter::Dispatch(uint64_t key, const char* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sources_.find(key);
  if (it != sources_.end() && it->second != nullptr) {
    // The mutex is held and not recursive: CheckDecoderError must not call the router or log an
    // FFmpeg error with a context on this thread.
    it->second->CheckDecoderError(text);
  }
}

}  // namespace brisko
