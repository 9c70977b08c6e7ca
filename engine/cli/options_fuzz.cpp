// Feeds argument lists to the command line's parsers: the input is split at
// NUL bytes into arguments. Only BadArgs may come out; anything else (a crash,
// another exception, a sanitizer report) is a finding. No file is touched.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/entry.hpp"
#include "cli/events.hpp"
#include "cli/job_options.hpp"
#include "cli/job_runner.hpp"
#include "cli/parser.hpp"
#include "cli/text.hpp"
#include "modules/errors.hpp"

using namespace larkvane;
using namespace larkvane::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  args.push_back(current);

  (void)choose_mode(args);
  try {
    (void)probe_paths(args);
  } catch (const BadArgs&) {
  }
  try {
    (void)split_job_args(args);
  } catch (const BadArgs&) {
  }
  try {
    (void)parse_args(args);
  } catch (const BadArgs&) {
  }

  Json event = Json::object();
  event["event"] = "fuzz";
  event["args"] = Json::array();
  for (const auto& arg : args) {
    event["args"].push_back(arg);
    (void)quote_repr(arg);
    (void)strip(arg);
    try {
      (void)parse_regions(arg);
    } catch (const BadArgs&) {
    }
    if (const auto number = read_float(arg); number && std::isfinite(*number)) event["numbers"].push_back(*number);
  }
  const std::string line = event_line(event);
  for (char c : line)
    if (static_cast<unsigned char>(c) > 0x7E || (static_cast<unsigned char>(c) < 0x20 && c != '\n')) __builtin_trap();
  return 0;
}
