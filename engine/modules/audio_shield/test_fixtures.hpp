#pragma once
// Signals and files shared by the audio tests: two tones and a little noise
// from a fixed linear congruential sequence, the same on every machine, and
// audio files of them written by libsndfile.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <sndfile.h>

namespace larkvane::audio_shield::testing {

// amp·(0.5·sin(2π·440·t/sr) + 0.3·sin(2π·5000·t/sr + 1) + 0.05·noise), noise in [−0.5, 0.5).
inline std::vector<float> test_signal(std::size_t n, int sr, double amp = 1.0) {
  std::vector<float> x(n);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = state / 4294967296.0 - 0.5;
    const double t = double(i);
    x[i] = float(amp * (0.5 * std::sin(2 * std::numbers::pi * 440 * t / sr) +
                        0.3 * std::sin(2 * std::numbers::pi * 5000 * t / sr + 1.0) + 0.05 * noise));
  }
  return x;
}

enum class Content { music, silence, square, loud };

// Writes `frames` frames of `content` in every channel (channel c of the music
// scaled by 1 / (c + 1)) as `format`; throws when libsndfile refuses.
inline void write_fixture(const std::filesystem::path& path, int format, int channels, int sr, std::size_t frames,
                          Content content = Content::music) {
  const auto music = test_signal(frames, sr);
  std::vector<float> interleaved(frames * std::size_t(channels));
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      float v = 0.0f;
      switch (content) {
        case Content::music: v = music[i] / float(c + 1); break;
        case Content::silence: v = 0.0f; break;
        case Content::square: v = (i / 50) % 2 ? 1.0f : -1.0f; break;
        case Content::loud: v = music[i] * 1.8f; break;
      }
      interleaved[i * std::size_t(channels) + std::size_t(c)] = v;
    }
  SF_INFO info{};
  info.samplerate = sr;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) throw std::runtime_error(path.string() + ": " + sf_strerror(nullptr));
  const sf_count_t written = frames > 0 ? sf_writef_float(f, interleaved.data(), sf_count_t(frames)) : 0;
  sf_close(f);
  if (written != sf_count_t(frames)) throw std::runtime_error(path.string() + ": short write");
}

// A FLAC file of its header alone, stating `frames` frames of 16-bit samples in
// `channels` channels at `sr`: 42 bytes that claim any length.
inline std::string flac_header(int sr, int channels, std::uint64_t frames) {
  std::string bytes = "fLaC";
  bytes += std::string("\x80\0\0\x22", 4);        // the last metadata block: STREAMINFO, 34 bytes
  bytes += std::string("\x10\0\x10\0", 4);        // blocks of 4096 samples
  bytes += std::string(6, '\0');                   // frame sizes unknown
  const std::uint64_t packed = (std::uint64_t(sr) << 44) | (std::uint64_t(channels - 1) << 41) |
                               (std::uint64_t(15) << 36) | (frames & ((std::uint64_t(1) << 36) - 1));
  for (int shift = 56; shift >= 0; shift -= 8) bytes += char((packed >> shift) & 0xff);
  bytes += std::string(16, '\0');                  // no MD5 signature
  return bytes;
}

}  // namespace larkvane::audio_shield::testing
