// The stage order and the audio research stage. The image stage lives with
// the image codecs and resampler (image_shield/research_stage.cpp).

#include "modules/stages/research.hpp"

#include <sndfile.h>

#include <algorithm>
#include <filesystem>

#include "modules/errors.hpp"
#include "modules/riff_check.hpp"
#include "modules/stages/adapter.hpp"
#include "modules/stages/catalog.hpp"
#include "modules/stages/stage_plan.hpp"
#include "modules/temp_dir.hpp"

namespace larkvane::stages {
namespace {

namespace fs = std::filesystem;

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Owns a libsndfile handle so that every throw after a successful open still closes it. A null
// handle is skipped, which is how write_mono_wav disarms it after closing by hand. A copy would
// close the same handle twice.
struct SoundFile {
  SNDFILE* file = nullptr;
  SF_INFO info{};
  ~SoundFile() {
    if (file) sf_close(file);
  }
};

// Samples go out as 32-bit float, so the adapter gets the mono values without quantisation and
// audio_stage can subtract the same values from its result later.
void write_mono_wav(const std::string& path, const std::vector<float>& mono, int sample_rate) {
  SoundFile out;
  out.info.samplerate = sample_rate;
  out.info.channels = 1;
  out.info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  out.file = sf_open(path.c_str(), SFM_WRITE, &out.info);
  // A failed open leaves no handle to ask, so the error text is read with a null one.
  if (!out.file) throw EngineError(std::string("cannot write the research input: ") + sf_strerror(nullptr));
  if (sf_writef_float(out.file, mono.data(), sf_count_t(mono.size())) != sf_count_t(mono.size()))
    throw EngineError(std::string("cannot write the research input: ") + sf_strerror(out.file));
  // Closed by hand because closing can itself fail, which a destructor could not report. The
  // handle is cleared on both paths, or the destructor would close it again.
  if (sf_close(out.file) != 0) {
    out.file = nullptr;
    throw EngineError("cannot write the research input");
  }
  out.file = nullptr;
}

const char* const SAFESPEECH_MISMATCH = "SafeSpeech failed: the output does not match the input";

Signal audio_stage(const Stage& stage, Signal x, const Progress& progress, std::vector<std::string>& warnings) {
  const std::size_t n = x.frames;
  const int c = x.channels;
  // Checked before any file is written or adapter started. A signal of exactly the limit passes;
  // one frame more fails.
  if (double(n) > SAFESPEECH_MAX_SECONDS * x.sample_rate)
    throw ValueError("SafeSpeech supports up to 5 minutes of audio.");

  std::vector<float> mono(n, 0.0f);
  for (int ch = 0; ch < c; ++ch) {
    const float* s = x.channel(ch);
    for (std::size_t i = 0; i < n; ++i) mono[i] += s[i];
  }
  if (c > 1)
    for (float& v : mono) v /= float(c);

  TempDir dir("lv-research-");
  const fs::path inp = dir.path() / "in.wav";
  const fs::path out = dir.path() / "out.wav";
  write_mono_wav(inp.string(), mono, x.sample_rate);
  run_adapter(stage.method, inp.string(), out.string(), stage.eps, progress, stage.lo, stage.span);

  std::error_code ec;
  // An adapter that returns without an output file counts as a skip: the caller gets its audio
  // back untouched, with a warning.
  if (!fs::exists(out, ec)) {
    warnings.push_back("SafeSpeech skipped: no English speech found.");
    return x;
  }
  SoundFile result;
  if (!riff_chunks_fit(out.string())) throw EngineError("cannot read the research output: malformed WAV chunks");
  result.file = sf_open(out.string().c_str(), SFM_READ, &result.info);
  if (!result.file) throw EngineError(std::string("cannot read the research output: ") + sf_strerror(nullptr));
  // The change is taken sample by sample against mono, so rate, channel count and length must all
  // agree before any sample is used.
  if (result.info.samplerate != x.sample_rate || result.info.channels != 1 || result.info.frames != sf_count_t(n))
    throw EngineError(SAFESPEECH_MISMATCH);
  std::vector<float> changed(n);
  if (sf_readf_float(result.file, changed.data(), sf_count_t(n)) != sf_count_t(n))
    throw EngineError(SAFESPEECH_MISMATCH);

  Signal y(c, n, x.sample_rate);
  for (int ch = 0; ch < c; ++ch) {
    const float* s = x.channel(ch);
    float* d = y.channel(ch);
    // Only the adapter's change is added, which keeps the differences between channels until the
    // clamp. With left 0.5 and right -0.5, mono is 0; an adapter sample of 0.6 gives left 1.1,
    // clamped to 1.0, and right 0.1.
    for (std::size_t i = 0; i < n; ++i) d[i] = std::clamp(s[i] + (changed[i] - mono[i]), -1.0f, 1.0f);
  }
  return y;
}

}  // namespace

std::vector<Stage> plan_stages(const std::string& media, const std::vector<std::string>& methods, double eps,
                               const EpsMap* eps_map) {
  // Walking the catalog rather than the request sets the order, and drops unknown names and those
  // of other media.
  std::vector<std::string> chosen;
  for (const auto& m : research(media))
    if (contains(methods, m)) chosen.push_back(m);
  if (chosen.empty()) return {};

  // All chosen methods are checked before a stage is built, so a missing one cannot fail a job
  // halfway.
  const std::vector<std::string> offered = available();
  for (const auto& m : chosen)
    if (!contains(offered, m)) throw EngineError("method '" + m + "' is not available on this engine");

  const double start = media == "image" ? 60.0 : 45.0;
  const double end = 84.0;
  // Three image methods share 24 points: a span of 8 each, starting at 60, 68 and 76.
  const double span = (end - start) / double(chosen.size());
  std::vector<Stage> stages;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    double stage_eps = eps;
    if (eps_map)
      if (const auto it = eps_map->find(chosen[i]); it != eps_map->end()) stage_eps = it->second;
    stages.push_back({chosen[i], start + double(i) * span, span, stage_eps});
  }
  return stages;
}

Signal run_research_audio(const std::vector<std::string>& methods, Signal x, double eps, const Progress& progress,
                          std::vector<std::string>& warnings, const EpsMap* eps_map) {
  // Each stage works on the output of the one before, so changes add up in catalog order. With no
  // stages, x is moved out with its own buffer.
  for (const Stage& stage : plan_stages("audio", methods, eps, eps_map))
    x = audio_stage(stage, std::move(x), progress, warnings);
  return x;
}

}  // namespace larkvane::stages
