#pragma once
// The job options of one engine run, validated.

#include <string>
#include <utility>
#include <vector>

#include "modules/shield.hpp"

namespace larkvane::cli {

struct JobOptions {
  std::string job_id;
  std::string type;                  // "image", "audio" or "video"
  std::vector<std::string> methods;  // stage order
  double intensity = 0.05;
  std::vector<std::pair<std::string, double>> intensities;  // overrides, in order of first mention
  std::vector<Region> regions;       // only for a video with vanish
  std::string target;                // white space removed at both ends
  std::string format = "lossless";   // "lossless" or "original"
};

// The job-option arguments (and nothing else) into JobOptions; throws BadArgs
// with the first complaint. Reads the method catalog, which must be loaded.
JobOptions parse_args(const std::vector<std::string>& args);

// "--intensities": method=value pairs for chosen methods, 0.01 to 0.20 each.
std::vector<std::pair<std::string, double>> parse_intensities(const std::string& text,
                                                              const std::vector<std::string>& methods);

// "--regions": a JSON array of 1 to 8 [x, y, w, h] boxes inside the unit frame.
std::vector<Region> parse_regions(const std::string& text);

}  // namespace larkvane::cli
