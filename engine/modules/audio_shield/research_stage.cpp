/*
 * Runs a signal through the plan's stages, the result of one being the input of the next. For each
 * stage, audio_stage averages the channels, hands the mix to the adapter as a WAV file in a
 * temporary directory and reads back a second file. The difference between the two mono signals is
 * then added to each original channel, so the channels keep their differences except where the
 * clamp acts.
 */
#include "modules/audio_shield/research_stage.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "modules/audio_shield/sound_file.hpp"
#include "modules/errors.hpp"
#include "modules/stages/adapter.hpp"
#include "modules/stages/catalog.hpp"
#include "modules/temp_dir.hpp"

namespace larkvane::audio_shield {
namespace {

namespace fs = std::filesystem;

const char* const SAFESPEECH_MISMATCH = "SafeSpeech failed: the output does not match the input";

Signal audio_stage(const stages::Stage& stage, Signal x, const Progress& progress,
                   std::vector<std::string>& warnings) {
  const std::size_t n = x.frames;
  const int c = x.channels;
  // A signal of exactly the maximum length passes. The check comes before a file is written or the
  // adapter runs.
  if (double(n) > stages::SAFESPEECH_MAX_SECONDS * x.sample_rate)
    throw ValueError("SafeSpeech supports up to 5 minutes of audio.");

  // The sums below need a row of zeros to start from. Left 0.5 and right 0.25 add up to 0.75 and
  // give 0.375 after the division.
  Signal mono(1, n, x.sample_rate);
  float* m = mono.channel(0);
  for (int ch = 0; ch < c; ++ch) {
    const float* s = x.channel(ch);
    for (std::size_t i = 0; i < n; ++i) m[i] += s[i];
  }
  if (c > 1)
    for (std::size_t i = 0; i < n; ++i) m[i] /= float(c);

  TempDir dir("lv-research-");
  const fs::path inp = dir.path() / "in.wav";
  const fs::path out = dir.path() / "out.wav";
  try {
    // Float samples keep the mix unrounded, so d[i] - m[i] below holds the adapter's change and no
    // quantisation noise from this file.
    write_sound(inp.string(), mono, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  } catch (const SoundFileError& failure) {
    throw EngineError(std::string("cannot write the research input: ") + failure.what());
  }
  stages::run_adapter(stage.method, inp.string(), out.string(), stage.eps, progress, stage.lo, stage.span);

  std::error_code ec;
  if (!fs::exists(out, ec)) {
    warnings.push_back("SafeSpeech skipped: no English speech found.");
    return x;
  }
  std::optional<SoundReader> result;
  try {
    result.emplace(out.string());
  } catch (const UndecodableAudio& failure) {
    throw EngineError("cannot read the research output: " + failure.reason());
  }
  const SoundInfo& info = result->info();
  if (info.sample_rate != x.sample_rate || info.channels != 1 || info.frames != std::int64_t(n))
    throw EngineError(SAFESPEECH_MISMATCH);
  Signal changed;
  try {
    changed = result->read(n);
  } catch (const UndecodableAudio&) {
    throw EngineError(SAFESPEECH_MISMATCH);
  }
  // A header that states n frames does not prove that n can be decoded, and the loop below indexes
  // d up to n - 1.
  if (changed.frames != n) throw EngineError(SAFESPEECH_MISMATCH);

  const float* d = changed.channel(0);
  Signal y(c, n, x.sample_rate);
  for (int ch = 0; ch < c; ++ch) {
    const float* s = x.channel(ch);
    float* to = y.channel(ch);
    // With s = 0.9, d = 0.5 and m = 0.25 the sum is 1.15, which is stored as 1.0.
    for (std::size_t i = 0; i < n; ++i) to[i] = std::clamp(s[i] + (d[i] - m[i]), -1.0f, 1.0f);
  }
  return y;
}

}  // namespace

Signal run_research(const stages::JobPlan& plan, Signal x, const Progress& progress,
                    std::vector<std::string>& warnings) {
  for (const stages::Stage& stage : stages::plan_stages(plan)) x = audio_stage(stage, std::move(x), progress, warnings);
  return x;
}

}  // namespace larkvane::audio_shield
