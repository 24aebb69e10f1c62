/*
 * Sets up logging for the process on top of the log core, and passes level, writer and thread
 * registration through to it. xlogInit works once: it sets the level, registers the calling
 * thread, then writes the version line from build macros or their fallbacks. The callback is only
 * kept here, stored with release and loaded with acquire order, so a thread that fetches it sees
 * what was written before the store.
 */
#include "mervo/common/foundation/log/xlog.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace mervo {
namespace {

constexpr int kDefaultInitLevel = kLogInfo;
constexpr char kDefaultThreadPrefix[] = "tid";
// Sender of the version line: this file and the line it has always had.
constexpr char kVersionSender[] = "xlog.cpp:64";

#ifdef MERVO_SDK_VERSION
constexpr char kSdkVersion[] = MERVO_SDK_VERSION;
#else
constexpr char kSdkVersion[] = "1.0.0";
#endif
#ifdef MERVO_GIT_HASH
constexpr char kGitHash[] = MERVO_GIT_HASH;
#else
constexpr char kGitHash[] = "0000000000000000000000000000000000000000";
#endif
#ifdef MERVO_GIT_BRANCH
constexpr char kGitBranch[] = MERVO_GIT_BRANCH;
#else
constexpr char kGitBranch[] = "main";
#endif

std::mutex gInitMutex;
bool gInitialized = false;
std::atomic<XlogFunc> gCallback{nullptr};

// __DATE__ ("Mmm dd yyyy") and __TIME__ ("hh:mm:ss") as YYYYMMDD_HHMMSS.
std::string buildTime() {
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* date = __DATE__;
  const char* time = __TIME__;
  // The offset divided by 3 gives the month: "Mar" sits at 6, so 6 / 3 + 1 = 3.
  const char* found = std::strstr(kMonths, std::string(date, 3).c_str());
  const int month = found ? static_cast<int>((found - kMonths) / 3) + 1 : 0;
  // A one-digit day is padded with a blank, which atoi skips.
  const int day = std::atoi(date + 4);
  char text[32];
  std::snprintf(text, sizeof(text), "%.4s%02d%02d_%.2s%.2s%.2s", date + 7, month, day, time, time + 3, time + 6);
  return text;
}

}  // namespace

const char* xlogSourceRevision() { return kGitHash; }

const char* xlogBranchName() { return kGitBranch; }

std::string xlogBuildTime() { return buildTime(); }

void xlogInit() {
  {
    // The lock covers only the flag, so a second caller returns at once, even while the first is
    // still setting up.
    std::lock_guard<std::mutex> lock(gInitMutex);
    if (gInitialized) return;
    gInitialized = true;
  }
  logSetLevel(kDefaultInitLevel);
  // Comes before the version line, which shows the thread's name.
  xlogRegisterThread(nullptr);
  if (kLogInfo <= logLevel()) {
    logWrite(kLogInfo, kVersionSender, "mervo-version:%s;git-hash:%s compile-time:%s max-tag:%s branch:%s",
             kSdkVersion, kGitHash, buildTime().c_str(), kSdkVersion, kGitBranch);
  }
}

void xlogRegisterThread(const char* prefix) {
  if (logIsThreadRegistered()) return;
  char name[64];
  std::snprintf(name, sizeof(name), "%s%p", prefix ? prefix : kDefaultThreadPrefix,
                reinterpret_cast<void*>(pthread_self()));
  logRegisterThread(name);
}

void xlogSetLevel(int level) { logSetLevel(level); }

int xlogGetLevel() { return logLevel(); }

void xlogSetWriter(XlogFunc writer) { logSetWriter(writer); }

void xlogSetCallback(XlogFunc callback) { gCallback.store(callback, std::memory_order_release); }

XlogFunc xlogGetCallback() { return gCallback.load(std::memory_order_acquire); }

// The log core holds nothing that needs releasing; lines keep working.
void xlogDeinit() {}

}  // namespace mervo
