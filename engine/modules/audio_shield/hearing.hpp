#pragma once
// The hearing model: Terhardt's absolute threshold of hearing and Johnston's
// masking threshold of one channel per STFT bin and frame (Bark bands, Schroeder's
// spreading, tonality from the spectral flatness, the absolute threshold as a floor).

#include <span>
#include <vector>

namespace larkvane::audio_shield {

// Digital full scale stands for 96 dB SPL.
inline constexpr double SPL_FS = 96.0;

// Threshold of hearing in dB SPL; frequencies below 20 Hz count as 20 Hz, and
// nothing caps the steep rise at high frequencies.
double ath_db(double f);

// 13·arctan(0.00076·f) + 3.5·arctan((f / 7500)²).
double bark(double f);

// What the threshold of a frame needs of the bin frequencies: the Bark band of
// every bin, the bins per band, the spreading matrix and its row sums, and the
// absolute floor as STFT power (0.25 is |Z|² of a full-scale sine at a bin centre).
class MaskingModel {
 public:
  explicit MaskingModel(std::span<const double> f);

  int bands() const { return bands_; }
  // Spreading from masking band j onto masked band i, as stored (float).
  float spread(int i, int j) const { return spread_[std::size_t(i) * std::size_t(bands_) + std::size_t(j)]; }
  int band_of(int k) const { return band_[std::size_t(k)]; }
  double floor(int k) const { return floor_[std::size_t(k)]; }

  // θ of one frame: power and out hold one value per bin. The band threshold is
  // shared equally among a band's bins and never falls below the floor; the
  // result may be +inf where the floor overflows (very high bin frequencies).
  void threshold(const float* power, float* out) const;

 private:
  int bins_ = 0;
  int bands_ = 0;
  std::vector<int> band_;
  std::vector<float> bins_in_band_;
  std::vector<float> spread_;
  std::vector<float> row_sum_;
  std::vector<double> floor_;
};

// θ of a whole spectrogram given frame-major (frames × bins values of |Z|²).
std::vector<float> masking_threshold(std::span<const float> power, std::span<const double> f);

}  // namespace larkvane::audio_shield
