#include "modules/audio_shield/harmony.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "modules/audio_shield/hearing.hpp"
#include "modules/audio_shield/mel.hpp"
#include "modules/audio_shield/stft.hpp"
#include "modules/measures.hpp"
#include "modules/parallel.hpp"
#include "modules/random.hpp"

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

using Stop = std::atomic<bool>;

// Runs every channel as `parts` segments on up to one thread per core:
// part(c, s, stop) for s = 0 … parts − 1, then finish(c, stop) on the thread
// that completed the channel's last segment. before(c) runs on the calling
// thread: for channel 0 at once, for channel c once channel c − 1 is finished.
// The first failure, in channel order, is rethrown after every thread ended.
void for_each_channel(int channels, int parts, const std::function<void(int)>& before,
                      const std::function<void(int, int, const Stop&)>& part,
                      const std::function<void(int, const Stop&)>& finish) {
  const int tasks = channels * parts;
  if (tasks <= 0) return;
  const int threads = std::clamp(usable_cpus(), 1, tasks);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> remaining(std::size_t(channels), parts);
  std::vector<char> finished(std::size_t(channels), 0);
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(channels));
  std::atomic<int> next{0};
  Stop stop{false};
  const auto fail = [&](int c) {
    std::lock_guard lock(mutex);
    if (!failures[std::size_t(c)]) failures[std::size_t(c)] = std::current_exception();
    stop = true;
  };
  before(0);
  {
    std::vector<std::jthread> pool;
    try {
      for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
          for (int task = next++; task < tasks; task = next++) {
            const int c = task / parts;
            if (!stop) {
              try {
                part(c, task % parts, stop);
              } catch (...) {
                fail(c);
              }
            }
            bool last = false;
            {
              std::lock_guard lock(mutex);
              last = --remaining[std::size_t(c)] == 0;
            }
            if (!last) continue;
            if (!stop) {
              try {
                finish(c, stop);
              } catch (...) {
                fail(c);
              }
            }
            {
              std::lock_guard lock(mutex);
              finished[std::size_t(c)] = 1;
            }
            changed.notify_all();
          }
        });
      for (int c = 1; c < channels && !stop; ++c) {
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return finished[std::size_t(c) - 1] != 0; });
        }
        if (!stop) before(c);
      }
    } catch (...) {
      stop = true;
      throw;
    }
  }
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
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
// threshold's amplitude. The designed cells also go to `spectrum` (frames ×
// 1025) when it is given. Segments that meet at a frame boundary join without a
// seam: a segment also designs the frame before its first, for the overlap.
std::int64_t cloak_frames(const CloakPlan& plan, const float* x, bool cap, float* d, const Stop& stop, long long begin,
                          long long end, Cell* spectrum = nullptr) {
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

  for (long long first = start; first < end && !stop; first += RUN) {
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
      if (j >= begin) {
        ok_cells += ok;
        if (spectrum) std::copy(out, out + N_BINS, spectrum + std::size_t(j) * N_BINS);
      }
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
// cells under the threshold, which only an ε above 0.20 can cause.
bool needs_cap(const CloakPlan& plan, std::int64_t ok) {
  return double(ok) < 0.99 * double(plan.band.bins()) * double(plan.frames);
}

// Segments per channel: enough to keep every core busy, none under 512 frames.
int segments(const CloakPlan& plan, int channels) {
  const int cores = usable_cpus();
  const int wanted = (cores + channels - 1) / channels;
  return std::clamp(int(plan.frames / (4 * RUN)), 1, wanted);
}

}  // namespace

HarmonyResult harmony(const Signal& x, double eps, const std::string& target, const Progress& progress, int hi) {
  const int channels = x.channels;
  const Shared shared(x, eps, target);
  const CloakPlan& plan = shared.plan;
  const int parts = segments(plan, channels);
  const long long frames = (long long)plan.frames;

  HarmonyResult result;
  result.y = Signal(channels, x.frames, x.sample_rate);
  std::vector<std::int64_t> ok(std::size_t(channels) * std::size_t(parts), 0);
  const auto count_of = [&](int c) {
    std::int64_t n = 0;
    for (int s = 0; s < parts; ++s) n += ok[std::size_t(c) * std::size_t(parts) + std::size_t(s)];
    return n;
  };
  for_each_channel(
      channels, parts,
      [&](int c) {
        progress(double(int(10 + (hi - 10) * double(c + 1) / channels)),
                 "Masking threshold \u00b7 channel " + std::to_string(c + 1) + "/" + std::to_string(channels));
      },
      [&](int c, int s, const Stop& stop) {
        ok[std::size_t(c) * std::size_t(parts) + std::size_t(s)] =
            cloak_frames(plan, x.channel(c), false, result.y.channel(c), stop, frames * s / parts, frames * (s + 1) / parts);
      },
      [&](int c, const Stop& stop) {
        float* d = result.y.channel(c);
        if (needs_cap(plan, count_of(c))) {
          std::fill(ok.begin() + c * parts, ok.begin() + (c + 1) * parts, 0);
          ok[std::size_t(c) * std::size_t(parts)] = cloak_frames(plan, x.channel(c), true, d, stop, 0, frames);
        }
        const float* xc = x.channel(c);
        for (std::size_t n = 0; n < x.frames; ++n) d[n] = std::clamp(xc[n] + d[n], -1.0f, 1.0f);
      });
  for (int c = 0; c < channels; ++c) {
    result.masked_num += count_of(c);
    result.masked_den += std::int64_t(plan.band.bins()) * std::int64_t(plan.frames);
  }
  return result;
}

std::vector<Cell> harmony_spectrum(const Signal& x, int c, double eps, const std::string& target) {
  const Shared shared(x, eps, target);
  const CloakPlan& plan = shared.plan;
  std::vector<Cell> spectrum(plan.frames * N_BINS);
  std::vector<float> d(x.frames);
  const Stop stop{false};
  const long long frames = (long long)plan.frames;
  if (needs_cap(plan, cloak_frames(plan, x.channel(c), false, d.data(), stop, 0, frames, spectrum.data())))
    cloak_frames(plan, x.channel(c), true, d.data(), stop, 0, frames, spectrum.data());
  return spectrum;
}

double masked_share(const Signal& x, const Signal& y) {
  const std::vector<double> f = bin_frequencies(x.sample_rate);
  const Band band = in_band(f);
  const std::size_t frames = frame_count(x.frames);
  std::vector<std::int64_t> ok(std::size_t(x.channels), 0);
  for_each_channel(
      x.channels, 1, [](int) {},
      [&](int c, int, const Stop& stop) {
        const MaskingModel model(f);
        const std::span<const float> xc(x.channel(c), x.frames);
        const std::span<const float> yc(y.channel(c), y.frames);
        Analyser analyser(RUN);
        std::vector<Cell> zx(std::size_t(RUN) * N_BINS), zd(std::size_t(RUN) * N_BINS);
        std::vector<float> power(N_BINS), thetas(std::size_t(RUN) * N_BINS), held(NPERSEG);
        const FrameFill of_x = [xc](std::size_t m, float* out) { frame_samples(xc, m, out); };
        const FrameFill of_change = [&](std::size_t m, float* out) {
          frame_samples(yc, m, out);
          frame_samples(xc, m, held.data());
          for (int i = 0; i < NPERSEG; ++i) out[i] -= held[std::size_t(i)];
        };
        for (std::size_t first = 0; first < frames && !stop; first += RUN) {
          const int count = int(std::min<std::size_t>(RUN, frames - first));
          analyser.analyse(first, count, of_x, zx.data());
          for (int i = 0; i < count; ++i) {
            const Cell* zf = zx.data() + std::size_t(i) * N_BINS;
            for (int k = 0; k < N_BINS; ++k) power[std::size_t(k)] = audio_shield::power(zf[k]);
            model.threshold(power.data(), thetas.data() + std::size_t(i) * N_BINS);
          }
          analyser.analyse(first, count, of_change, zd.data());
          for (int i = 0; i < count; ++i)
            for (int k = band.lo; k <= band.hi; ++k) {
              const std::size_t cell = std::size_t(i) * N_BINS + std::size_t(k);
              if (std::sqrt(audio_shield::power(zd[cell])) <= UNDER * std::sqrt(thetas[cell])) ++ok[std::size_t(c)];
            }
        }
      },
      [](int, const Stop&) {});
  std::int64_t num = 0;
  for (auto n : ok) num += n;
  const std::int64_t den = std::int64_t(band.bins()) * std::int64_t(frames) * x.channels;
  return 100.0 * double(num) / double(std::max<std::int64_t>(den, 1));
}

}  // namespace larkvane::audio_shield
