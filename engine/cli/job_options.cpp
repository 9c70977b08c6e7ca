/*
 * Turns the job-option arguments into a checked JobOptions, or throws BadArgs at the first rule
 * broken. parse_args lets the parser table settle names, required options and fixed choices, then
 * checks the values in a set order: id, intensity, methods, overrides, regions. The order carries
 * data, too: overrides are matched against the methods already resolved, and whether regions are
 * due depends on both type and methods. parse_intensities and parse_regions take an empty text as
 * nothing given.
 */
#include "cli/job_options.hpp"

#include <algorithm>
#include <cmath>

#include "base/uuid.hpp"
#include "cli/parser.hpp"
#include "cli/text.hpp"
#include "modules/errors.hpp"
#include "modules/stages/catalog.hpp"

namespace larkvane::cli {
namespace {

// NaN fails both comparisons and so counts as out of range; parse_intensities relies on that for
// text that is no number.
bool in_range(double value) { return value >= 0.01 && value <= 0.2; }

const Parser& job_parser() {
  // Built once, on first use. The optional entries carry a default, so parse_args can fetch them
  // with at() even when they were not given.
  static const Parser parser(
      {
          {"--job-id", true, ValueType::Text, std::nullopt, {}, false},
          {"--type", true, ValueType::Text, std::nullopt, {"image", "audio", "video"}, false},
          {"--methods", true, ValueType::Text, std::nullopt, {}, false},
          {"--intensity", true, ValueType::Float, std::nullopt, {}, false},
          {"--intensities", false, ValueType::Text, "", {}, false},
          {"--regions", false, ValueType::Text, "", {}, false},
          {"--target", false, ValueType::Text, "", {}, false},
          {"--format", false, ValueType::Text, "lossless", {"lossless", "original"}, false},
      },
      true);
  return parser;
}

// Deeper than any valid regions value (an array of arrays of numbers); checked
// before the JSON reader sees the text, so that no nesting can exhaust it.
bool nested_deeper_than_boxes(const std::string& text) {
  int depth = 0;
  for (char c : text) {
    if (c == '[' || c == '{') {
      // [[0.5, 0, 0.5, 1]] reaches depth 2 and goes on; [[[0], 0, 1, 1]] reaches 3 at its third
      // bracket.
      if (++depth > 2) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::vector<std::pair<std::string, double>> parse_intensities(const std::string& text,
                                                              const std::vector<std::string>& methods) {
  std::vector<std::pair<std::string, double>> overrides;
  if (text.empty()) return overrides;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // A comma at the end of the text leaves one more, empty piece, which has no '=' and is
    // refused.
    const std::size_t eq = piece.find('=');
    bool accepted = eq != std::string::npos;
    if (accepted) {
      const std::string name = piece.substr(0, eq);
      const double value = read_float(piece.substr(eq + 1)).value_or(std::nan(""));
      accepted = in_range(value) && std::find(methods.begin(), methods.end(), name) != methods.end();
      if (accepted) {
        auto it = std::find_if(overrides.begin(), overrides.end(), [&](const auto& p) { return p.first == name; });
        if (it != overrides.end())
          it->second = value;
        else
          overrides.emplace_back(name, value);
      }
    }
    if (!accepted)
      throw BadArgs("--intensities must be method=value pairs between 0.01 and 0.20 for selected methods");
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return overrides;
}

std::vector<Region> parse_regions(const std::string& text) {
  std::vector<Region> boxes;
  if (text.empty()) return boxes;
  // Does not return: the code after a check may rely on it having passed.
  const auto refuse = [] { throw BadArgs("--regions must be 1-8 [x,y,w,h] boxes inside the frame (0-1)"); };
  if (nested_deeper_than_boxes(text)) refuse();
  // With exceptions off, malformed text gives a discarded value, so that it ends in the same
  // BadArgs as a wrong shape.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_array() || value.empty() || value.size() > 8) refuse();
  for (const auto& item : value) {
    if (!item.is_array() || item.size() != 4) refuse();
    Region box{};
    for (std::size_t k = 0; k < 4; ++k) {
      // Booleans are not numbers to the JSON library, so true is refused and not read as 1.
      if (!item[k].is_number()) refuse();
      const double v = item[k].get<double>();
      if (!std::isfinite(v) || v < 0 || v > 1) refuse();
      box[k] = v;
    }
    const auto [x, y, w, h] = box;
    // The slack absorbs rounding in the sums: 0.5 + 0.5000000005 passes, 0.5 + 0.500000002 does
    // not.
    if (!(w > 0 && h > 0 && x + w <= 1.000000001 && y + h <= 1.000000001)) refuse();
    boxes.push_back(box);
  }
  return boxes;
}

JobOptions parse_args(const std::vector<std::string>& args) {
  const ParsedArgs parsed = job_parser().parse(args);
  JobOptions options;
  options.job_id = parsed.text.at("--job-id");
  if (!lowercase_uuid4(options.job_id)) throw BadArgs("--job-id must be a lowercase UUIDv4");
  options.type = parsed.text.at("--type");
  options.intensity = parsed.number.at("--intensity");
  if (!in_range(options.intensity)) throw BadArgs("--intensity must be between 0.01 and 0.20");
  try {
    options.methods = stages::parse_methods(options.type, parsed.text.at("--methods"));
  } catch (const stages::BadMethods& bad) {
    // Callers then have one exception type to catch for bad options.
    throw BadArgs(bad.what());
  }
  options.intensities = parse_intensities(parsed.text.at("--intensities"), options.methods);
  options.regions = parse_regions(parsed.text.at("--regions"));
  // Regions and vanish on a video require each other, so both one-sided cases are refused.
  const bool vanish =
      std::find(options.methods.begin(), options.methods.end(), "vanish") != options.methods.end();
  if (!options.regions.empty() && !(options.type == "video" && vanish))
    throw BadArgs("--regions needs the vanish method on a video");
  if (options.type == "video" && vanish && options.regions.empty())
    throw BadArgs("text removal needs at least one marked region");
  options.target = strip(parsed.text.at("--target"));
  options.format = parsed.text.at("--format");
  return options;
}

}  // namespace larkvane::cli
