#include "mervo/common/foundation/log/log_core.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace mervo {
namespace {

constexpr char kFormatError[] = "<logging error: msg too long>";

struct ThreadRecord {
  char name[kLogMaxThreadNameLength + 1] = {};
};

void defaultWriter(int, const char* data, int len) {
  std::fwrite(data, 1, static_cast<size_t>(len), stdout);
  std::fflush(stdout);
}

std::atomic<XlogFunc> gWriter{&defaultWriter};
// Serial of the thread that produced the previous line (for the "!" mark).
// Serials, unlike addresses, are never reused by a later thread.
std::atomic<uint64_t> gLastThread{0};
std::atomic<uint64_t> gNextThreadSerial{1};

// Trivially destructible: lines written by static destructors after this
// thread's thread-locals are gone still read a valid name.
thread_local ThreadRecord tRecordStorage;
thread_local ThreadRecord* tRecord = nullptr;
// Set while this thread is inside the writer: nested lines are dropped.
thread_local bool tInWriter = false;
thread_local uint64_t tThreadSerial = 0;

uint64_t threadSerial() {
  if (tThreadSerial == 0) tThreadSerial = gNextThreadSerial.fetch_add(1, std::memory_order_relaxed);
  return tThreadSerial;
}

// Writes text right-aligned in a field of width bytes, cut to width when
// longer (what "%*.*s" gives, without a formatter pass per line).
int putField(char* out, const char* text, int width) {
  const size_t length = strnlen(text, static_cast<size_t>(width));
  const size_t pad = static_cast<size_t>(width) - length;
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, text, length);
  return width;
}

void emit(int level, const char* sender, const char* format, va_list args) {
  if (tInWriter) return;
  char line[kLogMaxLineLength + 1];
  const char* name = tRecord ? tRecord->name : "";
  int len = putField(line, sender ? sender : "", kLogSenderWidth);
  line[len++] = ' ';
  len += putField(line + len, name, kLogThreadNameWidth);
  line[len++] = ' ';
  const uint64_t self = threadSerial();
  line[len++] = gLastThread.exchange(self, std::memory_order_relaxed) != self ? '!' : ' ';

  // Room for the message, keeping one byte for the newline.
  const int room = kLogMaxLineLength - len - 1;
  int written = std::vsnprintf(line + len, static_cast<size_t>(room) + 1, format, args);
  if (written < 0) {
    level = kLogError;
    written = std::snprintf(line + len, static_cast<size_t>(room) + 1, "%s", kFormatError);
  }
  if (written > room) written = room;
  len += written;
  line[len++] = '\n';
  line[len] = '\0';

  tInWriter = true;
  gWriter.load(std::memory_order_acquire)(level, line, len);
  tInWriter = false;
}

}  // namespace

void logSetLevel(int level) { log_detail::currentLevel.store(level, std::memory_order_relaxed); }

void logSetWriter(XlogFunc writer) { gWriter.store(writer ? writer : &defaultWriter, std::memory_order_release); }

XlogFunc logGetWriter() { return gWriter.load(std::memory_order_acquire); }

void logWrite(int level, const char* sender, const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(level, sender, format, args);
  va_end(args);
}

void logStatusError(int level, const char* sender, StatusCode status, const char* titleFormat, ...) {
  char title[kLogMaxLineLength];
  va_list args;
  va_start(args, titleFormat);
  const int n = std::vsnprintf(title, sizeof(title), titleFormat, args);
  va_end(args);
  if (n < 0) title[0] = '\0';
  logWrite(level, sender, "%s: %s", title, statusText(status).c_str());
}

bool logRegisterThread(const char* name) {
  if (tRecord) return false;
  tRecord = &tRecordStorage;
  const size_t length = name ? std::strlen(name) : 0;
  if (length < static_cast<size_t>(kLogMaxThreadNameLength)) {
    if (length > 0) std::memcpy(tRecord->name, name, length);
  } else {
    // Too long to keep: name the thread after its record instead.
    std::snprintf(tRecord->name, sizeof(tRecord->name), "thr%p", static_cast<void*>(tRecord));
  }
  return true;
}

bool logIsThreadRegistered() { return tRecord != nullptr; }

const char* logThreadName() { return tRecord ? tRecord->name : ""; }

}  // namespace mervo
