#pragma once
// The job-module contract shared by image_shield, audio_shield and video_shield:
// what a job module's protect() receives and what it returns.

#include <array>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/array.hpp"

namespace larkvane {

using Json = nlohmann::ordered_json;

// ε per selected method.
using EpsMap = std::map<std::string, double>;

// progress(percent, message): called at rising milestones from the thread that
// called protect().
using Progress = std::function<void(double percent, const std::string& message)>;

// One text-removal box: x, y, w, h as fractions of the displayed frame.
using Region = std::array<double, 4>;

struct ProtectArgs {
  std::string src;       // input path, as given
  std::string out_dir;   // output folder, as given
  std::string ext;       // sniffed extension (image and video jobs)
  std::vector<std::string> methods;  // stage order
  double intensity = 0.05;
  std::vector<std::pair<std::string, double>> intensities;  // overrides, in first-mention order
  std::string target;
  std::string fmt = "lossless";  // "lossless" or "original"
  Progress progress = [](double, const std::string&) {};
  std::vector<Region> regions;   // video job only
};

struct ShieldResult {
  std::string output;      // "protected.<ext>", a file name inside out_dir
  std::string engine = "standard";  // "standard" or "research"
  Json metrics = Json::object();    // label -> number (may be non-finite), or passed-through value
  std::vector<std::string> warnings;
  // The protected image as the job read it back from the written file (image
  // jobs: 8-bit RGB or RGBA), so that the preview need not decode the file
  // again; empty when the preview reads the file itself.
  BasicImage<std::uint8_t> read_back;
};

}  // namespace larkvane
