#pragma once

#include "mervo/common/foundation/log/log_core.h"

#include <string>

namespace mervo {

// Once per process: level 3, registers the calling thread, logs the version.
void xlogInit();
// Registers the calling thread as "<prefix or tid><thread as %p>" unless it
// is registered already (a loop thread keeps its own name).
void xlogRegisterThread(const char* prefix);
void xlogSetLevel(int level);
int xlogGetLevel();
void xlogSetWriter(XlogFunc writer);
// Stored for other SDK parts to fetch; the logger never calls it.
void xlogSetCallback(XlogFunc callback);
XlogFunc xlogGetCallback();
void xlogDeinit();
// Build stamps of the version lines: the source revision (40 hexadecimal
// digits), the branch, and the build time as yyyymmdd_hhmmss.
const char* xlogSourceRevision();
const char* xlogBranchName();
std::string xlogBuildTime();

}  // namespace mervo

#define MERVO_LOG_STRINGIFY_(x) #x
#define MERVO_LOG_STRINGIFY(x) MERVO_LOG_STRINGIFY_(x)
#define MERVO_LOG_FILE_SENDER __FILE_NAME__
#define MERVO_LOG_LINE_SENDER __FILE_NAME__ ":" MERVO_LOG_STRINGIFY(__LINE__)

// Foundation form: the sender is the file's base name, nothing is registered.
// The level test comes first, so a suppressed line evaluates no argument.
#define MERVO_NET_LOG(level, ...)                                                  \
  do {                                                                             \
    if ((level) <= ::mervo::logLevel()) ::mervo::logWrite((level), MERVO_LOG_FILE_SENDER, __VA_ARGS__); \
  } while (0)

// SDK form: registers the calling thread, sender "<file>:<line>".
#define MERVO_LOG(level, ...)                                        \
  do {                                                               \
    if ((level) <= ::mervo::logLevel()) {                            \
      ::mervo::xlogRegisterThread(nullptr);                          \
      ::mervo::logWrite((level), MERVO_LOG_LINE_SENDER, __VA_ARGS__); \
    }                                                                \
  } while (0)

// Error report of a status code: "<title>: <status text>".
#define MERVO_NET_PERROR(level, status, ...)                                                           \
  do {                                                                                                 \
    if ((level) <= ::mervo::logLevel())                                                                \
      ::mervo::logStatusError((level), MERVO_LOG_FILE_SENDER, (status), __VA_ARGS__);                   \
  } while (0)
#define MERVO_PERROR(level, status, ...)                                                \
  do {                                                                                  \
    if ((level) <= ::mervo::logLevel()) {                                               \
      ::mervo::xlogRegisterThread(nullptr);                                             \
      ::mervo::logStatusError((level), MERVO_LOG_LINE_SENDER, (status), __VA_ARGS__);    \
    }                                                                                   \
  } while (0)

#define MERVO_LOG_ERROR(...) MERVO_LOG(::mervo::kLogError, __VA_ARGS__)
#define MERVO_LOG_WARN(...) MERVO_LOG(::mervo::kLogWarn, __VA_ARGS__)
#define MERVO_LOG_INFO(...) MERVO_LOG(::mervo::kLogInfo, __VA_ARGS__)
#define MERVO_LOG_DEBUG(...) MERVO_LOG(::mervo::kLogDebug, __VA_ARGS__)
#define MERVO_LOG_TRACE(...) MERVO_LOG(::mervo::kLogTrace, __VA_ARGS__)

#define MERVO_NET_LOG_ERROR(...) MERVO_NET_LOG(::mervo::kLogError, __VA_ARGS__)
#define MERVO_NET_LOG_WARN(...) MERVO_NET_LOG(::mervo::kLogWarn, __VA_ARGS__)
#define MERVO_NET_LOG_INFO(...) MERVO_NET_LOG(::mervo::kLogInfo, __VA_ARGS__)
#define MERVO_NET_LOG_DEBUG(...) MERVO_NET_LOG(::mervo::kLogDebug, __VA_ARGS__)
#define MERVO_NET_LOG_TRACE(...) MERVO_NET_LOG(::mervo::kLogTrace, __VA_ARGS__)

// Object life lines at info level: "ctor[0x...]" / "dtor[0x...]".
#define MERVO_LOG_CTOR(object) MERVO_LOG_INFO("ctor[%p]", static_cast<const void*>(object))
#define MERVO_LOG_DTOR(object) MERVO_LOG_INFO("dtor[%p]", static_cast<const void*>(object))
#define MERVO_NET_LOG_CTOR(object) MERVO_NET_LOG_INFO("ctor[%p]", static_cast<const void*>(object))
#define MERVO_NET_LOG_DTOR(object) MERVO_NET_LOG_INFO("dtor[%p]", static_cast<const void*>(object))
