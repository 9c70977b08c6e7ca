// The audio job: decode, cloak, research stages, encode, verify. Steps overlap
// where a later one only reads what an earlier one has made: the input's
// log-mel spectrogram is made while harmony works, and the output is written
// while the metrics are measured, without research stages even while harmony
// still works on its later samples.

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "modules/audio_shield/audio_shield.hpp"
#include "modules/audio_shield/harmony.hpp"
#include "modules/audio_shield/mel.hpp"
#include "modules/audio_shield/research_stage.hpp"
#include "modules/audio_shield/sound_file.hpp"
#include "modules/audio_shield/stft.hpp"
#include "modules/errors.hpp"
#include "modules/measures.hpp"
#include "modules/pending_output.hpp"
#include "modules/stages/stage_plan.hpp"

namespace larkvane::audio_shield {
namespace {

constexpr std::int64_t MAX_SECONDS = 600;
constexpr std::size_t MIN_FRAMES = 2048;

// At its peak the job holds the input and the cloaked signal as 32-bit floats,
// 8 bytes a sample (channels × frames); its other work areas are small and
// bounded (10 minutes of 8 channels at 48 kHz peak at 8.5 bytes a sample, all
// told). The 10-minute cap bounds seconds, not samples, so a file of many
// channels at a high rate is held to this budget as well.
constexpr std::int64_t MEMORY_BUDGET = 4'000'000'000;
constexpr std::int64_t PEAK_BYTES_PER_SAMPLE = 8;

// The most frames per channel that fit the budget.
std::int64_t frames_in_budget(int channels) { return MEMORY_BUDGET / PEAK_BYTES_PER_SAMPLE / channels; }

// "44.1 kHz", "192 kHz".
std::string rate_text(int sample_rate) {
  std::string text = std::to_string(sample_rate / 1000);
  if (const int rest = sample_rate % 1000) {
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " kHz";
}

// `frames`: the length, when it is known.
[[noreturn]] void over_budget(const SoundInfo& info, std::optional<std::int64_t> frames) {
  const double rate = double(info.sample_rate);
  const std::string channels = std::to_string(info.channels) + (info.channels == 1 ? " channel" : " channels");
  throw LimitError("Audio up to " + mmss(std::floor(double(frames_in_budget(info.channels)) / rate)) +
                   " is supported at " + channels + " and " + rate_text(info.sample_rate) + ". This one is " +
                   (frames ? mmss(double(*frames) / rate) : std::string("longer")) + ".");
}

// Only a header that states the true length can be judged before decoding.
void check_budget(const SoundInfo& info) {
  if (info.exact_length() && info.frames > frames_in_budget(info.channels)) over_budget(info, info.frames);
}

struct Output {
  std::string name;
  int format;  // major format | subtype
  bool mp3 = false;
};

// The first matching rule: lossless (and every OGG input) becomes 24-bit FLAC,
// WAV and FLAC keep their own subtype, anything else becomes MP3. A WAVE file in
// its extensible form is a WAV like any other.
Output choose_output(const SoundInfo& in, const std::string& fmt) {
  const int major = in.major();
  if (fmt == "lossless" || major == SF_FORMAT_OGG) return {"protected.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24};
  if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) return {"protected.wav", major | in.subtype()};
  if (major == SF_FORMAT_FLAC) return {"protected.flac", SF_FORMAT_FLAC | in.subtype()};
  return {"protected.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, true};
}

// 10·log10(Σx² / Σ(y − x)²) over every sample: +inf for no change, NaN for
// silence left unchanged.
double snr_db(const Signal& x, const Signal& y) {
  double signal = 0.0, noise = 0.0;
  for (std::size_t i = 0; i < x.data.size(); ++i) {
    const float d = y.data[i] - x.data[i];
    signal += double(x.data[i]) * double(x.data[i]);
    noise += double(d) * double(d);
  }
  return 10.0 * std::log10(signal / noise);
}

// The log-mel spectrogram of the per-sample channel mean (the channels summed
// in order in float, then divided by their count).
Plane log_mel_of_mean(const Signal& s, const Plane& weights) {
  const float count = float(s.channels);
  return log_mel(frame_count(s.frames), weights, [&](std::size_t m, float* out) {
    std::array<float, NPERSEG> held;
    frame_samples(std::span<const float>(s.channel(0), s.frames), m, out);
    for (int c = 1; c < s.channels; ++c) {
      frame_samples(std::span<const float>(s.channel(c), s.frames), m, held.data());
      for (int i = 0; i < NPERSEG; ++i) out[i] += held[std::size_t(i)];
    }
    if (s.channels > 1)
      for (int i = 0; i < NPERSEG; ++i) out[i] /= count;
  });
}

// Writes the output on a thread of its own while harmony still cloaks it,
// each run of frames as soon as harmony has finished it in every channel, in
// the runs of write_sound. Whatever fails here (a subtype that the format
// cannot take, a cloak redone after its samples went out) is left to a plain
// write of the finished signal, whose outcome then counts.
class WriteAlong {
 public:
  WriteAlong(std::string path, int format, int sample_rate)
      : path_(std::move(path)), format_(format), sample_rate_(sample_rate), thread_([this] { run(); }) {}
  ~WriteAlong() { abandon(); }
  WriteAlong(const WriteAlong&) = delete;
  WriteAlong& operator=(const WriteAlong&) = delete;

  // Harmony's SamplesReady: the storage of y stays where it is when the
  // result moves, so the channels are kept by address.
  void ready(const Signal& y, std::size_t n) {
    {
      std::lock_guard lock(mutex_);
      if (channels_.empty())
        for (int c = 0; c < y.channels; ++c) channels_.push_back(y.channel(c));
      frames_ = y.frames;
      ready_ = n;
    }
    changed_.notify_all();
  }

  // Whether the whole signal went out, once the thread has ended.
  bool finish() {
    if (thread_.joinable()) thread_.join();
    return written_;
  }

  // Stops after the run being written; what was written no longer counts.
  void abandon() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    finish();
    written_ = false;
  }

 private:
  void run() {
    try {
      std::optional<SoundWriter> writer;
      for (std::size_t first = 0;;) {
        std::size_t count = 0;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] {
            return stopped_ || (frames_ > 0 && (ready_ == frames_ || ready_ >= first + SoundWriter::CHUNK));
          });
          if (stopped_) return;
          count = std::min(SoundWriter::CHUNK, frames_ - first);
        }
        if (!writer) writer.emplace(path_, int(channels_.size()), sample_rate_, format_);
        writer->write(channels_, first, count);
        first += count;
        if (first == frames_) {
          writer->close();
          written_ = true;
          return;
        }
      }
    } catch (...) {
      // The plain write after the cloak tries again and reports.
    }
  }

  const std::string path_;
  const int format_, sample_rate_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<const float*> channels_;  // set once, by the first ready()
  std::size_t frames_ = 0;
  std::size_t ready_ = 0;
  bool stopped_ = false;
  bool written_ = false;
  std::thread thread_;
};

struct Decoded {
  SoundInfo info;
  Signal x;
};

// The whole file as samples, within the job's limits.
Decoded decode(const ProtectArgs& args) {
  SoundReader reader(args.src);
  Decoded input{reader.info(), {}};
  const SoundInfo& info = input.info;
  // Both limits are checked from the header before decoding, so that a file
  // over them is refused without being held in memory; an estimated length is
  // held to them while reading.
  check_budget(info);
  const std::int64_t longest = MAX_SECONDS * info.sample_rate;
  if (info.exact_length() && info.frames > longest) throw ValueError("audio longer than 10 minutes");
  const std::int64_t most = frames_in_budget(info.channels);
  input.x = reader.read(std::size_t(std::min(longest, most)) + 1);
  if (std::int64_t(input.x.frames) > longest) throw ValueError("audio longer than 10 minutes");
  if (std::int64_t(input.x.frames) > most) over_budget(info, std::nullopt);
  if (input.x.frames < MIN_FRAMES) throw ValueError("audio shorter than 2048 samples");
  args.progress(5, "Decoding audio");
  return input;
}

// The input's log-mel spectrogram for the metrics, made on the side while the
// cloak runs: it only reads the input in memory.
class InputMel {
 public:
  explicit InputMel(const Signal& x)
      : weights_(mel_bank(x.sample_rate).weights),
        mel_(std::async(std::launch::async, [this, &x] { return log_mel_of_mean(x, weights_); })) {}

  const Plane& weights() const { return weights_; }
  // Waits for the spectrogram; once.
  Plane spectrogram() { return mel_.get(); }

 private:
  const Plane weights_;
  std::future<Plane> mel_;
};

struct Cloaked {
  Signal signal;
  // Harmony's own count of its in-band cells under the threshold.
  std::int64_t masked_num = 0;
  std::int64_t masked_den = 0;
};

// Harmony, when it was chosen, handing finished samples to the writer along it.
Cloaked cloak(const stages::JobPlan& plan, const ProtectArgs& args, const Signal& x, std::optional<WriteAlong>& along) {
  Cloaked y;
  if (!plan.chosen("harmony")) {
    y.signal = x;
    return y;
  }
  const SamplesReady ready = [&](const Signal& partial, std::size_t n) { along->ready(partial, n); };
  HarmonyResult h = harmony(x, plan.eps.at("harmony"), args.target, args.progress, plan.research.empty() ? 80 : 45,
                            along ? ready : SamplesReady{});
  if (h.redone && along) along->abandon();
  y.signal = std::move(h.y);
  y.masked_num = h.masked_num;
  y.masked_den = h.masked_den;
  return y;
}

// Writes the protected file under its temporary name on a thread of its own,
// unless the writer along the cloak wrote it whole.
std::future<void> encode(const ProtectArgs& args, const Output& output, const Signal& y,
                         std::optional<WriteAlong>& along, PendingOutput& file, std::vector<std::string>& warnings) {
  args.progress(85, "Encoding");
  if (output.mp3) warnings.emplace_back(MP3_WARNING);
  return std::async(std::launch::async, [&output, &y, &along, &file] {
    file.write([&] {
      if (!along || !along->finish()) write_sound_or_pcm24(file.path().string(), y, output.format);
    });
  });
}

// The metrics of y against x, measured in memory while the output is written;
// then the written file is put in place.
Json verify(const ProtectArgs& args, const stages::JobPlan& plan, const Signal& x, const Cloaked& y,
            InputMel& input_mel, std::future<void>& written, PendingOutput& file) {
  Json metrics = Json::object();
  metrics["SNR (dB)"] = snr_db(x, y.signal);
  metrics["PSNR (dB)"] = psnr(x.data, y.signal.data);
  if (!plan.research.empty())
    metrics["Masked bins (%)"] = masked_share(x, y.signal);
  else if (y.masked_den != 0)
    metrics["Masked bins (%)"] = 100.0 * double(y.masked_num) / double(y.masked_den);
  const Plane mel_a = input_mel.spectrogram();
  const Plane mel_b = log_mel_of_mean(y.signal, input_mel.weights());
  const auto [low, high] = std::minmax_element(mel_a.data.begin(), mel_a.data.end());
  metrics["SSIM (log-mel)"] = ssim(mel_a, mel_b, double(*high - *low));
  metrics["Embedding shift"] = shift(mel_a.data, mel_b.data);

  written.get();
  args.progress(92, "Verifying");
  file.commit();
  return metrics;
}

}  // namespace

void check_caps(const std::string& src) {
  std::optional<SoundInfo> info;
  try {
    info = SoundReader(src).info();
  } catch (const ValueError&) {
    return;  // protect() reports a file it cannot read
  }
  check_budget(*info);
}

ShieldResult protect(const ProtectArgs& args) {
  const stages::JobPlan plan = stages::plan_job("audio", args);
  const Decoded input = decode(args);
  const Signal& x = input.x;
  const Output output = choose_output(input.info, args.fmt);
  PendingOutput file(args.out_dir, output.name);
  InputMel input_mel(x);
  // Made before the writer along the cloak, which reads its samples until it
  // has ended, also when a failure unwinds the job.
  Cloaked y;
  std::optional<WriteAlong> along;
  if (plan.chosen("harmony") && plan.research.empty()) along.emplace(file.path().string(), output.format, x.sample_rate);

  y = cloak(plan, args, x, along);
  ShieldResult result;
  y.signal = run_research(plan, std::move(y.signal), args.progress, result.warnings);
  std::future<void> written = encode(args, output, y.signal, along, file, result.warnings);
  result.metrics = verify(args, plan, x, y, input_mel, written, file);
  result.output = output.name;
  result.engine = plan.engine();
  return result;
}

}  // namespace larkvane::audio_shield
