/*
 * Looks for nvidia-smi at two fixed places, runs the first one found and turns its CSV output into
 * JSON records. query_gpus gets its candidate paths from system32 and below, tries a query with
 * the compute capability and then one without, and hands the output of the first that succeeds to
 * parse_nvidia_smi. A missing program, a failed start or a failing query gives an empty list
 * instead of an error. Outside Windows gpu_info answers at once that the query is not supported.
 */
#include "core/gpu.hpp"

#include <cstdlib>
#include <system_error>

#include "base/child_process.hpp"
#include "base/utf8.hpp"
#include "core/failure.hpp"

namespace larkvane::desktop {

namespace fs = std::filesystem;

namespace {

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  // Without this return, substr would get npos as its start and throw for a blank text.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Takes digits with at most one leading plus sign. Everything else gives null: an empty text, a
// lone "+", a minus sign, a unit after the number or a value above 64 bits.
Json unsigned_number(const std::string& text) {
  std::size_t i = text.size() > 0 && text[0] == '+' ? 1 : 0;
  if (i == text.size()) return nullptr;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return nullptr;
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before multiplying, so the value can't wrap around. After 1844674407370955161 a final
    // 5 still fits, since (UINT64_MAX - 5) / 10 is that same number; for a final 6 the limit is
    // one lower and the result is null.
    if (value > (UINT64_MAX - digit) / 10) return nullptr;
    value = value * 10 + digit;
  }
  return value;
}

// `name` split at its backslashes and joined below `base` with this system's separator.
fs::path below(fs::path base, const std::string& name) {
  std::size_t start = 0;
  for (;;) {
    const auto end = name.find('\\', start);
    base /= name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) return base;
    start = end + 1;
  }
}

bool is_absolute_text(const std::string& text) { return !text.empty() && fs::path(text).is_absolute(); }

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

// `fields` must name at least three columns, as the name, memory and driver are read by position;
// a fourth is taken as the compute capability.
Json parse_nvidia_smi(const std::string& output, const std::string& fields) {
  std::size_t n = 1;
  for (const char c : fields) n += c == ',';
  Json records = Json::array();
  std::size_t start = 0;
  // With `<=` a last line without a newline is read too. Output that ends in a newline gives one
  // more, empty line, which is skipped below.
  while (start <= output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (end < output.size() && !line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;

    line = trim(line);
    // Split from the right, so that commas inside the product name stay in it.
    std::vector<std::string> parts;
    while (parts.size() + 1 < n) {
      const auto comma = line.find_last_of(',');
      if (comma == std::string::npos) break;
      parts.insert(parts.begin(), trim(line.substr(comma + 1)));
      line.resize(comma);
    }
    parts.insert(parts.begin(), trim(line));
    // Drops lines with too few commas or no name. An empty driver or unreadable memory does not
    // drop the card.
    if (parts.size() != n || parts[0].empty()) continue;
    Json record = {{"name", parts[0]},
                   {"memoryMb", unsigned_number(parts[1])},
                   {"driver", parts[2]},
                   {"computeCap", n == 4 ? Json(parts[3]) : Json(nullptr)}};
    records.push_back(std::move(record));
  }
  return records;
}

std::optional<fs::path> system32(const std::optional<std::string>& system_root, const std::string& name) {
  if (!system_root || !is_absolute_text(*system_root)) return std::nullopt;
  return below(fs::path(*system_root) / "System32", name);
}

Json query_gpus(const GpuPlaces& places) {
  std::vector<fs::path> candidates;
  if (auto in_system = system32(places.system_root, "nvidia-smi.exe")) candidates.push_back(*in_system);
  // Without ProgramFiles this path is relative, and the is_absolute test below rejects it.
  candidates.push_back(below(places.program_files ? fs::path(*places.program_files) : fs::path(),
                             "NVIDIA Corporation\\NVSMI\\nvidia-smi.exe"));
  std::optional<fs::path> program;
  std::error_code ec;
  for (const auto& candidate : candidates) {
    if (candidate.is_absolute() && fs::is_regular_file(candidate, ec)) {
      program = candidate;
      break;
    }
  }
  Json report = {{"gpus", Json::array()}, {"supported", true}};
  if (!program) return report;
  // The second query runs only if the first could not be started or exited with a failure. A
  // success without any output is final.
  for (const std::string fields :
       {"name,memory.total,driver_version,compute_cap", "name,memory.total,driver_version"}) {
    ChildOptions options;
    options.err = Stdio::Null;
    options.search_path = false;
    Captured run;
    try {
      run = run_captured({program->string(), "--query-gpu=" + fields, "--format=csv,noheader,nounits"}, options);
    } catch (const std::system_error&) {
      continue;
    }
    if (!run.status.success()) continue;
    report["gpus"] = parse_nvidia_smi(utf8_lossy(run.out), fields);
    return report;
  }
  return report;
}

Json gpu_info() {
#if defined(_WIN32)
  return query_gpus({variable("SystemRoot"), variable("ProgramFiles")});
#else
  (void)variable;
  return Json{{"gpus", Json::array()}, {"supported", false}};
#endif
}

}  // namespace larkvane::desktop
