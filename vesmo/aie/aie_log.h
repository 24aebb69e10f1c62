#pragma once

// The AI engine's log registry: one sink per module number, a default sink
// for modules without one, and a threshold. Messages are formatted into a
// 512-byte buffer (511 characters at most) and handed to the sink with
// their level. Levels: 0 and 1 detail, 2 information, 3 warning, 4 error.

namespace aie {

class LogCallback {
 public:
  virtual ~LogCallback() = default;
  virtual void OnLog(const char* text, int level) = 0;
};

// Module numbers in use.
constexpr int kLogModuleEngine = 1;
constexpr int kLogModuleDefaultBanner = 3;

constexpr int kDefaultLogLevel = 2;
// Size of the buffer a message is formatted into, its terminator included.
constexpr int kLogBufferSize = 512;

// Sets (null: removes) the module's sink, then logs the version banner
// through that module at level 2 when the threshold allows it.
void SetLogCallback(int module, LogCallback* sink);
// Clears the module's sink only when it is still the given one, so a sink
// going away cannot remove the registration of the one that replaced it.
// True when it was cleared.
bool ClearLogCallback(int module, LogCallback* registrant);
// Sets (null: removes) the default sink, then logs the banner through
// module 3 at level 2 when the threshold allows it.
void SetDefaultLogCallback(LogCallback* sink);

void SetLogLevel(int level);
int GetLogLevel();

// Formats printf-style and delivers to the module's sink, or the default
// sink when the module has none; nothing when neither exists. Does not test
// the threshold: callers do, before formatting (AIE_LOG).
void Log(int module, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The banner's values, fixed when the build is configured.
const char* VersionTag();
const char* VersionBranch();
const char* VersionHash();
const char* VersionCompileTime();

}  // namespace aie

// Logs through the module when level is at least the threshold; the
// arguments are not evaluated otherwise.
#define AIE_LOG_MODULE(module, level, ...)        \
  do {                                            \
    if ((level) >= ::aie::GetLogLevel()) {        \
      ::aie::Log((module), (level), __VA_ARGS__); \
    }                                             \
  } while (0)

#define AIE_LOG(level, ...) AIE_LOG_MODULE(::aie::kLogModuleEngine, level, __VA_ARGS__)
