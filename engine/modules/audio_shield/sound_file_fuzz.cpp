// Feeds arbitrary bytes to the audio reader as a file in memory: header
// parsing and the decoders of every format libsndfile recognises.

#include <cstddef>
#include <cstdint>
#include <span>

#include "modules/audio_shield/fuzz_suppressions.hpp"
#include "modules/audio_shield/sound_file.hpp"
#include "modules/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    larkvane::audio_shield::SoundReader reader(std::span<const unsigned char>(data, size));
    // A short read keeps each run quick while reaching into the sample data.
    const larkvane::Signal x = reader.read(1 << 16);
    volatile float sink = 0.0f;
    for (float v : x.data) sink = sink + v;
  } catch (const larkvane::ValueError&) {
  }
  return 0;
}
