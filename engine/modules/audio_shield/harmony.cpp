#include "modules/audio_shield/harmony.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <mutex>
#include <span>

#include "modules/audio_shield/hearing.hpp"
#include "modules/audio_shield/mel.hpp"
#include "modules/audio_shield/stft.hpp"
#include "modules/parallel.hpp"
#include "modules/random.hpp"
#include "modules/seed/seed.hpp"

namespace larkvane::audio_shield {
namespace {

// Frames transformed together; the spectra of one run stay a few megabytes
// however long the signal is.
constexpr int RUN = 128;
constexpr float UNDER = 1.000001f;  // tolerance of the under-threshold test

// The in-band bins, an interval of the grid; empty when lo > hi.
struct Band {
  int lo = 1;
  int hi = 0;
  int bins() const { return std::max(0, hi - lo + 1); }
};

Band in_band(const std::vector<double>& f) {
  Band band{N_BINS, -1};
  for (int k = 0; k < N_BINS; ++k)
    if (f[std::size_t(k)] >= IN_BAND_LOW && f[std::size_t(k)] <= IN_BAND_HIGH) band.lo = std::min(band.lo, k), band.hi = k;
  return band;
}

// Mirrors an index about the edges of 0 … n − 1 with the edge repeated
// (… a1, a0 | a0, a1 …), for steps of at most 2 past an edge.
inline long long mirror(long long i, long long n) {
  if (i < 0) return std::min(-i - 1, n - 1);
  if (i >= n) return std::max(2 * n - i - 1, 0LL);
  return i;
}

struct CloakPlan {
  std::size_t samples = 0;
  std::size_t frames = 0;
  float g = 0.0f;
  Band band;
  const std::vector<double>* f = nullptr;
  const std::vector<int>* band_of_bin = nullptr;
  const std::vector<float>* signs = nullptr;  // N_MELS × blocks
  std::size_t blocks = 0;
};

// The change of frames begin … end − 1 of one channel into d (the samples
// that those frames complete); returns the count of their in-band cells under
// the threshold. With `cap`, every in-band cell is first brought down to the
// threshold's amplitude. Segments that meet at a frame boundary join without a
// seam: a segment also designs the frame before its first, for the overlap.
std::int64_t cloak_frames(const CloakPlan& plan, const float* x, bool cap, float* d, long long begin, long long end) {
  const MaskingModel model(*plan.f);
  const std::span<const float> signal(x, plan.samples);
  const FrameFill fill = [signal](std::size_t m, float* out) { frame_samples(signal, m, out); };
  const long long frames = (long long)plan.frames;
  const Band band = plan.band;
  constexpr int HELD = RUN + 2;  // a run and the frame on each side of it
  const long long start = std::max(0LL, begin - 1);

  Analyser analyser(HELD);
  Synthesiser synthesiser(RUN, d, plan.samples, std::size_t(start));
  std::vector<Cell> z(std::size_t(HELD) * N_BINS);
  std::vector<float> power(N_BINS);
  std::vector<float> amplitude(std::size_t(HELD) * N_BINS);  // √θ
  std::vector<float> across_bins(std::size_t(HELD) * N_BINS);  // the bound's minimum over 5 bins
  std::vector<Cell> delta(std::size_t(RUN) * N_BINS);
  std::vector<float> a(N_BINS);
  std::int64_t ok_cells = 0;

  for (long long first = start; first < end; first += RUN) {
    const long long last = std::min(end, first + RUN);  // exclusive
    const long long lo = std::max(0LL, first - 1);
    const long long hi = std::min(frames, last + 1);
    const int held = int(hi - lo);
    analyser.analyse(std::size_t(lo), held, fill, z.data());
    for (int i = 0; i < held; ++i) {
      const Cell* zf = z.data() + std::size_t(i) * N_BINS;
      for (int k = 0; k < N_BINS; ++k) power[std::size_t(k)] = audio_shield::power(zf[k]);
      float* root = amplitude.data() + std::size_t(i) * N_BINS;
      model.threshold(power.data(), root);
      for (int k = band.lo; k <= band.hi; ++k) root[k] = std::sqrt(root[k]);
      // Outside the band the bound is zero; the threshold there (which may be
      // infinite at very high sample rates) never enters it.
      std::fill(a.begin(), a.end(), 0.0f);
      for (int k = band.lo; k <= band.hi; ++k) a[std::size_t(k)] = plan.g * root[k];
      float* row = across_bins.data() + std::size_t(i) * N_BINS;
      for (int k = band.lo; k <= band.hi; ++k) {
        float m = a[std::size_t(k)];
        for (int o = -2; o <= 2; ++o) m = std::min(m, a[std::size_t(mirror(k + o, N_BINS))]);
        row[k] = m;
      }
    }
    for (long long j = first; j < last; ++j) {
      const std::size_t here = std::size_t(j - lo);
      const std::size_t before = std::size_t(mirror(j - 1, frames) - lo);
      const std::size_t after = std::size_t(mirror(j + 1, frames) - lo);
      const Cell* zf = z.data() + here * N_BINS;
      const float* root = amplitude.data() + here * N_BINS;
      const float* sign_column = plan.signs->data() + std::size_t(j / BLOCK);
      Cell* out = delta.data() + std::size_t(j - first) * N_BINS;
      std::fill(out, out + N_BINS, Cell(0.0f, 0.0f));
      std::int64_t ok = 0;
      for (int k = band.lo; k <= band.hi; ++k) {
        const float bound = std::min({across_bins[before * N_BINS + std::size_t(k)], across_bins[here * N_BINS + std::size_t(k)],
                                      across_bins[after * N_BINS + std::size_t(k)]});
        const float s = sign_column[std::size_t((*plan.band_of_bin)[std::size_t(k)]) * plan.blocks];
        // The unit phasor of the input's cell; a zero cell has phase 0.
        const float magnitude = std::sqrt(audio_shield::power(zf[k]));
        const Cell unit = magnitude > 0.0f ? zf[k] / magnitude : Cell(1.0f, 0.0f);
        Cell cell = (s * bound) * unit;
        if (cap) {
          const float size = std::sqrt(audio_shield::power(cell));
          cell *= std::min(1.0f, root[k] / std::max(size, 1e-30f));
        }
        out[k] = cell;
        if (std::sqrt(audio_shield::power(cell)) <= UNDER * root[k]) ++ok;
      }
      if (j >= begin) ok_cells += ok;
    }
    synthesiser.synthesise(delta.data(), int(last - first));
  }
  return ok_cells;
}

}  // namespace

std::vector<float> harmony_signs(const std::string& target, std::size_t frames) {
  Generator generator(seed_from("harmony:" + (target.empty() ? std::string("default") : target)));
  const std::size_t blocks = (frames + BLOCK - 1) / BLOCK;
  std::vector<float> signs(std::size_t(N_MELS) * blocks);
  for (float& s : signs) s = float(2 * generator.integers(0, 2) - 1);
  return signs;
}

namespace {

// What every channel of one call shares.
struct Shared {
  std::vector<double> f;
  MelBank mel;
  std::vector<float> signs;
  CloakPlan plan;

  Shared(const Shared&) = delete;
  Shared(const Signal& x, double eps, const std::string& target)
      : f(bin_frequencies(x.sample_rate)), mel(mel_bank(x.sample_rate)), signs(harmony_signs(target, frame_count(x.frames))) {
    plan.samples = x.frames;
    plan.frames = frame_count(x.frames);
    plan.g = float(eps / 0.2);
    plan.band = in_band(f);
    plan.f = &f;
    plan.band_of_bin = &mel.band_of_bin;
    plan.signs = &signs;
    plan.blocks = (plan.frames + BLOCK - 1) / BLOCK;
  }
};

// Whether a channel's count calls for the cap: fewer than 99 % of its in-band
// cells under the threshold, which only an ε above 0.20 (or samples beyond the
// float range) can cause.
bool needs_cap(const CloakPlan& plan, std::int64_t ok) {
  return double(ok) < 0.99 * double(plan.band.bins()) * double(plan.frames);
}

// The unit of work on the threads: SEGMENT frames of one channel. A frame's
// change depends only on the frames around it, so the cut into segments never
// shows in the result; it is fixed all the same, and counts are summed in
// segment order.
constexpr long long SEGMENT = 4 * RUN;

struct Segments {
  long long frames;
  std::size_t samples;
  std::size_t count;

  explicit Segments(const CloakPlan& plan)
      : frames((long long)plan.frames), samples(plan.samples), count(std::size_t((frames + SEGMENT - 1) / SEGMENT)) {}
  long long begin(std::size_t s) const { return (long long)s * SEGMENT; }
  long long end(std::size_t s) const { return std::min(frames, begin(s) + SEGMENT); }
  // The samples that the frames of segment s complete: frame m completes
  // samples 1024·(m − 1) … 1024·m − 1 (the first segment from sample 0).
  std::size_t first_sample(std::size_t s) const {
    return s == 0 ? 0 : std::min(samples, std::size_t(begin(s) - 1) * HOP);
  }
  std::size_t end_sample(std::size_t s) const { return s + 1 == count ? samples : first_sample(s + 1); }
};

// Tells `ready` each time a longer run of segments, from the first on, is
// finished in every channel.
class Release {
 public:
  Release(const Segments& segments, int channels, const Signal& y, const SamplesReady& ready)
      : segments_(segments), y_(y), ready_(ready), remaining_(segments.count, channels) {}

  void finished(std::size_t segment) {
    if (!ready_) return;
    std::lock_guard lock(mutex_);
    if (--remaining_[segment] != 0) return;
    const std::size_t before = next_;
    while (next_ < segments_.count && remaining_[next_] == 0) ++next_;
    if (next_ != before) ready_(y_, segments_.end_sample(next_ - 1));
  }

 private:
  const Segments& segments_;
  const Signal& y_;
  const SamplesReady& ready_;
  std::mutex mutex_;
  std::vector<int> remaining_;
  std::size_t next_ = 0;
};

// clip(x + d) in place of d over samples [first, end).
void add_and_clip(const float* x, float* d, std::size_t first, std::size_t end) {
  for (std::size_t n = first; n < end; ++n) d[n] = std::clamp(x[n] + d[n], -1.0f, 1.0f);
}

}  // namespace

HarmonyResult harmony(const Signal& x, double eps, const std::string& target, const Progress& progress, int hi,
                      const SamplesReady& ready) {
  const int channels = x.channels;
  const Shared shared(x, eps, target);
  const CloakPlan& plan = shared.plan;
  const Segments segments(plan);
  const std::size_t count = segments.count;

  HarmonyResult result;
  result.y = Signal::unset(channels, x.frames, x.sample_rate);
  // Every channel is worked on from the start, segment after segment in time
  // order, so that finished samples of all channels come out early.
  for (int c = 0; c < channels; ++c)
    progress(double(int(10 + (hi - 10) * double(c + 1) / channels)),
             "Masking threshold \u00b7 channel " + std::to_string(c + 1) + "/" + std::to_string(channels));

  std::vector<std::int64_t> ok(std::size_t(channels) * count, 0);  // channel-major
  const auto count_of = [&](int c) {
    std::int64_t n = 0;
    for (std::size_t s = 0; s < count; ++s) n += ok[std::size_t(c) * count + s];
    return n;
  };
  // Cloaks segment s of channel c (with the cap or without) and finishes its samples.
  const auto cloak_segment = [&](int c, std::size_t s, bool cap) {
    float* d = result.y.channel(c);
    ok[std::size_t(c) * count + s] = cloak_frames(plan, x.channel(c), cap, d, segments.begin(s), segments.end(s));
    add_and_clip(x.channel(c), d, segments.first_sample(s), segments.end_sample(s));
  };
  {
    Release release(segments, channels, result.y, ready);
    parallel_for(std::size_t(channels) * count, [&](std::size_t task) {
      const std::size_t s = task / std::size_t(channels);
      cloak_segment(int(task % std::size_t(channels)), s, false);
      release.finished(s);
    });
  }

  std::vector<int> capped;
  for (int c = 0; c < channels; ++c)
    if (needs_cap(plan, count_of(c))) capped.push_back(c);
  if (!capped.empty()) {
    result.redone = true;
    parallel_for(capped.size() * count, [&](std::size_t task) {
      cloak_segment(capped[task / count], task % count, true);
    });
  }
  for (int c = 0; c < channels; ++c) {
    result.masked_num += count_of(c);
    result.masked_den += std::int64_t(plan.band.bins()) * std::int64_t(plan.frames);
  }
  return result;
}

double masked_share(const Signal& x, const Signal& y) {
  const std::vector<double> f = bin_frequencies(x.sample_rate);
  const Band band = in_band(f);
  const MaskingModel model(f);
  const long long frames = (long long)frame_count(x.frames);
  const std::size_t count = std::size_t((frames + SEGMENT - 1) / SEGMENT);
  std::vector<std::int64_t> ok(std::size_t(x.channels) * count, 0);
  parallel_for(ok.size(), [&](std::size_t task) {
    const int c = int(task / count);
    const long long begin = (long long)(task % count) * SEGMENT, end = std::min(frames, begin + SEGMENT);
    const std::span<const float> xc(x.channel(c), x.frames);
    const std::span<const float> yc(y.channel(c), y.frames);
    Analyser analyser(RUN);
    std::vector<Cell> zx(std::size_t(RUN) * N_BINS), zd(std::size_t(RUN) * N_BINS);
    std::vector<float> power(N_BINS), thetas(std::size_t(RUN) * N_BINS);
    const FrameFill of_x = [xc](std::size_t m, float* out) { frame_samples(xc, m, out); };
    const FrameFill of_change = [xc, yc](std::size_t m, float* out) {
      std::array<float, NPERSEG> held;
      frame_samples(yc, m, out);
      frame_samples(xc, m, held.data());
      for (int i = 0; i < NPERSEG; ++i) out[i] -= held[std::size_t(i)];
    };
    std::int64_t n = 0;
    for (long long first = begin; first < end; first += RUN) {
      const int run = int(std::min<long long>(RUN, end - first));
      analyser.analyse(std::size_t(first), run, of_x, zx.data());
      for (int i = 0; i < run; ++i) {
        const Cell* zf = zx.data() + std::size_t(i) * N_BINS;
        for (int k = 0; k < N_BINS; ++k) power[std::size_t(k)] = audio_shield::power(zf[k]);
        model.threshold(power.data(), thetas.data() + std::size_t(i) * N_BINS);
      }
      analyser.analyse(std::size_t(first), run, of_change, zd.data());
      for (int i = 0; i < run; ++i)
        for (int k = band.lo; k <= band.hi; ++k) {
          const std::size_t cell = std::size_t(i) * N_BINS + std::size_t(k);
          if (std::sqrt(audio_shield::power(zd[cell])) <= UNDER * std::sqrt(thetas[cell])) ++n;
        }
    }
    ok[task] = n;
  });
  std::int64_t num = 0;
  for (auto n : ok) num += n;
  const std::int64_t den = std::int64_t(band.bins()) * std::int64_t(frames) * x.channels;
  return 100.0 * double(num) / double(std::max<std::int64_t>(den, 1));
}

}  // namespace larkvane::audio_shield
