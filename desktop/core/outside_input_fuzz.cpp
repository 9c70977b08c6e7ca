// Feeds arbitrary bytes to every reader of input from outside the backend: an
// engine or installer output line, nvidia-smi's output, the add-on data files
// and the interface's job options.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/utf8.hpp"
#include "core/addon.hpp"
#include "core/failure.hpp"
#include "core/gpu.hpp"
#include "core/json_text.hpp"
#include "core/protect.hpp"

using namespace larkvane::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  parse_nvidia_smi(larkvane::utf8_lossy(text), "name,memory.total,driver_version,compute_cap");
  parse_nvidia_smi(larkvane::utf8_lossy(text), "name,memory.total,driver_version");
  const auto object = object_line(text);
  if (!object) return 0;
  compact(*object);
  base_url(*object);
  model_path(*object);
  weights_to_remove(*object, "mist", {"photoguard"});
  try {
    bundle_source(*object, "mist");
  } catch (const Failure&) {
  }
  try {
    const JobOptions options = parse_job_options(*object);
    engine_job_args("/in.png", "/out", "0b5cbbd2-3a2e-4e7c-9d65-0f9b1d7c3a10", options);
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
