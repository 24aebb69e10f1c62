#pragma once

// Histograms of the engine's statistics. Every sample is kept in memory so
// that tests can read it back, and every sample of a name that begins with
// "WebRTC.Video." is also logged at info level as the name, a blank and the
// value, with the caller's file, line and source tag. Names may be built at
// run time.
//
//   RTC_HISTOGRAM_PERCENTAGE("WebRTC.Video.DiscardedPacketsInPercent", percent);

#include <map>
#include <string>
#include <string_view>

#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {
namespace metrics {

// Records one sample; min, max and bucket_count describe the histogram's
// range as the caller declares it (the recorded value is not clamped).
void HistogramAdd(std::string_view name, int sample, int min, int max, int bucket_count, std::string_view file,
                  int line, std::string_view tag);

// Readers, mainly for tests.
void Reset();
int NumSamples(std::string_view name);
int NumEvents(std::string_view name, int sample);
// The smallest sample, -1 when there is none.
int MinSample(std::string_view name);
// Sample value -> count.
std::map<int, int> Samples(std::string_view name);

}  // namespace metrics
}  // namespace vesmo

#define RTC_HISTOGRAM_INTERNAL_ADD(name, sample, min, max, bucket_count)                                   \
  ::vesmo::metrics::HistogramAdd((name), (sample), (min), (max), (bucket_count), __FILE_NAME__, __LINE__, \
                                 ::vesmo::internal::CompileTimeSourceTag(__FILE__))

#define RTC_HISTOGRAM_COUNTS(name, sample, min, max, bucket_count) \
  RTC_HISTOGRAM_INTERNAL_ADD(name, sample, min, max, bucket_count)
#define RTC_HISTOGRAM_COUNTS_100(name, sample) RTC_HISTOGRAM_COUNTS(name, sample, 1, 100, 50)
#define RTC_HISTOGRAM_COUNTS_200(name, sample) RTC_HISTOGRAM_COUNTS(name, sample, 1, 200, 50)
#define RTC_HISTOGRAM_COUNTS_500(name, sample) RTC_HISTOGRAM_COUNTS(name, sample, 1, 500, 50)
#define RTC_HISTOGRAM_COUNTS_1000(name, sample) RTC_HISTOGRAM_COUNTS(name, sample, 1, 1000, 50)
#define RTC_HISTOGRAM_COUNTS_10000(name, sample) RTC_HISTOGRAM_COUNTS(name, sample, 1, 10000, 50)
#define RTC_HISTOGRAM_COUNTS_100000(name, sample) RTC_HISTOGRAM_COUNTS(name, sample, 1, 100000, 50)
#define RTC_HISTOGRAM_PERCENTAGE(name, sample) RTC_HISTOGRAM_ENUMERATION(name, sample, 101)
#define RTC_HISTOGRAM_BOOLEAN(name, sample) RTC_HISTOGRAM_ENUMERATION(name, sample, 2)
// Samples 0 .. boundary - 1.
#define RTC_HISTOGRAM_ENUMERATION(name, sample, boundary) \
  RTC_HISTOGRAM_INTERNAL_ADD(name, sample, 1, boundary, (boundary) + 1)
