/*
 * Fills one process-wide SEncParamExt from an options file. A constant table drives the work: each
 * row holds a key, its default, the accepted range and a function that writes one field. A load
 * zeroes the record, opens the file, then walks the table once and stores either the value read or
 * the default. The record is shared by reference and no lock guards it, so a load must not overlap
 * with a reader.
 */
#include "vesmo/base/h264_encoder_config.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "vesmo/base/config_file.h"
#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {

namespace {

constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();

// One key of the options file. A value outside [min, max] is one the field
// cannot hold (an unsigned or 16-bit field, or an enumeration) and counts as
// unusable.
struct Setting {
  const char* key;
  bool boolean;
  int32_t default_value;
  // The range is consulted for integer rows; boolean rows are read through GetBool and skip it.
  int32_t min;
  int32_t max;
  // The lambdas in the table capture nothing, so they convert to plain function pointers and the
  // table can stay constexpr.
  void (*store)(SEncParamExt& params, int32_t value);
};

// In reading order.
constexpr Setting kSettings[] = {
    {"iRCMode", false, RC_BITRATE_MODE, RC_OFF_MODE, RC_BITRATE_MODE_POST_SKIP,
     [](SEncParamExt& p, int32_t v) { p.iRCMode = static_cast<RC_MODES>(v); }},
    {"iComplexityMode", false, LOW_COMPLEXITY, LOW_COMPLEXITY, HIGH_COMPLEXITY,
     [](SEncParamExt& p, int32_t v) { p.iComplexityMode = static_cast<ECOMPLEXITY_MODE>(v); }},
    {"iTemporalLayerNum", false, 1, kIntMin, kIntMax, [](SEncParamExt& p, int32_t v) { p.iTemporalLayerNum = v; }},
    {"uiIntraPeriod", false, 3000, 0, kIntMax,
     [](SEncParamExt& p, int32_t v) { p.uiIntraPeriod = static_cast<unsigned int>(v); }},
    {"bEnableFrameCroppingFlag", true, 1, 0, 1, [](SEncParamExt& p, int32_t v) { p.bEnableFrameCroppingFlag = v != 0; }},
    {"iLoopFilterDisableIdc", false, 0, kIntMin, kIntMax,
     [](SEncParamExt& p, int32_t v) { p.iLoopFilterDisableIdc = v; }},
    {"iLoopFilterAlphaC0Offset", false, 6, kIntMin, kIntMax,
     [](SEncParamExt& p, int32_t v) { p.iLoopFilterAlphaC0Offset = v; }},
    {"iLoopFilterBetaOffset", false, 6, kIntMin, kIntMax,
     [](SEncParamExt& p, int32_t v) { p.iLoopFilterBetaOffset = v; }},
    {"iMultipleThreadIdc", false, 4, 0, std::numeric_limits<uint16_t>::max(),
     [](SEncParamExt& p, int32_t v) { p.iMultipleThreadIdc = static_cast<unsigned short>(v); }},
    {"bEnableFrameSkip", true, 0, 0, 1, [](SEncParamExt& p, int32_t v) { p.bEnableFrameSkip = v != 0; }},
    {"bEnableDenoise", true, 0, 0, 1, [](SEncParamExt& p, int32_t v) { p.bEnableDenoise = v != 0; }},
    {"bEnableSceneChangeDetect", true, 1, 0, 1, [](SEncParamExt& p, int32_t v) { p.bEnableSceneChangeDetect = v != 0; }},
    {"bEnableBackgroundDetection", true, 0, 0, 1,
     [](SEncParamExt& p, int32_t v) { p.bEnableBackgroundDetection = v != 0; }},
    {"bEnableAdaptiveQuant", true, 1, 0, 1, [](SEncParamExt& p, int32_t v) { p.bEnableAdaptiveQuant = v != 0; }},
    {"iMaxQp", false, 50, kIntMin, kIntMax, [](SEncParamExt& p, int32_t v) { p.iMaxQp = v; }},
    {"iMinQp", false, 20, kIntMin, kIntMax, [](SEncParamExt& p, int32_t v) { p.iMinQp = v; }},
    {"iDLayerQp", false, 18, kIntMin, kIntMax, [](SEncParamExt& p, int32_t v) { p.sSpatialLayers[0].iDLayerQp = v; }},
};

// The value the file gives the setting, or its default when it gives none
// the field can hold.
int32_t ReadSetting(const ConfigFile& file, const Setting& setting) {
  if (setting.boolean) {
    bool value;
    return file.GetBool(setting.key, value) ? value : setting.default_value;
  }
  int32_t value;
  // The order of the tests matters: value is uninitialised until GetInt succeeds. For
  // iMultipleThreadIdc, 65537 exceeds the maximum of 65535 and gives the default 4, where a bare
  // cast to 16 bits would have stored 1.
  if (!file.GetInt(setting.key, value) || value < setting.min || value > setting.max) return setting.default_value;
  return value;
}

}  // namespace

SEncParamExt& H264EncoderParamExt() {
  // Constructed on the first call and kept until the process ends, so the returned reference stays
  // valid between loads.
  static SEncParamExt params;
  return params;
}

void LoadH264EncoderConfig(const std::string& path) {
  SEncParamExt& params = H264EncoderParamExt();
  // The table covers a small part of the structure; clearing it first keeps values of an earlier
  // load out of the fields that no row stores.
  std::memset(&params, 0, sizeof(params));
  ConfigFile file;
  if (!file.Open(path)) {
    RTC_LOG(LS_INFO) << "H264 Default Para.";
    for (const Setting& setting : kSettings) setting.store(params, setting.default_value);
    return;
  }
  RTC_LOG(LS_INFO) << "H264 Cfg Para.";
  for (const Setting& setting : kSettings) setting.store(params, ReadSetting(file, setting));
}

}  // namespace vesmo
