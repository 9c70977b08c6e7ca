// Sniffing and probe records for arbitrary file contents. Contents that sniff as
// video are only sniffed: their probe would start ffprobe for every input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/probe_mode.hpp"
#include "modules/audio_shield/fuzz_suppressions.hpp"
#include "modules/sniff.hpp"
#include "modules/temp_dir.hpp"

namespace {

const std::string& input_path() {
  static larkvane::TempDir dir("lv-probe-fuzz-");
  static const std::string path = (dir.path() / "input").string();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = input_path();
  // A fresh file each time: truncating one in place makes ext4 flush it on close.
  std::remove(path.c_str());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  const auto kind = larkvane::sniff(path);
  if (kind && kind->type == "video") return 0;
  const larkvane::Json record = larkvane::cli::probe_file(path);
  if (!record.contains("error") && !kind) __builtin_trap();
  return 0;
}
