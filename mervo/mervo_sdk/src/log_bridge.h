#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The road from the SDK logger and the media engine's log hook to the log
// callback provider: level conversion, the SDK log level that the
// application sets, and the category of each kind of entry.
namespace mervo {

// Categories of the provider's entries.
inline constexpr int32_t kLogCategoryPoint = 0;   // events of the log report
inline constexpr int32_t kLogCategoryMedia = 1;   // media statistics records
inline constexpr int32_t kLogCategorySdk = 100;   // the SDK's own lines
inline constexpr int32_t kLogCategoryEngine = 101;  // the media engine's lines

// The SDK log level before the application sets one.
inline constexpr int32_t kInitialSdkLogLevel = 1;
// Application levels run from 0 (verbose) to this (error); an SDK log level
// above it stops every line.
inline constexpr int32_t kTopApplicationLogLevel = 5;

// "POINT", "MEDIA", "MERVO", "VESMO"; "" for any other number.
const char* logCategoryName(int32_t category);

// Logger level (1 error ... 5 verbose) to the application's scale, the other
// way round: 5 - level for 0..5, 0 above; a negative level is the most
// severe there is.
int32_t applicationLogLevel(int32_t loggerLevel);

// Makes the bridge the logger's line writer and the engine log callback.
// Lines reach the provider only while it runs: once it is released (the
// facade's tear-down or process exit), later lines are dropped here.
void installLogBridge();
void bridgeSdkLogLine(int level, const char* data, int length);
// The engine adapter passes the engine level already turned to the logger's
// scale, so the conversion here gives the engine's own level back.
void bridgeEngineLogLine(int level, const char* data, int length);

// Stores the SDK log level; at most 5 (negative values too) also sets the
// logger's level to 5 - value, above 5 the logger keeps its level.
void applySdkLogLevel(int32_t level);
int32_t getSdkLogLevel();


}  // namespace mervo
