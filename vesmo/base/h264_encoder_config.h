#pragma once

#include <wels/codec_app_def.h>

#include <string>

namespace vesmo {

// The process-wide OpenH264 extended encoding parameters that
// LoadH264EncoderConfig fills. The H.264 encoder does not read them; nothing
// may load while an encoder would.
SEncParamExt& H264EncoderParamExt();

// Zeroes the record and fills it from the options file at `path`: the keys
// iRCMode, iComplexityMode, iTemporalLayerNum, uiIntraPeriod,
// bEnableFrameCroppingFlag, iLoopFilterDisableIdc, iLoopFilterAlphaC0Offset,
// iLoopFilterBetaOffset, iMultipleThreadIdc, bEnableFrameSkip,
// bEnableDenoise, bEnableSceneChangeDetect, bEnableBackgroundDetection,
// bEnableAdaptiveQuant, iMaxQp, iMinQp and iDLayerQp (of the first spatial
// layer) set the fields of the same names. Without a readable file every one
// of them takes its default; so does a key the file lacks or whose value the
// field cannot hold.
void LoadH264EncoderConfig(const std::string& path);

}  // namespace vesmo
