/*
 * Probes single files into JSON records and runs many such probes on a small pool of threads. The
 * workers claim indexes from a shared counter and store their outcomes by index, while the calling
 * thread waits for each index in turn and emits it, so output order doesn't depend on which probe
 * ends first. The counter, the stop flag and the outcomes are shared under one mutex.
 */
#include "cli/probe_mode.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/events.hpp"
#include "modules/audio_shield/sound_file.hpp"
#include "modules/errors.hpp"
#include "modules/image_shield/image_shield.hpp"
#include "modules/measures.hpp"
#include "modules/parallel.hpp"
#include "modules/sniff.hpp"
#include "modules/video_shield/video_shield.hpp"

namespace larkvane::cli {
namespace {

// Frames ÷ sample rate from the audio header; nothing is decoded.
double audio_seconds(const std::string& path) {
  // The info is copied into a local because the reader is a temporary that is gone at the end of
  // this line.
  const audio_shield::SoundInfo info = audio_shield::SoundReader(path).info();
  return double(info.frames) / double(info.sample_rate);
}

// Megapixels rounded up to two decimals; the rounding to six decimals first
// keeps a product such as 207.00000000001 at 2.07.
double megapixels(int width, int height) {
  const double mp = double(std::int64_t(width) * std::int64_t(height)) / 1000000.0;
  // For 1920 × 1080, 2.0736 becomes 207.36, is raised to 208 and gives 2.08.
  return ceil_after_6_decimals(mp * 100.0) / 100.0;
}

}  // namespace

Json probe_file(const std::string& path) {
  try {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw ValueError("file not found");
    const std::optional<MediaKind> kind = sniff(path);
    if (!kind) throw ValueError("unsupported file type");
    // The tests compare whole dumped records, so the order in which fields are added here and
    // below is part of the output.
    Json record = {{"event", "probe"},
                   {"path", path},
                   {"type", kind->type},
                   {"ext", kind->ext},
                   {"size", std::int64_t(st.st_size)}};
    if (kind->type == "image") {
      const image_shield::ImageHeader header = image_shield::read_image_header(path, kind->ext);
      record["width"] = header.width;
      record["height"] = header.height;
      record["megapixels"] = megapixels(header.width, header.height);
    } else if (kind->type == "audio") {
      record["seconds"] = audio_seconds(path);
    } else {
      const video_shield::VideoInfo info = video_shield::probe(path, kind->ext);
      record["width"] = info.width;
      record["height"] = info.height;
      record["seconds"] = info.seconds;
    }
    return record;
  } catch (const LimitError& failure) {
    // The fields gathered before the failure are dropped; an error record starts again from the
    // event and the path.
    return {{"event", "probe"}, {"path", path}, {"error", message(failure)}, {"code", "limit"}};
  } catch (const std::exception& failure) {
    return {{"event", "probe"}, {"path", path}, {"error", message(failure)}};
  }
}

void probe_files(const std::vector<std::string>& paths, const std::function<void(const Json&)>& emit) {
  // Enough at once to hide ffprobe's start-up, few enough not to crowd the disk.
  constexpr std::size_t MOST_AT_ONCE = 8;
  const std::size_t count = paths.size();
  const std::size_t workers =
      std::min({count, MOST_AT_ONCE, std::size_t(usable_cpus())});
  // An empty list gives zero workers and returns without emitting; a single path or a single CPU
  // is served on the calling thread.
  if (workers <= 1) {
    for (const auto& path : paths) emit(probe_file(path));
    return;
  }

  // With neither member set the file is still pending; a finished probe sets one of them.
  struct Outcome {
    std::optional<Json> record;
    std::exception_ptr failure;
  };
  std::vector<Outcome> outcomes(count);
  std::mutex lock;
  std::condition_variable finished;
  std::size_t next = 0;
  bool stopped = false;
  const auto work = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard hold(lock);
        // Checking and claiming happen under one lock, so no index goes to two workers.
        if (stopped || next == count) return;
        i = next++;
      }
      Outcome outcome;
      // Probing runs outside the lock so that files overlap. An exception is stored because one
      // that escaped a thread's function would end the process.
      try {
        outcome.record = probe_file(paths[i]);
      } catch (...) {
        outcome.failure = std::current_exception();
      }
      {
        std::lock_guard hold(lock);
        outcomes[i] = std::move(outcome);
      }
      finished.notify_all();
    }
  };

  // Declared after everything the workers capture by reference, so the joining destructors run
  // while that state still exists.
  std::vector<std::jthread> pool;
  // Declared after the pool, so that it runs first on the way out: no file is
  // started after a failure, and the pool then waits for those in hand.
  struct StopOnExit {
    std::mutex& lock;
    bool& stopped;
    ~StopOnExit() {
      std::lock_guard hold(lock);
      stopped = true;
    }
  } stop_on_exit{lock, stopped};
  for (std::size_t k = 0; k < workers; ++k) pool.emplace_back(work);
  for (std::size_t i = 0; i < count; ++i) {
    Outcome outcome;
    {
      std::unique_lock hold(lock);
      // The condition is tested before sleeping, so an outcome stored earlier isn't missed, and a
      // wake-up for some other index just waits again.
      finished.wait(hold, [&] { return outcomes[i].record || outcomes[i].failure; });
      outcome = std::move(outcomes[i]);
    }
    // Rethrown and emitted with the lock released, so a slow `emit` doesn't hold up the workers.
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    emit(*outcome.record);
  }
}

}  // namespace larkvane::cli
