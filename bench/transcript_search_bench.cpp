// The transcript's search keystroke: 10 000 entries of two speakers taken in
// as the meeting service sends them (an interim record opening each
// segment, then its final records), then one search text given to every
// entry, as the panel does on each keystroke, beside a plain std::string::find
// loop counting the same non-overlapping hits in the same texts, alternating
// which goes first, in one run. Both must find the same number of hits. The
// ratio is the counter "x_plain_find"; the list's memory is reported as the
// growth of the heap in use while it was taken in ("kb_heap_list"), the
// resident-set growth of the first list the process took in
// ("kb_rss_first_list") and the summed sizes of its entries ("kb_summed_list").
#include "app/ui/subtitles/qvim_subtitle_data_model.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <malloc.h>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace transcript_search_bench {
namespace {

using json = nlohmann::json;

constexpr int kEntries = 10000;
constexpr const char* kSearches[] = {"预算", "the", "😀"};

// One utterance as a speaker's records: the pieces of its final text.
struct Utterance {
  std::string aid;
  std::vector<std::string> pieces;
};

// Chinese and English sentences, an emoji now and then, the same every run.
const std::vector<Utterance>& utterances() {
  static const std::vector<Utterance> list = [] {
    const char* const pieces[] = {"今天我们先看一下第三季度的预算，", "好的，", "the numbers for March look fine to me ",
                                  "下午三点的评审改到四点，会议室不变。", "can you share the deck again? ", "😀 ",
                                  "我补充一点，", "市场部的预算还需要再确认一遍。", "let us move on to the next item. ",
                                  "嗯，", "有没有人有问题？", "I think the timeline is too short "};
    std::mt19937 random(17);
    std::vector<Utterance> out;
    out.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
      Utterance u;
      u.aid = i % 2 ? "speaker-b" : "speaker-a";
      const int count = 1 + static_cast<int>(random() % 4);
      for (int p = 0; p < count; ++p) u.pieces.push_back(pieces[random() % std::size(pieces)]);
      out.push_back(std::move(u));
    }
    return out;
  }();
  return list;
}

json message(const std::string& aid, const char* type, const std::string& original, int nextSegment, int64_t ms) {
  return {{"command", "MESSAGE"},
          {"body",
           {{"aid", aid},
            {"trans_result",
             {{"original", original}, {"nextSegment", nextSegment}, {"type", type}, {"startTime", "0"},
              {"endTime", "0"}, {"language", "zh"}, {"translation", json::array()}, {"segmentCount", 1}}}}},
          {"timestamp", std::to_string(ms)},
          {"name", aid}};
}

// Each utterance as its records: an interim record of its first piece opens
// the segment (and ends the speaker's previous one), then one final record
// per piece.
std::vector<json> messages() {
  std::vector<json> out;
  int64_t ms = 1767132000000;
  for (const Utterance& u : utterances()) {
    out.push_back(message(u.aid, "1", u.pieces.front(), 1, ms += 200));
    for (const std::string& piece : u.pieces) out.push_back(message(u.aid, "0", piece, 0, ms += 300));
  }
  return out;
}

size_t residentBytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t heapInUse() { return mallinfo2().uordblks; }

size_t heapBytes(const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 : 0; }

// The entry, its control block (make_shared puts them together) and the texts beyond the inline buffer.
size_t summedBytes(const QvIMSubtitleEntries& list) {
  size_t bytes = list.capacity() * sizeof(list[0]);
  for (const auto& e : list) {
    bytes += sizeof(QvIMSubtitleDataModel) + 16;
    for (const std::string* text : {&e->sureString(), &e->centerString(), &e->sureStringT(), &e->searchText(),
                                    &e->aid(), &e->original(), &e->startTime(), &e->endTime(), &e->language(),
                                    &e->type(), &e->featureId(), &e->featureName()}) {
      bytes += heapBytes(*text);
    }
    bytes += e->searchArray().capacity() * sizeof(QvIMSubtitleTextRange);
  }
  return bytes;
}

// Ours: the search text given to every entry, the hits counted.
size_t searchEntries(const QvIMSubtitleEntries& list, const std::string& text) {
  size_t hits = 0;
  for (const auto& entry : list) {
    entry->setSearchText(text);
    hits += entry->searchArray().size();
  }
  return hits;
}

// The reference: a find loop over the same texts, each search starting after the previous hit.
size_t findInTexts(const std::vector<std::string>& texts, const std::string& text) {
  size_t hits = 0;
  for (const std::string& haystack : texts) {
    for (size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + text.size())) ++hits;
  }
  return hits;
}

void BM_TranscriptSearchKeystroke(benchmark::State& state) {
  const std::string search = kSearches[state.range(0)];
  const std::vector<json> arriving = messages();
  QvIMSubtitleEntries list;
  const size_t residentBefore = residentBytes();
  const size_t heapBefore = heapInUse();
  const auto intakeStart = std::chrono::steady_clock::now();
  for (const json& m : arriving) takeTranscriptionMessage(list, m);
  const double intakeMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - intakeStart).count();
  const size_t residentAfter = residentBytes();
  const size_t heapAfter = heapInUse();
  if (list.size() != static_cast<size_t>(kEntries)) {
    state.SkipWithError(("took in " + std::to_string(list.size()) + " entries").c_str());
    return;
  }
  std::vector<std::string> texts;
  texts.reserve(list.size());
  for (const auto& entry : list) texts.push_back(entry->sureString());

  double oursNs = 0;
  double plainNs = 0;
  size_t oursHits = 0;
  size_t plainHits = 0;
  bool oursFirst = true;
  const auto timed = [](auto&& run, size_t& hits) {
    const auto start = std::chrono::steady_clock::now();
    hits = run();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  };
  const auto ours = [&] { return searchEntries(list, search); };
  const auto plain = [&] { return findInTexts(texts, search); };
  for (auto _ : state) {
    // Alternating which side goes first evens out cache and frequency effects.
    if (oursFirst) {
      oursNs += timed(ours, oursHits);
      plainNs += timed(plain, plainHits);
    } else {
      plainNs += timed(plain, plainHits);
      oursNs += timed(ours, oursHits);
    }
    oursFirst = !oursFirst;
    if (oursHits != plainHits) {
      state.SkipWithError(("hits differ: " + std::to_string(oursHits) + " against " + std::to_string(plainHits)).c_str());
      return;
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["ms_ours"] = oursNs / iterations / 1e6;
  state.counters["ms_plain_find"] = plainNs / iterations / 1e6;
  state.counters["x_plain_find"] = plainNs > 0 ? oursNs / plainNs : 0;
  state.counters["hits"] = static_cast<double>(oursHits);
  state.counters["hits_same"] = oursHits == plainHits ? 1 : 0;
  state.counters["ms_intake"] = intakeMs;
  // Only the first list taken in grows the resident set; later ones reuse its freed pages.
  static const double firstResidentGrowth =
      static_cast<double>(residentAfter - std::min(residentAfter, residentBefore)) / 1024;
  state.counters["kb_rss_first_list"] = firstResidentGrowth;
  state.counters["kb_heap_list"] = static_cast<double>(heapAfter - std::min(heapAfter, heapBefore)) / 1024;
  state.counters["kb_summed_list"] = static_cast<double>(summedBytes(list)) / 1024;
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_TranscriptSearchKeystroke)->DenseRange(0, static_cast<int>(std::size(kSearches)) - 1)
    ->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace transcript_search_bench
