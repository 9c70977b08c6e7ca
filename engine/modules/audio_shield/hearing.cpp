#include "modules/audio_shield/hearing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace larkvane::audio_shield {
namespace {

constexpr float FLATNESS_GUARD = 1e-12f;
// Bark values stay below 13·π/2 + 3.5·π/2 ≈ 25.9, so no frequency has a band above 25.
constexpr int MAX_BANDS = 26;

// A double as a float, saturating to ±infinity beyond the float range (where a
// plain conversion is undefined): the floor of very high bins overflows.
float saturated(double v) {
  if (v > double(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
  if (v < -double(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
  return float(v);
}

// Natural logarithm of the geometric mean of v + 1e-12 over n values, as one
// running product renormalised every few factors (a logarithm per bin would
// dominate the model's cost).
double log_geometric_mean(const float* v, int n) {
  double mantissa = 1.0;
  long long exponent = 0;
  for (int k = 0; k < n; ++k) {
    mantissa *= double(v[k] + FLATNESS_GUARD);
    if ((k & 7) == 7 && std::isfinite(mantissa) && mantissa != 0.0) {
      int e = 0;
      mantissa = std::frexp(mantissa, &e);
      exponent += e;
    }
  }
  return (std::log(mantissa) + double(exponent) * std::numbers::ln2) / n;
}

}  // namespace

double ath_db(double f) {
  const double k = std::max(f, 20.0) / 1000.0;
  return 3.64 * std::pow(k, -0.8) - 6.5 * std::exp(-0.6 * (k - 3.3) * (k - 3.3)) + 0.001 * std::pow(k, 4);
}

double bark(double f) { return 13.0 * std::atan(0.00076 * f) + 3.5 * std::atan((f / 7500.0) * (f / 7500.0)); }

MaskingModel::MaskingModel(std::span<const double> f) : bins_(int(f.size())) {
  band_.resize(f.size());
  for (std::size_t k = 0; k < f.size(); ++k) {
    band_[k] = std::clamp(int(bark(f[k])), 0, MAX_BANDS - 1);
    bands_ = std::max(bands_, band_[k] + 1);
  }
  bins_in_band_.assign(std::size_t(bands_), 0.0f);
  for (int b : band_) bins_in_band_[std::size_t(b)] += 1.0f;
  spread_.resize(std::size_t(bands_) * std::size_t(bands_));
  row_sum_.assign(std::size_t(bands_), 0.0f);
  for (int i = 0; i < bands_; ++i)
    for (int j = 0; j < bands_; ++j) {
      const double d = i - j + 0.474;
      const float s = float(std::pow(10.0, (15.81 + 7.5 * d - 17.5 * std::sqrt(1.0 + d * d)) / 10.0));
      spread_[std::size_t(i) * std::size_t(bands_) + std::size_t(j)] = s;
      row_sum_[std::size_t(i)] += s;
    }
  floor_.resize(f.size());
  for (std::size_t k = 0; k < f.size(); ++k) floor_[k] = 0.25 * std::pow(10.0, (ath_db(f[k]) - SPL_FS) / 10.0);
}

void MaskingModel::threshold(const float* power, float* out) const {
  // Band energies and their spread, held as floats like the power they come from.
  float energy[MAX_BANDS];
  float spread_energy[MAX_BANDS];
  double sums[MAX_BANDS] = {};
  double total = 0.0;
  for (int k = 0; k < bins_; ++k) {
    sums[band_[std::size_t(k)]] += power[k];
    total += power[k];
  }
  for (int j = 0; j < bands_; ++j) energy[j] = saturated(sums[j]);
  for (int i = 0; i < bands_; ++i) {
    double c = 0.0;
    const float* row = spread_.data() + std::size_t(i) * std::size_t(bands_);
    for (int j = 0; j < bands_; ++j) c += double(row[j]) * double(energy[j]);
    spread_energy[i] = saturated(c);
  }

  const float geometric = saturated(std::exp(log_geometric_mean(power, bins_)));
  const float arithmetic = saturated(total / bins_) + FLATNESS_GUARD;
  const float flatness_db = 10.0f * std::log10(geometric / arithmetic);
  const float alpha = std::clamp(flatness_db / -60.0f, 0.0f, 1.0f);

  double per_bin[MAX_BANDS];
  for (int i = 0; i < bands_; ++i) {
    const double offset = double(alpha) * (14.5 + (i + 1)) + (1.0 - double(alpha)) * 5.5;
    const double t = double(spread_energy[i]) * std::pow(10.0, -offset / 10.0) / double(row_sum_[std::size_t(i)]);
    // A band without bins (very high sample rates) is never read.
    per_bin[i] = bins_in_band_[std::size_t(i)] > 0.0f ? t / double(bins_in_band_[std::size_t(i)]) : 0.0;
  }
  for (int k = 0; k < bins_; ++k) out[k] = saturated(std::max(per_bin[band_[std::size_t(k)]], floor_[std::size_t(k)]));
}

std::vector<float> masking_threshold(std::span<const float> power, std::span<const double> f) {
  const MaskingModel model(f);
  const std::size_t bins = f.size();
  std::vector<float> theta(power.size());
  for (std::size_t first = 0; first + bins <= power.size(); first += bins) model.threshold(power.data() + first, theta.data() + first);
  return theta;
}

}  // namespace larkvane::audio_shield
