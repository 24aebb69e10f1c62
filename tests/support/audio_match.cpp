/*
 * Reads WAV files into mono samples and scores how well heard audio matches a source, either
 * sample by sample against a looped source or by comparing RMS envelopes. The sample search
 * averages both signals down before it correlates them, while the two envelope searches share
 * envelopeOf and pearson. Every search starts from a correlation of -1 and replaces it only with a
 * strictly greater score, so -1 means nothing was compared and the earliest of equal scores wins.
 * No state is kept between calls.
 */
#include "tests/support/audio_match.h"

#include "tests/support/program.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace testsupport {

namespace {

constexpr int kCorrelationRate = 8000;

// Copied with memcpy because a chunk field may sit at an unaligned address. The value is in host
// byte order, which equals the file's order on a little-endian machine. The caller makes sure that
// four bytes exist at the offset.
uint32_t u32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

uint16_t u16(const std::string& bytes, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, bytes.data() + at, 2);
  return v;
}

// Each output value is the mean of `factor` neighbouring samples, and a remainder shorter than
// that is dropped: 20 samples at factor 6 give 3 values. Nothing is bounds-checked here, so from +
// count must lie within the samples.
std::vector<double> boxDecimated(const std::vector<int16_t>& samples, size_t from, size_t count, int factor) {
  std::vector<double> out(count / static_cast<size_t>(factor));
  for (size_t i = 0; i < out.size(); ++i) {
    double sum = 0;
    for (int k = 0; k < factor; ++k) sum += samples[from + i * static_cast<size_t>(factor) + static_cast<size_t>(k)];
    out[i] = sum / factor;
  }
  return out;
}

}  // namespace

MonoAudio readMonoWav(const std::filesystem::path& path) {
  const std::string bytes = readFileBytes(path);
  MonoAudio audio;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return audio;
  int channels = 0;
  int rate = 0;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const size_t size = u32(bytes, at + 4);
    const size_t body = at + 8;
    if (id == "fmt " && body + 16 <= bytes.size()) {
      const bool pcm16 = u16(bytes, body) == 1 && u16(bytes, body + 14) == 16;
      // Any other format sets channels to 0, so a data chunk after it is passed over and the
      // result stays empty. The same happens to a data chunk that comes before "fmt ".
      channels = pcm16 ? u16(bytes, body + 2) : 0;
      rate = static_cast<int>(u32(bytes, body + 4));
    } else if (id == "data" && (channels == 1 || channels == 2)) {
      // Only whole frames count. A stereo chunk that claims 4000 bytes where 12 are present gives
      // 12 / 4 = 3 frames.
      const size_t frames = std::min(size, bytes.size() - body) / (2 * static_cast<size_t>(channels));
      std::vector<int16_t> interleaved(frames * static_cast<size_t>(channels));
      std::memcpy(interleaved.data(), bytes.data() + body, interleaved.size() * 2);
      audio.sampleRate = rate;
      audio.samples.resize(frames);
      for (size_t i = 0; i < frames; ++i) {
        audio.samples[i] = channels == 1 ? interleaved[i]
                                         : static_cast<int16_t>((interleaved[2 * i] + interleaved[2 * i + 1]) / 2);
      }
      return audio;
    }
    if (size > bytes.size()) break;
    // RIFF chunks are padded to an even length, so a body of 5 bytes moves the walk on by 6.
    at = body + size + (size & 1);
  }
  return audio;
}

CorrelationPeak correlateWithLoopedSource(const std::vector<int16_t>& source, const std::vector<int16_t>& heard,
                                          int sampleRate, const CorrelationWindow& window) {
  CorrelationPeak best;
  // Integer division: 48000 gives 6 and exactly 8000 Hz, 44100 gives 5 and so 8820 Hz. Rates below
  // 8000 would give 0, which max lifts to 1.
  const int factor = std::max(1, sampleRate / kCorrelationRate);
  // A source of at least one full box keeps n at 1 or more, which the modulo below needs.
  if (source.size() < static_cast<size_t>(factor) || window.length < static_cast<size_t>(factor) ||
      window.heardStart + window.length > heard.size())
    return best;
  const std::vector<double> got = boxDecimated(heard, window.heardStart, window.length, factor);
  const std::vector<double> ref = boxDecimated(source, 0, source.size(), factor);
  const auto n = static_cast<int64_t>(ref.size());
  const int rate = sampleRate / factor;
  double energy = 0;
  for (double v : got) energy += v * v;
  const int64_t base = window.sourceOffset / factor;
  const int maxLag = window.lagSearchMs * rate / 1000;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double dot = 0;
    double refEnergy = 0;
    // In C++ the remainder takes the sign of the dividend, so n is added and the modulo taken
    // again: with n = 8000, position -5 becomes 7995.
    int64_t at = (((base + lag) % n) + n) % n;
    for (double v : got) {
      const double r = ref[static_cast<size_t>(at)];
      dot += v * r;
      refEnergy += r * r;
      if (++at == n) at = 0;
    }
    // The reference energy is summed anew for each lag because each lag covers another stretch of
    // the source. The small term keeps the division defined for silence, which then scores 0.
    const double c = dot / std::sqrt(energy * refEnergy + 1e-9);
    if (c > best.correlation) best = {c, lag * 1000 / rate};
  }
  return best;
}

double levelDbfs(const std::vector<int16_t>& samples, size_t from, size_t to) {
  to = std::min(to, samples.size());
  if (from >= to) return kSilenceDbfs;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  // Dividing by 32768 puts a constant -32768 at 0 dBFS; a constant 16384 gives 0.5, about -6.02.
  const double rms = std::sqrt(sum / static_cast<double>(to - from)) / 32768.0;
  return rms > 0 ? std::max(kSilenceDbfs, 20.0 * std::log10(rms)) : kSilenceDbfs;
}

// At 48000 Hz a 20 ms frame is 960 samples, and an incomplete last frame is left out. A frame of 0
// samples, as with empty audio whose rate is 0, gives an empty envelope instead of a loop that
// never advances.
std::vector<double> envelopeOf(const MonoAudio& audio, int frameMs, size_t from, size_t to) {
  const size_t frame = static_cast<size_t>(audio.sampleRate) * frameMs / 1000;
  to = std::min(to, audio.samples.size());
  std::vector<double> envelope;
  for (size_t start = from; frame > 0 && start + frame <= to; start += frame) {
    double sum = 0;
    for (size_t i = start; i < start + frame; ++i) sum += static_cast<double>(audio.samples[i]) * audio.samples[i];
    envelope.push_back(std::sqrt(sum / static_cast<double>(frame)));
  }
  return envelope;
}

// Removing the means and dividing by the spread makes the score independent of gain, so a quieter
// copy still scores 1.
double pearson(const double* a, const double* b, size_t n) {
  if (n == 0) return 0;
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= static_cast<double>(n);
  mb /= static_cast<double>(n);
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// Slides the source over the window one frame at a time: 100 source frames in 250 heard ones try
// offsets 0 to 150. Less audio than the window is used as it is, but a source longer than what was
// heard leaves -1.
EnvelopeMatch bestEnvelopeMatch(const MonoAudio& source, const MonoAudio& heard, int windowMs, int frameMs) {
  const size_t length = static_cast<size_t>(heard.sampleRate) * windowMs / 1000;
  const size_t from = heard.samples.size() > length ? heard.samples.size() - length : 0;
  const std::vector<double> s = envelopeOf(source, frameMs);
  const std::vector<double> h = envelopeOf(heard, frameMs, from);
  EnvelopeMatch match;
  for (size_t offset = 0; !s.empty() && offset + s.size() <= h.size(); ++offset) {
    const double c = pearson(s.data(), h.data() + offset, s.size());
    if (c > match.correlation) match = {c, static_cast<int>(offset) * frameMs};
  }
  return match;
}

EnvelopeMatch bestLoopedEnvelopeMatch(const MonoAudio& source, const MonoAudio& heard, int windowMs, int frameMs) {
  const size_t length = static_cast<size_t>(heard.sampleRate) * windowMs / 1000;
  if (heard.samples.size() < length) return {};
  const std::vector<double> h = envelopeOf(heard, frameMs, heard.samples.size() - length);
  std::vector<double> s = envelopeOf(source, frameMs);
  // Taken before the envelope is extended, since it stays the loop length. With period 4 and 6
  // heard frames the envelope grows to 10, so the last phase, 3, can still read entries 3 to 8.
  const size_t period = s.size();
  if (period == 0) return {};
  while (s.size() < period + h.size()) s.push_back(s[s.size() - period]);
  EnvelopeMatch match;
  for (size_t phase = 0; phase < period; ++phase) {
    const double c = pearson(s.data() + phase, h.data(), h.size());
    if (c > match.correlation) match = {c, static_cast<int>(phase) * frameMs};
  }
  return match;
}

}  // namespace testsupport
